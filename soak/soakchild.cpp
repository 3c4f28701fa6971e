#include "soakchild.h"

#include "changingtree.h"
#include "corpus.h"
#include "reportfile.h"
#include "soakdialogs.h"
#include "soakrandom.h"
#include "storefingerprint.h"

#include "app/application.h"
#include "app/heaptrim.h"
#include "app/signalwatcher.h"
#include "base/apppaths.h"
#include "base/entrywords.h"
#include "base/linebreaks.h"
#include "base/myapp.h"
#include "base/prefstore.h"
#include "base/storepersistence.h"
#include "base/urlopener.h"
#include "find/findbar.h"
#include "panel/buttonview.h"
#include "pdf/downloadspdfpath.h"
#include "pdf/pdfkitview.h"
#include "pdf/pdfwindow.h"
#include "reading/bookmarkwindow.h"
#include "reading/noteswindow.h"
#include "reading/readingentries.h"
#include "reading/readingwindow.h"
#include "settings/prefcheckbox.h"
#include "settings/settingsview.h"
#include "summary/summaryupdater.h"
#include "summary/summarywindow.h"
#include "summary/workdaymodel.h"
#include "sync/storesync.h"
#include "sync/syncsession.h"
#include "ui/boundtextedit.h"
#include "ui/fontsizecontrol.h"

#include "support/fakehostinfo.h"
#include "support/fixedclock.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTimer>

#include <array>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

#include <malloc.h>
#include <vector>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace SoakRandom;

namespace {

// The panel's entry buttons, as the panel labels them: those that open the reading window, the
// notes and the PDF window, and those that only write an entry.
const QString ReadingButton = EntryWords::opening(u"1")->label.toString();
const QString NotesButton = EntryWords::opening(u"2")->label.toString();
const QString PdfButton = EntryWords::opening(u"4")->label.toString();

QStringList attendanceButtons()
{
    QStringList labels;
    for (const EntryWord& entry : EntryWords::all) {
        if (entry.window.isEmpty())
            labels << entry.label.toString();
    }
    return labels;
}

// A text longer than this is cut down through its editor, as a user clearing out old text would:
// the soak measures whether memory stays flat while the program works, so what it holds must not
// grow for ever. The log may grow past what its editor holds at first, so that the editor holds
// its end and brings the rest in as the actions scroll, search and edit up there.
constexpr qsizetype TextCap = 120000;
constexpr qsizetype LogCap = 3 * BoundTextEdit::EndWindow / 2;

qsizetype capOf(const TextKey& key)
{
    return key.name == Keys::ActivityLog.name ? LogCap : TextCap;
}
constexpr int MaxWindows = 8;

// The two computers' names, as their hosts say.
const QStringList kComputerNames = {u"机のPC"_s, u"ノートPC"_s};

// A line of the log that holds an entry's time: an entry. Hand edits of the log keep away from
// these lines, so that every entry stays as written and the soak can count them.
bool isEntryLine(const QString& line)
{
    static const QRegularExpression stamp(u"\\d{4}年\\d{2}月\\d{2}日 \\d{2}時\\d{2}分\\d{2}秒"_s);
    return line.contains(stamp);
}
constexpr int QuietEveryMs = 2000;
constexpr int HeartbeatEveryMs = 1000;

const QStringList kPhrases = {
    u"今日は図書館で本を三冊借りました。"_s,
    u"読書メモ：第3章まで"_s,
    u"𠮷野家で昼食"_s,
    u"明日は𩸽を焼く"_s,
    u"ｶﾀｶﾅ"_s,
    u"か\u3099き\u3099"_s,
    u"会議 10:00–11:30"_s,
    u"مرحبا"_s,
    u"全角　空白"_s,
    u"ok"_s,
    u"<b>&amp;</b>"_s,
    u"％１ %1"_s,
};
const QStringList kEmoji = {
    u"😀"_s, u"🐱🐦"_s, u"👨‍👩‍👧‍👦"_s, u"🇯🇵"_s, u"👍🏽"_s, u"❤️"_s, u"🏳️‍🌈"_s,
    u"🀄"_s,
};
// Characters that are line breaks or nearly: each one an editor and the store must agree on.
const QStringList kOdd = {
    u"\r\n"_s, u"\n"_s, u"\t"_s, u"\u2028"_s, u"\u2029"_s, u"\u0085"_s, u"\u00a0"_s, u"\u200b"_s, u"\u200d"_s,
};

struct Reading
{
    QString kana;
    QString converted;
};
const std::vector<Reading> kReadings = {
    {u"きょう"_s, u"今日"_s},
    {u"どくしょ"_s, u"読書"_s},
    {u"にほんご"_s, u"日本語"_s},
    {u"しゅっせき"_s, u"出席"_s},
    {u"えもじ"_s, u"😀👍🏽"_s},
    {u"かいぎょう"_s, u"改行\n"_s},
    {u"よしのや"_s, u"𠮷野家"_s},
    {u"ほっけ"_s, u"𩸽"_s},
    {u"ながいぶん"_s, u"長い文を一度に確定します。"_s},
};

struct EditKey
{
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};
const std::vector<EditKey> kEditKeys = {
    {Qt::Key_Return},
    {Qt::Key_Enter},
    {Qt::Key_Backspace},
    {Qt::Key_Delete},
    {Qt::Key_Left},
    {Qt::Key_Right},
    {Qt::Key_Up},
    {Qt::Key_Down},
    {Qt::Key_Home},
    {Qt::Key_End},
    {Qt::Key_PageUp},
    {Qt::Key_PageDown},
    {Qt::Key_Tab},
    {Qt::Key_Home, Qt::ControlModifier},
    {Qt::Key_End, Qt::ControlModifier},
    {Qt::Key_Backspace, Qt::ControlModifier},
    {Qt::Key_Delete, Qt::ControlModifier},
    {Qt::Key_Left, Qt::ControlModifier},
    {Qt::Key_Right, Qt::ControlModifier},
    {Qt::Key_Left, Qt::ShiftModifier},
    {Qt::Key_Right, Qt::ShiftModifier},
    {Qt::Key_End, Qt::ShiftModifier},
    {Qt::Key_Down, Qt::ShiftModifier},
};

// The desktop's URL handlers: every third URL finds none, so the fallbacks are taken too.
struct CountingUrlOpener final : UrlOpener
{
    int opened = 0;
    bool openUrl(const QString&) override { return ++opened % 3 != 0; }
};

int entriesIn(const char* folder)
{
    return int(QDir(QString::fromLatin1(folder))
                   .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                   .size());
}

qint64 residentKb()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

QtMessageHandler g_defaultHandler = nullptr;

// QTest warns of every key or mouse event that a widget leaves unaccepted (a key release, a key
// the widget has no use for), which a user's events are all the time; the offscreen platform of
// every window request it has no use for (raise, size hints).
void quietTestWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg &&
        (message.startsWith(u"Keyboard event not accepted"_s) || message.startsWith(u"Mouse event"_s) ||
         message.startsWith(u"This plugin does not support"_s)))
        return;
    g_defaultHandler(type, context, message);
    // To see where a warning comes from: SOAK_ABORT_ON=<its beginning> stops the run on it, in
    // the debugger or with a core.
    static const QString abortOn = qEnvironmentVariable("SOAK_ABORT_ON");
    if (!abortOn.isEmpty() && message.startsWith(abortOn))
        std::abort();
}

QString firstDifference(const QString& a, const QString& b)
{
    qsizetype at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    return u"they part at %1, lengths %2 and %3"_s.arg(at).arg(a.size()).arg(b.size());
}

} // namespace

QString childReportPath(const QString& work, int index)
{
    return work + u"/child-%1.report"_s.arg(index);
}

class SoakChild : public QObject
{
public:
    SoakChild(const ChildOptions& options, ReportFile& report);

