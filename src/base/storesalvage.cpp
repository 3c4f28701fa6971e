#include "base/storesalvage.h"

#include "base/prefkeys.h"
#include "base/sqlitestatement.h"

#include <QSet>

#include <limits>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

enum class Probe {
    Row,     // a row was read
    End,     // nothing (more) there
    Damaged, // the page that holds the answer cannot be read
};

Probe probe(SqliteStatement& stmt)
{
    const int rc = stmt.step();
    if (rc == SQLITE_ROW)
        return Probe::Row;
    stmt.reset();
    return rc == SQLITE_DONE ? Probe::End : Probe::Damaged;
}

struct PrefRow
{
    bool integer = false;
    qint64 value = 0;
};

class Salvager
{
public:
    explicit Salvager(sqlite3* db)
        : m_lookup(db, "SELECT type, int_value FROM pref WHERE key = ?1")
        , m_chunk(db, "SELECT seq, body FROM text_chunk WHERE key = ?1 AND seq >= ?2 ORDER BY seq LIMIT 1")
        , m_back(db, "SELECT seq, body FROM text_chunk WHERE key = ?1 AND seq < ?2 ORDER BY seq DESC LIMIT 1")
        , m_scan(db, "SELECT key, type, int_value FROM pref")
    {
    }

    StoreSalvage run()
    {
        StoreSalvage out;
        if (!m_lookup || !m_chunk || !m_back || !m_scan)
            return out;
        // The scan finds keys this program does not know (kept as readAll keeps them); it stops at
        // the first damaged page, so every key of the program is then looked up on its own.
        QHash<QString, PrefRow> prefs;
        int rc;
        while ((rc = m_scan.step()) == SQLITE_ROW)
            prefs.insert(m_scan.text(0), {m_scan.text(1) == u"integer", m_scan.integer(2)});
        const bool scannedAll = rc == SQLITE_DONE;
        QSet<QString> unreadable;
        auto lookUp = [&](const QString& key) {
            if (scannedAll || prefs.contains(key))
                return;
            m_lookup.bind(1, key);
            const Probe p = probe(m_lookup);
            if (p == Probe::Row)
                prefs.insert(key, {m_lookup.text(0) == u"integer", m_lookup.integer(1)});
            else if (p == Probe::Damaged)
                unreadable.insert(key);
            m_lookup.reset();
        };
        for (const TextKey& key : Keys::diaryTexts)
            lookUp(key.name.toString());
        for (const IntKey& key : Keys::diaryIntegers)
            lookUp(key.name.toString());

        for (auto it = prefs.cbegin(); it != prefs.cend(); ++it) {
            if (it->integer)
                out.values.integers.insert(it.key(), it->value);
        }
        // A text key whose row in pref is lost still has its chunks: only a text has any.
        QStringList texts;
        for (auto it = prefs.cbegin(); it != prefs.cend(); ++it) {
            if (!it->integer)
                texts.append(it.key());
        }
        for (const TextKey& key : Keys::diaryTexts) {
            if (unreadable.contains(key.name.toString()))
                texts.append(key.name.toString());
        }
        for (const QString& key : std::as_const(texts)) {
            int gaps = 0;
            QList<StoredChunk> chunks = readChunks(key, gaps);
            if (chunks.isEmpty() && (gaps > 0 || unreadable.contains(key))) {
                // Nothing of it reads: the whole text is lost, not a part.
                if (gaps > 0)
                    unreadable.insert(key);
                continue;
            }
            unreadable.remove(key);
            if (gaps > 0)
                out.gaps.insert(key, gaps);
            out.values.texts.emplace(key, std::move(chunks));
        }
        for (const TextKey& key : Keys::diaryTexts) {
            if (unreadable.contains(key.name.toString()))
                out.lostKeys.append(key.name.toString());
        }
        for (const IntKey& key : Keys::diaryIntegers) {
            if (unreadable.contains(key.name.toString()))
                out.lostKeys.append(key.name.toString());
        }
        return out;
    }

private:
    Probe chunkBefore(const QString& key, qint64 below)
    {
        m_back.bind(1, key);
        m_back.bind(2, below);
        return probe(m_back);
    }

    Probe chunkAt(const QString& key, qint64 from)
    {
        m_chunk.bind(1, key);
        m_chunk.bind(2, from);
        return probe(m_chunk);
    }

