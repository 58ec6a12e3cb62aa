#pragma once

#include <QDateTime>
#include <QList>
#include <QSortFilterProxyModel>

namespace Qiv {

class Activity;

/// The order in which the tray window shows an account's activity list: first the rows that ask
/// for the user's action (links with the verbs "POST", "REPLY", "WEB", "DELETE", in this order of
/// weight), then security notices, folder errors and failed files, then by kind (notifications,
/// sync results, synced files, server activities) and newest first. The "fetching" placeholder is
/// always the first row and the "more activities" placeholder always the last; the comparison is a
/// strict weak order for every pair of rows.
///
/// Nothing is filtered. The proxy keeps one sort key per source row, kept in step with the source's
/// row insertions, removals, moves, data changes and resets, so that a comparison reads no activity.
class SortedActivityListModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit SortedActivityListModel(QObject *parent = nullptr);

    /// What decides the place of one activity, in order of precedence.
    struct SortKey
    {
        /// -1 the fetching placeholder, 1 the "more activities" placeholder, 0 every other row.
        int placeholder = 0;
        /// One bit per link verb present: POST 8, REPLY 4, WEB 2, DELETE 1.
        int actionVerbs = 0;
        bool security = false;
        bool failedSyncResult = false;
        bool failedItem = false;
        int type = 0;
        int syncResultStatus = 0;
        int syncFileItemStatus = 0;
        QDateTime dateTime;

        static SortKey fromActivity(const Activity &activity);
    };

    /// True when `left` is shown before `right`.
    static bool isBefore(const SortKey &left, const SortKey &right);

    void setSourceModel(QAbstractItemModel *sourceModel) override;

protected:
    [[nodiscard]] bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    void rebuildKeys(const QAbstractItemModel *model);
    void updateKeys(const QAbstractItemModel *model, int first, int last);

    QList<SortKey> _keys;
    QList<QMetaObject::Connection> _sourceConnections;
};

} // namespace Qiv
