/*
 * Asks the desktop's file manager over D-Bus to show an item, without waiting for the answer, and
 * falls back to opening its folder when the call fails.
 */
#include "platform/freedesktopfilemanager.h"

#include "platform/urlopener.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

namespace Qiv {

Q_LOGGING_CATEGORY(lcFileManager, "corvyn.gui.platform.filemanager", QtInfoMsg)

FreedesktopFileManager::FreedesktopFileManager(const QDBusConnection &bus, const QString &service, QObject *parent)
    : QObject(parent)
    , _bus(bus)
    , _service(service)
{
}

void FreedesktopFileManager::showInFileManager(const QString &localPath)
{
    auto call = QDBusMessage::createMethodCall(_service, QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList {QUrl::fromLocalFile(localPath).toString(QUrl::FullyEncoded)} << QString();
    const auto watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
    // Runs once the reply or an error is in, after the method has returned, hence the path
    // captured by value.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [localPath](QDBusPendingCallWatcher *watcher) {
        watcher->deleteLater();
        const QDBusPendingReply<> reply = *watcher;
        if (!reply.isError())
            return;
        // The parent folder, also when the item is itself a folder: "/home/u/docs" opens
        // "/home/u".
        const QString folder = QFileInfo(localPath).absolutePath();
        qCInfo(lcFileManager) << "No file manager shows items (" << reply.error().message() << "); opening" << folder;
        if (!UrlOpener::current().openUrl(QUrl::fromLocalFile(folder)))
            qCWarning(lcFileManager) << "Could not open" << folder;
    });
}

} // namespace Qiv

#include "moc_freedesktopfilemanager.cpp"