    // The chunks of `key` in seq order. Where a page cannot be read, the next readable seq is
    // found by probing further and further ahead, then narrowing down to the first seq that reads:
    // the chunks on the damaged page are lost, the ones after it are not.
    QList<StoredChunk> readChunks(const QString& key, int& gaps)
    {
        constexpr qint64 Last = std::numeric_limits<qint64>::max();
        QList<StoredChunk> chunks;
        qint64 from = std::numeric_limits<qint64>::min();
        while (true) {
            const Probe p = chunkAt(key, from);
            if (p == Probe::Row) {
                const qint64 seq = m_chunk.integer(0);
                if (m_chunk.type(1) != SQLITE_NULL)
                    chunks.append({seq, m_chunk.text(1)});
                m_chunk.reset();
                if (seq == Last)
                    break;
                from = seq + 1;
                continue;
            }
            if (p == Probe::End)
                break;
            ++gaps;
            // Gallop: `lo` fails, find a `hi` beyond it that reads.
            qint64 lo = from;
            std::optional<qint64> hi;
            for (quint64 step = 1;; step *= 2) {
                const qint64 next = quint64(Last) - quint64(lo) <= step ? Last : qint64(quint64(lo) + step);
                const Probe q = chunkAt(key, next);
                m_chunk.reset();
                if (q != Probe::Damaged) {
                    hi = next;
                    break;
                }
                lo = next;
                if (next == Last)
                    break;
            }
            if (!hi)
                break; // nothing after the damage reads: the rest of the text is lost
            // Unsigned: the distance between two seqs may not fit a qint64.
            while (quint64(*hi) - quint64(lo) > 1) {
                const qint64 mid = qint64(quint64(lo) + (quint64(*hi) - quint64(lo)) / 2);
                const Probe q = chunkAt(key, mid);
                m_chunk.reset();
                (q == Probe::Damaged ? lo : *hi) = mid;
            }
            // A row that parts two pages sits in their parent: a forward search reaches it through
            // the page before it, which is the damaged one, but a backward search from the page
            // after it does not.
            const qsizetype readBefore = chunks.size();
            qint64 below = *hi;
            while (chunkBefore(key, below) == Probe::Row) {
                const qint64 seq = m_back.integer(0);
                const bool lost = seq < from;
                if (!lost && m_back.type(1) != SQLITE_NULL)
                    chunks.insert(readBefore, {seq, m_back.text(1)});
                m_back.reset();
                if (lost)
                    break;
                below = seq;
            }
            m_back.reset();
            from = *hi;
        }
        return chunks;
    }

    SqliteStatement m_lookup;
    SqliteStatement m_chunk;
    SqliteStatement m_back;
    SqliteStatement m_scan;
};

QString keyLabel(const QString& key)
{
    if (key == Keys::ActivityLog.name)
        return u"メイン画面の記録"_s;
    if (key == Keys::ReadingText.name)
        return u"「読書」の本文"_s;
    if (key == Keys::NotesText.name)
        return u"「読書など」のメモ"_s;
    if (key == Keys::Bookmark.name)
        return u"しおり"_s;
    return key;
}

bool isIntegerKey(const QString& key)
{
    for (const IntKey& k : Keys::diaryIntegers) {
        if (key == k.name)
            return true;
    }
    return false;
}

} // namespace

StoreSalvage salvageStore(sqlite3* db)
{
    // A file cut short (a full disk, a copy that stopped) names more pages than it holds, and SQLite
    // then refuses to read any of it; this lifts that refusal. Nothing is written through it.
    sqlite3_exec(db, "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr);
    return Salvager(db).run();
}

QStringList describeLosses(const StoreSalvage& salvage)
{
    QStringList lines;
    bool settings = false;
    for (const QString& key : salvage.lostKeys) {
        if (isIntegerKey(key))
            settings = true;
        else
            lines.append(u"・"_s + keyLabel(key) + u"（全体）"_s);
    }
    for (const TextKey& key : Keys::diaryTexts) {
        const int gaps = salvage.gaps.value(key.name.toString());
        if (gaps > 0)
            lines.append(u"・"_s + keyLabel(key.name.toString()) + u"の一部（%1か所）"_s.arg(gaps));
    }
    if (settings)
        lines.append(u"・設定の一部"_s);
    return lines;
}
