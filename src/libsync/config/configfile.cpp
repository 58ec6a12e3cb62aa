/*
 * Reads and writes the client's settings in an INI file in the configuration folder, with a
 * system-wide INI file as a second source for some keys. Most accessors go through getValue,
 * getValueFromFile or setValue, which end in withSettings and so share the write batch open on the
 * thread; storeData, the geometry methods and a few others open the file themselves. The folder,
 * the legacy path and the migration phase are static, hence common to all objects. A custom folder
 * has to be set before settingsWithGroup is first called, as that keeps the path it sees. Exclude
 * lists and update channels are chosen here too.
 */
#include "config/configfile.h"

#include "asserts.h"
#include "config/configfile_p.h"
#include "config/theme.h"
#include "config/updatechannel.h"
#include "excludedfiles.h"
#include "timings.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>
#include <QVersionNumber>
#include <QWidget>
#include <algorithm>
#include <tuple>

using namespace std::chrono_literals;

// Info messages and above are logged by default; debug output has to be switched on for this
// category.
Q_LOGGING_CATEGORY(lcConfigFile, "corvyn.sync.configfile", QtInfoMsg)

namespace {

// Used until setSystemConfDir() sets a non-empty folder. Together with the file name below it
// gives /etc/xdg/merrixdesk/merrixdesk.conf.
const QString defaultSystemConfDir = QStringLiteral("/etc/xdg/merrixdesk");
const QString systemConfigFileName = QStringLiteral("merrixdesk.conf");
// The installation's data folder, relative to the folder of the executable.
const QString dataDirFromExecutable = QStringLiteral("/../share/merrixdesk/");

// New lists get the first name; the second is only looked for when no readable file has the first
// one.
const QString excludeFileName = QStringLiteral("sync-exclude.lst");
const QString legacyExcludeFileName = QStringLiteral("exclude.lst");

// These strings are the keys in the users' files. Changing one makes the value stored under the
// old key invisible, and the getter then answers with its default.
const QString showConfigBackupWarningC = QStringLiteral("showConfigBackupWarning");
const QString clientVersionC = QStringLiteral("clientVersion");
const QString clientPreviousVersionC = QStringLiteral("clientPreviousVersion");
const QString geometryC = QStringLiteral("geometry");

const QString optionalServerNotificationsC = QStringLiteral("optionalServerNotifications");
const QString showChatNotificationsC = QStringLiteral("showChatNotifications");
const QString showCallNotificationsC = QStringLiteral("showCallNotifications");
const QString showQuotaWarningNotificationsC = QStringLiteral("showQuotaWarningNotifications");
const QString notificationRefreshIntervalC = QStringLiteral("notificationRefreshInterval");
const QString showInExplorerNavigationPaneC = QStringLiteral("showInExplorerNavigationPane");
const QString monoIconsC = QStringLiteral("monoIcons");
const QString showMainDialogAsNormalWindowC = QStringLiteral("showMainDialogAsNormalWindow");
const QString showExperimentalOptionsC = QStringLiteral("showExperimentalOptions");
const QString languageC = QStringLiteral("language");
const QString lastSelectedAccountC = QStringLiteral("lastSelectedAccount");
const QString launchOnSystemStartupC = QStringLiteral("launchOnSystemStartup");

const QString timeoutC = QStringLiteral("timeout");
const QString chunkSizeC = QStringLiteral("chunkSize");
const QString maxChunkSizeC = QStringLiteral("maxChunkSize");
const QString minChunkSizeC = QStringLiteral("minChunkSize");
const QString targetChunkUploadDurationC = QStringLiteral("targetChunkUploadDuration");
const QString forceLoginV2C = QStringLiteral("forceLoginV2");
// The slash puts these four keys in the BWLimit section, so they are read and removed without
// opening a group.
const QString useUploadLimitC = QStringLiteral("BWLimit/useUploadLimit");
const QString useDownloadLimitC = QStringLiteral("BWLimit/useDownloadLimit");
const QString uploadLimitC = QStringLiteral("BWLimit/uploadLimit");
const QString downloadLimitC = QStringLiteral("BWLimit/downloadLimit");

const QString remotePollIntervalC = QStringLiteral("remotePollInterval");
const QString forceSyncIntervalC = QStringLiteral("forceSyncInterval");
const QString fullLocalDiscoveryIntervalC = QStringLiteral("fullLocalDiscoveryInterval");
const QString deleteFilesThresholdC = QStringLiteral("deleteFilesThreshold");
// The stored key differs from the name of the constant and has to stay as it is for existing files
// to be understood.
const QString promptDeleteFilesC = QStringLiteral("promptDeleteAllFiles");
const QString moveToTrashC = QStringLiteral("moveToTrash");
const QString newBigFolderSizeLimitC = QStringLiteral("newBigFolderSizeLimit");
const QString useNewBigFolderSizeLimitC = QStringLiteral("useNewBigFolderSizeLimit");
const QString notifyExistingFoldersOverLimitC = QStringLiteral("notifyExistingFoldersOverLimit");
const QString stopSyncingExistingFoldersOverLimitC = QStringLiteral("stopSyncingExistingFoldersOverLimit");
const QString confirmExternalStorageC = QStringLiteral("confirmExternalStorage");
const QString isVfsEnabledC = QStringLiteral("isVfsEnabled");
const QString overrideServerUrlC = QStringLiteral("overrideServerUrl");
const QString overrideLocalDirC = QStringLiteral("overrideLocalDir");

const QString logToTemporaryLogDirC = QStringLiteral("logToTemporaryLogDir");
const QString logDirC = QStringLiteral("logDir");
const QString logDebugC = QStringLiteral("logDebug");
const QString logExpireC = QStringLiteral("logExpire");
const QString logFlushC = QStringLiteral("logFlush");

const QString sendDataC = QStringLiteral("sendData");
const QString fileProviderDomainsAppSandboxMigrationCompletedC
    = QStringLiteral("fileProviderDomainsAppSandboxMigrationCompleted");
const QString fileProviderDomainUuidsC = QStringLiteral("FileProviderDomainUuids");
const QString fileProviderAccountIdsC = QStringLiteral("FileProviderAccountIds");

const QString updateChannelC = QStringLiteral("updateChannel");
const QString desktopEnterpriseChannelC = QStringLiteral("desktopEnterpriseChannel");
const QString serverHasValidSubscriptionC = QStringLiteral("serverHasValidSubscription");
const QString updateSegmentC = QStringLiteral("updateSegment");
const QString skipUpdateCheckC = QStringLiteral("skipUpdateCheck");
const QString autoUpdateCheckC = QStringLiteral("autoUpdateCheck");
const QString updateCheckIntervalC = QStringLiteral("updateCheckInterval");

// Used both when nothing is stored and when the stored interval is below the minimum.
constexpr auto defaultRemotePollInterval = 30s;
constexpr auto minimumRemotePollInterval = 5s;
constexpr auto defaultForceSyncInterval = 2h;
constexpr auto defaultFullLocalDiscoveryInterval = 1h;
// Serves as the default and as the lower bound of the notification refresh interval.
constexpr auto minimumNotificationRefreshInterval = 1min;
constexpr auto defaultTargetChunkUploadDuration = 1min;
constexpr auto defaultUpdateCheckInterval = 10h;

// Parses only the leading numeric segments, so a suffix after them does not take part in
// comparisons. Segments compare as numbers: 1.10 ranks above 1.9.
QVersionNumber buildVersion()
{
    return QVersionNumber::fromString(Qiv::Theme::instance()->version());
}

/// The settings of the write batch open on this thread.
thread_local QSettings *batchSettings = nullptr;

} // namespace

