#include "tray/sortedactivitylistmodel.h"

#include "activity/activitylistmodel.h"

namespace Qiv {

SortedActivityListModel::SortedActivityListModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    sort(0, Qt::AscendingOrder);
}

bool SortedActivityListModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const auto activity
        = [](const QModelIndex &index) { return index.data(ActivityListModel::ActivityRole).value<Activity>(); };
    return activity(left) < activity(right);
}

} // namespace Qiv

#include "moc_sortedactivitylistmodel.cpp"
