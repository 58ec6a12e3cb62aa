#pragma once

#include <QObject>

namespace Qiv {

class FolderStatusModel;
class FolderStatusView;

/// Shows the pointing hand over the clickable areas of a folder card (its message area and its
/// more-options button) and the arrow elsewhere in the folder list. Install it as event filter of
/// the list's viewport; it never consumes an event.
class MouseCursorChanger : public QObject
{
    Q_OBJECT
public:
    MouseCursorChanger(FolderStatusView *folderList, FolderStatusModel *model, QObject *parent);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    FolderStatusView *_folderList;
    FolderStatusModel *_model;
};

} // namespace Qiv
