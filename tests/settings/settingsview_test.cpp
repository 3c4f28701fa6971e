/*
 * Drives a real settings view over a PrefStore and checks the binding in both directions: clicks
 * must reach the store, and changes in the store must reach the check boxes. The table of switches
 * ties each box to its key, and the value tests loop over it so that a box wired to the wrong key
 * is caught. Other tests measure layout, titles and size limits on the shown window. The last one
 * follows a settings window through reuse, closing and the end of its store.
 */
#include "base/prefstore.h"
#include "settings/prefcheckbox.h"
#include "settings/settingsview.h"
#include "settings/settingswindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;

// Lets an optional travel as a test-data column, written by addColumn and read back by QFETCH. The
// macro specialises a Qt template, so it has to stay at global scope, outside the anonymous
// namespace below.
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// Every switch in the window: its field, its key and its label, in the order shown.
struct Switch
{
    // The objectName of the check box, by which Window::box finds it.
    QString field;
    // The name under which the store holds the value.
    QString key;
    QString label;
};
// Order matters: the first entry is the lone switch of the first tab, and the checklist test takes
// mid(1) as the rows of the second tab. IntKeyToggle1 has no entry here, though allKeys lists it.
const QList<Switch> switches{
    {u"intToggle0"_s, u"IntKeyToggle0"_s, u"追加読込（テキストファイル）"_s},
    {u"intToggle2"_s, u"IntKeyToggle2"_s, u"映画"_s},
    {u"intToggle3"_s, u"IntKeyToggle3"_s, u"アニメ"_s},
    {u"intToggle4"_s, u"IntKeyToggle4"_s, u"チャット型"_s},
    {u"intToggle5"_s, u"IntKeyToggle5"_s, u"自律型"_s},
    {u"intToggle6"_s, u"IntKeyToggle6"_s, u"座席"_s},
    {u"intToggle7"_s, u"IntKeyToggle7"_s, u"磁気"_s},
    {u"intToggle8"_s, u"IntKeyToggle8"_s, u"ブランド"_s},
};

// The keys that keysHoldingValues probes. The list is wider than the switches table, so a stray
// write to a key without a box, such as IntKeyToggle1, is noticed too; a key left out of it would
// go unseen.
const QStringList allKeys{u"StringKeyST90"_s, u"StringKeyST70"_s, u"StringKeyST7"_s,  u"SioriField"_s,
                          u"IntKeyToggle0"_s, u"IntKeyToggle1"_s, u"IntKeyToggle2"_s, u"IntKeyToggle3"_s,
                          u"IntKeyToggle4"_s, u"IntKeyToggle5"_s, u"IntKeyToggle6"_s, u"IntKeyToggle7"_s,
                          u"IntKeyToggle8"_s};

// Finds the key object for a name, as setInteger takes an IntKey while the switches table holds
// names only. An unknown name ends the whole run: qFatal does not return, so no fallback value is
// needed.
IntKey intKey(const QString& name)
{
    for (const IntKey& key : Keys::diaryIntegers) {
        if (key.name == name)
            return key;
    }
    qFatal("unknown key");
}

// Values written "by other means": straight into the store as if read back from disk.
void preload(PrefStore& store, const QHash<QString, qint64>& values)
{
    StoredValues stored;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        stored.integers.insert(it.key(), it.value());
    // Loading, unlike a write, leaves the store without unsaved changes; shownState relies on that
    // when it checks that showing a value saves nothing.
    store.load(stored);
}

// The result follows the order of allKeys, so it can be compared with a literal list. A stored 0
// counts as held: the click test ends on 0 for some rows and still expects its key here.
QStringList keysHoldingValues(const PrefStore& store)
{
    QStringList held;
    for (const QString& key : allKeys) {
        if (store.holdsValue(key))
            held << key;
    }
    return held;
}

