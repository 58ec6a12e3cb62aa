/*
 * Picks the list the emoji picker shows and keeps the recently used entries. setCategory() only
 * stores the key and signals; model() resolves it on each read, and history() reads the settings
 * afresh, so emojiUsed() has no cached copy to update.
 */
#include "emoji/emojimodel.h"

namespace Qiv {

namespace {
const auto historyKey = QStringLiteral("Editor/emojis");
} // namespace

EmojiModel::EmojiModel(QObject *parent)
    : QObject(parent)
{
}

QVariantList EmojiModel::model() const
{
    // Holds pointers, so building the table copies no list.
    static const QList<QPair<QString, const QVariantList *>> lists = {
        {QStringLiteral("people"), &people},
        {QStringLiteral("nature"), &nature},
        {QStringLiteral("food"), &food},
        {QStringLiteral("activity"), &activity},
        {QStringLiteral("travel"), &travel},
        {QStringLiteral("objects"), &objects},
        {QStringLiteral("symbols"), &symbols},
        {QStringLiteral("flags"), &flags},
    };
    for (const auto &[key, list] : lists) {
        if (key == _category)
            return *list;
    }
    return history();
}

QVariantList EmojiModel::history() const
{
    return _settings.value(historyKey).toList();
}

void EmojiModel::setCategory(const QString &category)
{
    if (category == _category)
        return;
    _category = category;
    Q_EMIT modelChanged();
}

void EmojiModel::emojiUsed(const QVariant &modelData)
{
    const QString chosen = modelData.value<Emoji>().unicode;
    QVariantList recent = history();
    // Removed before prepending, so a repeated choice moves to the front: choosing B with A, B, C
    // stored gives B, A, C.
    recent.removeIf([&chosen](const QVariant &entry) { return entry.value<Emoji>().unicode == chosen; });
    recent.prepend(modelData);
    _settings.setValue(historyKey, recent);
    Q_EMIT historyChanged();
}

} // namespace Qiv
