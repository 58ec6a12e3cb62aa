#pragma once

#include "emoji/emoji.h"
#include "emoji/emojicategoriesmodel.h"

#include <QObject>
#include <QSettings>
#include <QVariantList>

namespace Qiv {

/// The content of the emoji picker: the entries of the current category, the recently used
/// entries and the category tabs.
///
/// The eight catalogue lists are process-wide constants built during static initialisation; each
/// holds Emoji values in display order, and readers get copies that share the list's data. The
/// recently used entries live in the application's default settings under "Editor/emojis".
class EmojiModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList model READ model NOTIFY modelChanged)
    Q_PROPERTY(QVariantList history READ history NOTIFY historyChanged)
    Q_PROPERTY(Qiv::EmojiCategoriesModel *emojiCategoriesModel READ emojiCategoriesModel CONSTANT)
    Q_PROPERTY(QVariantList people MEMBER people CONSTANT)
    Q_PROPERTY(QVariantList nature MEMBER nature CONSTANT)
    Q_PROPERTY(QVariantList food MEMBER food CONSTANT)
    Q_PROPERTY(QVariantList activity MEMBER activity CONSTANT)
    Q_PROPERTY(QVariantList travel MEMBER travel CONSTANT)
    Q_PROPERTY(QVariantList objects MEMBER objects CONSTANT)
    Q_PROPERTY(QVariantList symbols MEMBER symbols CONSTANT)
    Q_PROPERTY(QVariantList flags MEMBER flags CONSTANT)

public:
    static const QVariantList people;
    static const QVariantList nature;
    static const QVariantList food;
    static const QVariantList activity;
    static const QVariantList travel;
    static const QVariantList objects;
    static const QVariantList symbols;
    static const QVariantList flags;

    explicit EmojiModel(QObject *parent = nullptr);

    /// The list of the current category key (exact, case-sensitive); the history for "history"
    /// and for every key that names no list.
    [[nodiscard]] QVariantList model() const;
    /// The recently used entries, most recent first; empty when none is stored.
    [[nodiscard]] QVariantList history() const;
    [[nodiscard]] EmojiCategoriesModel *emojiCategoriesModel() { return &_categories; }

    /// Makes `category` the current key, whatever it is, and emits modelChanged() when it changes.
    Q_INVOKABLE void setCategory(const QString &category);
    /// Puts the chosen entry first in the recently used entries, without other entries of the
    /// same text, stores them and emits historyChanged().
    Q_INVOKABLE void emojiUsed(const QVariant &modelData);

Q_SIGNALS:
    void modelChanged();
    void historyChanged();

private:
    QSettings _settings;
    QString _category = QStringLiteral("history");
    EmojiCategoriesModel _categories;
};

} // namespace Qiv
