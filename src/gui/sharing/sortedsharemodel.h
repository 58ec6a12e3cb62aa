#pragma once

#include <QLoggingCategory>
#include <QSortFilterProxyModel>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcSortedShareModel)

/// The shares of one file in the order the sharing view shows them: the placeholder link first,
/// public links by label, then the other shares by share type and recipient name, the internal
/// link last. Sorts the source's rows by the SharePtr of role 257 (the share list model's share
/// role); rows without a share keep no particular place. Re-sorts whenever the source changes.
class SortedShareModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    /// The source role that holds each row's SharePtr.
    static constexpr int shareRole = Qt::UserRole + 1;

    explicit SortedShareModel(QObject *parent = nullptr);

protected:
    [[nodiscard]] bool lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const override;
};

} // namespace Qiv
