#include "creds/httpcredentialsaccessmanager.h"

#include "creds/httpcredentials.h"

#include <QSslConfiguration>

namespace Qiv {

namespace {
QByteArray basicAuthorization(const QString &user, const QString &password)
{
    return "Basic " + QString(user + QLatin1Char(':') + password).toUtf8().toBase64();
}
} // namespace

HttpCredentialsAccessManager::HttpCredentialsAccessManager(const HttpCredentials *credentials, QObject *parent)
    : AccessManager(parent)
    , _credentials(credentials)
{
}

QNetworkReply *HttpCredentialsAccessManager::createRequest(
    Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QNetworkRequest signedRequest(request);

    if (!signedRequest.attribute(QNetworkRequest::User).toBool()) {
        const QUrl url = signedRequest.url();
        if (_credentials && !_credentials->password().isEmpty()) {
            signedRequest.setRawHeader(
                "Authorization", basicAuthorization(_credentials->user(), _credentials->password()));
        } else if (const QString urlPassword = url.password(QUrl::FullyDecoded); !urlPassword.isEmpty()) {
            // Both parts decoded: the header carries the login itself, not its URL encoding.
            signedRequest.setRawHeader(
                "Authorization", basicAuthorization(url.userName(QUrl::FullyDecoded), urlPassword));
        }
    }

    if (_credentials && !_credentials->clientSslKey().isNull() && !_credentials->clientSslCertificate().isNull()) {
        QSslConfiguration sslConfiguration = signedRequest.sslConfiguration();
        sslConfiguration.setLocalCertificate(_credentials->clientSslCertificate());
        sslConfiguration.setPrivateKey(_credentials->clientSslKey());
        sslConfiguration.addCaCertificates(_credentials->clientCaCertificates());
        signedRequest.setSslConfiguration(sslConfiguration);
    }

    return AccessManager::createRequest(op, signedRequest, outgoingData);
}

} // namespace Qiv

#include "moc_httpcredentialsaccessmanager.cpp"
