#pragma once

#include "tirvoenums.h"

#include <QMetaType>
#include <QString>

namespace Qiv {

/// One entry of a local directory listing, as the discovery compares it with the server and the
/// journal. An entry is present when its name is not null.
struct LocalInfo
{
    /// The entry's name decoded from UTF-8, spelled as on disk.
    QString name;
    /// Seconds since the epoch.
    qint64 modtime = 0;
    qint64 size = 0;
    quint64 inode = 0;
    /// The modification time and the status change time to the file system's full precision,
    /// nanoseconds since the epoch.
    qint64 modtimeNsec = 0;
    qint64 changeTimeNsec = 0;
    /// ItemTypeSkip for an entry that the listing could not examine.
    TirvoEnums::ItemType type = TirvoEnums::ItemTypeSkip;
    bool isDirectory = false;
    bool isHidden = false;
    bool isVirtualFile = false;
    bool isSymLink = false;
    bool isMetadataMissing = false;
    /// Others may write the entry while the file system's permissions are reliable.
    bool isPermissionsInvalid = false;

    [[nodiscard]] bool isValid() const { return !name.isNull(); }
};

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::LocalInfo)
