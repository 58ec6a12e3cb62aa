#include "accounts/accountmanager.h"

#include "accounts/localdatawiper.h"
#include "accounts/proxyauthhandler.h"
#include "accounts/remotewipe.h"
#include "accounts/sslapprovals.h"
#include "accounts/ssldialogerrorhandler.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "creds/credentialsfactory.h"
#include "e2ee/clientsideencryption.h"
#include "jobs/dav/deletejob.h"
#include "keychain/keychainbackend.h"
#include "network/clientproxy.h"
#include "network/cookiejar.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QSettings>

namespace Qiv {

Q_LOGGING_CATEGORY(lcAccountManager, "corvyn.gui.account.manager", QtInfoMsg)

namespace {

const QString accountsC = QStringLiteral("Accounts");
// Used on two levels: in the "Accounts" group for the whole structure, and in each account's
// subgroup for that account alone.
const QString versionC = QStringLiteral("version");
// The names from here on are keys in the settings file. A changed string leaves the values stored
// under the old one unread, and the account then loads with defaults.
const QString urlC = QStringLiteral("url");
const QString authTypeC = QStringLiteral("authType");
const QString userC = QStringLiteral("user");
const QString httpUserC = QStringLiteral("http_user");
const QString davUserC = QStringLiteral("dav_user");
const QString displayNameC = QStringLiteral("displayName");
const QString serverVersionC = QStringLiteral("serverVersion");
const QString serverColorC = QStringLiteral("serverColor");
const QString serverTextColorC = QStringLiteral("serverTextColor");
const QString serverHasValidSubscriptionC = QStringLiteral("serverHasValidSubscription");
const QString desktopEnterpriseChannelC = QStringLiteral("desktopEnterpriseChannel");
const QString encryptionCertificateFingerprintC = QStringLiteral("encryptionCertificateSha256Fingerprint");
const QString fileProviderDomainIdentifierC = QStringLiteral("fileProviderDomainIdentifier");
const QString skipE2eeMetadataChecksumValidationC = QStringLiteral("skipE2eeMetadataChecksumValidation");
const QString networkProxyTypeC = QStringLiteral("networkProxyType");
const QString networkProxyHostNameC = QStringLiteral("networkProxyHostName");
const QString networkProxyPortC = QStringLiteral("networkProxyPort");
const QString networkProxyNeedsAuthC = QStringLiteral("networkProxyNeedsAuth");
const QString networkProxyUserC = QStringLiteral("networkProxyUser");
const QString networkUploadLimitSettingC = QStringLiteral("networkUploadLimitSetting");
const QString networkDownloadLimitSettingC = QStringLiteral("networkDownloadLimitSetting");
const QString networkUploadLimitC = QStringLiteral("networkUploadLimit");
const QString networkDownloadLimitC = QStringLiteral("networkDownloadLimit");
const QString generalC = QStringLiteral("General");
const QString caCertsKeyC = QStringLiteral("CaCertificates");
const QString caCertApprovalsKeyC = QStringLiteral("CaCertificateApprovals");

using LimitSetting = Account::AccountNetworkTransferLimitSetting;

// Reading, writing and deleting all build the keychain key here. An entry is found again only
// while userIdAtHostWithPort() gives the same text as when it was written.
QString proxyPasswordKey(const Account &account)
{
    return account.userIdAtHostWithPort() + QStringLiteral("_proxy_password");
}

/// The bandwidth mode stored under `key`, with the deprecated automatic mode rewritten to no limit
/// in the file itself.
LimitSetting loadLimitSetting(QSettings &settings, const QString &key, const char *deprecationMessage)
{
    auto setting = LimitSetting(settings.value(key, int(LimitSetting::NoLimit)).toInt());
    if (setting == LimitSetting::AutoLimit) {
        qCInfo(lcAccountManager) << deprecationMessage;
        // Written back at once because migrateNetworkSettings() reads the same key again later in
        // the restore and would otherwise still meet the old mode.
        settings.setValue(key, int(LimitSetting::NoLimit));
        setting = LimitSetting::NoLimit;
    }
    return setting;
}

/// A stored proxy type, or the default proxy (with a warning) for a number that names no type.
QNetworkProxy::ProxyType proxyTypeFromSettings(int stored, const char *origin)
{
    // The enum runs from 0 to 5 without gaps, so a stored 3 becomes HttpProxy, while -1 or 6 falls
    // through to the warning.
    if (stored >= QNetworkProxy::DefaultProxy && stored <= QNetworkProxy::FtpCachingProxy)
        return QNetworkProxy::ProxyType(stored);
    qCWarning(lcAccountManager) << "Unknown proxy type" << stored << "in" << origin << "- using the default proxy";
    return QNetworkProxy::DefaultProxy;
}

/// The login type the group names; older groups without one are recognised by their keys.
QString storedAuthType(const QSettings &settings)
{
    QString authType = settings.value(authTypeC).toString();
    // "dummy" counts as no type at all. The keys are tried in order, so a group with both
    // "http_user" and "webflow_user" is taken as "http", which migratePasswordLogin() then turns
    // into "webflow". When no key matches, the text is returned as it was read.
    if (authType.isEmpty() || authType == QLatin1String("dummy")) {
        if (settings.contains(httpUserC))
            authType = QStringLiteral("http");
        else if (settings.contains(QStringLiteral("shibboleth_shib_user")))
            authType = QStringLiteral("shibboleth");
        else if (settings.contains(QStringLiteral("webflow_user")))
            authType = QStringLiteral("webflow");
    }
    return authType;
}

/// The account's server URL: the theme's, when the theme forces it together with the login type
/// (which then replaces `authType`), else the stored one.
void setServerUrl(const AccountPtr &account, const QVariant &urlSetting, QString *authType)
{
    const Theme *theme = Theme::instance();
    const QString overrideUrl = theme->overrideServerUrl();
    const QString forceAuth = theme->forceConfigAuthType();
    // All three conditions are needed. With several override servers, or without a forced login
    // type, the stored URL stays in use and authType is left unchanged.
    if (!forceAuth.isEmpty() && !overrideUrl.isEmpty() && !theme->multipleOverrideServers()) {
        account->setUrl(QUrl(overrideUrl));
        *authType = forceAuth;
    } else {
        account->setUrl(QUrl(urlSetting.toString()));
    }
}

void readTransferLimits(const AccountPtr &account, QSettings &settings)
{
    // The settings are taken as non-const because loadLimitSetting() may rewrite the stored mode.
    // Missing keys give no limit and a number of 0.
    account->setUploadLimitSetting(loadLimitSetting(settings, networkUploadLimitSettingC,
        "Upload limit setting was set to deprecated auto limit, falling back to unlimited"));
    account->setDownloadLimitSetting(loadLimitSetting(settings, networkDownloadLimitSettingC,
        "Download limit setting was set to deprecated auto limit, falling back to unlimited"));
    account->setUploadLimit(settings.value(networkUploadLimitC).toUInt());
    account->setDownloadLimit(settings.value(networkDownloadLimitC).toUInt());
}

/// The approved certificates and their approvals, from the group's "General" subgroup.
void readApprovedCertificates(const AccountPtr &account, QSettings &settings)
{
    // The account's URL must be set before this runs, as the approvals are matched against its
    // host as well as against the certificates read here.
    settings.beginGroup(generalC);
    // One value holds all certificates as PEM blocks in a row, and fromData() splits them again. A
    // missing key gives an empty list, which clears the approvals as well.
    const QList<QSslCertificate> certificates
        = QSslCertificate::fromData(settings.value(caCertsKeyC).toByteArray(), QSsl::Pem);
    qCInfo(lcAccountManager) << "Restored: " << certificates.size() << " unknown certs.";
    account->setApprovedCerts(certificates);
    account->setCertificateApprovals(SslApprovals::fromSettings(
        settings.value(caCertApprovalsKeyC).toStringList(), certificates, account->url().host(QUrl::FullyDecoded)));
    settings.endGroup();
}

} // namespace

AccountManager *AccountManager::instance()
{
    // Built at the first call. A QCoreApplication should exist by then, since the constructor
    // looks for one just once to connect to aboutToQuit.
    static AccountManager instance;
    return &instance;
}

AccountManager::AccountManager(QObject *parent)
    : QObject(parent)
{
    _pendingSaveTimer.setSingleShot(true);
    // An interval of 0 fires as soon as control is back in the event loop, so all saveAccount()
    // calls made in one go end in a single write.
    _pendingSaveTimer.setInterval(0);
    connect(&_pendingSaveTimer, &QTimer::timeout, this, &AccountManager::savePendingAccounts);
    if (const auto app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &AccountManager::savePendingAccounts);
}

AccountManager::~AccountManager() = default;

// Finds the groups written in a newer format than this code knows. A newer "Accounts" structure
// goes to deleteKeys and ends the check, while single newer accounts go to ignoreKeys. A missing
// version counts as 0 for the structure and as 1 for an account. Nothing is deleted here; what
// happens to the keys is up to the caller.
void AccountManager::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    const auto settings = ConfigFile::settingsWithGroup(accountsC);
    const int accountsVersion = settings->value(versionC, 0).toInt();
    qCInfo(lcAccountManager) << "Checking for accounts versions.";
    qCInfo(lcAccountManager) << "Config accounts version:" << accountsVersion;
    qCInfo(lcAccountManager) << "Max accounts Version is set to:" << maxAccountsVersion;
    if (accountsVersion > maxAccountsVersion) {
        deleteKeys->append(settings->group());
        return;
    }
    for (const QString &accountId : settings->childGroups()) {
        settings->beginGroup(accountId);
        const int accountVersion = settings->value(versionC, 1).toInt();
        if (accountVersion > maxAccountVersion) {
            // group() gives the full path, outer group included, so an account "0" is listed as
            // "Accounts/0". restore() compares the same form, so a bare id would not match there.
            ignoreKeys->append(settings->group());
            qCInfo(lcAccountManager) << "Ignoring account" << accountId << "because of version" << accountVersion;
        }
        settings->endGroup();
    }
}

