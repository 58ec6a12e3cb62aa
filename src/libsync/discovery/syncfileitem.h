#pragma once

#include "tirvoenums.h"

#include <QSharedPointer>
#include <QString>

namespace Qiv {

/// The category of an item or sync error, set by the propagation jobs and carried unchanged to the GUI.
enum class ErrorCategory {
    NoError = 0,
    GenericError = 1,
    NetworkError = 2,
    InsufficientRemoteStorage = 3,
};

/// One file or folder in one sync run: what must happen to it and, once propagated, how it went.
class SyncFileItem
{
public:
    enum Direction {
        None = 0,
        Up = 1, // towards the server
        Down = 2, // towards the local disk
    };

    enum Status {
        NoStatus = 0,
        FatalError = 1,
        NormalError = 2,
        SoftError = 3,
        Conflict = 4,
        FileIgnored = 5,
        FileLocked = 6,
        Restoration = 7,
        FileNameInvalid = 8,
        FileNameInvalidOnServer = 9,
        FileNameClash = 10,
        DetailError = 11,
        BlacklistedError = 12,
        Success = 13,
    };

    [[nodiscard]] bool isDirectory() const
    {
        return _type == TirvoEnums::ItemTypeDirectory || _type == TirvoEnums::ItemTypeVirtualDirectory;
    }

    /// Path relative to the sync root; for a rename the source path.
    QString _file;
    /// Target path of a rename, relative to the sync root.
    QString _renameTarget;

    TirvoEnums::ItemType _type : 3 = TirvoEnums::ItemTypeSkip;
    Direction _direction : 3 = None;

    /// Number of files the item counts for in the progress totals.
    qint32 _affectedItems = 1;
    TirvoEnums::SyncInstructions _instruction = TirvoEnums::TIRVO_INSTRUCTION_NONE;
    qint64 _size = 0;
};

using SyncFileItemPtr = QSharedPointer<SyncFileItem>;

} // namespace Qiv