namespace Qiv {

// Tells setValue whether a write would change anything. A missing key counts as different even if
// the value equals the getter's default, so an explicit choice is still recorded.
bool ConfigFileDetail::holdsValue(const QSettings &settings, const QString &key, const QVariant &value)
{
    if (!settings.contains(key))
        return false;
    const QVariant stored = settings.value(key);
    if (stored == value)
        return true;
    // An INI file gives values back as text, so a plain comparison of a stored "false" with the
    // bool false fails. For these types the text forms are compared: false becomes "false" and 80
    // becomes "80", which match what is stored. Other types, such as byte arrays, are reported as
    // different and simply written again.
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return stored.typeId() == QMetaType::QString && stored.toString() == value.toString();
    default:
        return false;
    }
}

// Empty until setConfDir() or the first configPath() fills it. Being static, it moves the file for
// all ConfigFile objects at once.
QString ConfigFile::_confDir;
QString ConfigFile::_systemConfDir;
QString ConfigFile::_discoveredLegacyConfigPath;
// Kept in memory only, so each start of the program begins at NotStarted.
ConfigFile::MigrationPhase ConfigFile::_migrationPhase = ConfigFile::NotStarted;

// Intervals are stored as plain millisecond counts: a default of 30s is passed on as 30000. Text
// that is not a number converts to 0, which callers with a lower bound then replace.
std::chrono::milliseconds millisecondsValue(
    const QSettings &settings, const QString &key, std::chrono::milliseconds defaultValue)
{
    return std::chrono::milliseconds(settings.value(key, qlonglong(defaultValue.count())).toLongLong());
}

// Copies the files of a folder first and then descends into its subfolders. The target folder
// itself must already exist, since only subfolders are created here. The first failure ends the
// copy with false and leaves what was copied so far in place; a folder without entries gives true.
bool copy_dir_recursive(QString fromDir, QString toDir)
{
    fromDir.append(QLatin1Char('/'));
    toDir.append(QLatin1Char('/'));

    const QDir dir(fromDir);
    const auto files = dir.entryList(QDir::Files);
    for (const auto &file : files) {
        // QFile::copy refuses to replace a file, so a name already present in the target makes the
        // whole copy fail.
        if (!QFile::copy(fromDir + file, toDir + file))
            return false;
    }
    // Without NoDotAndDotDot the list would contain the folder itself and its parent, and the
    // recursion would not end.
    const auto subDirs = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const auto &subDir : subDirs) {
        // mkpath also succeeds for a folder that already exists, so only its files can collide.
        if (!QDir().mkpath(toDir + subDir))
            return false;
        if (!copy_dir_recursive(fromDir + subDir, toDir + subDir))
            return false;
    }
    return true;
}

// The order matters: the application name has to be set before configFile() asks for the standard
// location, because the result is kept in a static and not worked out again.
ConfigFile::ConfigFile()
{
    // The application-configuration folder is derived from the application name.
    QCoreApplication::setApplicationName(Theme::instance()->appNameGUI());
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // Fixes the configuration folder when it is still unset.
    std::ignore = configFile();
}

// Settles the folder on first use and returns it with a trailing slash, so callers can append a
// file name directly. The stored folder may lack the slash, as setConfDir() keeps the absolute
// path as Qt reports it.
QString ConfigFile::configPath() const
{
    if (_confDir.isEmpty())
        _confDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QString dir = _confDir;
    if (!dir.endsWith(QLatin1Char('/')))
        dir.append(QLatin1Char('/'));
    return dir;
}

QString ConfigFile::configFile() const
{
    return configPath() + Theme::instance()->configFileName();
}

bool ConfigFile::exists() const
{
    return QFile::exists(configFile());
}

// Accepts an existing folder or creates a missing one with its parents. An empty path, a path that
// names a plain file, or a folder that cannot be created gives false and leaves the current folder
// unchanged.
bool ConfigFile::setConfDir(const QString &path)
{
    if (path.isEmpty())
        return false;
    QFileInfo fi(path);
    if (!fi.exists()) {
        QDir().mkpath(path);
        // QFileInfo caches what it saw, so without the refresh the folder just made would still
        // count as missing.
        fi.refresh();
    }
    if (fi.exists() && fi.isDir()) {
        const QString absolutePath = fi.absoluteFilePath();
        qCInfo(lcConfigFile) << "Using custom config dir " << absolutePath;
        _confDir = absolutePath;
        return true;
    }
    return false;
}

QString ConfigFile::defaultConnectionGroupName() const
{
    return Theme::instance()->appName();
}