// Loads the accounts of the settings file into the list. Each way out emits
// accountListInitialized() except the failure, so a caller that waits for the signal must look at
// the result too. An account that is too new does not stop the others: they load, and the result
// tells that some were skipped.
AccountManager::AccountsRestoreResult AccountManager::restore(bool alsoRestoreLegacySettings)
{
    QStringList skipSettingsKeys;
    // One list serves for both kinds of key, because here newer groups are only skipped, whichever
    // kind they are.
    backwardMigrationSettingsKeys(&skipSettingsKeys, &skipSettingsKeys);

    const auto settings = ConfigFile::settingsWithGroup(accountsC);
    // Settings that can be read but not written count as a failure too, before any account has
    // been created.
    if (settings->status() != QSettings::NoError || !settings->isWritable()) {
        qCWarning(lcAccountManager) << "Could not read settings from" << settings->fileName() << settings->status();
        return AccountsRestoreFailure;
    }

    if (skipSettingsKeys.contains(settings->group())) {
        qCWarning(lcAccountManager) << "Accounts structure is too new, ignoring";
        Q_EMIT accountListInitialized();
        return AccountsRestoreSuccessWithSkipped;
    }

    const QStringList accountIds = settings->childGroups();
    if (accountIds.isEmpty()) {
        // Nothing to import: there is no legacy settings format in this system.
        if (alsoRestoreLegacySettings)
            restoreFromLegacySettings();
        Q_EMIT accountListInitialized();
        return AccountsNotFound;
    }

    // A group without a URL yields a null account and is passed over in the loop without changing
    // this result; loadAccountHelper() logs it.
    auto result = AccountsRestoreSuccess;
    for (const QString &accountId : accountIds) {
        settings->beginGroup(accountId);
        if (skipSettingsKeys.contains(settings->group())) {
            qCInfo(lcAccountManager) << "Account" << accountId << "is too new, ignoring";
            // Keeps the id taken. Otherwise generateFreeAccountId() could give it to a new
            // account, whose save would overwrite the group of the newer format.
            _blockedAccountIds.insert(accountId);
            result = AccountsRestoreSuccessWithSkipped;
        } else if (const AccountPtr account = loadAccountHelper(*settings)) {
            // The group's name is the id, and saving opens the group by that id again.
            // loadAccountHelper() leaves it unset, so it has to be set before anything can save
            // the account.
            account->_id = accountId;
            const auto accountState = new AccountState(account);
            // The cookies are put back before addAccountState() calls trySignIn(), so that the
            // first requests can already carry them.
            if (const auto jar = qobject_cast<CookieJar *>(account->networkAccessManager()->cookieJar()))
                jar->restore(account->cookieJarPath());
            addAccountState(accountState);
            // Runs while the account's group is still open, as it reads the stored proxy and
            // limits from there.
            migrateNetworkSettings(account, *settings);
        }
        settings->endGroup();
    }

    Q_EMIT accountListInitialized();
    // Must come after the loop: migrateNetworkSettings() reads the global proxy and limits from
    // ConfigFile for accounts that still depend on them.
    ConfigFile().cleanupGlobalNetworkConfiguration();
    ClientProxy().cleanupGlobalNetworkConfiguration();
    return result;
}

