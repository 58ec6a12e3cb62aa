/*
 * Holds the login name, app password, client certificate and extra authorities of a browser login
 * and moves them to and from the keychain. Keychain work is a chain of asynchronous jobs, each
 * started when the one before has finished: loading reads the authority slots and then hands over
 * to HttpCredentials, storing writes the client certificate, the authorities and last the
 * password. The key names are built from _user, so it has to be set before a job is created. A
 * re-login window ends in asked(), whether the user logs in or closes it.
 */
#include "creds/webflowcredentials.h"

#include "account/account.h"
#include "common/utility.h"
#include "creds/webflowcredentialsdialog.h"
#include "jobs/probes/determineauthtypejob.h"
#include "keychain/keychainchunk.h"

#include <QLoggingCategory>
#include <QTimer>

namespace Qiv {

Q_LOGGING_CATEGORY(lcWebFlowCredentials, "corvyn.sync.credentials.webflow", QtInfoMsg)

namespace {
const QString userC = QStringLiteral("user");
const QString caCertificateSlotC = QStringLiteral("_clientCaCertificatePEM");
} // namespace

WebFlowCredentials::WebFlowCredentials(const QString &user, const QString &appPassword,
    const QSslCertificate &clientCertificate, const QSslKey &clientKey, const QList<QSslCertificate> &caCertificates)
    : HttpCredentials(user, appPassword)
    , _caCertificates(caCertificates)
{
    _clientSslCertificate = clientCertificate;
    _clientSslKey = clientKey;
}

// The window is created without a parent, so it is deleted here. _askDialog is a QPointer and null
// if the window is already gone, in which case delete does nothing.
WebFlowCredentials::~WebFlowCredentials()
{
    delete _askDialog;
}

QString WebFlowCredentials::authType() const
{
    return QStringLiteral("webflow");
}

QString WebFlowCredentials::appPassword() const
{
    return password();
}

void WebFlowCredentials::askFromUser()
{
    const auto job = new DetermineAuthTypeJob(_account->sharedFromThis(), this);
    // The reported login kind is not looked at: its arrival opens the window, which runs the
    // browser login in each case.
    connect(job, &DetermineAuthTypeJob::authType, this, [this] {
        _askDialog = new WebFlowCredentialsDialog(_account, true);
        _askDialog->setInfo(
            tr("<b>You have been logged out of your account %1 at %2. Please login again.</b>")
                .arg(Utility::escape(_account->eliedName(200)), Utility::escape(_account->url().toDisplayString())));
        _askDialog->show();
        connect(_askDialog, &WebFlowCredentialsDialog::urlCatched, this,
            &WebFlowCredentials::slotAskFromUserCredentialsProvided);
        connect(_askDialog, &WebFlowCredentialsDialog::onClose, this, &WebFlowCredentials::slotAskFromUserCancelled);
    });
    job->start();
    qCDebug(lcWebFlowCredentials) << "User needs to reauth!";
}

// The new login is in memory and _ready is true before asked() is emitted, so receivers can use it
// while the keychain jobs of persist() are still running. The window is the sender of the signal
// being handled, hence deleteLater() and not delete.
void WebFlowCredentials::slotAskFromUserCredentialsProvided(const QString &user, const QString &pass, const QString &)
{
    qCInfo(lcWebFlowCredentials) << "Obtained a new password";
    _user = user;
    _password = pass;
    _ready = true;
    persist();
    Q_EMIT asked();

    if (_askDialog) {
        // Closed by us, not cancelled by the user: asked() was already reported.
        disconnect(_askDialog, &WebFlowCredentialsDialog::onClose, this, &WebFlowCredentials::slotAskFromUserCancelled);
        _askDialog->close();
        _askDialog->deleteLater();
        _askDialog = nullptr;
    }
}

// Runs from inside the window's done(), which goes on after onClose, so the window must outlive
// this call and is deleted later. _password and _ready stay unchanged.
void WebFlowCredentials::slotAskFromUserCancelled()
{
    qCDebug(lcWebFlowCredentials) << "User cancelled reauth!";
    Q_EMIT asked();
    if (_askDialog)
        _askDialog->deleteLater();
    _askDialog = nullptr;
}

// With _ready set, the authorities in memory are kept and only the base class reads. Otherwise the
// list must be emptied first, since its size is the number of the slot to read next.
void WebFlowCredentials::fetchFromKeychain(const QString &appName)
{
    if (_ready) {
        HttpCredentials::fetchFromKeychain(appName);
        return;
    }
    fetchUser();
    _caCertificates.clear();
    readCaCertificate(false);
}

// Reads one slot per call and calls itself for the next. With two stored certificates it appends
// slots 0 and 1, finds slot 2 missing and goes on to the base class. A tenth certificate ends the
// loop without a look at slot 10. A read error or an entry that holds no certificate also ends it,
// with a warning, and the rest of the login is still loaded.
void WebFlowCredentials::readCaCertificate(bool legacyKeys)
{
    const int slot = int(_caCertificates.size());
    const auto job
        = new KeychainChunk::ReadJob(_account, _user + caCertificateSlotC + QString::number(slot), legacyKeys);
    connect(job, &KeychainChunk::ReadJob::finished, this, [this, legacyKeys, slot](KeychainChunk::ReadJob *job) {
        const QList<QSslCertificate> certificates = job->error() == QKeychain::NoError
            ? QSslCertificate::fromData(job->binaryData(), QSsl::Pem)
            : QList<QSslCertificate>();
        if (!certificates.isEmpty()) {
            _caCertificates.append(certificates.first());
            if (_caCertificates.size() < maxCaCertificates) {
                readCaCertificate(legacyKeys);
                return;
            }
            qCWarning(lcWebFlowCredentials)
                << "Maximum client CA cert count exceeded while reading, ignoring after" << maxCaCertificates;
        } else if (slot == 0 && !legacyKeys && job->error() == QKeychain::EntryNotFound) {
            // Entries written before the names carried the account id.
            readCaCertificate(true);
            return;
        } else if (job->error() != QKeychain::EntryNotFound) {
            qCWarning(lcWebFlowCredentials) << "Unable to read client CA cert slot" << slot << job->errorString();
        }
        HttpCredentials::fetchFromKeychain(QString());
    });
    job->start();
}

void WebFlowCredentials::persist()
{
    if (_user.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "_user is unset, nothing to persist ...";
        return;
    }
    _account->setCredentialSetting(userC, _user);
    writeClientCertificate([this] { writeCaCertificate(0); });
}

void WebFlowCredentials::writeCaCertificate(int slot)
{
    // The end of the list is tested before the limit: ten certificates fill slots 0 to 9 and end
    // here at slot 10 without a warning, while with eleven, slot 10 reaches the cut-off below.
    if (slot >= _caCertificates.size()) {
        writePassword();
        return;
    }
    if (slot >= maxCaCertificates) {
        qCWarning(lcWebFlowCredentials) << "Maximum client CA cert count exceeded while writing slot" << slot
                                        << "cutting off after" << maxCaCertificates << "certs";
        writePassword();
        return;
    }
    const auto job = new KeychainChunk::WriteJob(
        _account, _user + caCertificateSlotC + QString::number(slot), _caCertificates.at(slot).toPem());
    // A failed slot is only logged and the chain goes on; stopping here would leave the password
    // unwritten and credentialsPersisted() unsent.
    connect(job, &KeychainChunk::WriteJob::finished, this, [this, slot](KeychainChunk::WriteJob *job) {
        if (job->error() != QKeychain::NoError)
            qCWarning(lcWebFlowCredentials) << "Error while writing client CA cert" << job->errorString();
        writeCaCertificate(slot + 1);
    });
    job->start();
}

void WebFlowCredentials::writePassword()
{
    if (_password.isEmpty()) {
        // The keychain holds no empty secrets.
        const auto job = new KeychainChunk::DeleteJob(_account, _user, false);
        connect(job, &KeychainChunk::DeleteJob::finished, this, &AbstractCredentials::credentialsPersisted);
        job->start();
        return;
    }
    const auto job = new KeychainChunk::WriteJob(_account, _user, _password.toUtf8());
    connect(job, &KeychainChunk::WriteJob::finished, this, [this](KeychainChunk::WriteJob *job) {
        if (job->error() != QKeychain::NoError)
            qCWarning(lcWebFlowCredentials) << "Error while writing password" << job->errorString();
        Q_EMIT credentialsPersisted();
    });
    job->start();
}

// The cookies go at once, the access manager's cache on a later pass of the event loop. The
// account is the timer's context, so the pending call is dropped if the account is destroyed
// first.
void WebFlowCredentials::invalidateToken()
{
    _account->clearCookieJar();
    // The access manager may have cached the login for its connections.
    QTimer::singleShot(0, _account, &Account::clearQNAMCache);
}

void WebFlowCredentials::forgetSensitiveData()
{
    _password.clear();
    _ready = false;
    fetchUser();
    _account->deleteAppPassword();

    // Without a login name there is no entry to address, so neither the deletion nor
    // invalidateToken() runs.
    if (keychainKey(_account->url().toString(), _user, _account->id()).isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "InvalidateToken: User is empty, bailing out!";
        return;
    }
    (new KeychainChunk::DeleteJob(_account, _user, false))->start();
    invalidateToken();
}

void WebFlowCredentials::forgetAllSecrets()
{
    HttpCredentials::forgetAllSecrets();
    if (_user.isEmpty())
        return;
    // Covers each slot under both naming schemes, 2 x 10 jobs, and does not go by _caCertificates,
    // which may not have been loaded.
    for (const bool legacy : {false, true}) {
        for (int slot = 0; slot < maxCaCertificates; ++slot)
            (new KeychainChunk::DeleteJob(_account, _user + caCertificateSlotC + QString::number(slot), legacy))
                ->start();
    }
    _caCertificates.clear();
}

} // namespace Qiv

#include "moc_webflowcredentials.cpp"
