// Every settings key with its default, its source (user file only, or with the system-wide file),
// its setter, the floors of the timing values, the big-folder limit and the proxy with its password
// in the keychain.
#include "config/configfile.h"
#include "config/theme.h"
#include "configfolders.h"
#include "inmemorykeychain.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <functional>
#include <optional>

using namespace Qiv;
using namespace std::chrono_literals;

using Getter = std::function<QVariant(const ConfigFile &)>;
using Setter = std::function<void(ConfigFile &)>;
// QTest columns and QFETCH store their values through the meta-type system, so the two
// std::function aliases have to be declared before addColumn<Getter>() and addColumn<Setter>() can
// carry them. This is what lets a table row hold the call to be tested.
Q_DECLARE_METATYPE(Getter)
Q_DECLARE_METATYPE(Setter)

#define GET(call) Getter([](const ConfigFile &c) { return QVariant::fromValue(c.call); })
#define GET_MS(call) Getter([](const ConfigFile &c) { return QVariant::fromValue(qlonglong(c.call.count())); })
#define SET(call) Setter([](ConfigFile &c) { c.call; })

namespace {

// Group used by the getters and setters that take a connection name when none is passed. The rows
// built with inGroup() depend on this text matching it exactly.
const QString group = QStringLiteral("Palvor Merrix");

// QSettings reads the part before the slash as the INI section, so the result addresses a key
// inside the group.
QString inGroup(const QString &key)
{
    return group + QLatin1Char('/') + key;
}

// Opens the user's file that ConfigFile resolves at the moment of the call, so it follows the
// folder of the current test. QSettings can be neither copied nor moved: the function works
// because the returned temporary is constructed directly in the caller, and a named local would
// not compile. A temporary result writes its changes when it is destroyed at the end of the
// statement.
QSettings userSettings()
{
    return QSettings(ConfigFile().configFile(), QSettings::IniFormat);
}

} // namespace

// Checks ConfigFile from both sides: tests write raw keys with QSettings and read them through the
// getters, or call the setters and inspect the raw file. The larger tables carry the call itself
// as a Getter or Setter, so one test body serves many keys. init() replaces the configuration
// folders before each row, and the tests count on starting without stored values. The proxy tests
// also create an InMemoryKeychain first and look at its entries directly.
class TestConfigKeys : public QObject
{
    Q_OBJECT

    std::optional<TemporaryConfigFolders> _dir;

private Q_SLOTS:
    void init()
    {
        // QTest calls init() before each data row, not just once per test function. emplace()
        // destroys the previous folders before it constructs the new ones, so two sets never exist
        // side by side.
        _dir.emplace();
        QVERIFY(_dir->isValid());
    }

    // A stored value has to differ from the default, or the row could not tell a read key from an
    // ignored one. Interval values must also lie above the floors checked in timingFloors(),
    // because a corrected value would not compare equal to the stored one.
    void keys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<Getter>("getter");
        QTest::addColumn<QVariant>("defaultValue");
        QTest::addColumn<QVariant>("storedValue");
        // True if the getter falls back to the system-wide file when the user's file lacks the
        // key.
        QTest::addColumn<bool>("readsSystem");

        // The key doubles as the row name, so a key may appear once per table. Expected values are
        // compared as QVariants, which is why durations go through GET_MS and are written as plain
        // LL millisecond counts.
        auto row = [](const QString &key, const Getter &getter, const QVariant &defaultValue,
                       const QVariant &storedValue, bool readsSystem) {
            QTest::newRow(qPrintable(key)) << key << getter << defaultValue << storedValue << readsSystem;
        };
        const bool file = false;
        const bool system = true;

