#include "dircheck/directorycheckflow.h"
#include "dircheck/directorywalk.h"
#include "dircheck/fileprocessor.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

using namespace Qt::Literals::StringLiterals;

using Labels = std::pair<QString, QString>;
using Chooser = DirectoryCheckFlow::FolderChooser;
Q_DECLARE_METATYPE(Chooser)

namespace {

const QString idle = u"ディレクトリチェックオフ : 停止中"_s;
const QString running = u"ディレクトリチェック : 起動処理中..."_s;
const QString done = u"ディレクトリチェック : 完了"_s;

// Every (label6, label7) the panel would have drawn.
class LabelHistory
{
public:
    // Copies both labels at each signal, so the order and number of updates can be compared as
    // well as the final state. The connection captures this and lasts as long as the flow, so a
    // history must stay in place while signals can still come.
    explicit LabelHistory(const DirectoryCheckFlow& flow)
    {
        QObject::connect(&flow, &DirectoryCheckFlow::labelsChanged, &flow, [this, &flow] {
            m_seen.push_back({flow.label6(), flow.label7()});
        });
    }
    const QList<Labels>& seen() const { return m_seen; }

private:
    QList<Labels> m_seen;
};

// Runs the event loop until every started check has reported.
void waitForChecks(DirectoryCheckFlow& flow)
{
    // With nothing running no further signal would come and the loop would never end. The wait
    // also relies on the count being lowered before labelsChanged is emitted for the last check.
    if (flow.runningChecks() == 0)
        return;
    QEventLoop loop;
    QObject::connect(&flow, &DirectoryCheckFlow::labelsChanged, &loop, [&] {
        if (flow.runningChecks() == 0)
            loop.quit();
    });
    loop.exec();
}

// A chooser that answers once and remembers what the panel showed meanwhile.
struct ScriptedChooser
{
    std::optional<QString> answer;
    // Shared with the bound callback, so the test can read what was recorded even though the
    // callback is a separate object.
    std::shared_ptr<QStringList> label6WhileOpen = std::make_shared<QStringList>();

    Chooser bind(const DirectoryCheckFlow& flow) const
    {
        // The answer is copied and the list is shared, but the flow is held by reference and must
        // outlive the callback.
        return [answer = answer, seen = label6WhileOpen, &flow] {
            seen->append(flow.label6());
            return answer;
        };
    }
};

// Standard output of a check, in memory, read on the main thread whenever the walk has handed
// something over (each line is flushed as it is written).
class CapturedOutput
{
public:
    CapturedOutput()
        : m_file(::open_memstream(&m_text, &m_length))
    {
    }
    ~CapturedOutput()
    {
        std::fclose(m_file);
        std::free(m_text);
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    std::FILE* file() const { return m_file; }
    QByteArray text() const { return QByteArray(m_text, qsizetype(m_length)); }

private:
    char* m_text = nullptr;
    std::size_t m_length = 0;
    std::FILE* m_file;
};

DirectoryWalk::Finding unreadable(const QString& path)
{
    return {DirectoryWalk::Outcome::Unreadable, path.toUtf8(), EACCES};
}

QString lineOf(const QString& path)
{
    return u"読込不可ディレクトリ: "_s + path;
}

// A flow whose check is the real one over a scripted walk, its standard output in `out` (kept
// for as long as a walk may write to it, even one a failed test left held).
std::unique_ptr<DirectoryCheckFlow> flowOver(const FileProcessor::Walk& walk,
                                             const std::shared_ptr<CapturedOutput>& out)
{
    return std::make_unique<DirectoryCheckFlow>(DirectoryCheckFlow::ListingCheckFunction(
        [walk, out](const QString& folder, const std::atomic<bool>* cancel,
                    const FileProcessor::ResultHandler& report, const FileProcessor::LineHandler& listLater) {
            FileProcessor::checkAndList(folder, out->file(), cancel, report, listLater, walk);
        }));
}

} // namespace

class DirectoryCheckFlowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void startsIdleWithEmptyResult();
    void cancelledChooserReturnsToIdle_data();
    void cancelledChooserReturnsToIdle();
    void checkReportsResult_data();
    void checkReportsResult();
    void walkRunsOffTheMainThread();
    void previousResultStaysWhileRunning();
    void cancelDuringRunningCheckIsOverwritten();
    void concurrentChecksEachReport();
    void quittingDoesNotWaitForWalk_data();
    void quittingDoesNotWaitForWalk();
    void resultShowsBeforeTheWalkGoesOn();
    void listingStopsForANewCheckOrQuitting_data();
    void listingStopsForANewCheckOrQuitting();
    void listKeepsTheFirstFewHundred();
    void lastResultShownOwnsTheList();

private:
    // One folder for all tests, filled once in initTestCase() and only read afterwards.
    QTemporaryDir m_clean;
};

