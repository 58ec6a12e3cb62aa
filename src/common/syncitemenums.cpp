/*
 * Translates encryption states between the engine's numbering and the journal's, and derives an
 * engine state from an end-to-end encryption API version. The two directions name each enumerator,
 * since equal numbers can mean different states.
 */
#include "syncitemenums.h"

namespace Qiv {

namespace EncryptionStatusEnums {

JournalDbEncryptionStatus toDbEncryptionStatus(ItemEncryptionStatus encryptionStatus)
{
    switch (encryptionStatus) {
    case ItemEncryptionStatus::Encrypted:
        return JournalDbEncryptionStatus::Encrypted;
    case ItemEncryptionStatus::EncryptedMigratedV1_2:
        return JournalDbEncryptionStatus::EncryptedMigratedV1_2;
    case ItemEncryptionStatus::EncryptedMigratedV2_0:
        return JournalDbEncryptionStatus::EncryptedMigratedV2_0;
    case ItemEncryptionStatus::NotEncrypted:
        break;
    }
    return JournalDbEncryptionStatus::NotEncrypted;
}

ItemEncryptionStatus fromDbEncryptionStatus(JournalDbEncryptionStatus encryptionStatus)
{
    switch (encryptionStatus) {
    case JournalDbEncryptionStatus::Encrypted:
    // Stored value 2 reads as plain Encrypted, although 2 is EncryptedMigratedV1_2 in the engine's
    // enum. Converting the result back gives 1, so this value does not survive a round trip.
    case JournalDbEncryptionStatus::EncryptedMigratedV1_2Invalid:
        return ItemEncryptionStatus::Encrypted;
    case JournalDbEncryptionStatus::EncryptedMigratedV1_2:
        return ItemEncryptionStatus::EncryptedMigratedV1_2;
    case JournalDbEncryptionStatus::EncryptedMigratedV2_0:
        return ItemEncryptionStatus::EncryptedMigratedV2_0;
    case JournalDbEncryptionStatus::NotEncrypted:
        break;
    }
    return ItemEncryptionStatus::NotEncrypted;
}

ItemEncryptionStatus fromEndToEndEncryptionApiVersion(double apiVersion)
{
    // The highest threshold is tested first: 2.0 stops here, 1.2 at the next test, 1.1 counts as
    // Encrypted and 0.9 as NotEncrypted.
    if (apiVersion >= 2.0)
        return ItemEncryptionStatus::EncryptedMigratedV2_0;
    if (apiVersion >= 1.2)
        return ItemEncryptionStatus::EncryptedMigratedV1_2;
    if (apiVersion >= 1.0)
        return ItemEncryptionStatus::Encrypted;
    return ItemEncryptionStatus::NotEncrypted;
}

} // namespace EncryptionStatusEnums

QDebug operator<<(QDebug debug, EncryptionStatusEnums::JournalDbEncryptionStatus status)
{
    // Restores the caller's spacing when the function returns.
    QDebugStateSaver saver(debug);
    debug.nospace() << static_cast<int>(status);
    return debug;
}

} // namespace Qiv

#include "moc_syncitemenums.cpp"
