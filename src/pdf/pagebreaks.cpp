/*
 * Remembers where the pages of a text break, so that a later run over mostly the same text can
 * skip laying them out. PageBreaks walks a text from its start, asking the cache for each page's
 * end and laying the page out only when the cache has no match. Pages laid out are gathered and
 * handed to the cache in one go, by a count or by the destructor. The cache merges in its file on
 * first use and writes it back on save. Each class has its own mutex; the cache's may be taken
 * while a PageBreaks holds its own, never the other way round.
 */
#include "pdf/pagebreaks.h"

#include "pdf/sourceline.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QThread>

#include <algorithm>
#include <thread>

namespace {

// Beyond this many pages (some 30 MB of digests) the cache starts again: a run that exports ever
// new texts must not keep every page it ever laid out.
constexpr qsizetype kMaxPages = 300000;

// Pages are found by the characters they begin with, before their digest is compared. A log
// repeats its lines (the same entry, day after day), so their first line would name many pages;
// the first few hundred characters name few. Should they reach past the characters a page
// depends on (a short page), the page is merely not found after an edit there.
constexpr qsizetype kKeySpan = 512;

// The offset has to be part of the key: two pages can begin within one long line, and the digest,
// taken from the start of that line, does not tell them apart. `start.line` must not lie past the
// end of the text.
size_t keyOf(QStringView text, PageStart start)
{
    return qHashMulti(0, text.sliced(start.line, std::min(kKeySpan, text.size() - start.line)), start.offset);
}

QByteArray digestOf(QStringView text, const QByteArray& setup)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(setup);
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(text.utf16()),
                                text.size() * qsizetype(sizeof(char16_t))));
    return hash.result();
}

} // namespace

PageBreakCache& PageBreakCache::ofThisRun()
{
    static PageBreakCache cache;
    return cache;
}

namespace {
constexpr quint32 kFileMagic = 0x4f504243; // "OPBC"
constexpr quint32 kFileVersion = 1;
} // namespace

// Reads nothing yet: clearing m_loaded makes the next use of the pages read the file. With an
// empty name there is nothing to read, so the cache counts as loaded.
void PageBreakCache::keepIn(const QString& file)
{
    QMutexLocker lock(&m_mutex);
    m_file = file;
    m_loaded = file.isEmpty();
}

// The caller holds m_mutex. m_loaded is set before the file is opened, so an absent or unreadable
// file is tried once and not on every lookup.
void PageBreakCache::loadLocked() const
{
    if (m_loaded)
        return;
    m_loaded = true;
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QDataStream in(&file);
    quint32 magic = 0, version = 0;
    qint32 setups = 0;
    in >> magic >> version >> setups;
    // The number of setups is checked before a vector of that size is allocated.
    if (magic != kFileMagic || version != kFileVersion || setups < 0 || setups > 64)
        return;
    std::vector<QByteArray> setup(static_cast<size_t>(setups));
    for (QByteArray& s : setup)
        in >> s;
    qint64 count = 0;
    in >> count;
    // Read into a hash of its own first, so a file that breaks off halfway adds nothing to
    // m_pages.
    QMultiHash<size_t, Page> pages;
    for (qint64 i = 0; i < count && in.status() == QDataStream::Ok && i < kMaxPages; ++i) {
        quint64 key = 0;
        qint32 which = 0;
        Page page;
        qint64 line = 0, offset = 0;
        in >> key >> which >> page.length >> page.digest >> line >> offset;
        if (which < 0 || which >= setups || page.length <= 0 || line < 0 || offset < 0 ||
            (line == 0 && offset == 0) || page.digest.size() != 20)
            return;
        page.setup = setup[size_t(which)];
        page.next = {line, offset};
        pages.insert(size_t(key), page);
    }
    if (in.status() != QDataStream::Ok)
        return;
    for (auto it = pages.cbegin(); it != pages.cend(); ++it)
        m_pages.insert(it.key(), it.value());
}