void DirectoryCheckFlowTest::initTestCase()
{
    QVERIFY(m_clean.isValid());
    // A nested folder and a sibling, so a check has to descend as well as step sideways.
    QVERIFY(QDir(m_clean.path()).mkpath(u"a/b"_s) && QDir(m_clean.path()).mkpath(u"c"_s));
}

void DirectoryCheckFlowTest::startsIdleWithEmptyResult()
{
    const DirectoryCheckFlow flow;
    QCOMPARE(flow.label6(), u"ディレクトリチェックオフ : 停止中"_s);
    QCOMPARE(flow.label7(), QString());
    QCOMPARE(flow.runningChecks(), 0);
}

void DirectoryCheckFlowTest::cancelledChooserReturnsToIdle_data()
{
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::newRow("cancelled") << std::optional<QString>();
    // An answer that is present but empty must end like a cancelled chooser, not start a check on
    // an empty path.
    QTest::newRow("confirmed without a folder") << std::optional<QString>(QString());
}

void DirectoryCheckFlowTest::cancelledChooserReturnsToIdle()
{
    QFETCH(std::optional<QString>, answer);

    DirectoryCheckFlow flow;
    // A finished check first, so there is a result line to leave alone.
    flow.startDirectoryCheck([] { return std::optional<QString>(u"/nonexistent/ostrelin"_s); });
    waitForChecks(flow);
    QCOMPARE(flow.label7(), u"ディレクトリチェックの実行に失敗しました。"_s);

    const LabelHistory history(flow);
    const ScriptedChooser chooser{answer};
    flow.startDirectoryCheck(chooser.bind(flow));

    // The chooser runs inside startDirectoryCheck(), and the running text is already set when it
    // opens.
    QCOMPARE(*chooser.label6WhileOpen, QStringList{running});
    // Two updates, one before the chooser opens and one after it is cancelled; neither touches the
    // earlier result line.
    const QList<Labels> expected{{running, u"ディレクトリチェックの実行に失敗しました。"_s},
                                 {idle, u"ディレクトリチェックの実行に失敗しました。"_s}};
    QCOMPARE(history.seen(), expected);
    QCOMPARE(flow.runningChecks(), 0);
}

void DirectoryCheckFlowTest::checkReportsResult_data()
{
    QTest::addColumn<bool>("missing");
    QTest::addColumn<QString>("message");
    QTest::newRow("clean folder") << false << u"すべてのディレクトリが読込可能です。"_s;
    QTest::newRow("missing folder") << true << u"ディレクトリチェックの実行に失敗しました。"_s;
}

void DirectoryCheckFlowTest::checkReportsResult()
{
    QFETCH(bool, missing);
    QFETCH(QString, message);

    DirectoryCheckFlow flow;
    const LabelHistory history(flow);
    const ScriptedChooser chooser{missing ? m_clean.filePath(u"missing"_s) : m_clean.path()};
    flow.startDirectoryCheck(chooser.bind(flow));

    // Started, not finished: the result only arrives through the event loop.
    QCOMPARE(*chooser.label6WhileOpen, QStringList{running});
    QCOMPARE(flow.label6(), running);
    QCOMPARE(flow.label7(), QString());
    QCOMPARE(flow.runningChecks(), 1);

    waitForChecks(flow);
    const QList<Labels> expected{{running, QString()}, {done, message}};
    QCOMPARE(history.seen(), expected);
}

void DirectoryCheckFlowTest::walkRunsOffTheMainThread()
{
    // Written by the walk's thread and read here only after the check has reported. The walk holds
    // its own reference.
    auto walkThread = std::make_shared<std::thread::id>();
    DirectoryCheckFlow flow([walkThread](const QString& folder, const std::atomic<bool>* cancel) {
        *walkThread = std::this_thread::get_id();
        return FileProcessor::checkDirectories(folder, stdout, cancel);
    });
    flow.startDirectoryCheck([this] { return std::optional<QString>(m_clean.path()); });
    waitForChecks(flow);

    // A default id would mean the walk never ran, which the comparison with this thread alone
    // would not notice.
    QVERIFY(*walkThread != std::thread::id());
    QVERIFY(*walkThread != std::this_thread::get_id());
    QCOMPARE(flow.label7(), u"すべてのディレクトリが読込可能です。"_s);
}

