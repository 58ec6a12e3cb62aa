#pragma once

#include <QListIterator>
#include <QObject>
#include <QString>
#include <QUrl>

namespace Qiv {

class AccountManager;
class FolderMan;

/// Collects the six options of an account set-up from the command line ("--userid", "--apppassword",
/// "--serverurl", "--localdirpath", "--remotedirpath", "--isvfsenabled") while start-up parses the
/// command line, and starts the set-up (AccountSetupFromCommandLineJob) with them.
class AccountSetupCommandLineManager : public QObject
{
    Q_OBJECT
public:
    static AccountSetupCommandLineManager *instance();
    /// Deletes the current manager later; a later instance() makes a fresh one.
    static void destroy();

    /// True when `option` is one of the six and its value was taken from `it`. False with
    /// `errorMessage` set when it is one of them but no value follows (a value never begins with
    /// "--"); false with `errorMessage` untouched for any other option.
    bool parseCommandlineOption(const QString &option, QListIterator<QString> &it, QString &errorMessage);
    /// The server URL of "--serverurl", read in tolerant mode; text without a scheme is a https
    /// address ("cloud.example.org:8443" is "https://cloud.example.org:8443").
    static QUrl serverUrlFromText(const QString &text);
    /// True when a user id and a valid server URL were given.
    [[nodiscard]] bool isCommandLineParsed() const;
    [[nodiscard]] bool isVfsEnabled() const { return _isVfsEnabled; }

public Q_SLOTS:
    /// Starts the set-up when the options suffice, registering the account with the account
    /// registry and its folder with the folder manager it is handed, then forgets the stored options.
    void setupAccountFromCommandLine(FolderMan *folderMan, AccountManager *accountManager);

private:
    using QObject::QObject;

    static AccountSetupCommandLineManager *_instance;

    QString _appPassword;
    QString _userId;
    QUrl _serverUrl;
    QString _remoteDirPath;
    QString _localDirPath;
    bool _isVfsEnabled = false;
};

} // namespace Qiv
