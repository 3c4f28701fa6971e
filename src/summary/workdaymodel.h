#pragma once

#include "summary/worksummary.h"

#include <QAbstractTableModel>

// The summary's days as a table, oldest first: 日付, 最初の出席, 最後の退席, 離席時間, 在席時間,
// 読書の回数. A value the log does not give shows as "—", with a tooltip that says why.
class WorkDayModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Date, FirstArrival, LastDeparture, Away, Present, Readings, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    // Takes a new summary. Rows that stay are updated in place and only the tail is inserted or
    // removed, so that a view keeps its scroll position and selection while the log grows.
    void setDays(const QList<WorkDay>& days);
    const QList<WorkDay>& days() const { return m_days; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // "2024年03月05日（火）"
    static QString dateText(QDate date);
    // "18:00" on the day itself, "翌日 02:00" on the next, "03月07日 02:00" later still.
    static QString clockText(const QDateTime& time, QDate day);

private:
    QList<WorkDay> m_days;
};
