/*
 * Converts permission letters, from the database or the server, to a bit set and back to text.
 * Both directions share one table in which a letter's position is its bit. Server values are
 * further adjusted by properties sent along with them: share attributes can take away reading, and
 * the mount root property decides which mount flag is kept. A set can also be unset, which differs
 * from known but empty.
 */
#include "remotepermissions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Qiv {

namespace {

// The letter at position n stands for bit n; position 0 (a space) only marks the set as known.
constexpr char letters[] = " GWDNVCKRSMm";
// The terminating null is not counted: 12 characters, bits 0 to 11, which fit the quint16 value.
// toDbValue() casts these positions to PermissionBit, so the table and that enum must keep the
// same order.
constexpr int letterCount = sizeof(letters) - 1;

int letterBit(char16_t c)
{
    for (int i = 0; i < letterCount; ++i) {
        if (c == char16_t(letters[i]))
            return i;
    }
    return -1;
}

// The overloads for QString and QVariant let the fromServer() template read maps of either value
// type.
QString propertyText(const QString &value)
{
    return value;
}
QString propertyText(const QVariant &value)
{
    return value.toString();
}

bool isFalseText(const QString &value)
{
    return value == QLatin1String("false");
}
bool isFalseText(const QVariant &value)
{
    return value == QVariant(QStringLiteral("false"));
}

// Whether the first share attribute about downloading forbids it.
bool shareAttributesForbidDownload(const QString &attributes)
{
    // Text that is not a JSON array gives an empty array here, and so forbids nothing.
    const auto array = QJsonDocument::fromJson(attributes.toUtf8()).array();
    for (const auto &element : array) {
        const auto attribute = element.toObject();
        if (attribute.value(QStringLiteral("scope")).toString() != QLatin1String("permissions")
            || attribute.value(QStringLiteral("key")).toString() != QLatin1String("download")) {
            continue;
        }
        // Only the JSON value true allows the download: false, 1 or the string "true" forbid it.
        // An attribute without a value forbids nothing, and later attributes are not looked at.
        return attribute.contains(QStringLiteral("value"))
            && attribute.value(QStringLiteral("value")) != QJsonValue(true);
    }
    return false;
}

} // namespace

template<typename Char>
void RemotePermissions::addLetters(const Char *text, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        const auto bit = letterBit(char16_t(text[i]));
        // Unknown letters are skipped, and a repeated letter changes nothing.
        if (bit >= 0)
            _value |= quint16(1 << bit);
    }
}

QByteArray RemotePermissions::toDbValue() const
{
    if (isUnset())
        return {};
    QByteArray result;
    for (int bit = ReadAllowed; bit < letterCount; ++bit) {
        if (testBit(PermissionBit(bit)))
            result.append(letters[bit]);
    }
    // A known set without letters is written as one space, because fromDbValue() reads empty data
    // as unset.
    if (result.isEmpty())
        result = " ";
    return result;
}

QString RemotePermissions::toString() const
{
    return QString::fromUtf8(toDbValue());
}

RemotePermissions RemotePermissions::fromDbValue(QByteArrayView value)
{
    RemotePermissions permissions;
    if (value.isEmpty())
        return permissions;
    permissions._value = notNullMark;
    // Bytes are compared unsigned, so that no byte above 127 can match a letter.
    permissions.addLetters(reinterpret_cast<const uchar *>(value.constData()), value.size());
    return permissions;
}

template<typename Map>
RemotePermissions RemotePermissions::fromServer(
    const QString &value, MountedPermissionAlgorithm algorithm, const Map &otherProperties)
{
    RemotePermissions permissions;
    // Marked as known even for an empty value, unlike in fromDbValue().
    permissions._value = notNullMark;
    permissions.addLetters(value.utf16(), value.size());

    // Done before the return below, so that a forbidden download removes ReadAllowed under every
    // algorithm, even if the server sent its letter.
    const auto shareAttributes = otherProperties.constFind(QStringLiteral("share-attributes"));
    if (shareAttributes != otherProperties.constEnd() && shareAttributesForbidDownload(propertyText(*shareAttributes)))
        permissions.clearBit(ReadAllowed);

    if (algorithm == MountedPermissionAlgorithm::LettersAsSent || !permissions.testBit(MountedFlag))
        return permissions;

    const auto mountRoot = otherProperties.constFind(QStringLiteral("is-mount-root"));
    // An item not reported as the mount root has MountedFlag exchanged for MountedSubFlag; with a
    // value such as "true" it keeps MountedFlag.
    if (mountRoot == otherProperties.constEnd() || isFalseText(*mountRoot)) {
        permissions.clearBit(MountedFlag);
        permissions.setBit(MountedSubFlag);
    }
    return permissions;
}

RemotePermissions RemotePermissions::fromServerString(
    const QString &value, MountedPermissionAlgorithm algorithm, const QMap<QString, QString> &otherProperties)
{
    return fromServer(value, algorithm, otherProperties);
}

RemotePermissions RemotePermissions::fromServerString(
    const QString &value, MountedPermissionAlgorithm algorithm, const QVariantMap &otherProperties)
{
    return fromServer(value, algorithm, otherProperties);
}

RemotePermissions RemotePermissions::fromServerString(
    const QString &value, MountedPermissionAlgorithm algorithm, const ListingProperties &otherProperties)
{
    return fromServer(value, algorithm, otherProperties);
}

} // namespace Qiv