bool AccountManager::restoreFromLegacySettings()
{
    return false;
}

// Writes each account in the list, changed or not. Groups of accounts that are not in the list,
// such as the blocked ones, are left alone. saveCredentials only allows the credentials to be
// stored; saveAccountHelper() still asks whether they are ready.
void AccountManager::save(bool saveCredentials)
{
    // Everything is written now: no account waits any longer.
    _pendingSaves.clear();
    _pendingSaveTimer.stop();

    const auto settings = ConfigFile::settingsWithGroup(accountsC);
    settings->setValue(versionC, maxAccountsVersion);
    for (const AccountStatePtr &accountState : std::as_const(_accountStates)) {
        const AccountPtr account = accountState->account();
        settings->beginGroup(account->id());
        saveAccountHelper(account, *settings, saveCredentials);
        settings->endGroup();
    }
    settings->sync();
    qCInfo(lcAccountManager) << "Saved all account settings, status:" << settings->status();
}

// Queues the account instead of writing it. The values are read when the timer fires, so three
// changes in a row lead to one write with the latest state. Only a weak pointer is kept, so that a
// waiting save does not hold a dropped account alive.
void AccountManager::saveAccount(const AccountPtr &newAccountData)
{
    qCDebug(lcAccountManager) << "Saving account" << newAccountData->url().toString();
    // One entry per account is enough, because the entry stands for the account and not for a
    // particular change.
    const bool pending = std::any_of(_pendingSaves.cbegin(), _pendingSaves.cend(),
        [&newAccountData](const QWeakPointer<Account> &account) { return account == newAccountData; });
    if (!pending)
        _pendingSaves.append(newAccountData);
    _pendingSaveTimer.start();
}

// Called by the timer, when the application is about to quit and from shutdown(), so it often
// finds nothing to do. The last two make sure that changes queued after the final turn of the
// event loop still reach the file.
void AccountManager::savePendingAccounts()
{
    _pendingSaveTimer.stop();
    if (_pendingSaves.isEmpty())
        return;
    const auto settings = ConfigFile::settingsWithGroup(accountsC);
    // The queue is emptied before the loop starts. An account queued again while the others are
    // being written then lands in the fresh list, and the list being walked through does not
    // change.
    for (const QWeakPointer<Account> &weakAccount : std::exchange(_pendingSaves, {})) {
        // Null when the account has been destroyed since it was queued; there is nothing left to
        // write then.
        const AccountPtr account = weakAccount.toStrongRef();
        if (!account)
            continue;
        settings->beginGroup(account->id());
        // The credentials may not have loaded their secrets yet: they are not asked to persist.
        saveAccountHelper(account, *settings, false);
        settings->endGroup();
    }
    settings->sync();
    qCDebug(lcAccountManager) << "Saved account settings, status:" << settings->status();
}

