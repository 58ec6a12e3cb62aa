// The account's credentials and their settings, the user id, and the app password.
#include "account/account.h"
#include "creds/abstractcredentials.h"
#include "jobs/dav/deletejob.h"
#include "jobs/ocs/jsonapijob.h"
#include "keychain/keychainchunk.h"
#include "utility.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>

namespace Qiv {

// Binds a credentials object to the account and passes its signals on as the account's own.
// Installing credentials also replaces the network access manager, because the credentials create
// it. When they report a fetch, the user id is requested from the server if it is still unknown,
// and the account announces the credentials after that answer. The app password is read, stored
// and deleted by asynchronous keychain jobs that share one user name from
// appPasswordKeychainUser(), while _wroteAppPassword remembers that a password has been stored.
Q_DECLARE_LOGGING_CATEGORY(lcAccount)

namespace {
const QString appPasswordSuffix = QStringLiteral("_app-password");
} // namespace

void Account::setCredentials(AbstractCredentials *cred)
{
    // The account owns its credentials. Passing the current object again must not reset the
    // pointer, which could delete the very object used below.
    if (_credentials.get() != cred)
        _credentials.reset(cred);

    _credentials->setAccount(this);
    connect(_credentials.get(), &AbstractCredentials::fetched, this, &Account::slotCredentialsFetched);
    connect(_credentials.get(), &AbstractCredentials::asked, this, &Account::slotCredentialsAsked);

    // This has to follow setAccount(), since the new manager comes from
    // _credentials->createQNAM(). Requests still running on an earlier manager are aborted by this
    // call.
    replaceNetworkAccessManager();
    trySetupPushNotifications();
}

AbstractCredentials *Account::credentials() const
{
    return _credentials.get();
}

void Account::handleInvalidCredentials()
{
    // Signing out (on invalidCredentials) deletes the keychain entries: the password still held in
    // memory is the reliable one, the keychain only the fallback.
    const QString appPassword = _credentials ? _credentials->appPassword() : QString();
    // Both ways start before invalidCredentials is emitted: a password in memory is announced at
    // once, while the keychain read is merely started and reports through appPasswordRetrieved
    // when it finishes.
    if (appPassword.isEmpty())
        retrieveAppPassword();
    else
        Q_EMIT appPasswordRetrieved(appPassword);
    Q_EMIT invalidCredentials();
}

QVariant Account::credentialSetting(const QString &key) const
{
    if (!_credentials)
        return QVariant();
    // The key prefixed with the auth type wins over the plain one. With auth type "http" and key
    // "user", "http_user" is looked up first, and "user" only if that gives a null value.
    const QVariant value = _settingsMap.value(_credentials->authType() + QLatin1Char('_') + key);
    return value.isNull() ? _settingsMap.value(key) : value;
}

void Account::setCredentialSetting(const QString &key, const QVariant &value)
{
    // Without credentials there is no auth type to build the key from, so the value is dropped.
    // Only the prefixed key is written; a plain entry of the same name stays but is hidden by a
    // non-null value.
    if (_credentials)
        _settingsMap.insert(_credentials->authType() + QLatin1Char('_') + key, value);
}

void Account::removeCredentialSetting(const QString &key)
{
    if (!_credentials)
        return;
    // Both forms have to go: if the plain key stayed, credentialSetting() would fall back to it
    // and the setting would seem to have survived.
    _settingsMap.remove(_credentials->authType() + QLatin1Char('_') + key);
    _settingsMap.remove(key);
}

void Account::slotCredentialsFetched()
{
    // A known user id needs no round trip to the server, so the credentials are announced right
    // away.
    if (!_davUser.isEmpty()) {
        qCDebug(lcAccount) << "User id already fetched.";
        Q_EMIT credentialsFetched(_credentials.get());
        return;
    }

    qCDebug(lcAccount) << "User id not set. Fetch it.";
    const auto job = new JsonApiJob(sharedFromThis(), QStringLiteral("/ocs/v1.php/cloud/user"));
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        // 100 is the success code inside a version 1 OCS answer, not an HTTP status. A level
        // missing from the JSON reads as an empty object, so an incomplete answer ends in an empty
        // id instead of a crash.
        if (statusCode == 100) {
            setDavUser(json.object()
                           .value(QStringLiteral("ocs"))
                           .toObject()
                           .value(QStringLiteral("data"))
                           .toObject()
                           .value(QStringLiteral("id"))
                           .toString());
        } else {
            qCWarning(lcAccount) << "Could not fetch user id. Login will probably not work.";
        }
        // Sent after a failed request too, so that whoever waits for the credentials is not left
        // hanging. Receivers can't conclude from it that the user id is set.
        Q_EMIT credentialsFetched(_credentials.get());
    });
    job->start();
}

