/*
 * Checks how a text is cut into pages of rows: long lines wrap without losing characters, a page
 * can be composed again from its recorded start, and rows keep to the text area. The helpers draw
 * pages until the paginator has no more and reduce a page to its row strings, so most checks are
 * plain string comparisons.
 */
#include "pdf/textpaginator.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

std::vector<ComposedPage> allPages(const QString& text)
{
    std::vector<ComposedPage> pages;
    for (TextPaginator p(text); p.hasNextPage();)
        pages.push_back(p.nextPage());
    return pages;
}

QStringList rowTexts(const ComposedPage& page)
{
    QStringList out;
    for (const PlacedRow& row : page.rows)
        out << row.text;
    return out;
}

} // namespace

class TextPaginatorTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void longLinesWrapAsOne_data()
    {
        QTest::addColumn<QString>("line");
        // Narrow letters put more than one layout chunk (4096 characters) on a page, so that a
        // chunk boundary falls between rows of one page.
        QTest::newRow("letters without blanks") << u"l"_s.repeated(30000);
        QTest::newRow("words") << u"ill "_s.repeated(7000);
    }
    void longLinesWrapAsOne()
    {
        QFETCH(QString, line);
        QStringList rows;
        const std::vector<ComposedPage> pages = allPages(line);
        for (const ComposedPage& page : pages)
            rows << rowTexts(page);
        // Joined without a separator, the rows must give back the line, so a blank at a wrap has
        // to stay at the end of its row.
        QCOMPARE(rows.join(QString()), line);
        QVERIFY(rowTexts(pages.front()).join(QString()).size() > 4096);
        // Every row but the last is full: none is cut short where a chunk ended.
        for (qsizetype i = 0; i + 1 < rows.size(); ++i) {
            QCOMPARE(rows[i].size(), rows[0].size());
            if (line.contains(u' '))
                QVERIFY2(rows[i].endsWith(u' '), qPrintable(rows[i]));
        }
    }

    void resumingAtAPageGivesThatPage_data()
    {
        QTest::addColumn<QString>("text");
        QString mixed;
        for (int i = 0; i < 120; ++i)
            mixed +=
                (i % 7 == 0 ? u"長い行 "_s.repeated(60) : u"行 %1"_s.arg(i)) + (i % 40 == 39 ? u'\f' : u'\n');
        QTest::newRow("short, long and form-feed lines") << mixed;
        QTest::newRow("one line over many pages") << u"月日"_s.repeated(9000);
    }
    void resumingAtAPageGivesThatPage()
    {
        QFETCH(QString, text);
        const std::vector<ComposedPage> pages = allPages(text);
        QVERIFY(pages.size() > 2);
        for (const ComposedPage& page : pages) {
            // A fresh paginator knows nothing of the earlier pages, so page.start alone must be
            // enough to reproduce the rows.
            TextPaginator resumed(text, page.start);
            QCOMPARE(rowTexts(resumed.nextPage()), rowTexts(page));
        }
    }

    void rowsSitInsideTheTextArea()
    {
        const std::vector<ComposedPage> pages = allPages(u"出席しました。\n"_s.repeated(200));
        QVERIFY(pages.size() > 1);
        for (const ComposedPage& page : pages) {
            QCOMPARE(page.rows.front().origin, QPointF(20, 20));
            const PlacedRow& last = page.rows.back();
            const qreal pitch = page.rows[1].origin.y() - page.rows[0].origin.y();
            QVERIFY(pitch > 12);
            // The row's origin is taken as its top edge. With a pitch of 20, for example, rows
            // start at 20, 40 and so on up to 800: 820 still fits below 822, while one more row
            // would reach 840.
            QVERIFY(last.origin.y() + pitch <= 822);
            if (&page != &pages.back())
                QVERIFY(last.origin.y() + 2 * pitch > 822); // the page is full
        }
    }
};

QTEST_MAIN(TextPaginatorTest)
#include "textpaginator_test.moc"