void ConfigFile::setSystemConfDir(const QString &path)
{
    _systemConfDir = path;
}

// An empty path set earlier counts as unset and brings the default folder back.
QString ConfigFile::systemConfDir()
{
    return _systemConfDir.isEmpty() ? defaultSystemConfDir : _systemConfDir;
}

QString ConfigFile::systemConfigFile()
{
    return systemConfDir() + QLatin1Char('/') + systemConfigFileName;
}

// Looks a key up in three layers: the user's file, then the system-wide file, then the default.
// Each layer's answer is the default of the one above it. For uploadLimit with a default of 10, a
// system value of 50 and no user value give 50; a user value of 20 gives 20. An empty group means
// the top level of both files.
QVariant ConfigFile::getValue(const QString &param, const QString &group, const QVariant &defaultValue) const
{
    QVariant systemSetting;
    {
        // Only read: the system-wide file belongs to whoever manages the machine.
        QSettings systemSettings(systemConfigFile(), QSettings::IniFormat);
        if (!group.isEmpty())
            systemSettings.beginGroup(group);
        systemSetting = systemSettings.value(param, defaultValue);
    }

    QVariant value;
    withSettings([&](QSettings &settings) {
        // The settings may belong to an open batch and outlive this call, so the group must be
        // closed again. Left open, it would prefix the keys of later reads and writes.
        if (!group.isEmpty())
            settings.beginGroup(group);
        value = settings.value(param, systemSetting);
        if (!group.isEmpty())
            settings.endGroup();
    });
    return value;
}

// Hands back the default it is given. Callers therefore pass their complete file lookup as the
// default, and that lookup decides the result.
QVariant ConfigFile::getPolicySetting(const QString &setting, const QVariant &defaultValue) const
{
    Q_UNUSED(setting)
    return defaultValue;
}

// Consults the user's file alone. Settings read this way cannot be preset in the system-wide file,
// unlike those read with getValue.
QVariant ConfigFile::getValueFromFile(const QString &key, const QVariant &defaultValue) const
{
    QVariant value;
    withSettings([&](QSettings &settings) { value = settings.value(key, defaultValue); });
    return value;
}

// Writes only a value that differs from the stored one, so setting the same value again leaves the
// settings unmodified and gives no reason to rewrite the file. The key goes to the top level
// unless it contains a slash.
void ConfigFile::setValue(const QString &key, const QVariant &value)
{
    withSettings([&](QSettings &settings) {
        if (!ConfigFileDetail::holdsValue(settings, key, value))
            settings.setValue(key, value);
    });
}

// Opens the settings that withSettings then reuses on this thread until the batch ends. A batch
// created inside another one holds no settings of its own, so the outer one stays in force and
// does the writing.
ConfigFile::WriteBatch::WriteBatch()
{
    if (batchSettings)
        return;
    // Going through a ConfigFile object makes sure that the folder has been settled before its
    // path is taken.
    _settings = std::make_unique<QSettings>(ConfigFile().configFile(), QSettings::IniFormat);
    batchSettings = _settings.get();
}

// The settings' own end writes what they hold, once.
ConfigFile::WriteBatch::~WriteBatch()
{
    // Only the batch that opened the settings clears the pointer; an inner batch leaves it alone.
    // It is cleared before the member is destroyed, so nothing can reach settings that are going
    // away.
    if (_settings)
        batchSettings = nullptr;
}

// Runs the function before returning, either on the batch's settings or on a short-lived object
// whose destruction writes the changes. Because the object may be shared, the function has to
// close each group it opens.
void ConfigFile::withSettings(const std::function<void(QSettings &)> &use) const
{
    const QString file = configFile();
    // The file names are compared because setConfDir() may have moved the configuration since the
    // batch began. The batch then still belongs to the old file, and a separate object is used for
    // the new one.
    if (batchSettings && batchSettings->fileName() == file) {
        use(*batchSettings);
        return;
    }
    QSettings settings(file, QSettings::IniFormat);
    use(settings);
}

// Maps an empty connection name to the application's own group, so callers without a particular
// connection share one section.
QString ConfigFile::connectionGroup(const QString &connection) const
{
    return connection.isEmpty() ? defaultConnectionGroupName() : connection;
}

// Writes into the connection's group with its own settings object and syncs at once, so the value
// does not wait for the end of an open batch. Unlike setValue, it does not compare with the stored
// value first.
void ConfigFile::storeData(const QString &group, const QString &key, const QVariant &value)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(group));
    settings.setValue(key, value);
    settings.sync();
}

// Returns an invalid QVariant when the key is missing; dataExists() can tell that apart from a
// stored empty value.
QVariant ConfigFile::retrieveData(const QString &group, const QString &key) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(group));
    return settings.value(key);
}

// Needs no sync call, since the settings object writes its changes when it goes out of scope. A
// key that names a group takes everything below it along.
void ConfigFile::removeData(const QString &group, const QString &key)
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(group));
    settings.remove(key);
}

bool ConfigFile::dataExists(const QString &group, const QString &key) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(connectionGroup(group));
    return settings.contains(key);
}

// Returns settings with the group already open, so keys are relative to it. The caller owns the
// object through the unique_ptr. A parent also deletes its children, so a caller that passes one
// must let the pointer go before the parent is destroyed.
std::unique_ptr<QSettings> ConfigFile::settingsWithGroup(const QString &group, QObject *parent)
{
    // Fixed by the first call: a later setConfDir() does not move these objects.
    static const QString configFileName = ConfigFile().configFile();
    auto settings = std::make_unique<QSettings>(configFileName, QSettings::IniFormat, parent);
    settings->beginGroup(group);
    return settings;
}

