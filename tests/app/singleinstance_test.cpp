#include "app/singleinstance.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

using namespace Qt::Literals::StringLiterals;

// The request a later launch sends the running program: its activation token gets through, a
// request of an earlier release still works, and nothing a client sends (garbled, endless, or
// nothing at all) stops the running program from serving the next launch.
class SingleInstanceTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // A client that connects to the running program and sends `bytes`, left open.
    std::unique_ptr<QLocalSocket> connectAndSend(const QByteArray& bytes)
    {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(m_dir.path() + u"/run/ostrelin.socket"_s);
        if (!socket->waitForConnected(10000))
            return nullptr;
        if (!bytes.isEmpty()) {
            socket->write(bytes);
            socket->flush();
        }
        return socket;
    }

private Q_SLOTS:
    void requestLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("isRequest");
        QTest::addColumn<QString>("token");
        QTest::newRow("an earlier release's request") << QByteArray("activate\n") << true << QString();
        QTest::newRow("without its newline") << QByteArray("activate") << true << QString();
        QTest::newRow("with a token") << QByteArray("activate 5491e79b2460ee89e3fb04e64d10c76c\n") << true
                                      << u"5491e79b2460ee89e3fb04e64d10c76c"_s;
        QTest::newRow("a token with punctuation")
            << QByteArray("activate kwin-4_a.b:c/1\r\n") << true << u"kwin-4_a.b:c/1"_s;
        QTest::newRow("a token with a space") << QByteArray("activate ab cd\n") << true << QString();
        QTest::newRow("a token with a control character")
            << QByteArray("activate ab\x1b[2Jcd\n") << true << QString();
        QTest::newRow("a token that is not ASCII") << QByteArray("activate トークン\n") << true << QString();
        QTest::newRow("a space and nothing") << QByteArray("activate \n") << true << QString();
        QTest::newRow("another word") << QByteArray("activated\n") << false << QString();
        QTest::newRow("garbage") << QByteArray("\x00\xff\xfe", 3) << false << QString();
        QTest::newRow("empty") << QByteArray() << false << QString();
    }
    void requestLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, isRequest);
        QFETCH(QString, token);
        const std::optional<QString> parsed = SingleInstance::parseRequest(line);
        QCOMPARE(parsed.has_value(), isRequest);
        if (isRequest)
            QCOMPARE(*parsed, token);
    }

    // What a launch sends is what the running program reads back; a token that could not be read
    // back is not sent at all.
    void aRequestLineReadsBack_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("no token") << QByteArray() << QByteArray("activate\n");
        QTest::newRow("a token") << QByteArray("abc123") << QByteArray("activate abc123\n");
        QTest::newRow("a token with a newline") << QByteArray("abc\nactivate") << QByteArray("activate\n");
    }
    void aRequestLineReadsBack()
    {
        QFETCH(QByteArray, token);
        QFETCH(QByteArray, sent);
        QCOMPARE(SingleInstance::requestLine(token), sent);
        QVERIFY(SingleInstance::parseRequest(sent).has_value());
    }

    // A later launch, in this process: the running program hears its token.
    void aLaterLaunchHandsOverItsToken()
    {
        const QString runtime = m_dir.path() + u"/run"_s;
        SingleInstance running(runtime);
        QVERIFY(running.claim());
        QSignalSpy requested(&running, &SingleInstance::activationRequested);

        // The later launch blocks while it talks, as main() does before its event loop: the
        // running one answers on a thread of its own here.
        std::optional<bool> claimed;
        std::unique_ptr<QThread> later(QThread::create([&] {
            SingleInstance second(runtime);
            claimed = second.claim("tok-1234");
        }));
        later->start();
        QTRY_COMPARE_WITH_TIMEOUT(requested.size(), 1, 30000);
        QVERIFY(later->wait(30000));
        QCOMPARE(claimed, std::optional<bool>(false));
        QCOMPARE(requested.at(0).at(0).toString(), u"tok-1234"_s);
    }

    // The program takes the lock at once and listens after its first frame: a launch meanwhile
    // finds the lock taken, and is heard once the running one listens.
    void aLaterLaunchIsHeardOnceTheRunningOneListens()
    {
        const QString runtime = m_dir.path() + u"/late"_s;
        SingleInstance running(runtime);
        QVERIFY(running.claim({}, SingleInstance::Listening::Later));
        QSignalSpy requested(&running, &SingleInstance::activationRequested);
        QLocalSocket early;
        early.connectToServer(runtime + u"/ostrelin.socket"_s);
        QVERIFY(!early.waitForConnected(10000)); // nothing listens yet

        std::optional<bool> claimed;
        std::unique_ptr<QThread> later(QThread::create([&] {
            SingleInstance second(runtime);
            claimed = second.claim("tok-late");
        }));
        QSignalSpy started(later.get(), &QThread::started);
        later->start();
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 30000);
        running.listen();
        QTRY_COMPARE_WITH_TIMEOUT(requested.size(), 1, 30000);
        QVERIFY(later->wait(30000));
        QCOMPARE(claimed, std::optional<bool>(false));
        QCOMPARE(requested.at(0).at(0).toString(), u"tok-late"_s);
    }

    // Clients that say something else, too much, or nothing: each is dropped, none is taken for a
    // request, and a request that comes meanwhile is served at once.
    void badClientsHoldNothingUp()
    {
        SingleInstance running(m_dir.path() + u"/run"_s);
        QVERIFY(running.claim());
        QSignalSpy requested(&running, &SingleInstance::activationRequested);

        std::vector<std::unique_ptr<QLocalSocket>> bad;
        bad.push_back(connectAndSend("hello there\n"));
        bad.push_back(connectAndSend(QByteArray(SingleInstance::MaxRequestBytes * 64, 'a')));
        bad.push_back(connectAndSend("activate " + QByteArray(SingleInstance::MaxRequestBytes * 4, 'b')));
        bad.push_back(connectAndSend("activ")); // half a word, then silence
        bad.push_back(connectAndSend({}));      // nothing at all
        for (const auto& socket : bad)
            QVERIFY(socket);

        const auto good = connectAndSend("activate tok-5678\n");
        QVERIFY(good);
        QTRY_COMPARE_WITH_TIMEOUT(requested.size(), 1, 30000);
        QCOMPARE(requested.at(0).at(0).toString(), u"tok-5678"_s);

        // The garbled and the endless ones are closed as soon as that is clear; the silent ones
        // when they have waited too long.
        for (const auto& socket : bad)
            QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QLocalSocket::UnconnectedState, 60000);
        QCOMPARE(requested.size(), 1);
    }

    // A flood of silent connections: every one is closed in the end (those beyond a few at a time
    // at once), and the program then still serves.
    void aFloodOfConnectionsIsTurnedAway()
    {
        SingleInstance running(m_dir.path() + u"/run"_s);
        QVERIFY(running.claim());
        QSignalSpy requested(&running, &SingleInstance::activationRequested);
        std::vector<std::unique_ptr<QLocalSocket>> silent;
        for (int i = 0; i < 200; ++i) {
            silent.push_back(std::make_unique<QLocalSocket>());
            silent.back()->connectToServer(m_dir.path() + u"/run/ostrelin.socket"_s);
        }
        const auto allClosed = [&] {
            return std::all_of(silent.begin(), silent.end(),
                               [](const auto& s) { return s->state() == QLocalSocket::UnconnectedState; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(allClosed(), 120000);
        const auto good = connectAndSend("activate\n");
        QVERIFY(good);
        QTRY_COMPARE_WITH_TIMEOUT(requested.size(), 1, 60000);
        QCOMPARE(requested.at(0).at(0).toString(), QString());
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "singleinstance_test.moc"
