/*
 * Adds the login and the client certificate to a request just before it is sent. Both are read
 * from the credentials for each request, so a changed password or certificate applies to the next
 * one without a new manager.
 */
#include "creds/httpcredentialsaccessmanager.h"

#include "creds/httpcredentials.h"

#include <QSslConfiguration>

namespace Qiv {

HttpCredentialsAccessManager::HttpCredentialsAccessManager(const HttpCredentials *credentials, QObject *parent)
    : AccessManager(parent)
    , _credentials(credentials)
{
}

QByteArray HttpCredentialsAccessManager::basicAuthorization(const QString &user, const QString &password) const
{
    // For "user" and "pass" the value is "Basic dXNlcjpwYXNz", the Base64 form of "user:pass". The
    // three cached fields change together.
    if (_authorization.isEmpty() || user != _authorizedUser || password != _authorizedPassword) {
        _authorizedUser = user;
        _authorizedPassword = password;
        _authorization = "Basic " + QString(user + QLatin1Char(':') + password).toUtf8().toBase64();
    }
    return _authorization;
}

void HttpCredentialsAccessManager::signRequest(QNetworkRequest &request) const
{
    if (!request.attribute(QNetworkRequest::User).toBool()) {
        // The account's password wins; a login in the URL is used only when the credentials are
        // gone or hold no password.
        if (_credentials && !_credentials->password().isEmpty()) {
            request.setRawHeader("Authorization", basicAuthorization(_credentials->user(), _credentials->password()));
        } else if (const QUrl url = request.url(); !url.password(QUrl::FullyDecoded).isEmpty()) {
            // Both parts decoded: the header carries the login itself, not its URL encoding.
            request.setRawHeader("Authorization",
                basicAuthorization(url.userName(QUrl::FullyDecoded), url.password(QUrl::FullyDecoded)));
        }
    }

    if (_credentials && !_credentials->clientSslKey().isNull() && !_credentials->clientSslCertificate().isNull()) {
        // Starts from the request's own configuration, so settings already made there survive. A
        // certificate without its key is not presented.
        QSslConfiguration sslConfiguration = request.sslConfiguration();
        sslConfiguration.setLocalCertificate(_credentials->clientSslCertificate());
        sslConfiguration.setPrivateKey(_credentials->clientSslKey());
        sslConfiguration.addCaCertificates(_credentials->clientCaCertificates());
        request.setSslConfiguration(sslConfiguration);
    }
}

} // namespace Qiv

#include "moc_httpcredentialsaccessmanager.cpp"
