/*
 * Drives BookmarkWindow with key and input-method events, then compares the field, the heading and
 * the note stored under "SioriField". Most tests build a Fixture, which can seed the store before
 * the application state is made, and open one or two windows on that state. Typing in one window
 * and reading the other shows that an edit passes through what they share. The restart test goes
 * without the Fixture, because it needs a store backed by a database file that is closed and
 * opened again.
 */
#include "base/myapp.h"
#include "base/prefstore.h"
#include "base/storepersistence.h"
#include "reading/bookmarkwindow.h"

#include "support/scripteddialogs.h"

#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Members go in reverse order of declaration, so the state is destroyed before the store and
// dialogs it was built from. Declare windows after the Fixture for the same reason.
struct Fixture
{
    PrefStore store;
    ScriptedDialogs dialogs;
    std::unique_ptr<myApp> state;
    // No argument means nothing is stored, as on a first launch. An empty string is a stored value
    // and a different case.
    explicit Fixture(const std::optional<QString>& stored = {})
    {
        // The note is seeded before the state exists, so the state starts with it instead of
        // hearing of a change.
        if (stored)
            store.setText(Keys::Bookmark, *stored);
        state = std::make_unique<myApp>(store, dialogs);
    }
    // The key is spelled out here while the constructor uses Keys::Bookmark, so a changed key name
    // makes the tests fail. No value means nothing is stored.
    std::optional<QString> stored() const { return store.storedText(u"SioriField"); }
};

// Types `text` key by key, Japanese included (QTest::keyClicks only knows Latin-1).
void typeText(QLineEdit* field, const QString& text)
{
    // One event goes out per UTF-16 unit, so a character outside the BMP would arrive as two
    // halves. The texts typed here hold none.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Replaces the whole field as a user would: select all, then type (or delete).
void retype(QLineEdit* field, const QString& text)
{
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    // An empty text would send no key and leave the selection standing, so it needs a Backspace.
    // Otherwise the first typed key replaces the selection.
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
    else
        typeText(field, text);
}

// Sends one input-method event: `preedit` is text still being composed, `commit` is text to
// insert. With both null it ends a composition and inserts nothing.
void sendInputMethod(QLineEdit* field, const QString& preedit, const QString& commit)
{
    QList<QInputMethodEvent::Attribute> attributes;
    // Puts a visible cursor behind the preedit: for さん at position 2, where the length 1 makes it
    // visible.
    if (!preedit.isEmpty())
        attributes << QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, int(preedit.size()), 1);
    QInputMethodEvent event(preedit, attributes);
    if (!commit.isNull())
        event.setCommitString(commit);
    // sendEvent delivers before it returns, so callers can compare results at once.
    QCoreApplication::sendEvent(field, &event);
}

} // namespace

class BookmarkWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The half-width default is display only. It differs from the full-width ＝＝＝しおり＝＝＝ that Return
    // stores, so the tests can tell which of the two they see.
    void firstLaunchShowsTheAsciiDefaultWithoutStoringIt()
    {
        Fixture f;
        BookmarkWindow window(*f.state);
        QCOMPARE(window.windowTitle(), u"しおり"_s);
        QCOMPARE(window.tabs()->count(), 1);
        QCOMPARE(window.tabs()->tabText(0), u"マイしおり"_s);
        QCOMPARE(window.field()->placeholderText(), u"マイしおり"_s);
        QCOMPARE(window.field()->text(), u"===しおり==="_s);
        QCOMPARE(window.heading()->text(), u"===しおり==="_s);
        QVERIFY(!f.stored());
        QVERIFY(window.field()->inputMethodHints() & Qt::ImhNoPredictiveText);
        QCOMPARE(window.heading()->textFormat(), Qt::PlainText);
        QVERIFY(window.heading()->font().bold());
        // QFontInfo gives the pixel size really used; QFont::pixelSize() would be -1 for a font
        // set in points.
        QVERIFY(QFontInfo(window.heading()->font()).pixelSize() >
                QFontInfo(window.field()->font()).pixelSize());
    }

    void typingStoresAndShowsEveryKeystroke_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("ascii") << u"p.123"_s;
        QTest::newRow("japanese") << u"第三章の途中"_s;
        QTest::newRow("markup shown verbatim") << u"<b>太字</b> &amp;"_s;
        QTest::newRow("full-width signs") << u"＝＝＝しおり＝＝＝"_s;
    }
    // Takes its samples inside the textEdited signal, so the store, this heading and the other
    // window's field must agree at each keystroke and not just at the end.
    void typingStoresAndShowsEveryKeystroke()
    {
        QFETCH(QString, typed);
        Fixture f;
        BookmarkWindow window(*f.state);
        BookmarkWindow other(*f.state);
        retype(window.field(), QString());
        // Clearing leaves an empty string stored, not a missing value. It happens before the
        // signal is connected, so it adds no entry to `seen`.
        QCOMPARE(f.stored(), std::optional<QString>(u""_s));
        QStringList seen;
        // Connected after both windows are built, because Qt calls directly connected slots in the
        // order of connection: any the windows attached to this signal have run by now.
        connect(&f.store, &PrefStore::textEdited, this, [&](const QString& key) {
            if (key == u"SioriField")
                seen << *f.stored() + u'|' + window.heading()->text() + u'|' + other.field()->text();
        });
        typeText(window.field(), typed);
        QStringList expected;
        // For p.123 the entries are p|p|p, then p.|p.|p. and so on, five in all. A lost, doubled
        // or late keystroke changes the list.
        for (qsizetype i = 1; i <= typed.size(); ++i)
            expected << QStringList(3, typed.left(i)).join(u'|');
        QCOMPARE(seen, expected);
        QCOMPARE(window.heading()->text(), typed);
        QCOMPARE(other.heading()->text(), typed);
    }

    void returnFillsAnEmptyNoteOnly_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("typed"); // a null text types nothing
        QTest::addColumn<std::optional<QString>>("after");
        using Text = std::optional<QString>;
        QTest::newRow("cleared note") << Text(u"12ページ"_s) << u""_s << Text(u"＝＝＝しおり＝＝＝"_s);
        QTest::newRow("stored empty note") << Text(u""_s) << QString() << Text(u"＝＝＝しおり＝＝＝"_s);
        QTest::newRow("non-empty note") << Text(u"12ページ"_s) << QString() << Text(u"12ページ"_s);
        QTest::newRow("single blank is not empty") << Text(u"12ページ"_s) << u" "_s << Text(u" "_s);
        // The field shows the default here and so is not empty: Return must leave the store
        // without a value.
        QTest::newRow("first-launch default") << Text() << QString() << Text();
    }
    void returnFillsAnEmptyNoteOnly()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, typed);
        QFETCH(std::optional<QString>, after);
        Fixture f(stored);
        BookmarkWindow window(*f.state);
        // isNull, not isEmpty: an empty text still means that the field is to be cleared.
        if (!typed.isNull())
            retype(window.field(), typed);
        QTest::keyClick(window.field(), Qt::Key_Return);
        QCOMPARE(f.stored(), after);
        const QString shown = after.value_or(u"===しおり==="_s);
        QCOMPARE(window.field()->text(), shown);
        QCOMPARE(window.heading()->text(), shown);
    }

    void noteSurvivesARestart_data()
    {
        QTest::addColumn<QString>("typed"); // a null text touches nothing
        QTest::addColumn<bool>("pressReturn");
        QTest::addColumn<QString>("shownAfterRestart");
        QTest::newRow("typed note") << u"第3章 45ページ"_s << false << u"第3章 45ページ"_s;
        QTest::newRow("cleared without Return") << u""_s << false << u""_s;
        QTest::newRow("cleared with Return") << u""_s << true << u"＝＝＝しおり＝＝＝"_s;
        QTest::newRow("never touched") << QString() << false << u"===しおり==="_s;
    }
    // Two lifetimes over one database file. At the end of the inner block the window and state go
    // first, then the persistence while its store still exists.
    void noteSurvivesARestart()
    {
        QFETCH(QString, typed);
        QFETCH(bool, pressReturn);
        QFETCH(QString, shownAfterRestart);
        QTemporaryDir dir;
        // Nothing in the test creates the data folder, so the persistence has to cope with a
        // missing one.
        const QString db = dir.filePath(u"data/ostrelin.db"_s);
        {
            PrefStore store;
            StorePersistence persistence(store, db);
            persistence.start();
            ScriptedDialogs dialogs;
            myApp state(store, dialogs);
            BookmarkWindow window(state);
            if (!typed.isNull())
                retype(window.field(), typed);
            if (pressReturn)
                QTest::keyClick(window.field(), Qt::Key_Return);
        } // leaving flushes, as quitting does
        PrefStore store;
        StorePersistence persistence(store, db);
        // No event loop runs from here to the comparisons, so the saved note must be there without
        // waiting.
        persistence.start();
        ScriptedDialogs dialogs;
        myApp state(store, dialogs);
        BookmarkWindow window(state);
        QCOMPARE(window.field()->text(), shownAfterRestart);
        QCOMPARE(window.heading()->text(), shownAfterRestart);
        // A cleared note counts as a value; a default that was merely shown must not have been
        // saved.
        QCOMPARE(store.holdsValue(u"SioriField"), !typed.isNull());
    }

    // QLineEdit::setText moves the cursor to the end, so writing the stored text back after each
    // key would show here: typing 3 at position 2 must leave the cursor at 3.
    void editingInTheMiddleKeepsTheCursor()
    {
        Fixture f(u"12ページ"_s);
        BookmarkWindow window(*f.state);
        BookmarkWindow other(*f.state);
        QLineEdit* field = window.field();
        field->setCursorPosition(2);
        typeText(field, u"3"_s);
        QCOMPARE(field->text(), u"123ページ"_s);
        QCOMPARE(field->cursorPosition(), 3);
        QTest::keyClick(field, Qt::Key_Backspace);
        QCOMPARE(field->cursorPosition(), 2);
        QCOMPARE(other.field()->text(), u"12ページ"_s);

        // A change made elsewhere reaches this field.
        other.field()->setCursorPosition(0);
        typeText(other.field(), u"約"_s);
        QCOMPARE(field->text(), u"約12ページ"_s);
        QCOMPARE(window.heading()->text(), u"約12ページ"_s);
    }

    void inputMethodTextIsStoredOnlyWhenCommitted()
    {
        Fixture f(u"第"_s);
        BookmarkWindow window(*f.state);
        QSignalSpy edits(&f.store, &PrefStore::textEdited);
        QLineEdit* field = window.field();
        field->setFocus();

        // The second preedit replaces the first. Neither may reach the store or the heading.
        sendInputMethod(field, u"さん"_s, QString());
        sendInputMethod(field, u"三"_s, QString());
        QCOMPARE(edits.count(), 0);
        QCOMPARE(f.stored(), std::optional<QString>(u"第"_s));
        QCOMPARE(window.heading()->text(), u"第"_s);

        sendInputMethod(field, QString(), u"三"_s);
        QCOMPARE(f.stored(), std::optional<QString>(u"第三"_s));
        QCOMPARE(window.heading()->text(), u"第三"_s);
        QCOMPARE(field->text(), u"第三"_s);
        QCOMPARE(field->cursorPosition(), 2);

        // Committing and starting the next word in one event stores the committed part only.
        sendInputMethod(field, u"しょう"_s, u"章"_s);
        QCOMPARE(f.stored(), std::optional<QString>(u"第三章"_s));
        // The pending しょう is dropped and the committed 章 stays.
        sendInputMethod(field, QString(), QString()); // the input method cancels its preedit
        QCOMPARE(f.stored(), std::optional<QString>(u"第三章"_s));
        QCOMPARE(field->text(), u"第三章"_s);
    }

    void tabStaysTwoHundredWide_data()
    {
        QTest::addColumn<QString>("note");
        QTest::newRow("default") << QString();
        QTest::newRow("empty") << u""_s;
        QTest::newRow("long japanese") << QString(120, u'栞');
        QTest::newRow("long word without breaks") << QString(300, u'W');
    }
    void tabStaysTwoHundredWide()
    {
        QFETCH(QString, note);
        // A null note becomes no stored value, which brings up the default; an empty one is stored
        // as it is.
        Fixture f(note.isNull() ? std::optional<QString>() : note);
        BookmarkWindow window(*f.state);
        window.show();
        // The sizes start below the tab's own 200 pixels, where a layout that shrinks its contents
        // would fail.
        for (const QSize size : {QSize(100, 100), QSize(900, 700), QSize(240, 300)}) {
            window.resize(size);
            // Layout changes can wait in posted events, which must run before measuring.
            QCoreApplication::processEvents();
            QCOMPARE(window.tabs()->width(), 200);
            // Centred in the window.
            const int left = window.tabs()->geometry().left();
            // QRect::right() is left + width - 1. In a window 900 wide the tab spans 350 to 549,
            // and 900 - 549 - 1 gives 350 again.
            const int right = window.width() - window.tabs()->geometry().right() - 1;
            // Odd spare space cannot be halved: a width of 301 leaves 101, split into 50 and 51.
            QVERIFY2(qAbs(left - right) <= 1, qPrintable(u"%1 vs %2"_s.arg(left).arg(right)));
        }
    }
};

QTEST_MAIN(BookmarkWindowTest)
#include "bookmarkwindow_test.moc"
