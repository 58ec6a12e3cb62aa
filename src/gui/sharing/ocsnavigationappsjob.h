#pragma once

#include "account/account.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>

namespace Qiv {

class JsonApiJob;

/// Fetches the apps of the server's navigation ("ocs/v2.php/core/navigation/apps" with absolute
/// links). Reports once, through appsJobFinished (success or 304) or ocsError, and then deletes
/// itself.
class OcsNavigationAppsJob : public QObject
{
    Q_OBJECT
public:
    explicit OcsNavigationAppsJob(const AccountPtr &account, QObject *parent = nullptr);

    /// Sets a header of the request; before getNavigationApps().
    void addRawHeader(const QByteArray &headerName, const QByteArray &value);
    void getNavigationApps();

Q_SIGNALS:
    /// The reply's document (empty for 304) and its OCS status code.
    void appsJobFinished(const QJsonDocument &reply, int statusCode);
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);
    void ocsError(int statusCode, const QString &message);

private:
    QPointer<JsonApiJob> _job;
};

} // namespace Qiv
