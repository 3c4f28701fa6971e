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

QString fixture(const char* name)
{
    return QStringLiteral(OSTRELIN_TEST_DATA "/") + QString::fromUtf8(name);
}

void press(QWidget* window, const QString& label, int index = 0)
{
    int seen = 0;
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
        if (b->text() == label && seen++ == index) {
            b->click();
            return;
        }
    }
    QFAIL(qPrintable(u"no button "_s + label));
}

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
    QTemporaryFile sink;
    sink.open();
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(sink.handle(), STDOUT_FILENO);
    action();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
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
        myApp state{store, dialogs};
        QList<QPair<QString, QString>> exports;
        Fixture()
        {
            state.setLoaders(readingFileLoaders());
            state.setExporter([this](const QString& text, const QString& name) {
                exports.append({text, name});
            });
        }
        QString log() const { return store.text(Keys::ActivityLog); }
    };

private Q_SLOTS:
    void readingCounterEntries()
    {
        Fixture f;
        ReadingWindow window(f.state);
        window.show();
        QCOMPARE(window.tabs()->currentIndex(), 0);
        QVERIFY(shows(&window, u"改行数: 1"_s));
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
        QVERIFY(shows(&window, u"結果: 30"_s));
        QCOMPARE(f.dialogs.fileRequests[0].nameFilters, QStringList{u"テキストファイル (*.txt)"_s});
        QCOMPARE(f.dialogs.fileRequests[1].nameFilters, QStringList{u"RTF (*.rtf)"_s});
        QVERIFY(f.dialogs.allUsed());
    }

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
        f.store.setInteger(Keys::Toggle1, 5);
        ReadingWindow window(f.state);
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
        f.store.setText(key, u"前の文章\r\n二行目"_s);
        if (after == u"appended")
            f.store.setInteger(Keys::AppendOnLoad, 1);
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
            QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(f.store.text(key), loaded);
        } else if (after == u"elsewhere") {
            f.store.appendText(key, u"（追記）"_s);
        }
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
        f.store.setInteger(Keys::AppendOnLoad, 1);
        NotesWindow window(f.state);
        f.dialogs.fileAnswers << path;
        press(&window, u"読込"_s);
        QCOMPARE(f.store.text(Keys::NotesText), u"大事なメモ"_s);
        QCOMPARE(f.dialogs.alerts.size(), 1);
        QVERIFY(f.dialogs.alerts[0].startsWith(u"読み込めませんでした\n"_s + QFileInfo(path).fileName() +
                                               u": "_s));
        QCOMPARE(f.log(), u"読書の予定 10進めた。\n"_s); // the counter and entry still follow
    }

    void notesButtons()
    {
        Fixture f;
        NotesWindow window(f.state);
        ReadingWindow reading(f.state);
        press(&window, u"保存"_s); // nothing stored yet: nothing happens
        QCOMPARE(f.state.costs(), 0);
        press(&window, u"別スレッド"_s);
        press(&window, u"別スレッド"_s);
        QCOMPARE(f.state.text(), u"スレッド"_s);
        press(&window, u"量"_s);
        QVERIFY(shows(&window, u"結果: 20"_s));
        QVERIFY(shows(&reading, u"結果: 20"_s));
        f.store.setText(Keys::NotesText, u"覚え書き"_s);
        press(&window, u"保存"_s);
        QCOMPARE(f.store.text(Keys::NotesText), u"覚え書き"_s);
        press(&window, u"PDF出力"_s);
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
        auto* viewer = window.tabs()->widget(1)->findChild<QPlainTextEdit*>();
        QCOMPARE(viewer->toPlainText(), u"ファイルが読み込まれていません"_s);
        QVERIFY(viewer->isReadOnly());
        f.dialogs.fileAnswers << fixture("styled.rtf") << fixture("not_rtf.rtf");
        press(&window, u"rtf読込"_s);
        const StyledText loaded = f.state.rtfContent();
        QVERIFY(!loaded.runs.isEmpty());
        QCOMPARE(viewer->toPlainText(), QString(loaded.text).replace(QChar(0x2028), u'\n'));
        const QByteArray out = capturedStdout([&] { press(&window, u"rtf読込"_s); });
        QVERIFY(out.startsWith(QString(u"読み込みに失敗しました: "_s).toUtf8()));
        QVERIFY(out.endsWith('\n'));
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
        f.store.appendText(Keys::NotesText, u"\r\n\u2028"_s);
        QVERIFY(shows(&window, u"改行数: 5"_s)); // \n, \r, \n and U+2028 each cut
    }

    void backgroundWaitEndsWithDoneAndNeverBlocks()
    {
        Fixture f;
        ReadingWindow window(f.state);
        press(&window, u"別スレッド"_s);
        QTest::qWait(100);
        press(&window, u"別スレッド"_s, 1); // the RTF tab's button
        QCOMPARE(f.state.text(), u"スレッド"_s);
        press(&window, u"量"_s); // the window answers meanwhile
        QCOMPARE(f.log(), u"読書の作業量の確認 0\n"_s);
        QTRY_COMPARE_WITH_TIMEOUT(f.state.text(), u"Done"_s, 12000);
    }
};

QTEST_MAIN(ReadingWindowsTest)
#include "readingwindows_test.moc"