void PageBreakCache::save()
{
    QByteArray bytes;
    QString path;
    {
        QMutexLocker lock(&m_mutex);
        if (m_file.isEmpty() || !m_changed)
            return;
        // Pages may have been remembered before keepIn named this file; reading it now keeps its
        // pages from being overwritten unread.
        loadLocked();
        m_changed = false;
        path = m_file;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // Many pages share one setup, so each distinct setup is written once and the pages refer
        // to it by its position in this list.
        std::vector<QByteArray> setups;
        for (const Page& page : std::as_const(m_pages)) {
            if (std::find(setups.begin(), setups.end(), page.setup) == setups.end())
                setups.push_back(page.setup);
        }
        out << kFileMagic << kFileVersion << qint32(setups.size());
        for (const QByteArray& s : setups)
            out << s;
        out << qint64(m_pages.size());
        for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it) {
            const Page& page = it.value();
            const auto which = std::find(setups.begin(), setups.end(), page.setup) - setups.begin();
            out << quint64(it.key()) << qint32(which) << qint64(page.length) << page.digest
                << qint64(page.next.line) << qint64(page.next.offset);
        }
    }
    // What cannot be kept is laid out again next time: nothing to tell.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The old file stays whole until commit replaces it; a short write is dropped.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
        file.commit();
}

// Whatever else comes to influence the breaks must be added here, or pages laid out under other
// settings would be taken for matches.
QByteArray PageBreakCache::setupOf(const QFont& font)
{
    const QRectF area = PdfPageSetup::textRect();
    return (font.families().join(u',') + u'|' + font.toString() + u'|' + QString::number(area.width()) +
            u'x' + QString::number(area.height()) + u'|' + QString::number(PdfPageSetup::tabInterval))
        .toUtf8();
}

std::optional<PageStart> PageBreakCache::find(QStringView text, PageStart start,
                                              const QByteArray& setup) const
{
    if (start.line >= text.size())
        return std::nullopt;
    const size_t key = keyOf(text, start);
    QMutexLocker lock(&m_mutex);
    loadLocked();
    for (auto it = m_pages.constFind(key); it != m_pages.cend() && it.key() == key; ++it) {
        const Page& page = it.value();
        // The length is tested before the text is sliced by it, and the digest, the costly part,
        // is taken last.
        if (page.setup != setup || start.line + page.length > text.size())
            continue;
        // The stored line is relative, so a page is found wherever it now stands: with a next line
        // of 2950, a page starting at 5000 gives 7950.
        if (digestOf(text.sliced(start.line, page.length), setup) == page.digest)
            return PageStart{start.line + page.next.line, page.next.offset};
    }
    return std::nullopt;
}

void PageBreakCache::remember(QStringView text, const std::vector<LaidOutPage>& pages,
                              const QByteArray& setup)
{
    struct Entry
    {
        size_t key = 0;
        Page page;
        bool kept = false;
    };
    // One slot per page, so the threads fill their own ranges without a lock.
    std::vector<Entry> entries(pages.size());
    const auto digest = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const PageStart start = pages[i].start, next = pages[i].next;
            if (next.line >= text.size())
                continue; // the last page: what is appended would go on it
            const SourceLine last = SourceLine::at(text, next.line);
            if (last.end == text.size())
                continue; // its line is still open: what is appended would go on it
            // With a page starting at 1000, the next at 4000 and that line ending before 4081,
            // 3081 characters are compared and the next line is kept as 3000.
            const qsizetype length = last.next - start.line;
            entries[i] = {keyOf(text, start),
                          Page{setup,
                               length,
                               digestOf(text.sliced(start.line, length), setup),
                               {next.line - start.line, next.offset}},
                          true};
        }
    };
    // SHA-1 of a 10 MB log's pages takes some 10 ms on one core; a few hundred pages per thread.
    const size_t threads =
        std::clamp<size_t>(pages.size() / 256, 1, size_t(std::clamp(QThread::idealThreadCount(), 1, 8)));
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    // With 1000 pages and three threads the ranges are 0 to 333, 333 to 666 and 666 to 1000, the
    // first being done by the calling thread.
    for (size_t t = 1; t < threads; ++t)
        helpers.emplace_back(digest, pages.size() * t / threads, pages.size() * (t + 1) / threads);
    digest(0, pages.size() / threads);
    for (std::thread& helper : helpers)
        helper.join();

    QMutexLocker lock(&m_mutex);
    loadLocked();
    for (const Entry& entry : entries) {
        if (!entry.kept)
            continue;
        bool known = false;
        // Another PageBreaks may have remembered the same page meanwhile, and a multi-hash would
        // keep both copies.
        for (auto it = m_pages.constFind(entry.key); it != m_pages.cend() && it.key() == entry.key && !known;
             ++it)
            known = it->setup == setup && it->length == entry.page.length && it->digest == entry.page.digest;
        if (known)
            continue;
        if (m_pages.size() >= kMaxPages)
            m_pages.clear();
        m_pages.insert(entry.key, entry.page);
        m_changed = true;
    }
}

