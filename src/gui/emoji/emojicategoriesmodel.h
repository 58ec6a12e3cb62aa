#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPair>
#include <QString>

namespace Qiv {

/// The tabs of the emoji picker: one row per category, role 0 ("emoji") the tab's emoji and role 1
/// ("label") the category key that EmojiModel::setCategory takes.
class EmojiCategoriesModel : public QAbstractListModel
{
    Q_OBJECT
public:
    /// The nine (tab emoji, category key) pairs in tab order: "history" first, then the keys of
    /// the eight lists of EmojiModel. Built during static initialisation, never changed.
    static const QList<QPair<QString, QString>> categories;

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
};

} // namespace Qiv
