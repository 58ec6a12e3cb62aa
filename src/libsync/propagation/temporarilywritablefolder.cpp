/*
 * Lifts a folder's read-only state in the constructor and puts it back in the destructor, with one
 * flag carrying the decision between the two.
 */
#include "propagation/temporarilywritablefolder.h"

#include "platform/filesystem.h"
#include "propagation/brivelpropagator.h"

namespace Qiv {

TemporarilyWritableFolder::TemporarilyWritableFolder(BrivelPropagator *propagator, const QString &folder)
    : _propagator(propagator)
    , _folder(folder)
{
    if (!FileSystem::isDir(folder) || !FileSystem::isFolderReadOnly(folder.toStdU16String()))
        return;
    if (!FileSystem::setFolderPermissions(folder, FileSystem::FolderPermissions::ReadWrite)) {
        qCWarning(lcPropagator) << "could not make the folder writable" << folder;
        return;
    }
    // Set only once the permissions have really changed, so the destructor never makes a folder
    // read-only that was writable, missing or could not be changed.
    _restoreReadOnly = true;
    emit _propagator->touchedFile(folder);
}

TemporarilyWritableFolder::~TemporarilyWritableFolder()
{
    if (!_restoreReadOnly)
        return;
    if (!FileSystem::setFolderPermissions(_folder, FileSystem::FolderPermissions::ReadOnly))
        qCWarning(lcPropagator) << "could not make the folder read-only again" << _folder;
    emit _propagator->touchedFile(_folder);
}

} // namespace Qiv
