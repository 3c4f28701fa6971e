#include "base/storedatabase.h"

#include "base/hugepages.h"
#include "base/linebreaks.h"
#include "base/prefstore.h"
#include "base/sqlitestatement.h"
#include "base/storefailure.h"
#include "base/storesalvage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

bool exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// SQLite's last failure on `db`, told as the user reads it; `file` is the file it was at.
QString errorOf(sqlite3* db, const QString& file)
{
    return storeFailureReason(
        StoreFailure::of(db, file.isEmpty() ? QString() : QFileInfo(file).absolutePath()));
}

bool isUnreadableFileError(int rc)
{
    rc &= 0xff;
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT || rc == SQLITE_FORMAT;
}

struct Check
{
    bool damaged = false;
    QString problem; // what the check found, or why it could not run
};

// SQLite opens a damaged file without complaint and may then take writes into a malformed b-tree
// that read back differently, so the file is checked before its values count. quick_check reads
// every page but compares no index with its table: the small pref table is checked whole here,
// the order of the chunk rows (the table is its own index) by readAll as it reads them. That
// costs about half of a full integrity_check (bench/storeopencost.cpp).
Check checkIntegrity(sqlite3* db)
{
    Check c;
    for (const char* sql : {"PRAGMA quick_check(1)", "PRAGMA integrity_check(pref)"}) {
        SqliteStatement check(db, sql);
        const int rc = check ? check.step() : sqlite3_extended_errcode(db);
        if (rc != SQLITE_ROW) {
            c.damaged = isUnreadableFileError(sqlite3_extended_errcode(db));
            c.problem = errorOf(db, QString::fromUtf8(sqlite3_db_filename(db, "main")));
            return c;
        }
        if (check.text(0) != u"ok") {
            c.damaged = true;
            c.problem = u"記録ファイルが壊れています"_s;
            return c;
        }
    }
    return c;
}

Check checkIntegrity(const QByteArray& file)
{
    sqlite3* db = nullptr;
    Check c;
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) ==
        SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        c = checkIntegrity(db);
    } else {
        c.problem = errorOf(db, QFile::decodeName(file));
    }
    sqlite3_close_v2(db);
    return c;
}

// Makes the folder `path` (with `mode`) and those above it that are missing (as the user's umask
// says). Returns 0, or the errno of the step that failed with the folder it failed at in `at`.
int makeFolders(const QByteArray& path, QByteArray& at, mode_t mode = 0700)
{
    struct stat st = {};
    if (::stat(path.constData(), &st) == 0) {
        at = path;
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    }
    if (errno != ENOENT) {
        at = path;
        return errno;
    }
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0) {
        if (const int error = makeFolders(path.first(slash), at, 0777))
            return error;
    }
    at = path;
    if (::mkdir(path.constData(), mode) == 0 || errno == EEXIST)
        return 0;
    return errno;
}

QString folderFailure(const QByteArray& folder, int error)
{
    const QString name = QFile::decodeName(folder);
    if (error == ENOTDIR)
        return u"フォルダ「%1」の場所にファイルがあります"_s.arg(name);
    return u"フォルダ「%1」を作成できません: "_s.arg(name) + systemFailureReason(error);
}

StoreBatch batchOf(const StoredValues& values)
{
    StoreBatch batch;
    batch.integers = values.integers;
    for (auto it = values.texts.begin(); it != values.texts.end(); ++it) {
        StoreBatch::TextWrite w;
        w.key = it.key();
        w.rewrite = true;
        w.chunks = it.value();
        batch.texts.append(std::move(w));
    }
    return batch;
}

} // namespace

QString StoreDatabase::OpenResult::notice() const
{
    return salvaged ? u"記録ファイルが破損していたため、読み取れた内容を新しい記録ファイルに移しました。"_s
                    : u"記録ファイルを読み込めなかったため、新しい記録ファイルを作成しました。"_s;
}

QString StoreDatabase::OpenResult::noticeDetail() const
{
    if (!salvaged)
        return u"読み込めなかったファイルは次の名前で残しています:\n"_s + movedTo;
    StoreSalvage losses;
    losses.lostKeys = lostKeys;
    losses.gaps = textGaps;
    const QStringList lines = describeLosses(losses);
    QString detail;
    if (!lines.isEmpty())
        detail = u"次の内容は読み取れませんでした:\n"_s + lines.join(u'\n') + u"\n"_s;
    return detail + u"破損したファイルは次の名前で残しています:\n"_s + movedTo;
}

