#pragma once

#include "network/accessmanager.h"

#include <QPointer>

namespace Qiv {

class HttpCredentials;

/// The access manager of an account with password credentials: it signs every request with HTTP
/// Basic authentication and presents the credentials' TLS client certificate, then prepares and
/// sends the request like every AccessManager. A request whose attribute QNetworkRequest::User is
/// true goes out without the Authorization header. The manager never owns its credentials and
/// keeps working, unsigned, once they are gone.
class HttpCredentialsAccessManager : public AccessManager
{
    Q_OBJECT
public:
    explicit HttpCredentialsAccessManager(const HttpCredentials *credentials, QObject *parent = nullptr);

protected:
    void signRequest(QNetworkRequest &request) const override;

private:
    /// The Authorization value for that login, made again only when the login changes.
    QByteArray basicAuthorization(const QString &user, const QString &password) const;

    QPointer<const HttpCredentials> _credentials;
    mutable QString _authorizedUser;
    mutable QString _authorizedPassword;
    mutable QByteArray _authorization;
};

} // namespace Qiv
