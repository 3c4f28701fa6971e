#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// A text known by its length (UTF-16 code units) and the SHA-1 of its UTF-16LE code units: enough
// to tell whether the store still holds the same text without keeping a copy of it.
struct TextFingerprint
{
    qsizetype length = 0;
    QByteArray sha1; // 20 bytes

    static TextFingerprint of(QStringView text);
    bool operator==(const TextFingerprint&) const = default;
};

// One value that the store's file did not hold when the program had to end, with what the file
// held under its key then (its base), so that the next start can tell whether the store has
// changed since (RescueMerge).
struct RescuedValue
{
    struct Unknown // the file could not be read
    {
        bool operator==(const Unknown&) const = default;
    };
    struct None // the key held nothing
    {
        bool operator==(const None&) const = default;
    };
    using Base = std::variant<Unknown, None, TextFingerprint, qint64>;

    QString key;
    std::variant<QString, qint64> value;
    Base base;

    bool operator==(const RescuedValue&) const = default;
};

// The rescue file: what is kept when the store cannot be written and the program must end.
struct RescueFile
{
    static constexpr int Version = 1;

    QDateTime written;
    QString storePath; // the store the values belong to
    QString reason;    // why the store could not take them
    QList<RescuedValue> values;
};

// Keeps the values the store could not take in a file of their own, and finds such files again.
//
// The format (version 1) is UTF-8 text that a text editor shows readably, one header line per
// fact, each value's bytes counted:
//
//     Ostrelin rescue 1
//     written: 2024-03-05T09:00:00.000+09:00
//     store: /home/taro/.local/share/ostrelin/ostrelin.db
//     reason: database or disk is full
//     values: 2
//
//     key: StringKeyST90
//     base: text 1200 <40 hex digits>        (or "base: none", "base: unknown", "base: integer 5")
//     text: 61                               (bytes of UTF-8 that follow, then a line break)
//     出席しました。 …
//
//     key: IntKeyToggle1
//     base: none
//     integer: 1
//
//     sha1: <40 hex digits of the SHA-1 of every byte before this line>
//
// A file is written whole under a temporary name, synced, renamed to its name and its folder
// synced: a file under a rescue name is always a whole one.
class StoreRescue
{
public:
    static QByteArray encode(const RescueFile& file);
    // The file, or why it cannot be read (for the user, in Japanese).
    struct Decoded
    {
        std::optional<RescueFile> file;
        QString problem;
    };
    static Decoded decode(QByteArrayView bytes);

    // Writes `file` into the first of `places` that takes it whole (beside the store first, then
    // AppPaths::rescueFallbacks(), on other disks). A place is a folder of the
    // user's alone (made 0700 when missing, its parent must exist; one of another owner, a link or
    // one others may write in is passed over) and the file is made 0600.
    struct Written
    {
        QString path;         // empty when no place took it
        QStringList failures; // "<folder>: <reason>" of each place that did not
    };
    static Written write(const RescueFile& file, const QStringList& places);

    // The rescue files in `places`, oldest first, each read or with why it could not be. A folder of
    // another owner, or one others may write in, is not looked into.
    struct Found
    {
        int place = 0; // in `places`
        QString path;
        std::optional<RescueFile> file;
        QString problem;
    };
    static QList<Found> find(const QStringList& places);

    // Writes each text of `file` as a text file of its own (UTF-8) into `folder`, beside the rescue
    // file itself (which, put beside the store, brings everything back at the next start). Returns
    // the files written; `error` says why the rest could not be (each file is whole or absent).
    static QStringList saveInto(const QString& folder, const RescueFile& file, const QDateTime& at,
                                QString* error);

    // How the user calls the value of `key`: "活動記録", "読書の本文", "メモ", "しおり", "設定".
    static QString nameOf(QStringView key);
    // The names of the values in `file`, each once, in the order of the keys' table.
    static QStringList namesIn(const QList<RescuedValue>& values);

    // The name a rescue file is given, and the name a file is kept under when some of its values
    // could not be brought back (it is then no longer looked for at start).
    static QString fileName(const QDateTime& written);
    static QString keptName(const QString& path);
};
