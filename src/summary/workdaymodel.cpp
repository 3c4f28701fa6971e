/*
 * Turns the list of days into table rows and keeps them in step with each new summary. setDays
 * compares the new list with m_days by date and wraps each change of length in the model's begin
 * and end calls, so that views never see a row count that disagrees with the list. data() derives
 * text, alignment and tooltips from m_days when a view asks; no formatted text is stored.
 */
#include "summary/workdaymodel.h"

using namespace Qt::Literals::StringLiterals;

namespace {

const QString Missing = u"—"_s;

} // namespace

void WorkDayModel::setDays(const QList<WorkDay>& days)
{
    // The number of leading rows whose dates agree in both lists. Figures are not compared here,
    // so a day with new times still matches. With 4, 5 and 6 March held and 4, 5 and 7 March
    // arriving, kept is 2: one row is removed, then one inserted.
    const qsizetype kept = [&] {
        qsizetype n = 0;
        while (n < m_days.size() && n < days.size() && m_days[n].date == days[n].date)
            ++n;
        return n;
    }();
    if (kept < m_days.size()) {
        beginRemoveRows({}, int(kept), int(m_days.size() - 1));
        m_days.resize(kept);
        endRemoveRows();
    }
    for (qsizetype row = 0; row < kept; ++row) {
        // Only a row that differs is announced, across all its columns, since one log entry can
        // change several of them.
        if (m_days[row] != days[row]) {
            m_days[row] = days[row];
            Q_EMIT dataChanged(index(int(row), 0), index(int(row), ColumnCount - 1));
        }
    }
    if (kept < days.size()) {
        beginInsertRows({}, int(kept), int(days.size() - 1));
        m_days.append(days.mid(kept));
        endInsertRows();
    }
}

int WorkDayModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_days.size());
}

int WorkDayModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString WorkDayModel::dateText(QDate date)
{
    static const QStringView weekdays[] = {u"月", u"火", u"水", u"木", u"金", u"土", u"日"};
    // dayOfWeek() runs from 1 for Monday to 7 for Sunday, hence the minus one. The date must be
    // valid: an invalid one gives 0.
    return date.toString(u"yyyy年MM月dd日"_s) + u'（' + weekdays[date.dayOfWeek() - 1] + u'）';
}

QString WorkDayModel::clockText(const QDateTime& time, QDate day)
{
    QString clock = time.time().toString(u"HH:mm"_s);
    const qint64 later = day.daysTo(time.date());
    if (later == 0)
        return clock;
    if (later == 1)
        return u"翌日 "_s + clock;
    return time.date().toString(u"MM月dd日 "_s) + clock;
}

QVariant WorkDayModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_days.size())
        return {};
    const WorkDay& day = m_days[index.row()];
    const bool arrived = day.firstArrival.isValid();
    if (role == Qt::TextAlignmentRole)
        return index.column() == Date ? QVariant() : QVariant(Qt::AlignCenter);
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case Date:
            return dateText(day.date);
        case FirstArrival:
            return arrived ? clockText(day.firstArrival, day.date) : Missing;
        case LastDeparture:
            return day.lastDeparture.isValid() ? clockText(day.lastDeparture, day.date) : Missing;
        case Away:
            // awaySeconds is a plain number that stays 0 on a day without an arrival, so the
            // arrival decides; otherwise such a day would show "0:00".
            return arrived ? durationText(day.awaySeconds) : Missing;
        case Present:
            return day.presentSeconds ? durationText(*day.presentSeconds) : Missing;
        case Readings:
            return QString::number(day.readings);
        }
    }
    if (role == Qt::ToolTipRole) {
        if (!arrived && index.column() != Date && index.column() != Readings)
            return u"この日は出席の記録がありません"_s;
        if (arrived && !day.lastDeparture.isValid() &&
            (index.column() == LastDeparture || index.column() == Present))
            return u"退席の記録がありません"_s;
    }
    return {};
}

QVariant WorkDayModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const QStringView headers[] = {u"日付",     u"最初の出席", u"最後の退席",
                                          u"離席時間", u"在席時間",   u"読書の回数"};
    return section >= 0 && section < ColumnCount ? headers[section].toString() : QVariant();
}
