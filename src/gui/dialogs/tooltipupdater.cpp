/*
 * Takes over the tooltips of a tree view with an event filter on its viewport. eventFilter shows
 * the text and stores its global position, which dataChanged reuses to replace the text in place.
 * A null position marks that the latest request found no text.
 */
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
    // The viewport receives the tooltip events, and their positions are then in the coordinates
    // indexAt expects.
    _treeView->viewport()->installEventFilter(this);
}

bool ToolTipUpdater::eventFilter(QObject *, QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return false;
    const auto help = static_cast<QHelpEvent *>(event);
    const QModelIndex index = _treeView->indexAt(help->pos());
    const QString text = index.data(Qt::ToolTipRole).toString();
    // Empty space gives an invalid index, whose text is empty too. Returning true keeps the view
    // from handling the event itself.
    if (text.isEmpty()) {
        _toolTipPos = {};
        QToolTip::hideText();
        return true;
    }
    // Below the row, so that the tooltip hides none of the lines the row shows.
    const QRect row = _treeView->visualRect(index);
    _toolTipPos = _treeView->viewport()->mapToGlobal(QPoint(help->pos().x(), row.bottom()));
    // Given the row's rectangle, Qt hides the tooltip once the pointer leaves the row.
    QToolTip::showText(_toolTipPos, text, _treeView->viewport(), row);
    return true;
}

void ToolTipUpdater::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    if (!QToolTip::isVisible() || !roles.contains(Qt::ToolTipRole) || _toolTipPos.isNull())
        return;
    // indexAt takes viewport coordinates: below the header, not those of the view itself.
    const QModelIndex index = _treeView->indexAt(_treeView->viewport()->mapFromGlobal(QCursor::pos()));
    // A change to one other item is ignored; a change to a range refreshes the tooltip without
    // testing whether the item lies in it.
    if (topLeft == bottomRight && index != topLeft)
        return;
    QToolTip::showText(_toolTipPos, _treeView->model()->data(index, Qt::ToolTipRole).toString());
}

} // namespace Qiv

#include "moc_tooltipupdater.cpp"
