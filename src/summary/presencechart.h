#pragma once

#include "summary/worksummary.h"

#include <QWidget>

// A bar chart of the time present on each of the last days, today at the right: hours on the left
// axis, the day of the month below each bar (the month where it begins), Saturdays in blue and
// Sundays in red as on a Japanese calendar. A day with 出席 but no 退席 shows "?" instead of a
// bar. Each bar tells its day and time in a tooltip, and the accessible description sums it up.
class PresenceChart : public QWidget
{
    Q_OBJECT

public:
    explicit PresenceChart(QWidget* parent = nullptr);

    void setDays(const QList<PresenceDay>& days);
    const QList<PresenceDay>& days() const { return m_days; }
    // The hours at the top of the axis: the longest day rounded up to a tick, at least 8.
    int topHours() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The text a tooltip or a screen reader gives for one bar: "3月5日（火） 在席 7:45".
    static QString barText(const PresenceDay& day);
    // The chart in one sentence, for the accessible description.
    static QString describe(const QList<PresenceDay>& days);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    int topMargin() const;
    int dayLabelHeight() const;
    QRectF plotArea() const;
    int barAt(QPointF position) const;
    int tickHours() const;

    QList<PresenceDay> m_days;
};
