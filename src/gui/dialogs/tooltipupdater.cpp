#include "dialogs/tooltipupdater.h"

#include <QCursor>
#include <QHelpEvent>
#include <QToolTip>
#include <QTreeView>

namespace Qiv {

ToolTipUpdater::ToolTipUpdater(QTreeView *treeView)
    : QObject(treeView)
    , _treeView(treeView)
{
    connect(_treeView->model(), &QAbstractItemModel::dataChanged, this, &ToolTipUpdater::dataChanged);
    _treeView->viewport()->installEventFilter(this);
}

bool ToolTipUpdater::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::ToolTip)
        _toolTipPos = static_cast<QHelpEvent *>(event)->globalPos();
    return false;
}

void ToolTipUpdater::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    if (!QToolTip::isVisible() || !roles.contains(Qt::ToolTipRole) || _toolTipPos.isNull())
        return;
    // indexAt takes viewport coordinates: below the header, not those of the view itself.
    const QModelIndex index = _treeView->indexAt(_treeView->viewport()->mapFromGlobal(QCursor::pos()));
    if (topLeft == bottomRight && index != topLeft)
        return;
    QToolTip::showText(_toolTipPos, _treeView->model()->data(index, Qt::ToolTipRole).toString());
}

} // namespace Qiv

#include "moc_tooltipupdater.cpp"
