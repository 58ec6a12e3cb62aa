#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>

class QIODevice;
class QNetworkReply;
class QNetworkRequest;
class QUrl;

namespace Qiv {

/// One log line per request and one per response in the category "sync.httplogger" (info level,
/// off unless the logging rules enable it). Secrets never reach the log: credentials, cookies,
/// tokens and key material in headers, bodies and URLs are replaced by "[redacted]". Chat messages
/// are the user's words: the bodies of chat requests and responses are not shown.
namespace HttpLogger {

/// Logs the request of a freshly created reply and arranges for its response to be logged
/// when it finishes. Does nothing while the category's info level is off.
void logRequest(QNetworkReply *reply, QNetworkAccessManager::Operation operation, QIODevice *device);

/// The HTTP verb of an operation; for custom operations the request's custom verb.
QByteArray requestVerb(QNetworkAccessManager::Operation operation, const QNetworkRequest &request);

/// Whether a field, header or option of that name holds a credential, a token or key material.
bool isSecretName(const QString &name);

/// The URL as log lines show it: without user information, secret query values and the message of
/// a chat reply redacted.
QString loggableUrl(const QUrl &url);

/// The URL of the reply's request as loggableUrl() shows it. The access manager makes that text once
/// for each reply it creates (while its info logging is on); each further line takes it from there.
QString loggableRequestUrl(const QNetworkReply &reply);

/// Keeps the text of loggableRequestUrl() with a reply that was made for that request.
void setLoggableRequestUrl(QNetworkReply &reply, const QString &text);

/// The header value as log lines show it: "Basic [redacted]" or "Bearer [redacted]" for
/// authorisations, " [redacted]" for cookies and token headers, lock tokens in "If" conditions
/// replaced, any other value unchanged.
QByteArray loggableHeaderValue(const QByteArray &name, const QByteArray &value);

/// The text with the values of secret-named fields (JSON, XML, form and query encodings) and
/// private key blocks replaced by "[redacted]", as are the token segments of a request to open a file
/// locally ("/openlocaleditor/<token>") and of a chat conversation ("/api/v1/chat/<token>"), and the
/// user information of URLs in it removed.
/// Every body and every text from elsewhere that a log line shows goes through it.
QByteArray redactSecrets(const QByteArray &text);
QString redactSecrets(const QString &text);

/// The most bytes of a body that a log line quotes.
inline constexpr qsizetype maxQuotedBodyBytes = 300;
/// A body as a log line quotes it: redacted as above, then cut to maxQuotedBodyBytes and followed by
/// the size of the whole body when it was longer.
QByteArray quotableBody(const QByteArray &body);

} // namespace HttpLogger
} // namespace Qiv
