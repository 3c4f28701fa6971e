#include "app/application.h"
#include "base/prefstore.h"
#include "settings/settingsview.h"

#include "support/scriptedseams.h"

#include <QApplication>
#include <QCheckBox>
#include <QMainWindow>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

class SettingsMenuTest : public QObject
{
    Q_OBJECT

    struct Fixture : ScriptedSeams
    {
        QTemporaryDir dir;
        std::unique_ptr<Application> app;

        Fixture()
        {
            AppEnvironment env = environment(dir.path() + u"/data"_s);
            app = std::make_unique<Application>(env);
            app->start();
        }
        QMenu* applicationMenu() const
        {
            for (QAction* a : app->mainWindow()->menuBar()->actions()) {
                if (a->menu() && a->text() == u"Ostrelin")
                    return a->menu();
            }
            return nullptr;
        }
        QAction* settingsItem() const
        {
            for (QAction* a : applicationMenu()->actions()) {
                if (a->text() == u"設定…")
                    return a;
            }
            return nullptr;
        }
    };

    static QList<SettingsView*> settingsWindows()
    {
        QList<SettingsView*> out;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* view = qobject_cast<SettingsView*>(w); view && view->isVisible())
                out << view;
        }
        return out;
    }

private Q_SLOTS:
    void applicationMenuHoldsSettingsThenQuit()
    {
        Fixture f;
        QVERIFY(f.applicationMenu());
        QStringList items;
        for (QAction* a : f.applicationMenu()->actions()) {
            if (!a->isSeparator())
                items << a->text();
        }
        QCOMPARE(items, (QStringList{u"設定…"_s, u"終了"_s}));
        QVERIFY(!f.settingsItem()->shortcut().isEmpty());
        QCOMPARE(settingsWindows().size(), 0); // nothing opens it at launch
    }

    void itemOpensOneWindowOnTheProgramsStore()
    {
        Fixture f;
        f.settingsItem()->trigger();
        f.settingsItem()->trigger();
        QCOMPARE(settingsWindows().size(), 1);
        SettingsView* view = settingsWindows().first();
        QCOMPARE(view->windowTitle(), u"Setting — 設定"_s);

        f.app->store().setInteger(Keys::Toggle7, 1);
        view->tabView()->setCurrentIndex(1);
        QVERIFY(view->findChild<QCheckBox*>(u"intToggle7"_s)->isChecked());
        view->tabView()->setCurrentIndex(0);
        QTest::mouseClick(view->findChild<QCheckBox*>(u"intToggle0"_s), Qt::LeftButton);
        QCOMPARE(f.app->store().storedInteger(u"IntKeyToggle0"), std::optional<qint64>(1));
    }

    void shortcutOpensItFromAnotherWindow()
    {
        Fixture f;
        QWidget* reading = f.app->openWindow(u"1"_s);
        QVERIFY(reading);
        QApplication::setActiveWindow(reading);
        QVERIFY(QTest::qWaitForWindowActive(reading));
        QTest::keySequence(reading, f.settingsItem()->shortcut());
        QTRY_COMPARE(settingsWindows().size(), 1);
    }

    void windowGoesWithTheProgram()
    {
        auto f = std::make_unique<Fixture>();
        f->settingsItem()->trigger();
        QCOMPARE(settingsWindows().size(), 1);
        f.reset();
        QCOMPARE(settingsWindows().size(), 0);
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<SettingsView*>(w));
    }
};

QTEST_MAIN(SettingsMenuTest)
#include "settingsmenu_test.moc"
