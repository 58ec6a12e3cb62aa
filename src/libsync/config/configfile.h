#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

class QHeaderView;
class QSettings;
class QWidget;
class ExcludedFiles;

namespace Qiv {

/// Access to the settings file.
///
/// A value object: construct one wherever a setting is read or written and drop it afterwards.
/// Every operation opens the settings file anew (INI format), so a write is on disk when it returns,
/// unless a WriteBatch is open on the writing thread.
/// Reads through getValue() consult the user's file first, then the read-only system-wide settings
/// file (systemConfigFile()), then the caller's default.
///
/// The process-wide state (configuration folder, system folder, legacy folder, migration phase) is
/// set during start-up and is not guarded by locks.
class ConfigFile
{
public:
    /// How far the start-up migration of settings has come; it only rises.
    enum MigrationPhase {
        NotStarted,
        MigratingConfig,
        RestoringAccounts,
        AccountsRestored,
        Done,
    };

    /// Selects an exclude list.
    enum Scope {
        UserScope, // the list in the configuration folder
        SystemScope, // the list shipped in the installation's data folder
        LegacyScope, // the list in the discovered legacy configuration folder
    };

    /// Application name of the unbranded client from which a branded build may migrate.
    static constexpr auto unbrandedAppName = "Corvyn";

    ConfigFile();

    // Location
    [[nodiscard]] QString configPath() const; // always ends in "/"
    [[nodiscard]] QString configFile() const;
    [[nodiscard]] bool exists() const;
    /// Makes `path` the configuration folder, creating it when missing. False (and no change) when
    /// the path is empty, cannot be created or is not a folder.
    static bool setConfDir(const QString &path);
    [[nodiscard]] QString defaultConnectionGroupName() const;

    /// Folder of the read-only system-wide settings file. Defaults to "/etc/xdg/merrixdesk";
    /// an empty path restores that default.
    static void setSystemConfDir(const QString &path);
    [[nodiscard]] static QString systemConfDir();
    [[nodiscard]] static QString systemConfigFile();

    // Generic access
    /// The user's value, else the system-wide value, else `defaultValue`. An empty group is the top level.
    [[nodiscard]] QVariant getValue(
        const QString &param, const QString &group = QString(), const QVariant &defaultValue = QVariant()) const;
    /// Administrative policy hook; this platform has no policy store, so `defaultValue` comes back.
    [[nodiscard]] QVariant getPolicySetting(const QString &setting, const QVariant &defaultValue = QVariant()) const;
    void setValue(const QString &key, const QVariant &value);

    /// While a batch lives, the values written through ConfigFile on this thread are held and go to
    /// the file in one write when the batch ends, instead of one write (and its disk syncs) per change.
    /// Every reader in this process sees them at once; backup() writes them before it copies the file.
    /// A batch opened while another is open on the thread adds nothing to it.
    class WriteBatch
    {
    public:
        WriteBatch();
        ~WriteBatch();
        WriteBatch(const WriteBatch &) = delete;
        WriteBatch &operator=(const WriteBatch &) = delete;

    private:
        std::unique_ptr<QSettings> _settings;
    };
    /// Runs `use` on the settings file: on the open batch's settings, else on settings of its own,
    /// whose changes reach the file when `use` has returned. `use` leaves the top level as it found it.
    void withSettings(const std::function<void(QSettings &)> &use) const;

    // Inside a group; an empty group means the default connection group.
    void storeData(const QString &group, const QString &key, const QVariant &value);
    [[nodiscard]] QVariant retrieveData(const QString &group, const QString &key) const;
    void removeData(const QString &group, const QString &key);
    [[nodiscard]] bool dataExists(const QString &group, const QString &key) const;

    /// A settings object on the settings file (INI), already inside `group`. The file path is
    /// fixed by the first call in the process. A caller that hands ownership to `parent` releases
    /// the returned pointer.
    [[nodiscard]] static std::unique_ptr<QSettings> settingsWithGroup(const QString &group, QObject *parent = nullptr);

    // Backups and clean-ups
    /// Copies `fileName` of the configuration folder to "<file>.backup_<yyyyMMdd_HHmmss>[_<clientVersion>]"
    /// and returns that path, also when the copy failed (which is logged).
    [[nodiscard]] QString backup(const QString &fileName) const;
    [[nodiscard]] bool showConfigBackupWarning() const;
    void cleanUpdaterConfiguration();
    void cleanupGlobalNetworkConfiguration();

    // Versions and migration
    [[nodiscard]] QString clientVersionString() const;
    void setClientVersionString(const QString &version);
    [[nodiscard]] QString clientPreviousVersionString() const;
    void setClientPreviousVersionString(const QString &version);
    [[nodiscard]] bool isUpgrade() const;
    [[nodiscard]] bool isDowngrade() const;
    [[nodiscard]] bool hasVersionChanged() const;
    [[nodiscard]] bool shouldTryToMigrate() const;

