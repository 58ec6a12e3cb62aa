/*
 * Searches the PKCS#11 tokens of an account for certificates and picks one by its fingerprint. A
 * search is queued as an OpenSSL task, walks every token it is given, filters and sorts what it
 * finds, and then hands the list to the selection step, which stores the first entry that
 * verifies. The list and the fingerprint are shared without a lock between the pool thread and the
 * readers, so the future returned by the search is the only synchronisation. Signals raised during
 * a search come from the pool thread; receivers living in another thread get them queued under an
 * automatic connection.
 */
#include "e2ee/clientsideencryptiontokenselector.h"

#include "account/account.h"
#include "e2ee/pkcs11context.h"
#include "e2ee/pkcs11slotlist.h"
#include "openssltask.h"

#include <QLoggingCategory>
#include <QSslCertificateExtension>
#include <algorithm>
#include <libp11.h>

namespace Qiv {

// The default level is info, so the extension dumps and the reasons for skipping a certificate,
// logged as debug, show up only when debug output is enabled for this category.
Q_LOGGING_CATEGORY(lcCseSelector, "corvyn.sync.clientsideencryption.selector", QtInfoMsg)

namespace {
/// Logs the certificate's extensions; true when its extended key usage includes e-mail protection.
bool hasEmailProtectionUsage(const QSslCertificate &certificate)
{
    bool usable = false;
    const QList<QSslCertificateExtension> extensions = certificate.extensions();
    for (const QSslCertificateExtension &extension : extensions) {
        qCDebug(lcCseSelector) << "extension:" << (extension.isCritical() ? "is critical" : "")
                               << (extension.isSupported() ? "is supported" : "") << extension.name()
                               << extension.value() << extension.oid();
        if (usable || extension.oid() != QLatin1String("2.5.29.37"))
            continue;
        // A value that is not a list becomes an empty list here, so such an extension counts as
        // lacking the usage.
        const QVariantList usages = extension.value().toList();
        for (const QVariant &usage : usages) {
            qCDebug(lcCseSelector) << "EKU:" << usage;
            // The match is on the text OpenSSL gives as the long name of 1.3.6.1.5.5.7.3.4, not on
            // the identifier, so it is exact down to the hyphen and the capitals.
            if (usage.toString() == QLatin1String("E-mail Protection")) {
                usable = true;
                break;
            }
        }
    }
    return usable;
}
} // namespace

ClientSideEncryptionTokenSelector::ClientSideEncryptionTokenSelector(QObject *parent)
    : QObject(parent)
{
}

ClientSideEncryptionTokenSelector::~ClientSideEncryptionTokenSelector()
{
    // The task writes through `this`, so the members must outlive it. If no search was ever
    // started, the default future counts as finished and this returns at once.
    _search.waitForFinished();
}

bool ClientSideEncryptionTokenSelector::isSetup() const
{
    return !_sha256Fingerprint.isEmpty();
}

QList<QVariant> ClientSideEncryptionTokenSelector::discoveredCertificates() const
{
    return _discoveredCertificates;
}

QByteArray ClientSideEncryptionTokenSelector::sha256Fingerprint() const
{
    return _sha256Fingerprint;
}

void ClientSideEncryptionTokenSelector::clear()
{
    _discoveredCertificates.clear();
    _sha256Fingerprint.clear();
}

QFuture<void> ClientSideEncryptionTokenSelector::searchForCertificates(const QSharedPointer<Account> &account)
{
    // The lambda holds the shared pointer by value, which keeps the account alive until the search
    // has ended, even if the caller drops it.
    _search = runOpenSslTask([this, account] { discoverCertificates(account); });
    return _search;
}

void ClientSideEncryptionTokenSelector::setSha256Fingerprint(const QByteArray &sha256Fingerprint)
{
    // An equal value raises no signal, so a property binding that writes back what it has just
    // read does not loop.
    if (_sha256Fingerprint == sha256Fingerprint)
        return;
    _sha256Fingerprint = sha256Fingerprint;
    Q_EMIT sha256FingerprintChanged();
}

void ClientSideEncryptionTokenSelector::discoverCertificates(const QSharedPointer<Account> &account)
{
    Pkcs11Context context(Pkcs11Context::State::CreateContext);
    const QString modulePath = account->encryptionHardwareTokenDriverPath();
    if (!context.load(modulePath.toLatin1())) {
        qCWarning(lcCseSelector) << "loading pkcs11 engine failed:" << pkcs11ErrorReason() << modulePath;
        Q_EMIT failedToInitialize(account);
        return;
    }

    // Declared after the context and therefore destroyed before it, on the early returns as well.
    Pkcs11SlotList slotList;
    if (!slotList.enumerate(context)) {
        qCWarning(lcCseSelector) << "no slots available" << pkcs11ErrorReason();
        Q_EMIT failedToInitialize(account);
        return;
    }
    if (slotList.count() == 0) {
        qCWarning(lcCseSelector) << "no tokens found";
        Q_EMIT failedToInitialize(account);
        return;
    }

    // Cleared only now: a search that fails to load the module or finds no token leaves the
    // earlier list in place.
    _discoveredCertificates.clear();
    PKCS11_SLOT *slot = nullptr;
    // The walk starts from null, passes the last slot back in to get the next one and stops on
    // null. The bound limits it to count() steps in any case.
    for (unsigned int walked = 0; walked < slotList.count(); ++walked) {
        slot = slotList.nextToken(slot);
        if (!slot)
            break;
        Pkcs11SlotList::logSlot(lcCseSelector(), slot);

        PKCS11_CERT *certificates = nullptr;
        unsigned int certificateCount = 0;
        // The array belongs to libp11 and is not freed here. One token that cannot be listed ends
        // the whole search: entries gathered so far stay in the list, but no certificate is
        // selected.
        if (PKCS11_enumerate_certs(slot->token, &certificates, &certificateCount) != 0) {
            qCWarning(lcCseSelector) << "PKCS11_enumerate_certs failed" << pkcs11ErrorReason();
            Q_EMIT failedToInitialize(account);
            return;
        }

        for (unsigned int index = 0; index < certificateCount; ++index) {
            const PKCS11_CERT &tokenObject = certificates[index];
            qCInfo(lcCseSelector) << "certificate metadata:"
                                  << "label:" << tokenObject.label;
            // The ID is raw bytes with a length of its own, not a terminated string, hence the
            // explicit size and the Base64 form.
            qCInfo(lcCseSelector) << "new certificate ID:"
                                  << QByteArray(reinterpret_cast<const char *>(tokenObject.id),
                                         static_cast<qsizetype>(tokenObject.id_len))
                                         .toBase64();

            const auto certificate = tokenCertificate(tokenObject);
            if (!certificate) {
                qCWarning(lcCseSelector) << "PEM_write_bio_X509 failed" << pkcs11ErrorReason();
                Q_EMIT failedToInitialize(account);
                return;
            }
            // The 32 bytes of the digest become 44 Base64 characters. This same text goes into the
            // list and later becomes the stored choice, so both sides have to keep the encoding.
            const QByteArray fingerprint = certificate->digest(QCryptographicHash::Sha256).toBase64();
            qCInfo(lcCseSelector) << "newly found certificate"
                                  << "subject:" << certificate->subjectDisplayName()
                                  << "issuer:" << certificate->issuerDisplayName()
                                  << "valid since:" << certificate->effectiveDate()
                                  << "valid until:" << certificate->expiryDate()
                                  << "serial number:" << certificate->serialNumber()
                                  << "SHA256 fingerprint:" << fingerprint;

            if (certificate->isSelfSigned()) {
                qCDebug(lcCseSelector) << "newly found certificate is self signed: goint to ignore it";
                continue;
            }
            if (!hasEmailProtectionUsage(*certificate)) {
                qCDebug(lcCseSelector) << "newly found certificate is missing the required EKU extension: Secure "
                                          "Email (1.3.6.1.5.5.7.3.4)";
                continue;
            }

            // The sort below and processDiscoveredCertificates() read these entries back by key,
            // and a misspelt key would yield an empty value instead of an error.
            _discoveredCertificates.append(QVariantMap {
                {QStringLiteral("label"), QString::fromLatin1(tokenObject.label)},
                {QStringLiteral("subject"), certificate->subjectDisplayName()},
                {QStringLiteral("issuer"), certificate->issuerDisplayName()},
                {QStringLiteral("serialNumber"), certificate->serialNumber()},
                {QStringLiteral("validSince"), certificate->effectiveDate()},
                {QStringLiteral("validUntil"), certificate->expiryDate()},
                {QStringLiteral("sha256Fingerprint"), fingerprint},
                {QStringLiteral("certificate"), QVariant::fromValue(*certificate)},
            });
            // Sorted by start of validity in descending order: of two certificates valid since day
            // 10 and day 30, the one of day 30 comes first. The sort covers the whole list, so
            // entries of different tokens are mixed; equal start times have no fixed order.
            std::sort(_discoveredCertificates.begin(), _discoveredCertificates.end(),
                [](const QVariant &first, const QVariant &second) {
                    return first.toMap().value(QStringLiteral("validSince")).toDateTime()
                        > second.toMap().value(QStringLiteral("validSince")).toDateTime();
                });
        }
    }

    // Runs after the last token, so the choice falls on the newest verified certificate of all
    // tokens and not of the first one.
    processDiscoveredCertificates();
}

void ClientSideEncryptionTokenSelector::processDiscoveredCertificates()
{
    // The const view keeps the range loop from detaching the shared list. If no entry verifies,
    // the loop ends without a signal and the fingerprint keeps its former value.
    for (const QVariant &entry : std::as_const(_discoveredCertificates)) {
        const QVariantMap certificateData = entry.toMap();
        const auto certificate = certificateData.value(QStringLiteral("certificate")).value<QSslCertificate>();
        if (certificate.isNull()) {
            qCDebug(lcCseSelector) << "null certificate";
            continue;
        }
        // The chain passed in is the leaf alone, without intermediates, and no host name is given,
        // so no name is compared.
        const QList<QSslError> errors = QSslCertificate::verify({certificate});
        if (!errors.isEmpty()) {
            for (const QSslError &error : errors)
                qCInfo(lcCseSelector) << error;
            continue;
        }

        const QByteArray fingerprint = certificateData.value(QStringLiteral("sha256Fingerprint")).toByteArray();
        qCInfo(lcCseSelector) << "selected certificate" << certificateData.value(QStringLiteral("subject")) << "from"
                              << certificateData.value(QStringLiteral("issuer")) << "fingerprint" << fingerprint
                              << "serialNumber" << certificateData.value(QStringLiteral("serialNumber"));
        // Stored before isSetupChanged, so a slot that asks isSetup() sees the new state. Finding
        // the same certificate again raises isSetupChanged but not sha256FingerprintChanged.
        setSha256Fingerprint(fingerprint);
        Q_EMIT isSetupChanged();
        return;
    }
}

} // namespace Qiv

#include "moc_clientsideencryptiontokenselector.cpp"
