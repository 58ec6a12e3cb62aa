#pragma once

#include "jobs/ocs/simpleapijob.h"

#include <QJsonDocument>

namespace Qiv {

/// The job of the OCS clients: asks for a JSON reply and delivers the parsed document with its
/// OCS status code ("ocs" / "meta" / "statuscode"; 304 for an unchanged resource, 0 when the reply
/// holds none) and the reply's ETag.
class JsonApiJob : public SimpleApiJob
{
    Q_OBJECT
public:
    JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    /// Sends the document as indented JSON with the content type "application/json".
    void setBody(const QJsonDocument &body);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    /// The reply's document (null when it is none) and its OCS status code; after a network
    /// error, a null document and the HTTP status (0 when the error came after a success status).
    void jsonReceived(const QJsonDocument &json, int statusCode);
    /// The reply's ETag header, before jsonReceived.
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);

protected:
    bool finished() override;
};

} // namespace Qiv
