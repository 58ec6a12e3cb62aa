#include "app/accountsetupcommandlinemanager.h"

#include "app/accountsetupfromcommandlinejob.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimer>

namespace Qiv {

Q_LOGGING_CATEGORY(lcAccountSetupCommandLineManager, "corvyn.gui.accountsetupcommandlinemanager", QtInfoMsg)

AccountSetupCommandLineManager *AccountSetupCommandLineManager::_instance = nullptr;

AccountSetupCommandLineManager *AccountSetupCommandLineManager::instance()
{
    if (!_instance)
        _instance = new AccountSetupCommandLineManager;
    return _instance;
}

void AccountSetupCommandLineManager::destroy()
{
    // Deletion waits for the event loop, but the pointer is dropped at once, so an instance() call
    // in between gets a new object and not the dying one.
    if (_instance)
        _instance->deleteLater();
    _instance = nullptr;
}

bool AccountSetupCommandLineManager::parseCommandlineOption(
    const QString &option, QListIterator<QString> &it, QString &errorMessage)
{
    struct Option
    {
        const char *name;
        const char *missingMessage;
    };
    static constexpr Option options[] = {
        {"--userid", "userid not specified"},
        {"--apppassword", "apppassword not specified"},
        {"--serverurl", "serverurl not specified"},
        {"--localdirpath", "basedir not specified"},
        {"--remotedirpath", "remotedir not specified"},
        {"--isvfsenabled", "isvfsenabled not specified"},
    };
    const auto known = std::find_if(
        std::begin(options), std::end(options), [&option](const Option &o) { return option == QLatin1String(o.name); });
    if (known == std::end(options))
        return false;
    // The next argument is only peeked at, so an option that follows directly stays unread. For
    // "--userid --serverurl x" the user id is reported as missing and the iterator still stands
    // before "--serverurl".
    if (!it.hasNext() || it.peekNext().startsWith(QLatin1String("--"))) {
        errorMessage = QString::fromLatin1(known->missingMessage);
        return false;
    }

    const QString value = it.next();
    // The last branch is "--isvfsenabled", the only known option left. Its value is read as a
    // number: "1" turns it on, "0" and text that is no number turn it off.
    if (option == QLatin1String("--userid"))
        _userId = value;
    else if (option == QLatin1String("--apppassword"))
        _appPassword = value;
    else if (option == QLatin1String("--serverurl"))
        _serverUrl = serverUrlFromText(value);
    else if (option == QLatin1String("--localdirpath"))
        _localDirPath = value;
    else if (option == QLatin1String("--remotedirpath"))
        _remoteDirPath = value;
    else
        _isVfsEnabled = value.toInt() != 0;
    return true;
}

QUrl AccountSetupCommandLineManager::serverUrlFromText(const QString &text)
{
    // The app password goes to this address: it travels in clear only when the user wrote
    // "http://" themselves.
    static const QRegularExpression withScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return QUrl(withScheme.match(text).hasMatch() ? text : QStringLiteral("https://") + text, QUrl::TolerantMode);
}

bool AccountSetupCommandLineManager::isCommandLineParsed() const
{
    // The app password and both folders are optional; the job copes with each of them being empty.
    return !_userId.isEmpty() && _serverUrl.isValid();
}

void AccountSetupCommandLineManager::setupAccountFromCommandLine(FolderMan *folderMan, AccountManager *accountManager)
{
    if (isCommandLineParsed()) {
        qCInfo(lcAccountSetupCommandLineManager)
            << QStringLiteral("Command line has been parsed and account setup parameters have been found. "
                              "Attempting setup a new account %1...")
                   .arg(_userId);
        auto job = new AccountSetupFromCommandLineJob(
            folderMan, accountManager, _appPassword, _userId, _serverUrl, _localDirPath, _isVfsEnabled, _remoteDirPath);
        job->handleAccountSetupFromCommandLine();
    } else {
        qCInfo(lcAccountSetupCommandLineManager)
            << "No account setup parameters have been found, or they are invalid. Proceed with normal startup...";
    }
    _appPassword.clear();
    _userId.clear();
    _serverUrl.clear();
    _remoteDirPath.clear();
    _localDirPath.clear();
}

} // namespace Qiv

#include "moc_accountsetupcommandlinemanager.cpp"