// Copies a file of the configuration folder to a name beside it, made of the original name,
// ".backup_", a time stamp to the second and, when one is stored, "_" and the client version. The
// version is the one in the file, not that of the running build, so it tells which client wrote
// the settings.
QString ConfigFile::backup(const QString &fileName) const
{
    const QString source = configPath() + fileName;
    // The copy holds what was written so far.
    if (batchSettings)
        batchSettings->sync();
    QString version = clientVersionString();
    if (!version.isEmpty())
        version.prepend(QLatin1Char('_'));
    // The three-argument arg() fills all places in one pass, so a percent sign and digit inside
    // the path are not taken for another place marker.
    const QString target
        = QStringLiteral("%1.backup_%2%3")
              .arg(source, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")), version);

    // QFile::copy never replaces an existing file.
    if (!QFile::copy(source, target))
        qCWarning(lcConfigFile) << "Failed to create a backup of the config file" << source;
    return target;
}

bool ConfigFile::showConfigBackupWarning() const
{
    return getValue(showConfigBackupWarningC, QString(), false).toBool();
}

// Removes the stored state of an update attempt from the Updater section and leaves other keys
// there untouched.
void ConfigFile::cleanUpdaterConfiguration()
{
    withSettings([](QSettings &settings) {
        settings.beginGroup(QStringLiteral("Updater"));
        for (const auto key :
            {"autoUpdateAttempted", "updateTargetVersion", "updateTargetVersionString", "updateAvailable"})
            settings.remove(QLatin1String(key));
        settings.endGroup();
    });
}

// Drops the limits common to all accounts. The getters then fall back to the system-wide file or
// their built-in defaults.
void ConfigFile::cleanupGlobalNetworkConfiguration()
{
    withSettings([](QSettings &settings) {
        for (const auto &key : {useUploadLimitC, useDownloadLimitC, uploadLimitC, downloadLimitC})
            settings.remove(key);
    });
}

QString ConfigFile::clientVersionString() const
{
    return getValueFromFile(clientVersionC, QString()).toString();
}

void ConfigFile::setClientVersionString(const QString &version)
{
    setValue(clientVersionC, version);
}

QString ConfigFile::clientPreviousVersionString() const
{
    return getValueFromFile(clientPreviousVersionC, QString()).toString();
}

void ConfigFile::setClientPreviousVersionString(const QString &version)
{
    setValue(clientPreviousVersionC, version);
}

// Compares the build with the previous version, not with the current client version in the file.
// Without a stored previous version the parsed number is null, which ranks below a real version,
// so this gives true.
bool ConfigFile::isUpgrade() const
{
    return buildVersion() > QVersionNumber::fromString(clientPreviousVersionString());
}

bool ConfigFile::isDowngrade() const
{
    return QVersionNumber::fromString(clientPreviousVersionString()) > buildVersion();
}

// Compares with the client version in the file. Once setClientVersionString() has stored the
// running version, this gives false.
bool ConfigFile::hasVersionChanged() const
{
    return QVersionNumber::fromString(clientVersionString()) != buildVersion();
}

// Two stored versions take part: the client version must differ from the build, and the previous
// version must be either lower or higher than it. If either equals the build, no migration is
// tried.
bool ConfigFile::shouldTryToMigrate() const
{
    return hasVersionChanged() && (isUpgrade() || isDowngrade());
}

ConfigFile::MigrationPhase ConfigFile::migrationPhase() const
{
    return _migrationPhase;
}

// Asking for an earlier or the same phase has no effect, so a step that runs late cannot turn the
// migration back. This relies on the enumerators being declared in the order in which the phases
// happen.
void ConfigFile::setMigrationPhase(MigrationPhase phase)
{
    // The phase only rises.
    if (phase > _migrationPhase)
        _migrationPhase = phase;
}

// Both ends of the scale count as idle; each phase between them counts as in progress.
bool ConfigFile::isMigrationInProgress() const
{
    return _migrationPhase != NotStarted && _migrationPhase != Done;
}

bool ConfigFile::isUnbrandedToBrandedMigrationInProgress() const
{
    return isMigrationInProgress() && Theme::instance()->appName() != QLatin1String(unbrandedAppName);
}

// Holds only during the single phase AccountsRestored, for an application name other than the
// unbranded one, and when a legacy folder was recorded. The path therefore has to be set before
// that phase is evaluated.
bool ConfigFile::shouldTryUnbrandedToBrandedMigration() const
{
    return _migrationPhase == AccountsRestored && Theme::instance()->appName() != QLatin1String(unbrandedAppName)
        && !_discoveredLegacyConfigPath.isEmpty();
}

QString ConfigFile::discoveredLegacyConfigPath()
{
    return _discoveredLegacyConfigPath;
}

void ConfigFile::setDiscoveredLegacyConfigPath(const QString &path)
{
    _discoveredLegacyConfigPath = path;
}

// Works from the folder of the executable, so a relocated installation finds its own list. With
// the executable in /usr/bin it points to sync-exclude.lst in /usr/share/merrixdesk.
QString ConfigFile::excludeFileFromSystem()
{
    return QFileInfo(QCoreApplication::applicationDirPath() + dataDirFromExecutable + excludeFileName)
        .absoluteFilePath();
}

// Finds the exclude list for a scope. For the user and legacy scopes, the current file name is
// tried first and then the older one. The result may name a file that does not exist, and it is
// empty only for the legacy scope without a known folder, so callers have to check both.
QString ConfigFile::excludeFile(Scope scope) const
{
    if (scope == SystemScope)
        return excludeFileFromSystem();

    QString dir;
    if (scope == LegacyScope) {
        // Without a known legacy folder there is no legacy list. An empty folder name would
        // resolve against the working directory and pick up whatever list lies there.
        if (_discoveredLegacyConfigPath.isEmpty())
            return QString();
        dir = _discoveredLegacyConfigPath;
    } else {
        dir = configPath();
    }

    QFileInfo fi(dir, excludeFileName);
    if (!fi.isReadable())
        fi.setFile(dir, legacyExcludeFileName);
    // With neither list readable, go back to the current name, so that a list created from this
    // path does not get the old one.
    if (!fi.isReadable())
        fi.setFile(dir, excludeFileName);
    return fi.absoluteFilePath();
}

// Makes sure that a user list exists where possible and registers exactly one list per call. A
// missing user list is filled from the legacy list if there is one, otherwise from the system
// list. A user list under the older file name counts as present, since excludeFile() returns that
// path.
void ConfigFile::setupDefaultExcludeFilePaths(ExcludedFiles &excludedFiles)
{
    const ConfigFile cfg;
    const QString systemList = excludeFileFromSystem();
    const QString userList = cfg.excludeFile(UserScope);
    const QString legacyList = cfg.excludeFile(LegacyScope);

    // QFile::copy fails when the target exists, so a present user list is never overwritten.
    if (Theme::instance()->isBranded() && QFile::exists(systemList) && QFile::copy(systemList, userList)) {
        qCInfo(lcConfigFile) << "Overwriting user list" << userList << "with system list" << systemList;
        excludedFiles.addExcludeFilePath(systemList);
        return;
    }

    if (!QFile::exists(userList)) {
        qCInfo(lcConfigFile) << "User defined ignore list does not exist:" << userList;
        // The copy stands last because it has an effect: it runs only when a legacy list is known
        // and exists. If it fails, the system list is tried next.
        if (!legacyList.isEmpty() && QFile::exists(legacyList) && QFile::copy(legacyList, userList)) {
            qCInfo(lcConfigFile) << "Migrating legacy list" << legacyList << "to user list" << userList;
        } else if (QFile::copy(systemList, userList)) {
            qCInfo(lcConfigFile) << "Migrating system list" << systemList << "to user list" << userList;
        }
    }

    // Checked again, since the steps above may have created the file. When they could not, for
    // instance in a folder without write access, the system list is used directly.
    if (QFile::exists(userList)) {
        qCInfo(lcConfigFile) << "Adding user defined ignore list to tirvo:" << userList;
        excludedFiles.addExcludeFilePath(userList);
    } else {
        qCInfo(lcConfigFile) << "Adding system ignore list to tirvo:" << systemList;
        excludedFiles.addExcludeFilePath(systemList);
    }
}

// Each window has its own group, named after its object name, so two windows with the same name
// would overwrite each other's geometry. The sync writes it at once.
void ConfigFile::saveGeometry(QWidget *w)
{
    QIV_ASSERT(!w->objectName().isNull());
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(w->objectName());
    settings.setValue(geometryC, w->saveGeometry());
    settings.sync();
}

// Reads through getValue, so a geometry in the system-wide file serves as a starting value. With
// nothing stored the byte array is empty, and Qt then leaves the widget as it is.
void ConfigFile::restoreGeometry(QWidget *w)
{
    w->restoreGeometry(getValue(geometryC, w->objectName()).toByteArray());
}

// Stores the header's state, such as column sizes and order, under the same key that windows use.
// Header and window therefore need different object names. A null header is ignored.
void ConfigFile::saveGeometryHeader(QHeaderView *header)
{
    if (!header)
        return;
    QIV_ASSERT(!header->objectName().isEmpty());
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(header->objectName());
    settings.setValue(geometryC, header->saveState());
    settings.sync();
}

// Reads the user's file directly, without the system-wide one. An empty state is rejected by Qt
// and leaves the header's layout unchanged.
void ConfigFile::restoreGeometryHeader(QHeaderView *header)
{
    if (!header)
        return;
    QIV_ASSERT(!header->objectName().isNull());
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(header->objectName());
    header->restoreState(settings.value(geometryC).toByteArray());
}

// Notifications and user interface

bool ConfigFile::optionalServerNotifications() const
{
    return getValueFromFile(optionalServerNotificationsC, true).toBool();
}

void ConfigFile::setOptionalServerNotifications(bool show)
{
    setValue(optionalServerNotificationsC, show);
}

bool ConfigFile::showChatNotifications() const
{
    return getValueFromFile(showChatNotificationsC, true).toBool();
}

void ConfigFile::setShowChatNotifications(bool show)
{
    setValue(showChatNotificationsC, show);
}

bool ConfigFile::showCallNotifications() const
{
    return getValueFromFile(showCallNotificationsC, true).toBool();
}

void ConfigFile::setShowCallNotifications(bool show)
{
    setValue(showCallNotificationsC, show);
}

bool ConfigFile::showQuotaWarningNotifications() const
{
    return getValueFromFile(showQuotaWarningNotificationsC, true).toBool();
}

void ConfigFile::setShowQuotaWarningNotifications(bool show)
{
    setValue(showQuotaWarningNotificationsC, show);
}

// Reads an interval from a group without checking its range; the public getters apply their own
// bounds. The variable is set by the time it is returned, because withSettings runs the function
// on both of its paths.
std::chrono::milliseconds ConfigFile::groupMilliseconds(
    const QString &group, const QString &key, std::chrono::milliseconds defaultValue) const
{
    std::chrono::milliseconds value;
    withSettings([&](QSettings &settings) {
        settings.beginGroup(group);
        value = millisecondsValue(settings, key, defaultValue);
        settings.endGroup();
    });
    return value;
}

// Raises a shorter stored interval to one minute: 30000 becomes 60000, while 60000 and more pass
// unchanged. The file itself is not corrected, so the warning returns with each call.
std::chrono::milliseconds ConfigFile::notificationRefreshInterval(const QString &connection) const
{
    const auto interval = groupMilliseconds(
        connectionGroup(connection), notificationRefreshIntervalC, minimumNotificationRefreshInterval);
    if (interval < minimumNotificationRefreshInterval) {
        qCWarning(lcConfigFile) << "Notification refresh interval smaller than one minute, setting to one minute";
        return minimumNotificationRefreshInterval;
    }
    return interval;
}

bool ConfigFile::showInExplorerNavigationPane() const
{
    return getValueFromFile(showInExplorerNavigationPaneC, false).toBool();
}

void ConfigFile::setShowInExplorerNavigationPane(bool show)
{
    setValue(showInExplorerNavigationPaneC, show);
}

bool ConfigFile::monoIcons() const
{
    return getValueFromFile(monoIconsC, false).toBool();
}

void ConfigFile::setMonoIcons(bool useMonoIcons)
{
    setValue(monoIconsC, useMonoIcons);
}

// Also honours the system-wide file, so the window style can be preset for a whole machine.
bool ConfigFile::showMainDialogAsNormalWindow() const
{
    return getValue(showMainDialogAsNormalWindowC, QString(), false).toBool();
}

bool ConfigFile::showExperimentalOptions() const
{
    return getValueFromFile(showExperimentalOptionsC, false).toBool();
}

QString ConfigFile::language() const
{
    return getValueFromFile(languageC, QString()).toString();
}

void ConfigFile::setLanguage(const QString &language)
{
    setValue(languageC, language);
}

// Gives 0 when nothing is stored. The number is not checked against the accounts that exist, so
// the caller has to do that.
uint ConfigFile::lastSelectedAccount() const
{
    return getValueFromFile(lastSelectedAccountC, 0).toUInt();
}

void ConfigFile::setLastSelectedAccount(uint accountIndex)
{
    setValue(lastSelectedAccountC, accountIndex);
}

// True when nothing is stored, so an absent key does not mean that the user declined.
bool ConfigFile::launchOnSystemStartup() const
{
    return getValueFromFile(launchOnSystemStartupC, true).toBool();
}

void ConfigFile::setLaunchOnSystemStartup(bool autostart)
{
    setValue(launchOnSystemStartupC, autostart);
}

// Network and transfers

int ConfigFile::timeout() const
{
    return getValueFromFile(timeoutC, 300).toInt();
}

// The default is 100 * 1024 * 1024 = 104857600. The qint64 factor comes first, so that the product
// is computed in 64 bits and stored as such. This value and the two sizes below are returned as
// stored, without a check against each other.
qint64 ConfigFile::chunkSize() const
{
    return getValueFromFile(chunkSizeC, qint64(100) * 1024 * 1024).toLongLong();
}

qint64 ConfigFile::maxChunkSize() const
{
    return getValueFromFile(maxChunkSizeC, qint64(20) * 1024 * 1024).toLongLong();
}

qint64 ConfigFile::minChunkSize() const
{
    return getValueFromFile(minChunkSizeC, qint64(5) * 1024 * 1024).toLongLong();
}

// Read from the top level of the user's file, not from a connection's group. The default of one
// minute is passed on as 60000 milliseconds.
std::chrono::milliseconds ConfigFile::targetChunkUploadDuration() const
{
    const QSettings settings(configFile(), QSettings::IniFormat);
    return millisecondsValue(settings, targetChunkUploadDurationC, defaultTargetChunkUploadDuration);
}

bool ConfigFile::forceLoginV2() const
{
    return getValue(forceLoginV2C, QString(), false).toBool();
}

void ConfigFile::setForceLoginV2(bool forceLoginV2)
{
    setValue(forceLoginV2C, forceLoginV2);
}

// Read through getValue, like the other three limit settings below, so the bandwidth limits can be
// preset in the system-wide file. The setters write to the user's file, which then takes
// precedence.
int ConfigFile::useUploadLimit() const
{
    return getValue(useUploadLimitC, QString(), 0).toInt();
}

void ConfigFile::setUseUploadLimit(int mode)
{
    setValue(useUploadLimitC, mode);
}

int ConfigFile::useDownloadLimit() const
{
    return getValue(useDownloadLimitC, QString(), 0).toInt();
}

void ConfigFile::setUseDownloadLimit(int mode)
{
    setValue(useDownloadLimitC, mode);
}

// The number is returned whatever the mode from useUploadLimit() is, so callers have to look at
// both.
int ConfigFile::uploadLimit() const
{
    return getValue(uploadLimitC, QString(), 10).toInt();
}

void ConfigFile::setUploadLimit(int kbytes)
{
    setValue(uploadLimitC, kbytes);
}

int ConfigFile::downloadLimit() const
{
    return getValue(downloadLimitC, QString(), 80).toInt();
}

void ConfigFile::setDownloadLimit(int kbytes)
{
    setValue(downloadLimitC, kbytes);
}

// Synchronisation

std::chrono::milliseconds ConfigFile::remotePollInterval(const QString &connection) const
{
    const auto interval
        = groupMilliseconds(connectionGroup(connection), remotePollIntervalC, defaultRemotePollInterval);
    if (interval < minimumRemotePollInterval) {
        qCWarning(lcConfigFile) << "Remote Interval is less than 5 seconds, reverting to"
                                << qlonglong(std::chrono::milliseconds(defaultRemotePollInterval).count());
        return defaultRemotePollInterval;
    }
    return interval;
}

// Refuses an interval below five seconds and keeps the value stored before: 4999 is dropped and
// 5000 is stored. The getter applies the same bound again, since the file can also be edited by
// hand.
void ConfigFile::setRemotePollInterval(std::chrono::milliseconds interval, const QString &connection)
{
    if (interval < minimumRemotePollInterval) {
        qCWarning(lcConfigFile).nospace()
            << "Remote Poll interval of " << qlonglong(interval.count()) << " is below five seconds.";
        return;
    }
    storeData(connection, remotePollIntervalC, qlonglong(interval.count()));
}

// The result is never shorter than the poll interval, which has already passed its own check. With
// polling at 30000, a stored 10000 becomes 30000. The default is bound too: with polling every
// three hours, the two hours become three.
std::chrono::milliseconds ConfigFile::forceSyncInterval(const QString &connection) const
{
    const auto pollInterval = remotePollInterval(connection);
    const auto interval = groupMilliseconds(connectionGroup(connection), forceSyncIntervalC, defaultForceSyncInterval);
    if (interval < pollInterval) {
        qCWarning(lcConfigFile) << "Force sync interval is less than the remote poll interval, reverting to"
                                << qlonglong(pollInterval.count());
        return pollInterval;
    }
    return interval;
}

// Belongs to the application's own group and takes no connection. No lower bound is applied, so a
// zero or negative number in the file reaches the caller unchanged.
std::chrono::milliseconds ConfigFile::fullLocalDiscoveryInterval() const
{
    return groupMilliseconds(
        defaultConnectionGroupName(), fullLocalDiscoveryIntervalC, defaultFullLocalDiscoveryInterval);
}

// Only supplies the number; whether the user is asked at all is stored separately and read with
// promptDeleteFiles().
int ConfigFile::deleteFilesThreshold() const
{
    return getValueFromFile(deleteFilesThresholdC, 100).toInt();
}

void ConfigFile::setDeleteFilesThreshold(int thresholdFileCount)
{
    setValue(deleteFilesThresholdC, thresholdFileCount);
}

bool ConfigFile::promptDeleteFiles() const
{
    return getValueFromFile(promptDeleteFilesC, false).toBool();
}

void ConfigFile::setPromptDeleteFiles(bool promptDeleteFiles)
{
    setValue(promptDeleteFilesC, promptDeleteFiles);
}

bool ConfigFile::moveToTrash() const
{
    return getValue(moveToTrashC, QString(), false).toBool();
}

void ConfigFile::setMoveToTrash(bool enable)
{
    setValue(moveToTrashC, enable);
}

// Returns whether the limit applies, and its size. The size comes from the user's file, the
// system-wide file or the theme, in that order. It applies only if the number is not negative and
// the separate switch is on: 500 with the switch on gives {true, 500}, and -1 gives {false, 0}
// whatever the switch says.
std::pair<bool, qint64> ConfigFile::newBigFolderSizeLimit() const
{
    const auto fallback
        = getValue(newBigFolderSizeLimitC, QString(), Theme::instance()->newBigFolderSizeLimit()).toLongLong();
    const auto value = getPolicySetting(newBigFolderSizeLimitC, fallback).toLongLong();
    const bool enabled = value >= 0 && useNewBigFolderSizeLimit();
    // Clamped so that callers which use the number without looking at the flag do not receive a
    // negative size.
    return {enabled, std::max<qint64>(0, value)};
}

// Stores the number even when the limit is switched off, so it is still there when the user turns
// the limit on again.
void ConfigFile::setNewBigFolderSizeLimit(bool isChecked, qint64 mbytes)
{
    setValue(newBigFolderSizeLimitC, mbytes);
    setValue(useNewBigFolderSizeLimitC, isChecked);
}

bool ConfigFile::useNewBigFolderSizeLimit() const
{
    return getPolicySetting(useNewBigFolderSizeLimitC, getValue(useNewBigFolderSizeLimitC, QString(), false)).toBool();
}

bool ConfigFile::notifyExistingFoldersOverLimit() const
{
    return getPolicySetting(
        notifyExistingFoldersOverLimitC, getValue(notifyExistingFoldersOverLimitC, QString(), false))
        .toBool();
}

void ConfigFile::setNotifyExistingFoldersOverLimit(bool notify)
{
    setValue(notifyExistingFoldersOverLimitC, notify);
}

// Without a stored choice this follows notifyExistingFoldersOverLimit(), so turning the
// notification on also turns this on until the user sets it explicitly.
bool ConfigFile::stopSyncingExistingFoldersOverLimit() const
{
    const auto value = getValue(stopSyncingExistingFoldersOverLimitC, QString(), notifyExistingFoldersOverLimit());
    return getPolicySetting(stopSyncingExistingFoldersOverLimitC, value).toBool();
}

void ConfigFile::setStopSyncingExistingFoldersOverLimit(bool stopSyncing)
{
    setValue(stopSyncingExistingFoldersOverLimitC, stopSyncing);
}

bool ConfigFile::confirmExternalStorage() const
{
    return getPolicySetting(confirmExternalStorageC, getValue(confirmExternalStorageC, QString(), false)).toBool();
}

void ConfigFile::setConfirmExternalStorage(bool confirm)
{
    setValue(confirmExternalStorageC, confirm);
}

// Read from the user's file only, so a value in the system-wide file has no effect.
bool ConfigFile::isVfsEnabled() const
{
    return getValueFromFile(isVfsEnabledC, false).toBool();
}

void ConfigFile::setVfsEnabled(bool enabled)
{
    setValue(isVfsEnabledC, enabled);
}

QString ConfigFile::overrideServerUrl() const
{
    return getValueFromFile(overrideServerUrlC, QString()).toString();
}

void ConfigFile::setOverrideServerUrl(const QString &url)
{
    setValue(overrideServerUrlC, url);
}

QString ConfigFile::overrideLocalDir() const
{
    return getValueFromFile(overrideLocalDirC, QString()).toString();
}

void ConfigFile::setOverrideLocalDir(const QString &localDir)
{
    setValue(overrideLocalDirC, localDir);
}

// Logging

bool ConfigFile::automaticLogDir() const
{
    return getValueFromFile(logToTemporaryLogDirC, false).toBool();
}

void ConfigFile::setAutomaticLogDir(bool enabled)
{
    setValue(logToTemporaryLogDirC, enabled);
}

// The default is the logs folder inside the configuration folder. It is worked out at each call,
// so it follows a later setConfDir() as long as no folder is stored.
QString ConfigFile::logDir() const
{
    return getValueFromFile(logDirC, QString(configPath() + QStringLiteral("logs"))).toString();
}

void ConfigFile::setLogDir(const QString &dir)
{
    setValue(logDirC, dir);
}

bool ConfigFile::logDebug() const
{
    return getValueFromFile(logDebugC, false).toBool();
}

void ConfigFile::setLogDebug(bool enabled)
{
    setValue(logDebugC, enabled);
}

// The number is in hours; 24 keeps a day when nothing is stored.
int ConfigFile::logExpire() const
{
    return getValueFromFile(logExpireC, 24).toInt();
}

void ConfigFile::setLogExpire(int hours)
{
    setValue(logExpireC, hours);
}

bool ConfigFile::logFlush() const
{
    return getValueFromFile(logFlushC, false).toBool();
}

void ConfigFile::setLogFlush(bool enabled)
{
    setValue(logFlushC, enabled);
}

// Usage data and file-provider integration

bool ConfigFile::sendData() const
{
    return getValue(sendDataC, QString(), false).toBool();
}

void ConfigFile::setSendData(bool sendData)
{
    setValue(sendDataC, sendData);
}

bool ConfigFile::fileProviderDomainsAppSandboxMigrationCompleted() const
{
    return getValueFromFile(fileProviderDomainsAppSandboxMigrationCompletedC, false).toBool();
}

void ConfigFile::setFileProviderDomainsAppSandboxMigrationCompleted(bool completed)
{
    setValue(fileProviderDomainsAppSandboxMigrationCompletedC, completed);
}

// Both names are groups, and removing a group removes all keys below it. The two go together, and
// the sync writes the removal at once.
void ConfigFile::removeFileProviderDomainMapping()
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.remove(fileProviderDomainUuidsC);
    settings.remove(fileProviderAccountIdsC);
    settings.sync();
}