    // Starts the program and the restart check; false when the child cannot go on.
    bool start();
    // After the event loop: the last state is announced, the store flushed, the program gone.
    void stop();
    bool failed() const { return m_failed; }
    // The program is quitting (SIGTERM, the menu): no more actions, even from inside a nested
    // event loop that the quit ends.
    void stopDriving()
    {
        m_stopping = true;
        m_stepTimer.stop();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Action
    {
        QByteArray name;
        int weight;
        std::function<void()> run;
    };

    void announceIfChanged();
    void onSaved();
    void fail(const QString& reason);
    QString checkViews();

    void buildActions();
    void add(const char* name, int weight, std::function<void()> run);
    void step();
    void perform(const Action& action);
    void keepTextsBounded();
    void quietPoint();
    void heartbeat();
    void finish();

    template <typename T>
    QList<T*> windows() const;
    template <typename T>
    T* ensureWindow(const QString& panelButton);
    void makeRoomForWindow();
    QAbstractButton* button(QWidget* root, const QString& label) const;
    void click(QWidget* root, const QString& label);
    void showTab(QTabWidget* tabs, int index);
    QAction* menuAction(QWidget* window, const QString& label) const;
    void runCommand(QAction* action);
    QWidget* anyWindow();
    SettingsView* settingsView() const;
    BoundTextEdit* editorFor(const TextKey& key);
    QWidget* textTarget();

    void placeCursor(QWidget* target, bool select);
    void typeText(QWidget* target, const QString& text);
    void paste(QWidget* target, const QString& text);
    void preedit(QWidget* target, const QString& text);
    void commit(QWidget* target, const QString& text, int replaceFrom = 0, int replaceLength = 0);
    int imeSpan(QWidget* target, int characters);
    void slide(FontSizeControl* control);
    void keepExport(const QString& name);
    QString shortText();
    QString longText();

    bool syncing() const { return !m_options.syncFolder.isEmpty(); }
    void followSoakClock();
    void logEdit();
    void settleCommand();

    void ime();
    void editKeys();
    void selectAndReplace();
    void undoRedo();
    void pdfView();
    void toggleSetting();
    void find();

    ChildOptions m_options;
    ReportFile& m_report;
    QRandomGenerator64 m_rng;
    Corpus m_corpus;
    ChangingTree m_tree;
    FixedClock m_clock;
    FakeHostInfo m_host;
    CountingUrlOpener m_urls;
    SoakDialogs m_dialogs;
    std::unique_ptr<Application> m_app;
    StoreFingerprint* m_fingerprint = nullptr;

    // Store changes seen (from its signals) and announced.
    quint64 m_version = 0;
    quint64 m_announcedVersion = 0;
    qint64 m_candidate = 0;
    qint64 m_candidateAtLastSave = 0;

    std::vector<Action> m_actions;
    int m_totalWeight = 0;
    QList<int> m_tour;
    std::map<QByteArray, qint64> m_counts;
    qint64 m_performed = 0;
    QTimer m_stepTimer;
    QElapsedTimer m_running;
    QElapsedTimer m_sinceQuiet;
    QElapsedTimer m_sinceHeartbeat;
    QPointer<QWidget> m_composing; // where an input-method composition is open
    bool m_failed = false;
    bool m_finishing = false;
    bool m_stopping = false;
    // Store edits that another computer's changes made (the sync's own origin).
    qint64 m_foreignEdits = 0;
    qint64 m_checkedForeignEdits = 0;
    QStringList m_lastForeignEdits; // since the last check
    QString m_lastAction;
    bool m_clicking = false; // what a click adds to the log is kept in m_clicked
    QDateTime m_lastEntryTime;
    QString m_clicked;
    std::unique_ptr<QSocketNotifier> m_commands; // a settling run's standard input
    QByteArray m_commandTail;
};

SoakChild::SoakChild(const ChildOptions& options, ReportFile& report)
    : m_options(options)
    , m_report(report)
    , m_rng(options.seed)
    , m_corpus(options.work + u"/corpus"_s, options.work + u"/exports"_s)
    , m_tree(options.work + u"/tree"_s)
    // The laptop's clock runs a few seconds apart from the desk's, so their entries differ.
    , m_clock(QDateTime({2024, 3, 5}, {9, 0, 0}).addDays(options.index).addSecs(7 * options.computer))
    , m_dialogs(m_rng, m_corpus, m_tree)
{
    m_stepTimer.setSingleShot(true);
    connect(&m_stepTimer, &QTimer::timeout, this, [this] { step(); });
}

// What may reach the disk, and what the parent is told.
//
// StorePersistence takes a batch of the store's changes when its coalescing or retry timer fires
// (a timer event on this thread) or in flush() at quit, writes it on its own thread and emits
// saved() once it is on disk; it takes the next batch only after that. Every state that can reach
// the disk is therefore the store's state at some timer event or at quit. This filter announces
// the state ("C n") before any timer event after a change, and the quit handler before the flush:
// every state the store may write has been announced before it is taken.
bool SoakChild::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::Timer)
        announceIfChanged();
    return false;
}

void SoakChild::announceIfChanged()
{
    if (!m_fingerprint || m_version == m_announcedVersion)
        return;
    m_announcedVersion = m_version;
    ++m_candidate;
    m_report.line(u"C %1 %2"_s.arg(m_candidate).arg(m_fingerprint->current()));
}

// At saved() number k the batch that reached the disk was taken after saved() number k - 1, so it
// holds the state announced by then or a later one; nothing before that can come back. That
// state's number is the floor the parent checks the next run against.
void SoakChild::onSaved()
{
    announceIfChanged();
    m_report.line(u"S %1"_s.arg(m_candidateAtLastSave));
    m_candidateAtLastSave = m_candidate;
}

void SoakChild::fail(const QString& reason)
{
    if (m_failed)
        return;
    m_failed = true;
    m_stepTimer.stop();
    m_report.line(u"F "_s + reason);
    QCoreApplication::exit(3);
}