void AccountManager::saveAccountState(AccountState *a)
{
    qCDebug(lcAccountManager) << "Saving account state" << a->account()->url().toString();
    const auto settings = ConfigFile::settingsWithGroup(accountsC);
    settings->beginGroup(a->account()->id());
    settings->endGroup();
    settings->sync();
    qCDebug(lcAccountManager) << "Saved account state settings, status:" << settings->status();
}

// Expects the settings to be inside the account's group already and leaves them there. Besides the
// settings it starts a keychain request for the proxy password, may persist the credentials and
// writes the cookie file. What is stored here must match what loadAccountHelper() and
// migrateNetworkSettings() read.
void AccountManager::saveAccountHelper(const AccountPtr &account, QSettings &settings, bool saveCredentials)
{
    qCDebug(lcAccountManager) << "Saving settings to" << settings.fileName();
    settings.setValue(versionC, maxAccountVersion);
    // An account made from a public share link stores the link itself, so that the next start gets
    // the share back and not just its server.
    settings.setValue(urlC, (account->isPublicShareLink() ? account->publicShareLinkUrl() : account->_url).toString());
    settings.setValue(davUserC, account->_davUser);
    settings.setValue(displayNameC, account->davDisplayName());
    settings.setValue(serverVersionC, account->_serverVersion);
    settings.setValue(serverColorC, account->_serverColor);
    settings.setValue(serverTextColorC, account->_serverTextColor);
    settings.setValue(serverHasValidSubscriptionC, account->_serverHasValidSubscription);
    settings.setValue(desktopEnterpriseChannelC, account->_enterpriseUpdateChannel.toString());
    settings.setValue(encryptionCertificateFingerprintC, account->encryptionCertificateFingerprint());
    settings.setValue(fileProviderDomainIdentifierC, account->fileProviderDomainIdentifier());
    // The key exists only while the flag is set; a missing key is read back as false.
    if (account->_skipE2eeMetadataChecksumValidation)
        settings.setValue(skipE2eeMetadataChecksumValidationC, true);
    else
        settings.remove(skipE2eeMetadataChecksumValidationC);
    settings.setValue(networkProxyTypeC, int(account->proxyType()));
    settings.setValue(networkProxyHostNameC, account->proxyHostName());
    settings.setValue(networkProxyPortC, account->proxyPort());
    settings.setValue(networkProxyNeedsAuthC, account->proxyNeedsAuth());
    settings.setValue(networkProxyUserC, account->proxyUser());
    settings.setValue(networkUploadLimitSettingC, int(account->uploadLimitSetting()));
    settings.setValue(networkDownloadLimitSettingC, int(account->downloadLimitSetting()));
    settings.setValue(networkUploadLimitC, account->uploadLimit());
    settings.setValue(networkDownloadLimitC, account->downloadLimit());

    // The password goes to the keychain, not to this file. An empty one deletes the entry only
    // when _proxyPasswordLoaded shows that the entry's state is known, which means that the user's
    // side really is empty.
    if (!account->proxyPassword().isEmpty())
        writeProxyPassword(account);
    else if (_proxyPasswordLoaded.contains(account.data()))
        deleteProxyPassword(account);
    // Otherwise the keychain has not answered yet (or failed): an empty password here says nothing
    // about the entry, which stays.

    if (const auto credentials = account->credentials()) {
        // Only secrets this run holds are written: credentials that were neither read from the
        // keychain nor given anew (an account restored at this start and not yet connected) hold an
        // empty password, and writing it would delete the entry.
        if (saveCredentials && credentials->ready())
            credentials->persist();
        // Invalid values are left out: readServerDetails() puts "user" into the map even when the
        // file has no such key, and that must not create one.
        for (auto it = account->_settingsMap.cbegin(); it != account->_settingsMap.cend(); ++it) {
            if (it.value().isValid())
                settings.setValue(it.key(), it.value());
        }
        // Comes after the map, which may hold an "authType" of its own from
        // migratePasswordLogin(). The type of the credentials in use wins.
        settings.setValue(authTypeC, credentials->authType());
        // Where the map has an "http_user", it also replaces the "user" value that the loop above
        // has just written.
        if (const QVariant httpUser = account->_settingsMap.value(httpUserC); httpUser.isValid())
            settings.setValue(userC, httpUser);
    }

    settings.beginGroup(generalC);
    const QList<QSslCertificate> certificates = account->approvedCerts();
    qCInfo(lcAccountManager) << "Saving " << certificates.size() << " unknown certs.";
    // All certificates are joined into one value, in the form readApprovedCertificates() takes
    // apart again.
    QByteArray pem;
    for (const QSslCertificate &certificate : certificates)
        pem += certificate.toPem() + '\n';
    // An empty list removes the key: a certificate whose approval was withdrawn must not come back.
    if (pem.isEmpty()) {
        settings.remove(caCertsKeyC);
        settings.remove(caCertApprovalsKeyC);
    } else {
        settings.setValue(caCertsKeyC, pem);
        settings.setValue(caCertApprovalsKeyC, SslApprovals::toSettings(account->certificateApprovals()));
    }
    settings.endGroup();

    if (const auto manager = account->networkAccessManager()) {
        // The cookies live in a file of their own. If writing it fails, that is only logged, and
        // the settings written so far stand.
        if (const auto jar = qobject_cast<CookieJar *>(manager->cookieJar())) {
            qCInfo(lcAccountManager) << "Saving cookies." << account->cookieJarPath();
            if (!jar->save(account->cookieJarPath()))
                qCWarning(lcAccountManager) << "Failed to save cookies to" << account->cookieJarPath();
        }
    }
}

