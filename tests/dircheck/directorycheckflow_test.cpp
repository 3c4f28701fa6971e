#include "dircheck/directorycheckflow.h"
#include "dircheck/fileprocessor.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QtTest>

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
    std::shared_ptr<QStringList> label6WhileOpen = std::make_shared<QStringList>();

    Chooser bind(const DirectoryCheckFlow& flow) const
    {
        return [answer = answer, seen = label6WhileOpen, &flow] {
            seen->append(flow.label6());
            return answer;
        };
    }
};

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

private:
    QTemporaryDir m_clean;
};

void DirectoryCheckFlowTest::initTestCase()
{
    QVERIFY(m_clean.isValid());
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

    QCOMPARE(*chooser.label6WhileOpen, QStringList{running});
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
    auto walkThread = std::make_shared<std::thread::id>();
    DirectoryCheckFlow flow([walkThread](const QString& folder, const std::atomic<bool>* cancel) {
        *walkThread = std::this_thread::get_id();
        return FileProcessor::checkDirectories(folder, stdout, cancel);
    });
    flow.startDirectoryCheck([this] { return std::optional<QString>(m_clean.path()); });
    waitForChecks(flow);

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
    QCOMPARE(flow.runningChecks(), 2);

    waitForChecks(flow);
    // Each check writes both lines when it ends, in whichever order they end.
    QStringList results;
    for (const Labels& labels : history.seen())
        if (labels.first == done)
            results << labels.second;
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

QTEST_GUILESS_MAIN(DirectoryCheckFlowTest)
#include "directorycheckflow_test.moc"