StoreDatabase::~StoreDatabase()
{
    close();
}

void StoreDatabase::close()
{
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    m_files = {};
}

QString StoreDatabase::lastError() const
{
    return m_db ? errorOf(m_db, m_path) : u"記録ファイルが開かれていません"_s;
}

QString StoreDatabase::openConnection(bool create)
{
    close();
    const QFileInfo info(m_path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    QByteArray failedAt;
    if (const int error = makeFolders(folder, failedAt))
        return folderFailure(failedAt, error);
    // The diary is private: the folder 0700, the file (and SQLite's side files, which copy its mode) 0600.
    ::chmod(folder.constData(), 0700);
    const QByteArray file = QFile::encodeName(m_path);
    if (create && !info.exists()) {
        const int fd = ::open(file.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(file.constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString error = lastError();
        close();
        return error.isEmpty() ? u"記録ファイルを開けません"_s : error;
    }
    ::chmod(file.constData(), 0600);
    sqlite3_busy_timeout(m_db, 2000);
    return {};
}

// Decides, without writing anything, whether the file is a store this program may use: an empty
// database (a first start) or one that names a schema version it can read. `empty` tells which.
QString StoreDatabase::checkSchema(bool& empty)
{
    empty = false;
    SqliteStatement version(m_db, "SELECT value FROM meta WHERE name = 'schema_version'");
    if (!version) {
        if (isUnreadableFileError(sqlite3_extended_errcode(m_db)))
            return lastError();
        // No meta table: an empty database is ours to fill, one with tables is not.
        SqliteStatement tables(m_db, "SELECT 1 FROM sqlite_master LIMIT 1");
        const int rc = tables ? tables.step() : SQLITE_ERROR;
        if (rc == SQLITE_DONE) {
            empty = true;
            return {};
        }
        if (rc == SQLITE_ROW) {
            m_notOurs = true;
            m_whyNotOurs = Inspection::Verdict::ForeignDatabase;
            return u"記録ファイルの場所にほかのプログラムのデータベースがあります"_s;
        }
        return lastError();
    }
    const int rc = version.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return lastError();
    bool ok = false;
    const int found = rc == SQLITE_ROW ? version.text(0).toInt(&ok) : 0;
    if (!ok || found > SchemaVersion) {
        m_notOurs = true;
        m_whyNotOurs = ok ? Inspection::Verdict::NewerSchema : Inspection::Verdict::WrongSchema;
        return ok ? u"記録ファイルは新しい版の Ostrelin で作られているため、この版では読めません"_s
                  : u"記録ファイルの形式がこの版の Ostrelin と合いません"_s;
    }
    return {};
}

QString StoreDatabase::prepareSchema()
{
    // Texts are stored as UTF-16 so that a chunk boundary may fall anywhere, even inside a pair.
    exec(m_db, "PRAGMA encoding = 'UTF-16le'");
    if (!exec(m_db, "PRAGMA journal_mode = WAL"))
        return lastError();
    // FULL: a committed batch survives power loss, not only a killed process.
    exec(m_db, "PRAGMA synchronous = FULL");
    // One transaction: a crash while the store is being made leaves all of it or none.
    const char* schema = R"(
        BEGIN IMMEDIATE;
        CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value TEXT NOT NULL);
        CREATE TABLE IF NOT EXISTS pref(
            key TEXT PRIMARY KEY,
            type TEXT NOT NULL CHECK (type IN ('text', 'integer')),
            int_value INTEGER);
        CREATE TABLE IF NOT EXISTS text_chunk(
            key TEXT NOT NULL,
            seq INTEGER NOT NULL,
            body TEXT NOT NULL,
            PRIMARY KEY (key, seq)) WITHOUT ROWID;
        INSERT OR IGNORE INTO meta(name, value) VALUES ('schema_version', '1');
        COMMIT;
    )";
    if (!exec(m_db, schema)) {
        QString error = lastError();
        exec(m_db, "ROLLBACK");
        return error;
    }
    rememberFiles();
    return {};
}

// Our tables without the columns they should have: the file was changed by other means.
QString StoreDatabase::schemaMismatch()
{
    if ((sqlite3_extended_errcode(m_db) & 0xff) == SQLITE_ERROR) {
        m_notOurs = true;
        m_whyNotOurs = Inspection::Verdict::WrongSchema;
    }
    return lastError();
}

// Reads every value, and finds what quick_check lets pass: rows that no store of this program
// holds, and chunk rows out of their key order, into which a rewrite of a text would leave its
// old rows behind. The chunks are read in the table's own order, so the order is checked for free.
QString StoreDatabase::readAll(StoredValues& out, bool& damaged, TextForm form)
{
    const bool joined = form == TextForm::Joined;
    auto found = [&damaged] {
        damaged = true;
        return u"記録ファイルが壊れています"_s;
    };
    SqliteStatement prefs(m_db, "SELECT key, type, int_value FROM pref");
    if (!prefs)
        return schemaMismatch();
    int rc;
    while ((rc = prefs.step()) == SQLITE_ROW) {
        const QString key = prefs.text(0);
        const QString type = prefs.text(1);
        if (prefs.type(0) == SQLITE_NULL || out.integers.contains(key) || out.texts.contains(key) ||
            out.joinedTexts.contains(key))
            return found(); // a key in pref is missing or stored twice
        if (type == u"integer")
            out.integers.insert(key, prefs.integer(2));
        else if (type == u"text" && joined)
            out.joinedTexts.insert(key, {});
        else if (type == u"text")
            out.texts.insert(key, {});
        else
            return found(); // a row in pref of no known type
    }
    if (rc != SQLITE_DONE)
        return lastError();
    if (joined && m_endsOnly.isEmpty())
        reserveJoinedTexts(out);
    // A preview leaves out the long texts' rows: it reads their ends on its own.
    QByteArray leftOut;
    for (qsizetype i = 1; i <= m_endsOnly.size(); ++i)
        leftOut += (i > 1 ? ", ?" : "?") + QByteArray::number(i);
    const QByteArray rows = "SELECT key, seq, body FROM text_chunk" +
                            (leftOut.isEmpty() ? QByteArray() : " WHERE key NOT IN (" + leftOut + ")") +
                            " ORDER BY key, seq";
    SqliteStatement chunks(m_db, rows.constData());
    if (!chunks)
        return schemaMismatch();
    int parameter = 0;
    for (const QString& key : std::as_const(m_endsOnly))
        chunks.bind(++parameter, key);
    // Keys compare as SQLite compares them in this UTF-16le file: byte for byte.
    QByteArray lastKey;
    qint64 lastSeq = 0;
    bool first = true;
    while ((rc = chunks.step()) == SQLITE_ROW) {
        const auto* keyData = static_cast<const char*>(sqlite3_column_text16(chunks.get(), 0));
        const QByteArrayView key(keyData, sqlite3_column_bytes16(chunks.get(), 0));
        if (!keyData || chunks.type(1) != SQLITE_INTEGER || chunks.type(2) == SQLITE_NULL)
            return found(); // a chunk row without its key, seq or body
        const qint64 seq = chunks.integer(1);
        const int order = first ? 1 : std::clamp(key.compare(lastKey), -1, 1);
        if (order < 0 || (order == 0 && seq <= lastSeq))
            return found(); // chunk rows out of order
        if (order > 0)
            lastKey = key.toByteArray();
        lastSeq = seq;
        first = false;
        if (joined) {
            // Straight from SQLite's buffer into the whole text: growing it reallocates in place.
            auto it = out.joinedTexts.find(chunks.text(0));
            if (it == out.joinedTexts.end())
                continue;
            const auto* body = static_cast<const QChar*>(sqlite3_column_text16(chunks.get(), 2));
            const qsizetype length = sqlite3_column_bytes16(chunks.get(), 2) / 2;
            const QStringView chunk(body, length);
            const bool joinsAPair = it->text.endsWith(u'\r') && chunk.startsWith(u'\n');
            it->text.append(chunk);
            it->chunks.emplace_back(seq, length);
            it->breaks += countBreaks(chunk);
            it->crlfPairs += countCrlfPairs(chunk) + (joinsAPair ? 1 : 0);
            continue;
        }
        auto it = out.texts.find(chunks.text(0));
        if (it != out.texts.end())
            it->push_back({seq, chunks.text(2)});
    }
    if (rc != SQLITE_DONE)
        return lastError();
    return {};
}

// Makes room for each long text before its chunks are read, at most as many characters as its
// chunks may hold, in memory that asks for 2 MB pages: filling a 100 MB log page by page cost more
// time in page faults than reading it, and growing it step by step would move it. Counting the
// rows reads no text, only the table's leaves. Room the text does not fill is never touched.
void StoreDatabase::reserveJoinedTexts(StoredValues& out)
{
    const QHash<QString, qint64> counts = chunkCounts();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        auto text = out.joinedTexts.find(it.key());
        if (it.value() < WorthReserving || text == out.joinedTexts.end())
            continue;
        text->text.reserve(it.value() * PrefStore::MaxChunk);
        adviseHugePages(text->text);
    }
}

