#pragma once

#include "network/abstractnetworkjob.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QLoggingCategory>

namespace Qiv {

/// The base of the jobs that send the user's key material to the server's end-to-end-encryption API:
/// one request whose body is one form field, percent-encoded. Every reply, successful or not, is
/// handed over as its JSON document (empty when the body is none) with the HTTP status (0 without
/// an answer); the caller judges it. The body is never logged.
class KeyApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    /// How a kind of key job sends its request and logs.
    struct Form
    {
        QByteArray verb;
        /// The form field with its "=", such as "csr=".
        QByteArray field;
        /// Whether the request names the form content type.
        bool namesContentType = true;
        const QLoggingCategory &(*category)() = nullptr;
        const char *startText = nullptr;
        const char *finishText = nullptr;
        /// Log the finish line for every reply (at debug level) or only for failures (at warning level).
        bool logsEveryReply = false;
    };

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void jsonReceived(const QJsonDocument &json, int statusCode);

protected:
    KeyApiJob(const AccountPtr &account, const QString &path, QObject *parent, const Form &form);

    /// Replaces the body with the field and the value, read as UTF-8 and percent-encoded.
    void setFieldValue(const QByteArray &value);
    bool finished() override;

private:
    const Form &_form;
    QByteArray _body;
};

} // namespace Qiv
