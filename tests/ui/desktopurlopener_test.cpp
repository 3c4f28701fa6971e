/*
 * Runs DesktopUrlOpener against two shell scripts in a temporary directory, so that a test decides
 * when the handler query ends and what it says. Scripts and tests talk through files there:
 * mime.pid and mime.calls record the query, answer releases it, and opened lists the addresses
 * given to the xdg-open script. Addresses that go the other way reach a callback, which collects
 * them in web. For a slow desktop, a test clicks, waits for mime.pid, checks that the query still
 * runs, then writes the answer and polls for the outcome.
 */
#include "ui/desktopurlopener.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <signal.h>

using namespace Qt::Literals::StringLiterals;

// Asking the desktop whether a scheme has a handler (xdg-mime) can take seconds; a click must
// return at once and the answer decide later between the address and its fallback.
class DesktopUrlOpenerTest : public QObject
{
    Q_OBJECT

    // Stand-ins for xdg-mime and xdg-open. The xdg-mime one notes its pid and each start, then
    // holds its answer until the test writes the "answer" file, as a slow desktop would.
    struct Desktop
    {
        // Declared first, so destroyed last: the opener is gone before its scripts' directory is
        // removed.
        QTemporaryDir dir;
        QStringList web;
        std::unique_ptr<DesktopUrlOpener> opener;

        Desktop()
        {
            script(u"xdg-mime"_s, "echo $$ > \"$D/mime.pid\"; echo \"$*\" >> \"$D/mime.calls\"\n"
                                  "while [ ! -e \"$D/answer\" ]; do sleep 0.02; done\n"
                                  "cat \"$D/answer\"\n");
            script(u"xdg-open"_s, "echo \"$1\" >> \"$D/opened\"\n");
            // The callback keeps this, so a Desktop must stay where it was built.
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
            // Closed before anything runs it: Linux refuses to execute a file that is open for
            // writing.
            file.close();
            file.setPermissions(file.permissions() | QFile::ExeOwner);
        }
        void answer(const QByteArray& handler)
        {
            QFile file(path(u"answer"_s));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(handler);
        }
        QStringList lines(const QString& name) const
        {
            QFile file(path(name));
            // A script that never ran has left no file, which reads as an empty list.
            if (!file.open(QIODevice::ReadOnly))
                return {};
            return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        }
        // The query is still waiting for its answer: the caller did not wait for it.
        bool queryPending() const
        {
            QFile file(path(u"mime.pid"_s));
            if (!file.open(QIODevice::ReadOnly))
                return false;
            const int pid = file.readAll().trimmed().toInt();
            // Signal 0 only asks whether the process exists. A pid of 0 has to be ruled out, since
            // kill would then address the test's own process group and succeed.
            return pid > 0 && ::kill(pid, 0) == 0;
        }
    };

private Q_SLOTS:
    void noHandlerOpensTheFallbackOnceTheDesktopAnswers()
    {
        Desktop desktop;
        desktop.opener->openUrlOr(u"dict://%E3%83%87"_s, u"https://www.google.com/search?q=x"_s);
        QTRY_VERIFY(QFile::exists(desktop.path(u"mime.pid"_s)));
        QVERIFY(desktop.queryPending());
        QVERIFY(desktop.web.isEmpty());
        desktop.answer("\n");
        QTRY_COMPARE(desktop.web, QStringList{u"https://www.google.com/search?q=x"_s});
        QCOMPARE(desktop.lines(u"mime.calls"_s), QStringList{u"query default x-scheme-handler/dict"_s});
        QVERIFY(desktop.lines(u"opened"_s).isEmpty());
        // Known now: the next click decides at once, without asking again.
        desktop.opener->openUrlOr(u"dict://%E3%83%87"_s, u"https://www.google.com/search?q=y"_s);
        // Compared without polling, so the callback must have run inside openUrlOr.
        QCOMPARE(desktop.web.size(), 2);
        QCOMPARE(desktop.lines(u"mime.calls"_s).size(), 1);
    }

    void handlerGetsTheExactAddress()
    {
        Desktop desktop;
        desktop.opener->openUrlOr(u"dict://%E3%83%87%20x"_s, u"https://example.org/"_s);
        // Clicked while the first query is still held, so both addresses must wait for one answer
        // and then open in click order, with %20 still encoded.
        desktop.opener->openUrlOr(u"dict://second"_s, u"https://example.org/"_s);
        QTRY_VERIFY(QFile::exists(desktop.path(u"mime.pid"_s)));
        QVERIFY(desktop.queryPending());
        desktop.answer("org.example.Dictionary.desktop\n");
        QTRY_COMPARE(desktop.lines(u"opened"_s),
                     (QStringList{u"dict://%E3%83%87%20x"_s, u"dict://second"_s}));
        QVERIFY(desktop.web.isEmpty());
        QCOMPARE(desktop.lines(u"mime.calls"_s).size(), 1); // one query for both clicks
    }

    void noXdgMimeMeansNoHandler()
    {
        Desktop desktop;
        // Given a path where no script was written, so the query cannot start. Declared after
        // desktop, which its callback refers to, and so destroyed before it.
        DesktopUrlOpener opener(desktop.path(u"missing-xdg-mime"_s), desktop.path(u"xdg-open"_s),
                                [&desktop](const QUrl& url) {
                                    desktop.web << url.toString();
                                    return true;
                                });
        opener.openUrlOr(u"dict://word"_s, u"https://example.org/"_s);
        QTRY_COMPARE(desktop.web, QStringList{u"https://example.org/"_s});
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