        // Notifications and user interface
        row("optionalServerNotifications", GET(optionalServerNotifications()), true, false, file);
        row("showChatNotifications", GET(showChatNotifications()), true, false, file);
        row("showCallNotifications", GET(showCallNotifications()), true, false, file);
        row("showQuotaWarningNotifications", GET(showQuotaWarningNotifications()), true, false, file);
        // 120000 is above the one-minute floor and comes back unchanged; 59999 would be read as
        // 60000.
        row(inGroup("notificationRefreshInterval"), GET_MS(notificationRefreshInterval()), 60000LL, 120000LL, file);
        row("showInExplorerNavigationPane", GET(showInExplorerNavigationPane()), false, true, file);
        row("monoIcons", GET(monoIcons()), false, true, file);
        row("showMainDialogAsNormalWindow", GET(showMainDialogAsNormalWindow()), false, true, system);
        row("showExperimentalOptions", GET(showExperimentalOptions()), false, true, file);
        row("language", GET(language()), QString(), QStringLiteral("de"), file);
        row("lastSelectedAccount", GET(lastSelectedAccount()), 0u, 3u, file);
        row("launchOnSystemStartup", GET(launchOnSystemStartup()), true, false, file);

        // Network and transfers
        row("timeout", GET(timeout()), 300, 60, file);
        // The defaults are 100, 20 and 5 times 1024 * 1024. The stored 1000 is below the default
        // minimum of 5242880 and is still returned, so these getters do not clamp one another.
        row("chunkSize", GET(chunkSize()), 104857600LL, 1000LL, file);
        row("maxChunkSize", GET(maxChunkSize()), 20971520LL, 1000LL, file);
        row("minChunkSize", GET(minChunkSize()), 5242880LL, 1000LL, file);
        row("targetChunkUploadDuration", GET_MS(targetChunkUploadDuration()), 60000LL, 0LL, file);
        row("forceLoginV2", GET(forceLoginV2()), false, true, system);
        // The limit modes are integers rather than booleans, and a negative value has to survive
        // reading.
        row("BWLimit/useUploadLimit", GET(useUploadLimit()), 0, -1, system);
        row("BWLimit/useDownloadLimit", GET(useDownloadLimit()), 0, 1, system);
        row("BWLimit/uploadLimit", GET(uploadLimit()), 10, 20, system);
        row("BWLimit/downloadLimit", GET(downloadLimit()), 80, 90, system);
        row("Proxy/type", GET(proxyType()), 0, 3, system);
        row("Proxy/host", GET(proxyHostName()), QString(), QStringLiteral("proxy.example"), system);
        row("Proxy/port", GET(proxyPort()), 0, 3128, system);
        row("Proxy/needsAuth", GET(proxyNeedsAuth()), false, true, system);
        row("Proxy/user", GET(proxyUser()), QString(), QStringLiteral("someone"), system);

        // Synchronisation
        row(inGroup("remotePollInterval"), GET_MS(remotePollInterval()), 30000LL, 60000LL, file);
        // The poll interval is absent here and counts as 30000, so the stored 3600000 is above it
        // and is not raised.
        row(inGroup("forceSyncInterval"), GET_MS(forceSyncInterval()), 7200000LL, 3600000LL, file);
        // A negative interval is a legal stored value and is passed through as it is.
        row(inGroup("fullLocalDiscoveryInterval"), GET_MS(fullLocalDiscoveryInterval()), 3600000LL, -1LL, file);
        row("deleteFilesThreshold", GET(deleteFilesThreshold()), 100, 5, file);
        // The key differs from the getter's name. Renaming the key to match would lose the values
        // already stored in users' files.
        row("promptDeleteAllFiles", GET(promptDeleteFiles()), false, true, file);
        row("moveToTrash", GET(moveToTrash()), false, true, system);
        row("useNewBigFolderSizeLimit", GET(useNewBigFolderSizeLimit()), false, true, system);
        row("notifyExistingFoldersOverLimit", GET(notifyExistingFoldersOverLimit()), false, true, system);
        // Without its own key this getter takes the value of notifyExistingFoldersOverLimit, which
        // is false by default; stopSyncingFollowsNotify() covers the dependency.
        row("stopSyncingExistingFoldersOverLimit", GET(stopSyncingExistingFoldersOverLimit()), false, true, system);
        row("confirmExternalStorage", GET(confirmExternalStorage()), false, true, system);
        row("isVfsEnabled", GET(isVfsEnabled()), false, true, file);
        row("overrideServerUrl", GET(overrideServerUrl()), QString(), QStringLiteral("https://cloud.example"), file);
        row("overrideLocalDir", GET(overrideLocalDir()), QString(), QStringLiteral("/home/someone/Cloud"), file);

