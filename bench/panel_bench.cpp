// The activity panel end to end, with the whole program built as it runs (the application object,
// the main window with ButtonView, the store on its writer thread) and a 10 MB log in the store:
//
//  - typing in the log editor: key events posted to the main window and handled by the event
//    loop, timed until the key is handled (the text updated and the store's write scheduled) and
//    until the window is repainted; median and 99th percentile. Target: 99th percentile < 8 ms.
//  - an appended entry ("離席🐱🐦" clicked through the event loop) until the panel's log editor and
//    an open reading window's shared state hold it. Target: at most 2 ms.
//  - the same typing with the log's find bar open on a term with 65,786 matches (its highlights
//    follow each edit, and the matches are counted again on a worker thread when typing pauses).
//    Target: 99th percentile < 8 ms. Then a term typed into the find bar, a character at a time as
//    an input method commits them: the keystroke's handling (the search of the 10 MB log goes to
//    a worker), target < 8 ms, and the time until the count shows.
//
//   bench_panel [--runs N] [--keys N] [--clicks N] [--log-mb N] [--trace]
//                                  --log-mb: the log's size in MB of UTF-8 (10 by default)
//   bench_panel --write-data DIR   the stores that bench/startup.sh starts the program on:
//                                  DIR/empty/ostrelin/ostrelin.db, DIR/log/ostrelin/ostrelin.db
//                                  (the 10 MB log), DIR/log100/ostrelin/ostrelin.db (a 100 MB
//                                  log) and the 10 MB log as DIR/log10.txt
//   bench_panel --sync-data DIR    the program on the data folder DIR as it is (sync on, written
//                                  by bench_syncstartup): typing at the log's end while the merge
//                                  of what arrived while it was closed is made and taken, and when
//                                  that ends; one run (the caller puts DIR back between runs)
//
// Each run starts the program afresh on a copy of the store. Figures are medians over the runs
// with their spread, as RESULT lines (see resultline.h); each run's own figures go to stderr, and
// with --trace every event's, with its start on the monotonic clock (to cut a profile around it).
// Runs under whatever QT_QPA_PLATFORM says (bench/run.sh uses Xvfb), offscreen if none is set.

#include "app/application.h"
#include "base/apppaths.h"
#include "base/myapp.h"
#include "base/prefstore.h"
#include "base/storepersistence.h"
#include "benchlog.h"
#include "find/findbar.h"
#include "panel/buttonview.h"
#include "resultline.h"
#include "sync/syncsession.h"
#include "ui/boundtextedit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Posted behind an input event, a probe is delivered once that event and everything it queued at
// a higher priority have been handled; a second one, posted at the lowest priority, comes after
// the repaint that the event asked for.
class Probe : public QObject
{
public:
    static constexpr QEvent::Type Handled = QEvent::Type(QEvent::User + 1);
    static constexpr QEvent::Type Painted = QEvent::Type(QEvent::User + 2);

    QElapsedTimer clock;
    qint64 handledNs = -1;
    qint64 paintedNs = -1;
    QEventLoop* waiting = nullptr;

    void reset()
    {
        handledNs = -1;
        paintedNs = -1;
    }

    bool event(QEvent* e) override
    {
        if (e->type() == Handled) {
            handledNs = clock.nsecsElapsed();
            QCoreApplication::postEvent(this, new QEvent(Painted), INT_MIN);
            return true;
        }
        if (e->type() == Painted) {
            paintedNs = clock.nsecsElapsed();
            if (waiting)
                waiting->quit();
            return true;
        }
        return QObject::event(e);
    }
};

struct Latencies
{
    std::vector<double> handledMs;
    std::vector<double> paintedMs;
};

struct Options
{
    int runs = 5;
    int keys = 300;
    int clicks = 100;
    bool trace = false;
    int logMb = 10;
    QString writeData;
    QString syncData;
};

// A store in the program's data folder `dataDir`, holding `log` unless it is empty.
QString writeStore(const QString& dataDir, const QString& log)
{
    PrefStore store;
    QString path = AppPaths::storeFile(dataDir);
    StorePersistence persistence(store, path);
    persistence.start();
    if (!log.isEmpty())
        store.setText(Keys::ActivityLog, log);
    persistence.flush();
    return path;
}