bool SoakChild::start()
{
    m_report.line(u"B %1 %2 %3"_s.arg(m_options.index).arg(::getpid()).arg(m_options.seed));

    AppEnvironment env;
    env.dataDir = AppPaths::dataDir();
    env.clock = &m_clock;
    env.host = &m_host;
    env.urls = &m_urls;
    env.dialogs = &m_dialogs;
    env.exportSteps.confirm = [this](const PdfExportJob&) { return m_dialogs.confirmExport(); };
    env.manualPath = m_options.work + u"/corpus/pdf-two-pages.pdf"_s;
    if (syncing()) {
        followSoakClock();
        m_host.host = kComputerNames.value(m_options.computer);
        // The scan besides the watcher, often, so that it too meets every moment of a run.
        env.syncScanEvery = std::chrono::milliseconds(2000);
    }
    m_app = std::make_unique<Application>(env);

    PrefStore& store = m_app->store();
    connect(&store, &PrefStore::textEdited, this, [this] { ++m_version; });
    connect(&store, &PrefStore::integerChanged, this, [this] { ++m_version; });
    connect(
        &store, &PrefStore::textEdited, this,
        [this](const QString& key, qsizetype pos, qsizetype removed, qsizetype added, const void* origin) {
            // (Another computer's entries can come in during a click whose window runs a loop.)
            const bool foreign = origin && origin == m_app->sync().storeSync();
            if (m_clicking && key == Keys::ActivityLog.name && !foreign)
                m_clicked += m_app->store().textMid(Keys::ActivityLog, pos, added);
            if (!origin || origin != m_app->sync().storeSync())
                return;
            ++m_foreignEdits;
            if (m_lastForeignEdits.size() < 8)
                m_lastForeignEdits << u"%1 at %2: %3 for %4"_s.arg(key).arg(pos).arg(removed).arg(added);
        });
    // Connected before the application connects its own handler, which flushes the store.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { announceIfChanged(); });
    connect(&m_app->persistence(), &StorePersistence::saved, this, [this] { onSaved(); });
    qApp->installEventFilter(this);

    m_app->start();
    m_fingerprint = new StoreFingerprint(store, this);
    m_announcedVersion = m_version; // what was loaded is announced state 0
    const QString loaded = m_fingerprint->current();
    m_report.line(u"L "_s + loaded);
    const PrefStore empty;
    if (m_options.fresh && loaded != StoreFingerprint::of(empty)) {
        fail(u"the first run found a store that is not empty: "_s + loaded);
        return false;
    }

    // The restart check: every kind of window, opened on what was loaded, shows it.
    for (const QString& id : {u"1"_s, u"2"_s, u"3"_s, u"4"_s})
        m_app->openWindow(id);
    m_app->showSettings();
    auto* summary = qobject_cast<SummaryWindow*>(m_app->showSummary());
    QTest::qWaitFor([summary] { return !summary->updater().isBusy(); }, 5000);
    QCoreApplication::processEvents();
    const QString problem = checkViews();
    if (!problem.isEmpty()) {
        fail(u"after the restart: "_s + problem);
        return false;
    }
    m_report.line(QByteArrayLiteral("W ok"));

    // Sync is turned on as a user turns it on, the first time, in the window's folder chooser;
    // later runs take up where the last left it. (A run killed before the store kept the setting
    // is a computer on which it was never turned on: it joins again.)
    if (syncing()) {
        QCoreApplication::processEvents();
        if (!m_app->sync().isOn()) {
            m_app->sync().setFolder(m_options.syncFolder);
            m_report.line(QByteArrayLiteral("T sync turned on"));
        }
    }

    buildActions();
    // The first actions are one of each kind, so that everything has happened once before the
    // warm-up ends and memory is measured against it. The run whose memory is judged (the one
    // that quits by itself) fills up first.
    for (int i = 1; i < int(m_actions.size()); ++i)
        m_tour.insert(below(m_rng, m_tour.size() + 1), i);
    if (m_options.seconds > 0)
        m_tour.prepend(0);
    m_running.start();
    m_sinceQuiet.start();
    m_sinceHeartbeat.start();
    if (m_options.verifyOnly && m_options.settle) {
        m_commands = std::make_unique<QSocketNotifier>(0, QSocketNotifier::Read);
        connect(m_commands.get(), &QSocketNotifier::activated, this, [this] { settleCommand(); });
    } else if (m_options.verifyOnly) {
        QTimer::singleShot(0, this, [this] { finish(); });
    } else {
        m_stepTimer.start(0);
    }
    return true;
}

// Two computers' clocks agree, as the clocks of computers that sync do: both run a minute for
// every second of the soak since it began, across restarts.
// The hybrid clock's order and its warning about a clock far ahead then meet what they would.
void SoakChild::followSoakClock()
{
    // The desk's clock shows even seconds, the laptop's odd ones: entries the two write in the same
    // second would be the same line of text, which no merge can tell from one line (the soak
    // counts entries by their text).
    const qint64 sinceStart = QDateTime::currentMSecsSinceEpoch() - m_options.clockFrom;
    const qint64 seconds = 60 * sinceStart / 1000;
    const QDateTime now =
        QDateTime({2024, 3, 5}, {9, 0, 0}).addSecs(seconds - seconds % 2 + m_options.computer % 2);
    m_clock.set(m_lastEntryTime.isValid() ? std::max(now, m_lastEntryTime) : now);
}

// A settling run's commands, one a line: "settle" reads the folder, waits until this computer's
// changes are in the journal and the store has saved, and answers with the diary's fingerprint
// ("R"), the log ("G", base64) and the sync's state and warnings ("Y"); "quit" quits.
void SoakChild::settleCommand()
{
    char buffer[4096];
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0) {
        m_commands->setEnabled(false);
        return finish();
    }
    m_commandTail.append(buffer, n);
    qsizetype nl;
    while ((nl = m_commandTail.indexOf('\n')) >= 0 && !m_finishing && !m_failed) {
        const QByteArray command = m_commandTail.left(nl);
        m_commandTail.remove(0, nl + 1);
        if (command == "quit") {
            m_commands->setEnabled(false);
            return finish();
        }
        if (command != "settle")
            continue;
        SyncSession& sync = m_app->sync();
        sync.scanNow();
        if (!QTest::qWaitFor([&sync] { return sync.isWritten(); }, 120000))
            return fail(u"the journal did not take this computer's changes within two minutes"_s);
        m_app->flush();
        const PrefStore& store = m_app->store();
        m_report.line(u"R "_s + StoreFingerprint::of(store));
        m_report.line(QByteArray("G ") + store.text(Keys::ActivityLog).toUtf8().toBase64());
        QStringList state{sync.stateText()};
        state << sync.warnings();
        m_report.line(u"Y "_s + state.join(u" / "_s));
    }
}

void SoakChild::stop()
{
    m_stepTimer.stop();
    announceIfChanged();
    qApp->removeEventFilter(this);
    delete m_fingerprint;
    m_fingerprint = nullptr;
    m_app.reset(); // flushes the store
    if (!m_failed)
        m_report.line(QByteArrayLiteral("X"));
}

