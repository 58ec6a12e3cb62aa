#pragma once

#include <QMetaType>
#include <QSharedPointer>
#include <QString>

namespace Qiv {

/// A share recipient: a user, group, e-mail address, federated user, team or conversation, with
/// a display form and an icon URL. The recipient types use the server's share-type numbers.
class Sharee
{
    Q_GADGET
    Q_PROPERTY(QString format READ format)
    Q_PROPERTY(QString shareWith MEMBER _shareWith)
    Q_PROPERTY(QString displayName MEMBER _displayName)
    Q_PROPERTY(QString iconUrlColoured MEMBER _iconUrlColoured)
    Q_PROPERTY(Type type MEMBER _type)
public:
    /// The recipient's share type; every int is a value, as the server may send types not named here.
    enum Type : int {
        Invalid = -1,
        User = 0,
        Group = 1,
        Email = 4,
        Federated = 6,
        Team = 7,
        Room = 10,
        LookupServerSearch = 999,
        LookupServerSearchResults = 1000,
    };
    Q_ENUM(Type)

    /// An icon URL loses every "/black" and "/white", so that the icon can be recoloured.
    explicit Sharee(const QString &shareWith = {}, const QString &displayName = {}, Type type = Invalid,
        const QString &iconUrl = {});

    [[nodiscard]] QString format() const;
    [[nodiscard]] QString shareWith() const { return _shareWith; }
    [[nodiscard]] QString displayName() const { return _displayName; }
    void setDisplayName(const QString &displayName) { _displayName = displayName; }
    [[nodiscard]] Type type() const { return _type; }
    void setType(Type type) { _type = type; }
    [[nodiscard]] QString iconUrl() const { return _iconUrl; }
    void setIconUrl(const QString &iconUrl) { _iconUrl = iconUrl; }
    /// The icon recoloured in the style's font colour; empty until the icon is made colourful.
    [[nodiscard]] QString iconUrlColoured() const { return _iconUrlColoured; }
    void setIsIconColourful(bool colourful);
    /// Recolours a colourful icon in the current font colour; true when its URL changed.
    bool updateIconUrl();

private:
    QString _shareWith;
    QString _displayName;
    QString _iconUrlColoured;
    QString _iconColour;
    Type _type = Invalid;
    QString _iconUrl;
    bool _isIconColourful = false;
};

using ShareePtr = QSharedPointer<Sharee>;

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::ShareePtr)
