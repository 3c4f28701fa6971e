#pragma once

#include <QAbstractListModel>
#include <QCache>
#include <QPixmap>
#include <QSize>

class PdfExportJob;

// One row per page; a page's picture is drawn the first time a view asks for it, which a list
// view does only for the rows it shows.
class PagePreviewModel : public QAbstractListModel
{
    Q_OBJECT
public:
    PagePreviewModel(const PdfExportJob& job, QSize thumbnail, QObject* parent = nullptr);

    // Until the count is known the model shows the first page only.
    void setPageCount(int count);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const PdfExportJob& m_job;
    const QSize m_thumbnail;
    int m_rows = 1;
    mutable QCache<int, QPixmap> m_pixmaps;
};
