/*
 * Builds the network access manager that serves a QML engine's requests and gives it a disk cache,
 * which lives exactly as long as the manager.
 */
#include "tray/accessmanagerfactory.h"

#include "network/accessmanager.h"

#include <QNetworkDiskCache>
#include <QStandardPaths>

namespace Qiv {

AccessManagerFactory::~AccessManagerFactory() = default;

QNetworkAccessManager *AccessManagerFactory::create(QObject *parent)
{
    auto *manager = new AccessManager(parent);
    auto *cache = new QNetworkDiskCache(manager);
    cache->setCacheDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    manager->setCache(cache);
    return manager;
}

} // namespace Qiv