int writeData(const QString& dir)
{
    const QString log = BenchLog::make();
    writeStore(dir + u"/empty/ostrelin"_s, {});
    writeStore(dir + u"/log/ostrelin"_s, log);
    writeStore(dir + u"/log100/ostrelin"_s, BenchLog::make(10 * BenchLog::TenMegabytes));
    QFile text(dir + u"/log10.txt"_s);
    const QByteArray bytes = log.toUtf8();
    if (!text.open(QIODevice::WriteOnly) || text.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(text.fileName()));
        return 1;
    }
    return 0;
}

class PanelRun
{
public:
    // A copy of `storeFile`, or with `dataDir` the program's data folder as it is.
    // `started`, when given, sees the program once its start has returned (its first frame drawn).
    PanelRun(const QString& storeFile, bool trace, QString dataDir = {},
             const std::function<void(Application&)>& started = {})
        : m_trace(trace)
    {
        if (dataDir.isEmpty()) {
            dataDir = m_home.path() + u"/ostrelin"_s;
            QDir().mkpath(dataDir);
            QFile::copy(storeFile, AppPaths::storeFile(dataDir));
        }
        AppEnvironment environment;
        environment.dataDir = dataDir;
        m_app = std::make_unique<Application>(environment);
        m_app->start();
        if (started)
            started(*m_app);
        m_reading = m_app->openWindow(u"1"_s);
        m_window = m_app->mainWindow();
        m_window->activateWindow();
        if (!QTest::qWaitForWindowExposed(m_window))
            std::fprintf(stderr, "the main window was not shown\n");
        m_log = m_app->panel()->findChild<BoundTextEdit*>();
        QTest::qWait(300);
        // Delivered after every other receiver of the change: by then all windows have it.
        // Another computer's change that sync brings is none of the typing's.
        QObject::connect(&m_app->store(), &PrefStore::textEdited, &m_probe,
                         [this](const QString& key, qsizetype, qsizetype, qsizetype, const void* origin) {
                             const StoreSync* sync = m_app->sync().storeSync();
                             if (key == Keys::ActivityLog.name && !m_stored && !(sync && origin == sync)) {
                                 m_stored = true;
                                 QCoreApplication::postEvent(&m_probe, new QEvent(Probe::Handled));
                             }
                         });
        m_probe.clock.start();
    }

    ~PanelRun() { m_app.reset(); }

    Application& app() const { return *m_app; }

    // Types `count` characters at `position` of the log (a fraction of its length): a note of about
    // forty characters, long enough to wrap in the panel, then a line break, over and over, at
    // about a fast typist's pace.
    Latencies type(int count, double position)
    {
        static const QString note =
            u"読書メモ: 第3章を読み終えた。次回は120ページから、返却日の前に読み切る。\r"_s;
        m_log->setFocus();
        // A place in the whole log: the editor holds its end, and brings the rest in when asked.
        const qsizetype whole = m_log->hiddenLength() + m_log->document()->characterCount() - 1;
        const auto at = qsizetype(position * double(whole));
        m_log->reveal(at);
        QTextCursor cursor = m_log->textCursor();
        cursor.setPosition(int(at - m_log->hiddenLength()));
        m_log->setTextCursor(cursor);
        m_log->ensureCursorVisible();
        QTest::qWait(100);
        Latencies out;
        for (int i = 0; i < count; ++i) {
            const QChar c = note[i % note.size()];
            const int key = c == u'\r' ? int(Qt::Key_Return) : c.unicode() < 0x80 ? c.toUpper().unicode() : 0;
            measure(out, [&] {
                for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
                    QCoreApplication::postEvent(m_window->windowHandle(),
                                                new QKeyEvent(type, key, Qt::NoModifier, QString(c)));
            });
            QTest::qWait(8 + i % 5 * 2);
        }
        if (count >= note.size() &&
            !m_app->store().text(Keys::ActivityLog).contains(QStringView(note).chopped(1) + u'\n'))
            std::fprintf(stderr, "the typed text is not in the stored log\n");
        return out;
    }

