#pragma once

#include "listingproperties.h"

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace Qiv {

/// What the server allows on one remote item: the letters of its permissions property plus the
/// client's own mount letters. A null set (permissions never received) differs from a known set
/// that grants nothing.
class RemotePermissions
{
public:
    /// Bit n stands for the letter at position n of " GWDNVCKRSMm"; bit 0 marks a known set.
    enum PermissionBit {
        ReadAllowed = 1, // G
        WriteAllowed, // W
        DeleteAllowed, // D
        RenameAllowed, // N
        MoveAllowed, // V
        AddFileAllowed, // C
        AddFolderAllowed, // K
        ReshareAllowed, // R
        SharedFlag, // S
        MountedFlag, // M: the root of mounted storage
        MountedSubFlag, // m: inside mounted storage, not its root
    };

    enum class MountedPermissionAlgorithm : qint32 {
        /// The server reports "is-mount-root": "M" stays only on mount roots, below them it becomes "m".
        ConsultMountRoot = 0,
        LettersAsSent = 1,
    };

    RemotePermissions() = default;

    [[nodiscard]] bool isUnset() const { return _value == 0; }
    [[nodiscard]] bool testBit(PermissionBit bit) const { return _value & (1 << bit); }
    /// Also marks the set as known.
    void setBit(PermissionBit bit) { _value |= (1 << bit) | notNullMark; }
    void clearBit(PermissionBit bit) { _value &= ~(1 << bit); }

    /// The letters in table order; a single space for a known empty set, empty for the null set.
    [[nodiscard]] QByteArray toDbValue() const;
    [[nodiscard]] QString toString() const;
    /// Empty data gives the null set; bytes that are no permission letter are ignored.
    static RemotePermissions fromDbValue(QByteArrayView value);

    /// Parses the server's permission letters, applying the item's share attributes and, with
    /// ConsultMountRoot, its "is-mount-root" property.
    static RemotePermissions fromServerString(
        const QString &value, MountedPermissionAlgorithm algorithm, const QMap<QString, QString> &otherProperties);
    static RemotePermissions fromServerString(
        const QString &value, MountedPermissionAlgorithm algorithm, const QVariantMap &otherProperties);
    static RemotePermissions fromServerString(
        const QString &value, MountedPermissionAlgorithm algorithm, const ListingProperties &otherProperties);

    friend bool operator==(RemotePermissions a, RemotePermissions b) { return a._value == b._value; }
    friend bool operator!=(RemotePermissions a, RemotePermissions b) { return a._value != b._value; }

private:
    static constexpr quint16 notNullMark = 1;

    template<typename Char>
    void addLetters(const Char *letters, qsizetype size);
    template<typename Map>
    static RemotePermissions fromServer(
        const QString &value, MountedPermissionAlgorithm algorithm, const Map &otherProperties);

    quint16 _value = 0;
};

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::RemotePermissions)
