#pragma once

#include "network/abstractnetworkjob.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QString>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcOcs)

/// The base of the desktop program's requests to the server's OCS API. A caller sets the verb,
/// the parameters, extra accepted status codes and headers, starts the job once, and learns the
/// outcome from exactly one of jobFinished or ocsError; the job deletes itself afterwards. The
/// request goes through the account like every job, so credentials only go to its server.
///
/// Parameters travel as query items of a GET and as a form body of a POST or PUT (percent-encoded,
/// in the order of a hash, which is unspecified); other verbs send none. Every request asks for
/// "format=json". Log lines name the parameters but never show a password or a note.
class OcsJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit OcsJob(const AccountPtr &account);

    void setVerb(const QByteArray &verb);
    /// Stores the parameter; a name added again replaces its value.
    void addParam(const QString &name, const QString &value);
    /// Counts the status code as success besides 100, 200 and 304.
    void addPassStatusCode(int code);
    /// Addresses one item below the job's path: appends "/" and the id.
    void appendPath(const QString &id);
    void addRawHeader(const QByteArray &headerName, const QByteArray &value);
    /// The stored value; empty when absent.
    [[nodiscard]] QString getParamValue(const QString &name) const;

    /// The status code at "ocs" / "meta" / "statuscode" (0 when missing or no number) and the text
    /// at "ocs" / "meta" / "message".
    static int getJsonReturnCode(const QJsonDocument &json, QString &message);

protected Q_SLOTS:
    void start() override;

Q_SIGNALS:
    /// An accepted reply: its document (null when the body is no JSON) and its status code.
    void jobFinished(const QJsonDocument &reply, int statusCode);
    /// Any other outcome: the OCS status code, else the HTTP status (0 without one), and the
    /// server's message.
    void ocsError(int statusCode, const QString &message);
    /// The ETag of an accepted reply, emitted before jobFinished.
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);

private:
    bool finished() override;
    /// The parameters for log lines: "name=value" with the values of secrets masked.
    [[nodiscard]] QStringList loggableParams() const;

    QByteArray _verb;
    QHash<QString, QString> _params;
    QList<int> _passStatusCodes {100, 200, 304};
    QNetworkRequest _request;
};

} // namespace Qiv