void DirectoryCheckFlowTest::previousResultStaysWhileRunning()
{
    DirectoryCheckFlow flow;
    flow.startDirectoryCheck([] { return std::optional<QString>(u"/nonexistent/ostrelin"_s); });
    waitForChecks(flow);

    flow.startDirectoryCheck([this] { return std::optional<QString>(m_clean.path()); });
    QCOMPARE(flow.label6(), running);
    // The old result is replaced only when the new check ends, so for a while it stands beside the
    // running text.
    QCOMPARE(flow.label7(), u"ディレクトリチェックの実行に失敗しました。"_s);

    waitForChecks(flow);
    QCOMPARE(flow.label6(), done);
    QCOMPARE(flow.label7(), u"すべてのディレクトリが読込可能です。"_s);
}

void DirectoryCheckFlowTest::cancelDuringRunningCheckIsOverwritten()
{
    DirectoryCheckFlow flow;
    flow.startDirectoryCheck([this] { return std::optional<QString>(m_clean.path()); });
    flow.startDirectoryCheck([] { return std::optional<QString>(); });
    // Cancelling the second chooser shows the idle text although the first check still runs. That
    // check cannot report between the two calls, because the event loop has not run yet.
    QCOMPARE(flow.label6(), idle);
    QCOMPARE(flow.label7(), QString());

    waitForChecks(flow);
    QCOMPARE(flow.label6(), done);
    QCOMPARE(flow.label7(), u"すべてのディレクトリが読込可能です。"_s);
}

void DirectoryCheckFlowTest::concurrentChecksEachReport()
{
    DirectoryCheckFlow flow;
    const LabelHistory history(flow);
    flow.startDirectoryCheck([this] { return std::optional<QString>(m_clean.path()); });
    flow.startDirectoryCheck([] { return std::optional<QString>(u"/nonexistent/ostrelin"_s); });
    // Exact even if a walk has already ended, since the count only falls once the event loop
    // delivers a result.
    QCOMPARE(flow.runningChecks(), 2);

    waitForChecks(flow);
    // Each check writes both lines when it ends, in whichever order they end.
    QStringList results;
    for (const Labels& labels : history.seen())
        if (labels.first == done)
            results << labels.second;
    // The order of finishing is not fixed, so the results are sorted before comparing. The last
    // label7 is then checked against the history instead of a fixed text.
    results.sort();
    QCOMPARE(results, QStringList({u"すべてのディレクトリが読込可能です。"_s,
                                   u"ディレクトリチェックの実行に失敗しました。"_s}));
    QCOMPARE(flow.label6(), done);
    QCOMPARE(flow.label7(), history.seen().last().second);
}

void DirectoryCheckFlowTest::quittingDoesNotWaitForWalk_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("shutdown") << false;
    QTest::newRow("flow destroyed") << true;
}

