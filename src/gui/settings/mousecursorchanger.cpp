/*
 * Picks the list's mouse cursor from hover moves: finds the row under the cursor, tests in the
 * same coordinates whether one of the row's clickable areas contains it, and sets the shape. The
 * event then goes on to the base filter.
 */
#include "settings/mousecursorchanger.h"

#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusmodel.h"
#include "settings/folderstatusview.h"

#include <QCursor>
#include <QEvent>
#include <QHoverEvent>

namespace Qiv {

MouseCursorChanger::MouseCursorChanger(FolderStatusView *folderList, FolderStatusModel *model, QObject *parent)
    : QObject(parent)
    , _folderList(folderList)
    , _model(model)
{
}

bool MouseCursorChanger::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::HoverMove) {
        // The position the hover event carries: the cursor's, in the list's coordinates.
        const QPoint position = static_cast<QHoverEvent *>(event)->position().toPoint();
        const QModelIndex index = _folderList->indexAt(position);
        Qt::CursorShape shape = Qt::ArrowCursor;
        // Only a valid root folder row has these areas; over other rows and over empty space,
        // where indexAt() gives an invalid index, the arrow stays.
        if (_model->classify(index) == FolderStatusModel::RootFolderItem && index.isValid()) {
            const QRect rect = _folderList->visualRect(index);
            if (FolderStatusDelegate::errorsListRect(rect).contains(position)
                || FolderStatusDelegate::optionsButtonRect(rect, _folderList->layoutDirection()).contains(position))
                shape = Qt::PointingHandCursor;
        }
        _folderList->setCursor(QCursor(shape));
    }
    return QObject::eventFilter(watched, event);
}

} // namespace Qiv

#include "moc_mousecursorchanger.cpp"