    [[nodiscard]] MigrationPhase migrationPhase() const;
    void setMigrationPhase(MigrationPhase phase);
    [[nodiscard]] bool isMigrationInProgress() const;
    [[nodiscard]] bool isUnbrandedToBrandedMigrationInProgress() const;
    [[nodiscard]] bool shouldTryUnbrandedToBrandedMigration() const;
    [[nodiscard]] static QString discoveredLegacyConfigPath();
    static void setDiscoveredLegacyConfigPath(const QString &path);

    // Exclude lists
    /// Absolute path of the exclude list of `scope`; empty for the legacy scope while no legacy
    /// folder is known.
    [[nodiscard]] QString excludeFile(Scope scope) const;
    [[nodiscard]] static QString excludeFileFromSystem();
    /// Registers exactly one list with `excludedFiles`, seeding the user's list first when it is missing.
    static void setupDefaultExcludeFilePaths(ExcludedFiles &excludedFiles);

    // Window geometry
    void saveGeometry(QWidget *w);
    void restoreGeometry(QWidget *w);
    void saveGeometryHeader(QHeaderView *header);
    void restoreGeometryHeader(QHeaderView *header);

    // Notifications and user interface
    [[nodiscard]] bool optionalServerNotifications() const;
    void setOptionalServerNotifications(bool show);
    [[nodiscard]] bool showChatNotifications() const;
    void setShowChatNotifications(bool show);
    [[nodiscard]] bool showCallNotifications() const;
    void setShowCallNotifications(bool show);
    [[nodiscard]] bool showQuotaWarningNotifications() const;
    void setShowQuotaWarningNotifications(bool show);
    [[nodiscard]] std::chrono::milliseconds notificationRefreshInterval(const QString &connection = QString()) const;
    [[nodiscard]] bool showInExplorerNavigationPane() const;
    void setShowInExplorerNavigationPane(bool show);
    [[nodiscard]] bool monoIcons() const;
    void setMonoIcons(bool useMonoIcons);
    [[nodiscard]] bool showMainDialogAsNormalWindow() const;
    [[nodiscard]] bool showExperimentalOptions() const;
    [[nodiscard]] QString language() const;
    void setLanguage(const QString &language);
    [[nodiscard]] uint lastSelectedAccount() const;
    void setLastSelectedAccount(uint accountIndex);
    [[nodiscard]] bool launchOnSystemStartup() const;
    void setLaunchOnSystemStartup(bool autostart);

    // Network and transfers
    [[nodiscard]] int timeout() const; // seconds
    [[nodiscard]] qint64 chunkSize() const;
    [[nodiscard]] qint64 maxChunkSize() const;
    [[nodiscard]] qint64 minChunkSize() const;
    [[nodiscard]] std::chrono::milliseconds targetChunkUploadDuration() const;
    [[nodiscard]] bool forceLoginV2() const;
    void setForceLoginV2(bool forceLoginV2);
    [[nodiscard]] int useUploadLimit() const;
    void setUseUploadLimit(int mode);
    [[nodiscard]] int useDownloadLimit() const;
    void setUseDownloadLimit(int mode);
    [[nodiscard]] int uploadLimit() const; // KB/s
    void setUploadLimit(int kbytes);
    [[nodiscard]] int downloadLimit() const; // KB/s
    void setDownloadLimit(int kbytes);

    // Proxy; the password lives in the keychain entry keychainProxyPasswordKey(), never in the file.
    /// Writes the proxy settings. For SOCKS5 (1) and HTTP (3) also host, port, flag and user, and
    /// stores a non-empty password in the keychain (blocking) or deletes the entry for an empty one.
    void setProxyType(int proxyType, const QString &host = QString(), int port = 0, bool needsAuth = false,
        const QString &user = QString(), const QString &pass = QString());
    [[nodiscard]] int proxyType() const;
    [[nodiscard]] QString proxyHostName() const;
    [[nodiscard]] int proxyPort() const;
    [[nodiscard]] bool proxyNeedsAuth() const;
    [[nodiscard]] QString proxyUser() const;
    /// The password from the keychain (blocking); a legacy clear-text value left in the file by an
    /// older client is moved to the keychain first.
    [[nodiscard]] QString proxyPassword() const;
    [[nodiscard]] QString keychainProxyPasswordKey() const;

