#include "pagepreviewmodel.h"

#include "pdfexportjob.h"

using namespace Qt::Literals::StringLiterals;

PagePreviewModel::PagePreviewModel(const PdfExportJob& job, QSize thumbnail, QObject* parent)
    : QAbstractListModel(parent), m_job(job), m_thumbnail(thumbnail), m_pixmaps(64)
{
}

void PagePreviewModel::setPageCount(int count)
{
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
        auto* pixmap = new QPixmap(QPixmap::fromImage(m_job.renderPage(page, m_thumbnail)));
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
