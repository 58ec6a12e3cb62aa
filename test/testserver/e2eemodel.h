#pragma once

#include "router.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <memory>
#include <optional>

namespace Qiv::Testing {

/// The server's end-to-end-encryption API below "/ocs/v2.php/apps/end_to_end_encryption/api/v1/" and
/// ".../v2/": the users' certificates ("public-key"), their protected private keys ("private-key"), the
/// server's key ("server-key"), certificate signing by a certificate authority made when the model is
/// created, and per folder (by file id) the metadata document, the lock and the encrypted flag. Every
/// answer is an OCS envelope in JSON whose status code is the HTTP status, as the server's version-2
/// OCS endpoints answer. The user of a request is the one named by its Basic authentication.
///
/// Switches make the next requests of a method and resource fail with 404, 409, 423 or 500, or go
/// unanswered, before the model sees them.
class E2eeModel
{
public:
    enum class Failure {
        NotFound = 404,
        Conflict = 409,
        Locked = 423,
        ServerError = 500,
        /// The request is read and never answered.
        NoAnswer = 0,
    };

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

    /// A model with a new certificate authority and no keys, whose default user (for requests without
    /// Basic authentication) is `user`.
    explicit E2eeModel(const QString &user = QStringLiteral("alice"));
    ~E2eeModel();
    E2eeModel(const E2eeModel &) = delete;
    E2eeModel &operator=(const E2eeModel &) = delete;

    /// Forgets every key, folder and switched failure; the authority stays.
    void clear();

    /// The path of the API of that version, ending in "/".
    [[nodiscard]] static QString apiPath(int version);

    /// Answers every request below the API's paths.
    void install(Router &router);
    /// The answer to a request below the API's paths: a switched failure first, then the model.
    [[nodiscard]] ServerResponse answer(const ServerRequest &request);

    /// The user's certificate (PEM); empty when the server has none.
    [[nodiscard]] QByteArray publicKey(const QString &user) const { return _publicKeys.value(user); }
    void setPublicKey(const QString &user, const QByteArray &certificatePem);
    /// The user's protected private key as stored; empty when the server has none.
    [[nodiscard]] QByteArray privateKey(const QString &user) const { return _privateKeys.value(user); }
    void setPrivateKey(const QString &user, const QByteArray &text);
    /// The server's public key (PEM), which signs the users' certificates.
    [[nodiscard]] QByteArray serverPublicKey() const;
    /// The certificate of the server's authority (PEM).
    [[nodiscard]] QByteArray authorityCertificate() const;

    /// A new RSA key pair and a certificate for it whose common name is the user id, valid over the
    /// period, with the e-mail-protection usage; signed by the server's authority, or by the key itself.
    [[nodiscard]] UserKeys makeUserKeys(const QString &commonName,
        const QDateTime &validFrom = QDateTime::currentDateTimeUtc().addDays(-1),
        const QDateTime &validUntil = QDateTime::currentDateTimeUtc().addDays(365), bool signedByServer = true) const;

    [[nodiscard]] QMap<QByteArray, Folder> &folders() { return _folders; }

    /// Answers the next `times` requests (negative: all) of the method (empty: any) and resource
    /// (the path after the API's version, such as "private-key"; a trailing "*" matches every
    /// resource that starts with the rest) with the failure. Failures switched on later are tried first.
    void fail(const QByteArray &method, const QString &resource, Failure failure, int times = 1);
    void clearFailures() { _failures.clear(); }

private:
    struct Authority;
    struct Switch
    {
        QByteArray method;
        QString pattern;
        Failure failure = Failure::ServerError;
        int remainingUses = 1;
    };

    [[nodiscard]] QString requestUser(const ServerRequest &request) const;
    [[nodiscard]] std::optional<ServerResponse> switchedFailure(const ServerRequest &request, const QString &resource);
    ServerResponse answerKeys(const ServerRequest &request, const QString &resource);
    ServerResponse answerFolder(const ServerRequest &request, const QString &resource, int version);

    std::unique_ptr<Authority> _authority;
    QString _defaultUser;
    QMap<QString, QByteArray> _publicKeys;
    QMap<QString, QByteArray> _privateKeys;
    QMap<QByteArray, Folder> _folders;
    QList<Switch> _failures;
};

} // namespace Qiv::Testing