    // Synchronisation
    [[nodiscard]] std::chrono::milliseconds remotePollInterval(const QString &connection = QString()) const;
    void setRemotePollInterval(std::chrono::milliseconds interval, const QString &connection = QString());
    [[nodiscard]] std::chrono::milliseconds forceSyncInterval(const QString &connection = QString()) const;
    [[nodiscard]] std::chrono::milliseconds fullLocalDiscoveryInterval() const;
    [[nodiscard]] int deleteFilesThreshold() const;
    void setDeleteFilesThreshold(int thresholdFileCount);
    [[nodiscard]] bool promptDeleteFiles() const;
    void setPromptDeleteFiles(bool promptDeleteFiles);
    [[nodiscard]] bool moveToTrash() const;
    void setMoveToTrash(bool enable);
    /// (enabled, megabytes); a negative stored limit switches the feature off.
    [[nodiscard]] std::pair<bool, qint64> newBigFolderSizeLimit() const;
    void setNewBigFolderSizeLimit(bool isChecked, qint64 mbytes);
    [[nodiscard]] bool useNewBigFolderSizeLimit() const;
    [[nodiscard]] bool notifyExistingFoldersOverLimit() const;
    void setNotifyExistingFoldersOverLimit(bool notify);
    [[nodiscard]] bool stopSyncingExistingFoldersOverLimit() const;
    void setStopSyncingExistingFoldersOverLimit(bool stopSyncing);
    [[nodiscard]] bool confirmExternalStorage() const;
    void setConfirmExternalStorage(bool confirm);
    [[nodiscard]] bool isVfsEnabled() const;
    void setVfsEnabled(bool enabled);
    [[nodiscard]] QString overrideServerUrl() const;
    void setOverrideServerUrl(const QString &url);
    [[nodiscard]] QString overrideLocalDir() const;
    void setOverrideLocalDir(const QString &localDir);

    // Logging
    [[nodiscard]] bool automaticLogDir() const;
    void setAutomaticLogDir(bool enabled);
    [[nodiscard]] QString logDir() const; // default: the "logs" sub-folder of the configuration folder
    void setLogDir(const QString &dir);
    [[nodiscard]] bool logDebug() const;
    void setLogDebug(bool enabled);
    [[nodiscard]] int logExpire() const; // hours
    void setLogExpire(int hours);
    [[nodiscard]] bool logFlush() const;
    void setLogFlush(bool enabled);

    // Usage data and file-provider integration
    [[nodiscard]] bool sendData() const;
    void setSendData(bool sendData);
    [[nodiscard]] bool fileProviderDomainsAppSandboxMigrationCompleted() const;
    void setFileProviderDomainsAppSandboxMigrationCompleted(bool completed);
    void removeFileProviderDomainMapping();

    // Updates
    [[nodiscard]] QStringList validUpdateChannels() const;
    [[nodiscard]] QString defaultUpdateChannel() const;
    [[nodiscard]] QString currentUpdateChannel() const;
    void setUpdateChannel(const QString &channel);
    [[nodiscard]] QString desktopEnterpriseChannel() const;
    void setDesktopEnterpriseChannel(const QString &channel);
    [[nodiscard]] bool serverHasValidSubscription() const;
    void setServerHasValidSubscription(bool valid);
    [[nodiscard]] int updateSegment() const; // 0 to 99, fixed per installation
    [[nodiscard]] bool skipUpdateCheck(const QString &connection = QString()) const;
    void setSkipUpdateCheck(bool skip, const QString &connection = QString());
    [[nodiscard]] bool autoUpdateCheck(const QString &connection = QString()) const;
    void setAutoUpdateCheck(bool autoCheck, const QString &connection = QString());
    [[nodiscard]] std::chrono::milliseconds updateCheckInterval(const QString &connection = QString()) const;

private:
    [[nodiscard]] QVariant getValueFromFile(const QString &key, const QVariant &defaultValue = QVariant()) const;
    [[nodiscard]] QString connectionGroup(const QString &connection) const;
    [[nodiscard]] std::chrono::milliseconds groupMilliseconds(
        const QString &group, const QString &key, std::chrono::milliseconds defaultValue) const;
    [[nodiscard]] bool updateCheckSetting(const QString &key, bool defaultValue, const QString &connection) const;

    static QString _confDir;
    static QString _systemConfDir;
    static QString _discoveredLegacyConfigPath;
    static MigrationPhase _migrationPhase;
};

/// The value of `key` in `settings` as a 64-bit count of milliseconds, `defaultValue` when absent.
[[nodiscard]] std::chrono::milliseconds millisecondsValue(
    const QSettings &settings, const QString &key, std::chrono::milliseconds defaultValue);

/// Copies the tree of `fromDir` into `toDir`, skipping hidden entries. False at the first failure;
/// files copied before it stay.
bool copy_dir_recursive(QString fromDir, QString toDir);

} // namespace Qiv
