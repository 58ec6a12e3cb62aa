#include "platform/filemanager.h"

#include "platform/freedesktopfilemanager.h"

#include <QCoreApplication>
#include <QPointer>

namespace Qiv {

namespace {

FileManager *installedFileManager = nullptr;

} // namespace

FileManager::~FileManager() = default;

FileManager &FileManager::current()
{
    if (installedFileManager)
        return *installedFileManager;
    // A child of the application, so that it goes before the bus connection does.
    static QPointer<FreedesktopFileManager> desktop;
    if (!desktop)
        desktop = new FreedesktopFileManager(QDBusConnection::sessionBus(),
            QString::fromLatin1(FreedesktopFileManager::defaultService), QCoreApplication::instance());
    return *desktop;
}

void FileManager::install(FileManager *fileManager)
{
    installedFileManager = fileManager;
}

} // namespace Qiv
