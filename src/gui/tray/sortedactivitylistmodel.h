#pragma once

#include <QSortFilterProxyModel>

namespace Qiv {

/// The order in which the tray shows an activity list. Until the tray window orders rows by what
/// they ask of the user, it shows them newest first.
class SortedActivityListModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit SortedActivityListModel(QObject *parent = nullptr);

protected:
    [[nodiscard]] bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};

} // namespace Qiv
