#pragma once

#include "serverrequest.h"
#include "serverresponse.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <optional>

namespace Qiv::Testing {

/// The server's end-to-end-encryption API below "ocs/v2.php/apps/end_to_end_encryption/api/v1/" and
/// ".../v2/": the users' certificates ("public-key"), their protected private keys ("private-key"), the
/// server's key ("server-key"), certificate signing by a certificate authority made once per process,
/// and per folder (by file id) the metadata document, the lock and the encrypted flag. Every answer is
/// an OCS envelope in JSON whose status code is the HTTP status, as the server's version-2 OCS
/// endpoints answer. Requests come from the model's one user; other users' certificates are set by
/// the test. Part of ServerModel, whose faults make requests fail (see failure()).
class E2eeModel
{
public:
    /// A folder's state on the server.
    struct Folder
    {
        bool encrypted = false;
        QByteArray metadata;
        QByteArray signature;
        /// The token of the lock held on the folder; empty when it is not locked.
        QByteArray lockToken;
        /// The counter announced with the last version-2 lock.
        quint64 counter = 0;
        /// The metadata and signature when the lock was taken, restored by an unlock with "abort=true".
        QByteArray metadataAtLock;
        QByteArray signatureAtLock;
    };

    /// A key pair and its certificate, both in PEM.
    struct UserKeys
    {
        QByteArray privateKey;
        QByteArray certificate;
    };

    /// The API of the server installed at `serverPath` ("/" or "/cloud/"), asked by `user`, without keys.
    E2eeModel(const QString &serverPath, const QString &user);

    /// The server path of the API of that version, ending in "/".
    [[nodiscard]] QString apiPath(int version) const;

    /// The answer to a request below the API's paths; none for other paths.
    [[nodiscard]] std::optional<ServerResponse> answer(const ServerRequest &request);
    /// The OCS failure the server sends with that status, for faults of the tests.
    [[nodiscard]] static ServerResponse failure(int status);

    /// The user's certificate (PEM); empty when the server has none.
    [[nodiscard]] QByteArray publicKey(const QString &user) const { return _publicKeys.value(user); }
    void setPublicKey(const QString &user, const QByteArray &certificatePem);
    /// The user's protected private key as stored; empty when the server has none.
    [[nodiscard]] QByteArray privateKey(const QString &user) const { return _privateKeys.value(user); }
    void setPrivateKey(const QString &user, const QByteArray &text);
    /// The server's public key (PEM), which signs the users' certificates.
    [[nodiscard]] static QByteArray serverPublicKey();
    /// The certificate of the server's authority (PEM).
    [[nodiscard]] static QByteArray authorityCertificate();

    /// A new RSA key pair and a certificate for it whose common name is the user id, valid over the
    /// period, with the e-mail-protection usage; signed by the server's authority, or by the key itself.
    [[nodiscard]] static UserKeys makeUserKeys(const QString &commonName,
        const QDateTime &validFrom = QDateTime::currentDateTimeUtc().addDays(-1),
        const QDateTime &validUntil = QDateTime::currentDateTimeUtc().addDays(365), bool signedByServer = true);

    /// The folders by file id: the number the server reads at the start of an id ("3" for "00000003abc").
    [[nodiscard]] QMap<QByteArray, Folder> &folders() { return _folders; }
    [[nodiscard]] static QByteArray folderKey(const QByteArray &fileId);

private:
    ServerResponse answerKeys(const ServerRequest &request, const QString &resource);
    ServerResponse answerFolder(const ServerRequest &request, const QString &resource, int version);

    QString _serverPath;
    QString _user;
    QMap<QString, QByteArray> _publicKeys;
    QMap<QString, QByteArray> _privateKeys;
    QMap<QByteArray, Folder> _folders;
};

} // namespace Qiv::Testing
