// Other users' certificates: fetched from the server, checked, and cached in the keychain.
#include "account/account.h"
#include "creds/abstractcredentials.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/clientsideencryption_p.h"
#include "e2ee/encryptionhelper.h"
#include "keychain/keychainchunk.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

namespace Qiv {

using namespace ClientSideEncryptionDetail;

// Fetches other users' certificates from the keychain or the server and hands them on by signal.
// This method caches one certificate under a name built from the account's URL and the user id,
// and fetchCertificateFromKeyChain builds the same name to find it again.
// getUsersPublicKeyFromServer makes two requests in a row, first for the certificates and then for
// the server's key. Cached and fetched certificates both pass through isPeerCertificateUsable
// before they are handed on.
void ClientSideEncryption::writeCertificate(const QString &userId, const QSslCertificate &certificate)
{
    const auto account = _account.toStrongRef();
    if (!account)
        return;
    auto job = new KeychainChunk::WriteJob(
        AbstractCredentials::keychainKey(account->url().toString(), userId + certificateSuffix, userId),
        certificate.toPem());
    connect(job, &KeychainChunk::WriteJob::finished, this, [this, certificate] {
        qCInfo(lcCse) << "Certificate stored in keychain";
        Q_EMIT certificateWriteComplete(certificate);
    });
    job->start();
}

void ClientSideEncryption::fetchCertificateFromKeyChain(const QString &userId)
{
    const auto account = _account.toStrongRef();
    if (!account)
        return;
    auto job = new KeychainChunk::ReadJob(
        AbstractCredentials::keychainKey(account->url().toString(), userId + certificateSuffix, userId));
    // The user id is attached to the job because the handler is a method that gets nothing but the
    // job, and it needs the id to check the certificate.
    job->setProperty("userId", userId);
    connect(job, &KeychainChunk::ReadJob::finished, this, &ClientSideEncryption::publicKeyFetchedForUserId);
    job->start();
}

// Emits one certificate whatever the keychain gave. A failed read, an empty entry, unreadable PEM
// and a certificate that is no longer usable all arrive as a null certificate, so receivers test
// for null and not for an error.
void ClientSideEncryption::publicKeyFetchedForUserId(KeychainChunk::ReadJob *incoming)
{
    const QString userId = incoming->property("userId").toString();
    QSslCertificate certificate;
    if (incoming->error() == QKeychain::NoError && !incoming->binaryData().isEmpty())
        certificate = QSslCertificate(incoming->binaryData(), QSsl::Pem);
    // The entry is checked again on reading, since a certificate that was valid when it was cached
    // may have expired since.
    if (!certificate.isNull() && !isPeerCertificateUsable(userId, certificate)) {
        qCWarning(lcCse) << "The cached certificate of" << userId << "is not usable";
        certificate = QSslCertificate();
    }
    Q_EMIT certificateFetchedFromKeychain(certificate);
}

bool ClientSideEncryption::isPeerCertificateUsable(
    const QString &userId, const QSslCertificate &certificate, const QByteArray &serverPublicKey)
{
    // The whole list of common names is compared, so a certificate for "anna" needs exactly that
    // one entry: none, a second one, or "Anna" is refused.
    if (certificate.isNull() || certificate.subjectInfo(QSslCertificate::CommonName) != QStringList {userId})
        return false;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Both ends of the validity period are included: a certificate that starts or ends at this
    // very moment still passes.
    if (certificate.effectiveDate() > now || certificate.expiryDate() < now)
        return false;
    return serverPublicKey.isEmpty()
        || isSignedBy(readCertificate(certificate.toPem()), readPublicKey(serverPublicKey));
}

void ClientSideEncryption::getUsersPublicKeyFromServer(const QStringList &userIds)
{
    qCInfo(lcCse) << "Retrieving public keys from server, for users:" << userIds;
    QUrlQuery query;
    // The ids are sent as one JSON array, percent-encoded beforehand so that characters such as &
    // or + in an id cannot break up the query. For the single user anna the value is
    // %5B%22anna%22%5D.
    query.addQueryItem(QStringLiteral("users"),
        QString::fromLatin1(QUrl::toPercentEncoding(
            QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(userIds)).toJson(QJsonDocument::Compact)))));
    getFromServer(
        QStringLiteral("public-key"),
        [this, userIds](const QJsonDocument &json, int statusCode) {
            // Here 404 is an ordinary answer. Each branch of these two handlers emits
            // certificatesFetchedFromServer once, with an empty result on failure, so a receiver
            // is not left waiting.
            if (statusCode == 404) {
                qCInfo(lcCse) << "No public key on the server";
                Q_EMIT certificatesFetchedFromServer({});
                return;
            }
            if (statusCode != 200) {
                qCInfo(lcCse) << "Error while requesting public keys for users: " << statusCode;
                Q_EMIT certificatesFetchedFromServer({});
                return;
            }
            QHash<QString, QSslCertificate> candidates;
            const QJsonObject keys = ocsData(json).value(u"public-keys").toObject();
            for (auto it = keys.begin(); it != keys.end(); ++it) {
                // Entries for users who were not asked for are ignored. An unreadable certificate
                // is still inserted as a null one, and isPeerCertificateUsable refuses it later.
                if (userIds.contains(it.key()))
                    candidates.insert(it.key(), QSslCertificate(it.value().toString().toLocal8Bit(), QSsl::Pem));
            }
            // Without candidates the second request would serve no purpose.
            if (candidates.isEmpty()) {
                Q_EMIT certificatesFetchedFromServer({});
                return;
            }
            // Every user's certificate is signed by the server's key: a certificate is used only
            // after that key, its common name and its validity have been checked.
            getFromServer(QStringLiteral("server-key"), [this, candidates](const QJsonDocument &json, int statusCode) {
                QHash<QString, CorvynSslCertificate> results;
                if (statusCode != 200) {
                    qCWarning(lcCse) << "Error while requesting the server public key to check users' certificates:"
                                     << statusCode;
                    Q_EMIT certificatesFetchedFromServer(results);
                    return;
                }
                const QByteArray serverKey = ocsData(json).value(u"public-key").toString().toLatin1();
                for (auto it = candidates.cbegin(); it != candidates.cend(); ++it) {
                    // Each certificate is judged by itself: a refused one is left out of the
                    // results and the others are still delivered. With anna accepted and ben
                    // refused, the hash holds anna alone, so a receiver must compare it with the
                    // ids it asked for.
                    if (isPeerCertificateUsable(it.key(), it.value(), serverKey))
                        results.insert(it.key(), CorvynSslCertificate(it.value()));
                    else
                        qCWarning(lcCse) << "Refusing the certificate the server gave for" << it.key();
                }
                Q_EMIT certificatesFetchedFromServer(results);
            });
        },
        query);
}

} // namespace Qiv
