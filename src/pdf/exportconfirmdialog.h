#pragma once

#include <QDialog>
#include <QFutureWatcher>

#include <atomic>

class PdfExportJob;
class PagePreviewModel;
class QLabel;
class QListView;
class QPushButton;

// Asks before an export writes anything: shows where the file goes, how many pages of which
// size it gets, and a scrollable preview of the pages. Pages are counted on a worker thread and
// previews are drawn only when scrolled into view, so a huge log opens the dialog at once.
class ExportConfirmDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ExportConfirmDialog(const PdfExportJob& job, QWidget* parent = nullptr);
    ~ExportConfirmDialog() override;

    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    QListView* preview() const { return m_preview; }
    QString pageCountText() const;

Q_SIGNALS:
    void pagesCounted(int count);

private:
    void showPageCount(int count);

    const PdfExportJob& m_job;
    PagePreviewModel* m_model;
    QListView* m_preview;
    QLabel* m_pages;
    QPushButton* m_save;
    QPushButton* m_cancel;
    std::atomic<bool> m_stopCounting{false};
    QFutureWatcher<int> m_counting;
};
