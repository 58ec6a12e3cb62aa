/*
 * Changes how a folder tree answers clicks and keys and where it paints the arrow of its root
 * rows. Each override singles out its own case and leaves the rest to QTreeView. The rows are told
 * apart by what FolderStatusModel reports through its role and classify().
 */
#include "settings/folderstatusview.h"

#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusmodel.h"
#include "style/yubstyle.h"

#include <QKeyEvent>

namespace Qiv {

FolderStatusView::FolderStatusView(QWidget *parent)
    : QTreeView(parent)
{
    setPalette(QPalette(QColor(0, 0, 8), QColor(QStringLiteral("#FFFFFF"))));
}

QModelIndex FolderStatusView::indexAt(const QPoint &point) const
{
    // An invalid index yields no data, so a miss falls through and is returned as it is.
    const QModelIndex index = QTreeView::indexAt(point);
    if (index.data(FolderStatusModel::AddFolderButtonRole).toBool() && !visualRect(index).contains(point))
        return {};
    return index;
}

void FolderStatusView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Space toggles a check box where the row has one.
    const bool space = event->key() == Qt::Key_Space && !(current.flags() & Qt::ItemIsUserCheckable);
    // While a row is being edited these keys stay with the base class.
    if (current.isValid() && state() != EditingState && (enter || space)) {
        Q_EMIT rowTriggered(current);
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void FolderStatusView::drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const
{
    const auto model = qobject_cast<const FolderStatusModel *>(index.model());
    if (!model || model->classify(index) != FolderStatusModel::RootFolderItem) {
        QTreeView::drawBranches(painter, rect, index);
        return;
    }
    // A square cell placed so that the arrow's middle is the title's, whatever the card holds below.
    const int side = rect.width();
    // With a cell 20 wide and the title's middle at 30, the cell's top comes to 25 less
    // BranchIndicatorOffset.
    const int titleMiddle = FolderStatusDelegate::titleLine(rect).center().y();
    QTreeView::drawBranches(
        painter, QRect(rect.left(), titleMiddle - yubStyle::BranchIndicatorOffset - side / 4, side, side), index);
}

} // namespace Qiv

#include "moc_folderstatusview.cpp"