    // Clicks the entry button `count` times through the event loop; checks that the panel's editor
    // and the shared state of the open reading window both end with the new line.
    Latencies click(int count)
    {
        QPushButton* button = nullptr;
        for (QPushButton* b : m_app->panel()->findChildren<QPushButton*>())
            if (b->text() == u"離席🐱🐦"_s)
                button = b;
        const QPointF at = button->mapTo(m_window, button->rect().center());
        const QPointF global = button->mapToGlobal(button->rect().center());
        Latencies out;
        for (int i = 0; i < count; ++i) {
            measure(out, [&] {
                for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                    const Qt::MouseButtons held =
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
                    QCoreApplication::postEvent(
                        m_window->windowHandle(),
                        new QMouseEvent(type, at, global, Qt::LeftButton, held, Qt::NoModifier));
                }
            });
            if (!seenEverywhere())
                std::fprintf(stderr, "an appended entry is missing from a window\n");
            QTest::qWait(20);
        }
        return out;
    }

    // Opens the log's find bar with the menu's key and finds `term`; returns once it is counted.
    FindBar* openFind(const QString& term)
    {
        m_log->setFocus();
        QTest::keySequence(m_window, QKeySequence(u"Ctrl+F"_s));
        // The menu's command runs queued, once the key has been handled.
        FindBar* bar = nullptr;
        const bool opened = QTest::qWaitFor(
            [&] {
                bar = m_app->panel()->findChild<FindBar*>();
                return bar && bar->isVisible();
            },
            10000);
        if (!opened) {
            std::fprintf(stderr, "Ctrl+F did not open the log's find bar\n");
            return nullptr;
        }
        bar->field()->setText(term);
        if (!QTest::qWaitFor([bar] { return !bar->isSearching(); }, 10000))
            std::fprintf(stderr, "the find bar did not count \"%s\"\n", qPrintable(term));
        return bar;
    }

    // Waits for the bar's recount after typing, and checks its count against the stored log.
    void checkCount(FindBar* bar, const QString& term)
    {
        if (!QTest::qWaitFor([bar] { return !bar->isSearching(); }, 10000))
            std::fprintf(stderr, "the find bar did not count again after typing\n");
        const QString log = m_app->store().text(Keys::ActivityLog);
        const qsizetype expected = log.count(term);
        if (bar->matches().size() != expected)
            std::fprintf(stderr, "the find bar counts %lld of \"%s\", the log holds %lld\n",
                         qint64(bar->matches().size()), qPrintable(term), qint64(expected));
    }

    // Types `term` into the find field a character at a time, as an input method commits them:
    // handledMs is each keystroke's handling, paintedMs the time until the count shows its matches.
    Latencies typeTerm(FindBar* bar, const QString& term)
    {
        Latencies out;
        bar->field()->setFocus();
        bar->field()->clear();
        QTest::qWait(50);
        for (const QChar c : term) {
            bool counted = false;
            const QMetaObject::Connection watch =
                QObject::connect(bar, &FindBar::searched, bar, [&counted] { counted = true; });
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            QElapsedTimer timer;
            timer.start();
            QCoreApplication::sendEvent(bar->field(), &commit);
            out.handledMs.push_back(timer.nsecsElapsed() / 1e6);
            if (!QTest::qWaitFor([&counted] { return counted; }, 10000))
                std::fprintf(stderr, "no count after a keystroke in the find field\n");
            out.paintedMs.push_back(timer.nsecsElapsed() / 1e6);
            QObject::disconnect(watch);
        }
        if (bar->countLabel()->text() == u"見つかりません"_s)
            std::fprintf(stderr, "the typed term was not found\n");
        return out;
    }