// Updates

QStringList ConfigFile::validUpdateChannels() const
{
    const bool branded = Theme::instance()->isBranded();
    QStringList result;
    for (const auto &channel : UpdateChannel::validChannels(branded, serverHasValidSubscription()))
        result.append(channel.toString());
    return result;
}

// Picks the default from the branding, the stored subscription state, the enterprise channel and
// the version suffix. The reason that comes back only selects the log message and does not affect
// the result.
QString ConfigFile::defaultUpdateChannel() const
{
    const bool branded = Theme::instance()->isBranded();
    const auto [channel, reason] = UpdateChannel::defaultChannel(branded, serverHasValidSubscription(),
        UpdateChannel::fromString(desktopEnterpriseChannel()), Theme::instance()->versionSuffix());
    const QString name = channel.toString();
    switch (reason) {
    case UpdateChannel::DefaultReason::EnterpriseChannel:
        qCInfo(lcConfigFile) << "Default update channel is" << name
                             << "because that is the desktop enterprise channel returned by the server.";
        break;
    case UpdateChannel::DefaultReason::VersionSuffix:
        qCInfo(lcConfigFile) << "Default update channel is" << name
                             << "because of the version suffix of the current client.";
        break;
    case UpdateChannel::DefaultReason::BuiltIn:
        qCInfo(lcConfigFile) << "Default update channel is" << name;
        break;
    }
    return name;
}

