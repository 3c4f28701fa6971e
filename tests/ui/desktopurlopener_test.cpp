#include "ui/desktopurlopener.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <signal.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// What the stand-ins do happens in processes of their own: looked for in small steps, and for
// long enough to outlast a loaded machine.
template <typename Check>
bool eventually(Check check)
{
    return QTest::qWaitFor(check, 30000);
}

} // namespace

// Asking the desktop whether a scheme has a handler (xdg-mime) can take seconds; a click must
// return at once and the answer decide later between the address and its fallback.
class DesktopUrlOpenerTest : public QObject
{
    Q_OBJECT

    // Stand-ins for xdg-mime and xdg-open. The xdg-mime one notes its pid and each start, then
    // holds its answer until the test writes the "answer" file, as a slow desktop would. Each
    // xdg-open run notes its arguments in "open.PID" and waits for the test's "go.PID" before it
    // notes the address in "opened": the test, not the scheduler, orders the runs. Every note is
    // written beside its place and moved there, so nobody reads one half written; a stand-in
    // whose folder is gone gives up.
    struct Desktop
    {
        // Declared first, so destroyed last: the opener is gone before its scripts' directory is
        // removed.
        QTemporaryDir dir;
        QStringList web;
        std::unique_ptr<DesktopUrlOpener> opener;