        // Logging
        row("logToTemporaryLogDir", GET(automaticLogDir()), false, true, file);
        row("logDebug", GET(logDebug()), false, true, file);
        row("logExpire", GET(logExpire()), 24, 48, file);
        row("logFlush", GET(logFlush()), false, true, file);

        // Usage data and file-provider integration
        row("sendData", GET(sendData()), false, true, system);
        row("fileProviderDomainsAppSandboxMigrationCompleted", GET(fileProviderDomainsAppSandboxMigrationCompleted()),
            false, true, file);

        // Updates
        row("desktopEnterpriseChannel", GET(desktopEnterpriseChannel()), QStringLiteral("stable"),
            QStringLiteral("enterprise"), file);
        row("serverHasValidSubscription", GET(serverHasValidSubscription()), false, true, file);
        // The default is ten hours. The stored 400000 stays above the floor of 300000.
        row(inGroup("updateCheckInterval"), GET_MS(updateCheckInterval()), 36000000LL, 400000LL, file);
        row(inGroup("skipUpdateCheck"), GET(skipUpdateCheck()), false, true, system);
        row(inGroup("autoUpdateCheck"), GET(autoUpdateCheck()), true, false, system);
        // The same two getters as in the rows above, now with the key outside the group: either
        // place is enough on its own. updateChecksTopLevelWins() settles which one counts when
        // both are set.
        row("skipUpdateCheck", GET(skipUpdateCheck()), false, true, system);
        row("autoUpdateCheck", GET(autoUpdateCheck()), true, false, system);
        row("showConfigBackupWarning", GET(showConfigBackupWarning()), false, true, system);
    }

    // Default with an empty file; the system-wide value only for keys read with system defaults;
    // the user's value always.
    void keys()
    {
        QFETCH(QString, key);
        QFETCH(Getter, getter);
        QFETCH(QVariant, defaultValue);
        QFETCH(QVariant, storedValue);
        QFETCH(bool, readsSystem);
        // A new ConfigFile is made for each read, so the result comes from the files and not from
        // an object that existed before the write.
        QCOMPARE(getter(ConfigFile()), defaultValue);

        // The system-wide file is written while the user's file still lacks the key; in the
        // opposite order the user's value would hide whether the fallback happens.
        QSettings(ConfigFile::systemConfigFile(), QSettings::IniFormat).setValue(key, storedValue);
        QCOMPARE(getter(ConfigFile()), readsSystem ? storedValue : defaultValue);

        userSettings().setValue(key, storedValue);
        QCOMPARE(getter(ConfigFile()), storedValue);
    }

    // Kept out of the keys() table because the default is not a constant: it is derived from the
    // configuration folder. The folder path ends with a separator, since "logs" is appended to it
    // directly.
    void logDirDefaultFollowsConfigFolder()
    {
        QCOMPARE(ConfigFile().logDir(), ConfigFile().configPath() + QStringLiteral("logs"));
        // setConfDir() is static and acts on ConfigFile objects created afterwards. The new folder
        // lies inside the temporary one, so nothing is left outside it.
        QVERIFY(ConfigFile::setConfDir(_dir->filePath(QStringLiteral("elsewhere"))));
        QCOMPARE(ConfigFile().logDir(), _dir->filePath(QStringLiteral("elsewhere/logs")));
    }

    // Values are chosen to differ from the defaults where keys_data() lists one, and the intervals
    // are above five seconds because setRemotePollInterval() refuses smaller ones.
    void setters_data()
    {
        QTest::addColumn<Setter>("setter");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("written");

        auto row = [](const QString &key, const Setter &setter, const QVariant &written) {
            QTest::newRow(qPrintable(key)) << setter << key << written;
        };
        row("optionalServerNotifications", SET(setOptionalServerNotifications(false)), false);
        row("showChatNotifications", SET(setShowChatNotifications(false)), false);
        row("showCallNotifications", SET(setShowCallNotifications(false)), false);
        row("showQuotaWarningNotifications", SET(setShowQuotaWarningNotifications(false)), false);
        row("showInExplorerNavigationPane", SET(setShowInExplorerNavigationPane(true)), true);
        row("monoIcons", SET(setMonoIcons(true)), true);
        row("language", SET(setLanguage(QStringLiteral("fr"))), QStringLiteral("fr"));
        row("lastSelectedAccount", SET(setLastSelectedAccount(7)), 7u);
        row("launchOnSystemStartup", SET(setLaunchOnSystemStartup(false)), false);
        row("forceLoginV2", SET(setForceLoginV2(true)), true);
        row("BWLimit/useUploadLimit", SET(setUseUploadLimit(-2)), -2);
        row("BWLimit/useDownloadLimit", SET(setUseDownloadLimit(1)), 1);
        row("BWLimit/uploadLimit", SET(setUploadLimit(33)), 33);
        row("BWLimit/downloadLimit", SET(setDownloadLimit(44)), 44);
        row(inGroup("remotePollInterval"), SET(setRemotePollInterval(12345ms)), 12345LL);
        // A connection name passed to the setter replaces the default group, so the key lands in
        // the section "other".
        row("other/remotePollInterval", SET(setRemotePollInterval(6000ms, QStringLiteral("other"))), 6000LL);
        row("deleteFilesThreshold", SET(setDeleteFilesThreshold(9)), 9);
        row("promptDeleteAllFiles", SET(setPromptDeleteFiles(true)), true);
        row("moveToTrash", SET(setMoveToTrash(true)), true);
        row("notifyExistingFoldersOverLimit", SET(setNotifyExistingFoldersOverLimit(true)), true);
        row("stopSyncingExistingFoldersOverLimit", SET(setStopSyncingExistingFoldersOverLimit(true)), true);
        row("confirmExternalStorage", SET(setConfirmExternalStorage(true)), true);
        row("isVfsEnabled", SET(setVfsEnabled(true)), true);
        row("overrideServerUrl", SET(setOverrideServerUrl(QStringLiteral("https://x.example"))),
            QStringLiteral("https://x.example"));
        row("overrideLocalDir", SET(setOverrideLocalDir(QStringLiteral("/data"))), QStringLiteral("/data"));
        row("logToTemporaryLogDir", SET(setAutomaticLogDir(true)), true);
        row("logDir", SET(setLogDir(QStringLiteral("/var/log/x"))), QStringLiteral("/var/log/x"));
        row("logDebug", SET(setLogDebug(true)), true);
        row("logExpire", SET(setLogExpire(12)), 12);
        row("logFlush", SET(setLogFlush(true)), true);
        row("sendData", SET(setSendData(true)), true);
        row("fileProviderDomainsAppSandboxMigrationCompleted",
            SET(setFileProviderDomainsAppSandboxMigrationCompleted(true)), true);
        row("serverHasValidSubscription", SET(setServerHasValidSubscription(true)), true);
        // The version strings and logDir have no row in keys_data(), so this table is where their
        // keys are pinned down.
        row("clientVersion", SET(setClientVersionString(QStringLiteral("1.2.3"))), QStringLiteral("1.2.3"));
        row("clientPreviousVersion", SET(setClientPreviousVersionString(QStringLiteral("1.2.2"))),
            QStringLiteral("1.2.2"));
        row(inGroup("skipUpdateCheck"), SET(setSkipUpdateCheck(true)), true);
        row("other/autoUpdateCheck", SET(setAutoUpdateCheck(false, QStringLiteral("other"))), false);
    }

    // Each setter writes its own key, with the type of its value, into the user's file.
    void setters()
    {
        QFETCH(Setter, setter);
        QFETCH(QString, key);
        QFETCH(QVariant, written);
        ConfigFile cfg;
        setter(cfg);
        const QSettings raw(cfg.configFile(), QSettings::IniFormat);
        // Comparing the whole key list also catches a setter that writes a second key or puts its
        // value in another group.
        QCOMPARE(raw.allKeys(), QStringList {key});
        // An INI file holds text, so both sides are compared as strings: 12345 as "12345", false
        // as "false".
        QCOMPARE(raw.value(key).toString(), written.toString());
        // Setters must not create the system-wide file, even for keys that are read from it.
        QVERIFY(!QFile::exists(ConfigFile::systemConfigFile()));
    }

    // The warning column is a regular expression for the message expected during the read; an
    // empty string means that no message is required.
    void timingFloors_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<qlonglong>("stored");
        QTest::addColumn<Getter>("getter");
        QTest::addColumn<qlonglong>("expected");
        QTest::addColumn<QString>("warning");

        // The poll interval falls back to its default, not to its floor: 4999 gives 30000, while
        // 5000 is accepted. The other two intervals are raised to the floor itself, so 59999 gives
        // 60000 and 299999 gives 300000.
        const QString pollWarning = QStringLiteral("^Remote Interval is less than 5 seconds, reverting to 30000$");
        const QString notificationWarning
            = QStringLiteral("^Notification refresh interval smaller than one minute, setting to one minute$");
        const QString updateWarning
            = QStringLiteral("^Update check interval less than five minutes, resetting to 5 minutes$");

        QTest::newRow("poll below floor falls to default")
            << inGroup("remotePollInterval") << 4999LL << GET_MS(remotePollInterval()) << 30000LL << pollWarning;
        QTest::newRow("poll at floor") << inGroup("remotePollInterval") << 5000LL << GET_MS(remotePollInterval())
                                       << 5000LL << QString();
        QTest::newRow("poll of another connection")
            << QStringLiteral("other/remotePollInterval") << 7000LL
            << GET_MS(remotePollInterval(QStringLiteral("other"))) << 7000LL << QString();
        // The default group's 7000 must not leak into another connection, which gets the default
        // 30000 instead.
        QTest::newRow("poll of default group ignored by another connection")
            << inGroup("remotePollInterval") << 7000LL << GET_MS(remotePollInterval(QStringLiteral("other"))) << 30000LL
            << QString();
        QTest::newRow("notification below floor")
            << inGroup("notificationRefreshInterval") << 59999LL << GET_MS(notificationRefreshInterval()) << 60000LL
            << notificationWarning;
        QTest::newRow("update check below floor")
            << inGroup("updateCheckInterval") << 299999LL << GET_MS(updateCheckInterval()) << 300000LL << updateWarning;
        QTest::newRow("update check at floor")
            << inGroup("updateCheckInterval") << 300000LL << GET_MS(updateCheckInterval()) << 300000LL << QString();
        QTest::newRow("full discovery has no floor") << inGroup("fullLocalDiscoveryInterval") << -5LL
                                                     << GET_MS(fullLocalDiscoveryInterval()) << -5LL << QString();
        QTest::newRow("chunk duration has no floor") << QStringLiteral("targetChunkUploadDuration") << 0LL
                                                     << GET_MS(targetChunkUploadDuration()) << 0LL << QString();
    }

    // Out-of-range values are replaced when read and stay as they are in the file.
    void timingFloors()
    {
        QFETCH(QString, key);
        QFETCH(qlonglong, stored);
        QFETCH(Getter, getter);
        QFETCH(qlonglong, expected);
        QFETCH(QString, warning);
        userSettings().setValue(key, stored);
        // ignoreMessage() does more than silence the output: the test fails if the message does
        // not arrive. It has to be registered before the getter runs.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        QCOMPARE(getter(ConfigFile()).toLongLong(), expected);
        // Reads the raw key again to show that the getter corrected only its result and did not
        // rewrite the file.
        QCOMPARE(userSettings().value(key).toLongLong(), stored);
    }

    void forceSyncIntervalNeverBelowPollInterval_data()
    {
        QTest::addColumn<qlonglong>("poll");
        QTest::addColumn<qlonglong>("forceSync");
        QTest::addColumn<qlonglong>("expected");
        QTest::newRow("below poll") << 60000LL << 10000LL << 60000LL;
        // The poll interval of 1000 is below its floor and counts as 30000, so the forced sync of
        // 20000 is raised to 30000 although it exceeds the stored poll value.
        QTest::newRow("poll itself falls back") << 1000LL << 20000LL << 30000LL;
        QTest::newRow("above poll") << 60000LL << 90000LL << 90000LL;
    }

    void forceSyncIntervalNeverBelowPollInterval()
    {
        QFETCH(qlonglong, poll);
        QFETCH(qlonglong, forceSync);
        QFETCH(qlonglong, expected);
        auto settings = userSettings();
        settings.setValue(inGroup("remotePollInterval"), poll);
        settings.setValue(inGroup("forceSyncInterval"), forceSync);
        // The QSettings object lives on until the end of the test, so its changes are written out
        // explicitly before ConfigFile reads them.
        settings.sync();
        // std::max() stands for the effective poll interval: 1000 becomes 30000 and 60000 stays.
        // This holds for poll values below 5000 or from 30000 upwards; a row with a poll of 7000
        // would need another condition, as that value is used unchanged.
        if (forceSync < std::max(poll, 30000LL))
            QTest::ignoreMessage(QtWarningMsg,
                QRegularExpression(
                    QStringLiteral("^Force sync interval is less than the remote poll interval, reverting to %1$")
                        .arg(expected)));
        QCOMPARE(qlonglong(ConfigFile().forceSyncInterval().count()), expected);
    }

    void pollIntervalBelowFloorIsNotStored()
    {
        ConfigFile cfg;
        // A valid value is stored first, so the last check can tell a refused write from one that
        // falls back to the default.
        cfg.setRemotePollInterval(8000ms);
        QTest::ignoreMessage(
            QtWarningMsg, QStringLiteral("Remote Poll interval of 4999 is below five seconds.").toUtf8().constData());
        cfg.setRemotePollInterval(4999ms);
        QCOMPARE(userSettings().value(inGroup("remotePollInterval")).toLongLong(), 8000LL);
    }

    // An invalid QVariant stands for a key that is absent from the file.
    void newBigFolderSizeLimit_data()
    {
        QTest::addColumn<QVariant>("limit");
        QTest::addColumn<QVariant>("flag");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<qlonglong>("megabytes");
        QTest::newRow("both absent") << QVariant() << QVariant() << false << 500LL;
        // A negative limit switches the check off and is reported as 0, whatever the flag says. A
        // limit of zero is different: with the flag set it stays enabled.
        QTest::newRow("negative limit wins over flag") << QVariant(-1) << QVariant(true) << false << 0LL;
        QTest::newRow("zero limit") << QVariant(0) << QVariant(true) << true << 0LL;
        QTest::newRow("flag only") << QVariant() << QVariant(true) << true << 500LL;
        // The limit does not switch itself on: without the flag the result is disabled, yet 2000
        // is still reported.
        QTest::newRow("limit without flag") << QVariant(2000) << QVariant() << false << 2000LL;
    }

    void newBigFolderSizeLimit()
    {
        QFETCH(QVariant, limit);
        QFETCH(QVariant, flag);
        auto settings = userSettings();
        // Writing an invalid variant would create the key, so absent values are skipped.
        if (limit.isValid())
            settings.setValue(QStringLiteral("newBigFolderSizeLimit"), limit);
        if (flag.isValid())
            settings.setValue(QStringLiteral("useNewBigFolderSizeLimit"), flag);
        settings.sync();
        const auto [enabled, megabytes] = ConfigFile().newBigFolderSizeLimit();
        // QTEST fetches the expected value from the named column itself, which is why these two
        // columns have no QFETCH above.
        QTEST(enabled, "enabled");
        QTEST(qlonglong(megabytes), "megabytes");
    }

    void setNewBigFolderSizeLimitWritesBothKeys()
    {
        ConfigFile cfg;
        cfg.setNewBigFolderSizeLimit(true, 1234);
        // QCOMPARE needs the same type on both sides, hence the explicit qint64. The flag is false
        // by default, so reading true shows that it was stored.
        QCOMPARE(cfg.newBigFolderSizeLimit(), std::make_pair(true, qint64(1234)));
        QCOMPARE(userSettings().value(QStringLiteral("newBigFolderSizeLimit")).toLongLong(), 1234LL);
    }

    void stopSyncingFollowsNotify()
    {
        ConfigFile cfg;
        // With no key of its own, the stop setting follows the notify setting. Once it is stored
        // explicitly, false wins although notify is still true.
        cfg.setNotifyExistingFoldersOverLimit(true);
        QVERIFY(cfg.stopSyncingExistingFoldersOverLimit());
        cfg.setStopSyncingExistingFoldersOverLimit(false);
        QVERIFY(!cfg.stopSyncingExistingFoldersOverLimit());
    }

    void updateChecksTopLevelWins_data()
    {
        QTest::addColumn<QVariant>("topLevel");
        QTest::addColumn<QVariant>("inConnection");
        QTest::addColumn<bool>("skip");
        // An explicit false at the top level overrides a true in the connection's group, so
        // presence decides and not the value.
        QTest::newRow("top false, group true") << QVariant(false) << QVariant(true) << false;
        QTest::newRow("top absent, group true") << QVariant() << QVariant(true) << true;
        QTest::newRow("top true, group absent") << QVariant(true) << QVariant() << true;
    }

    void updateChecksTopLevelWins()
    {
        QFETCH(QVariant, topLevel);
        QFETCH(QVariant, inConnection);
        ConfigFile cfg;
        if (topLevel.isValid())
            cfg.setValue(QStringLiteral("skipUpdateCheck"), topLevel);
        if (inConnection.isValid())
            cfg.setSkipUpdateCheck(inConnection.toBool(), QStringLiteral("conn"));
        QTEST(cfg.skipUpdateCheck(QStringLiteral("conn")), "skip");
    }

    void removeFileProviderDomainMapping()
    {
        ConfigFile cfg;
        cfg.setValue(QStringLiteral("FileProviderDomainUuids/a"), QStringLiteral("1"));
        cfg.setValue(QStringLiteral("FileProviderAccountIds/b"), QStringLiteral("2"));
        cfg.setValue(QStringLiteral("kept"), QStringLiteral("3"));
        // Both mapping groups must go as a whole, while an unrelated key stays.
        cfg.removeFileProviderDomainMapping();
        QCOMPARE(userSettings().allKeys(), QStringList {QStringLiteral("kept")});
    }

    void proxySettingsWithPassword()
    {
        // The keychain object has to exist before the first password access, so that the requests
        // end up in its entries.
        InMemoryKeychain keychain;
        ConfigFile cfg;
        // Non-ASCII letters and a space make a wrong text encoding on the way to the keychain and
        // back visible.
        const QString password = QStringLiteral("p\u00e4ss w\u00f6rd");
        cfg.setProxyType(3, QStringLiteral("proxy.example"), 3128, true, QStringLiteral("someone"), password);

        QCOMPARE(cfg.proxyType(), 3);
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(cfg.proxyPort(), 3128);
        QVERIFY(cfg.proxyNeedsAuth());
        QCOMPARE(cfg.proxyUser(), QStringLiteral("someone"));
        // Entries are addressed by application name and key, and hold the password as UTF-8 bytes.
        QCOMPARE(
            keychain.entries.value({Theme::instance()->appName(), cfg.keychainProxyPasswordKey()}), password.toUtf8());
        QCOMPARE(cfg.keychainProxyPasswordKey(), QStringLiteral("proxy-password"));
        QCOMPARE(cfg.proxyPassword(), password);

        // The password never reaches the settings file, in any encoding.
        QFile file(cfg.configFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray contents = file.readAll();
        QVERIFY(!contents.contains(password.toUtf8()));
        // Base64 is the form in which legacyPasswordMovesToKeychain() finds a password in the
        // settings file, so it is ruled out as well.
        QVERIFY(!contents.contains(password.toUtf8().toBase64()));
        QVERIFY(!contents.contains("Proxy/pass") && !contents.contains("pass="));
    }

    void emptyPasswordDeletesKeychainEntry()
    {
        InMemoryKeychain keychain;
        ConfigFile cfg;
        cfg.setProxyType(1, QStringLiteral("socks.example"), 1080, true, QStringLiteral("u"), QStringLiteral("secret"));
        // Makes sure there is an entry to delete; otherwise the empty keychain below would prove
        // nothing.
        QVERIFY(!keychain.entries.isEmpty());
        // Plants a password in the old settings key, which clearing the password has to remove
        // too.
        userSettings().setValue(QStringLiteral("Proxy/pass"), QStringLiteral("c3RhbGU="));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Unable to read")));
        cfg.setProxyType(1, QStringLiteral("socks.example"), 1080, false, QString(), QString());
        QVERIFY(keychain.entries.isEmpty());
        QVERIFY(!userSettings().contains(QStringLiteral("Proxy/pass")));
        QCOMPARE(cfg.proxyPassword(), QString());
    }

    void otherProxyTypesWriteOnlyTheType()
    {
        InMemoryKeychain keychain;
        ConfigFile cfg;
        cfg.setProxyType(
            3, QStringLiteral("proxy.example"), 3128, true, QStringLiteral("someone"), QStringLiteral("secret"));
        // Taken after the first call, so that only requests made by the second one would change
        // the count.
        const int requests = keychain.requestCount;

        // Type 2 stores the type alone: host, port, user and the empty password are ignored,
        // unlike with types 1 and 3 in the tests above. The earlier details therefore survive a
        // switch of type.
        cfg.setProxyType(2, QStringLiteral("ignored.example"), 1, false, QStringLiteral("ignored"), QString());
        QCOMPARE(cfg.proxyType(), 2);
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(cfg.proxyPort(), 3128);
        QCOMPARE(cfg.proxyUser(), QStringLiteral("someone"));
        // Must come before proxyPassword(), which may itself send a request to the keychain.
        QCOMPARE(keychain.requestCount, requests);
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("secret"));
    }

    void legacyPasswordMovesToKeychain()
    {
        InMemoryKeychain keychain;
        ConfigFile cfg;
        const QString password = QStringLiteral("\u00e9l\u00e8ve");
        userSettings().setValue(QStringLiteral("Proxy/pass"), password.toUtf8().toBase64());

        // Reading the password performs the move: the old value is Base64 of the UTF-8 text, is
        // written to the keychain and then removed from the settings file.
        QCOMPARE(cfg.proxyPassword(), password);
        QVERIFY(!userSettings().contains(QStringLiteral("Proxy/pass")));
        QCOMPARE(keychain.entries.value({Theme::instance()->appName(), QStringLiteral("proxy-password")}),
            password.toUtf8());
        // The old key is gone by now, so this second read has to be answered by the keychain.
        QCOMPARE(cfg.proxyPassword(), password);
    }

    void failedKeychainWriteKeepsLegacyPassword()
    {
        InMemoryKeychain keychain;
        keychain.failWith = QKeychain::NoBackendAvailable;
        ConfigFile cfg;
        userSettings().setValue(QStringLiteral("Proxy/pass"), QByteArray("old").toBase64());

        // Each registration covers one occurrence of a message, so both are registered again
        // before the second attempt below.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error while writing")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^WritePasswordJob failed with")));
        // The caller still gets the password when the move fails, and the old key must remain
        // because it is the only stored copy.
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("old"));
        QVERIFY(userSettings().contains(QStringLiteral("Proxy/pass")));

        // A new password that the keychain refuses leaves the old entry for the next attempt.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error while writing")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^WritePasswordJob failed with")));
        cfg.setProxyType(3, QStringLiteral("h"), 1, true, QStringLiteral("u"), QStringLiteral("new"));
        QVERIFY(userSettings().contains(QStringLiteral("Proxy/pass")));
    }
};

// Runs the test slots with a QCoreApplication, so no display is needed. The moc file is included
// at the end because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestConfigKeys)
#include "testconfigkeys.moc"
