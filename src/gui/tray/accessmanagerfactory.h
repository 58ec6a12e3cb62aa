#pragma once

#include <QQmlNetworkAccessManagerFactory>

namespace Qiv {

/// Network access of the tray's QML: every request goes through the program's access manager, with
/// a disk cache in the platform's cache folder. Stateless; the engine calls create() on its threads.
class AccessManagerFactory : public QQmlNetworkAccessManagerFactory
{
public:
    AccessManagerFactory() = default;
    ~AccessManagerFactory() override;

    QNetworkAccessManager *create(QObject *parent) override;
};

} // namespace Qiv