void PageBreakCache::clear()
{
    QMutexLocker lock(&m_mutex);
    // Counts as loaded, or the next lookup would bring the file's pages back.
    m_loaded = true;
    m_pages.clear();
}

qsizetype PageBreakCache::size() const
{
    QMutexLocker lock(&m_mutex);
    loadLocked();
    return m_pages.size();
}

PageBreaks::PageBreaks(const QString& text, PageBreakCache* cache, const QFont& font)
    : m_text(text)
    , m_cache(cache)
    , m_setup(cache ? PageBreakCache::setupOf(font) : QByteArray())
    , m_paginator(text, {}, font)
{
    // Only the positions of the breaks are used here, not the glyphs.
    m_paginator.setKeepGlyphs(false);
}

PageBreaks::~PageBreaks()
{
    rememberLaidOut();
}

void PageBreaks::rememberLaidOut()
{
    // Swapped out under the lock and digested outside it, so startOf on another thread need not
    // wait.
    std::vector<PageBreakCache::LaidOutPage> laidOut;
    {
        QMutexLocker lock(&m_mutex);
        laidOut.swap(m_laidOut);
    }
    if (m_cache && !laidOut.empty())
        m_cache->remember(m_text, laidOut, m_setup);
}

// `index` must not be negative. Each turn records one start and moves the paginator past that
// page: asked for page 1 at first, it passes pages 0 and 1 and returns on the third turn.
std::optional<PageStart> PageBreaks::startOf(int index, const std::atomic<bool>* cancel)
{
    for (;;) {
        QMutexLocker lock(&m_mutex);
        if (index < int(m_starts.size()))
            return m_starts[size_t(index)];
        if (!m_paginator.hasNextPage() || (cancel && cancel->load()))
            return std::nullopt;
        const PageStart start = m_paginator.position();
        m_starts.push_back(start);
        if (m_cache) {
            if (const std::optional<PageStart> next = m_cache->find(m_text, start, m_setup)) {
                m_paginator.resumeAt(*next);
                continue;
            }
        }
        if (m_hook)
            m_hook(int(m_starts.size()) - 1);
        m_paginator.nextPage();
        if (m_cache)
            m_laidOut.push_back({start, m_paginator.position()});
    }
}

int PageBreaks::count(const std::atomic<bool>* cancel)
{
    for (int i = 0;; ++i) {
        if (!startOf(i, cancel)) {
            int pages = 0;
            {
                QMutexLocker lock(&m_mutex);
                // startOf gives nothing both at the end and on cancel; a paginator with pages left
                // means it was cancelled.
                pages = m_paginator.hasNextPage() ? 0 : int(m_starts.size());
            }
            // Done after a cancel too, so the pages already laid out are not lost to the next
            // count.
            rememberLaidOut();
            if (pages > 0 && m_cache)
                m_cache->save();
            return pages;
        }
    }
}
