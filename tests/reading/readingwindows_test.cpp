/*
 * Runs the reading and notes windows with scripted dialogs in place of choosers and alerts, then
 * compares the store, the activity log and the widgets. A test queues its answers before it
 * presses a button, since the click asks for them while it runs; allUsed() shows that none is left
 * over. Buttons, labels and menus are found by their visible text, so rewording one breaks its
 * test. Windows built on one state share the counter and the font size, which several tests set in
 * one window and read in the other. The hook for background work looks at the log in mid-load,
 * because the two windows write their entry at different moments.
 */
#include "base/linebreaks.h"
#include "base/myapp.h"
#include "base/prefstore.h"
#include "reading/fileloaders.h"
#include "reading/noteswindow.h"
#include "reading/readingwindow.h"
#include "reading/textdecoder.h"
#include "ui/boundtextedit.h"

#include "support/scripteddialogs.h"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Builds the path without looking for the file, which the "missing" row depends on.
QString fixture(const char* name)
{
    return QStringLiteral(OSTRELIN_TEST_DATA "/") + QString::fromUtf8(name);
}

// Clicks the button with this label at `index`, counted from 0 in findChildren order. Buttons on a
// hidden tab are found too, so a label used on two tabs needs the index. QFAIL marks the test
// failed but returns from this helper only, and the caller goes on.
void press(QWidget* window, const QString& label, int index = 0)
{
    int seen = 0;
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
        // The && keeps `seen` from counting buttons with another label.
        if (b->text() == label && seen++ == index) {
            b->click();
            return;
        }
    }
    QFAIL(qPrintable(u"no button "_s + label));
}

// The window's menu bar as the program gives it: the bar, then the window's own menus.
QMenuBar* barOf(QWidget& window, QMenuBar& bar)
{
    bar.addMenu(u"ヘルプ"_s); // the bar's last menu, which the window's own menus go before
    // The windows are told apart by type at run time; any other widget gets the bar with the help
    // menu alone.
    if (auto* reading = qobject_cast<ReadingWindow*>(&window))
        reading->addMenus(bar);
    else if (auto* notes = qobject_cast<NotesWindow*>(&window))
        notes->addMenus(bar);
    return &bar;
}

// Gives null when the menu is missing or the index is past its end, as QList::value does.
// Separators count as entries.
QAction* menuItem(QMenuBar& bar, const QString& menu, int index)
{
    for (QAction* a : bar.actions()) {
        if (a->text() == menu && a->menu())
            return a->menu()->actions().value(index);
    }
    return nullptr;
}

// Triggers a menu command, which runs queued, and waits until it has run.
void trigger(QAction* action, const std::function<bool()>& done)
{
    // Returns before a null action is used, but again from this helper only.
    QVERIFY(action);
    action->trigger();
    // Keeps the event loop running, which the queued command needs, and gives up after 60 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(done(), 60000);
}

// The label must match the whole text. isVisibleTo asks whether it would show if the window did,
// so this works for windows that were not shown, while a label on a tab in the background does not
// count.
bool shows(QWidget* window, const QString& text)
{
    for (QLabel* l : window->findChildren<QLabel*>())
        if (l->text() == text && l->isVisibleTo(window))
            return true;
    return false;
}

// Everything written to standard output while `action` runs.
template <typename F>
QByteArray capturedStdout(F action)
{
    // Redirects the file descriptor itself, so output is caught whether it goes through stdio or
    // straight to the descriptor.
    QTemporaryFile sink;
    sink.open();
    // Text buffered earlier must leave for the real output first, or it would land in the sink.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(sink.handle(), STDOUT_FILENO);
    action();
    // Flushed while the descriptor still points at the sink; later the text would go to the real
    // output.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // The duplicated descriptor shares its offset with the file, which stands at the end after the
    // writes.
    sink.seek(0);
    return sink.readAll();
}

} // namespace

class ReadingWindowsTest : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        PrefStore store;
        ScriptedDialogs dialogs;
        // Built from the two members above, so it must stay declared after them.
        myApp state{store, dialogs};
        QList<QPair<QString, QString>> exports;
        Fixture()
        {
            state.setLoaders(readingFileLoaders());
            // Records the text and name instead of writing a PDF. It captures this Fixture, which
            // must therefore outlive the windows that export.
            state.setExporter([this](const QString& text, const QString& name) {
                exports.append({text, name});
            });
        }
        QString log() const { return store.text(Keys::ActivityLog); }
    };

