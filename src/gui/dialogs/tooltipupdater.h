#pragma once

#include <QObject>
#include <QPoint>

class QModelIndex;
class QTreeView;

namespace Qiv {

/// Shows the tooltips of a tree view's items below their rows, so that a tooltip never hides a line
/// of the row it belongs to, and keeps a visible tooltip current: when the model changes the tooltip of the item
/// under the mouse pointer while its tooltip is shown, the new text replaces it in place. The model
/// is taken when the updater is made (a model set later is not followed). Child of the view.
class ToolTipUpdater : public QObject
{
    Q_OBJECT
public:
    explicit ToolTipUpdater(QTreeView *treeView);

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private Q_SLOTS:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);

private:
    QTreeView *_treeView;
    QPoint _toolTipPos;
};

} // namespace Qiv
