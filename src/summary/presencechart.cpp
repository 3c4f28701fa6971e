/*
 * Draws one bar per day for the hours present and offers the same figures as tooltips and as an
 * accessible description. Data enters through setDays(), which stores the list, rebuilds the
 * description and schedules a repaint. Painting and hit testing both take their geometry from
 * plotArea(), while topHours() and tickHours() derive the vertical scale from the stored days. The
 * chart, the tooltip and the description test a day in the same order: a known duration first,
 * then an arrival without one, and otherwise no record.
 */
#include "summary/presencechart.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int HoursLabelWidth = 40;
constexpr int RightMargin = 12;
constexpr int MinimumSlot = 18; // wide enough for "28" under each bar

QString weekdayOf(QDate date)
{
    static const QStringView names[] = {u"月", u"火", u"水", u"木", u"金", u"土", u"日"};
    // The date must be valid: dayOfWeek() gives 1 (Monday) to 7 (Sunday), but 0 for an invalid
    // date, which would index before the table.
    return names[date.dayOfWeek() - 1].toString();
}

QString monthDay(QDate date)
{
    return QString::number(date.month()) + u'月' + QString::number(date.day()) + u'日';
}

} // namespace

PresenceChart::PresenceChart(QWidget* parent)
    : QWidget(parent)
{
    setAccessibleName(u"在席時間のグラフ"_s);
    setAccessibleDescription(describe(m_days));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMouseTracking(true);
}

void PresenceChart::setDays(const QList<PresenceDay>& days)
{
    if (days == m_days)
        return;
    m_days = days;
    // The description is stored text, so it has to be rebuilt whenever the days change; painting
    // does not refresh it.
    setAccessibleDescription(describe(m_days));
    update();
}

QSize PresenceChart::sizeHint() const
{
    // Sized for thirty days of 24 pixels each, 40 + 12 + 720 = 772 in all. Any other number of
    // days shares the width the widget has.
    return {HoursLabelWidth + RightMargin + 30 * 24, 240};
}

QSize PresenceChart::minimumSizeHint() const
{
    return {HoursLabelWidth + RightMargin + 30 * MinimumSlot, 160};
}

int PresenceChart::tickHours() const
{
    int longest = 0;
    for (const PresenceDay& day : m_days)
        longest = std::max<int>(longest, int((day.presentSeconds.value_or(0) + 3599) / 3600));
    // Days are rounded up to whole hours and an unknown time counts as 0. Exactly 16 hours keeps
    // the two-hour ticks; one second more rounds to 17 and switches to four.
    return longest > 16 ? 4 : 2;
}

int PresenceChart::topHours() const
{
    qint64 longest = 0;
    for (const PresenceDay& day : m_days)
        longest = std::max(longest, day.presentSeconds.value_or(0));
    const int tick = tickHours();
    const int hours = int((longest + 3599) / 3600);
    // Rounding up to a whole tick makes the top of the plot fall on a numbered rule. A longest day
    // of 9 h 10 min counts as 10 hours and gives a top of 10; 17 h 30 min counts as 18, has ticks
    // of 4 and gives 20. The floor of 8 is a multiple of both tick sizes and keeps the scale from
    // being zero when there is no data.
    return std::max(8, (hours + tick - 1) / tick * tick);
}

// Room above for the unit, below for two lines (the day, the month where one begins).
int PresenceChart::topMargin() const
{
    return fontMetrics().height() + 8;
}

int PresenceChart::dayLabelHeight() const
{
    return 2 * fontMetrics().height() + 6;
}

QRectF PresenceChart::plotArea() const
{
    return QRectF(HoursLabelWidth, topMargin(), width() - HoursLabelWidth - RightMargin,
                  height() - topMargin() - dayLabelHeight());
}

int PresenceChart::barAt(QPointF position) const
{
    const QRectF plot = plotArea();
    // The label area below the axis counts as part of the bar, so pointing at a day's number also
    // finds that day. The test for an empty list has to come before the division by its size.
    if (m_days.isEmpty() || position.x() < plot.left() || position.x() >= plot.right() ||
        position.y() < plot.top() || position.y() > plot.bottom() + dayLabelHeight())
        return -1;
    // With 30 days over 720 pixels a slot is 24 wide, so a point 50 pixels into the plot is in bar
    // 2. The clamp keeps a rounding error at the right edge from giving an index past the end.
    return std::clamp(int((position.x() - plot.left()) / (plot.width() / m_days.size())), 0,
                      int(m_days.size() - 1));
}

QString PresenceChart::barText(const PresenceDay& day)
{
    const QString date = monthDay(day.date) + u'（' + weekdayOf(day.date) + u"） "_s;
    if (day.presentSeconds)
        return date + u"在席 "_s + durationText(*day.presentSeconds);
    if (day.arrived)
        return date + u"退席の記録がありません"_s;
    return date + u"記録なし"_s;
}

