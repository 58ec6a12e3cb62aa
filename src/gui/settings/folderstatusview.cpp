#include "settings/folderstatusview.h"

#include "settings/folderstatusmodel.h"

namespace Qiv {

FolderStatusView::FolderStatusView(QWidget *parent)
    : QTreeView(parent)
{
    setPalette(QPalette(QColor(0, 0, 8), QColor(QStringLiteral("#FFFFFF"))));
}

QModelIndex FolderStatusView::indexAt(const QPoint &point) const
{
    const QModelIndex index = QTreeView::indexAt(point);
    if (index.data(FolderStatusModel::AddFolderButtonRole).toBool() && !visualRect(index).contains(point))
        return {};
    return index;
}

} // namespace Qiv

#include "moc_folderstatusview.cpp"