// Builds an account from the group the settings are in, or returns null when no URL is stored.
// That check comes before createAccount(), so accountCreated is not emitted for such a group. The
// order of the steps matters: the URL comes first because later steps use the host, and the login
// type is settled before the login settings are read. The id and the proxy settings are left to
// restore().
AccountPtr AccountManager::loadAccountHelper(QSettings &settings)
{
    const QVariant urlSetting = settings.value(urlC);
    if (!urlSetting.isValid()) {
        qCWarning(lcAccountManager) << "No URL for account " << settings.group();
        return {};
    }

    const AccountPtr account = createAccount();

    // The type passes through up to three hands: the stored one, the theme's if it is forced, and
    // then the migration. A stored "http" with no forced type thus reaches readLoginSettings() as
    // "webflow".
    QString authType = storedAuthType(settings);
    setServerUrl(account, urlSetting, &authType);
    migratePasswordLogin(account, settings, &authType);

    qCInfo(lcAccountManager) << "Account for" << account->url() << "using auth type" << authType;

    readServerDetails(account, settings);
    readLoginSettings(account, settings, authType);
    readTransferLimits(account, settings);

    // Comes after the URL and the DAV user have been set, since the keychain key is built from the
    // account. The answer arrives later, so the account is returned before its proxy password is
    // known.
    readProxyPassword(account);

    account->setEncryptionCertificateFingerprint(settings.value(encryptionCertificateFingerprintC).toByteArray());

    readApprovedCertificates(account, settings);

    return account;
}

// Changes only the account in memory and the caller's authType; the file gets the new keys with
// the next save. Other login types pass through unchanged.
void AccountManager::migratePasswordLogin(const AccountPtr &account, const QSettings &settings, QString *authType)
{
    // Password logins became browser logins: their settings move along.
    if (*authType == QLatin1String("http")) {
        *authType = QStringLiteral("webflow");
        account->_settingsMap.insert(authTypeC, *authType);
        const QString httpPrefix = QStringLiteral("http_");
        // The prefix of five characters is exchanged and the rest kept, so "http_user" becomes
        // "webflow_user" with the same value. If the group already has a "webflow_user",
        // readLoginSettings() inserts that one afterwards and it wins.
        for (const QString &key : settings.childKeys()) {
            if (key.startsWith(httpPrefix))
                account->_settingsMap.insert(
                    QStringLiteral("webflow_") + key.mid(httpPrefix.size()), settings.value(key));
        }
    }
}

// Missing keys do no harm here: texts come out empty, colours invalid, flags false and the update
// channel as Invalid. The DAV user set here is needed by the steps that follow.
void AccountManager::readServerDetails(const AccountPtr &account, const QSettings &settings)
{
    account->_serverVersion = settings.value(serverVersionC).toString();
    account->_serverColor = settings.value(serverColorC).value<QColor>();
    account->_serverTextColor = settings.value(serverTextColorC).value<QColor>();
    account->_serverHasValidSubscription = settings.value(serverHasValidSubscriptionC, false).toBool();
    account->_enterpriseUpdateChannel = UpdateChannel::fromString(
        settings.value(desktopEnterpriseChannelC, UpdateChannel::Invalid.toString()).toString());
    account->_skipE2eeMetadataChecksumValidation = settings.value(skipE2eeMetadataChecksumValidationC, false).toBool();
    account->_davUser = settings.value(davUserC).toString();
    account->setFileProviderDomainIdentifier(settings.value(fileProviderDomainIdentifierC).toString());
    // Inserted even when the key is missing; the map then holds an invalid value, which
    // saveAccountHelper() skips.
    account->_settingsMap.insert(userC, settings.value(userC));
    account->setDavDisplayName(settings.value(displayNameC).toString());
}

// Expects the final login type, after the theme and the migration have had their say. Only keys
// with that type's prefix are copied: for "webflow", "webflow_user" is taken, while "url" and
// "http_user" are not.
void AccountManager::readLoginSettings(const AccountPtr &account, const QSettings &settings, const QString &authType)
{
    const QString authTypePrefix = authType + QLatin1Char('_');
    for (const QString &key : settings.childKeys()) {
        if (key.startsWith(authTypePrefix))
            account->_settingsMap.insert(key, settings.value(key));
    }

    // Set last, when the map already holds the login values that belong to these credentials.
    account->setCredentials(CredentialsFactory::create(authType));
}