// A branded client ignores the stored channel and uses the built-in default. Otherwise the stored
// name is parsed and then weighed against the current subscription and enterprise channel, because
// these may have changed since the user chose.
QString ConfigFile::currentUpdateChannel() const
{
    if (Theme::instance()->isBranded())
        return UpdateChannel::defaultUpdateChannel().toString();

    // The default is an argument and so is worked out even when a channel is stored; its log
    // message therefore appears with each call.
    const auto stored = UpdateChannel::fromString(getValueFromFile(updateChannelC, defaultUpdateChannel()).toString());
    return UpdateChannel::channelInForce(
        stored, serverHasValidSubscription(), UpdateChannel::fromString(desktopEnterpriseChannel()))
        .toString();
}

// Accepts only a name that is valid at this moment, compared exactly and with case. Anything else
// is logged and the channel stored before stays.
void ConfigFile::setUpdateChannel(const QString &channel)
{
    const QStringList validChannels = validUpdateChannels();
    if (!validChannels.contains(channel)) {
        qCWarning(lcConfigFile) << "Received invalid update channel:" << channel << "can only accept" << validChannels
                                << ". Ignoring.";
        return;
    }
    setValue(updateChannelC, channel);
}

QString ConfigFile::desktopEnterpriseChannel() const
{
    return getValueFromFile(desktopEnterpriseChannelC, UpdateChannel::defaultUpdateChannel().toString()).toString();
}

