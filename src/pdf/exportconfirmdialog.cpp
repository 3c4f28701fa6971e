/*
 * Shows an export job's destination, page size, page count and page previews in a dialog that ends
 * in accept or reject. The preview starts with its first page while a worker thread counts; the
 * watcher then brings the count back to the dialog's thread, which updates the label and the
 * model. The job is held by reference and used by both threads, so it must outlive the dialog.
 */
#include "pdf/exportconfirmdialog.h"

#include "pdf/pagepreviewmodel.h"
#include "pdf/pdfexportjob.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::Literals::StringLiterals;

namespace {

// Half size: a page of 550 × 842 pt fits the dialog with room for the texts.
const QSize kThumbnail(275, 421);

QString sizeText(QSizeF points)
{
    return u"ページサイズ: %1 × %2 pt"_s.arg(qRound(points.width())).arg(qRound(points.height()));
}

} // namespace

ExportConfirmDialog::ExportConfirmDialog(const PdfExportJob& job, QWidget* parent)
    : QDialog(parent)
    , m_job(job)
    , m_model(new PagePreviewModel(job, kThumbnail, this))
    , m_preview(new QListView(this))
    , m_pages(new QLabel(u"ページ数: 計算中…"_s, this))
{
    setWindowTitle(u"PDF出力"_s);

    auto* destination = new QLabel(u"保存先: %1"_s.arg(job.destination()), this);
    destination->setTextInteractionFlags(Qt::TextSelectableByMouse);
    destination->setWordWrap(true);

    m_preview->setModel(m_model);
    m_preview->setViewMode(QListView::IconMode);
    m_preview->setFlow(QListView::TopToBottom);
    m_preview->setWrapping(false);
    m_preview->setMovement(QListView::Static);
    m_preview->setUniformItemSizes(true);
    m_preview->setIconSize(kThumbnail);
    m_preview->setSpacing(8);
    m_preview->setSelectionMode(QAbstractItemView::NoSelection);
    m_preview->setMinimumSize(kThumbnail.width() + 48, kThumbnail.height() + 48);

    auto* buttons = new QDialogButtonBox(this);
    m_save = buttons->addButton(u"保存"_s, QDialogButtonBox::AcceptRole);
    m_cancel = buttons->addButton(u"キャンセル"_s, QDialogButtonBox::RejectRole);
    m_save->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(destination);
    layout->addWidget(m_pages);
    layout->addWidget(new QLabel(sizeText(PdfExportJob::pageSizePoints()), this));
    layout->addWidget(m_preview, 1);
    layout->addWidget(buttons);

    // Connected before setFuture, so that a count that ends at once is not missed.
    connect(&m_counting, &QFutureWatcher<int>::finished, this, [this] {
        if (!m_stopCounting.load())
            showPageCount(m_counting.result());
    });
    m_counting.setFuture(QtConcurrent::run([this] { return m_job.pageCount(&m_stopCounting); }));
}

ExportConfirmDialog::~ExportConfirmDialog()
{
    // The worker reaches m_job and m_stopCounting through this dialog, so the members must not go
    // before it ends. The flag is set first to ask the count to stop early; the wait then lasts
    // until it has.
    m_stopCounting = true;
    m_counting.waitForFinished();
}

QString ExportConfirmDialog::pageCountText() const
{
    return m_pages->text();
}

void ExportConfirmDialog::showPageCount(int count)
{
    m_pages->setText(u"ページ数: %1"_s.arg(count));
    m_model->setPageCount(count);
    // Emitted last, so that listeners find the label and the rows already up to date.
    Q_EMIT pagesCounted(count);
}
