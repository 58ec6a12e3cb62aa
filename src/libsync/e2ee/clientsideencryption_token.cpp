// The keys on a hardware token: its session, the PIN and the chosen certificate.
#include "account/account.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/clientsideencryptionprompt.h"
#include "e2ee/encryptionhelper.h"

#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <libp11.h>
#include <openssl/err.h>

namespace Qiv {

namespace {
// Opens a session on a hardware token, logs in with a PIN, collects the certificates and puts the
// chosen one to use. initializeHardwareTokenEncryption drives the steps; a step that returns false
// has dealt with its own outcome, so the caller simply stops. The new session lives in local
// variables and moves into the members only when all steps have succeeded. Because the dialogs may
// destroy this object, the code checks a QPointer after them before it touches a member. The
// constant is one day in seconds, 24 x 3600.
constexpr std::chrono::seconds TokenPinLifetime {86400};
} // namespace

void ClientSideEncryption::cacheTokenPin(const QString &pin)
{
    EncryptionHelper::wipe(_cachedTokenPin);
    _cachedTokenPin = pin;
    // The coarse timer makes the lifetime approximate. With this object as its context, the timer
    // does nothing once the object is gone.
    QTimer::singleShot(TokenPinLifetime, Qt::CoarseTimer, this, [this] {
        if (!_cachedTokenPin.isEmpty())
            clearCachedTokenPin();
    });
}

void ClientSideEncryption::clearCachedTokenPin()
{
    EncryptionHelper::wipe(_cachedTokenPin);
}

// Remembers in the account which certificate is in use, by its SHA-256 fingerprint. Nothing
// happens when the account is gone.
void ClientSideEncryption::saveCertificateIdentification() const
{
    if (const auto account = _account.toStrongRef())
        account->setEncryptionCertificateFingerprint(_usbTokenInformation.sha256Fingerprint());
}

void ClientSideEncryption::migrateCertificate()
{
    _usbTokenInformation.clear();
}

void ClientSideEncryption::completeHardwareTokenInitialization(QWidget *settingsDialog)
{
    // Without a token configured there is nothing to set up, so completion is reported at once and
    // receivers need not tell the two cases apart.
    if (_usbTokenInformation.isSetup())
        initializeHardwareTokenEncryption(settingsDialog);
    else
        Q_EMIT initializationFinished();
}

void ClientSideEncryption::initializeHardwareTokenEncryption(QWidget *settingsDialog)
{
    const auto account = _account.toStrongRef();
    if (!account)
        return;
    // The PIN questions run nested event loops; a token error during the self-test asks for a new
    // session too. One set-up at a time: a nested request is left to the running one.
    if (_tokenInitializationRunning) {
        qCInfo(lcCse) << "The hardware token is being set up already";
        return;
    }
    _tokenInitializationRunning = true;
    const QPointer<ClientSideEncryption> self(this);
    // Resets the flag on each way out. It goes through the QPointer because a dialog may have
    // destroyed this object by then.
    const auto running = qScopeGuard([self] {
        if (self)
            self->_tokenInitializationRunning = false;
    });

    // The new session lives in these until it is kept; the certificates found point into it.
    Pkcs11Context context(Pkcs11Context::State::CreateContext);
    // The locals are declared in order of dependence: on an early return they are destroyed in
    // reverse, the certificates first, then the slots, then the context.
    Pkcs11SlotList slotList;
    QList<CertificateInformation> found;
    // The old session is given up before the new one is loaded, with the context last because the
    // slots were enumerated from it. A failed set-up therefore leaves no token certificate in use.
    _tokenSlots.reset();
    _certificateInformation.clear();
    _tokenCertificates.clear();
    _pkcs11Context.clear();

    if (!context.load(account->encryptionHardwareTokenDriverPath().toLatin1())) {
        qCWarning(lcCse) << "loading pkcs11 engine failed:" << pkcs11ErrorReason();
        failedToInitialize();
        return;
    }
    if (!slotList.enumerate(context)) {
        qCWarning(lcCse) << "no slots available" << pkcs11ErrorReason();
        failedToInitialize();
        return;
    }

    PKCS11_SLOT *slot = nullptr;
    // Starting from null, nextToken yields the first slot with a token and then the one after the
    // slot passed in. The count bounds the loop, so each slot is visited at most once.
    for (unsigned int processed = 0; processed < slotList.count(); ++processed) {
        slot = slotList.nextToken(slot);
        if (!slot)
            break;
        Pkcs11SlotList::logSlot(lcCse(), slot);

        // One token that fails ends the whole set-up. Nothing may touch a member after this
        // return, since a PIN dialog may have destroyed this object.
        if (!logInToToken(slot, settingsDialog) || !collectTokenCertificates(slot, found))
            return;
    }

    if (found.isEmpty()) {
        failedToInitialize();
        return;
    }
    if (!useChosenTokenCertificate(found, settingsDialog))
        return;
    // The members take over the session only now; on the failures above the locals close it again.
    _tokenCertificates = std::move(found);
    _tokenSlots = std::move(slotList);
    _pkcs11Context = std::move(context);
}

bool ClientSideEncryption::logInToToken(PKCS11_SLOT *slot, QWidget *settingsDialog)
{
    int loggedIn = 0;
    // The 0 asks for a read-only session, which is enough for reading certificates and using keys.
    if (PKCS11_open_session(slot, 0) != 0) {
        qCWarning(lcCse) << "PKCS11_open_session failed" << pkcs11ErrorReason();
        failedToInitialize();
        return false;
    }
    if (PKCS11_is_logged_in(slot, 0, &loggedIn) != 0) {
        qCWarning(lcCse) << "PKCS11_is_logged_in failed" << pkcs11ErrorReason();
        failedToInitialize();
        return false;
    }

    if (!askPinAndLogIn(slot, settingsDialog))
        return false;

    // The token is asked for its own view of the login instead of relying on the result of
    // PKCS11_login alone.
    if (PKCS11_is_logged_in(slot, 0, &loggedIn) != 0) {
        qCWarning(lcCse) << "PKCS11_is_logged_in failed" << pkcs11ErrorReason();
        failedToInitialize();
        return false;
    }
    if (!loggedIn) {
        qCWarning(lcCse) << "PKCS11_is_logged_in says user is not logged in, expected to be logged in";
        failedToInitialize();
        return false;
    }
    return true;
}

// Repeats until the token accepts a PIN or the user gives up. A cached PIN is tried first without
// a question; if the token rejects it, the cache is cleared and the next round asks the user.
bool ClientSideEncryption::askPinAndLogIn(PKCS11_SLOT *slot, QWidget *settingsDialog)
{
    const QPointer<ClientSideEncryption> self(this);
    bool typed = false;
    for (;;) {
        QString pin = _cachedTokenPin;
        if (pin.isEmpty()) {
            const std::optional<QString> answer = ClientSideEncryptionPrompt::current().askPin(settingsDialog,
                //: Window title of the PIN question; keep it shorter than the question itself.
                tr("Input PIN code"), tr("Enter Certificate USB Token PIN:"));
            if (!self)
                return false;
            // Cancelling or leaving the field empty is the user's choice and not an error, so
            // initializationFinished is emitted instead of a failure. The false result still stops
            // the set-up.
            if (!answer || answer->isEmpty()) {
                qCWarning(lcCse) << "an USER pin is required";
                Q_EMIT initializationFinished();
                return false;
            }
            pin = *answer;
            typed = true;
        }
        QByteArray pinBytes = pin.toLatin1();
        // The 0 selects the login of the ordinary user, not of the security officer.
        const bool accepted = PKCS11_login(slot, 0, pinBytes.constData()) == 0;
        EncryptionHelper::wipe(pinBytes);
        if (accepted) {
            // Only a typed PIN is cached. Caching one that came from the cache would start its
            // lifetime anew at each login.
            if (typed)
                cacheTokenPin(pin);
            EncryptionHelper::wipe(pin);
            break;
        }
        EncryptionHelper::wipe(pin);
        // Without this the next round would offer the same rejected PIN again, and tokens commonly
        // lock after a few wrong attempts.
        clearCachedTokenPin();
        // Keeps the failed login from showing up as the reason of a later error.
        ERR_clear_error();
        ClientSideEncryptionPrompt::current().showWarning(settingsDialog, tr("Invalid PIN. Login failed"),
            tr("Login to the token failed after providing the user PIN. It may be invalid or wrong. Please try "
               "again!"));
        if (!self)
            return false;
        typed = false;
    }
    return true;
}

bool ClientSideEncryption::collectTokenCertificates(PKCS11_SLOT *slot, QList<CertificateInformation> &found)
{
    PKCS11_CERT *certificates = nullptr;
    unsigned int certificateCount = 0;
    // The array belongs to libp11 and is not freed here. The collected entries keep pointers into
    // it, so they are valid only as long as the slot list they came from.
    if (PKCS11_enumerate_certs(slot->token, &certificates, &certificateCount) != 0) {
        qCWarning(lcCse) << "PKCS11_enumerate_certs failed" << pkcs11ErrorReason();
        failedToInitialize();
        return false;
    }
    for (unsigned int index = 0; index < certificateCount; ++index) {
        std::optional<QSslCertificate> certificate = tokenCertificate(certificates[index]);
        if (!certificate) {
            qCWarning(lcCse) << "PEM_write_bio_X509 failed" << pkcs11ErrorReason();
            failedToInitialize();
            return false;
        }
        // Tested before the key is looked up, so a self-signed certificate without a private key
        // is passed over and does not end the set-up.
        if (certificate->isSelfSigned()) {
            qCDebug(lcCse) << "newly found certificate is self signed: goint to ignore it";
            continue;
        }
        PKCS11_KEY *key = PKCS11_find_key(&certificates[index]);
        if (!key) {
            qCWarning(lcCse) << "PKCS11_find_key failed" << pkcs11ErrorReason();
            failedToInitialize();
            return false;
        }
        qCDebug(lcCse) << "checking the type of the key associated to the certificate"
                       << certificate->digest(QCryptographicHash::Sha256).toBase64();
        qCDebug(lcCse) << "key type" << Qt::hex << PKCS11_get_key_type(key) << static_cast<void *>(key);

        // The certificate is moved out here, which is why its digest is logged above and not
        // below.
        CertificateInformation tokenCertificate(&certificates[index], std::move(*certificate));
        // Validation errors are only logged at this point: a flawed certificate that nobody chose
        // must not block the set-up, and the chosen one is judged in useChosenTokenCertificate.
        const QList<QSslError> errors = tokenCertificate.verify();
        for (const QSslError &error : errors)
            qCInfo(lcCse) << "certificate validation error" << error;
        found.append(std::move(tokenCertificate));
    }
    return true;
}

bool ClientSideEncryption::useChosenTokenCertificate(
    const QList<CertificateInformation> &found, QWidget *settingsDialog)
{
    const QPointer<ClientSideEncryption> self(this);
    const QByteArray chosenFingerprint = _usbTokenInformation.sha256Fingerprint();
    const auto chosen
        = std::find_if(found.cbegin(), found.cend(), [&chosenFingerprint](const CertificateInformation &certificate) {
              // With no fingerprint stored, the first certificate found is taken. With one stored,
              // only that certificate will do: if the token holds A and B and the fingerprint is
              // B's, A is skipped, and if B is missing the set-up fails instead of falling back to
              // A.
              if (chosenFingerprint.isEmpty() || certificate.sha256Fingerprint() == chosenFingerprint)
                  return true;
              qCDebug(lcCse) << "skipping certificate from" << certificate.getCertificate().subjectDisplayName()
                             << "with fingerprint" << certificate.sha256Fingerprint() << "different from"
                             << chosenFingerprint;
              return false;
          });
    if (chosen == found.cend()) {
        failedToInitialize();
        return false;
    }

    // An expired, not yet valid, revoked or untrusted certificate is refused: other users would
    // encrypt for it, and the server would offer it to them.
    if (!chosen->canEncrypt()) {
        qCWarning(lcCse) << "the chosen token certificate cannot be used:" << chosen->verify();
        const QString subject = chosen->getCertificate().subjectDisplayName();
        ClientSideEncryptionPrompt::current().showWarning(settingsDialog, tr("Certificate not usable"),
            tr("The certificate \"%1\" on the hardware token is expired, not yet valid, revoked or not trusted. "
               "End-to-end encryption needs a valid certificate: choose another certificate.")
                .arg(subject));
        if (self)
            failedToInitialize();
        return false;
    }
    setEncryptionCertificate(*chosen);
    // The self-test runs before the upload, so a certificate that does not work here is not
    // offered to others.
    if (!checkEncryptionIsWorking(_certificateInformation)) {
        qCWarning(lcCse) << "encryption is not properly setup";
        failedToInitialize();
        return false;
    }
    sendPublicKey();
    // True means that the upload has started. Its outcome arrives later through the handlers in
    // sendPublicKey.
    return true;
}

} // namespace Qiv
