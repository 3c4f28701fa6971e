#include "find/backgroundfind.h"

#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

using namespace Qt::Literals::StringLiterals;

namespace {

QString described(const std::vector<TextMatch>& matches)
{
    QStringList words;
    for (const TextMatch& m : matches)
        words << QString::number(m.position) + u':' + QString::number(m.length);
    return words.join(u' ');
}

// A log too long to be searched at once: it goes to a worker thread.
QString bigLog()
{
    QString log;
    for (int i = 0; log.size() <= BackgroundFind::InlineLength * 3; ++i)
        log +=
            u"出席しました。 2024年03月%1日 09時00分00秒\r\n読書の予定 %2進めた。\n"_s.arg(i % 28 + 1).arg(i);
    return log;
}

} // namespace

class BackgroundFindTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The editors show "\r\n" as one line break: a match after one moves back a place per pair,
    // one across a pair is a place shorter, and a lone "\r" or "\n" is a character as it is.
    void editorPositions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("term");
        QTest::addColumn<QString>("matches");
        QTest::newRow("no pairs") << u"ab\nab\rab"_s << u"ab"_s << u"0:2 3:2 6:2"_s;
        QTest::newRow("after pairs") << u"ab\r\nab\r\n\r\nab"_s << u"ab"_s << u"0:2 3:2 7:2"_s;
        QTest::newRow("across a pair") << u"xab\r\ncd"_s << u"b\r\nc"_s << u"2:3"_s;
        QTest::newRow("pair at the very start") << u"\r\nab"_s << u"ab"_s << u"1:2"_s;
        QTest::newRow("reversed pair is two breaks") << u"\n\rab"_s << u"ab"_s << u"2:2"_s;
    }

    void editorPositions()
    {
        QFETCH(QString, text);
        QFETCH(QString, term);
        QFETCH(QString, matches);
        std::vector<TextMatch> found = TextMatcher(term, {}).findAll(text);
        toEditorPositions(text, found);
        QCOMPARE(described(found), matches);

        // The same through the search behind the bar, which reports before it returns here.
        BackgroundFind search;
        QSignalSpy finished(&search, &BackgroundFind::finished);
        search.start(text, term, {});
        QCOMPARE(finished.size(), 1);
        QCOMPARE(described(search.takeMatches()), matches);
    }

    void bigTextIsSearchedOnAWorker()
    {
        const QString log = bigLog();
        BackgroundFind search;
        QSignalSpy finished(&search, &BackgroundFind::finished);
        search.start(log, u"ＲＥＡＤ"_s, {}); // nothing: just to be replaced
        search.start(log, u"読書"_s, {});
        QVERIFY(search.isRunning());
        QCOMPARE(finished.size(), 0);
        QVERIFY(finished.wait(30000));
        std::vector<TextMatch> expected = TextMatcher(u"読書"_s, {}).findAll(log);
        toEditorPositions(log, expected);
        QVERIFY(!expected.empty());
        QCOMPARE(described(search.takeMatches()), described(expected));

        // The first search was cancelled: once every worker is done, it has still told nothing.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 1);
        QVERIFY(!search.isRunning());
    }

    void cancelledSearchTellsNothing()
    {
        BackgroundFind search;
        QSignalSpy finished(&search, &BackgroundFind::finished);
        search.start(bigLog(), u"読書"_s, {});
        search.cancel();
        QVERIFY(!search.isRunning());
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 0);
    }

    // A search stops at the first slice after it is told to, with what it found before.
    void slicesStopWhenCancelled()
    {
        const QString log = bigLog();
        const TextMatcher matcher(u"読書"_s, {});
        const std::vector<TextMatch> whole = matcher.findAll(log);
        int asked = 0;
        std::vector<TextMatch> partial;
        QVERIFY(!findInSlices(
            matcher, log, 1000, [&asked] { return ++asked > 3; }, partial));
        QCOMPARE(asked, 4);
        QVERIFY(!partial.empty());
        QVERIFY(partial.size() < whole.size());
        QVERIFY(std::equal(partial.begin(), partial.end(), whole.begin()));
        QVERIFY(partial.back().end() <= 3000 + 2);
    }

    // Lists given back are filled again: the next search's matches are right, not appended.
    void recycledListsStartEmpty()
    {
        BackgroundFind search;
        search.start(u"ab ab ab"_s, u"ab"_s, {});
        search.recycle(search.takeMatches());
        search.start(u"xab"_s, u"ab"_s, {});
        QCOMPARE(described(search.takeMatches()), u"1:2"_s);
        const QString log = bigLog();
        QSignalSpy finished(&search, &BackgroundFind::finished);
        search.start(log, u"進めた"_s, {});
        QVERIFY(finished.wait(30000));
        QCOMPARE(search.takeMatches().size(), TextMatcher(u"進めた"_s, {}).findAll(log).size());
    }
};

QTEST_GUILESS_MAIN(BackgroundFindTest)
#include "backgroundfind_test.moc"