// The stand-in walk runs until it is cancelled and then stays blocked until
// the test lets it go. If quitting waited for it, the test would hang.
void DirectoryCheckFlowTest::quittingDoesNotWaitForWalk()
{
    QFETCH(bool, destroy);

    struct Gate
    {
        std::promise<void> cancelSeen;
        std::promise<void> release;
        std::promise<void> returned;
    };
    auto gate = std::make_shared<Gate>();
    auto flow = std::make_unique<DirectoryCheckFlow>([gate](const QString&, const std::atomic<bool>* cancel) {
        while (!cancel->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gate->cancelSeen.set_value();
        gate->release.get_future().wait();
        DirectoryCheckResult result = FileProcessor::checkDirectories(QString(), nullptr);
        gate->returned.set_value();
        return result;
    });
    const LabelHistory history(*flow);
    flow->startDirectoryCheck([this] { return std::optional<QString>(m_clean.path()); });

    if (destroy)
        flow.reset();
    else
        flow->shutdown();
    gate->cancelSeen.get_future().wait();
    gate->release.set_value();
    gate->returned.get_future().wait();
    QCoreApplication::processEvents();

    if (!destroy) {
        // The late result is dropped: the panel keeps what it showed.
        QCOMPARE(flow->runningChecks(), 0);
        QCOMPARE(flow->label6(), running);
        QCOMPARE(history.seen().size(), 1);
    }
}

// The result is on show at the first finding while the walk is held there, with the finding as
// the first of the list and its one line on standard output; the rest of the list comes after the
// walk is let go, and standard output gets nothing more.
void DirectoryCheckFlowTest::resultShowsBeforeTheWalkGoesOn()
{
    auto gate = std::make_shared<std::promise<void>>();
    const FileProcessor::Walk walk = [gate](const QByteArray&, const std::atomic<bool>*,
                                            const DirectoryWalk::FindingHandler& onFinding) {
        DirectoryWalk::Finding first = unreadable(u"/home/taro/箱1"_s);
        if (onFinding(first)) {
            gate->get_future().wait();
            onFinding(unreadable(u"/home/taro/箱2"_s));
            onFinding({DirectoryWalk::Outcome::CannotExamine, "/home/taro/箱3/a", EACCES});
        }
        return first;
    };
    const auto out = std::make_shared<CapturedOutput>();
    const std::unique_ptr<DirectoryCheckFlow> flow = flowOver(walk, out);
    const LabelHistory history(*flow);
    flow->startDirectoryCheck([] { return std::optional<QString>(u"/home/taro"_s); });

    QTRY_COMPARE_WITH_TIMEOUT(flow->label7(), u"読込権限のないディレクトリが検出されました。"_s, 60000);
    // The gate is still closed.
    QCOMPARE(flow->label6(), done);
    QCOMPARE(flow->runningChecks(), 0);
    QCOMPARE(flow->findings(), QStringList{lineOf(u"/home/taro/箱1"_s)});
    QCOMPARE(flow->findingCount(), 1);
    QCOMPARE(flow->listing(), DirectoryCheck::Listing::Looking);
    QCOMPARE(out->text(), (lineOf(u"/home/taro/箱1"_s) + u'\n').toUtf8());

    gate->set_value();
    QTRY_COMPARE_WITH_TIMEOUT(flow->listing(), DirectoryCheck::Listing::Complete, 60000);
    QCOMPARE(flow->findings(),
             (QStringList{lineOf(u"/home/taro/箱1"_s), lineOf(u"/home/taro/箱2"_s),
                          u"チェックできませんでした: /home/taro/箱3/a（読む権限がありません）"_s}));
    QCOMPARE(flow->findingCount(), 3);
    QCOMPARE(out->text(), (lineOf(u"/home/taro/箱1"_s) + u'\n').toUtf8());
    // The two lines were written once each: the list is not a result.
    const QList<Labels> expected{{running, QString()},
                                 {done, u"読込権限のないディレクトリが検出されました。"_s}};
    QCOMPARE(history.seen(), expected);
}

void DirectoryCheckFlowTest::listingStopsForANewCheckOrQuitting_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("a new check") << u"new check"_s;
    QTest::newRow("shutdown") << u"shutdown"_s;
    QTest::newRow("flow destroyed") << u"destroyed"_s;
}

// The walk listing the findings on show is held after its first finding until it is cancelled; it
// then finds one more, which must not reach the list. A second check's walk finds nothing.
void DirectoryCheckFlowTest::listingStopsForANewCheckOrQuitting()
{
    QFETCH(QString, how);

    struct Gate
    {
        std::promise<void> cancelSeen;
        std::promise<void> returned;
        std::promise<void> cleanMayEnd;
    };
    auto gate = std::make_shared<Gate>();
    const FileProcessor::Walk walk = [gate](const QByteArray& folder, const std::atomic<bool>* cancel,
                                            const DirectoryWalk::FindingHandler& onFinding) {
        if (folder == "/clean") {
            gate->cleanMayEnd.get_future().wait();
            return DirectoryWalk::Finding{DirectoryWalk::Outcome::Clean, {}};
        }
        DirectoryWalk::Finding first = unreadable(u"/home/taro/箱1"_s);
        onFinding(first);
        cancel->wait(false);
        gate->cancelSeen.set_value();
        onFinding(unreadable(u"/home/taro/箱2"_s));
        gate->returned.set_value();
        return first;
    };
    const auto out = std::make_shared<CapturedOutput>();
    std::unique_ptr<DirectoryCheckFlow> flow = flowOver(walk, out);
    flow->startDirectoryCheck([] { return std::optional<QString>(u"/home/taro"_s); });
    QTRY_COMPARE_WITH_TIMEOUT(flow->listing(), DirectoryCheck::Listing::Looking, 60000);
    QCOMPARE(flow->findings(), QStringList{lineOf(u"/home/taro/箱1"_s)});

    if (how == u"new check") {
        flow->startDirectoryCheck([] { return std::optional<QString>(u"/clean"_s); });
        // Stopped at once, the result on show and its findings so far kept until the new one comes.
        QCOMPARE(flow->listing(), DirectoryCheck::Listing::Stopped);
        QCOMPARE(flow->label7(), u"読込権限のないディレクトリが検出されました。"_s);
    } else if (how == u"shutdown") {
        flow->shutdown();
    } else {
        flow.reset();
    }
    gate->cancelSeen.get_future().wait();
    gate->returned.get_future().wait();
    QCoreApplication::processEvents(); // whatever the stopped walk posted
    if (!flow)
        return;
    QCOMPARE(flow->findings(), QStringList{lineOf(u"/home/taro/箱1"_s)});
    QCOMPARE(flow->findingCount(), 1);
    if (how == u"new check") {
        gate->cleanMayEnd.set_value();
        waitForChecks(*flow);
        QCOMPARE(flow->label7(), u"すべてのディレクトリが読込可能です。"_s);
        QCOMPARE(flow->findings(), QStringList());
        QCOMPARE(flow->findingCount(), 0);
        QCOMPARE(flow->listing(), DirectoryCheck::Listing::Complete);
    }
    QCOMPARE(out->text(), (lineOf(u"/home/taro/箱1"_s) + u'\n').toUtf8());
}

