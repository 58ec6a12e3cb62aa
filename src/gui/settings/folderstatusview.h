#pragma once

#include <QTreeView>

namespace Qiv {

/// The folder list of the account page: a tree view whose add-folder row answers clicks only
/// inside its own rectangle, and whose folder cards show their expand arrow beside their title.
/// Enter, and Space on a row without a check box, trigger the current row (rowTriggered).
class FolderStatusView : public QTreeView
{
    Q_OBJECT
public:
    explicit FolderStatusView(QWidget *parent = nullptr);

    [[nodiscard]] QModelIndex indexAt(const QPoint &point) const override;

Q_SIGNALS:
    void rowTriggered(const QModelIndex &index);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const override;
};

} // namespace Qiv