// How many chunk rows each text has; an empty answer when the table cannot be read (the read that
// follows reports it).
QHash<QString, qint64> StoreDatabase::chunkCounts()
{
    QHash<QString, qint64> counts;
    SqliteStatement rows(m_db, "SELECT key, count(*) FROM text_chunk GROUP BY key");
    while (rows && rows.step() == SQLITE_ROW)
        counts.insert(rows.text(0), rows.integer(1));
    return counts;
}

bool StoreDatabase::isSmall(const QString& path)
{
    constexpr qint64 small = 256 * 1024;
    return QFileInfo(path).size() + QFileInfo(path + u"-wal"_s).size() < small;
}

std::optional<StoreDatabase::Preview> StoreDatabase::readPreview(const QString& path, qsizetype endChars)
{
    StoreDatabase db;
    db.m_path = path;
    std::optional<Preview> preview = db.previewOpened(endChars);
    db.close();
    return preview;
}

// Only a sound store of this program with a long text is worth a preview; anything else is left to
// open(), which tells the user what it finds.
std::optional<StoreDatabase::Preview> StoreDatabase::previewOpened(qsizetype endChars)
{
    if (!QFileInfo(m_path).isFile() || isSmall(m_path) ||
        sqlite3_open_v2(QFile::encodeName(m_path).constData(), &m_db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return std::nullopt;
    sqlite3_busy_timeout(m_db, 2000);
    bool empty = false;
    if (!checkSchema(empty).isEmpty() || empty)
        return std::nullopt;
    m_endsOnly.clear();
    const QHash<QString, qint64> counts = chunkCounts();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() >= WorthReserving)
            m_endsOnly.insert(it.key());
    }
    if (m_endsOnly.isEmpty())
        return std::nullopt;
    Preview preview;
    bool damaged = false;
    if (!readAll(preview.values, damaged, TextForm::Joined).isEmpty())
        return std::nullopt;
    for (const QString& key : std::as_const(m_endsOnly)) {
        auto it = preview.values.joinedTexts.find(key);
        if (it == preview.values.joinedTexts.end() || !readEnd(key, endChars, *it))
            return std::nullopt;
        preview.partial.append(key);
    }
    return preview;
}

