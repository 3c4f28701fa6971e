#include "pdf/pagebreaks.h"

#include "pdf/sourceline.h"

#include <QCryptographicHash>
#include <QHash>

namespace {

// Beyond this many pages (some 30 MB of digests) the cache starts again: a run that exports ever
// new texts must not keep every page it ever laid out.
constexpr qsizetype kMaxPages = 300000;

// Pages are found by the characters they begin with, before their digest is compared. A log
// repeats its lines (the same entry, day after day), so their first line would name many pages;
// the first few hundred characters name few. Should they reach past the characters a page
// depends on (a short page), the page is merely not found after an edit there.
constexpr qsizetype kKeySpan = 512;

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
    for (auto it = m_pages.constFind(key); it != m_pages.cend() && it.key() == key; ++it) {
        const Page& page = it.value();
        if (page.setup != setup || start.line + page.length > text.size())
            continue;
        if (digestOf(text.sliced(start.line, page.length), setup) == page.digest)
            return PageStart{start.line + page.next.line, page.next.offset};
    }
    return std::nullopt;
}

void PageBreakCache::remember(QStringView text, PageStart start, PageStart next, const QByteArray& setup)
{
    if (next.line >= text.size())
        return; // the last page: what is appended would go on it
    const SourceLine last = SourceLine::at(text, next.line);
    if (last.end == text.size())
        return; // its line is still open: what is appended would go on it
    const qsizetype length = last.next - start.line;
    const size_t key = keyOf(text, start);
    Page page{setup,
              length,
              digestOf(text.sliced(start.line, length), setup),
              {next.line - start.line, next.offset}};
    QMutexLocker lock(&m_mutex);
    for (auto it = m_pages.constFind(key); it != m_pages.cend() && it.key() == key; ++it) {
        if (it->setup == setup && it->length == length && it->digest == page.digest)
            return;
    }
    if (m_pages.size() >= kMaxPages)
        m_pages.clear();
    m_pages.insert(key, std::move(page));
}

void PageBreakCache::clear()
{
    QMutexLocker lock(&m_mutex);
    m_pages.clear();
}

qsizetype PageBreakCache::size() const
{
    QMutexLocker lock(&m_mutex);
    return m_pages.size();
}

PageBreaks::PageBreaks(const QString& text, PageBreakCache* cache, const QFont& font)
    : m_text(text)
    , m_cache(cache)
    , m_setup(cache ? PageBreakCache::setupOf(font) : QByteArray())
    , m_paginator(text, {}, font)
{
    m_paginator.setKeepGlyphs(false);
}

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
            m_cache->remember(m_text, start, m_paginator.position(), m_setup);
    }
}

int PageBreaks::count(const std::atomic<bool>* cancel)
{
    for (int i = 0;; ++i) {
        if (!startOf(i, cancel)) {
            QMutexLocker lock(&m_mutex);
            return m_paginator.hasNextPage() ? 0 : int(m_starts.size());
        }
    }
}
