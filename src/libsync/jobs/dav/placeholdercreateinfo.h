#pragma once

#include "jobs/dav/remoteinfo.h"

#include <QMetaType>
#include <QString>
#include <string>

namespace Qiv {

/// One child of a remote folder that is new to the folder's journal: what it takes to create a
/// placeholder for it.
struct PlaceholderCreateInfo
{
    QString name;
    std::wstring wideName;
    /// The child's path relative to the sync folder's remote root.
    QString relativePath;
    RemoteInfo remoteInfo;
};

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::PlaceholderCreateInfo)