// Applies the account's stored proxy and limits, and fills in the global ones where the account
// still relies on them. Global proxy values are taken during a migration only, and only for an
// account with the default proxy. Global limits are taken whenever the account's mode is
// LegacyGlobalLimit. It must run before restore() cleans up the global network configuration.
void AccountManager::migrateNetworkSettings(const AccountPtr &account, const QSettings &settings)
{
    auto proxyType = proxyTypeFromSettings(
        settings.value(networkProxyTypeC, int(QNetworkProxy::DefaultProxy)).toInt(), "the account settings");
    QString proxyHostName = settings.value(networkProxyHostNameC).toString();
    int proxyPort = settings.value(networkProxyPortC, 0).toInt();
    bool proxyNeedsAuth = settings.value(networkProxyNeedsAuthC, false).toBool();
    QString proxyUser = settings.value(networkProxyUserC).toString();

    const ConfigFile config;
    // The five proxy values are replaced together. Mixing an account's host with the global port
    // or user would describe a proxy that nobody set up.
    if (proxyType == QNetworkProxy::DefaultProxy && config.isMigrationInProgress()) {
        proxyType = proxyTypeFromSettings(config.proxyType(), "the global settings");
        proxyHostName = config.proxyHostName();
        proxyPort = config.proxyPort();
        proxyNeedsAuth = config.proxyNeedsAuth();
        proxyUser = config.proxyUser();
        qCInfo(lcAccountManager) << "Account is using global settings:" << proxyType;
    }
    account->setProxyType(proxyType);
    account->setProxyHostName(proxyHostName);
    // A port outside 1 to 65535 (0: none stored) is refused by the account, which keeps no port.
    if (proxyPort != 0)
        account->setProxyPort(proxyPort);
    account->setProxyNeedsAuth(proxyNeedsAuth);
    account->setProxyUser(proxyUser);

    const auto globalUploadSetting = LimitSetting(config.useUploadLimit());
    const auto globalDownloadSetting = LimitSetting(config.useDownloadLimit());
    // The account already holds what readTransferLimits() loaded, and that is the fallback for a
    // missing key.
    auto uploadSetting
        = LimitSetting(settings.value(networkUploadLimitSettingC, int(account->uploadLimitSetting())).toInt());
    auto uploadLimit = settings.value(networkUploadLimitC, account->uploadLimit()).toUInt();
    auto downloadSetting
        = LimitSetting(settings.value(networkDownloadLimitSettingC, int(account->downloadLimitSetting())).toInt());
    auto downloadLimit = settings.value(networkDownloadLimitC, account->downloadLimit()).toUInt();

    // Mode and number change together. With 100 stored for the account and 500 as the global
    // limit, uploadLimit becomes 500 here and the stored 100 is dropped.
    if (uploadSetting == LimitSetting::LegacyGlobalLimit) {
        uploadSetting = globalUploadSetting;
        uploadLimit = config.uploadLimit();
        qCDebug(lcAccountManager) << "Overriding upload limit with global setting:" << uploadSetting
                                  << "- upload limit:" << uploadLimit;
    }
    if (downloadSetting == LimitSetting::LegacyGlobalLimit) {
        downloadSetting = globalDownloadSetting;
        downloadLimit = config.downloadLimit();
        qCDebug(lcAccountManager) << "Overriding download limit with global setting" << downloadSetting
                                  << "- download limit:" << downloadLimit;
    }
    if (uploadSetting != LimitSetting::NoLimit) {
        account->setUploadLimitSetting(uploadSetting);
        account->setUploadLimit(uploadLimit);
    }
    if (downloadSetting != LimitSetting::NoLimit) {
        account->setDownloadLimitSetting(downloadSetting);
        account->setDownloadLimit(downloadLimit);
    }
}

// Asks the keychain and returns at once; the password is set when the reply comes. The reply
// handler holds a shared pointer, so the account lives at least until then. Until an answer has
// arrived, the account is missing from _proxyPasswordLoaded, which keeps a save from taking its
// empty password for a cleared one.
void AccountManager::readProxyPassword(const AccountPtr &account)
{
    const ConfigFile config;
    // During this migration the entry is still filed under the unbranded name. Writing always uses
    // the theme's name, so the next save stores the password under the new one.
    const QString service = config.isUnbrandedToBrandedMigrationInProgress()
        ? QString::fromLatin1(ConfigFile::unbrandedAppName)
        : Theme::instance()->appName();
    const KeychainBackend::Request request {KeychainBackend::Operation::Read, service, proxyPasswordKey(*account), {}};
    KeychainBackend::current().start(request, this, [this, account](const KeychainBackend::Reply &reply) {
        // No entry is an answer too: the empty password is now known to be right, so the account
        // is marked like one whose password was read.
        if (reply.error == QKeychain::EntryNotFound) {
            _proxyPasswordLoaded.insert(account.data());
            return;
        }
        // Any other error leaves the account unmarked. The entry may well exist, for example in a
        // locked keychain, and the next save must not delete it.
        if (reply.error != QKeychain::NoError) {
            qCWarning(lcAccountManager) << "Failed to read proxy password to keychain" << reply.errorString;
            return;
        }
        qCInfo(lcAccountManager) << "Read proxy password to keychain for" << account->userIdAtHostWithPort();
        _proxyPasswordLoaded.insert(account.data());
        account->setProxyPassword(QString::fromUtf8(reply.data));
    });
}

void AccountManager::writeProxyPassword(const AccountPtr &account)
{
    // What the keychain holds now is the account's: a later clearing may delete it.
    _proxyPasswordLoaded.insert(account.data());
    // The password is copied into the request as UTF-8, the encoding readProxyPassword() expects,
    // so a later change to the account does not affect a write under way.
    const KeychainBackend::Request request {KeychainBackend::Operation::Write, Theme::instance()->appName(),
        proxyPasswordKey(*account), account->proxyPassword().toUtf8()};
    // A failed write is only logged. The account keeps its password, and the next save tries
    // again.
    KeychainBackend::current().start(request, this, [](const KeychainBackend::Reply &reply) {
        if (reply.error == QKeychain::NoError)
            qCInfo(lcAccountManager) << "Saved proxy password to keychain";
        else
            qCWarning(lcAccountManager) << "Failed to save proxy password to keychain" << reply.errorString;
    });
}

