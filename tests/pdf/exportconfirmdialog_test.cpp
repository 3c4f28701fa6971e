#include "pdf/exportconfirmdialog.h"
#include "pdf/pagebreaks.h"
#include "pdf/pdfexportjob.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

QStringList labelTexts(const QWidget& w)
{
    QStringList out;
    for (const QLabel* label : w.findChildren<QLabel*>())
        out << label->text();
    return out;
}

// Lines are numbered from 0 and each ends in a line break, so the count sets how many pages the
// text fills.
QString lines(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += u"%1 読書を予定しました。\n"_s.arg(i);
    return text;
}

} // namespace

class ExportConfirmDialogTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void showsDestinationSizeAndPages()
    {
        const PdfExportJob job(lines(120), u"/home/u/Downloads/作業日報.pdf"_s);
        ExportConfirmDialog dialog(job);
        QCOMPARE(dialog.windowTitle(), u"PDF出力"_s);
        QVERIFY(labelTexts(dialog).contains(u"保存先: /home/u/Downloads/作業日報.pdf"_s));
        QVERIFY(labelTexts(dialog).contains(u"ページサイズ: 550 × 842 pt"_s));
        QCOMPARE(dialog.pageCountText(), u"ページ数: 計算中…"_s);
        // No event has been processed since construction, so the count cannot have been delivered
        // yet and the preview offers a single page.
        QCOMPARE(dialog.preview()->model()->rowCount(), 1);

        // The spy must be in place before wait() runs the event loop, or the signal would be
        // missed.
        QSignalSpy counted(&dialog, &ExportConfirmDialog::pagesCounted);
        QVERIFY(counted.wait());
        const int pages = job.pageCount();
        // With a single page the row count would not change, and the comparisons below would prove
        // nothing about the update.
        QVERIFY(pages > 1);
        QCOMPARE(counted.at(0).at(0).toInt(), pages);
        QCOMPARE(dialog.pageCountText(), u"ページ数: %1"_s.arg(pages));
        QCOMPARE(dialog.preview()->model()->rowCount(), pages);

        const QAbstractItemModel* model = dialog.preview()->model();
        const QPixmap last = model->data(model->index(pages - 1, 0), Qt::DecorationRole).value<QPixmap>();
        // Half the page size in each direction: 550 × 842 becomes 275 × 421.
        QCOMPARE(last.size(), QSize(275, 421));
        QCOMPARE(model->data(model->index(pages - 1, 0), Qt::DisplayRole).toString(), QString::number(pages));
    }

    void buttonsAnswer_data()
    {
        QTest::addColumn<bool>("save");
        QTest::newRow("save") << true;
        QTest::newRow("cancel") << false;
    }
    void buttonsAnswer()
    {
        QFETCH(bool, save);
        const PdfExportJob job(u"本文"_s, u"/tmp/x.pdf"_s);
        ExportConfirmDialog dialog(job);
        QCOMPARE(dialog.saveButton()->text(), u"保存"_s);
        QCOMPARE(dialog.cancelButton()->text(), u"キャンセル"_s);
        // open() returns at once, unlike exec(), so the click below can be sent from the same
        // function.
        dialog.open();
        QTest::mouseClick(save ? dialog.saveButton() : dialog.cancelButton(), Qt::LeftButton);
        QCOMPARE(dialog.result(), save ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
    }

    // Yesterday's report left its pages in the run's cache. Today's confirmation shows the count
    // of the log with today's entries without laying yesterday's pages out again: a gate holds
    // the layout of any of them (all but the last, which today's lines may go on) for as long as
    // the test runs, and the count arrives all the same, the count of a fresh layout.
    void countArrivesWithoutLayingOutKnownPages()
    {
        PageBreakCache cache;
        const QString yesterday = lines(4000);
        const int yesterdayPages = PdfExportJob(yesterday, {}, &cache).pageCount();
        QVERIFY(yesterdayPages > 20);
        const QString today = yesterday + lines(60);
        const int expected = PdfExportJob(today, {}, nullptr).pageCount();

        PdfExportJob job(today, u"/tmp/x.pdf"_s, &cache);
        QSemaphore gate;
        std::atomic<int> held{0}, laidOut{0};
        job.setLayoutHook([&](int index) {
            ++laidOut;
            if (index < yesterdayPages - 1) {
                ++held;
                gate.acquire();
            }
        });
        ExportConfirmDialog dialog(job);
        // Opened before the dialog closes, so that a failing test ends instead of waiting on it.
        const struct Opened
        {
            QSemaphore& gate;
            ~Opened() { gate.release(1 << 20); }
        } opened{gate};
        QSignalSpy counted(&dialog, &ExportConfirmDialog::pagesCounted);
        dialog.show();
        QVERIFY(counted.wait(120000) || counted.count() == 1);
        QCOMPARE(counted.takeFirst().at(0).toInt(), expected);
        QCOMPARE(dialog.pageCountText(), u"ページ数: %1"_s.arg(expected));
        QCOMPARE(held.load(), 0);
        QCOMPARE(laidOut.load(), expected - (yesterdayPages - 1));
    }

    void closesWhileCountingHugeText()
    {
        // Closing must stop the count rather than wait for 100,000 lines to be laid out.
        const PdfExportJob job(lines(100000), u"/tmp/x.pdf"_s);
        {
            ExportConfirmDialog dialog(job);
            dialog.show();
            // Gives the dialog a chance to show itself and start its work before the end of the
            // block destroys it.
            QCoreApplication::processEvents();
        }
        // The job outlives the dialog and must still render after the count was broken off.
        QVERIFY(!job.renderPage(0, QSize(55, 84)).isNull());
    }
};

QTEST_MAIN(ExportConfirmDialogTest)
#include "exportconfirmdialog_test.moc"
