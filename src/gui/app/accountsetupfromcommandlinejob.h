#pragma once

#include "account/account.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkReply;

namespace Qiv {

class AccountManager;
class AccountState;
class FolderMan;

/// Sets up one account, and optionally its first sync folder, from command-line options without any
/// window: checks the inputs, asks the server for the user's id and name, checks with an
/// authenticated WebDAV request that the app password is accepted (following at most five
/// redirects of the same host, never from https to http), registers and saves the account with its
/// secret in the keychain, and creates the folder. The outcome goes to the log, then the event loop
/// ends with status 0 on success or 1 on failure. The job deletes itself after reporting.
/// The account goes to the account registry and the folder to the folder manager it is handed.
class AccountSetupFromCommandLineJob : public QObject
{
    Q_OBJECT
public:
    AccountSetupFromCommandLineJob(FolderMan *folderMan, AccountManager *accountManager, const QString &appPassword,
        const QString &userId, const QUrl &serverUrl, const QString &localDirPath, bool isVfsEnabled,
        const QString &remoteDirPath, QObject *parent = nullptr);

    /// How many redirects of the WebDAV check are followed.
    static constexpr int maxRedirects = 5;

public Q_SLOTS:
    void handleAccountSetupFromCommandLine();

private Q_SLOTS:
    void checkLastModifiedWithPropfind();
    void accountSetupFromCommandLinePropfindHandleSuccess();
    void accountSetupFromCommandLinePropfindHandleFailure(QNetworkReply *reply);
    void setupLocalSyncFolder(Qiv::AccountState *accountState);
    void printAccountSetupFromCommandLineStatusAndExit(const QString &status, bool isFailure);
    void fetchUserName();

private:
    QPointer<FolderMan> _folderMan;
    QPointer<AccountManager> _accountManager;
    QString _appPassword;
    QString _userId;
    QUrl _serverUrl;
    QString _localDirPath;
    bool _isVfsEnabled;
    QString _remoteDirPath;
    AccountPtr _account;
    int _redirects = 0;
};

} // namespace Qiv
