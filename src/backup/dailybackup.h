#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>

// The automatic backups: one file a day in the data folder's "backups" folder, named after its
// day ("ostrelin-2024-03-05.db"), so that the folder itself tells when the last one was made.
namespace DailyBackup {

inline constexpr int Keep = 7;

QString folder(const QString& dataDir);
QString fileName(QDate day);
// The days that have a backup in `folder`, newest first.
QList<QDate> days(const QString& folder);

struct Outcome
{
    enum class Kind {
        Made,
        AlreadyMade, // there is one for the day: nothing done
        Failed,
        Cancelled,
    };
    Kind kind = Kind::Failed;
    QString file;       // the backup of the day
    QString error;      // why it failed
    QStringList pruned; // older backups removed to keep the newest Keep
};

// Makes the day's backup of the store at `storePath` unless there is one: the folder private to
// the user (0700), the file too (0600). A failure removes what it began and touches neither the
// store nor the older backups; a success removes the backups beyond the newest Keep.
Outcome make(const QString& storePath, const QString& folder, QDate day, const std::atomic<bool>& cancel);

// The main window's warning line for a failed automatic backup.
QString warningLine(const QString& error);

} // namespace DailyBackup