// A shown settings view with helpers to find, click and measure its widgets. It works on the
// caller's store, so a test declares the store first and lets it outlive the view.
struct Window
{
    explicit Window(PrefStore& store)
        : view(store)
    {
        view.show();
        // Mouse clicks and geometry need a window that is really on screen, so wait until the
        // platform has exposed it.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }
    // A missing box is fatal, so callers may use the pointer without checking it.
    QCheckBox* box(const QString& field) const
    {
        auto* found = view.findChild<QCheckBox*>(field);
        if (!found)
            qFatal("no check box %s", qPrintable(field));
        return found;
    }
    // A real mouse click, on the tab that holds the box.
    void click(const QString& field)
    {
        QCheckBox* target = box(field);
        // Turns to the page that contains the box, found by ancestry, so a test need not know
        // which tab holds a switch. Without this a box on the other page would be hidden and fail
        // the check below.
        for (int i = 0; i < view.tabView()->count(); ++i) {
            if (view.tabView()->widget(i)->isAncestorOf(target))
                view.tabView()->setCurrentIndex(i);
        }
        QVERIFY(target->isVisible());
        QTest::mouseClick(target, Qt::LeftButton);
    }
    // Puts widgets from different depths into one coordinate system so that their edges can be
    // compared. mapTo requires that the ancestor really is a parent, direct or not, of the child.
    QRect geometryIn(QWidget* child, QWidget* ancestor) const
    {
        return QRect(child->mapTo(ancestor, QPoint(0, 0)), child->size());
    }

    SettingsView view;
};

} // namespace

