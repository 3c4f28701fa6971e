/*
 * Operates the application's widgets through Qt's accessibility interfaces instead of mouse or
 * keyboard, then checks the store, the application state or the widgets for the effect. Every test
 * builds its own Fixture, which starts a whole application on a temporary data folder. The static
 * helpers fetch the interface of a widget, run one of its named actions or give access to its
 * editable text.
 */
#include "app/application.h"
#include "base/myapp.h"
#include "base/prefstore.h"
#include "panel/buttonview.h"
#include "reading/bookmarkwindow.h"
#include "settings/settingsview.h"
#include "ui/boundtextedit.h"

#include "support/scriptedseams.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// What a screen reader or voice control changes through the accessibility interfaces (actions,
// editable text, values) is stored exactly as a hand's change would be.
class AccessibilityTest : public QObject
{
    Q_OBJECT

    struct Fixture : ScriptedSeams
    {
        // Declared before the application, so it is destroyed after it: the data folder still
        // exists while the application shuts down.
        QTemporaryDir dir;
        std::unique_ptr<Application> app;

        Fixture()
        {
            app = std::make_unique<Application>(environment(dir.path() + u"/data"_s));
            app->start();
        }
        // A fresh program on the same data folder: what a restart would show.
        void restart()
        {
            // The old application has to be gone before the new one opens the same folder.
            // Assigning alone would build the new one while the old still lived.
            app.reset();
            app = std::make_unique<Application>(environment(dir.path() + u"/data"_s));
            app->start();
        }
        QCheckBox* settingsSwitch(const QString& name)
        {
            // Opens the settings first, so that there is a view to find among the top-level
            // windows. The switch is looked up by object name, and the result is null when it is
            // not there.
            app->showSettings();
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* view = qobject_cast<SettingsView*>(w))
                    return view->findChild<QCheckBox*>(name);
            }
            return nullptr;
        }
    };

    static QAccessibleInterface* accessible(QWidget* widget)
    {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
        // QVERIFY returns without a value and cannot be used in a function that returns a pointer,
        // so a missing interface ends the run here.
        if (!iface)
            qFatal("no accessible interface");
        return iface;
    }

    static void doAction(QWidget* widget, const QString& action)
    {
        QAccessibleActionInterface* actions = accessible(widget)->actionInterface();
        QVERIFY(actions);
        // On failure the message lists the action names that the widget does offer.
        QVERIFY2(actions->actionNames().contains(action), qPrintable(actions->actionNames().join(u',')));
        actions->doAction(action);
    }

    static QAccessibleEditableTextInterface* editable(QWidget* widget)
    {
        return accessible(widget)->editableTextInterface();
    }

