#include "network/httplogger.h"

#include <QIODevice>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringMatcher>
#include <QUrl>
#include <QUrlQuery>
#include <functional>

namespace Qiv {

Q_LOGGING_CATEGORY(lcNetworkHttp, "sync.httplogger", QtWarningMsg)

namespace {
constexpr qint64 peekSize = 1024 * 1024;
const QByteArray redacted = QByteArrayLiteral("[redacted]");

bool isTextBody(const QString &contentType)
{
    static const QRegularExpression regexp(
        QStringLiteral("^(text/.*|(application/(xml|json|x-www-form-urlencoded)(;|$)))"));
    return regexp.match(contentType).hasMatch();
}

/// The words that mark names of credentials, tokens or key material, as a regular expression.
const QString secretNames = QStringLiteral("password|passwd|token|secret|private[-_]?key|mnemonic");

/// Replaces each match of the expression by what `replacement` makes of it.
QString replaceMatches(const QString &text, const QRegularExpression &regexp,
    const std::function<QString(const QRegularExpressionMatch &)> &replacement)
{
    QString result;
    qsizetype last = 0;
    for (auto it = regexp.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        result += QStringView(text).mid(last, match.capturedStart() - last);
        result += replacement(match);
        last = match.capturedEnd();
    }
    result += QStringView(text).mid(last);
    return result;
}

/// Keeps the match but puts "[redacted]" in place of the captured value when the captured
/// name is a secret one.
QString redactCapture(const QRegularExpressionMatch &match, int nameGroup, int valueGroup)
{
    if (!HttpLogger::isSecretName(match.captured(nameGroup)) || match.capturedLength(valueGroup) == 0)
        return match.captured(0);
    const auto offset = match.capturedStart(0);
    QString whole = match.captured(0);
    whole.replace(
        match.capturedStart(valueGroup) - offset, match.capturedLength(valueGroup), QString::fromLatin1(redacted));
    return whole;
}

QString redactSecretsInText(const QString &text)
{
    // "name": "value" in JSON.
    static const QRegularExpression jsonMember(QStringLiteral(R"re("((?:[^"\\]|\\.)*)"\s*:\s*"((?:[^"\\]|\\.)*)")re"));
    // <prefix:name attributes>value</prefix:name> in XML.
    static const QRegularExpression xmlElement(
        QStringLiteral(R"re(<((?:[\w.-]+:)?([\w.-]+))(?:\s[^>]*)?>([^<]*)</\1\s*>)re"));
    // An element of a secret name around other elements, such as a WebDAV lock token:
    // <d:locktoken><d:href>opaquelocktoken:...</d:href></d:locktoken>.
    static const QRegularExpression xmlSecretContainer(
        QStringLiteral(R"re(<((?:[\w.-]+:)?([\w.-]*(?:%1)[\w.-]*))(?:\s[^>]*)?>(.*?)</\1\s*>)re").arg(secretNames),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    // name=value in form bodies and query strings.
    static const QRegularExpression formField(QStringLiteral(R"re((?:^|[?&])([^=&?\s"'<>]+)=([^&\s"'<>]*))re"));
    // The user information of a URL ("scheme://user:password@host"): a public link's share token
    // travels as the user name.
    static const QRegularExpression urlUserInfo(QStringLiteral(R"re(\b([a-zA-Z][a-zA-Z0-9+.-]*://)[^\s/?#@"'<>]*@)re"));
    // Tokens that travel as a path segment: the one-time token of a request to open a file locally,
    // and the token of a chat conversation (which lets anyone with it into a public one).
    static const QRegularExpression pathToken(QStringLiteral(R"re((/openlocaleditor/|/api/v1/chat/)[^/?#\s"'<>]+)re"));
    // PEM blocks of private keys, also when cut off.
    static const QRegularExpression privateKeyBlock(
        QStringLiteral(R"re(-----BEGIN ([A-Z ]*PRIVATE KEY)-----.*?(?:-----END \1-----|\z))re"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QStringMatcher openLocalEditorPath(u"/openlocaleditor/");
    static const QStringMatcher chatPath(u"/api/v1/chat/");
    static const QStringMatcher privateKeyBegin(u"-----BEGIN ");

    // Each expression is tried only on text that holds a character every match of it needs: most
    // texts, such as the URLs of a run's requests, need none of them.
    QString result = text;
    if (result.contains(u'@'))
        result = replaceMatches(result, urlUserInfo, [](const auto &m) { return m.captured(1); });
    if (result.contains(u'"'))
        result = replaceMatches(result, jsonMember, [](const auto &m) { return redactCapture(m, 1, 2); });
    if (result.contains(u'<')) {
        result = replaceMatches(result, xmlElement, [](const auto &m) { return redactCapture(m, 2, 3); });
        result = replaceMatches(result, xmlSecretContainer, [](const auto &m) { return redactCapture(m, 2, 3); });
    }
    if (result.contains(u'='))
        result = replaceMatches(result, formField, [](const auto &m) { return redactCapture(m, 1, 2); });
    if (openLocalEditorPath.indexIn(result) >= 0 || chatPath.indexIn(result) >= 0) {
        result = replaceMatches(
            result, pathToken, [](const auto &m) -> QString { return m.captured(1) + QString::fromLatin1(redacted); });
    }
    if (privateKeyBegin.indexIn(result) >= 0) {
        result = replaceMatches(result, privateKeyBlock, [](const auto &m) {
            return QStringLiteral("-----BEGIN %1-----[redacted]-----END %1-----").arg(m.captured(1));
        });
    }
    return result;
}

/// Whether the URL posts to or reads a chat conversation, whose messages are the user's words:
/// they stay out of the log, in the URL's "message" and in both bodies.
bool isChatUrl(const QUrl &url)
{
    static const QStringMatcher chatPath(u"/apps/chirra/api/v1/chat/");
    return chatPath.indexIn(url.path()) >= 0;
}

void logHttp(const QByteArray &verb, const QUrl &requestUrl, const QByteArray &id, const QString &contentType,
    const QList<QNetworkReply::RawHeaderPair> &header, QIODevice *device)
{
    const QString url = HttpLogger::loggableUrl(requestUrl);
    const auto reply = qobject_cast<QNetworkReply *>(device);
    const qint64 contentLength = device ? device->size() : 0;

    QByteArray msg = id + ": " + (reply ? "Response: " : "Request: ") + verb;
    if (reply)
        msg += ' ' + QByteArray::number(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    msg += ' ' + url.toUtf8() + " Header: { ";
    for (const auto &[name, value] : header)
        msg += name + ": " + HttpLogger::loggableHeaderValue(name, value) + ", ";
    msg += "} Data: [";
    if (contentLength > 0) {
        if (isChatUrl(requestUrl)) {
            msg += QByteArray::number(contentLength) + " bytes of a chat conversation";
        } else if (isTextBody(contentType)) {
            if (!device->isOpen())
                device->open(QIODevice::ReadOnly);
            msg += HttpLogger::redactSecrets(device->peek(peekSize));
            if (peekSize < contentLength)
                msg += "...(" + QByteArray::number(contentLength - peekSize) + "bytes elided)";
        } else {
            msg += QByteArray::number(contentLength) + " bytes of " + contentType.toUtf8() + " data";
        }
    }
    msg += ']';
    qCInfo(lcNetworkHttp).noquote() << QString::fromUtf8(msg);
}
} // namespace

namespace HttpLogger {

void logRequest(QNetworkReply *reply, QNetworkAccessManager::Operation operation, QIODevice *device)
{
    if (!lcNetworkHttp().isInfoEnabled())
        return;

    const auto request = reply->request();
    QList<QNetworkReply::RawHeaderPair> header;
    const auto headerNames = request.rawHeaderList();
    for (const auto &name : headerNames)
        header.append({name, request.rawHeader(name)});
    logHttp(requestVerb(operation, request), request.url(), request.rawHeader("X-Request-ID"),
        request.header(QNetworkRequest::ContentTypeHeader).toString(), header, device);

    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        logHttp(requestVerb(reply->operation(), reply->request()), reply->url(),
            reply->request().rawHeader("X-Request-ID"), reply->header(QNetworkRequest::ContentTypeHeader).toString(),
            reply->rawHeaderPairs(), reply);
    });
}

QByteArray requestVerb(QNetworkAccessManager::Operation operation, const QNetworkRequest &request)
{
    switch (operation) {
    case QNetworkAccessManager::HeadOperation:
        return QByteArrayLiteral("HEAD");
    case QNetworkAccessManager::GetOperation:
        return QByteArrayLiteral("GET");
    case QNetworkAccessManager::PutOperation:
        return QByteArrayLiteral("PUT");
    case QNetworkAccessManager::PostOperation:
        return QByteArrayLiteral("POST");
    case QNetworkAccessManager::DeleteOperation:
        return QByteArrayLiteral("DELETE");
    case QNetworkAccessManager::CustomOperation:
        return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    case QNetworkAccessManager::UnknownOperation:
        break;
    }
    return QByteArray();
}

bool isSecretName(const QString &name)
{
    static const QRegularExpression regexp(secretNames, QRegularExpression::CaseInsensitiveOption);
    return regexp.match(name).hasMatch();
}

QString loggableUrl(const QUrl &url)
{
    QUrl shown = url.adjusted(QUrl::RemoveUserInfo);
    // A chat reply travels in the query of the chat URL, as the chat app requires.
    if (isChatUrl(shown)) {
        QUrlQuery query(shown);
        auto items = query.queryItems(QUrl::FullyEncoded);
        for (auto &[name, value] : items) {
            if (name == QLatin1String("message"))
                value = QString::fromLatin1(redacted);
        }
        query.setQueryItems(items);
        shown.setQuery(query);
    }
    return redactSecretsInText(shown.toString());
}

namespace {
constexpr char loggableRequestUrlProperty[] = "loggableRequestUrl";
} // namespace

QString loggableRequestUrl(const QNetworkReply &reply)
{
    const QVariant text = reply.property(loggableRequestUrlProperty);
    return text.isValid() ? text.toString() : loggableUrl(reply.request().url());
}

void setLoggableRequestUrl(QNetworkReply &reply, const QString &text)
{
    reply.setProperty(loggableRequestUrlProperty, text);
}

QByteArray loggableHeaderValue(const QByteArray &name, const QByteArray &value)
{
    const auto is = [&name](const char *other) { return name.compare(other, Qt::CaseInsensitive) == 0; };
    if (is("Authorization") || is("Proxy-Authorization"))
        return (value.startsWith("Bearer ") ? "Bearer" : "Basic") + QByteArrayLiteral(" [redacted]");
    if (is("Cookie") || is("Set-Cookie") || isSecretName(QString::fromLatin1(name)))
        return QByteArrayLiteral(" [redacted]");
    if (is("If")) {
        // The state tokens of a condition list, "(<scheme:token>)", are lock tokens that authorise
        // changing a locked item; the resource tags before the lists are plain URLs.
        static const QRegularExpression conditionList(QStringLiteral(R"re(\([^()]*\))re"));
        static const QRegularExpression stateToken(QStringLiteral(R"re((<[a-zA-Z][a-zA-Z0-9+.-]*:)[^>]*>)re"));
        return replaceMatches(QString::fromLatin1(value), conditionList, [](const QRegularExpressionMatch &list) {
            return list.captured(0).replace(stateToken, QStringLiteral("\\1[redacted]>"));
        }).toLatin1();
    }
    return value;
}

QByteArray redactSecrets(const QByteArray &text)
{
    return redactSecretsInText(QString::fromUtf8(text)).toUtf8();
}

QString redactSecrets(const QString &text)
{
    return redactSecretsInText(text);
}

QByteArray quotableBody(const QByteArray &body)
{
    // Redacted whole before it is cut: a secret cut off from what marks it would not be found.
    QByteArray text = redactSecrets(body);
    if (text.size() <= maxQuotedBodyBytes)
        return text;
    text.truncate(maxQuotedBodyBytes);
    return text + "...(" + QByteArray::number(body.size()) + " bytes in all)";
}

} // namespace HttpLogger
} // namespace Qiv