// Every view of a stored value shows it: each editor exactly what a freshly opened editor would
// show, the line counts what the text holds, the bookmark field and heading the note, the
// settings' switches their integers, the PDF windows the shared choice.
QString SoakChild::checkViews()
{
    PrefStore& store = m_app->store();
    for (const TextKey& key : Keys::diaryTexts) {
        const QString text = store.text(key);
        qint64 breaks = 0;
        for (QChar c : text)
            breaks += isLineBreak(c.unicode()) ? 1 : 0;
        if (store.lineCount(key) != breaks + 1)
            return u"%1: the kept line count is %2, the text has %3 lines"_s.arg(key.name.toString())
                .arg(store.lineCount(key))
                .arg(breaks + 1);
    }
    // A long log's editor holds it from a paragraph near its end: that part, as a fresh editor shows it.
    std::map<std::pair<QString, qsizetype>, QString> freshForm;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        for (BoundTextEdit* editor : top->findChildren<BoundTextEdit*>()) {
            const QString name = editor->key().name.toString();
            const std::pair<QString, qsizetype> held{name, editor->storedFrom()};
            auto it = freshForm.find(held);
            if (it == freshForm.end()) {
                QTextDocument fresh;
                fresh.setPlainText(store.text(editor->key()).sliced(held.second));
                it = freshForm.emplace(held, fresh.toRawText()).first;
            }
            const QString shown = editor->document()->toRawText();
            if (shown != it->second) {
                const QString dump =
                    m_options.work + u"/failure-child-%1-%2"_s.arg(m_options.index).arg(name);
                QFile shownFile(dump + u"-shown.txt"_s);
                if (shownFile.open(QIODevice::WriteOnly))
                    shownFile.write(shown.toUtf8());
                QFile storedFile(dump + u"-stored.txt"_s);
                if (storedFile.open(QIODevice::WriteOnly))
                    storedFile.write(store.text(editor->key()).toUtf8());
                return u"an editor of %1 in \"%2\" does not show the stored text: %3 (both kept in %4-*.txt)"_s
                    .arg(name, top->windowTitle(), firstDifference(shown, it->second), dump);
            }
        }
    }
    for (ReadingWindow* w : windows<ReadingWindow>()) {
        for (QLabel* label : w->findChildren<QLabel*>()) {
            if (label->text().startsWith(u"改行数") &&
                label->text() != ReadingEntries::lineCountText(store.lineCount(Keys::ReadingText)))
                return u"the reading window shows \"%1\" for %2 lines"_s.arg(label->text())
                    .arg(store.lineCount(Keys::ReadingText));
        }
    }
    for (NotesWindow* w : windows<NotesWindow>()) {
        for (QLabel* label : w->findChildren<QLabel*>()) {
            if (label->text().startsWith(u"改行数") &&
                label->text() != ReadingEntries::lineCountText(store.lineCount(Keys::NotesText)))
                return u"the notes window shows \"%1\" for %2 lines"_s.arg(label->text())
                    .arg(store.lineCount(Keys::NotesText));
        }
    }
    const QString note = m_app->state().siorifield();
    for (BookmarkWindow* w : windows<BookmarkWindow>()) {
        if (w->field()->text() != note)
            return u"a bookmark field shows other text than the note: "_s +
                   firstDifference(w->field()->text(), note);
        if (w->heading()->text() != note)
            return u"a bookmark heading shows other text than the note: "_s +
                   firstDifference(w->heading()->text(), note);
    }
    if (SettingsView* view = settingsView()) {
        for (PrefCheckBox* box : view->findChildren<PrefCheckBox*>()) {
            if (box->isChecked() != (store.integer(box->key()) == 1))
                return u"the switch for %1 shows %2 while the store holds %3"_s
                    .arg(box->key().name.toString())
                    .arg(box->isChecked() ? u"on"_s : u"off"_s)
                    .arg(store.integer(box->key()));
        }
    }
    // The summary, once it has read the log as it is now, is the summary of that log.
    for (SummaryWindow* w : windows<SummaryWindow>()) {
        if (w->updater().isBusy())
            continue;
        const WorkSummary fresh = summarizeLog(store.text(Keys::ActivityLog));
        if (w->model()->days() != fresh.days)
            return u"the summary shows %1 days, the log has %2 (or they differ)"_s.arg(w->model()->rowCount())
                .arg(fresh.days.size());
        if (w->unreadableLine()->text() != u"読み取れなかった行: "_s + QString::number(fresh.unreadable))
            return u"the summary shows \"%1\" for %2 unreadable lines"_s.arg(w->unreadableLine()->text())
                .arg(fresh.unreadable);
    }
    const std::optional<QUrl> pdf = m_app->state().pdfURL();
    for (PdfWindow* w : windows<PdfWindow>()) {
        if ((w->viewer() != nullptr) != pdf.has_value() || (w->viewer() && w->viewer()->url() != *pdf))
            return u"a PDF window does not show the chosen file"_s;
    }
    return {};
}

void SoakChild::add(const char* name, int weight, std::function<void()> run)
{
    m_actions.push_back({QByteArray(name), weight, std::move(run)});
    m_totalWeight += weight;
}

void SoakChild::buildActions()
{
    ButtonView* panel = m_app->panel();
    const auto advanceClock = [this] {
        if (syncing())
            followSoakClock();
        else
            m_clock.advance(std::chrono::seconds(below(m_rng, 900)));
    };

    // Not drawn at random: the warm-up starts with the program at its fullest, every window open
    // and every text near its cap, so that what memory it needs later it has needed once.
    add("fill", 0, [this] {
        const QStringList openers{ReadingButton, NotesButton, u"しおり"_s, PdfButton};
        for (int i = 0; windows<QWidget>().size() < MaxWindows && i < 2 * MaxWindows && !m_stopping; ++i)
            click(m_app->panel(), openers[i % openers.size()]);
        for (const TextKey& key : {Keys::ActivityLog, Keys::ReadingText, Keys::NotesText}) {
            if (syncing() && key.name == Keys::ActivityLog.name)
                continue; // the log's entries are counted: no text pasted over them
            BoundTextEdit* editor = editorFor(key);
            for (int i = 0;
                 editor && i < 120 && m_app->store().textLength(key) < capOf(key) * 9 / 10 && !m_stopping;
                 ++i) {
                placeCursor(editor, false);
                paste(editor, longText());
            }
            // The log's editor holds its end; at its fullest it holds all of it.
            if (editor)
                editor->revealAll();
        }
    });

    // The panel's buttons.
    add("entry", 8, [=, this] {
        advanceClock();
        click(panel, oneOf(m_rng, attendanceButtons()));
    });
    add("open-reading", 2, [this] {
        makeRoomForWindow();
        click(m_app->panel(), ReadingButton);
    });
    add("open-notes", 2, [this] {
        makeRoomForWindow();
        click(m_app->panel(), NotesButton);
    });
    add("open-bookmark", 2, [this] {
        makeRoomForWindow();
        click(m_app->panel(), u"しおり"_s);
    });
    add("open-pdf", 2, [this] {
        makeRoomForWindow();
        click(m_app->panel(), PdfButton);
    });
    add("refresh", 1, [=, this] {
        advanceClock();
        click(panel, u"更新"_s);
    });
    add("dictionary", 1, [=, this] { click(panel, u"辞書コーナー"_s); });
    add("report-export", 1, [=, this] {
        advanceClock();
        click(panel, u"PDF出力"_s);
        keepExport(u"作業日報"_s);
    });
    add("directory-check", 2, [=, this] { click(panel, u"ディレクトリチェック起動"_s); });
    add("tree-change", 2, [this] { m_tree.change(m_rng); });
    add("panel-font", 1, [=, this] { slide(panel->findChild<FontSizeControl*>()); });

    // Typing and editing in the log, the reading text, the notes and the bookmark.
    add("type", 12, [this] {
        if (QWidget* target = textTarget()) {
            placeCursor(target, chance(m_rng, 15));
            typeText(target, shortText());
        }
    });
    add("input-method", 8, [this] { ime(); });
    add("paste", 4, [this] {
        if (QWidget* target = textTarget()) {
            placeCursor(target, chance(m_rng, 20));
            paste(target, chance(m_rng, 40) ? longText() : shortText());
        }
    });
    add("edit-keys", 6, [this] { editKeys(); });
    add("select-replace", 3, [this] { selectAndReplace(); });
    add("undo-redo", 3, [this] { undoRedo(); });
    add("find", 3, [this] { find(); });
    if (syncing()) {
        add("log-edit", 10, [this] { logEdit(); });
        // The editor's own history, carried over the other computer's changes: what it takes back
        // is only ever what was typed here.
        add("log-undo", 2, [this] {
            if (auto* log = m_app->panel()->findChild<BoundTextEdit*>())
                QTest::keyClick(log, Qt::Key_Z,
                                chance(m_rng, 30) ? Qt::ControlModifier | Qt::ShiftModifier
                                                  : Qt::ControlModifier);
        });
    }

    // The reading window.
    add("reading-load", 2, [this] {
        if (auto* w = ensureWindow<ReadingWindow>(ReadingButton)) {
            showTab(w->tabs(), 0);
            click(w, u"読込"_s);
        }
    });
    add("reading-amount", 1, [this] {
        if (auto* w = ensureWindow<ReadingWindow>(ReadingButton)) {
            showTab(w->tabs(), 0);
            click(w, u"量"_s);
        }
    });
    add("reading-wait", 1, [this] {
        if (auto* w = ensureWindow<ReadingWindow>(ReadingButton))
            click(w, u"別スレッド"_s);
    });
    add("rtf-load", 2, [this] {
        if (auto* w = ensureWindow<ReadingWindow>(ReadingButton)) {
            showTab(w->tabs(), 1);
            click(w, u"rtf読込"_s);
        }
    });
    add("reading-tab", 1, [this] {
        if (auto* w = ensureWindow<ReadingWindow>(ReadingButton))
            showTab(w->tabs(), 1 - w->tabs()->currentIndex());
    });
    add("window-font", 2, [this] {
        QList<FontSizeControl*> controls;
        for (QWidget* w : m_app->sceneWindows()) {
            for (FontSizeControl* c : w->findChildren<FontSizeControl*>()) {
                if (c->isVisible())
                    controls << c;
            }
        }
        if (!controls.isEmpty())
            slide(oneOf(m_rng, controls));
    });

    // The notes window.
    add("notes-load", 2, [this] {
        if (auto* w = ensureWindow<NotesWindow>(NotesButton))
            click(w, u"読込"_s);
    });
    add("notes-save", 1, [this] {
        if (auto* w = ensureWindow<NotesWindow>(NotesButton))
            click(w, u"保存"_s);
    });
    add("notes-export", 1, [this] {
        if (auto* w = ensureWindow<NotesWindow>(NotesButton)) {
            click(w, u"PDF出力"_s);
            keepExport(u"名称未設定"_s);
        }
    });
    add("notes-amount", 1, [this] {
        if (auto* w = ensureWindow<NotesWindow>(NotesButton))
            click(w, u"量"_s);
    });
    add("notes-wait", 1, [this] {
        if (auto* w = ensureWindow<NotesWindow>(NotesButton))
            click(w, u"別スレッド"_s);
    });

    // The bookmark: Return on an empty field puts the default note back.
    add("bookmark-submit", 1, [this] {
        if (auto* w = ensureWindow<BookmarkWindow>(u"しおり"_s)) {
            if (chance(m_rng, 50)) {
                QTest::keyClick(w->field(), Qt::Key_A, Qt::ControlModifier);
                QTest::keyClick(w->field(), Qt::Key_Backspace);
            }
            QTest::keyClick(w->field(), Qt::Key_Return);
        }
    });

    // The PDF window.
    add("pdf-open", 2, [this] {
        if (auto* w = ensureWindow<PdfWindow>(PdfButton))
            click(w, u"PDFを開く"_s);
    });
    add("pdf-view", 2, [this] { pdfView(); });

    // The settings window, the menus, closing windows.
    add("settings-open", 1, [this] {
        if (QAction* open = menuAction(anyWindow(), u"設定…"_s))
            runCommand(open);
        else
            fail(u"no menu command 設定…"_s);
    });
    add("settings-toggle", 2, [this] { toggleSetting(); });
    add("settings-tab", 1, [this] {
        if (SettingsView* view = settingsView())
            showTab(view->tabView(), 1 - view->tabView()->currentIndex());
    });
    add("settings-close", 1, [this] {
        if (SettingsView* view = settingsView())
            view->close();
    });
    add("help", 1, [this] {
        QList<QAction*> commands;
        for (QAction* a : m_app->helpMenu()->actions()) {
            if (!a->isSeparator())
                commands << a;
        }
        if (!commands.isEmpty())
            runCommand(oneOf(m_rng, commands));
    });
    add("summary-open", 1, [this] {
        makeRoomForWindow();
        if (QAction* open = menuAction(anyWindow(), u"勤務集計…"_s))
            runCommand(open);
        else
            fail(u"no menu command 勤務集計…"_s);
    });
    add("summary-csv", 1, [this] {
        const QList<SummaryWindow*> open = windows<SummaryWindow>();
        if (!open.isEmpty() && open.first()->exportButton()->isEnabled())
            click(open.first(), u"CSV出力"_s);
    });
    add("show-panel", 1, [this] {
        if (QAction* show = menuAction(anyWindow(), u"活動パネルを表示"_s))
            runCommand(show);
        else
            fail(u"no menu command 活動パネルを表示"_s);
    });
    add("close-window", 3, [this] {
        const QList<QWidget*> open = windows<QWidget>();
        if (!open.isEmpty())
            oneOf(m_rng, open)->close();
    });
}