// May be called when there is no entry, as deleteAccount() does not check first; that case is
// logged for debugging only.
void AccountManager::deleteProxyPassword(const AccountPtr &account)
{
    const KeychainBackend::Request request {
        KeychainBackend::Operation::Delete, Theme::instance()->appName(), proxyPasswordKey(*account), {}};
    KeychainBackend::current().start(request, this, [](const KeychainBackend::Reply &reply) {
        if (reply.error == QKeychain::NoError)
            qCInfo(lcAccountManager) << "Deleted proxy password from keychain";
        else if (reply.error == QKeychain::EntryNotFound)
            qCDebug(lcAccountManager) << "Proxy password not found in keychain, can't delete";
        else
            qCWarning(lcAccountManager) << "Failed to delete proxy password to keychain" << reply.errorString;
    });
}

AccountPtr AccountManager::createAccount()
{
    const AccountPtr account = Account::create();
    account->setSslErrorHandler(new SslDialogErrorHandler);
    connect(account.data(), &Account::proxyAuthenticationRequired, ProxyAuthHandler::instance(),
        &ProxyAuthHandler::handleProxyAuthenticationRequired);
    // Emitted while the account is still bare: loadAccountHelper() sets the URL, login and
    // credentials only after this. A slot may connect to the account here but cannot rely on its
    // data yet.
    Q_EMIT instance()->accountCreated(account);
    return account;
}

// Takes in an account that does not come from the settings file. Its id is kept if it has one that
// is free, otherwise it gets a new one. The method writes no account settings itself: that takes
// save() or a wantsAccountSaved signal.
AccountState *AccountManager::addAccount(const AccountPtr &newAccount)
{
    QString id = newAccount->id();
    if (id.isEmpty() || !isAccountIdAvailable(id))
        id = generateFreeAccountId();
    // Set before addAccountState() announces the account, so that slots of accountAdded already
    // see the final id.
    newAccount->_id = id;

    const auto accountState = new AccountState(newAccount);
    addAccountState(accountState);
    // The first account makes the list usable. A restore that found no accounts has already
    // emitted the signal, so slots must cope with getting it more than once.
    if (_accountStates.size() == 1)
        Q_EMIT accountListInitialized();
    return accountState;
}

void AccountManager::addAccountState(AccountState *accountState)
{
    const AccountPtr account = accountState->account();
    if (RemoteWipe *remoteWipe = accountState->remoteWipe()) {
        remoteWipe->setLocalDataWiper(_localDataWiper);
        remoteWipe->setAccountManager(this);
    }
    connect(account.data(), &Account::wantsAccountSaved, this, &AccountManager::saveAccount);
    connect(account.data(), &Account::capabilitiesChanged, this, &AccountManager::capabilitiesChanged);
    // The flag is kept per account object; it goes with the object.
    connect(
        account.data(), &QObject::destroyed, this, [this, raw = account.data()] { _proxyPasswordLoaded.remove(raw); });

    _accountStates.append(AccountStatePtr(accountState));
    accountState->trySignIn();
    updateServerHasValidSubscriptionConfig();
    updateServerDesktopEnterpriseUpdateChannel();
    Q_EMIT accountAdded(accountState);
}

// Display names need not be unique: the first account in the list with that name is returned, or
// null if there is none.
AccountStatePtr AccountManager::account(const QString &name)
{
    const auto found = std::find_if(_accountStates.cbegin(), _accountStates.cend(),
        [&name](const AccountStatePtr &state) { return state->account()->displayName() == name; });
    return found == _accountStates.cend() ? AccountStatePtr() : *found;
}

// Compares with the form user@host, plus the port when the given id contains a colon. "u@h:8080"
// finds only an account on port 8080, while "u@h" finds the first one for that user and host on
// whichever port. Ports 80 and 443 are not appended, so an id that spells them out matches no
// account.
AccountStatePtr AccountManager::accountFromUserId(const QString &userId) const
{
    const bool withPort = userId.contains(QLatin1Char(':'));
    for (const AccountStatePtr &state : _accountStates) {
        const AccountPtr account = state->account();
        QString accountUserId = account->davUser() + QLatin1Char('@') + account->url().host();
        // port() is -1 when the URL names none, which the check for a positive number sorts out.
        const int port = account->url().port();
        if (withPort && port > 0 && port != 80 && port != 443)
            accountUserId += QLatin1Char(':') + QString::number(port);
        if (accountUserId == userId)
            return state;
    }
    return {};
}

AccountStatePtr AccountManager::accountFromFileProviderDomainIdentifier(const QString &identifier) const
{
    // Without this check an empty identifier would match the first account that has none set.
    if (identifier.isEmpty())
        return {};
    const auto found
        = std::find_if(_accountStates.cbegin(), _accountStates.cend(), [&identifier](const AccountStatePtr &state) {
              return state->account()->fileProviderDomainIdentifier() == identifier;
          });
    return found == _accountStates.cend() ? AccountStatePtr() : *found;
}

void AccountManager::setFileProviderDomainIdentifier(const QString &accountUserIdAtHost, const QString &identifier)
{
    const AccountStatePtr state = accountFromUserId(accountUserIdAtHost);
    // An unknown user is ignored, and setting the same identifier again queues no save.
    if (!state || state->account()->fileProviderDomainIdentifier() == identifier)
        return;
    state->account()->setFileProviderDomainIdentifier(identifier);
    saveAccount(state->account());
}

// An id is taken when an account in the list uses it or when it belongs to a group that restore()
// left out for being too new.
bool AccountManager::isAccountIdAvailable(const QString &id) const
{
    if (_blockedAccountIds.contains(id))
        return false;
    return std::none_of(_accountStates.cbegin(), _accountStates.cend(),
        [&id](const AccountStatePtr &state) { return state->account()->id() == id; });
}