private Q_SLOTS:
    // A cancelled load still counts: three of them take the counter to 10, 20 and 30. The 量 button
    // logs the total and adds nothing.
    void readingCounterEntries()
    {
        Fixture f;
        ReadingWindow window(f.state);
        window.show();
        QCOMPARE(window.tabs()->currentIndex(), 0);
        QVERIFY(shows(&window, u"改行数: 1"_s));
        // The result label stays hidden until 量 is pressed.
        QVERIFY(!shows(&window, u"結果: 0"_s));
        press(&window, u"量"_s);
        QVERIFY(shows(&window, u"結果: 0"_s));
        f.dialogs.fileAnswers << std::nullopt << std::nullopt << std::nullopt;
        press(&window, u"読込"_s);
        press(&window, u"rtf読込"_s);
        press(&window, u"読込"_s);
        QCOMPARE(
            f.log(),
            u"読書の作業量の確認 0\n読書の予定 10進めた。\nrtf読書の予定 20進めた。\n読書の予定 30進めた。\n"_s);
        // A cancelled text dialog still says "読み込みました"; the RTF load shows no alert.
        QCOMPARE(f.dialogs.alerts, (QStringList{u"読み込みました"_s, u"読み込みました"_s}));
        // Once shown, the label follows the counter without another press.
        QVERIFY(shows(&window, u"結果: 30"_s));
        QCOMPARE(f.dialogs.fileRequests[0].nameFilters, QStringList{u"テキストファイル (*.txt)"_s});
        QCOMPARE(f.dialogs.fileRequests[1].nameFilters, QStringList{u"RTF (*.rtf)"_s});
        QVERIFY(f.dialogs.allUsed());
    }

    // Not having the switch is the same as 0, and any value other than 0 appends; the row with 2
    // rules out a test for exactly 1.
    void loadingReplacesOrAppends_data()
    {
        QTest::addColumn<std::optional<qint64>>("toggle");
        QTest::addColumn<bool>("appends");
        QTest::newRow("never set") << std::optional<qint64>() << false;
        QTest::newRow("switch off (0)") << std::optional<qint64>(0) << false;
        QTest::newRow("switch on (1)") << std::optional<qint64>(1) << true;
        QTest::newRow("other value (2)") << std::optional<qint64>(2) << true;
    }
    void loadingReplacesOrAppends()
    {
        QFETCH(std::optional<qint64>, toggle);
        QFETCH(bool, appends);
        Fixture f;
        f.store.setText(Keys::ReadingText, u"前の文章"_s);
        if (toggle)
            f.store.setInteger(Keys::AppendOnLoad, *toggle);
        // A different switch, set to a value that would append. Reading the wrong one fails the
        // rows that replace.
        f.store.setInteger(Keys::Toggle1, 5);
        ReadingWindow window(f.state);
        // Two loads make the modes distinct: replacing leaves one copy of the file, appending
        // leaves the old text and two copies.
        f.dialogs.fileAnswers << fixture("sjis.txt") << fixture("sjis.txt");
        press(&window, u"読込"_s);
        press(&window, u"読込"_s);
        const QString text = f.store.text(Keys::ReadingText);
        QVERIFY(text.contains(u"ｶﾀｶﾅ"_s));
        DecodeResult once = loadTextFile(fixture("sjis.txt"));
        QVERIFY(once.ok);
        QCOMPARE(text, appends ? u"前の文章"_s + once.text + once.text : once.text);
        QCOMPARE(f.state.sp0(), toggle.value_or(0));
        QCOMPARE(f.state.sp1(), 5);
        QCOMPARE(f.dialogs.alerts, (QStringList{u"読み込みました"_s, u"読み込みました"_s}));
        auto* editor = window.findChild<BoundTextEdit*>();
        // The store keeps the line ends it was given, the editor returns \n. The pair \r\n is
        // replaced first, or its \r would become a second line break.
        QCOMPARE(editor->toPlainText(), QString(text).replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n'));
        QVERIFY(shows(&window, u"改行数: "_s + QString::number(countLines(text))));
    }

    // A "読込" that replaced the text is taken back by Ctrl+Z in that window's editor, after any
    // typing since; one that appended is not (there is nothing lost), nor one that a change from
    // elsewhere has overtaken.
    void replacingLoadIsTakenBack_data()
    {
        QTest::addColumn<bool>("notes");
        QTest::addColumn<QString>("after"); // what happens after the load
        QTest::addColumn<bool>("takenBack");
        QTest::newRow("reading: Ctrl+Z") << false << u"nothing"_s << true;
        QTest::newRow("notes: Ctrl+Z") << true << u"nothing"_s << true;
        QTest::newRow("reading: typing undone first") << false << u"typing"_s << true;
        QTest::newRow("reading: appended, nothing to take back") << false << u"appended"_s << false;
        QTest::newRow("reading: changed elsewhere since") << false << u"elsewhere"_s << false;
    }
    void replacingLoadIsTakenBack()
    {
        QFETCH(bool, notes);
        QFETCH(QString, after);
        QFETCH(bool, takenBack);
        Fixture f;
        const TextKey& key = notes ? Keys::NotesText : Keys::ReadingText;
        // The \r\n shows that undo restores the stored text itself and not the editor's form of it
        // with \n.
        f.store.setText(key, u"前の文章\r\n二行目"_s);
        if (after == u"appended")
            f.store.setInteger(Keys::AppendOnLoad, 1);
        // The cast gives both branches one pointer type, which the conditional needs.
        std::unique_ptr<QWidget> window(notes ? static_cast<QWidget*>(new NotesWindow(f.state))
                                              : new ReadingWindow(f.state));
        window->show();
        auto* editor = window->findChild<BoundTextEdit*>();
        f.dialogs.fileAnswers << fixture("sjis.txt");
        press(window.get(), u"読込"_s);
        const QString loaded = f.store.text(key);
        QVERIFY(loaded.contains(u"ｶﾀｶﾅ"_s));
        if (after == u"typing") {
            editor->moveCursor(QTextCursor::End);
            QTest::keyClick(editor, Qt::Key_X);
            QCOMPARE(f.store.text(key), loaded + u"x"_s);
            // The typed x is undone first and the load stays, so the next Ctrl+Z is the one that
            // reaches the load.
            QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(f.store.text(key), loaded);
        } else if (after == u"elsewhere") {
            // Goes to the store past the editor, as a change from another window would.
            f.store.appendText(key, u"（追記）"_s);
        }
        // Taken after any typing or appending, so in rows without a take-back it shows that Ctrl+Z
        // changes nothing.
        const QString before = f.store.text(key);
        QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(f.store.text(key), takenBack ? u"前の文章\r\n二行目"_s : before);
        QCOMPARE(editor->toPlainText(),
                 QString(f.store.text(key)).replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n'));
        // Once only: the next Ctrl+Z has nothing more to take back.
        const QString now = f.store.text(key);
        QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(f.store.text(key), now);
    }

    void unreadableFileChangesNothingAndSaysSo_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("binary") << fixture("binary.txt");
        QTest::newRow("undecodable") << fixture("undecodable.txt");
        QTest::newRow("missing") << fixture("no-such-file.txt");
    }
    void unreadableFileChangesNothingAndSaysSo()
    {
        QFETCH(QString, path);
        Fixture f;
        f.store.setText(Keys::NotesText, u"大事なメモ"_s);
        // With appending on, a failed load must not add anything to the note either.
        f.store.setInteger(Keys::AppendOnLoad, 1);
        NotesWindow window(f.state);
        f.dialogs.fileAnswers << path;
        press(&window, u"読込"_s);
        QCOMPARE(f.store.text(Keys::NotesText), u"大事なメモ"_s);
        QCOMPARE(f.dialogs.alerts.size(), 1);
        // Compared up to the colon, so the wording of the reason is not fixed here.
        QVERIFY(f.dialogs.alerts[0].startsWith(u"読み込めませんでした\n"_s + QFileInfo(path).fileName() +
                                               u": "_s));
        QCOMPARE(f.log(), u"読書の予定 10進めた。\n"_s); // the counter and entry still follow
    }

    // "文字コードを指定して読み込む…": the same chooser, then the list with 自動判別 first; the load
    // follows the rules of 読込 (the reading window's entry first, the notes' after the file), decodes
    // strictly in the encoding named, and the menu shows the encoding of the last load.
    void namingTheEncoding_data()
    {
        QTest::addColumn<bool>("notes");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("encoding"); // index in the list
        QTest::addColumn<QString>("alert");
        QTest::addColumn<QString>("lastEncoding");
        const QString loaded = u"読み込みました"_s;
        // 3 is EUC-JP, 2 Shift_JIS (CP932), 0 自動判別
        QTest::newRow("reading: shift_jis named")
            << false << u"sjis.txt"_s << 2 << loaded << u"前回の文字コード: Shift_JIS (CP932)"_s;
        QTest::newRow("notes: euc-jp named")
            << true << u"eucjp.txt"_s << 3 << loaded << u"前回の文字コード: EUC-JP"_s;
        // With 自動判別 the menu names the encoding that was detected, not the choice made in the
        // list.
        QTest::newRow("reading: automatic")
            << false << u"eucjp.txt"_s << 0 << loaded << u"前回の文字コード: EUC-JP"_s;
        // Bytes are counted from 1. The first byte can begin an EUC-JP pair, but 0x90 is below
        // 0xA1, where second bytes start. A failed load leaves the last encoding at なし.
        QTest::newRow("reading: utf-8 named euc-jp, the first bad byte told")
            << false << u"utf8.txt"_s << 3
            << u"読み込めませんでした\nutf8.txt: EUC-JP として読めないバイトがあります（2 バイト目: 0x90）"_s
            << u"前回の文字コード: なし"_s;
        QTest::newRow("notes: utf-8 named, cut at the end")
            << true << u"utf8_truncated.txt"_s << 1
            << u"読み込めませんでした\nutf8_truncated.txt: UTF-8 として読めません（ファイルの終わりで文字が途切れています）"_s
            << u"前回の文字コード: なし"_s;
    }
    void namingTheEncoding()
    {
        QFETCH(bool, notes);
        QFETCH(QString, file);
        QFETCH(int, encoding);
        QFETCH(QString, alert);
        QFETCH(QString, lastEncoding);
        Fixture f;
        // Both notes start alike, so the check after a failed load works for either window.
        f.store.setText(Keys::ReadingText, u"前の文章"_s);
        f.store.setText(Keys::NotesText, u"前の文章"_s);
        std::unique_ptr<QWidget> window;
        if (notes)
            window = std::make_unique<NotesWindow>(f.state);
        else
            window = std::make_unique<ReadingWindow>(f.state);
        QMenuBar bar;
        barOf(*window, bar);
        // The window's own menu must come before the help menu that barOf put in first.
        QCOMPARE(bar.actions().constFirst()->text(), u"文字コード"_s);
        QCOMPARE(menuItem(bar, u"文字コード"_s, 1)->text(), u"前回の文字コード: なし"_s);
        // This entry is there to be read, not chosen.
        QVERIFY(!menuItem(bar, u"文字コード"_s, 1)->isEnabled());

        // The reading window writes its entry before the chooser opens, the notes window after.
        f.dialogs.fileAnswers << fixture(qPrintable(file));
        f.dialogs.itemAnswers << encoding;
        // Runs while the file is loading: the log is still empty for the notes window and already
        // written for the reading window.
        f.dialogs.onBackgroundWork = [&] { QCOMPARE(f.log().isEmpty(), notes); };
        // Success and failure both raise an alert, so the first alert serves as the sign that the
        // load is over.
        trigger(menuItem(bar, u"文字コード"_s, 0), [&] { return !f.dialogs.alerts.isEmpty(); });
        QCOMPARE(menuItem(bar, u"文字コード"_s, 0)->text(), u"文字コードを指定して読み込む…"_s);
        QCOMPARE(f.dialogs.fileRequests.size(), 1);
        QCOMPARE(f.dialogs.fileRequests[0].nameFilters, QStringList{u"テキストファイル (*.txt)"_s});
        QCOMPARE(f.dialogs.itemRequests.size(), 1);
        const QStringList list = f.dialogs.itemRequests[0].items;
        // The first eight are compared in order because the rows choose by index, such as 3 for
        // EUC-JP. Of the others just their presence is checked.
        QCOMPARE(list.mid(0, 8),
                 (QStringList{u"自動判別"_s, u"UTF-8"_s, u"Shift_JIS (CP932)"_s, u"EUC-JP"_s,
                              u"ISO-2022-JP"_s, u"Shift_JIS-2004"_s, u"EUC-JIS-2004"_s, u"UTF-16"_s}));
        QVERIFY(list.contains(u"GB18030"_s) && list.contains(u"Big5"_s) &&
                list.contains(u"EUC-KR (CP949)"_s));
        QCOMPARE(f.dialogs.itemRequests[0].current, 0);

        QCOMPARE(f.dialogs.alerts, QStringList{alert});
        // A load that failed is counted and logged like one that succeeded.
        QCOMPARE(f.log(), u"読書の予定 10進めた。\n"_s);
        const TextKey& key = notes ? Keys::NotesText : Keys::ReadingText;
        if (alert == u"読み込みました")
            QVERIFY(f.store.text(key).contains(u"吾輩は猫である。"_s));
        else
            QCOMPARE(f.store.text(key), u"前の文章"_s);
        QCOMPARE(menuItem(bar, u"文字コード"_s, 1)->text(), lastEncoding);
        QVERIFY(f.dialogs.allUsed());
    }

    // Cancelling the list is cancelling the load; a failed guess says the encoding can be named.
    void encodingListCancelledAndFailedGuess()
    {
        Fixture f;
        ReadingWindow window(f.state);
        QMenuBar bar;
        barOf(window, bar);
        // The chooser comes before the list, so a cancelled list has already used up one file
        // answer. The second path is for the plain 読込 below.
        f.dialogs.fileAnswers << fixture("sjis.txt") << fixture("undecodable.txt");
        f.dialogs.itemAnswers << std::nullopt;
        trigger(menuItem(bar, u"文字コード"_s, 0), [&] { return !f.dialogs.alerts.isEmpty(); });
        // Cancelling gives the same alert as a finished load.
        QCOMPARE(f.dialogs.alerts, QStringList{u"読み込みました"_s});
        QVERIFY(f.dialogs.backgroundLabels.isEmpty()); // nothing read
        QCOMPARE(f.store.text(Keys::ReadingText), QString());
        press(&window, u"読込"_s);
        QCOMPARE(f.dialogs.alerts.size(), 2);
        QCOMPARE(f.dialogs.alerts[1],
                 u"読み込めませんでした\nundecodable.txt: 文字コードを判別できません\n"
                 u"文字コードがわかっていれば、「文字コードを指定して読み込む…」で選んで読み込めます。"_s);
        // The cancelled load and the failed one each add 10.
        QCOMPARE(f.log(), u"読書の予定 10進めた。\n読書の予定 20進めた。\n"_s);
        QVERIFY(f.dialogs.allUsed());
    }

    void notesButtons()
    {
        Fixture f;
        NotesWindow window(f.state);
        ReadingWindow reading(f.state);
        press(&window, u"保存"_s); // nothing stored yet: nothing happens
        QCOMPARE(f.state.costs(), 0);
        // The two presses bring the counter to 20 but leave no log entry; the first entry comes
        // from 量.
        press(&window, u"別スレッド"_s);
        press(&window, u"別スレッド"_s);
        QCOMPARE(f.state.text(), u"スレッド"_s);
        press(&window, u"量"_s);
        QVERIFY(shows(&window, u"結果: 20"_s));
        // The other window shows the result too, though 量 was not pressed there.
        QVERIFY(shows(&reading, u"結果: 20"_s));
        f.store.setText(Keys::NotesText, u"覚え書き"_s);
        press(&window, u"保存"_s);
        QCOMPARE(f.store.text(Keys::NotesText), u"覚え書き"_s);
        press(&window, u"PDF出力"_s);
        // Saving with text present and the PDF output together take the counter from 20 to 40, and
        // saving writes no entry.
        QCOMPARE(f.log(), u"読書の作業量の確認 20\n読書のPDF出力 40\n"_s);
        QCOMPARE(f.exports, (QList<QPair<QString, QString>>{{u"覚え書き"_s, u"名称未設定"_s}}));
        QVERIFY(shows(&reading, u"結果: 40"_s));
    }

    void notesLoadCountsAfterTheFile()
    {
        Fixture f;
        NotesWindow window(f.state);
        f.dialogs.fileAnswers << fixture("utf8.txt");
        // The file comes first: while it loads, the counter and the log are still untouched.
        QString logWhileLoading = u"unset"_s;
        // The starting values "unset" and -1 cannot come from a real load, so the test fails if
        // the hook does not run.
        qint64 costsWhileLoading = -1;
        f.dialogs.onBackgroundWork = [&] {
            logWhileLoading = f.log();
            costsWhileLoading = f.state.costs();
        };
        press(&window, u"読込"_s);
        QCOMPARE(logWhileLoading, u""_s);
        QCOMPARE(costsWhileLoading, 0);
        QVERIFY(f.store.text(Keys::NotesText).size() > 0);
        QCOMPARE(f.log(), u"読書の予定 10進めた。\n"_s);
    }

    void rtfTab()
    {
        Fixture f;
        ReadingWindow window(f.state);
        // Searched within the RTF tab, or the text editor on the first tab might be found instead.
        auto* viewer = window.tabs()->widget(1)->findChild<QPlainTextEdit*>();
        QCOMPARE(viewer->toPlainText(), u"ファイルが読み込まれていません"_s);
        QVERIFY(viewer->isReadOnly());
        f.dialogs.fileAnswers << fixture("styled.rtf") << fixture("not_rtf.rtf");
        press(&window, u"rtf読込"_s);
        // A copy, kept to show later that the failed second load left the content alone.
        const StyledText loaded = f.state.rtfContent();
        QVERIFY(!loaded.runs.isEmpty());
        // toPlainText returns U+2028, a line break within a paragraph, as \n.
        QCOMPARE(viewer->toPlainText(), QString(loaded.text).replace(QChar(0x2028), u'\n'));
        // The second file is not RTF. This failure is told on standard output.
        const QByteArray out = capturedStdout([&] { press(&window, u"rtf読込"_s); });
        QVERIFY(out.startsWith(QString(u"読み込みに失敗しました: "_s).toUtf8()));
        QVERIFY(out.endsWith('\n'));
        // One newline, at the end, means the message is a single line.
        QCOMPARE(out.count('\n'), 1);
        QCOMPARE(f.state.rtfContent().text, loaded.text);
    }

    void fontSizeIsSharedByReadingAndNotes()
    {
        Fixture f;
        ReadingWindow reading(f.state);
        NotesWindow notes(f.state);
        reading.findChild<QSlider*>()->setValue(40);
        QCOMPARE(f.state.fontSize(), 40.0);
        QCOMPARE(notes.findChild<BoundTextEdit*>()->font().pointSizeF(), 40.0);
        QVERIFY(shows(&notes, u"40 pt"_s));
        // The value 3 is below the smallest size and arrives as 10. Setting it from the notes
        // window also checks the opposite direction.
        notes.findChild<QSlider*>()->setValue(3);
        QCOMPARE(reading.findChild<BoundTextEdit*>()->font().pointSizeF(), 10.0);
        QVERIFY(shows(&reading, u"10 pt"_s));
    }

    void lineCountFollowsTyping()
    {
        Fixture f;
        NotesWindow window(f.state);
        window.show();
        QVERIFY(shows(&window, u"改行数: 1"_s));
        auto* editor = window.findChild<BoundTextEdit*>();
        editor->setFocus();
        QTest::keyClicks(editor, u"ab"_s);
        QTest::keyClick(editor, Qt::Key_Return);
        QVERIFY(shows(&window, u"改行数: 2"_s));
        // The text is now ab\n\r\n and U+2028. That makes four breaks and a count of 5, one more
        // than the breaks; \r\n counts twice.
        f.store.appendText(Keys::NotesText, u"\r\n\u2028"_s);
        QVERIFY(shows(&window, u"改行数: 5"_s)); // \n, \r, \n and U+2028 each cut
    }

    void backgroundWaitEndsWithDoneAndNeverBlocks()
    {
        Fixture f;
        ReadingWindow window(f.state);
        press(&window, u"別スレッド"_s);
        // Lets the first wait get under way, so the second press falls into it.
        QTest::qWait(100);
        press(&window, u"別スレッド"_s, 1); // the RTF tab's button
        QCOMPARE(f.state.text(), u"スレッド"_s);
        press(&window, u"量"_s); // the window answers meanwhile
        // The total is still 0: in this window 別スレッド adds nothing, unlike in the notes window.
        QCOMPARE(f.log(), u"読書の作業量の確認 0\n"_s);
        // Done arrives later through the event loop, which this macro keeps running for up to 12
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(f.state.text(), u"Done"_s, 12000);
    }
};

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(ReadingWindowsTest)
#include "readingwindows_test.moc"
