#pragma once

#include "pdf/pdfpagesetup.h"
#include "pdf/textpaginator.h"

#include <QByteArray>
#include <QFont>
#include <QMultiHash>
#include <QMutex>
#include <QString>
#include <QStringView>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

// Pages laid out before in this run of the program, remembered by the text they came from: a log
// is mostly appended to, so the next export of the day finds yesterday's pages here and lays out
// only what is new. A page is looked up by where it begins and found only when every character
// from the start of its first line to the end of the line after its last row (the row that did not
// fit, or the line after a form feed) is the same, under the same font and page geometry; what
// follows that line cannot change the page. The characters are compared by their SHA-1 digest, so
// the cache keeps some bytes per page and no text. The last page of a text is not remembered:
// text appended to it would fill it further. Held in memory, and, when told a file, kept there for
// the next run: data of this computer only (its cache folder), never in the diary's store.
class PageBreakCache
{
public:
    static PageBreakCache& ofThisRun();

    // Keeps the pages in `file`: read when first needed, written again after a count that laid
    // pages out (PageBreaks::count). A file that cannot be read as such is ignored.
    void keepIn(const QString& file);
    // Writes the pages into the file told, if any were remembered since it was last written.
    void save();

    // Where the page that begins at `start` of `text` ends, if such a page was remembered.
    std::optional<PageStart> find(QStringView text, PageStart start, const QByteArray& setup) const;
    // A page laid out: where it began and where the next one begins.
    struct LaidOutPage
    {
        PageStart start;
        PageStart next;
    };
    // Remembers pages laid out from `text`, their digests taken on several threads.
    void remember(QStringView text, const std::vector<LaidOutPage>& pages, const QByteArray& setup);
    void clear();
    qsizetype size() const;

    // What the pages' breaks depend on besides the text.
    static QByteArray setupOf(const QFont& font);

private:
    struct Page
    {
        QByteArray setup;
        qsizetype length = 0; // characters compared, from the start of the first line
        QByteArray digest;
        PageStart next; // its line counted from the start of the first line
    };
    void loadLocked() const;

    mutable QMutex m_mutex;
    mutable QMultiHash<size_t, Page> m_pages; // by the characters they begin with (keyOf)
    QString m_file;
    mutable bool m_loaded = true;
    bool m_changed = false;
};

// Where each page of a text begins, found page by page as far as anyone has asked, from the cache
// where it knows the page and by laying the page out where it does not. The lock is taken per
// page, so a preview need not wait for a count running on another thread.
class PageBreaks
{
public:
    explicit PageBreaks(const QString& text, PageBreakCache* cache = nullptr,
                        const QFont& font = PdfPageSetup::font());
    // Pages laid out since the last count are remembered then.
    ~PageBreaks();
    PageBreaks(const PageBreaks&) = delete;
    PageBreaks& operator=(const PageBreaks&) = delete;

    // The start of page `index`; nothing past the last page or when `cancel` was raised first.
    std::optional<PageStart> startOf(int index, const std::atomic<bool>* cancel = nullptr);
    // How many pages the text fills (at least 1); 0 when `cancel` was raised first.
    int count(const std::atomic<bool>* cancel = nullptr);

    // Test seam: called before each page that has to be laid out (one the cache did not know), on
    // the thread laying it out, with the page's index.
    void setLayoutHook(std::function<void(int index)> hook) { m_hook = std::move(hook); }

private:
    void rememberLaidOut();

    const QString m_text;
    PageBreakCache* const m_cache;
    const QByteArray m_setup;
    QMutex m_mutex;
    TextPaginator m_paginator;
    std::vector<PageStart> m_starts;
    // Laid out here and not yet told the cache: their digests cost about as much again as the
    // layout of a log's pages, so they are taken together, on several threads.
    std::vector<PageBreakCache::LaidOutPage> m_laidOut;
    std::function<void(int)> m_hook;
};