QString PresenceChart::describe(const QList<PresenceDay>& days)
{
    if (days.isEmpty())
        return u"まだ集計していません"_s;
    int counted = 0;
    int open = 0;
    qint64 total = 0;
    const PresenceDay* longest = nullptr;
    for (const PresenceDay& day : days) {
        if (day.presentSeconds) {
            ++counted;
            total += *day.presentSeconds;
            // Strictly greater, so the first of several equally long days is named. The null test
            // lets even a day of 0 seconds set the pointer, which the text below dereferences
            // whenever counted is not 0.
            if (!longest || *day.presentSeconds > *longest->presentSeconds)
                longest = &day;
        } else if (day.arrived) {
            ++open;
        }
    }
    // The first and last entries are taken as the ends of the period, so the list has to be in
    // date order.
    QString text = u"直近%1日（%2〜%3）の在席時間。"_s.arg(
        QString::number(days.size()), monthDay(days.first().date), monthDay(days.last().date));
    if (counted == 0)
        text += u"在席時間の分かる日はありません。"_s;
    else
        text += u"在席時間の分かる日は%1日、合計 %2、最長は%3の %4。"_s.arg(
            QString::number(counted), durationText(total), monthDay(longest->date),
            durationText(*longest->presentSeconds));
    if (open > 0)
        text += u"退席の記録がない日が%1日あります。"_s.arg(open);
    return text;
}

bool PresenceChart::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const int bar = barAt(help->pos());
        if (bar < 0) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), barText(m_days[bar]), this);
        }
        // The event counts as handled on and off the bars alike, so QWidget's own tooltip handling
        // does not run.
        return true;
    }
    return QWidget::event(event);
}

void PresenceChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    const QRectF plot = plotArea();
    const QFontMetrics fm(font());
    const int top = topHours();
    const int tick = tickHours();
    // Widget y grows downwards, so 0 hours lands on the bottom of the plot and top hours on its
    // upper edge. With a top of 8 and a plot 160 pixels high, 2 hours is 40 pixels above the
    // bottom.
    auto yOf = [&](double hours) { return plot.bottom() - hours / top * plot.height(); };

    // Hours: a light rule at every tick, its number on the left, the unit above them.
    p.setPen(pal.color(QPalette::WindowText));
    p.drawText(QRectF(4, 0, HoursLabelWidth + 40, topMargin() - 4), Qt::AlignLeft | Qt::AlignBottom,
               u"時間"_s);
    QColor rule = pal.color(QPalette::WindowText);
    rule.setAlpha(40);
    for (int h = 0; h <= top; h += tick) {
        const double y = yOf(h);
        p.setPen(QPen(rule, 1));
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(pal.color(QPalette::WindowText));
        p.drawText(QRectF(0, y - fm.height() / 2.0, HoursLabelWidth - 6, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QString::number(h));
    }
    p.setPen(QPen(pal.color(QPalette::WindowText), 1));
    p.drawLine(QPointF(plot.left(), plot.top()), QPointF(plot.left(), plot.bottom()));
    p.drawLine(QPointF(plot.left(), plot.bottom()), QPointF(plot.right(), plot.bottom()));

    // The rules and axes are already drawn, so an empty chart still shows its frame. The slot
    // width below needs at least one day to divide by.
    if (m_days.isEmpty())
        return;
    const double slot = plot.width() / m_days.size();
    // Three tenths of the slot stay free as a gap; the minimum of 2 keeps bars visible when slots
    // get very narrow.
    const double barWidth = std::max(2.0, slot * 0.7);
    const QColor bar = pal.color(QPalette::Highlight);
    QColor muted = pal.color(QPalette::WindowText);
    muted.setAlpha(140);
    // Day numbers under every bar when there is room, else under every other one.
    const int every = slot >= fm.horizontalAdvance(u"28"_s) + 4 ? 1 : 2;
    for (qsizetype i = 0; i < m_days.size(); ++i) {
        const PresenceDay& day = m_days[i];
        const double centre = plot.left() + slot * (double(i) + 0.5);
        if (day.presentSeconds) {
            const double y = yOf(double(*day.presentSeconds) / 3600.0);
            p.fillRect(QRectF(centre - barWidth / 2, y, barWidth, plot.bottom() - y), bar);
        } else if (day.arrived) {
            // Time present unknown (no 退席): a dashed outline with "?" rather than a bar of zero.
            const QRectF box(centre - barWidth / 2, plot.bottom() - fm.height() - 6, barWidth,
                             fm.height() + 6);
            p.setPen(QPen(muted, 1, Qt::DashLine));
            p.drawRect(box);
            p.setPen(muted);
            p.drawText(box, Qt::AlignCenter, u"?"_s);
        }
        const bool monthStarts = i == 0 || day.date.day() == 1;
        // Counting back from the end means the last day gets its number: with 30 days and every
        // second one labelled, those are indices 29, 27, 25 and so on. The first entry and the
        // first of a month are labelled regardless.
        if (!monthStarts && (qsizetype(m_days.size()) - 1 - i) % every != 0)
            continue;
        const int weekday = day.date.dayOfWeek();
        // Sunday is red and Saturday blue in fixed colours; the other days follow the palette.
        p.setPen(weekday == 7   ? QColor(0xc6, 0x28, 0x28)
                 : weekday == 6 ? QColor(0x15, 0x65, 0xc0)
                                : pal.color(QPalette::WindowText));
        // The rectangle spans two slots, centred on the bar, so a number may be wider than its own
        // slot.
        p.drawText(QRectF(centre - slot, plot.bottom() + 3, slot * 2, fm.height()),
                   Qt::AlignHCenter | Qt::AlignTop, QString::number(day.date.day()));
        if (monthStarts) {
            p.setPen(muted);
            p.drawText(QRectF(centre - slot * 2, plot.bottom() + 3 + fm.height(), slot * 4, fm.height()),
                       Qt::AlignHCenter | Qt::AlignTop, QString::number(day.date.month()) + u'月');
        }
    }
}