// The end of the text under `key`, from the last paragraph that starts at least `endChars` before
// its end; read from the last chunk backwards. A paragraph here starts after a "\n": what comes
// before it then ends with a line break whatever it holds, and no "\r\n" is cut in two.
bool StoreDatabase::readEnd(const QString& key, qsizetype endChars, JoinedText& out)
{
    SqliteStatement chunks(m_db, "SELECT body FROM text_chunk WHERE key = ?1 ORDER BY seq DESC");
    if (!chunks)
        return false;
    chunks.bind(1, key);
    QList<QString> read; // last chunk first
    qsizetype length = 0;
    qsizetype from = -1; // in the chunks joined
    // A text with no line break within this much of its end is shown whole once it has been read.
    const qsizetype furthest = 5 * endChars;
    while (from < 0 && length < furthest && chunks.step() == SQLITE_ROW) {
        read.prepend(chunks.text(0));
        const QString& first = read.first();
        length += first.size();
        // The chunks after this one were searched already, as far as they could hold the start.
        const qsizetype last = std::min(length - endChars - 1, first.size() - 1);
        const qsizetype k = last >= 0 ? first.lastIndexOf(u'\n', last) : -1;
        if (k >= 0)
            from = k + 1;
    }
    if (from < 0)
        return false;
    for (const QString& chunk : std::as_const(read))
        out.text.append(chunk);
    out.text.remove(0, from);
    out.breaks = countBreaks(out.text);
    out.crlfPairs = countCrlfPairs(out.text);
    return true;
}