// A walk that finds more than the list keeps: the first ones are listed, all are counted.
void DirectoryCheckFlowTest::listKeepsTheFirstFewHundred()
{
    const qsizetype found = DirectoryCheckFlow::ListedFindings + 5;
    const FileProcessor::Walk walk = [found](const QByteArray&, const std::atomic<bool>*,
                                             const DirectoryWalk::FindingHandler& onFinding) {
        for (qsizetype i = 1; i <= found; ++i)
            onFinding(unreadable(u"/srv/%1"_s.arg(i)));
        return unreadable(u"/srv/1"_s);
    };
    const auto out = std::make_shared<CapturedOutput>();
    const std::unique_ptr<DirectoryCheckFlow> flow = flowOver(walk, out);
    flow->startDirectoryCheck([] { return std::optional<QString>(u"/srv"_s); });
    QTRY_COMPARE_WITH_TIMEOUT(flow->label7(), u"読込権限のないディレクトリが検出されました。"_s, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(flow->listing(), DirectoryCheck::Listing::Complete, 60000);
    QCOMPARE(flow->findingCount(), found);
    QCOMPARE(flow->findings().size(), DirectoryCheckFlow::ListedFindings);
    QCOMPARE(flow->findings().first(), lineOf(u"/srv/1"_s));
    QCOMPARE(flow->findings().last(), lineOf(u"/srv/%1"_s.arg(DirectoryCheckFlow::ListedFindings)));
    QCOMPARE(out->text(), (lineOf(u"/srv/1"_s) + u'\n').toUtf8());
}

// Checks run side by side: the one that reports last is shown, and the list is its own; the walk
// listing the earlier one's findings is stopped.
void DirectoryCheckFlowTest::lastResultShownOwnsTheList()
{
    struct Gate
    {
        std::promise<void> slowMayReport;
        std::promise<void> fastCancelled;
    };
    auto gate = std::make_shared<Gate>();
    const FileProcessor::Walk walk = [gate](const QByteArray& folder, const std::atomic<bool>* cancel,
                                            const DirectoryWalk::FindingHandler& onFinding) {
        DirectoryWalk::Finding first = unreadable(QString::fromUtf8(folder + "/x"));
        if (folder == "/slow") {
            gate->slowMayReport.get_future().wait();
            onFinding(first);
            onFinding(unreadable(u"/slow/y"_s));
        } else {
            onFinding(first);
            cancel->wait(false);
            gate->fastCancelled.set_value();
        }
        return first;
    };
    const auto out = std::make_shared<CapturedOutput>();
    const std::unique_ptr<DirectoryCheckFlow> flow = flowOver(walk, out);
    flow->startDirectoryCheck([] { return std::optional<QString>(u"/slow"_s); });
    flow->startDirectoryCheck([] { return std::optional<QString>(u"/fast"_s); });
    QTRY_COMPARE_WITH_TIMEOUT(flow->findings(), QStringList{lineOf(u"/fast/x"_s)}, 60000);
    QCOMPARE(flow->runningChecks(), 1);

    gate->slowMayReport.set_value();
    waitForChecks(*flow);
    gate->fastCancelled.get_future().wait(); // the slow one's result stopped the fast one's walk
    QTRY_COMPARE_WITH_TIMEOUT(flow->listing(), DirectoryCheck::Listing::Complete, 60000);
    QCOMPARE(flow->findings(), (QStringList{lineOf(u"/slow/x"_s), lineOf(u"/slow/y"_s)}));
    QCOMPARE(flow->findingCount(), 2);
}

QTEST_GUILESS_MAIN(DirectoryCheckFlowTest)
#include "directorycheckflow_test.moc"