void Account::slotCredentialsAsked()
{
    Q_EMIT credentialsAsked(_credentials.get());
}

QString Account::appPasswordKeychainUser() const
{
    // Without a user there is no entry: the suffix alone would name one shared by all users.
    const QString user = userFromCredentials();
    return user.isEmpty() ? QString() : user + appPasswordSuffix;
}

void Account::retrieveAppPassword()
{
    const auto job = new KeychainChunk::ReadJob(this, appPasswordKeychainUser(), false);
    // The account is the context: it may be gone before the keychain answers.
    connect(job, &KeychainChunk::ReadJob::finished, this, [this](KeychainChunk::ReadJob *job) {
        const QByteArray data = job->binaryData();
        if (job->error() == QKeychain::NoError && !data.isEmpty())
            qCDebug(lcAccount) << "Found appPassword";
        // Emitted whether or not the read succeeded, so receivers must be ready for an empty
        // password.
        Q_EMIT appPasswordRetrieved(QString::fromUtf8(data));
    });
    job->start();
}

void Account::writeAppPasswordOnce(const QString &appPassword)
{
    if (_wroteAppPassword || id().isEmpty() || appPassword.isEmpty())
        return;

    const auto job = new KeychainChunk::WriteJob(this, appPasswordKeychainUser(), appPassword.toUtf8());
    // With no entry name there is nowhere to store the password. The job has not been started and
    // will not report, so it is deleted here.
    if (job->entryName().isEmpty()) {
        delete job;
        return;
    }
    connect(job, &KeychainChunk::WriteJob::finished, this, [this](KeychainChunk::WriteJob *job) {
        // Only a stored password counts: after a failure the next call tries again.
        if (job->error() != QKeychain::NoError) {
            qCWarning(lcAccount) << "Unable to store appPassword in keychain" << job->errorString();
            return;
        }
        qCInfo(lcAccount) << "appPassword stored in keychain";
        _wroteAppPassword = true;
    });
    job->start();
}

void Account::deleteAppPassword()
{
    const auto job = new KeychainChunk::DeleteJob(this, appPasswordKeychainUser(), false);
    if (job->entryName().isEmpty()) {
        qCDebug(lcAccount) << "appPassword is empty";
        delete job;
        return;
    }
    connect(job, &KeychainChunk::DeleteJob::finished, this, [this](KeychainChunk::DeleteJob *job) {
        if (job->error() == QKeychain::EntryNotFound)
            qCInfo(lcAccount) << "no appPassword entry found";
        else if (job->error() != QKeychain::NoError)
            qCWarning(lcAccount) << "Unable to delete appPassword from keychain" << job->errorString();
        else
            qCInfo(lcAccount) << "appPassword deleted from keychain";
        // Cleared whatever the outcome, so that the next writeAppPasswordOnce() stores a password
        // again instead of relying on an entry that may be gone.
        _wroteAppPassword = false;
    });
    job->start();
}

DeleteJob *Account::deleteAppToken()
{
    // The server accepts OCS requests only with this header; without it the request would fail as
    // if the login had been refused.
    const auto job = new DeleteJob(sharedFromThis(),
        Utility::concatUrlPath(url(), QStringLiteral("/ocs/v2.php/core/apppassword")), {{"OCS-APIREQUEST", "true"}});
    connect(job, &DeleteJob::finishedSignal, this, [this](QNetworkReply *reply) {
        // Without a reply the status becomes 0, which is logged as a failure like any code other
        // than 200.
        const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        if (status == 200)
            qCInfo(lcAccount) << "AppToken for user: " << displayName() << " has been removed.";
        else
            qCWarning(lcAccount) << "AppToken remove failed for user: " << displayName() << " with code: " << status;
    });
    job->start();
    // The job is already running when the caller gets it; a caller that wants the result connects
    // to its signals straight away.
    return job;
}

} // namespace Qiv
