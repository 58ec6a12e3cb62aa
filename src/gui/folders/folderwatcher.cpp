#include "folders/folderwatcher.h"

#include "filesystembase.h"
#include "folders/folder.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcFolderWatcher, "corvyn.gui.folderwatcher", QtInfoMsg)

FolderWatcher::FolderWatcher(Folder *folder)
    : QObject(folder)
{
}

void FolderWatcher::performSetPermissionsTest(const QString &path)
{
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qCWarning(lcFolderWatcher) << "Could not create the permission test file" << path;
    }
    FileSystem::setFileReadOnly(path, true);
    const bool readOnly = !QFileInfo(path).isWritable();
    FileSystem::setFileReadOnly(path, false);
    const bool writable = QFileInfo(path).isWritable();
    _canSetPermissions = readOnly && writable;
    qCInfo(lcFolderWatcher) << "Permissions in file system for" << path
                            << (_canSetPermissions ? "works as expected" : "are not reliable");
    FileSystem::remove(path);
}

} // namespace Qiv
