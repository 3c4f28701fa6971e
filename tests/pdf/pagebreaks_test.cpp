// The page breaks that the cache gives are those of a fresh layout: after text appended, after
// edits in the middle, with another font, with form feeds and lines that wrap over a page break.
#include "pdf/pagebreaks.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// A log of `count` entries; entry `longFrom` on are long enough to wrap over several rows.
QString log(int count, int first = 0, int longEvery = 7)
{
    // Entries depend only on their number, so log(600) + log(50, 600) is exactly log(650). That is
    // what lets the tests append "today" to "yesterday" and leave the earlier text untouched.
    QString text;
    for (int i = first; i < first + count; ++i) {
        // The day runs from 01 to 28 and the minute from 00 to 59. Entry 59, for example, gets day
        // 04 and minute 59.
        text += u"出席しました。 2024年03月%1日 09時%2分00秒"_s.arg(i % 28 + 1, 2, 10, QChar(u'0'))
                    .arg(i % 60, 2, 10, QChar(u'0'));
        // Every entry whose number divides by longEvery gets a tail, and its length varies so that
        // lines wrap into different numbers of rows. Entry 0 gets 2 Japanese pieces and no English
        // one, entry 7 gets 4 and 1, entry 14 gets 6 and 2.
        if (i % longEvery == 0)
            text += u" 読書の記録 "_s.repeated(i % 5 + 2) + u"mixed English words"_s.repeated(i % 3);
        text += u'\n';
    }
    return text;
}

// Walks the pages with startOf() alone and never calls count(), so its result can serve as the
// reference for count(). A null cache gives the fresh layout.
std::vector<PageStart> starts(const QString& text, PageBreakCache* cache,
                              const QFont& font = PdfPageSetup::font(), int* laidOut = nullptr)
{
    PageBreaks breaks(text, cache, font);
    int pages = 0;
    // Counts the pages that were really laid out. Pages served from the cache do not reach the
    // hook, which is how the tests tell reuse from work.
    breaks.setLayoutHook([&pages](int) { ++pages; });
    std::vector<PageStart> out;
    // The number of pages is not known beforehand: the first page without a start ends the loop.
    for (int i = 0;; ++i) {
        const std::optional<PageStart> start = breaks.startOf(i);
        if (!start)
            break;
        out.push_back(*start);
    }
    if (laidOut)
        *laidOut = pages;
    return out;
}

QFont withPixelSize(int size)
{
    QFont font = PdfPageSetup::font();
    font.setPixelSize(size);
    return font;
}

} // namespace