void SoakChild::step()
{
    if (m_failed || m_finishing || m_stopping)
        return;
    if (m_options.seconds > 0 && m_running.elapsed() >= m_options.seconds * 1000)
        return finish();
    if (syncing())
        followSoakClock();
    // Another computer's changes reached the store since the last action: every window must show
    // them before the user goes on (a window that does not would write its edits over them).
    if (m_foreignEdits != m_checkedForeignEdits) {
        m_checkedForeignEdits = m_foreignEdits;
        const QString problem = checkViews();
        if (!problem.isEmpty())
            return fail(u"after another computer's changes (%1; an input-method composition %2): "_s.arg(
                            m_lastForeignEdits.join(u", "_s),
                            m_composing ? u"open in \"%1\""_s.arg(m_composing->window()->windowTitle())
                                        : u"not open"_s) +
                        problem);
        m_lastForeignEdits.clear();
    }
    if (!m_tour.isEmpty()) {
        perform(m_actions[size_t(m_tour.takeFirst())]);
        if (m_tour.isEmpty())
            m_report.line(u"T tour done after %1 ms"_s.arg(m_running.elapsed()));
    } else {
        qsizetype roll = below(m_rng, m_totalWeight);
        for (const Action& action : m_actions) {
            if (roll < action.weight) {
                perform(action);
                break;
            }
            roll -= action.weight;
        }
    }
    if (m_failed || m_stopping)
        return;
    // To find the action after which a window stops showing its text: SOAK_CHECK_EVERY_STEP=1
    // checks every window after every action (slow).
    static const bool everyStep = qEnvironmentVariableIntValue("SOAK_CHECK_EVERY_STEP") != 0;
    if (everyStep) {
        if (const QString problem = checkViews(); !problem.isEmpty())
            return fail(u"after the action \"%1\": "_s.arg(m_lastAction) + problem);
    }
    keepTextsBounded();
    if (m_sinceQuiet.elapsed() >= QuietEveryMs) {
        quietPoint();
        m_sinceQuiet.restart();
    }
    if (m_sinceHeartbeat.elapsed() >= HeartbeatEveryMs) {
        heartbeat();
        m_sinceHeartbeat.restart();
    }
    if (!m_failed && !m_finishing && !m_stopping)
        m_stepTimer.start(int(below(m_rng, 12)));
}

void SoakChild::perform(const Action& action)
{
    ++m_counts[action.name];
    ++m_performed;
    m_lastAction = QString::fromLatin1(action.name);
    m_report.line("A " + action.name);
    action.run();
}

void SoakChild::keepTextsBounded()
{
    if (m_stopping)
        return;
    for (const TextKey& key : {Keys::ActivityLog, Keys::ReadingText, Keys::NotesText}) {
        // With sync the log grows by entries and short hand edits only, which stay.
        if (syncing() && key.name == Keys::ActivityLog.name)
            continue;
        const qsizetype size = m_app->store().text(key).size();
        if (size <= capOf(key))
            continue;
        BoundTextEdit* editor = editorFor(key);
        if (!editor)
            continue;
        // Select a span and delete it: the text keeps four fifths of its cap, so that what the
        // program holds changes little between the warm-up and the end.
        QTextDocument* doc = editor->document();
        const int end = doc->characterCount() - 1;
        const int cut = int(std::min<qsizetype>(end, size - capOf(key) * 4 / 5));
        const auto clean = [doc](int p) { return p > 0 && doc->characterAt(p).isLowSurrogate() ? p - 1 : p; };
        const int from = int(below(m_rng, end - cut + 1));
        QTextCursor cursor(doc);
        cursor.setPosition(clean(from));
        cursor.setPosition(clean(from + cut), QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
        QTest::keyClick(editor, Qt::Key_Delete);
        ++m_counts["trim"];
    }
}

void SoakChild::quietPoint()
{
    // An open summary reads the log half a second after it changes: give it that moment.
    QTest::qWaitFor(
        [this] {
            for (SummaryWindow* w : windows<SummaryWindow>()) {
                if (w->updater().isBusy())
                    return false;
            }
            return true;
        },
        5000);
    const QString problem = checkViews();
    if (!problem.isEmpty())
        return fail(problem);
    // The editors' undo histories, which keep every change they saw, for a reading of memory.
    qint64 undoSteps = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        for (QPlainTextEdit* editor : top->findChildren<QPlainTextEdit*>())
            undoSteps += editor->document()->availableUndoSteps();
    }
    // What the allocator holds, in use and free: resident memory that grows while the heap in
    // use does not is the allocator keeping freed memory, not the program keeping objects.
    const struct mallinfo2 heap = ::mallinfo2();
    m_report.line(u"Q %1 %2 %3 %4 %5 %6"_s.arg(entriesIn("/proc/self/task"))
                      .arg(entriesIn("/proc/self/fd"))
                      .arg(residentKb())
                      .arg(undoSteps)
                      .arg(qint64((heap.uordblks + heap.hblkhd) / 1024))
                      .arg(qint64(heap.fordblks / 1024)));
}