// The values count only when the file passes the check. On a large store the check runs on a
// second connection while this one reads, so that it adds little to the wait before the first window.
QString StoreDatabase::readChecked(StoredValues& out, bool& damaged, TextForm form)
{
    Check check;
    QString error;
    bool readDamaged = false;
    if (QFileInfo(m_path).size() >= ParallelCheckBytes) {
        std::future<Check> pending = std::async(
            std::launch::async, [file = QFile::encodeName(m_path)] { return checkIntegrity(file); });
        error = readAll(out, readDamaged, form);
        check = pending.get();
    } else {
        check = checkIntegrity(m_db);
        if (check.problem.isEmpty())
            error = readAll(out, readDamaged, form);
    }
    damaged = check.damaged || readDamaged;
    if (!check.problem.isEmpty())
        return check.problem;
    return error;
}

StoreDatabase::OpenResult StoreDatabase::open(const QString& path, TextForm form)
{
    m_path = path;
    m_notOurs = false;
    m_whyNotOurs = Inspection::Verdict::Sound;
    m_unread.clear();
    m_renewing = false;
    m_lost = {};
    OpenResult result;
    const bool existed = QFileInfo::exists(path);
    const bool hadLog = QFileInfo(path + u"-wal"_s).size() > 0;
    QString error = openConnection(true);
    // Everything is read before anything is written: a file that fails to read stays as it was.
    bool empty = false;
    bool damaged = false;
    if (error.isEmpty())
        error = checkSchema(empty);
    if (error.isEmpty() && !empty)
        error = readChecked(result.values, damaged, form);
    const bool read = error.isEmpty();
    if (error.isEmpty())
        error = prepareSchema();
    if (error.isEmpty()) {
        result.status = existed ? OpenStatus::Opened : OpenStatus::Created;
        return result;
    }
    const int code = m_db ? sqlite3_extended_errcode(m_db) : SQLITE_CANTOPEN;
    const bool unreadable = damaged || isUnreadableFileError(code) || m_notOurs;
    if (!existed || !unreadable) {
        close();
        result.error = error;
        result.status = OpenStatus::Failed;
        // Values read whole are the store's and later writes build on them. A store that could
        // not be read (locked, an I/O error) must not be written from an empty memory: the
        // first edit would replace the diary it holds.
        if (existed && !read) {
            result.values = {};
            m_unread = error;
        }
        return result;
    }
    // What a damaged file gave before it failed is no value of the store that follows: only what
    // the salvage reads back key by key and chunk by chunk is. Another program's file, or a newer
    // Ostrelin's, is not ours to read at all.
    result.values = {};
    StoreSalvage salvage;
    if (!m_notOurs)
        salvage = salvageStore(m_db);
    // The file is kept as it was found: closing must not checkpoint a log it came with into it.
    if (hadLog)
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    close();
    // Never write over a file we cannot read: keep it, with its side files, under a dated name.
    const QString aside = asideName(path, u"unreadable", QDateTime::currentDateTime());
    if (!QFile::rename(path, aside)) {
        result.error = error;
        result.status = OpenStatus::Failed;
        // Left in place, the file would be reopened by the next write without a check.
        m_unread = error;
        return result;
    }
    for (const char* side : {"-wal", "-shm"})
        QFile::rename(path + QLatin1StringView(side), aside + QLatin1StringView(side));
    result.movedTo = aside;
    result.error = error;
    error = openConnection(true);
    if (error.isEmpty())
        error = prepareSchema();
    result.status = error.isEmpty() ? OpenStatus::MovedAside : OpenStatus::Failed;
    if (!error.isEmpty()) {
        close();
        result.error = error;
    }
    if (salvage.recoveredAnything()) {
        result.salvaged = true;
        result.values = std::move(salvage.values);
        result.lostKeys = salvage.lostKeys;
        result.textGaps = salvage.gaps;
        result.carriedOver =
            result.status == OpenStatus::MovedAside && write(batchOf(result.values)).isEmpty();
    }
    return result;
}

QString StoreDatabase::reopen()
{
    QString error = openConnection(true);
    bool empty = false;
    if (error.isEmpty())
        error = checkSchema(empty);
    if (error.isEmpty())
        error = prepareSchema();
    if (!error.isEmpty())
        close();
    return error;
}