private Q_SLOTS:
    // Switched on by hand, so that the tests do not depend on an assistive tool being attached.
    void initTestCase() { QAccessible::setActive(true); }

    void settingsSwitchToggledByItsAction()
    {
        Fixture f;
        QCheckBox* movies = f.settingsSwitch(u"intToggle2"_s);
        QCheckBox* append = f.settingsSwitch(u"intToggle0"_s);
        doAction(movies, QAccessibleActionInterface::toggleAction());
        doAction(append, QAccessibleActionInterface::toggleAction());
        QVERIFY(movies->isChecked());
        QCOMPARE(f.app->store().storedInteger(u"IntKeyToggle2"), std::optional<qint64>(1));
        // The second toggle turns the switch off again. The store must then hold an explicit 0,
        // which differs from holding nothing (nullopt).
        doAction(append, QAccessibleActionInterface::toggleAction());
        QCOMPARE(f.app->store().storedInteger(u"IntKeyToggle0"), std::optional<qint64>(0));
        f.restart();
        QVERIFY(f.settingsSwitch(u"intToggle2"_s)->isChecked());
        QVERIFY(!f.settingsSwitch(u"intToggle0"_s)->isChecked());
    }

    // A value the store holds is shown, never written back: 5 shows off and stays 5.
    void storedValuesAreNotEchoedBack()
    {
        Fixture f;
        f.app->store().setInteger(Keys::Toggle3, 5);
        QCheckBox* anime = f.settingsSwitch(u"intToggle3"_s);
        QVERIFY(!anime->isChecked());
        // Going from 5 to 1 and on to 7 makes the box change its state both ways, the moments at
        // which an echoed 0 or 1 would overwrite the stored number.
        f.app->store().setInteger(Keys::Toggle3, 1);
        QVERIFY(anime->isChecked());
        f.app->store().setInteger(Keys::Toggle3, 7);
        QVERIFY(!anime->isChecked());
        QCOMPARE(f.app->store().storedInteger(u"IntKeyToggle3"), std::optional<qint64>(7));
    }

    void bookmarkFieldEditedThroughEditableText()
    {
        Fixture f;
        auto* window = qobject_cast<BookmarkWindow*>(f.app->openWindow(u"3"_s));
        QLineEdit* field = window->field();
        // Setting the value replaces the whole text. The inserted prefix is three characters long
        // with its space, so deleting 0 to 3 restores the earlier text, and replacing 0 to 3 then
        // swaps all of it for a text of two characters.
        accessible(field)->setText(QAccessible::Value, u"第3章"_s);
        QCOMPARE(f.app->store().text(Keys::Bookmark), u"第3章"_s);
        QCOMPARE(window->heading()->text(), u"第3章"_s);
        editable(field)->insertText(0, u"上巻 "_s);
        QCOMPARE(f.app->store().text(Keys::Bookmark), u"上巻 第3章"_s);
        editable(field)->deleteText(0, 3);
        QCOMPARE(f.app->store().text(Keys::Bookmark), u"第3章"_s);
        editable(field)->replaceText(0, 3, u"終章"_s);
        QCOMPARE(window->heading()->text(), u"終章"_s);
        // Return acts on what the field shows now: emptied, it becomes the default note.
        editable(field)->deleteText(0, 2);
        // Emptying the field stores an empty string as it is; the default note appears only with
        // Return.
        QCOMPARE(f.app->store().text(Keys::Bookmark), QString());
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(f.app->store().text(Keys::Bookmark), u"＝＝＝しおり＝＝＝"_s);
        QCOMPARE(field->text(), u"＝＝＝しおり＝＝＝"_s);
    }

    void editorsEditedThroughEditableText()
    {
        Fixture f;
        // One editor each from the panel and from windows 1 and 2; findChild stops at the first it
        // finds.
        QList<BoundTextEdit*> editors{f.app->panel()->findChild<BoundTextEdit*>()};
        for (const QString& id : {u"1"_s, u"2"_s})
            editors << f.app->openWindow(id)->findChild<BoundTextEdit*>();
        for (BoundTextEdit* editor : editors) {
            QVERIFY(editor);
            // The edits are made in front of whatever the editor already holds, and that remainder
            // must come through unchanged.
            const QString before = f.app->store().text(editor->key());
            editable(editor)->insertText(0, u"読み上げ\n入力"_s);
            QCOMPARE(f.app->store().text(editor->key()), u"読み上げ\n入力"_s + before);
            // The first four characters become two, which leaves the line break at position 2;
            // deleting 2 to 3 removes it and joins the two words.
            editable(editor)->replaceText(0, 4, u"音声"_s);
            editable(editor)->deleteText(2, 3);
            QCOMPARE(f.app->store().text(editor->key()), u"音声入力"_s + before);
        }
    }

    void fontSlidersMovedThroughTheValueInterface()
    {
        Fixture f;
        // The two sliders are checked in different places: the panel reports its own size, the
        // reading window's size is in the application state.
        auto* panelSlider = f.app->panel()->findChild<QSlider*>();
        accessible(panelSlider)->valueInterface()->setCurrentValue(22);
        QCOMPARE(f.app->panel()->fontSize(), 22.0);
        auto* readingSlider = f.app->openWindow(u"1"_s)->findChild<QSlider*>();
        accessible(readingSlider)->valueInterface()->setCurrentValue(31);
        QCOMPARE(f.app->state().fontSize(), 31.0);
    }
};

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
