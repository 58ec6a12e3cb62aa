/*
 * Serves the static category list as a flat, read-only list model: data() picks one half of a pair
 * by role, and roleNames() gives those roles the names a QML delegate uses.
 */
#include "emoji/emojicategoriesmodel.h"

namespace Qiv {

namespace {
constexpr int emojiRole = 0;
constexpr int labelRole = 1;
} // namespace

int EmojiCategoriesModel::rowCount(const QModelIndex &parent) const
{
    // A list: rows have no children.
    return parent.isValid() ? 0 : int(categories.size());
}

QVariant EmojiCategoriesModel::data(const QModelIndex &index, int role) const
{
    // checkIndex also rejects a row past the end, so at() below stays in range.
    if (!index.isValid() || !checkIndex(index, CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &category = categories.at(index.row());
    switch (role) {
    case emojiRole:
        return category.first;
    case labelRole:
        return category.second;
    default:
        return {};
    }
}

QHash<int, QByteArray> EmojiCategoriesModel::roleNames() const
{
    return {{emojiRole, "emoji"}, {labelRole, "label"}};
}

} // namespace Qiv
