/*
 * Sorts activities by keys computed ahead of time. Each source row has one entry in _keys at the
 * same index, and lessThan() compares only those entries. Signals of the source model update the
 * list: insertions, removals and data changes touch the rows concerned, while moves, layout
 * changes and resets rebuild it. This works only if the keys are updated before the base class
 * sorts, so the order of connections in setSourceModel() matters.
 */
#include "tray/sortedactivitylistmodel.h"

#include "activity/activitylistmodel.h"

namespace Qiv {

namespace {

bool isFailedSyncResult(SyncResult::Status status)
{
    return status == SyncResult::Problem || status == SyncResult::Error || status == SyncResult::SetupError;
}

// Every status other than these two counts as failed, so a status added to the enum later is a
// failure here until it is excluded.
bool isFailedItem(SyncFileItem::Status status)
{
    return status != SyncFileItem::NoStatus && status != SyncFileItem::Success;
}

// The weights are powers of two, so each verb outweighs all lower ones together: POST with DELETE
// is 9 and comes before REPLY, WEB and DELETE, which make 7. An unknown verb adds nothing.
int verbBit(const QByteArray &verb)
{
    if (verb == "POST")
        return 8;
    if (verb == "REPLY")
        return 4;
    if (verb == "WEB")
        return 2;
    if (verb == "DELETE")
        return 1;
    return 0;
}

/// -1 when only `left` has the flag, 1 when only `right` has it, 0 otherwise.
int preferFlag(bool left, bool right)
{
    return left == right ? 0 : (left ? -1 : 1);
}

} // namespace

SortedActivityListModel::SortKey SortedActivityListModel::SortKey::fromActivity(const Activity &activity)
{
    SortKey key;
    if (activity._type == Activity::DummyFetchingActivityType)
        key.placeholder = -1;
    else if (activity._type == Activity::DummyMoreActivitiesAvailableType)
        key.placeholder = 1;
    // The bits are combined with OR, so two links with the same verb count once.
    for (const ActivityLink &link : activity._links)
        key.actionVerbs |= verbBit(link._verb);
    key.security = activity._fileAction == QLatin1String("security");
    key.failedSyncResult = isFailedSyncResult(activity._syncResultStatus);
    key.failedItem = isFailedItem(activity._syncFileItemStatus);
    key.type = activity._type;
    key.syncResultStatus = activity._syncResultStatus;
    key.syncFileItemStatus = activity._syncFileItemStatus;
    key.dateTime = activity._dateTime;
    return key;
}

bool SortedActivityListModel::isBefore(const SortKey &left, const SortKey &right)
{
    // The placeholders first: fetching at the top, "more" at the bottom, whatever the other row is.
    if (left.placeholder != right.placeholder)
        return left.placeholder < right.placeholder;
    // The verbs by weight: the highest bit that differs decides, so the larger set comes first.
    if (left.actionVerbs != right.actionVerbs)
        return left.actionVerbs > right.actionVerbs;
    // The first flag that differs decides. A security notice therefore comes before a failed sync
    // result, even if the latter is newer.
    for (const int preference :
        {preferFlag(left.security, right.security), preferFlag(left.failedSyncResult, right.failedSyncResult),
            preferFlag(left.failedItem, right.failedItem)}) {
        if (preference != 0)
            return preference < 0;
    }
    if (left.type != right.type)
        return left.type < right.type;
    if (left.syncResultStatus != right.syncResultStatus)
        return left.syncResultStatus < right.syncResultStatus;
    if (left.syncFileItemStatus != right.syncFileItemStatus)
        return left.syncFileItemStatus < right.syncFileItemStatus;
    // Newer comes first. Equal keys give false in both directions, as a strict weak order
    // requires.
    return left.dateTime > right.dateTime;
}

SortedActivityListModel::SortedActivityListModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // Changes of a row's activity re-sort it; the base class looks only at changes of the sort role.
    setSortRole(ActivityListModel::ActivityRole);
    // The proxy keeps the source order until sort() is called. Ascending order puts the row for
    // which lessThan() is true first.
    sort(0, Qt::AscendingOrder);
}

void SortedActivityListModel::setSourceModel(QAbstractItemModel *model)
{
    if (model == sourceModel())
        return;
    // Only the connections made below are cut here; the base class manages its own.
    for (const auto &connection : std::as_const(_sourceConnections))
        disconnect(connection);
    _sourceConnections.clear();
    // Connected before the base class connects its own handlers, so that the keys are current
    // when it sorts the new rows.
    if (model) {
        const auto rebuild = [this, model] { rebuildKeys(model); };
        _sourceConnections = {
            connect(model, &QAbstractItemModel::rowsInserted, this,
                [this, model](const QModelIndex &parent, int first, int last) {
                    if (parent.isValid())
                        return;
                    // Empty keys are inserted first so that later rows keep their index. Inserting
                    // rows 2 to 4 adds three keys at 2, and the former key 2 becomes key 5;
                    // updateKeys() then fills the new ones.
                    _keys.insert(first, last - first + 1, SortKey());
                    updateKeys(model, first, last);
                }),
            connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &parent, int first, int last) {
                    if (!parent.isValid())
                        _keys.remove(first, last - first + 1);
                }),
            connect(model, &QAbstractItemModel::dataChanged, this,
                [this, model](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                    if (!topLeft.parent().isValid())
                        updateKeys(model, topLeft.row(), bottomRight.row());
                }),
            connect(model, &QAbstractItemModel::rowsMoved, this, rebuild),
            connect(model, &QAbstractItemModel::layoutChanged, this, rebuild),
            connect(model, &QAbstractItemModel::modelReset, this, rebuild),
        };
    }
    // The keys must describe the new model before the base class takes it over, since lessThan()
    // may run from then on.
    rebuildKeys(model);
    QSortFilterProxyModel::setSourceModel(model);
}

void SortedActivityListModel::rebuildKeys(const QAbstractItemModel *model)
{
    _keys.clear();
    if (!model)
        return;
    _keys.resize(model->rowCount());
    // An empty model gives a last row of -1, so the loop in updateKeys() does not run.
    updateKeys(model, 0, int(_keys.size()) - 1);
}

void SortedActivityListModel::updateKeys(const QAbstractItemModel *model, int first, int last)
{
    // The range is clipped to the existing keys, so a dataChanged with invalid indexes (row -1 to
    // -1) changes nothing.
    for (int row = qMax(first, 0); row <= last && row < _keys.size(); ++row)
        _keys[row]
            = SortKey::fromActivity(model->index(row, 0).data(ActivityListModel::ActivityRole).value<Activity>());
}

bool SortedActivityListModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    // A row without a key compares as equal to every other row instead of reading past the end of
    // _keys.
    if (!left.isValid() || !right.isValid() || left.row() >= _keys.size() || right.row() >= _keys.size())
        return false;
    return isBefore(_keys.at(left.row()), _keys.at(right.row()));
}

} // namespace Qiv

#include "moc_sortedactivitylistmodel.cpp"