private:
    template <typename Post>
    void measure(Latencies& out, Post post)
    {
        m_probe.reset();
        m_stored = false;
        // The program's own event loop, as in QApplication::exec(), until the repaint is done.
        QEventLoop loop;
        m_probe.waiting = &loop;
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        const qint64 start = m_probe.clock.nsecsElapsed();
        post();
        loop.exec();
        m_probe.waiting = nullptr;
        if (m_probe.paintedNs < 0) {
            std::fprintf(stderr, "an input event changed nothing in the log\n");
            return;
        }
        out.handledMs.push_back((m_probe.handledNs - start) / 1e6);
        out.paintedMs.push_back((m_probe.paintedNs - start) / 1e6);
        if (m_trace)
            std::fprintf(stderr, "event %zu: handled %.3f ms, repainted %.3f ms, started at %.3f s\n",
                         out.handledMs.size(), out.handledMs.back(), out.paintedMs.back(),
                         (double(m_probe.clock.msecsSinceReference()) * 1e6 + double(start)) / 1e9);
    }

    bool seenEverywhere() const
    {
        const QString stored = m_app->store().text(Keys::ActivityLog);
        const QString entry = stored.mid(stored.lastIndexOf(u"離席しました。"_s));
        // The line before the editor's last, empty one: typing may have left text before the entry.
        const QString editorLine = m_log->document()->lastBlock().previous().text();
        return entry.endsWith(u'\n') && m_app->state().uString90().endsWith(entry) &&
               editorLine.endsWith(QStringView(entry).chopped(1));
    }

    QTemporaryDir m_home;
    std::unique_ptr<Application> m_app;
    QWidget* m_reading = nullptr;
    QMainWindow* m_window = nullptr;
    BoundTextEdit* m_log = nullptr;
    Probe m_probe;
    bool m_stored = false;
    bool m_trace = false;
};

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--trace") == 0)
            o.trace = true;
        else if (std::strcmp(argv[i], "--runs") == 0 && hasValue)
            o.runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--keys") == 0 && hasValue)
            o.keys = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--clicks") == 0 && hasValue)
            o.clicks = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--log-mb") == 0 && hasValue)
            o.logMb = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--write-data") == 0 && hasValue)
            o.writeData = QFile::decodeName(argv[++i]);
        else if (std::strcmp(argv[i], "--sync-data") == 0 && hasValue)
            o.syncData = QFile::decodeName(argv[++i]);
    }
    return o;
}

void report(const char* what, const Latencies& l)
{
    std::fprintf(
        stderr,
        "  %-28s handled: median %.3f ms, p99 %.3f ms, max %.3f   repainted: median %.3f, p99 %.3f ms\n",
        what, ResultLine::percentile(l.handledMs, 0.5), ResultLine::percentile(l.handledMs, 0.99),
        ResultLine::percentile(l.handledMs, 1.0), ResultLine::percentile(l.paintedMs, 0.5),
        ResultLine::percentile(l.paintedMs, 0.99));
}