// Returns the smallest free number, counting from 0: with "0" and "2" in use and "1" blocked it
// gives "3". Numbers of removed accounts are used again. The loop ends because only finitely many
// ids are taken.
QString AccountManager::generateFreeAccountId() const
{
    for (int i = 0;; ++i) {
        const QString id = QString::number(i);
        if (isAccountIdAvailable(id))
            return id;
    }
}

// Takes the account out of the list first, then out of the settings, the keychain and the cookie
// file, and tells the others at the end. A pointer that is not in the list is ignored, so a second
// call for the same account does nothing as long as the address has not been reused.
void AccountManager::deleteAccount(AccountState *account, AppToken appToken)
{
    const auto found = std::find_if(_accountStates.begin(), _accountStates.end(),
        [account](const AccountStatePtr &state) { return state.data() == account; });
    if (found == _accountStates.end())
        return;
    // Holds the state until the method returns. Erasing the list entry could otherwise destroy it,
    // and the pointer is still used below and passed to the signals.
    const AccountStatePtr keep = *found;
    _accountStates.erase(found);
    // Before the app password is revoked: that request is the account's last.
    account->retire();

    const AccountPtr removed = account->account();
    // A save still waiting would write the group back into the file after it has been removed
    // below.
    _pendingSaves.removeIf([&removed](const QWeakPointer<Account> &pending) { return pending == removed; });

    // The app password is revoked first, while the credentials still sign the request; the secrets
    // are forgotten once the server answered (whatever it answered).
    const auto forget = [removed] {
        // The lambda owns a reference to the account, so the account outlives this method until
        // the server's answer has been handled.
        if (const auto credentials = removed->credentials())
            credentials->forgetAllSecrets();
        removed->e2e()->forgetSensitiveData();
    };
    if (appToken == AppToken::Revoke)
        connect(removed->deleteAppToken(), &DeleteJob::finishedSignal, this, forget);
    else
        forget();

    QFile::remove(removed->cookieJarPath());
    {
        const auto settings = ConfigFile::settingsWithGroup(accountsC);
        // Removes the whole subgroup. If it stayed, restore() would bring the account back at the
        // next start.
        settings->remove(removed->id());
    }
    // Not tied to _proxyPasswordLoaded as in a save: with the account gone, the entry is unwanted
    // whether or not it was ever read.
    deleteProxyPassword(removed);
    // The account object may live on until the token request ends, so the flag is dropped here
    // instead of waiting for its destruction.
    _proxyPasswordLoaded.remove(removed.data());

    // Both run after the erase, so that the removed account's subscription and channel no longer
    // count.
    updateServerHasValidSubscriptionConfig();
    updateServerDesktopEnterpriseUpdateChannel();
    Q_EMIT accountSyncConnectionRemoved(account);
    Q_EMIT accountRemoved(account);
}

// Lets go of the accounts in memory but, unlike deleteAccount(), keeps their settings, cookies and
// secrets for the next start.
void AccountManager::shutdown()
{
    // Comes first: the queue holds weak pointers, so a change to an account that is gone could no
    // longer be written.
    savePendingAccounts();
    // The list is emptied before the signals, so slots that ask the manager find no accounts,
    // while the local copy keeps each state alive until its signals are done.
    const QList<AccountStatePtr> accounts = std::exchange(_accountStates, {});
    for (const AccountStatePtr &state : accounts) {
        state->retire();
        Q_EMIT accountRemoved(state.data());
        Q_EMIT removeAccountFolders(state.data());
    }
}

// One account with a valid subscription is enough; without accounts the flag becomes false. The
// setting is written only when the answer differs.
void AccountManager::updateServerHasValidSubscriptionConfig()
{
    const bool hasValidSubscription = std::any_of(_accountStates.cbegin(), _accountStates.cend(),
        [](const AccountStatePtr &state) { return state->account()->serverHasValidSubscription(); });
    ConfigFile config;
    if (config.serverHasValidSubscription() != hasValidSubscription)
        config.setServerHasValidSubscription(hasValidSubscription);
}

void AccountManager::updateServerDesktopEnterpriseUpdateChannel()
{
    // Starts at Invalid and moves up to the highest channel, by the order of UpdateChannel, among
    // accounts with a valid subscription. Accounts without one do not count, and if there are none
    // with one, Invalid is stored.
    UpdateChannel channel = UpdateChannel::Invalid;
    for (const AccountStatePtr &state : std::as_const(_accountStates)) {
        const AccountPtr account = state->account();
        if (account->serverHasValidSubscription() && channel < account->enterpriseUpdateChannel())
            channel = account->enterpriseUpdateChannel();
    }
    // Written only when it changes: restoring many accounts would otherwise rewrite the file once
    // per account.
    ConfigFile config;
    if (config.desktopEnterpriseChannel() != channel.toString())
        config.setDesktopEnterpriseChannel(channel.toString());
}

void AccountManager::setForceLegacyImport(bool forceLegacyImport)
{
    // Setting the value it already has emits nothing, so two sides that keep each other up to date
    // do not loop.
    if (_forceLegacyImport == forceLegacyImport)
        return;
    _forceLegacyImport = forceLegacyImport;
    Q_EMIT forceLegacyImportChanged();
}

} // namespace Qiv

#include "moc_accountmanager.cpp"
