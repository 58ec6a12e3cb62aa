// The tray's activity order while rows arrive: 20,000 activities are appended one at a time to a
// list model shown through the sorted activity proxy, which keeps the list in order after every
// row. The figure is the time of all inserts beside the same inserts through a proxy that compares
// two integer roles, measured in the same run; their ratio should stay a small constant.
// Usage: benchsortedactivitylist [rows, default 20000]
#include "activity/activity.h"
#include "activity/activitylistmodel.h"
#include "tray/sortedactivitylistmodel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStandardItemModel>
#include <cstdio>

using namespace Qiv;

namespace {

constexpr int kindRole = Qt::UserRole + 100;
constexpr int ageRole = Qt::UserRole + 101;

/// The reference: an order on two integer roles.
class IntegerRolesProxy : public QSortFilterProxyModel
{
public:
    IntegerRolesProxy()
    {
        setSortRole(kindRole);
        sort(0);
    }

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override
    {
        const int leftKind = left.data(kindRole).toInt();
        const int rightKind = right.data(kindRole).toInt();
        if (leftKind != rightKind)
            return leftKind < rightKind;
        return left.data(ageRole).toInt() < right.data(ageRole).toInt();
    }
};

QList<QStandardItem *> row(const Activity &activity, int age)
{
    auto *item = new QStandardItem(activity._subject);
    item->setData(QVariant::fromValue(activity), ActivityListModel::ActivityRole);
    item->setData(int(activity._type), kindRole);
    item->setData(age, ageRole);
    return {item};
}

qint64 insertAll(QSortFilterProxyModel &proxy, const QList<Activity> &activities)
{
    QStandardItemModel source;
    proxy.setSourceModel(&source);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < activities.size(); ++i)
        source.appendRow(row(activities.at(i), int(activities.at(i)._dateTime.toSecsSinceEpoch())));
    const qint64 elapsed = timer.nsecsElapsed();
    proxy.setSourceModel(nullptr);
    return elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 20000;

    // A mix of the rows the tray shows: synced files, sync results, notifications with actions,
    // server activities, at random times within a month.
    QRandomGenerator random(47);
    const QDateTime start = QDateTime::currentDateTimeUtc();
    const Activity::Type types[]
        = {Activity::SyncFileItemType, Activity::SyncResultType, Activity::NotificationType, Activity::ActivityType};
    QList<Activity> activities;
    activities.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        Activity activity;
        activity._id = i;
        activity._type = types[random.bounded(4)];
        activity._subject = QStringLiteral("Activity %1").arg(i);
        activity._dateTime = start.addSecs(-random.bounded(30 * 24 * 3600));
        if (activity._type == Activity::NotificationType) {
            ActivityLink link;
            link._verb = random.bounded(2) ? QByteArray("REPLY") : QByteArray("DELETE");
            activity._links.append(link);
        }
        activities.append(activity);
    }

    SortedActivityListModel sorted;
    IntegerRolesProxy reference;
    const qint64 sortedTime = insertAll(sorted, activities);
    const qint64 referenceTime = insertAll(reference, activities);
    std::printf("%d rows inserted one at a time\n", rows);
    std::printf("sorted activity proxy: %.1f ms\n", sortedTime / 1e6);
    std::printf("reference (two integer roles): %.1f ms\n", referenceTime / 1e6);
    std::printf("ratio: %.2f (should stay under 5)\n", double(sortedTime) / double(referenceTime));
    return 0;
}
