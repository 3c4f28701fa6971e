/*
 * Runs runModalWork once with work that ends at once and once with work that lasts until it is
 * cancelled. The call blocks the test, so a QTimer on the main thread looks for the progress
 * dialog meanwhile, which needs runModalWork to keep handling events. The work leaves its findings
 * in local variables that are read after the call returns, so it must be over by then.
 */
#include "ui/modalwork.h"

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>

using namespace Qt::Literals::StringLiterals;

namespace {

// The visible progress display, if one is shown.
QProgressDialog* visibleProgress()
{
    // The dialog is not handed to the caller, so it has to be found among the application's
    // top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* progress = qobject_cast<QProgressDialog*>(w);
        if (progress && progress->isVisible())
            return progress;
    }
    return nullptr;
}

} // namespace

// The one way the program waits for long work (loading a file, writing a PDF): off the main
// thread, no display for quick work, a display with a working "キャンセル" for slow work.
class ModalWorkTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quickWorkRunsOffTheMainThreadWithoutADisplay()
    {
        QThread* ranOn = nullptr;
        bool displayed = false;
        QTimer watch;
        // One sighting is enough: displayed stays true even if the dialog is gone by the next
        // tick.
        connect(&watch, &QTimer::timeout, this, [&] { displayed = displayed || visibleProgress(); });
        watch.start(10);
        const bool finished = runModalWork(nullptr, {u"読み込んでいます…"_s, {}, Qt::WindowModal},
                                           [&](const PercentProgress& progress, const std::atomic<bool>&) {
                                               ranOn = QThread::currentThread();
                                               progress(100);
                                           });
        QVERIFY(finished);
        QVERIFY(ranOn && ranOn != QThread::currentThread());
        QVERIFY(!displayed);
    }

    void slowWorkShowsProgressAndCancels()
    {
        int shownValue = -1;
        QString title;
        QString label;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            QProgressDialog* progress = visibleProgress();
            // The work reports 42, so waiting for at least 40 delays the click until that report
            // has reached the dialog; an earlier tick would record a lower value.
            if (!progress || progress->value() < 40)
                return;
            shownValue = progress->value();
            title = progress->windowTitle();
            label = progress->labelText();
            QCOMPARE(progress->findChild<QPushButton*>()->text(), u"キャンセル"_s);
            QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
        });
        watch.start(20);
        std::atomic<bool> sawCancel{false};
        const bool finished =
            runModalWork(nullptr, {u"PDFを保存しています…"_s, u"PDF出力"_s, Qt::ApplicationModal},
                         [&](const PercentProgress& progress, const std::atomic<bool>& cancel) {
                             progress(42);
                             // Up to a minute; the test cancels long before.
                             for (int i = 0; i < 6000 && !cancel; ++i)
                                 QThread::msleep(10);
                             // Tells a loop ended by the flag from one that ran through all 6000
                             // waits of 10 ms, which is a minute.
                             sawCancel = cancel.load();
                         });
        QVERIFY(!finished);
        QVERIFY(sawCancel);
        QCOMPARE(shownValue, 42);
        QCOMPARE(title, u"PDF出力"_s);
        QCOMPARE(label, u"PDFを保存しています…"_s);
        QVERIFY(!visibleProgress());
    }
};

QTEST_MAIN(ModalWorkTest)
#include "modalwork_test.moc"