void SoakChild::heartbeat()
{
    QStringList counts;
    for (const auto& [name, count] : m_counts)
        counts << QString::fromLatin1(name) + u'=' + QString::number(count);
    m_report.line(u"K %1 %2"_s.arg(m_performed).arg(counts.join(u',')));
}

void SoakChild::finish()
{
    if (m_finishing || m_failed)
        return;
    m_finishing = true;
    m_stepTimer.stop();
    quietPoint();
    heartbeat();
    if (m_failed)
        return;
    // Quit as a user does, through the menu: the program flushes the store on the way out.
    stopDriving();
    if (QAction* quit = menuAction(m_app->mainWindow(), u"終了"_s))
        quit->trigger();
    else
        fail(u"no menu command 終了"_s);
}

template <typename T>
QList<T*> SoakChild::windows() const
{
    QList<T*> out;
    for (QWidget* w : m_app->sceneWindows()) {
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            out << t;
    }
    return out;
}

template <typename T>
T* SoakChild::ensureWindow(const QString& panelButton)
{
    QList<T*> open = windows<T>();
    if (!open.isEmpty() && !chance(m_rng, 10))
        return oneOf(m_rng, open);
    makeRoomForWindow();
    click(m_app->panel(), panelButton);
    open = windows<T>();
    return open.isEmpty() ? nullptr : open.constLast();
}

void SoakChild::makeRoomForWindow()
{
    QList<QWidget*> open = windows<QWidget>();
    while (open.size() >= MaxWindows)
        open.takeFirst()->close();
}

QAbstractButton* SoakChild::button(QWidget* root, const QString& label) const
{
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        if (b->text() == label && b->isVisible())
            return b;
    }
    return nullptr;
}

void SoakChild::click(QWidget* root, const QString& label)
{
    if (m_stopping)
        return;
    QAbstractButton* b = button(root, label);
    if (!b)
        return fail(u"no button \"%1\" in \"%2\""_s.arg(label, root->window()->windowTitle()));
    m_clicked.clear();
    m_clicking = syncing();
    // An entry a second (two) after the last, so that each entry's line is its own text: the soak
    // counts them by it. (Soak time runs fast; a run clicks many times in one second of it.)
    const bool entry = syncing() && std::any_of(std::begin(EntryWords::all), std::end(EntryWords::all),
                                                [&label](const EntryWord& e) { return e.label == label; });
    if (entry) {
        if (m_lastEntryTime.isValid())
            m_clock.set(std::max(m_clock.now(), m_lastEntryTime.addSecs(2)));
        m_lastEntryTime = m_clock.now();
    }
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    m_clicking = false;
    // The entries this click wrote (what it added to the log, as the store told it), each
    // announced before the event loop runs again (no state holding it can be announced, taken or
    // saved before that): the parent counts them.
    for (const QString& line : m_clicked.split(u'\n')) {
        if (isEntryLine(line))
            m_report.line(u"E "_s + line);
    }
}

// A hand edit of the log while sync is on: a line added between two lines, a line that is no
// entry edited, split or removed, as a user writes notes between the entries. Entries are never
// touched, so that each stays as written; the same note line edited on both computers meets the
// merge's conflict.
void SoakChild::logEdit()
{
    auto* log = m_app->panel()->findChild<BoundTextEdit*>();
    if (!log)
        return fail(u"the panel has no log editor"_s);
    QTextDocument* doc = log->document();
    const auto pickNote = [&]() -> std::optional<QTextBlock> {
        // A line that is no entry and ends with a break (the last, empty line has none: text
        // typed there would be glued to the next entry written).
        for (int tries = 0; tries < 30; ++tries) {
            const QTextBlock block = doc->findBlockByNumber(int(below(m_rng, doc->blockCount())));
            if (block.isValid() && block.next().isValid() && !isEntryLine(block.text()))
                return block;
        }
        return std::nullopt;
    };
    const auto clean = [doc](int p) { return p > 0 && doc->characterAt(p).isLowSurrogate() ? p - 1 : p; };
    const auto note = [this]() -> QString {
        return oneOf(m_rng, kPhrases) + (chance(m_rng, 20) ? oneOf(m_rng, kEmoji) : QString());
    };
    QTextCursor cursor(doc);
    switch (below(m_rng, 10)) {
    case 0:
    case 1:
    case 2:
    case 3: { // a new line at the start of a line (or at the end), in one paste
        const QTextBlock block = doc->findBlockByNumber(int(below(m_rng, doc->blockCount())));
        cursor.setPosition(chance(m_rng, 30) ? doc->lastBlock().position() : block.position());
        log->setTextCursor(cursor);
        paste(log, note() + u'\n');
        break;
    }
    case 4:
    case 5:
    case 6: { // typed into a note line, or a part of it typed over or removed
        const std::optional<QTextBlock> block = pickNote();
        if (!block)
            return;
        const int from = block->position();
        const int length = block->length() - 1; // without its break
        const int at = clean(from + int(below(m_rng, length + 1)));
        cursor.setPosition(at);
        if (chance(m_rng, 30) && length > 0)
            cursor.setPosition(clean(from + int(below(m_rng, length + 1))), QTextCursor::KeepAnchor);
        log->setTextCursor(cursor);
        if (cursor.hasSelection() && chance(m_rng, 50))
            QTest::keyClick(log, Qt::Key_Delete);
        else if (chance(m_rng, 50))
            typeText(log, note());
        else
            commit(log, QString(oneOf(m_rng, kReadings).converted).remove(u'\n'));
        break;
    }
    case 7:
    case 8: { // a note line removed, break and all
        const std::optional<QTextBlock> block = pickNote();
        if (!block)
            return;
        cursor.setPosition(block->position());
        cursor.setPosition(block->position() + block->length(), QTextCursor::KeepAnchor);
        log->setTextCursor(cursor);
        QTest::keyClick(log, Qt::Key_Delete);
        break;
    }
    default: { // a note line split in two
        const std::optional<QTextBlock> block = pickNote();
        if (!block)
            return;
        cursor.setPosition(clean(block->position() + int(below(m_rng, block->length()))));
        log->setTextCursor(cursor);
        QTest::keyClick(log, Qt::Key_Return);
        break;
    }
    }
}

void SoakChild::showTab(QTabWidget* tabs, int index)
{
    if (tabs->currentIndex() == index)
        return;
    QTabBar* bar = tabs->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    if (tabs->currentIndex() != index && !m_stopping)
        fail(u"a click on the tab \"%1\" did not show it"_s.arg(tabs->tabText(index)));
}

