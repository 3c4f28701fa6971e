/*
 * Gives the preview list one row per page and renders a page's picture inside data(), on the
 * caller's thread. Up to 64 pictures stay cached by page number; an evicted page is rendered again
 * when next asked for.
 */
#include "pdf/pagepreviewmodel.h"

#include "pdf/pdfexportjob.h"

#include <QPainter>

using namespace Qt::Literals::StringLiterals;

PagePreviewModel::PagePreviewModel(const PdfExportJob& job, QSize thumbnail, QObject* parent)
    : QAbstractListModel(parent)
    , m_job(job)
    , m_thumbnail(thumbnail)
    , m_pixmaps(64)
{
}

void PagePreviewModel::setPageCount(int count)
{
    // Rows are only ever added: the first exists from the start, so a count of 5 inserts rows 1 to
    // 4, and 0 or 1 changes nothing.
    if (count <= m_rows)
        return;
    beginInsertRows({}, m_rows, count - 1);
    m_rows = count;
    endInsertRows();
}

int PagePreviewModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

QVariant PagePreviewModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows)
        return {};
    const int page = index.row();
    switch (role) {
    case Qt::DisplayRole:
        return QString::number(page + 1);
    case Qt::DecorationRole: {
        if (QPixmap* cached = m_pixmaps.object(page))
            return *cached;
        QImage image = m_job.renderPage(page, m_thumbnail);
        {
            // A hairline edge shows where the white page ends on the white list.
            QPainter edge(&image);
            edge.setPen(Qt::gray);
            edge.drawRect(image.rect().adjusted(0, 0, -1, -1));
        }
        auto* pixmap = new QPixmap(QPixmap::fromImage(image));
        // Copied before the insert, because the cache then owns the pixmap and may delete it; the
        // copy shares its pixels.
        const QPixmap copy = *pixmap;
        m_pixmaps.insert(page, pixmap);
        return copy;
    }
    case Qt::SizeHintRole:
        return m_thumbnail + QSize(8, 28);
    default:
        return {};
    }
}
