#pragma once

#include <QTreeView>

namespace Qiv {

/// The folder list of the account page: a tree view whose add-folder row answers clicks only
/// inside its own rectangle, and whose folder cards show their expand arrow beside their title.
class FolderStatusView : public QTreeView
{
    Q_OBJECT
public:
    explicit FolderStatusView(QWidget *parent = nullptr);

    [[nodiscard]] QModelIndex indexAt(const QPoint &point) const override;

protected:
    void drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const override;
};

} // namespace Qiv
