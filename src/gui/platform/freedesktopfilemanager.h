#pragma once

#include "platform/filemanager.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace Qiv {

/// Shows items through org.freedesktop.FileManager1.ShowItems on D-Bus; when the call fails (no
/// file manager offers it), opens the item's folder through the UrlOpener.
class FreedesktopFileManager : public QObject, public FileManager
{
    Q_OBJECT
public:
    static constexpr auto defaultService = "org.freedesktop.FileManager1";

    explicit FreedesktopFileManager(const QDBusConnection &bus,
        const QString &service = QString::fromLatin1(defaultService), QObject *parent = nullptr);

    void showInFileManager(const QString &localPath) override;

private:
    QDBusConnection _bus;
    QString _service;
};

} // namespace Qiv