// A menu command runs queued, after the trigger returns; it is delivered here, so the action
// that chose it sees what it did.
void SoakChild::runCommand(QAction* action)
{
    action->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

QAction* SoakChild::menuAction(QWidget* window, const QString& label) const
{
    if (!window)
        return nullptr;
    for (QMenuBar* bar : window->findChildren<QMenuBar*>()) {
        for (QAction* top : bar->actions()) {
            if (QMenu* menu = top->menu()) {
                for (QAction* a : menu->actions()) {
                    if (a->text() == label)
                        return a;
                }
            }
        }
    }
    return nullptr;
}

QWidget* SoakChild::anyWindow()
{
    QList<QWidget*> open = windows<QWidget>();
    open << m_app->mainWindow();
    return oneOf(m_rng, open);
}

SettingsView* SoakChild::settingsView() const
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* view = qobject_cast<SettingsView*>(w); view && view->isVisible())
            return view;
    }
    return nullptr;
}

BoundTextEdit* SoakChild::editorFor(const TextKey& key)
{
    if (key.name == Keys::ActivityLog.name)
        return m_app->panel()->findChild<BoundTextEdit*>();
    if (key.name == Keys::ReadingText.name) {
        auto* w = ensureWindow<ReadingWindow>(ReadingButton);
        if (!w)
            return nullptr;
        showTab(w->tabs(), 0);
        return w->findChild<BoundTextEdit*>();
    }
    auto* w = ensureWindow<NotesWindow>(NotesButton);
    return w ? w->findChild<BoundTextEdit*>() : nullptr;
}

QWidget* SoakChild::textTarget()
{
    QList<QWidget*> editors;
    QList<QWidget*> fields;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        for (BoundTextEdit* e : top->findChildren<BoundTextEdit*>()) {
            // With sync the log is edited by hand only away from its entries (logEdit()).
            if (e->isVisible() && !(syncing() && e->key().name == Keys::ActivityLog.name))
                editors << e;
        }
        if (auto* bookmark = qobject_cast<BookmarkWindow*>(top))
            fields << bookmark->field();
    }
    if (!fields.isEmpty() && (editors.isEmpty() || chance(m_rng, 20)))
        return oneOf(m_rng, fields);
    return editors.isEmpty() ? nullptr : oneOf(m_rng, editors);
}

// Where a click would put the cursor (or a drag the selection); never inside a surrogate pair,
// where no click can land.
void SoakChild::placeCursor(QWidget* target, bool select)
{
    if (auto* editor = qobject_cast<QPlainTextEdit*>(target)) {
        QTextDocument* doc = editor->document();
        const int end = doc->characterCount() - 1;
        const auto clean = [doc](int p) { return p > 0 && doc->characterAt(p).isLowSurrogate() ? p - 1 : p; };
        QTextCursor cursor = editor->textCursor();
        const int at = chance(m_rng, 30) ? end : int(below(m_rng, end + 1));
        cursor.setPosition(clean(at));
        if (select)
            cursor.setPosition(clean(int(between(m_rng, std::max(0, at - 3000), std::min(end, at + 3000)))),
                               QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
    } else if (auto* field = qobject_cast<QLineEdit*>(target)) {
        const QString text = field->text();
        const auto clean = [&text](int p) {
            return p > 0 && p < text.size() && text[p].isLowSurrogate() ? p - 1 : p;
        };
        const int at = clean(int(below(m_rng, text.size() + 1)));
        if (select)
            field->setSelection(at, clean(int(below(m_rng, text.size() + 1))) - at);
        else
            field->setCursorPosition(at);
    }
}

void SoakChild::typeText(QWidget* target, const QString& text)
{
    QPointer<QWidget> alive(target);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype from = 0;
    for (qsizetype to = graphemes.toNextBoundary(); to != -1 && alive;
         from = to, to = graphemes.toNextBoundary()) {
        const QString g = text.mid(from, to - from);
        if (g == u"\r\n" || g == u"\n" || g == u"\r")
            QTest::keyClick(target, Qt::Key_Return);
        else if (g == u"\t")
            QTest::keyClick(target, Qt::Key_Tab);
        else
            QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, g, Qt::NoModifier);
    }
}

void SoakChild::paste(QWidget* target, const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
}

// The "編集" menu's find commands in a window at random, with a term from the text it searches or
// a short text, typed or composed first. Finding never changes a stored text.
void SoakChild::find()
{
    QWidget* window = anyWindow();
    QAction* open = menuAction(window, u"検索…"_s);
    if (!open)
        return fail(u"no menu command 検索… in \"%1\""_s.arg(window->windowTitle()));
    if (!open->isEnabled())
        return; // a window without a text
    const PrefStore& store = m_app->store();
    const auto texts = [&store] {
        return QStringList{store.text(Keys::ActivityLog), store.text(Keys::ReadingText),
                           store.text(Keys::NotesText)};
    };
    const QStringList before = texts();
    const qint64 foreignBefore = m_foreignEdits; // a menu command's queue may take another computer's
    runCommand(open);
    FindBar* bar = FindBar::of(*window);
    if (!bar || bar->isHidden())
        return fail(u"検索… opened no find bar in \"%1\""_s.arg(window->windowTitle()));
    QString term = shortText();
    if (const QString shown = bar->editor()->toPlainText(); !shown.isEmpty() && chance(m_rng, 60))
        term = shown.mid(below(m_rng, shown.size()), 1 + below(m_rng, 4));
    bar->field()->clear();
    if (chance(m_rng, 30))
        preedit(bar->field(), term);
    commit(bar->field(), term);
    for (int i = int(below(m_rng, 4)); i > 0; --i) {
        if (QAction* step = menuAction(window, chance(m_rng, 70) ? u"次を検索"_s : u"前を検索"_s))
            runCommand(step);
    }
    if (chance(m_rng, 30))
        QTest::keyClick(bar->field(), Qt::Key_Escape);
    if (texts() != before && m_foreignEdits == foreignBefore)
        fail(u"finding \"%1\" changed a stored text in \"%2\""_s.arg(term, window->windowTitle()));
}

void SoakChild::preedit(QWidget* target, const QString& text)
{
    QTextCharFormat underline;
    underline.setFontUnderline(true);
    const QList<QInputMethodEvent::Attribute> attributes{
        {QInputMethodEvent::TextFormat, 0, int(text.size()), underline},
        {QInputMethodEvent::Cursor, int(text.size()), 1, QVariant()},
    };
    QInputMethodEvent event(text, attributes);
    QApplication::sendEvent(target, &event);
}

void SoakChild::commit(QWidget* target, const QString& text, int replaceFrom, int replaceLength)
{
    QInputMethodEvent event;
    event.setCommitString(text, replaceFrom, replaceLength);
    QApplication::sendEvent(target, &event);
}

void SoakChild::slide(FontSizeControl* control)
{
    if (!control)
        return;
    static const std::array<Qt::Key, 6> keys{Qt::Key_Right,    Qt::Key_Left, Qt::Key_PageUp,
                                             Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End};
    QTest::keyClick(control->slider(), oneOf(m_rng, keys));
}

// Exports, copied into the corpus now and then (some cut short), are opened in the PDF window.
void SoakChild::keepExport(const QString& name)
{
    const std::optional<QString> path = downloadsPdfPath(name);
    if (!path || !QFile::exists(*path) || !chance(m_rng, 40))
        return;
    const QString copy = m_corpus.exportsDir() + u"/export-%1.pdf"_s.arg(below(m_rng, 4));
    QFile::remove(copy);
    QFile::copy(*path, copy);
    QFile file(copy);
    if (chance(m_rng, 50) && file.open(QIODevice::ReadWrite))
        file.resize(below(m_rng, file.size() + 1));
}

QString SoakChild::shortText()
{
    switch (below(m_rng, 6)) {
    case 0:
        return oneOf(m_rng, kEmoji);
    case 1:
        return oneOf(m_rng, kOdd);
    case 2:
        return oneOf(m_rng, kPhrases) + u"\r\n"_s;
    default:
        return oneOf(m_rng, kPhrases) + (chance(m_rng, 30) ? oneOf(m_rng, kEmoji) : QString());
    }
}