// The name is parsed and turned back into text before it is stored, so the file holds the spelling
// of a known channel and not whatever text was passed in.
void ConfigFile::setDesktopEnterpriseChannel(const QString &channel)
{
    setValue(desktopEnterpriseChannelC, UpdateChannel::fromString(channel).toString());
}

bool ConfigFile::serverHasValidSubscription() const
{
    return getValueFromFile(serverHasValidSubscriptionC, false).toBool();
}

void ConfigFile::setServerHasValidSubscription(bool valid)
{
    setValue(serverHasValidSubscriptionC, valid);
}

// Reading can write: a missing key reads as -1, which lies outside 0 to 99, so a segment is drawn
// and stored for later calls to find. A stored number in the range is returned as it is.
int ConfigFile::updateSegment() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    int segment = settings.value(updateSegmentC, -1).toInt();
    if (segment < 0 || segment > 99) {
        // Fixed once per installation.
        segment = Utility::rand() % 99;
        settings.setValue(updateSegmentC, segment);
    }
    return segment;
}

// Layers the lookups from weakest to strongest: built-in default, connection's group, top level,
// policy. If the user's file sets true in the connection's group and the system-wide file has
// false at the top level, the result is false, because the first lookup is only the default of the
// second.
bool ConfigFile::updateCheckSetting(const QString &key, bool defaultValue, const QString &connection) const
{
    // A top-level value wins over the connection's value, in either source.
    auto value = getValue(key, connectionGroup(connection), defaultValue);
    value = getValue(key, QString(), value);
    return getPolicySetting(key, value).toBool();
}

