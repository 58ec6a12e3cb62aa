#pragma once

#include <QDebug>
#include <QObject>

namespace Qiv {

namespace EncryptionStatusEnums {
Q_NAMESPACE

/// The encryption state the engine works with.
enum class ItemEncryptionStatus {
    NotEncrypted = 0,
    Encrypted = 1,
    EncryptedMigratedV1_2 = 2,
    EncryptedMigratedV2_0 = 3,
};
Q_ENUM_NS(ItemEncryptionStatus)

/// The encryption state as stored in the journal. Never cast into ItemEncryptionStatus:
/// the numbers differ; convert with the functions below.
enum class JournalDbEncryptionStatus {
    NotEncrypted = 0,
    Encrypted = 1,
    EncryptedMigratedV1_2Invalid = 2,
    EncryptedMigratedV1_2 = 3,
    EncryptedMigratedV2_0 = 4,
};
Q_ENUM_NS(JournalDbEncryptionStatus)

JournalDbEncryptionStatus toDbEncryptionStatus(ItemEncryptionStatus encryptionStatus);
ItemEncryptionStatus fromDbEncryptionStatus(JournalDbEncryptionStatus encryptionStatus);
ItemEncryptionStatus fromEndToEndEncryptionApiVersion(double apiVersion);

} // namespace EncryptionStatusEnums

/// Writes the stored encryption state as its plain number.
QDebug operator<<(QDebug debug, EncryptionStatusEnums::JournalDbEncryptionStatus status);

namespace SyncFileItemEnums {
Q_NAMESPACE

/// A server-side file lock; the numbers are the server's and are stored in the journal.
enum class LockStatus {
    UnlockedItem = 0,
    LockedItem = 1,
};
Q_ENUM_NS(LockStatus)

enum class LockOwnerType {
    UserLock = 0,
    AppLock = 1,
    TokenLock = 2,
};
Q_ENUM_NS(LockOwnerType)

} // namespace SyncFileItemEnums

} // namespace Qiv
