#include "app/accountsetupfromcommandlinejob.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "creds/webflowcredentials.h"
#include "filesystembase.h"
#include "folders/folderdefinition.h"
#include "folders/folderman.h"
#include "folders/folderpaths.h"
#include "jobs/dav/propfindjob.h"
#include "jobs/ocs/jsonapijob.h"
#include "utility.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>

namespace Qiv {

Q_LOGGING_CATEGORY(lcAccountSetupCommandLineJob, "corvyn.gui.accountsetupcommandlinejob", QtInfoMsg)

AccountSetupFromCommandLineJob::AccountSetupFromCommandLineJob(FolderMan *folderMan, AccountManager *accountManager,
    const QString &appPassword, const QString &userId, const QUrl &serverUrl, const QString &localDirPath,
    bool isVfsEnabled, const QString &remoteDirPath, QObject *parent)
    : QObject(parent)
    , _folderMan(folderMan)
    , _accountManager(accountManager)
    , _appPassword(appPassword)
    , _userId(userId)
    , _serverUrl(serverUrl)
    , _localDirPath(localDirPath)
    , _isVfsEnabled(isVfsEnabled)
    , _remoteDirPath(remoteDirPath)
{
}

void AccountSetupFromCommandLineJob::handleAccountSetupFromCommandLine()
{
    const QString accountUserId = QStringLiteral("%1@%2").arg(_userId, _serverUrl.host(QUrl::FullyDecoded));
    if (_accountManager->accountFromUserId(accountUserId)) {
        printAccountSetupFromCommandLineStatusAndExit(QStringLiteral("Account %1 already exists!").arg(_userId), true);
        return;
    }

    if (!_localDirPath.isEmpty()) {
        const QDir localDir(_localDirPath);
        const QString native = QDir::toNativeSeparators(_localDirPath);
        // Hidden entries (names beginning with a dot) do not make a folder non-empty.
        if (localDir.exists() && !localDir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
            printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Local folder %1 already exists and is non-empty!").arg(native), true);
            return;
        }
        qCInfo(lcAccountSetupCommandLineJob) << "Creating folder" << _localDirPath;
        if (!localDir.exists() && !QDir().mkpath(_localDirPath)) {
            printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Folder creation failed. Could not create local folder %1").arg(native), true);
            return;
        }
        FileSystem::setFolderMinimumPermissions(_localDirPath);
        Utility::setupFavLink(_localDirPath);
    }

    if (_appPassword.isEmpty())
        qCWarning(lcAccountSetupCommandLineJob) << "No app password was given: the server must accept the user without";
    auto credentials = new WebFlowCredentials(_userId, _appPassword);
    _account = AccountManager::createAccount();
    _account->setCredentials(credentials);
    _account->setCredentialSetting(QStringLiteral("user"), _userId);
    _account->setUrl(_serverUrl);
    fetchUserName();
}

void AccountSetupFromCommandLineJob::fetchUserName()
{
    auto job = new JsonApiJob(_account, QStringLiteral("/ocs/v1.php/cloud/user"));
    connect(job, &JsonApiJob::jsonReceived, this, [this, job](const QJsonDocument &json, int statusCode) {
        // The request has no parent, so it is released here, whatever the answer was.
        job->deleteLater();
        // 100 is the success code inside an OCS version 1 answer; it is not an HTTP status.
        if (statusCode != 100) {
            printAccountSetupFromCommandLineStatusAndExit(QStringLiteral("Could not fetch username."), true);
            return;
        }
        // A missing level or key becomes an empty object or string and not an error, so an
        // incomplete answer with status 100 still leads on to the WebDAV check, with an empty id
        // or name.
        const QJsonObject data
            = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
        _account->setDavUser(data.value(QStringLiteral("id")).toString());
        _account->setDavDisplayName(data.value(QStringLiteral("display-name")).toString());
        checkLastModifiedWithPropfind();
    });
    job->start();
}

void AccountSetupFromCommandLineJob::checkLastModifiedWithPropfind()
{
    auto job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setIgnoreCredentialFailure(true);
    // A redirect must end in the failure handler, which decides whether the new address may
    // receive the credentials. Following it automatically would skip that decision.
    job->setFollowRedirects(false);
    job->setProperties({QByteArrayLiteral("getlastmodified")});
    connect(job, &PropfindJob::result, this,
        &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess);
    connect(job, &PropfindJob::finishedWithError, this,
        &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleFailure);
    job->start();
}

void AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess()
{
    AccountState *accountState = _accountManager->addAccount(_account);
    connect(
        _account->credentials(), &AbstractCredentials::credentialsPersisted, this,
        [this, accountState] {
            if (!_localDirPath.isEmpty()) {
                setupLocalSyncFolder(accountState);
                return;
            }
            qCInfo(lcAccountSetupCommandLineJob) << "Set up a new account without a folder.";
            printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Account %1 setup from command line success.").arg(_account->displayName()), false);
        },
        Qt::SingleShotConnection);
    _accountManager->save(true);
}

void AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleFailure(QNetworkReply *reply)
{
    // sender() is only set while the slot runs through a signal connection. A plain call of this
    // slot finds no job and ends the set-up as failed.
    const auto job = qobject_cast<PropfindJob *>(sender());
    if (!job) {
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Cannot check for authed redirects. This slot should be invoked from PropfindJob!"), true);
        return;
    }
    QString errorMessage;
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!target.isEmpty()) {
        // The target may be relative, so it is resolved against the address that was asked.
        const QUrl redirectedTo = reply->url().resolved(target);
        qCInfo(lcAccountSetupCommandLineJob) << "Authed request was redirected to" << redirectedTo.toString();
        const QString expectedPath = _account->davPath();
        const QUrl current = _account->url();
        // Only the same host, never from https to http, and a few times: anything else could hand
        // the app password to another server.
        const bool acceptable = redirectedTo.host() == current.host()
            && !(current.scheme() == QLatin1String("https") && redirectedTo.scheme() != QLatin1String("https"))
            && redirectedTo.path().endsWith(expectedPath) && _redirects < maxRedirects;
        if (acceptable) {
            ++_redirects;
            QUrl newUrl = redirectedTo;
            // The WebDAV path is cut from the end to get back to the server's base URL. With a
            // WebDAV path of "/dav", a redirect to "/cloud/dav" gives the account the path
            // "/cloud". The check above made sure that the path ends this way. The query belongs
            // to the redirect and is dropped.
            newUrl.setPath(redirectedTo.path().chopped(expectedPath.size()));
            newUrl.setQuery(QString());
            qCInfo(lcAccountSetupCommandLineJob) << "Setting account url to" << newUrl.toString();
            _account->setUrl(newUrl);
            checkLastModifiedWithPropfind();
            return;
        }
        errorMessage = tr("The authenticated request to the server was redirected to \"%1\". The URL is bad, the "
                          "server is misconfigured.")
                           .arg(Utility::escape(redirectedTo.toString()));
    } else if (reply->error() == QNetworkReply::ContentNotFoundError) {
        qCWarning(lcAccountSetupCommandLineJob) << "The WebDAV check was answered with 404; taken as passed";
        accountSetupFromCommandLinePropfindHandleSuccess();
        return;
    } else if (reply->error() != QNetworkReply::NoError) {
        // Refused credentials get a message that points the user to the browser; for other errors
        // the text comes from the reply itself.
        if (!_account->credentials()->stillValid(reply)) {
            errorMessage = tr("Access forbidden by server. To verify that you have proper access, "
                              "<a href=\"%1\">click here</a> to access the service with your browser.")
                               .arg(Utility::escape(_account->url().toString()));
        } else {
            errorMessage = job->errorStringParsingBody();
        }
    } else {
        // Reached when the reply has neither a redirect nor a network error, yet the PROPFIND job
        // did not accept it.
        errorMessage = tr("There was an invalid response to an authenticated WebDAV request");
    }
    printAccountSetupFromCommandLineStatusAndExit(
        QStringLiteral("Account %1 setup from command line failed with error: %2.")
            .arg(_account->displayName(), errorMessage),
        true);
}

