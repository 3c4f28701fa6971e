/*
 * Keeps one backup of the store per day and thins out the old ones. make() readies the folder,
 * stops if the day's file is there, and otherwise clears leftovers, lets copyStore() write the
 * file and only then prunes. Nothing is remembered between calls: the file names are the record,
 * so fileName(), namePattern() and days() have to agree on one format.
 */
#include "backup/dailybackup.h"

#include "backup/storecopy.h"
#include "base/storefailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

using namespace Qt::Literals::StringLiterals;

namespace DailyBackup {

namespace {

const QRegularExpression& namePattern()
{
    static const QRegularExpression pattern(u"^ostrelin-(\\d{4}-\\d{2}-\\d{2})\\.db$"_s);
    return pattern;
}

// Copies that a killed run left half made, of any day.
void removeLeftovers(QDir& dir)
{
    // The trailing * also catches side files beside a partial copy, such as
    // "ostrelin-2024-03-05.db.partial-journal".
    for (const QString& name : dir.entryList({u"ostrelin-*.db.partial*"_s}, QDir::Files | QDir::Hidden))
        dir.remove(name);
}

QStringList prune(const QString& folder)
{
    QStringList removed;
    const QList<QDate> kept = days(folder);
    // days() gives the newest first, so index Keep is the first one too many: of 9 backups,
    // indexes 7 and 8 go, the two oldest.
    for (qsizetype i = Keep; i < kept.size(); ++i) {
        const QString path = folder + u'/' + fileName(kept[i]);
        if (QFile::remove(path))
            removed.append(path);
    }
    return removed;
}

} // namespace

QString folder(const QString& dataDir)
{
    return dataDir + u"/backups"_s;
}

QString fileName(QDate day)
{
    return u"ostrelin-"_s + day.toString(u"yyyy-MM-dd"_s) + u".db"_s;
}

QList<QDate> days(const QString& folder)
{
    QList<QDate> found;
    for (const QString& name : QDir(folder).entryList({u"ostrelin-*.db"_s}, QDir::Files)) {
        const QRegularExpressionMatch match = namePattern().match(name);
        // The wildcard lets "ostrelin-old.db" through and the pattern lets "2024-02-30" through;
        // both end as an invalid date and are skipped, so prune() leaves such files alone.
        const QDate day = match.hasMatch() ? QDate::fromString(match.captured(1), u"yyyy-MM-dd"_s) : QDate();
        if (day.isValid())
            found.append(day);
    }
    std::sort(found.begin(), found.end(), std::greater<>());
    return found;
}

Outcome make(const QString& storePath, const QString& folder, QDate day, const std::atomic<bool>& cancel)
{
    Outcome out;
    out.file = folder + u'/' + fileName(day);
    QDir dir(folder);
    const QByteArray path = QFile::encodeName(folder);
    QDir().mkpath(QFileInfo(folder).absolutePath());
    // Private like the store: the folder holds every earlier state of the diary. One that exists
    // loses what others may do with it, but keeps what its owner chose to deny itself.
    if (::mkdir(path.constData(), 0700) == 0) {
        ::chmod(path.constData(), 0700);
    } else {
        // Saved at once, since stat() below may overwrite errno.
        const int error = errno;
        struct stat st = {};
        if (error != EEXIST || ::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            // EEXIST here: a file, not a folder, is where the backups go.
            out.error = systemFailureReason(error == EEXIST ? ENOTDIR : error);
            return out;
        }
        ::chmod(path.constData(), st.st_mode & 0700);
    }
    // The name alone is enough to go by: copyStore() renames a copy to it only after checking that
    // copy.
    if (QFileInfo::exists(out.file)) {
        out.kind = Outcome::Kind::AlreadyMade;
        return out;
    }
    removeLeftovers(dir);
    const StoreCopy copy = copyStore(storePath, out.file, cancel);
    if (copy.outcome == StoreCopy::Outcome::Cancelled) {
        out.kind = Outcome::Kind::Cancelled;
        return out;
    }
    // out.kind still has its initial value, Failed.
    if (!copy.ok()) {
        out.error = copy.detail;
        return out;
    }
    out.kind = Outcome::Kind::Made;
    out.pruned = prune(folder);
    return out;
}

QString warningLine(const QString& error)
{
    return u"自動バックアップを作成できませんでした（%1）。記録ファイルには影響ありません。"_s.arg(error);
}

} // namespace DailyBackup