std::optional<StoreDatabase::FileId> StoreDatabase::idAt(const QString& path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// Taken right after the store is opened and its log made: the files SQLite has open are then
// the ones at the path.
void StoreDatabase::rememberFiles()
{
    m_files = {idAt(m_path), idAt(m_path + u"-wal"_s), idAt(m_path + u"-shm"_s)};
}

StoreDatabase::AtPath StoreDatabase::lookAtPath() const
{
    struct stat st = {};
    if (::stat(QFile::encodeName(m_path).constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? AtPath::Gone : AtPath::Unknown;
    if (!m_files.database)
        return AtPath::Unknown;
    return FileId{st.st_dev, st.st_ino} == *m_files.database ? AtPath::Same : AtPath::Other;
}

StoreDatabase::Renewal StoreDatabase::renewIfLost()
{
    Renewal r;
    if (!m_unread.isEmpty())
        return r;
    if (!m_renewing) {
        if (!m_db)
            return r;
        const AtPath at = lookAtPath();
        if (at == AtPath::Same || at == AtPath::Unknown)
            return r;
        m_renewing = true;
        m_lost = m_files;
    }
    r.error = keepAside(QDateTime::currentDateTime(), r.movedAside);
    if (r.error.isEmpty()) {
        // The lost file takes what its log holds, wherever it is now: whole again, should the
        // user have only renamed it. Closing does not fold the log into a file that has moved.
        if (m_db)
            sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        close();
        r.error = makeAnew();
    }
    m_renewError = r.error;
    r.renewed = r.error.isEmpty();
    if (r.renewed) {
        m_renewing = false;
        m_lost = {};
    }
    return r;
}

// Whatever lies at the path and is not the lost store's goes aside under one dated name, side
// files with it: the new store must not be made over it, nor read its log as its own.
QString StoreDatabase::keepAside(const QDateTime& at, QStringList& movedAside)
{
    QString aside;
    bool databaseMoved = false;
    const std::pair<QString, const std::optional<FileId>*> files[] = {
        {QString(), &m_lost.database}, {u"-wal"_s, &m_lost.log}, {u"-shm"_s, &m_lost.index}};
    for (const auto& [suffix, ours] : files) {
        const QString file = m_path + suffix;
        struct stat st = {};
        if (::lstat(QFile::encodeName(file).constData(), &st) != 0)
            continue;
        const std::optional<FileId> found = idAt(file);
        if (found && *ours && *found == **ours)
            continue;
        if (aside.isEmpty())
            aside = asideName(m_path, u"put-in-place", at);
        if (::rename(QFile::encodeName(file).constData(), QFile::encodeName(aside + suffix).constData()) != 0)
            return systemFailureReason(errno);
        if (suffix.isEmpty())
            databaseMoved = true;
        if (suffix.isEmpty() || !databaseMoved)
            movedAside.append(aside + suffix);
    }
    return {};
}

QString StoreDatabase::makeAnew()
{
    // The lost store's log and index, which SQLite leaves where they were when its file has
    // moved, belong to no file at the path now (unless that file came back): a new store would
    // read them as its own.
    const bool lostCameBack = m_lost.database && idAt(m_path) == m_lost.database;
    if (!lostCameBack) {
        for (const auto& [suffix, ours] :
             {std::pair{u"-wal"_s, m_lost.log}, std::pair{u"-shm"_s, m_lost.index}}) {
            if (ours && idAt(m_path + suffix) == ours)
                ::unlink(QFile::encodeName(m_path + suffix).constData());
        }
    }
    struct stat st = {};
    const bool existed = ::lstat(QFile::encodeName(m_path).constData(), &st) == 0;
    QString error = openConnection(true);
    bool empty = false;
    if (error.isEmpty())
        error = checkSchema(empty);
    if (error.isEmpty())
        error = prepareSchema();
    if (error.isEmpty())
        return {};
    // Nothing half made stays at the path: the next try would take it for another file.
    const QStringList names = {m_path, m_path + u"-wal"_s, m_path + u"-shm"_s};
    QList<std::optional<FileId>> made;
    for (const QString& name : names)
        made.append(existed ? std::nullopt : idAt(name));
    close();
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (made[i] && idAt(names[i]) == made[i])
            ::unlink(QFile::encodeName(names[i]).constData());
    }
    return error;
}

QString StoreDatabase::renewalNotice(const QStringList& movedAside)
{
    if (movedAside.isEmpty())
        return u"記録ファイルが削除されたか移動されたため、同じ場所に記録ファイルを作り直し、"
               u"いまの記録をすべて保存しました。"_s;
    QString names;
    for (const QString& path : movedAside)
        names += u"「"_s + QFileInfo(path).fileName() + u"」"_s;
    return u"記録ファイルの場所に別のファイルが置かれていたため、"_s +
           (movedAside.size() == 1 ? u"そのファイルは"_s : u"それらのファイルは"_s) + names +
           u"という名前で同じフォルダに残し、記録ファイルを作り直して、いまの記録をすべて保存しました。"_s;
}

std::optional<StoredValues> StoreDatabase::readBack()
{
    if (!m_unread.isEmpty() || m_notOurs)
        return std::nullopt;
    if (!m_db) {
        if (!QFileInfo::exists(m_path))
            return StoredValues{};
        return std::nullopt;
    }
    // One read transaction: both tables as of one moment.
    if (!exec(m_db, "BEGIN"))
        return std::nullopt;
    StoredValues values;
    bool damaged = false;
    const QString error = readAll(values, damaged, TextForm::Joined);
    exec(m_db, "ROLLBACK");
    if (!error.isEmpty())
        return std::nullopt;
    return values;
}

QString StoreDatabase::write(const StoreBatch& batch)
{
    // Why the file that could not be read is not written: the user reads it as the reason it
    // could not be read at start.
    if (!m_unread.isEmpty())
        return m_unread;
    // A store being made anew takes nothing until renewIfLost() has made it.
    if (m_renewing)
        return m_renewError;
    if (!m_db) {
        QString error = reopen();
        if (!error.isEmpty())
            return error;
    }
    if (writeWatcher)
        writeWatcher(WriteStep::Begin, batch);
    if (!exec(m_db, "BEGIN IMMEDIATE"))
        return lastError();
    auto fail = [this] {
        QString error = lastError();
        exec(m_db, "ROLLBACK");
        return error;
    };
    SqliteStatement setText(m_db,
                            "INSERT OR REPLACE INTO pref(key, type, int_value) VALUES (?1, 'text', NULL)");
    SqliteStatement setInt(m_db,
                           "INSERT OR REPLACE INTO pref(key, type, int_value) VALUES (?1, 'integer', ?2)");
    SqliteStatement dropChunks(m_db, "DELETE FROM text_chunk WHERE key = ?1");
    SqliteStatement dropChunk(m_db, "DELETE FROM text_chunk WHERE key = ?1 AND seq = ?2");
    SqliteStatement putChunk(m_db, "INSERT OR REPLACE INTO text_chunk(key, seq, body) VALUES (?1, ?2, ?3)");
    if (!setText || !setInt || !dropChunks || !dropChunk || !putChunk)
        return fail();

    for (const StoreBatch::TextWrite& w : batch.texts) {
        setText.bind(1, w.key);
        if (!setText.run())
            return fail();
        if (w.rewrite) {
            dropChunks.bind(1, w.key);
            if (!dropChunks.run())
                return fail();
        }
        for (qint64 seq : w.deleted) {
            dropChunk.bind(1, w.key);
            dropChunk.bind(2, seq);
            if (!dropChunk.run())
                return fail();
        }
        for (const StoredChunk& c : w.chunks) {
            putChunk.bind(1, w.key);
            putChunk.bind(2, c.seq);
            putChunk.bind(3, c.body);
            if (!putChunk.run())
                return fail();
        }
    }
    for (auto it = batch.integers.begin(); it != batch.integers.end(); ++it) {
        setInt.bind(1, it.key());
        setInt.bind(2, it.value());
        dropChunks.bind(1, it.key());
        if (!setInt.run() || !dropChunks.run())
            return fail();
    }
    if (writeWatcher)
        writeWatcher(WriteStep::Commit, batch);
    if (!exec(m_db, "COMMIT"))
        return fail();
    if (writeWatcher)
        writeWatcher(WriteStep::Committed, batch);
    return {};
}

QString StoreDatabase::asideName(const QString& path, QStringView why, const QDateTime& at)
{
    const QString stem = path + u'.' + why + u'-' + at.toString(u"yyyyMMdd-HHmmss"_s);
    QString name = stem;
    // Two in one second (a restore right after another) must not put one kept file over the other.
    for (int n = 2; QFileInfo::exists(name) || QFileInfo::exists(name + u"-wal"_s); ++n)
        name = stem + u'-' + QString::number(n);
    return name;
}

QString StoreDatabase::closeIntoOneFile()
{
    if (m_db) {
        // TRUNCATE waits for nothing and leaves the log empty when no reader holds an older view.
        const int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        QString error = rc == SQLITE_OK ? QString() : lastError();
        close();
        if (!error.isEmpty())
            return error;
    }
    if (QFileInfo(m_path + u"-wal"_s).size() > 0)
        return u"作業用ファイル「%1」の内容を記録ファイルにまとめられませんでした"_s.arg(
            QFileInfo(m_path).fileName() + u"-wal"_s);
    return {};
}

int StoreDatabase::openForReading(const QString& path, sqlite3** db)
{
    const bool whole = !QFileInfo::exists(path + u"-wal"_s) && !QFileInfo::exists(path + u"-journal"_s);
    QByteArray name = QFile::encodeName(path);
    int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX;
    if (whole) {
        name = QUrl::fromLocalFile(path).toEncoded() + "?immutable=1";
        flags |= SQLITE_OPEN_URI;
    }
    const int rc = sqlite3_open_v2(name.constData(), db, flags, nullptr);
    if (rc == SQLITE_OK)
        sqlite3_busy_timeout(*db, 2000);
    return rc;
}

namespace {

using Verdict = StoreDatabase::Inspection::Verdict;

// What can be told before SQLite opens the file. O_NONBLOCK: a FIFO must not hold the open.
bool inspectBytes(const QString& path, StoreDatabase::Inspection& out)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        out.errorNumber = errno;
        out.detail = readFailureReason(errno);
        return false;
    }
    struct stat st = {};
    char head[16] = {};
    ssize_t got = 0;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        out.verdict = Verdict::NotAFile;
    else if (st.st_size == 0)
        out.verdict = Verdict::Empty;
    else if ((got = ::pread(fd, head, sizeof head, 0)) < 0)
        out.detail = readFailureReason(errno);
    else if (got < qint64(sizeof head) || std::memcmp(head, "SQLite format 3", sizeof head) != 0)
        out.verdict = Verdict::NotADatabase;
    else
        out.verdict = Verdict::Sound;
    ::close(fd);
    return out.verdict == Verdict::Sound;
}

} // namespace

