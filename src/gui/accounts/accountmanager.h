#pragma once

#include "account/account.h"
#include "accounts/accountstate.h"
#include "accounts/localdatawiper.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

class QSettings;

namespace Qiv {

/// The registry of the desktop program's accounts: it restores them from the settings file, saves
/// them back, hands out ids, finds accounts, and deletes an account with its traces (settings,
/// cookies, keychain entries, and the app password on the server).
///
/// Each account's group under "Accounts" holds its settings (structure version 13); a group of a
/// newer version is skipped and its id stays blocked. The proxy password of an account lives in the
/// keychain under "<user@host[:port]>_proxy_password".
///
/// Saving one account (wantsAccountSaved) is coalesced: all accounts that asked during one turn of
/// the event loop are written together, with one write of the file, on the next turn, and a save
/// still pending when the application quits is written before.
class AccountManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool forceLegacyImport READ forceLegacyImport WRITE setForceLegacyImport NOTIFY forceLegacyImportChanged)
public:
    enum AccountsRestoreResult {
        AccountsRestoreFailure = 0,
        AccountsNotFound = 1,
        AccountsRestoreSuccess = 2,
        AccountsRestoreSuccessFromLegacyVersion = 3,
        AccountsRestoreSuccessWithSkipped = 4,
    };
    Q_ENUM(AccountsRestoreResult)

    /// The highest structure version of "Accounts" and of one account's group that this client reads.
    static constexpr int maxAccountsVersion = 13;
    static constexpr int maxAccountVersion = 13;

    static AccountManager *instance();
    ~AccountManager() override;

    /// Loads every stored account and registers it. `alsoRestoreLegacySettings` changes nothing:
    /// there is no legacy settings format to import.
    AccountsRestoreResult restore(bool alsoRestoreLegacySettings);

    /// A new, unregistered account without id, with the program's TLS and proxy handling attached;
    /// accountCreated tells the parts above (the application attaches the tray's lock-file errors).
    static AccountPtr createAccount();
    /// Whether removing an account revokes its app password on the server.
    enum class AppToken { Revoke, Keep };
    /// Registers the account under its id, or under the first free one when that is empty or taken.
    AccountState *addAccount(const AccountPtr &newAccount);

    [[nodiscard]] QList<AccountStatePtr> accounts() const { return _accountStates; }
    /// What removes an account's local data on a remote wipe; handed to the remote wipe of every
    /// account registered from now on. Without one a wipe deletes only the account.
    void setLocalDataWiper(LocalDataWiper *wiper) { _localDataWiper = wiper; }
    /// The first account whose display name is `name`.
    [[nodiscard]] AccountStatePtr account(const QString &name);
    /// The first account whose "davUser@host" equals `userId`; when `userId` has a colon, the port
    /// of the account's URL is compared too (only a port that is set and is neither 80 nor 443).
    [[nodiscard]] AccountStatePtr accountFromUserId(const QString &userId) const;
    [[nodiscard]] bool isAccountIdAvailable(const QString &id) const;
    [[nodiscard]] QString generateFreeAccountId() const;

    [[nodiscard]] bool forceLegacyImport() const { return _forceLegacyImport; }

    /// Appends to `deleteKeys` the group "Accounts" when its structure is too new, and to
    /// `ignoreKeys` the group of each account that is too new.
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

public Q_SLOTS:
    /// Writes the structure version and every registered account, in one write of the file. With
    /// `saveCredentials`, credentials that are ready (read from the keychain or given anew) also
    /// write their secrets; the others leave the keychain as it is.
    void save(bool saveCredentials = true);
    /// Saves one account's group on the next turn of the event loop (see the class text).
    void saveAccount(const Qiv::AccountPtr &newAccountData);
    void saveAccountState(Qiv::AccountState *a);
    /// Writes the accounts whose save is pending now.
    void savePendingAccounts();
    /// Removes the account and its settings and forgets its secrets; the app password is revoked on
    /// the server first unless `appToken` says to keep it (one provisioned for this device by an
    /// administrator, whose set-up failed). The account state is retired first (AccountState::retire()).
    void deleteAccount(Qiv::AccountState *account, AppToken appToken = AppToken::Revoke);
    /// Empties the registry, retiring each account state and announcing it as removed.
    void shutdown();
    [[nodiscard]] AccountStatePtr accountFromFileProviderDomainIdentifier(const QString &identifier) const;
    void setFileProviderDomainIdentifier(const QString &accountUserIdAtHost, const QString &identifier);
    void setForceLegacyImport(bool forceLegacyImport);

Q_SIGNALS:
    /// createAccount made the account, before anyone registered it.
    void accountCreated(const Qiv::AccountPtr &account);
    void accountAdded(Qiv::AccountState *account);
    void accountRemoved(Qiv::AccountState *account);
    void accountSyncConnectionRemoved(Qiv::AccountState *account);
    void removeAccountFolders(Qiv::AccountState *account);
    void forceLegacyImportChanged();
    void capabilitiesChanged();
    void accountListInitialized();

private:
    explicit AccountManager(QObject *parent = nullptr);

    void addAccountState(AccountState *accountState);
    void updateServerHasValidSubscriptionConfig();
    void updateServerDesktopEnterpriseUpdateChannel();

    /// Builds an account from its open group; null when the group has no URL.
    AccountPtr loadAccountHelper(QSettings &settings);
    /// Password logins ("http") became browser logins ("webflow"): the login type and its settings
    /// move along.
    static void migratePasswordLogin(const AccountPtr &account, const QSettings &settings, QString *authType);
    /// The server's version, colours, subscription and update channel, and the user's names.
    static void readServerDetails(const AccountPtr &account, const QSettings &settings);
    /// The settings of the login type, and the credentials made for it.
    static void readLoginSettings(const AccountPtr &account, const QSettings &settings, const QString &authType);
    void saveAccountHelper(const AccountPtr &account, QSettings &settings, bool saveCredentials = true);
    void migrateNetworkSettings(const AccountPtr &account, const QSettings &settings);
    bool restoreFromLegacySettings();

    void readProxyPassword(const AccountPtr &account);
    void writeProxyPassword(const AccountPtr &account);
    void deleteProxyPassword(const AccountPtr &account);

    QList<AccountStatePtr> _accountStates;
    QPointer<LocalDataWiper> _localDataWiper;
    QSet<QString> _blockedAccountIds;
    bool _forceLegacyImport = false;
    /// Accounts waiting for their coalesced save.
    QList<QWeakPointer<Account>> _pendingSaves;
    QTimer _pendingSaveTimer;
    /// Accounts whose proxy password the keychain has answered for: only for them does an empty
    /// password mean that the user cleared it, so that its entry may go.
    QSet<const Account *> _proxyPasswordLoaded;
};

} // namespace Qiv