void AccountSetupFromCommandLineJob::setupLocalSyncFolder(AccountState *accountState)
{
    FolderMan *manager = _folderMan;
    FolderDefinition definition;
    definition.localPath = _localDirPath;
    definition.targetPath
        = FolderDefinition::prepareTargetPath(_remoteDirPath.isEmpty() ? QStringLiteral("/") : _remoteDirPath);
    definition.virtualFilesMode = _isVfsEnabled ? bestAvailableVfsMode() : Vfs::Off;
    definition.ignoreHiddenFiles = manager->folderPaths()->ignoreHiddenFiles();
    definition.alias = QString::number(manager->map().size());
    manager->setSyncEnabled(false);

    Folder *folder = manager->addFolder(accountState, definition);
    if (!folder) {
        const QString name = _account->displayName();
        // The app password was provisioned for this device: a failed folder must not revoke it.
        _accountManager->deleteAccount(accountState, AccountManager::AppToken::Keep);
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Account %1 setup from command line failed, due to folder creation failure.").arg(name),
            true);
        return;
    }
    if (definition.virtualFilesMode != Vfs::Off)
        folder->vfsState()->setRootPinState(PinState::OnlineOnly);
    if (!folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, {QStringLiteral("/")}))
        qCWarning(lcAccountSetupCommandLineJob) << "Could not store the selective sync list of" << _localDirPath;
    qCInfo(lcAccountSetupCommandLineJob)
        << QStringLiteral("Folder %1 setup from command line success.").arg(_localDirPath);
    printAccountSetupFromCommandLineStatusAndExit(
        QStringLiteral("Account %1 setup from command line success.").arg(_account->displayName()), false);
}

void AccountSetupFromCommandLineJob::printAccountSetupFromCommandLineStatusAndExit(
    const QString &status, bool isFailure)
{
    if (isFailure)
        qCWarning(lcAccountSetupCommandLineJob) << status;
    else
        qCInfo(lcAccountSetupCommandLineJob) << status;
    // The first checks can fail while the application object is still being constructed, and
    // exit() has no effect before the event loop runs. The zero timer delays the call until the
    // loop is running.
    QTimer::singleShot(0, this, [this, isFailure] {
        deleteLater();
        if (isFailure)
            QCoreApplication::exit(1);
        else
            QCoreApplication::quit();
    });
}

} // namespace Qiv