// The class has no members: each test builds its own store and view, so the order of the slots
// does not matter. A slot ending in _data supplies the rows with which the slot of the same name
// is run.
class SettingsViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Opening the window and turning its pages must not write defaults for keys that were never
    // set.
    void openingWritesNothing()
    {
        PrefStore store;
        // Attached before the window is built, so a write made during construction would be
        // counted too.
        QSignalSpy changes(&store, &PrefStore::integerChanged);
        Window w(store);
        w.view.tabView()->setCurrentIndex(1);
        w.view.tabView()->setCurrentIndex(0);
        for (const Switch& s : switches)
            QVERIFY(!w.box(s.field)->isChecked());
        QCOMPARE(keysHoldingValues(store), QStringList());
        QVERIFY(!store.hasUnsavedChanges());
        QCOMPARE(changes.count(), 0);
    }

    // Only an exact 1 shows as on; no value and other numbers show as off.
    void shownState_data()
    {
        QTest::addColumn<std::optional<qint64>>("stored");
        QTest::addColumn<bool>("shownOn");
        QTest::newRow("nothing stored") << std::optional<qint64>() << false;
        QTest::newRow("0") << std::optional<qint64>(0) << false;
        QTest::newRow("1") << std::optional<qint64>(1) << true;
        QTest::newRow("2 written by other means") << std::optional<qint64>(2) << false;
        QTest::newRow("-1 written by other means") << std::optional<qint64>(-1) << false;
        // The value is 4294967297, whose low 32 bits are 1. A binding that narrowed it to a 32-bit
        // int would show the switch as on.
        QTest::newRow("2^32+1 is not 1") << std::optional<qint64>((qint64(1) << 32) + 1) << false;
    }
    // Stores the value under one key at a time and then looks at all the boxes, each time with a
    // fresh store and window.
    void shownState()
    {
        QFETCH(std::optional<qint64>, stored);
        QFETCH(bool, shownOn);
        for (const Switch& s : switches) {
            PrefStore store;
            // An empty optional skips the load, so the key is absent rather than 0.
            if (stored)
                preload(store, {{s.key, *stored}});
            Window w(store);
            // With 1 under IntKeyToggle3, for example, intToggle3 must be checked and the other
            // seven clear.
            for (const Switch& other : switches)
                QCOMPARE(w.box(other.field)->isChecked(), other.field == s.field && shownOn);
            // Showing an odd value such as 2 as off must not rewrite it.
            QVERIFY(!store.hasUnsavedChanges());
        }
    }

    // Clicking twice from each starting value: on stores 1, off stores 0, and no other key moves.
    void clicksStoreOneAndZero_data()
    {
        QTest::addColumn<std::optional<qint64>>("stored");
        QTest::addColumn<qint64>("afterFirst");
        QTest::addColumn<qint64>("afterSecond");
        QTest::newRow("nothing stored") << std::optional<qint64>() << qint64(1) << qint64(0);
        QTest::newRow("0") << std::optional<qint64>(0) << qint64(1) << qint64(0);
        QTest::newRow("1") << std::optional<qint64>(1) << qint64(0) << qint64(1);
        QTest::newRow("2 shows off, so a click stores 1")
            << std::optional<qint64>(2) << qint64(1) << qint64(0);
    }
    void clicksStoreOneAndZero()
    {
        QFETCH(std::optional<qint64>, stored);
        QFETCH(qint64, afterFirst);
        QFETCH(qint64, afterSecond);
        for (const Switch& s : switches) {
            PrefStore store;
            if (stored)
                preload(store, {{s.key, *stored}});
            Window w(store);
            // Created after the preload and the window, so that it counts the clicks alone.
            QSignalSpy changes(&store, &PrefStore::integerChanged);

            w.click(s.field);
            QCOMPARE(store.storedInteger(s.key), std::optional<qint64>(afterFirst));
            // Starting from 1, the first click gives 0 and a clear box, the second 1 and a checked
            // one. Starting from 2 the box is clear, so the first click gives 1.
            QCOMPARE(w.box(s.field)->isChecked(), afterFirst == 1);
            w.click(s.field);
            QCOMPARE(store.storedInteger(s.key), std::optional<qint64>(afterSecond));
            QCOMPARE(w.box(s.field)->isChecked(), afterSecond == 1);

            // Switching off stores 0 and does not remove the key, so the key is held whichever way
            // the row ends.
            QCOMPARE(keysHoldingValues(store), QStringList{s.key});
            // One signal for each click; a box that answered the store's notification with another
            // write could raise the count.
            QCOMPARE(changes.count(), 2);
            // The first argument of the signal names the key that changed.
            QCOMPARE(changes[0][0].toString(), s.key);
            QCOMPARE(changes[1][0].toString(), s.key);
        }
    }

    // A change made elsewhere (another window, another binding) shows at once and is not echoed.
    void followsChangesMadeElsewhere()
    {
        PrefStore store;
        Window w(store);
        for (const Switch& s : switches) {
            const IntKey key = intKey(s.key);
            store.setInteger(key, 1);
            QVERIFY(w.box(s.field)->isChecked());
            // No click writes 2, yet the box has to turn off for it. If the box answered its own
            // change by writing 0, the stored 2 would be lost, which the check on the store would
            // show.
            store.setInteger(key, 2);
            QVERIFY(!w.box(s.field)->isChecked());
            QCOMPARE(store.storedInteger(s.key), std::optional<qint64>(2));
            // Back to 1 first, so that the following 0 has a checked box to clear.
            store.setInteger(key, 1);
            store.setInteger(key, 0);
            QVERIFY(!w.box(s.field)->isChecked());
        }
        // Two windows on one key agree.
        SettingsView second(store);
        // The loop left this key at 0, so one click turns it on. The second view was never shown
        // and follows through the shared store alone.
        w.click(u"intToggle5"_s);
        QVERIFY(second.findChild<QCheckBox*>(u"intToggle5"_s)->isChecked());
    }

    // The expected texts are literals rather than entries of the switches table, so a slip in that
    // table cannot hide one in the window.
    void tabsLabelsAndOrder()
    {
        PrefStore store;
        Window w(store);
        QTabWidget* tabs = w.view.tabView();
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->tabText(0), u"設定"_s);
        QCOMPARE(tabs->tabText(1), u"チェック"_s);
        // From the desktop's theme or bundled with the program, but drawn either way.
        QVERIFY(!tabs->tabIcon(0).pixmap(16, 16).isNull());
        QVERIFY(!tabs->tabIcon(1).pixmap(16, 16).isNull());
        QCOMPARE(tabs->currentIndex(), 0);

        // Tab 1: one switch and nothing else.
        QList<QWidget*> first;
        for (QWidget* child : tabs->widget(0)->findChildren<QWidget*>())
            first << child;
        // findChildren searches the whole subtree, so a single hit also rules out captions and
        // container widgets on this page.
        QCOMPARE(first.size(), 1);
        QCOMPARE(qobject_cast<QCheckBox*>(first[0])->text(), u"追加読込（テキストファイル）"_s);
        QCOMPARE(first[0]->objectName(), u"intToggle0"_s);

        // Tab 2: the heading, then the seven terms, top to bottom.
        tabs->setCurrentIndex(1);
        QWidget* page = tabs->widget(1);
        QList<QWidget*> rows;
        for (QWidget* child : page->findChildren<QWidget*>()) {
            // Keeps what a user reads or presses and passes over plain containers such as the
            // checklist column.
            if (qobject_cast<QLabel*>(child) || qobject_cast<QAbstractButton*>(child))
                rows << child;
        }
        // findChildren follows the object tree, not the screen, so the rows are sorted by their
        // height on the page. The tab is made current beforehand because a page not yet shown may
        // not be laid out.
        std::sort(rows.begin(), rows.end(), [&](QWidget* a, QWidget* b) {
            return a->mapTo(page, QPoint()).y() < b->mapTo(page, QPoint()).y();
        });
        QStringList shown;
        for (QWidget* row : rows) {
            // A box is written as its text and its objectName, as in "映画 [intToggle2]", so one
            // comparison covers wording, field and order.
            if (auto* label = qobject_cast<QLabel*>(row))
                shown << label->text();
            else
                shown << qobject_cast<QCheckBox*>(row)->text() + u" ["_s + row->objectName() + u']';
        }
        QCOMPARE(shown,
                 (QStringList{u"気になる用語(順不同)"_s, u"映画 [intToggle2]"_s, u"アニメ [intToggle3]"_s,
                              u"チャット型 [intToggle4]"_s, u"自律型 [intToggle5]"_s, u"座席 [intToggle6]"_s,
                              u"磁気 [intToggle7]"_s, u"ブランド [intToggle8]"_s}));

        // No buttons anywhere besides the switches, and no fonts or colours of the window's own.
        int checkBoxes = 0;
        for (QAbstractButton* button : w.view.findChildren<QAbstractButton*>()) {
            // Check boxes are exempt from the skip: intToggle0 is on the page that is not current
            // now, yet it has to count towards the eight.
            if (!button->isVisibleTo(&w.view) && !qobject_cast<QCheckBox*>(button))
                continue; // the tab bar's scroll arrows, hidden while the tabs fit
            QVERIFY2(qobject_cast<QCheckBox*>(button), button->metaObject()->className());
            ++checkBoxes;
        }
        QCOMPARE(checkBoxes, 8);
        for (QWidget* child : w.view.findChildren<QWidget*>()) {
            // Qt sets these two attributes on a widget that was given a font or palette of its
            // own.
            QVERIFY(!child->testAttribute(Qt::WA_SetFont));
            QVERIFY(!child->testAttribute(Qt::WA_SetPalette));
            QVERIFY(child->styleSheet().isEmpty());
        }
    }

    void titleFollowsTab()
    {
        PrefStore store;
        Window w(store);
        QCOMPARE(w.view.windowTitle(), u"Setting — 設定"_s);
        w.view.tabView()->setCurrentIndex(1);
        QCOMPARE(w.view.windowTitle(), u"Checklist — チェック"_s);
        // Going back shows that the title follows each change of tab, not just the first.
        w.view.tabView()->setCurrentIndex(0);
        QCOMPARE(w.view.windowTitle(), u"Setting — 設定"_s);
    }

    void checklistRowsAre12PointsApartOnTheLeadingEdge_data()
    {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("left to right") << Qt::LeftToRight;
        QTest::newRow("right to left") << Qt::RightToLeft;
    }
    // Measures the rows as laid out on screen, once for each layout direction.
    void checklistRowsAre12PointsApartOnTheLeadingEdge()
    {
        QFETCH(Qt::LayoutDirection, direction);
        PrefStore store;
        Window w(store);
        w.view.setLayoutDirection(direction);
        w.view.tabView()->setCurrentIndex(1);
        QWidget* page = w.view.tabView()->widget(1);
        QWidget* column = page->findChild<QWidget*>(u"checklist"_s);
        QVERIFY(column);
        QTRY_VERIFY(column->isVisible());

        // The heading is row 0 and gives the edge to which the switches are compared. mid(1)
        // leaves out intToggle0, which is on the other tab.
        QList<QWidget*> rows{column->findChild<QLabel*>()};
        for (const Switch& s : switches.mid(1))
            rows << w.box(s.field);
        for (qsizetype i = 1; i < rows.size(); ++i) {
            const QRect above = w.geometryIn(rows[i - 1], page);
            const QRect below = w.geometryIn(rows[i], page);
            // QRect::bottom() is top + height - 1, hence the + 1. A row at top 0 and 20 high has
            // its bottom at 19, so the next one must start at 32: 32 - 20 = 12.
            QCOMPARE(below.top() - (above.bottom() + 1), 12);
            if (direction == Qt::LeftToRight)
                QCOMPARE(below.left(), w.geometryIn(rows[0], page).left());
            else
                QCOMPARE(below.right(), w.geometryIn(rows[0], page).right());
        }
        // The column as a whole sits in the middle of the page.
        const QRect columnRect = w.geometryIn(column, page);
        // Centres are whole pixels, so an odd amount of spare room can put them one apart.
        QVERIFY(qAbs(columnRect.center().x() - page->rect().center().x()) <= 1);
        QVERIFY(qAbs(columnRect.center().y() - page->rect().center().y()) <= 1);
    }

    void appendSwitchIsCentred()
    {
        PrefStore store;
        Window w(store);
        QWidget* page = w.view.tabView()->widget(0);
        const QRect box = w.geometryIn(w.box(u"intToggle0"_s), page);
        QVERIFY(qAbs(box.center().x() - page->rect().center().x()) <= 1);
        QVERIFY(qAbs(box.center().y() - page->rect().center().y()) <= 1);
    }

    // The label is longer than the tab view is wide in many fonts: it wraps, stays whole inside
    // the page, and every line of it answers a click.
    void appendSwitchLabelStaysWhole_data()
    {
        QTest::addColumn<QSize>("window");
        // QSize() is invalid, which the test takes as "leave the window as it opened".
        QTest::newRow("tab view at its widest") << QSize();
        QTest::newRow("narrow tab view, label over several lines") << QSize(110, 400);
    }
    void appendSwitchLabelStaysWhole()
    {
        QFETCH(QSize, window);
        PrefStore store;
        Window w(store);
        if (window.isValid())
            w.view.resize(window);
        QWidget* page = w.view.tabView()->widget(0);
        QCheckBox* box = w.box(u"intToggle0"_s);
        // The resize may take effect only after some events have run, so retry until the box lies
        // inside its page.
        QTRY_VERIFY(page->rect().contains(w.geometryIn(box, page)));
        // heightForWidth is the height the wrapped text needs at the present width; a lower box
        // would cut lines off.
        QVERIFY(box->height() >= box->heightForWidth(box->width()));
        if (window.isValid())
            QVERIFY(box->width() < box->sizeHint().width()); // wrapped
        QCOMPARE(box->text(), u"追加読込（テキストファイル）"_s);
        // Two pixels above the lower edge: in the narrow case this is the last line of the label,
        // far from the first.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() / 2, box->height() - 2));
        QCOMPARE(store.storedInteger(u"IntKeyToggle0"), std::optional<qint64>(1));
        QVERIFY(box->isChecked());
    }

    // The tab view follows the window between 100 by 100 and 200 by 500 and stops at either limit.
    void tabViewStaysWithinItsLimits_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QSize>("tabView");
        QTest::newRow("as opened") << QSize() << QSize(200, 500);
        QTest::newRow("window much larger") << QSize(900, 1000) << QSize(200, 500);
        QTest::newRow("window between the limits") << QSize(150, 300) << QSize(150, 300);
        // The tab view keeps its minimum of 100 by 100, whatever size the window itself ends up
        // with.
        QTest::newRow("window smaller than the minimum") << QSize(40, 60) << QSize(100, 100);
    }
    void tabViewStaysWithinItsLimits()
    {
        QFETCH(QSize, window);
        QFETCH(QSize, tabView);
        PrefStore store;
        Window w(store);
        if (window.isValid())
            w.view.resize(window);
        QTRY_COMPARE(w.view.tabView()->size(), tabView);
        // Centred in whatever room the window gives it.
        const QRect tabs = w.view.tabView()->geometry();
        QVERIFY(qAbs(tabs.center().x() - w.view.rect().center().x()) <= 1);
        QVERIFY(qAbs(tabs.center().y() - w.view.rect().center().y()) <= 1);
    }

    // The same QPointer goes into each call for the first store, so a request can find the window
    // that is already open.
    void oneSettingsWindowAtATime()
    {
        // Held by pointer so that the test can destroy the store while a window is still open.
        auto store = std::make_unique<PrefStore>();
        QPointer<SettingsView> window; // the application's hold on its settings window
        auto settingsWindows = [] {
            int n = 0;
            // Other widgets cast to null and add 0; a visible settings window adds 1.
            for (QWidget* w : QApplication::topLevelWidgets())
                n += qobject_cast<SettingsView*>(w) && w->isVisible();
            return n;
        };
        QPointer<SettingsView> first = showSettingsWindow(window, *store);
        QVERIFY(first && first->isVisible());
        first->tabView()->setCurrentIndex(1);
        // Minimized on the second tab, so the next request has to restore the window and also keep
        // its state.
        first->showMinimized();
        QCOMPARE(showSettingsWindow(window, *store), first.data());
        QVERIFY(!(first->windowState() & Qt::WindowMinimized));
        QCOMPARE(first->tabView()->currentIndex(), 1); // raised as it was, not rebuilt
        QCOMPARE(settingsWindows(), 1);

        // Closing ends that window; the next request makes a fresh one on the first tab.
        first->close();
        // The QPointer turns null once the window is deleted, which may need a pass through the
        // event loop after close().
        QTRY_VERIFY(!first);
        QPointer<SettingsView> second = showSettingsWindow(window, *store);
        QVERIFY(second);
        QCOMPARE(second->tabView()->currentIndex(), 0);
        QCOMPARE(settingsWindows(), 1);

        // A window left open goes with its store, so a new store never meets a stale window.
        store.reset();
        // Checked without waiting: the window must be gone by the time the store's destructor has
        // returned.
        QVERIFY(!second);
        PrefStore other;
        SettingsView* third = showSettingsWindow(window, other);
        // click() works on a box whose page is hidden, unlike a mouse click, so there is no need
        // to turn to the second tab.
        third->findChild<QCheckBox*>(u"intToggle3"_s)->click();
        QCOMPARE(other.storedInteger(u"IntKeyToggle3"), std::optional<qint64>(1));
        // Deleted while its store still exists, so the plain pointer is still good here.
        delete third;
    }
};

QTEST_MAIN(SettingsViewTest)
#include "settingsview_test.moc"
