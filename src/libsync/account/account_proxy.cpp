// The account's own proxy settings and transfer limits.
#include "account/account.h"
#include "asserts.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <limits>

namespace Qiv {

// Keeps the account's proxy settings and transfer limits and signals each change. A proxy setter
// stores its value first and then patches the same field in the network access manager's proxy
// through changeManagerProxy(), so that later requests use it. The limit setters only store and
// announce. Setting a value that is already stored does nothing, which lets setProxySettings()
// call every setter and have only real changes signalled.
Q_DECLARE_LOGGING_CATEGORY(lcAccount)

void Account::changeManagerProxy(const std::function<void(QNetworkProxy &)> &change)
{
    // The manager exists only after setCredentials(), so proxy settings have to be applied after
    // it.
    QIV_ASSERT_X(_networkAccessManager, "proxy settings need the network access manager of the credentials");
    if (!_networkAccessManager)
        return;
    // proxy() returns a copy, so the change takes effect only when the copy is set again. Starting
    // from the current proxy leaves the fields that the callback doesn't touch as they were.
    QNetworkProxy proxy = _networkAccessManager->proxy();
    change(proxy);
    _networkAccessManager->setProxy(proxy);
}

void Account::setProxyType(QNetworkProxy::ProxyType proxyType)
{
    if (_proxyType == proxyType)
        return;
    _proxyType = proxyType;
    // A change of type writes all stored fields, not just the type, so the manager's proxy matches
    // the account's values whatever it held before.
    changeManagerProxy([this](QNetworkProxy &proxy) {
        proxy.setType(_proxyType);
        proxy.setHostName(_proxyHostName);
        proxy.setPort(static_cast<quint16>(_proxyPort));
        proxy.setUser(_proxyUser);
        proxy.setPassword(_proxyPassword);
    });
    Q_EMIT proxyTypeChanged();
}

void Account::setProxyHostName(const QString &hostName)
{
    if (_proxyHostName == hostName)
        return;
    _proxyHostName = hostName;
    changeManagerProxy([this](QNetworkProxy &proxy) { proxy.setHostName(_proxyHostName); });
    Q_EMIT proxyHostNameChanged();
}

void Account::setProxyPort(int port)
{
    // Compared before the range check, so repeating the stored port is never logged as refused.
    if (_proxyPort == port)
        return;
    // Cutting the number to 16 bits would silently send the traffic to another port.
    if (port < 1 || port > std::numeric_limits<quint16>::max()) {
        qCWarning(lcAccount) << "Refusing proxy port outside 1 to 65535:" << port;
        return;
    }
    // Only a port that passed the range check gets here, which keeps the cast to 16 bits lossless:
    // 70000 would have come out as 4464.
    _proxyPort = port;
    changeManagerProxy([this](QNetworkProxy &proxy) { proxy.setPort(static_cast<quint16>(_proxyPort)); });
    Q_EMIT proxyPortChanged();
}

void Account::setProxyNeedsAuth(bool needsAuth)
{
    if (_proxyNeedsAuth == needsAuth)
        return;
    // Kept in the account alone: a QNetworkProxy has no such field, only a user and a password.
    _proxyNeedsAuth = needsAuth;
    Q_EMIT proxyNeedsAuthChanged();
}

void Account::setProxyUser(const QString &user)
{
    if (_proxyUser == user)
        return;
    _proxyUser = user;
    changeManagerProxy([this](QNetworkProxy &proxy) { proxy.setUser(_proxyUser); });
    Q_EMIT proxyUserChanged();
}

void Account::setProxyPassword(const QString &password)
{
    if (_proxyPassword == password)
        return;
    _proxyPassword = password;
    changeManagerProxy([this](QNetworkProxy &proxy) { proxy.setPassword(_proxyPassword); });
    Q_EMIT proxyPasswordChanged();
}

void Account::setProxySettings(QNetworkProxy::ProxyType proxyType, const QString &hostName, int port, bool needsAuth,
    const QString &user, const QString &password)
{
    // The type goes first and carries the other stored values along; the setters after it then
    // correct the fields that differ. Going from host "a" to "b" with a new type, the manager
    // briefly holds the new type with "a". A refused port leaves the old one in place while the
    // remaining settings are still applied.
    setProxyType(proxyType);
    setProxyHostName(hostName);
    setProxyPort(port);
    setProxyNeedsAuth(needsAuth);
    setProxyUser(user);
    setProxyPassword(password);
}

namespace {
/// The limit mode to store: the former automatic and program-wide modes become no limit.
Account::AccountNetworkTransferLimitSetting storedLimitSetting(
    Account::AccountNetworkTransferLimitSetting setting, const char *direction)
{
    using Setting = Account::AccountNetworkTransferLimitSetting;
    // Neither this mode nor the legacy one below is ever stored by the setters, so a caller that
    // passes one reads back NoLimit.
    if (setting == Setting::AutoLimit) {
        qCInfo(lcAccount).noquote()
            << direction
            << "limit setting was requested to be set to the deprecated auto limit, falling back to unlimited";
        return Setting::NoLimit;
    }
    if (setting == Setting::LegacyGlobalLimit) {
        qCInfo(lcAccount).noquote()
            << direction
            << "limit setting was requested to be set to the legacy global limit, falling back to unlimited";
        return Setting::NoLimit;
    }
    return setting;
}
} // namespace

void Account::setUploadLimitSetting(AccountNetworkTransferLimitSetting setting)
{
    if (_uploadLimitSetting == setting)
        return;
    // The stored mode can differ from the requested one, so receivers of the signal should read
    // the setting again.
    _uploadLimitSetting = storedLimitSetting(setting, "Upload");
    Q_EMIT uploadLimitSettingChanged();
}

void Account::setDownloadLimitSetting(AccountNetworkTransferLimitSetting setting)
{
    if (_downloadLimitSetting == setting)
        return;
    _downloadLimitSetting = storedLimitSetting(setting, "Download");
    Q_EMIT downloadLimitSettingChanged();
}

void Account::setUploadLimit(unsigned int kbytes)
{
    if (_uploadLimit == kbytes)
        return;
    // Changes the number alone: the mode in _uploadLimitSetting stays as it is, so a new value
    // doesn't switch a limit on by itself.
    _uploadLimit = kbytes;
    Q_EMIT uploadLimitChanged();
}

void Account::setDownloadLimit(unsigned int kbytes)
{
    if (_downloadLimit == kbytes)
        return;
    _downloadLimit = kbytes;
    Q_EMIT downloadLimitChanged();
}

} // namespace Qiv