// Typing at the log's end from the first frame on, while sync makes its merge on its thread and
// takes the changes that arrived while the program was closed. Prints one line for the caller:
// the keys' latencies while that went on, and when it ended (ms since the program was made).
int typeDuringMerge(const Options& options)
{
    QElapsedTimer since;
    since.start();
    qint64 mergedMs = -1;
    // The longest the window's thread went without turning its event loop while sync was on and
    // the merge not yet taken: a key pressed then waits that long, however quickly it is handled.
    QElapsedTimer beat;
    qint64 longestGapNs = 0;
    QTimer heartbeat;
    SyncSession* session = nullptr;
    bool adopted = false;
    const auto started = [&](Application& app) {
        session = &app.sync();
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            if (mergedMs < 0 && session->isOn())
                longestGapNs = std::max(longestGapNs, beat.nsecsElapsed());
            beat.restart();
        });
        beat.start();
        heartbeat.start(1);
        QObject::connect(session, &SyncSession::prepared, session, [&adopted] { adopted = true; });
        QObject::connect(session, &SyncSession::taken, session, [&] {
            if (adopted && mergedMs < 0)
                mergedMs = since.elapsed();
        });
    };
    PanelRun panel(QString(), options.trace, options.syncData, started);
    Latencies during;
    while (mergedMs < 0 && since.elapsed() < 120000) {
        const Latencies some = panel.type(10, 1.0);
        during.handledMs.insert(during.handledMs.end(), some.handledMs.begin(), some.handledMs.end());
        during.paintedMs.insert(during.paintedMs.end(), some.paintedMs.begin(), some.paintedMs.end());
    }
    if (mergedMs < 0 || during.handledMs.empty()) {
        std::fprintf(stderr, "sync did not take what arrived (sync on in %s?)\n",
                     qPrintable(options.syncData));
        return 1;
    }
    report("typing during the merge", during);
    std::printf("merge keys=%zu median=%.3f p99=%.3f max=%.3f painted_p99=%.3f merged_ms=%lld held_ms=%.1f\n",
                during.handledMs.size(), ResultLine::percentile(during.handledMs, 0.5),
                ResultLine::percentile(during.handledMs, 0.99), ResultLine::percentile(during.handledMs, 1.0),
                ResultLine::percentile(during.paintedMs, 0.99), qlonglong(mergedMs),
                double(longestGapNs) / 1e6);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qtApp(argc, argv);
    const Options options = parse(argc, argv);
    if (!options.writeData.isEmpty())
        return writeData(options.writeData);
    if (!options.syncData.isEmpty())
        return typeDuringMerge(options);
    QTemporaryDir seed;
    const QString storeFile = writeStore(seed.path(), BenchLog::make(qsizetype(options.logMb) << 20));

    struct Series
    {
        std::vector<double> median, p99, paintedMedian, paintedP99;
        void add(const Latencies& l)
        {
            median.push_back(ResultLine::percentile(l.handledMs, 0.5));
            p99.push_back(ResultLine::percentile(l.handledMs, 0.99));
            paintedMedian.push_back(ResultLine::percentile(l.paintedMs, 0.5));
            paintedP99.push_back(ResultLine::percentile(l.paintedMs, 0.99));
        }
    } atEnd, inMiddle, append, withFind, findField;
    std::fprintf(stderr, "platform %s, %d runs\n", qPrintable(QGuiApplication::platformName()), options.runs);
    for (int run = 0; run < options.runs; ++run) {
        PanelRun panel(storeFile, options.trace);
        const Latencies end = panel.type(options.keys, 1.0);
        const Latencies middle = panel.type(options.keys, 0.5);
        const Latencies clicks = panel.click(options.clicks);
        FindBar* bar = panel.openFind(u"読書"_s);
        if (!bar)
            return 1; // a row of nothing measured would read as a target met
        const Latencies finding = panel.type(options.keys, 0.5);
        panel.checkCount(bar, u"読書"_s);
        const Latencies term = panel.typeTerm(bar, u"読書の予定"_s);
        panel.checkCount(bar, u"読書の予定"_s);
        std::fprintf(stderr, "run %d:\n", run + 1);
        report("typing at the end", end);
        report("typing in the middle", middle);
        report("appending an entry", clicks);
        report("typing, find bar open", finding);
        report("a term in the find bar", term);
        atEnd.add(end);
        inMiddle.add(middle);
        append.add(clicks);
        withFind.add(finding);
        findField.add(term);
    }
    // Rows name the log's size; a row is printed only for the runs asked for.
    const QString size = QString::number(options.logMb) + u" MB log"_s;
    auto print = [&size](const char* what, const char* unit, const std::vector<double>& values,
                         const char* target) {
        const QString row = QString::fromUtf8(what).replace(u"10 MB log"_s, size);
        ResultLine::print(row.toUtf8().constData(), unit, values, target);
    };
    print("Typing, end of a 10 MB log: key handled, median", "ms", atEnd.median, "-");
    print("Typing, end of a 10 MB log: key handled, 99th percentile", "ms", atEnd.p99, "< 8");
    print("Typing, end of a 10 MB log: repainted, 99th percentile", "ms", atEnd.paintedP99, "-");
    print("Typing, middle of a 10 MB log: key handled, median", "ms", inMiddle.median, "-");
    print("Typing, middle of a 10 MB log: key handled, 99th percentile", "ms", inMiddle.p99, "< 8");
    print("Typing, middle of a 10 MB log: repainted, 99th percentile", "ms", inMiddle.paintedP99, "-");
    print("Appended entry seen by the panel and a reading window, median", "ms", append.median, "<= 2");
    print("Appended entry, repainted, median", "ms", append.paintedMedian, "-");
    print("Typing, middle of a 10 MB log, find bar open (読書): key handled, 99th percentile", "ms",
          withFind.p99, "< 8");
    print("Typing a term into the find bar, 10 MB log: keystroke handled, 99th percentile", "ms",
          findField.p99, "< 8");
    print("Typing a term into the find bar, 10 MB log: until the count shows, median", "ms",
          findField.paintedMedian, "-");
    return 0;
}