// No slot shares a cache with another, so they can run alone or in any order.
class PageBreaksTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cachedBreaksAreThoseOfAFreshLayout_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("sizeBefore");
        QTest::addColumn<int>("sizeAfter");
        const QString days = log(600);
        // The start of the first line after the halfway point, so that the edits below insert or
        // remove whole lines and have unchanged pages on both sides.
        const qsizetype middle = days.indexOf(u'\n', days.size() / 2) + 1;
        QTest::newRow("a day appended") << days << days + log(50, 600) << 12 << 12;
        // Without its final break the last line is still open, and the new text lengthens that
        // line instead of starting another.
        QTest::newRow("the last line, without its break, goes on")
            << days.chopped(1) << days.chopped(1) + u" 追記 "_s.repeated(40) + u'\n' + log(3, 600) << 12
            << 12;
        QTest::newRow("a line in the middle wraps further")
            << days << QString(days).insert(middle, u"長い行 "_s.repeated(60) + u'\n') << 12 << 12;
        QTest::newRow("a line in the middle removed")
            << days << QString(days).remove(middle, days.indexOf(u'\n', middle) + 1 - middle) << 12 << 12;
        // Same length before and after, so the edit can be noticed only from the characters, not
        // from sizes or offsets.
        QTest::newRow("one character changed in the middle")
            << days << QString(days).replace(middle + 2, 1, u"席"_s) << 12 << 12;
        QTest::newRow("a form feed in the middle") << days << QString(days).insert(middle, u'\f') << 12 << 12;
        QTest::newRow("a larger font") << days << days << 12 << 14;
        QTest::newRow("a smaller font") << days << days << 14 << 12;
        // 900 times 10 characters is one line of 9000, so some pages begin inside a line and their
        // start needs an offset as well as a line number.
        const QString paragraph = u"改行のない長い段落。"_s.repeated(900);
        QTest::newRow("a paragraph over several pages, then more")
            << log(30) + paragraph + u'\n' << log(30) + paragraph + u'\n' + log(40, 30) << 12 << 12;
        // Here the line that those pages begin in itself becomes 150 characters longer.
        QTest::newRow("a paragraph over several pages grows")
            << log(120) + paragraph + u'\n' << log(120) + paragraph + u"続き。"_s.repeated(50) + u'\n' << 12
            << 12;
    }
    void cachedBreaksAreThoseOfAFreshLayout()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, sizeBefore);
        QFETCH(int, sizeAfter);
        PageBreakCache cache;
        const std::vector<PageStart> first = starts(before, &cache, withPixelSize(sizeBefore));
        // With too few pages there would be hardly any to reuse in the second run.
        QVERIFY(first.size() > 3);
        QCOMPARE(starts(before, nullptr, withPixelSize(sizeBefore)), first);
        QVERIFY(cache.size() > 0);

        int laidOut = 0;
        const std::vector<PageStart> cached = starts(after, &cache, withPixelSize(sizeAfter), &laidOut);
        const std::vector<PageStart> fresh = starts(after, nullptr, withPixelSize(sizeAfter));
        QCOMPARE(cached, fresh);
        // With the same font at least one page must come from the cache. With another size the
        // text is equal but the rows are not, so every page must be laid out again.
        if (sizeBefore == sizeAfter)
            QVERIFY2(laidOut < int(fresh.size()), "the cache served no page: nothing was compared");
        else
            QCOMPARE(laidOut, int(fresh.size()));

        // The same through count(), as the confirmation counts.
        PageBreakCache counted;
        // A second cache, filled by count() alone, so that nothing found through startOf() above
        // helps this run.
        QCOMPARE(PageBreaks(before, &counted, withPixelSize(sizeBefore)).count(), int(first.size()));
        PageBreaks breaks(after, &counted, withPixelSize(sizeAfter));
        QCOMPARE(breaks.count(), int(fresh.size()));
        for (size_t i = 0; i < fresh.size(); ++i)
            QCOMPARE(*breaks.startOf(int(i)), fresh[i]);
    }

    void yesterdaysPagesAreNotLaidOutAgain()
    {
        PageBreakCache cache;
        const QString yesterday = log(800);
        const int pages = int(starts(yesterday, &cache).size());
        int laidOut = 0;
        const std::vector<PageStart> today =
            starts(yesterday + log(20, 800), &cache, PdfPageSetup::font(), &laidOut);
        // Only the last page of yesterday, which the new lines may go on, and the new ones.
        QCOMPARE(laidOut, int(today.size()) - (pages - 1));
        QCOMPARE(today, starts(yesterday + log(20, 800), nullptr));
    }

    // A count and pages asked one by one (as previews ask) find the same breaks, in either order.
    void countingFindsTheBreaksOfPageByPageLayout_data()
    {
        QTest::addColumn<QString>("text");
        const QString paragraph = u"改行のない長い段落。"_s.repeated(1200); // longer than one layout chunk
        QTest::newRow("a log") << log(900);
        QTest::newRow("paragraphs over page breaks")
            << log(40) + paragraph + u'\n' + log(70) + paragraph + log(3);
        // Covers two form feeds in a row and one as the very last character.
        QTest::newRow("form feeds") << log(100) + u"\f\f"_s + log(100) + u'\f' + log(10) + u'\f';
        // Entries with minutes 00 to 09 are split in the middle by five breaks in a row. Entries
        // with a long tail do not end in 秒, so they keep their plain line feed among the CR LF
        // ones.
        QTest::newRow("line breaks of every kind")
            << QString(log(300)).replace(u"秒\n"_s, u"秒\r\n"_s).replace(u"9時0"_s, u"\r\r\u2028\u0085\v"_s);
        QTest::newRow("blank lines and controls") << QString(u"\n\n\t\x1b[0m\n"_s + log(5)).repeated(120);
        QTest::newRow("no break at the end") << log(200) + paragraph;
    }
    void countingFindsTheBreaksOfPageByPageLayout()
    {
        QFETCH(QString, text);
        const std::vector<PageStart> pageByPage = starts(text, nullptr);
        QVERIFY(pageByPage.size() > 3);
        // With 0 the count starts from nothing; with 1 or 3 it must go on from pages already
        // found. The check for more than three pages above leaves something to count in each case.
        for (int askedFirst : {0, 1, 3}) {
            PageBreaks breaks(text);
            for (int i = 0; i < askedFirst; ++i)
                QVERIFY(breaks.startOf(i));
            QCOMPARE(breaks.count(), int(pageByPage.size()));
            std::vector<PageStart> counted;
            counted.reserve(pageByPage.size());
            for (int i = 0; i < int(pageByPage.size()); ++i)
                counted.push_back(*breaks.startOf(i));
            QCOMPARE(counted, pageByPage);
        }
    }

    // Kept in a file, yesterday's pages serve the next run: only the last of them and today's
    // are laid out, and the breaks are a fresh layout's. A file that is not one is ignored.
    void keptPagesServeTheNextRun_data()
    {
        QTest::addColumn<QByteArray>("damage"); // written over the file before the next run
        QTest::newRow("the file as written") << QByteArray();
        QTest::newRow("not a cache file") << QByteArray("%PDF-1.4 something else");
        QTest::newRow("cut short") << QByteArray("cut");
    }
    void keptPagesServeTheNextRun()
    {
        QFETCH(QByteArray, damage);
        QTemporaryDir dir;
        // The "cache" directory does not exist yet, so keeping the file has to create it.
        const QString file = dir.filePath(u"cache/pagebreaks"_s);
        const QString yesterday = log(800);
        int pages = 0;
        {
            // The scope ends the first run, cache included, before the file is examined, damaged
            // or read again.
            PageBreakCache run;
            run.keepIn(file);
            PageBreaks breaks(yesterday, &run);
            pages = breaks.count();
        }
        QVERIFY(QFile::exists(file));
        // "cut" is a marker and is not written: the real file is opened without truncating and
        // halved, so its beginning stays genuine.
        if (damage == "cut") {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.resize(f.size() / 2));
        } else if (!damage.isEmpty()) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(damage);
        }

        PageBreakCache next;
        next.keepIn(file);
        const QString today = yesterday + log(20, 800);
        int laidOut = 0;
        PageBreaks breaks(today, &next);
        breaks.setLayoutHook([&laidOut](int) { ++laidOut; });
        const int counted = breaks.count();
        const std::vector<PageStart> fresh = starts(today, nullptr);
        QCOMPARE(counted, int(fresh.size()));
        for (size_t i = 0; i < fresh.size(); ++i)
            QCOMPARE(*breaks.startOf(int(i)), fresh[i]);
        // Checked after the startOf() loop, so asking for starts once they are counted must lay
        // out nothing more. If yesterday had 20 pages and today has 21, an intact file leaves 21 -
        // 19 = 2 to lay out; a damaged one leaves all 21.
        QCOMPARE(laidOut, damage.isEmpty() ? counted - (pages - 1) : counted);
    }

    // Even the empty text has one page, but a single page leaves no entry in the cache.
    void emptyAndOnePageTextsAreNotRemembered()
    {
        PageBreakCache cache;
        QCOMPARE(starts(QString(), &cache).size(), size_t(1));
        QCOMPARE(starts(u"一行だけ\n"_s, &cache).size(), size_t(1));
        QCOMPARE(cache.size(), 0);
    }
};

// Fonts and text layouts need the application object, which this macro creates before running the
// slots.
QTEST_MAIN(PageBreaksTest)
#include "pagebreaks_test.moc"