StoreDatabase::Inspection StoreDatabase::inspect(const QString& path)
{
    Inspection result;
    if (!inspectBytes(path, result))
        return result;
    StoreDatabase db;
    db.m_path = path;
    return db.inspectOpened();
}

StoreDatabase::Inspection StoreDatabase::inspectOpened()
{
    Inspection result;
    auto verdict = [&](Verdict v, const QString& detail) {
        result.verdict = v;
        result.detail = detail;
        close();
        return result;
    };
    QString error;
    if (openForReading(m_path, &m_db) != SQLITE_OK) {
        error = lastError();
        close();
    }
    bool empty = false;
    if (error.isEmpty())
        error = checkSchema(empty);
    if (!error.isEmpty() || empty) {
        if (m_notOurs)
            return verdict(m_whyNotOurs, error);
        if (empty)
            return verdict(Verdict::ForeignDatabase, u"空のデータベースです"_s);
        const int code = m_db ? sqlite3_extended_errcode(m_db) : SQLITE_CANTOPEN;
        return verdict(isUnreadableFileError(code) ? Verdict::Damaged : Verdict::Unreadable, error);
    }
    // The whole check, not the quick one of a start: a backup is looked at once, and a damaged one
    // must be found before it replaces a sound store.
    {
        SqliteStatement check(m_db, "PRAGMA integrity_check(1)");
        const int rc = check ? check.step() : sqlite3_extended_errcode(m_db);
        if (rc != SQLITE_ROW)
            return verdict(isUnreadableFileError(sqlite3_extended_errcode(m_db)) ? Verdict::Damaged
                                                                                 : Verdict::Unreadable,
                           lastError());
        if (check.text(0) != u"ok")
            return verdict(Verdict::Damaged, check.text(0));
    }
    bool damaged = false;
    error = readAll(result.values, damaged, TextForm::Chunks);
    if (!error.isEmpty()) {
        if (m_notOurs)
            return verdict(m_whyNotOurs, error);
        const bool unreadable = damaged || isUnreadableFileError(sqlite3_extended_errcode(m_db));
        result.values = {};
        return verdict(unreadable ? Verdict::Damaged : Verdict::Unreadable, error);
    }
    return verdict(Verdict::Sound, {});
}
