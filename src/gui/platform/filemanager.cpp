/*
 * Picks the file manager behind FileManager::current(): an installed object wins, otherwise one
 * shared D-Bus implementation is made when first asked for.
 */
#include "platform/filemanager.h"

#include "platform/applicationchild.h"
#include "platform/freedesktopfilemanager.h"

namespace Qiv {

namespace {

FileManager *installedFileManager = nullptr;

} // namespace

FileManager::~FileManager() = default;

FileManager &FileManager::current()
{
    if (installedFileManager)
        return *installedFileManager;
    return applicationChild<FreedesktopFileManager>(
        QDBusConnection::sessionBus(), QString::fromLatin1(FreedesktopFileManager::defaultService));
}

void FileManager::install(FileManager *fileManager)
{
    // Install nullptr before deleting the object, since current() dereferences this pointer.
    installedFileManager = fileManager;
}

} // namespace Qiv
