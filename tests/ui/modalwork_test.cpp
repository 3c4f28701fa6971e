#include "ui/modalwork.h"

#include <QApplication>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <future>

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

// Sees every progress display as it is shown, however briefly.
class ProgressWatch : public QObject
{
public:
    ProgressWatch() { qApp->installEventFilter(this); }
    ~ProgressWatch() override { qApp->removeEventFilter(this); }

    QList<QPointer<QProgressDialog>> shown; // each display once
    std::function<void(QProgressDialog&)> onShow;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            // The platform may tell of the same showing once more.
            auto* progress = qobject_cast<QProgressDialog*>(watched);
            if (progress && !shown.contains(progress)) {
                shown << progress;
                if (onShow)
                    onShow(*progress);
            }
        }
        return false;
    }
};

// The work's gate: it waits here until the test opens it (or a minute has passed, which fails
// the test instead of hanging it).
struct Gate
{
    std::promise<void> promise;
    std::shared_future<void> future = promise.get_future().share();

    void open() { promise.set_value(); }
    bool passed() const { return future.wait_for(std::chrono::minutes(1)) == std::future_status::ready; }
};

} // namespace

// The one way the program waits for long work (loading a file, writing a PDF): off the main
// thread, no display for quick work, a display with a working "キャンセル" for slow work.
class ModalWorkTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The work waits for a word that the main thread's event loop gives, so the caller keeps it
    // running meanwhile; it ends long before its hour-long delay, however slow the machine.
    void quickWorkRunsOffTheMainThreadWithoutADisplay()
    {
        ProgressWatch watch;
        Gate gate;
        QTimer::singleShot(0, this, [&gate] { gate.open(); });
        QThread* ranOn = nullptr;
        bool passed = false;
        const bool finished =
            runModalWork(nullptr, {u"読み込んでいます…"_s, {}, Qt::WindowModal, std::chrono::hours(1)},
                         [&](const PercentProgress& progress, const std::atomic<bool>&) {
                             ranOn = QThread::currentThread();
                             passed = gate.passed();
                             progress(100);
                         });
        QVERIFY(finished);
        QVERIFY(passed);
        QVERIFY(ranOn && ranOn != QThread::currentThread());
        QCOMPARE(watch.shown.size(), 0);
        QVERIFY(!visibleProgress());
    }

    // Every way a user dismisses the display cancels the work.
    void slowWorkShowsProgressAndCancels_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("キャンセル clicked") << u"click"_s;
        QTest::newRow("Esc") << u"escape"_s;
        QTest::newRow("window closed") << u"close"_s;
    }

    // The work reports 42 and waits, with the delay the callers use; the test lets it go on only
    // once the display has shown that figure and it has been dismissed.
    void slowWorkShowsProgressAndCancels()
    {
        QFETCH(QString, how);
        ProgressWatch watch;
        Gate gate;
        int shownValue = -1;
        QString title;
        QString label;
        QString button;
        std::atomic<bool> workHeld{false};
        bool heldWhenShown = false;
        watch.onShow = [&](QProgressDialog& progress) {
            auto* bar = progress.findChild<QProgressBar*>();
            QVERIFY(bar);
            const auto act = [&, bar, dialog = QPointer<QProgressDialog>(&progress)](int value) {
                if (value != 42 || !dialog || shownValue != -1)
                    return;
                shownValue = value;
                heldWhenShown = workHeld;
                title = dialog->windowTitle();
                label = dialog->labelText();
                auto* cancel = dialog->findChild<QPushButton*>();
                button = cancel->text();
                if (how == u"click")
                    QTest::mouseClick(cancel, Qt::LeftButton);
                else if (how == u"escape")
                    QTest::keyClick(dialog, Qt::Key_Escape);
                else
                    dialog->close();
                gate.open();
            };
            connect(bar, &QProgressBar::valueChanged, this, act);
            act(bar->value());
        };
        bool passed = false;
        std::atomic<bool> sawCancel{false};
        const bool finished =
            runModalWork(nullptr, {u"PDFを保存しています…"_s, u"PDF出力"_s, Qt::ApplicationModal},
                         [&](const PercentProgress& progress, const std::atomic<bool>& cancel) {
                             progress(42);
                             workHeld = true;
                             passed = gate.passed();
                             sawCancel = cancel.load();
                         });
        QVERIFY(!finished);
        QVERIFY(passed);
        QVERIFY(heldWhenShown);
        QVERIFY(sawCancel);
        QCOMPARE(watch.shown.size(), 1);
        QCOMPARE(shownValue, 42);
        QCOMPARE(title, u"PDF出力"_s);
        QCOMPARE(label, u"PDFを保存しています…"_s);
        QCOMPARE(button, u"キャンセル"_s);
        QVERIFY(!visibleProgress());
    }
};

QTEST_MAIN(ModalWorkTest)
#include "modalwork_test.moc"
