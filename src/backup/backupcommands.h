#pragma once

#include "base/storedatabase.h"

#include <QString>

#include <functional>

class Clock;
class Dialogs;
class StorePersistence;

// What the backup commands need from the rest of the program.
struct BackupServices
{
    StorePersistence& persistence;
    Dialogs& dialogs;
    const Clock& clock;
    QString storePath;
    QString documentsDir;  // where the save chooser opens
    QString backupsFolder; // the automatic backups: where the restore chooser opens
    // Returns once no automatic backup is reading the store: it is not moved under a reader.
    std::function<void()> waitForAutomaticBackup;
};

// The menu's "バックアップを保存…" and "バックアップから復元…": every step through the Dialogs
// seam, every outcome told to the user, the store itself never put at risk.
class BackupCommands
{
public:
    explicit BackupCommands(BackupServices services);

    // Asks where, saves every change, copies the running store there and checks the copy.
    void saveBackup();
    // Asks for a backup, refuses one that is no sound store of this program, asks for consent,
    // then makes it the store: the present file kept aside and named, every window showing the
    // backup's values at once.
    void restoreBackup();

    // Why a file cannot be restored from, one Japanese sentence (empty for a sound store).
    static QString refusal(const StoreDatabase::Inspection& inspection);

private:
    bool flushed(const QString& failureTitle);
    void replaceStore(const QString& prepared);

    BackupServices m_services;
};
