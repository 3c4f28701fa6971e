#include "backup/backupcommands.h"

#include "backup/dailybackup.h"
#include "backup/storecopy.h"
#include "backup/storeswap.h"
#include "base/clock.h"
#include "base/dialogs.h"
#include "base/storepersistence.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

using namespace Qt::Literals::StringLiterals;

namespace {

using Verdict = StoreDatabase::Inspection::Verdict;

const QString backupFilter = u"Ostrelin のバックアップ (*.db)"_s;

QString saveFailed()
{
    return u"バックアップを保存できませんでした。"_s;
}

QString restoreFailed()
{
    return u"復元できませんでした。"_s;
}

QString unchanged()
{
    return u"記録は変わっていません。"_s;
}

// The file that the copy would replace is the store itself or one of its side files.
bool isTheStore(const QString& target, const QString& storePath)
{
    const QFileInfo store(storePath);
    const QFileInfo chosen(target);
    const QString folder = QFileInfo(chosen.absolutePath()).canonicalFilePath();
    if (folder.isEmpty() || folder != QFileInfo(store.absolutePath()).canonicalFilePath())
        return false;
    for (const QString& suffix : {u""_s, u"-wal"_s, u"-shm"_s, u"-journal"_s}) {
        if (chosen.fileName() == store.fileName() + suffix)
            return true;
    }
    return false;
}

// A desktop without a documents folder (a fresh account, a minimal system) offers the home folder.
QString existingFolder(const QString& folder)
{
    return QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

QString copyFailure(const StoreCopy& copy)
{
    switch (copy.outcome) {
    case StoreCopy::Outcome::SourceFailed:
        return u"記録ファイルを読み込めませんでした（%1）。"_s.arg(copy.detail);
    case StoreCopy::Outcome::WriteFailed:
        return u"ファイルを書き込めませんでした（%1）。"_s.arg(copy.detail);
    case StoreCopy::Outcome::CheckFailed:
        return u"書き込んだファイルを確かめたところ、正しく読み取れませんでした（%1）。"_s.arg(copy.detail);
    case StoreCopy::Outcome::Copied:
    case StoreCopy::Outcome::Cancelled:
        break;
    }
    return {};
}

} // namespace

BackupCommands::BackupCommands(BackupServices services)
    : m_services(std::move(services))
{
}

QString BackupCommands::refusal(const StoreDatabase::Inspection& inspection)
{
    switch (inspection.verdict) {
    case Verdict::Sound:
        return {};
    case Verdict::NotAFile:
        return u"ふつうのファイルではありません。"_s;
    case Verdict::Unreadable:
        if (inspection.errorNumber == EACCES)
            return u"このファイルを読む権限がありません。"_s;
        return u"ファイルを読み込めません（%1）。"_s.arg(inspection.detail);
    case Verdict::Empty:
        return u"ファイルが空です。"_s;
    case Verdict::NotADatabase:
        return u"Ostrelin のバックアップではありません（データベースのファイルではありません）。"_s;
    case Verdict::ForeignDatabase:
        return u"Ostrelin のバックアップではありません（ほかのプログラムのデータベースです）。"_s;
    case Verdict::WrongSchema:
        return u"Ostrelin のバックアップではありません（記録の形式が違います）。"_s;
    case Verdict::NewerSchema:
        return u"新しい版の Ostrelin で作られたバックアップのため、この版では読めません。"_s;
    case Verdict::Damaged:
        return u"ファイルが壊れています。"_s;
    }
    return {};
}

// Every change on disk, or the user is told why not: a copy of the file would then not hold what
// the windows show, and a restore would put aside a store without the last changes.
bool BackupCommands::flushed(const QString& failureTitle)
{
    m_services.persistence.flush();
    const QString problem = m_services.persistence.problem();
    if (problem.isEmpty())
        return true;
    m_services.dialogs.alert(
        failureTitle,
        u"記録ファイルに書き込めないため、いま表示している内容を残せません（%1）。"_s.arg(problem));
    return false;
}

void BackupCommands::saveBackup()
{
    Dialogs& dialogs = m_services.dialogs;
    const QString name =
        u"ostrelin-backup-"_s + m_services.clock.now().date().toString(u"yyyy-MM-dd"_s) + u".db"_s;
    const std::optional<QString> target = dialogs.chooseSaveFile(
        {u"バックアップを保存"_s, existingFolder(m_services.documentsDir), name, {backupFilter}});
    if (!target)
        return;
    if (isTheStore(*target, m_services.storePath)) {
        dialogs.alert(saveFailed(), u"記録ファイルそのものには保存できません。別の場所を選んでください。"_s);
        return;
    }
    if (!flushed(saveFailed()))
        return;
    StoreCopy copy{StoreCopy::Outcome::Cancelled, {}};
    const QString from = m_services.storePath;
    const bool finished =
        dialogs.runInBackground(u"バックアップを保存しています…"_s,
                                [&](const PercentProgress& progress, const std::atomic<bool>& cancel) {
                                    copy = copyStore(from, *target, cancel, progress);
                                });
    if (!finished || copy.outcome == StoreCopy::Outcome::Cancelled)
        return;
    if (!copy.ok()) {
        dialogs.alert(saveFailed(), copyFailure(copy));
        return;
    }
    dialogs.alert(u"バックアップを保存しました。"_s, QDir::toNativeSeparators(*target));
}

void BackupCommands::restoreBackup()
{
    Dialogs& dialogs = m_services.dialogs;
    // The automatic backups live in a hidden folder: the chooser opens there when it has any, with
    // the documents folder, where the saved ones are offered, beside it.
    const QString daily = m_services.backupsFolder;
    const bool haveDaily = !daily.isEmpty() && !DailyBackup::days(daily).isEmpty();
    const std::optional<QString> chosen = dialogs.chooseFile(
        {u"バックアップから復元"_s,
         {backupFilter, u"すべてのファイル (*)"_s},
         haveDaily ? daily : existingFolder(m_services.documentsDir),
         haveDaily ? QStringList{existingFolder(m_services.documentsDir)} : QStringList{}});
    if (!chosen)
        return;
    StoreDatabase::Inspection inspection;
    if (!dialogs.runInBackground(u"バックアップを確かめています…"_s,
                                 [&](const PercentProgress&, const std::atomic<bool>&) {
                                     inspection = StoreDatabase::inspect(*chosen);
                                 }))
        return;
    if (!inspection.sound()) {
        dialogs.alert(u"このファイルからは復元できません。"_s, refusal(inspection) + u'\n' + unchanged());
        return;
    }
    const ConfirmSpec question{
        u"「%1」から復元しますか？"_s.arg(QFileInfo(*chosen).fileName()),
        u"活動記録、読書の本文、メモ、しおり、設定のすべてが、このバックアップの内容に置き換わります。"
        u"いまの記録ファイルは消さずに、別の名前で残します。"_s,
        u"復元"_s, u"キャンセル"_s};
    if (!dialogs.confirm(question) || !flushed(restoreFailed()))
        return;
    // The copy that becomes the store is made beside it and checked again: the chosen file may
    // change or go away, and a rename within one folder is what makes the swap atomic.
    const QString prepared = m_services.storePath + u".restoring"_s;
    StoreCopy copy{StoreCopy::Outcome::Cancelled, {}};
    const bool finished =
        dialogs.runInBackground(u"バックアップを読み込んでいます…"_s,
                                [&](const PercentProgress& progress, const std::atomic<bool>& cancel) {
                                    copy = copyStore(*chosen, prepared, cancel, progress);
                                });
    if (!finished || copy.outcome == StoreCopy::Outcome::Cancelled) {
        removeStoreFiles(prepared);
        return;
    }
    if (!copy.ok()) {
        const QString reason = copy.outcome == StoreCopy::Outcome::SourceFailed
                                   ? u"バックアップを読み込めませんでした（%1）。"_s.arg(copy.detail)
                                   : copyFailure(copy);
        dialogs.alert(restoreFailed(), reason + u'\n' + unchanged());
        return;
    }
    replaceStore(prepared);
}

void BackupCommands::replaceStore(const QString& prepared)
{
    if (m_services.waitForAutomaticBackup)
        m_services.waitForAutomaticBackup();
    const QString aside =
        StoreDatabase::asideName(m_services.storePath, u"before-restore", m_services.clock.now());
    StoreDatabase::OpenResult opened;
    const QString error = m_services.persistence.replaceFile(
        [&](const QString& path) { return swapInStore(path, prepared, aside); }, &opened);
    if (!error.isEmpty()) {
        removeStoreFiles(prepared);
        m_services.dialogs.alert(
            restoreFailed(), u"記録ファイルを置き換えられませんでした（%1）。\n"_s.arg(error) + unchanged());
        return;
    }
    const QString kept = QFileInfo::exists(aside) ? u"復元する前の記録ファイルは次の名前で残しています:\n"_s +
                                                        QDir::toNativeSeparators(aside)
                                                  : QString();
    m_services.dialogs.alert(u"バックアップから復元しました。"_s, kept);
    // The copy was checked a moment ago; should the disk have damaged it since, the user hears
    // of it as at a start.
    if (opened.status == StoreDatabase::OpenStatus::MovedAside)
        m_services.dialogs.alert(opened.notice(), opened.noticeDetail());
}