QString SoakChild::longText()
{
    // Now and then one very long line; otherwise lines with one kind of break.
    const bool oneLine = chance(m_rng, 30);
    const qsizetype size = oneLine ? between(m_rng, 5000, 30000) : between(m_rng, 200, 3000);
    const QString eol = oneOf(m_rng, QStringList{u"\n"_s, u"\r\n"_s, u"\r"_s, u"\u2029"_s});
    QString out;
    while (out.size() < size) {
        out += oneOf(m_rng, kPhrases);
        if (chance(m_rng, 10))
            out += oneOf(m_rng, kEmoji);
        if (!oneLine && chance(m_rng, 25))
            out += eol;
    }
    return out;
}

void SoakChild::ime()
{
    QWidget* target =
        m_composing && m_composing->isVisible() && chance(m_rng, 60) ? m_composing.data() : textTarget();
    if (!target)
        return;
    const Reading& reading = oneOf(m_rng, kReadings);
    switch (below(m_rng, 6)) {
    case 0: // a commit alone, as most input methods send a finished word
        if (target != m_composing)
            placeCursor(target, chance(m_rng, 15));
        commit(target, chance(m_rng, 85) ? reading.converted : longText());
        m_composing = nullptr;
        break;
    case 1: // the reading grows as it is typed and stays open while other things happen
        for (qsizetype n = 1; n <= reading.kana.size(); n += between(m_rng, 1, 2))
            preedit(target, reading.kana.left(n));
        m_composing = target;
        break;
    case 2: // composed and converted
        preedit(target, reading.kana);
        commit(target, reading.converted);
        m_composing = nullptr;
        break;
    case 3: // composed and given up
        preedit(target, reading.kana);
        commit(target, {});
        m_composing = nullptr;
        break;
    case 4: { // a reconversion: the commit replaces characters before the cursor
        const int length = imeSpan(target, -int(between(m_rng, 1, 4)));
        commit(target, reading.converted, -length, length);
        m_composing = nullptr;
        break;
    }
    default: // a commit that replaces characters after the cursor
        commit(target, reading.converted, 0, imeSpan(target, int(between(m_rng, 0, 3))));
        m_composing = nullptr;
        break;
    }
}

// How many code units `characters` whole characters before (negative) or after the cursor span:
// an input method replaces text it knows from the editor, never past its ends or half a pair, and
// replaces none while text is selected (the selection goes first).
int SoakChild::imeSpan(QWidget* target, int characters)
{
    if (auto* editor = qobject_cast<QPlainTextEdit*>(target)) {
        QTextCursor cursor = editor->textCursor();
        if (cursor.hasSelection())
            return 0;
        const int from = cursor.position();
        cursor.movePosition(characters < 0 ? QTextCursor::PreviousCharacter : QTextCursor::NextCharacter,
                            QTextCursor::MoveAnchor, std::abs(characters));
        return std::abs(cursor.position() - from);
    }
    if (auto* field = qobject_cast<QLineEdit*>(target)) {
        if (field->hasSelectedText())
            return 0;
        const QString text = field->text();
        int at = field->cursorPosition();
        const int from = at;
        for (int n = std::abs(characters); n > 0; --n) {
            if (characters < 0 && at > 0)
                at -= at > 1 && text[at - 1].isLowSurrogate() && text[at - 2].isHighSurrogate() ? 2 : 1;
            else if (characters > 0 && at < text.size())
                at += at + 1 < text.size() && text[at].isHighSurrogate() && text[at + 1].isLowSurrogate() ? 2
                                                                                                          : 1;
        }
        return std::abs(at - from);
    }
    return 0;
}

void SoakChild::editKeys()
{
    QWidget* target = textTarget();
    if (!target)
        return;
    if (chance(m_rng, 50))
        placeCursor(target, false);
    QPointer<QWidget> alive(target);
    for (qsizetype n = between(m_rng, 1, 8); n > 0 && alive; --n) {
        const EditKey& k = oneOf(m_rng, kEditKeys);
        QTest::keyClick(target, k.key, k.modifiers);
    }
}

void SoakChild::selectAndReplace()
{
    QWidget* target = textTarget();
    if (!target)
        return;
    placeCursor(target, true);
    switch (below(m_rng, 5)) {
    case 0:
        QTest::keyClick(target, Qt::Key_Delete);
        break;
    case 1:
        QTest::keyClick(target, Qt::Key_Backspace);
        break;
    case 2:
        typeText(target, shortText());
        break;
    case 3:
        QTest::keyClick(target, Qt::Key_X, Qt::ControlModifier);
        break;
    default:
        QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier);
        paste(target, QGuiApplication::clipboard()->text() + shortText());
        break;
    }
}

void SoakChild::undoRedo()
{
    QWidget* target = textTarget();
    if (!target)
        return;
    const bool redo = chance(m_rng, 30);
    QPointer<QWidget> alive(target);
    for (qsizetype n = between(m_rng, 1, redo ? 2 : 4); n > 0 && alive; --n) {
        if (redo)
            QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        else
            QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
    }
}

void SoakChild::pdfView()
{
    QList<PDFKitView*> viewers;
    for (PdfWindow* w : windows<PdfWindow>()) {
        if (w->viewer())
            viewers << w->viewer();
    }
    if (viewers.isEmpty())
        return;
    // The right-click menu's commands: zoom, fit, pages.
    const std::unique_ptr<QMenu> menu(oneOf(m_rng, viewers)->createContextMenu());
    QList<QAction*> commands;
    for (QAction* a : menu->actions()) {
        if (a->isEnabled() && !a->isSeparator())
            commands << a;
    }
    if (!commands.isEmpty())
        oneOf(m_rng, commands)->trigger();
}

void SoakChild::toggleSetting()
{
    SettingsView* view = settingsView();
    if (!view) {
        m_app->showSettings();
        view = settingsView();
    }
    if (!view)
        return fail(u"the settings window did not open"_s);
    QList<PrefCheckBox*> boxes;
    for (PrefCheckBox* box : view->findChildren<PrefCheckBox*>()) {
        if (box->isVisible())
            boxes << box;
    }
    if (boxes.isEmpty())
        showTab(view->tabView(), 1 - view->tabView()->currentIndex());
    else
        QTest::keyClick(oneOf(m_rng, boxes), Qt::Key_Space);
}

int runSoakChild(int& argc, char** argv, const ChildOptions& options)
{
    HeapTrim::limitArenas(); // as the program's main() does
    g_defaultHandler = qInstallMessageHandler(quietTestWarnings);
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(u"Ostrelin"_s);
    ReportFile report(childReportPath(options.work, options.index));
    if (!report.isOpen())
        return 4;

    // Nothing of this run may reach the real home: the parent gave it a private one.
    QStandardPaths::setTestModeEnabled(true);
    const QString home = QDir::homePath();
    const QString data = AppPaths::dataDir();
    const std::optional<QString> download = downloadsPdfPath(u"x"_s);
    if (!home.startsWith(options.work) || !data.startsWith(options.work) || !download ||
        !download->startsWith(options.work)) {
        report.line(u"F the data or downloads folder is outside the soak's private home: %1, %2"_s.arg(
            data, download.value_or(QString())));
        return 4;
    }

    SoakChild child(options, report);
    // SIGTERM, SIGINT and SIGHUP end the run through the event loop, as they end the program.
    SignalWatcher watcher({SIGTERM, SIGINT, SIGHUP});
    QObject::connect(&watcher, &SignalWatcher::received, &qtApp, [&child] {
        child.stopDriving();
        QCoreApplication::quit();
    });
    if (!child.start()) {
        child.stop();
        return 3;
    }
    const int code = qtApp.exec();
    child.stop();
    return child.failed() ? 3 : code;
}