bool ConfigFile::skipUpdateCheck(const QString &connection) const
{
    return updateCheckSetting(skipUpdateCheckC, false, connection);
}

// Stored in the connection's group, the weaker of the two places the getter looks at, so a
// top-level value still decides. The same holds for setAutoUpdateCheck().
void ConfigFile::setSkipUpdateCheck(bool skip, const QString &connection)
{
    storeData(connection, skipUpdateCheckC, skip);
}

bool ConfigFile::autoUpdateCheck(const QString &connection) const
{
    return updateCheckSetting(autoUpdateCheckC, true, connection);
}

void ConfigFile::setAutoUpdateCheck(bool autoCheck, const QString &connection)
{
    storeData(connection, autoUpdateCheckC, autoCheck);
}

// Raises an interval that is too short to the minimum itself, unlike remotePollInterval(), which
// goes back to its default. The bound comes from the timings in force at the time of the call;
// without a stored value the interval is ten hours.
std::chrono::milliseconds ConfigFile::updateCheckInterval(const QString &connection) const
{
    const auto interval
        = groupMilliseconds(connectionGroup(connection), updateCheckIntervalC, defaultUpdateCheckInterval);
    const auto minimum = Timings::current().minimumUpdateCheckInterval;
    if (interval < minimum) {
        qCWarning(lcConfigFile) << "Update check interval less than five minutes, resetting to 5 minutes";
        return minimum;
    }
    return interval;
}

} // namespace Qiv