        Desktop()
        {
            script(u"xdg-mime"_s,
                   "echo $$ > \"$D/mime.pid.new\"; mv \"$D/mime.pid.new\" \"$D/mime.pid\"\n"
                   "echo \"$*\" >> \"$D/mime.calls\"\n"
                   "while [ ! -e \"$D/answer\" ]; do [ -d \"$D\" ] || exit 1; sleep 0.005; done\n"
                   "cat \"$D/answer\"\n");
            script(u"xdg-open"_s,
                   "printf '%s\\n' \"$@\" > \"$D/args.$$\"; mv \"$D/args.$$\" \"$D/open.$$\"\n"
                   "while [ ! -e \"$D/go.$$\" ]; do [ -d \"$D\" ] || exit 1; sleep 0.005; done\n"
                   "echo \"$1\" >> \"$D/opened\"\n");
            opener = std::make_unique<DesktopUrlOpener>(path(u"xdg-mime"_s), path(u"xdg-open"_s),
                                                        [this](const QUrl& url) {
                                                            web << url.toString();
                                                            return true;
                                                        });
        }
        QString path(const QString& name) const { return dir.filePath(name); }
        void script(const QString& name, const char* body)
        {
            QFile file(path(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\nD='" + dir.path().toUtf8() + "'\n" + body);
            file.close();
            file.setPermissions(file.permissions() | QFile::ExeOwner);
        }
        // Whole or not at all: the stand-in that waits for `name` reads it once it exists.
        void place(const QString& name, const QByteArray& bytes)
        {
            QSaveFile file(path(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            QVERIFY(file.commit());
        }
        void answer(const QByteArray& handler) { place(u"answer"_s, handler); }
        QStringList lines(const QString& name) const
        {
            QFile file(path(name));
            if (!file.open(QIODevice::ReadOnly))
                return {};
            return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        }
        // The xdg-open runs started so far and held at their gate: pid → their arguments.
        QMap<QString, QStringList> heldOpens() const
        {
            QMap<QString, QStringList> held;
            for (const QString& name : QDir(dir.path()).entryList({u"open.*"_s}, QDir::Files))
                held.insert(name.mid(5), lines(name));
            return held;
        }
        // Lets the held xdg-open run `pid` go on to open its address.
        void release(const QString& pid) { place(u"go."_s + pid, {}); }
        // The query is still waiting for its answer: the caller did not wait for it.
        bool queryPending() const
        {
            QFile file(path(u"mime.pid"_s));
            if (!file.open(QIODevice::ReadOnly))
                return false;
            const int pid = file.readAll().trimmed().toInt();
            return pid > 0 && ::kill(pid, 0) == 0;
        }
    };

private Q_SLOTS:
    void noHandlerOpensTheFallbackOnceTheDesktopAnswers()
    {
        Desktop desktop;
        desktop.opener->openUrlOr(u"dict://%E3%83%87"_s, u"https://www.google.com/search?q=x"_s);
        QVERIFY(eventually([&] { return QFile::exists(desktop.path(u"mime.pid"_s)); }));
        QVERIFY(desktop.queryPending());
        QVERIFY(desktop.web.isEmpty());
        desktop.answer("\n");
        QVERIFY(eventually([&] { return !desktop.web.isEmpty(); }));
        QCOMPARE(desktop.web, QStringList{u"https://www.google.com/search?q=x"_s});
        QCOMPARE(desktop.lines(u"mime.calls"_s), QStringList{u"query default x-scheme-handler/dict"_s});
        QVERIFY(desktop.heldOpens().isEmpty());
        QVERIFY(desktop.lines(u"opened"_s).isEmpty());
        // Known now: the next click decides at once, without asking again.
        desktop.opener->openUrlOr(u"dict://%E3%83%87"_s, u"https://www.google.com/search?q=y"_s);
        QCOMPARE(desktop.web.size(), 2);
        QCOMPARE(desktop.lines(u"mime.calls"_s).size(), 1);
    }

    void handlerGetsTheExactAddress()
    {
        const QString first = u"dict://%E3%83%87%20x"_s;
        const QString second = u"dict://second"_s;
        Desktop desktop;
        desktop.opener->openUrlOr(first, u"https://example.org/"_s);
        desktop.opener->openUrlOr(second, u"https://example.org/"_s);
        QVERIFY(eventually([&] { return QFile::exists(desktop.path(u"mime.pid"_s)); }));
        QVERIFY(desktop.queryPending());
        QVERIFY(desktop.heldOpens().isEmpty());
        desktop.answer("org.example.Dictionary.desktop\n");
        // Both clicks are handed over, each address whole as the one argument of its own run.
        QVERIFY(eventually([&] { return desktop.heldOpens().size() >= 2; }));
        QCOMPARE(desktop.heldOpens().size(), 2);
        QMap<QString, QString> runOf; // address → pid of the run holding it
        for (const auto& [pid, args] : desktop.heldOpens().asKeyValueRange()) {
            QCOMPARE(args.size(), 1);
            runOf.insert(args.first(), pid);
        }
        QCOMPARE(runOf.keys(), (QStringList{first, second}));
        QVERIFY(desktop.lines(u"opened"_s).isEmpty());
        desktop.release(runOf[first]);
        QVERIFY(eventually([&] { return !desktop.lines(u"opened"_s).isEmpty(); }));
        QCOMPARE(desktop.lines(u"opened"_s), QStringList{first});
        desktop.release(runOf[second]);
        QVERIFY(eventually([&] { return desktop.lines(u"opened"_s).size() >= 2; }));
        QCOMPARE(desktop.lines(u"opened"_s), (QStringList{first, second}));
        QVERIFY(desktop.web.isEmpty());
        QCOMPARE(desktop.lines(u"mime.calls"_s).size(), 1); // one query for both clicks
    }

    // Asked to say so, the opener counts a web or file address as opened only where the desktop
    // names a program for it: without a browser or a PDF viewer, xdg-open would start and fail
    // where nobody sees it.
    void nothingToOpenAnAddressIsTold_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("queries");
        QTest::addColumn<QStringList>("opened");
        const QString help = u"https://example.org/help/"_s;
        const QString manual = u"file:///usr/share/doc/ostrelin/Ostrelin.pdf"_s;
        QTest::newRow("no browser") << help << QString() << "\n"_ba
                                    << QStringList{u"query default x-scheme-handler/https"_s}
                                    << QStringList();
        QTest::newRow("no PDF viewer") << manual << QString() << "\n"_ba
                                       << QStringList{u"query default application/pdf"_s} << QStringList();
        QTest::newRow("neither dictionary nor browser")
            << u"dict://word"_s << help << "\n"_ba
            << QStringList{u"query default x-scheme-handler/dict"_s,
                           u"query default x-scheme-handler/https"_s}
            << QStringList();
        QTest::newRow("a browser") << help << QString() << "firefox-esr.desktop\n"_ba
                                   << QStringList{u"query default x-scheme-handler/https"_s}
                                   << QStringList{help};
        QTest::newRow("a PDF viewer")
            << manual << QString() << "org.gnome.Evince.desktop\n"_ba
            << QStringList{u"query default application/pdf"_s} << QStringList{manual};
    }
    void nothingToOpenAnAddressIsTold()
    {
        QFETCH(QString, url);
        QFETCH(QString, fallback);
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, queries);
        QFETCH(QStringList, opened);
        Desktop desktop;
        int told = 0;
        desktop.answer(answer);
        desktop.opener->openUrlOr(url, fallback, [&told] { ++told; });
        QVERIFY(eventually([&] { return told > 0 || !desktop.web.isEmpty(); }));
        QCOMPARE(desktop.web, opened);
        QCOMPARE(told, opened.isEmpty() ? 1 : 0);
        QCOMPARE(desktop.lines(u"mime.calls"_s), queries);
    }

    void noXdgMimeMeansNoHandler()
    {
        Desktop desktop;
        DesktopUrlOpener opener(desktop.path(u"missing-xdg-mime"_s), desktop.path(u"xdg-open"_s),
                                [&desktop](const QUrl& url) {
                                    desktop.web << url.toString();
                                    return true;
                                });
        opener.openUrlOr(u"dict://word"_s, u"https://example.org/"_s);
        QVERIFY(eventually([&] { return !desktop.web.isEmpty(); }));
        QCOMPARE(desktop.web, QStringList{u"https://example.org/"_s});
        QVERIFY(desktop.heldOpens().isEmpty());
        QVERIFY(desktop.lines(u"opened"_s).isEmpty());
    }

    void webAndFileAddressesGoStraightToTheDesktop()
    {
        Desktop desktop;
        QVERIFY(desktop.opener->openUrl(u"https://example.org/help/"_s));
        QVERIFY(desktop.opener->openUrl(u"file:///usr/share/doc/ostrelin/Ostrelin.pdf"_s));
        QVERIFY(!desktop.opener->openUrl(u"no scheme at all"_s));
        // Two, not three: the text without a scheme returned false and never reached the callback.
        QCOMPARE(desktop.web.size(), 2);
        QVERIFY(!QFile::exists(desktop.path(u"mime.calls"_s)));
    }
};

QTEST_MAIN(DesktopUrlOpenerTest)
#include "desktopurlopener_test.moc"
