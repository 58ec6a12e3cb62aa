// The settings file: its folder, the two sources of values, groups, backups, version bookkeeping,
// the migration phase, the exclude lists and window geometry.
#include "config/configfile.h"
#include "config/theme.h"
#include "configfolders.h"
#include "excludedfiles.h"
#include "network/clientproxy.h"

#include <QApplication>
#include <QHeaderView>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSettings>
#include <QTableWidget>
#include <QTest>
#include <optional>
#include <sys/stat.h>

using namespace Qiv;

namespace {

// Exercises ConfigFile on real files. init() sets up new temporary folders and clears the legacy
// path before each test, which then writes through the class and checks the outcome through a
// second ConfigFile, a raw QSettings on the same path, or the file's bytes and inode. Some state
// belongs to the process rather than to an object: the configuration folder, the migration phase
// and the path that settingsWithGroup() remembers. The phase and the remembered path outlast a
// test, so each of them is covered within a single test function. The shipped exclude list lies
// outside the temporary folders and is put aside and restored by a guard object.
const QString groupName = QStringLiteral("Palvor Merrix");

// Creates missing parent folders, so tests can name nested paths directly. The result of mkpath()
// needs no check, because open() fails when the folder is not there. Existing contents are
// replaced.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

/// The file's inode: a rewrite of the settings file makes a new one, which takes the old one's place.
ino_t inodeOf(const QString &path)
{
    struct stat info = {};
    // 0 stands for a file that can't be examined, which is why tests check a first inode against 0
    // before comparing others with it.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// A missing file and an empty one both give an empty array. setupDefaultExcludeFilePaths() uses
// this to expect "no user list" as empty contents.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts the shipped exclude list of the installation's data folder into a known state for one test
// and restores whatever was there before.
class SystemExcludeList
{
public:
    // A null pointer means that no shipped list exists during the test, whereas a pointer to an
    // empty array creates an empty file.
    explicit SystemExcludeList(const QByteArray *contents)
        : _path(ConfigFile::excludeFileFromSystem())
    {
        // The old contents have to be read before the file is removed below, as the destructor has
        // no other source for them.
        if (QFile::exists(_path)) {
            _saved = readFile(_path);
            _existed = true;
        }
        QFile::remove(_path);
        if (contents)
            writeFile(_path, *contents);
    }
    // Runs on early returns as well, and a failing QVERIFY or QCOMPARE is one, so the
    // installation's list comes back even when a test fails.
    ~SystemExcludeList()
    {
        QFile::remove(_path);
        if (_existed)
            writeFile(_path, _saved);
    }
    // A copy would run the restoring destructor a second time on the same path.
    SystemExcludeList(const SystemExcludeList &) = delete;
    SystemExcludeList &operator=(const SystemExcludeList &) = delete;

private:
    QString _path;
    QByteArray _saved;
    // Kept apart from _saved because an empty _saved could also come from an empty file, which has
    // to be put back, unlike a missing one.
    bool _existed = false;
};

} // namespace

class TestConfigFile : public QObject
{
    Q_OBJECT

    std::optional<TemporaryConfigFolders> _dir;

private Q_SLOTS:
    void init()
    {
        // emplace() destroys the previous object before it builds the new one, so the clean-up of
        // the old folders can't interfere with the new ones.
        _dir.emplace();
        QVERIFY(_dir->isValid());
        // The legacy path is static and would otherwise carry over from a test that set it to the
        // next one.
        ConfigFile::setDiscoveredLegacyConfigPath(QString());
    }

    void constructionSetsApplicationNameAndIniFormat()
    {
        const ConfigFile cfg;
        QCOMPARE(QCoreApplication::applicationName(), Theme::instance()->appNameGUI());
        QCOMPARE(QSettings::defaultFormat(), QSettings::IniFormat);
        QCOMPARE(cfg.configFile(), QDir(_dir->confDir()).absolutePath() + QStringLiteral("/merrixdesk.cfg"));
        // The path is known before there is a file; constructing a ConfigFile writes nothing.
        QVERIFY(!cfg.exists());
        // Written through a temporary object. The older cfg sees the file at once, because
        // exists() looks at the same path.
        ConfigFile().setValue(QStringLiteral("k"), 1);
        QVERIFY(cfg.exists());
        QCOMPARE(cfg.defaultConnectionGroupName(), groupName);
    }

    void setConfDirMovesLaterOperations()
    {
        const ConfigFile first;
        const ConfigFile second;
        QCOMPARE(first.configFile(), second.configFile());

        // None of the three nested folders exists yet; setConfDir() has to create them.
        const QString other = _dir->filePath(QStringLiteral("a/b/other"));
        QVERIFY(ConfigFile::setConfDir(other));
        QVERIFY(QFileInfo(other).isDir());
        // This object was built before the move and still follows it: the folder is looked up at
        // each call and not stored per object.
        QCOMPARE(first.configFile(), other + QStringLiteral("/merrixdesk.cfg"));
        QCOMPARE(ConfigFile().configPath(), other + QLatin1Char('/'));
    }

    void setConfDirRefusals()
    {
        const QString before = ConfigFile().configPath();
        // Neither an empty path nor a path taken by a plain file is accepted, and after both
        // refusals the previous folder is still in use.
        QVERIFY(!ConfigFile::setConfDir(QString()));
        const QString file = _dir->filePath(QStringLiteral("plain-file"));
        QVERIFY(writeFile(file, "x"));
        QVERIFY(!ConfigFile::setConfDir(file));
        QCOMPARE(ConfigFile().configPath(), before);
    }

    void configPathEndsWithOneSlash_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("without slash") << QString();
        QTest::newRow("with slash") << QStringLiteral("/");
    }

    void configPathEndsWithOneSlash()
    {
        QFETCH(QString, suffix);
        // The same folder is passed with and without its trailing slash, and both forms have to
        // give a path that can be joined directly with a file name.
        QVERIFY(ConfigFile::setConfDir(_dir->confDir() + suffix));
        const QString path = ConfigFile().configPath();
        QVERIFY(path.endsWith(QLatin1Char('/')));
        QVERIFY(!path.endsWith(QStringLiteral("//")));
    }

    // The user's file wins over the system-wide file, which wins over the caller's default.
    void getValuePrecedence_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QVariant>("systemValue");
        QTest::addColumn<QVariant>("userValue");
        QTest::addColumn<QString>("expected");

        // Four combinations for the top level and four for a named group, eight rows in total. An
        // invalid QVariant means that the file in question gets no such entry.
        for (const QString &group : {QString(), QStringLiteral("Some Group")}) {
            const char *prefix = group.isEmpty() ? "top level" : "group";
            QTest::addRow("%s, both", prefix) << group << QVariant(QStringLiteral("system"))
                                              << QVariant(QStringLiteral("user")) << QStringLiteral("user");
            QTest::addRow("%s, system only", prefix)
                << group << QVariant(QStringLiteral("system")) << QVariant() << QStringLiteral("system");
            QTest::addRow("%s, user only", prefix)
                << group << QVariant() << QVariant(QStringLiteral("user")) << QStringLiteral("user");
            QTest::addRow("%s, neither", prefix) << group << QVariant() << QVariant() << QStringLiteral("default");
        }
    }

    void getValuePrecedence()
    {
        QFETCH(QString, group);
        QFETCH(QVariant, systemValue);
        QFETCH(QVariant, userValue);
        QFETCH(QString, expected);

        // QSettings takes "group/key" as one path, so the raw key has to be put together here,
        // while getValue() takes the two parts separately.
        const QString key = group.isEmpty() ? QStringLiteral("someKey") : group + QStringLiteral("/someKey");
        const ConfigFile cfg;
        // The temporary QSettings writes its change when it is destroyed at the end of the
        // statement, so the value is on disk before getValue() runs.
        if (systemValue.isValid())
            QSettings(ConfigFile::systemConfigFile(), QSettings::IniFormat).setValue(key, systemValue);
        if (userValue.isValid())
            QSettings(cfg.configFile(), QSettings::IniFormat).setValue(key, userValue);

        QCOMPARE(cfg.getValue(QStringLiteral("someKey"), group, QStringLiteral("default")).toString(), expected);
        // Reading never writes into the system-wide file.
        QCOMPARE(QFile::exists(ConfigFile::systemConfigFile()), systemValue.isValid());
    }

    void systemConfDirDefault()
    {
        // An empty folder name selects the built-in location instead of a folder of the caller's.
        ConfigFile::setSystemConfDir(QString());
        QCOMPARE(ConfigFile::systemConfigFile(), QStringLiteral("/etc/xdg/merrixdesk/merrixdesk.conf"));
    }

    void policyHookReturnsDefault()
    {
        QCOMPARE(ConfigFile().getPolicySetting(QStringLiteral("anything"), 42).toInt(), 42);
        // Without a default the result is an invalid QVariant, which callers can tell from a real
        // value.
        QVERIFY(!ConfigFile().getPolicySetting(QStringLiteral("anything")).isValid());
    }

    void groupDefaulting()
    {
        ConfigFile cfg;
        // An empty group means different things in the two pairs of calls: storeData() and
        // retrieveData() then use the default group, setValue() and getValue() the top level. The
        // same key therefore holds two independent values here.
        cfg.storeData(QString(), QStringLiteral("key"), QStringLiteral("in default group"));
        cfg.setValue(QStringLiteral("key"), QStringLiteral("top level"));

        const QSettings raw(cfg.configFile(), QSettings::IniFormat);
        // The raw file shows where the value went, which the class's own getters could hide if
        // writing and reading were wrong in the same way.
        QCOMPARE(raw.value(groupName + QStringLiteral("/key")).toString(), QStringLiteral("in default group"));
        QCOMPARE(cfg.getValue(QStringLiteral("key")).toString(), QStringLiteral("top level"));
        QCOMPARE(cfg.retrieveData(QString(), QStringLiteral("key")).toString(), QStringLiteral("in default group"));
        QCOMPARE(cfg.retrieveData(groupName, QStringLiteral("key")).toString(), QStringLiteral("in default group"));

        QVERIFY(cfg.dataExists(QString(), QStringLiteral("key")));
        QVERIFY(!cfg.dataExists(QStringLiteral("other"), QStringLiteral("key")));
        QVERIFY(!cfg.retrieveData(QStringLiteral("other"), QStringLiteral("key")).isValid());
        // Removing the entry of the default group must leave the top-level entry of the same name
        // alone, as the last comparison checks.
        cfg.removeData(QString(), QStringLiteral("key"));
        QVERIFY(!cfg.dataExists(QString(), QStringLiteral("key")));
        QCOMPARE(cfg.getValue(QStringLiteral("key")).toString(), QStringLiteral("top level"));
    }

    // The only test that creates settings objects through settingsWithGroup: the first call fixes the path.
    void settingsWithGroupKeepsFirstPath()
    {
        const QString firstFile = ConfigFile().configFile();
        // Declared before the settings and so destroyed after them. In the other order the parent
        // would delete a child that the smart pointer still owns.
        QObject parent;
        auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"), &parent);
        QCOMPARE(settings->fileName(), firstFile);
        QCOMPARE(settings->group(), QStringLiteral("Accounts"));
        QCOMPARE(settings->format(), QSettings::IniFormat);
        QCOMPARE(settings->parent(), &parent);
        settings->setValue(QStringLiteral("0/url"), QStringLiteral("https://example.org"));
        // Destroying the object writes its pending changes, so the value is stored before it is
        // read back below.
        settings.reset();
        QCOMPARE(
            ConfigFile().getValue(QStringLiteral("Accounts/0/url")).toString(), QStringLiteral("https://example.org"));

        QVERIFY(ConfigFile::setConfDir(_dir->filePath(QStringLiteral("moved"))));
        // The folder has moved, yet the file name is still the first one: later calls reuse the
        // remembered path.
        QCOMPARE(ConfigFile::settingsWithGroup(QString())->fileName(), firstFile);
    }

    void backupNames_data()
    {
        QTest::addColumn<QString>("clientVersion");
        QTest::addColumn<QString>("suffixPattern");
        // The suffix is eight digits, an underscore and six digits. With a stored client version
        // another underscore and that version follow, as in "_33.0.6".
        QTest::newRow("no version") << QString() << QStringLiteral("\\d{8}_\\d{6}");
        QTest::newRow("version") << QStringLiteral("33.0.6") << QStringLiteral("\\d{8}_\\d{6}_33\\.0\\.6");
    }

    void backupNames()
    {
        QFETCH(QString, clientVersion);
        QFETCH(QString, suffixPattern);
        ConfigFile cfg;
        cfg.setClientVersionString(clientVersion);

        const QString backupPath = cfg.backup(QStringLiteral("merrixdesk.cfg"));
        // The path is escaped because the dots in it would match any character. The anchors make
        // sure that nothing comes before or after the expected name.
        const QRegularExpression expected(QLatin1Char('^')
            + QRegularExpression::escape(cfg.configFile() + QStringLiteral(".backup_")) + suffixPattern
            + QLatin1Char('$'));
        QVERIFY2(expected.match(backupPath).hasMatch(), qPrintable(backupPath));
        // backup() takes a file name within the configuration folder and returns the full path of
        // the copy, whose contents have to equal the source.
        QCOMPARE(readFile(backupPath), readFile(cfg.configFile()));
    }

    void failedBackupIsLoggedAndNamed()
    {
        const ConfigFile cfg;
        const QString missing = cfg.configPath() + QStringLiteral("missing.cfg");
        // The warning is required as well as tolerated: the test fails if it does not appear.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to create a backup of the config file")));
        // The intended name comes back even though no copy was made, so a caller can't tell
        // success from the returned path alone.
        const QString backupPath = cfg.backup(QStringLiteral("missing.cfg"));
        QVERIFY(backupPath.startsWith(missing + QStringLiteral(".backup_")));
        QVERIFY(!QFile::exists(backupPath));
    }

    void cleanUps()
    {
        ConfigFile cfg;
        QSettings raw(cfg.configFile(), QSettings::IniFormat);
        const QStringList updaterKeys
            = {QStringLiteral("Updater/autoUpdateAttempted"), QStringLiteral("Updater/updateTargetVersion"),
                QStringLiteral("Updater/updateTargetVersionString"), QStringLiteral("Updater/updateAvailable")};
        const QStringList bandwidthKeys
            = {QStringLiteral("BWLimit/useUploadLimit"), QStringLiteral("BWLimit/useDownloadLimit"),
                QStringLiteral("BWLimit/uploadLimit"), QStringLiteral("BWLimit/downloadLimit")};
        for (const auto &key : updaterKeys + bandwidthKeys)
            raw.setValue(key, 1);
        // One neighbour in each group shows that the clean-ups remove named keys and not whole
        // groups.
        raw.setValue(QStringLiteral("Updater/kept"), 1);
        raw.setValue(QStringLiteral("BWLimit/kept"), 1);
        raw.sync();

        cfg.cleanUpdaterConfiguration();
        cfg.cleanupGlobalNetworkConfiguration();
        // Brings this object up to date with what cfg removed before the keys are listed.
        raw.sync();
        // Eight of the ten keys are gone. allKeys() returns them sorted, hence BWLimit before
        // Updater.
        QCOMPARE(raw.allKeys(), (QStringList {QStringLiteral("BWLimit/kept"), QStringLiteral("Updater/kept")}));
    }

    void storingTheStoredValueKeepsTheFile_data()
    {
        QTest::addColumn<QString>("setting");
        // The second column is the word by which the two lambdas in the test choose a setter and
        // getter; a new row needs a branch in both, as an unknown word ends up at the update
        // channel.
        QTest::newRow("proxy type") << QStringLiteral("proxy");
        QTest::newRow("last selected account") << QStringLiteral("account");
        QTest::newRow("enterprise update channel") << QStringLiteral("channel");
    }

    // Settings that every start stores again, mostly holding their value already: storing that value
    // leaves the file as it is instead of writing it anew; another value is written.
    void storingTheStoredValueKeepsTheFile()
    {
        QFETCH(QString, setting);
        ConfigFile cfg;
        // true stores the first of two values and false the second, so one sequence of steps
        // serves all three settings.
        const auto store = [&](bool first) {
            if (setting == QLatin1String("proxy"))
                cfg.setProxyType(first ? QNetworkProxy::NoProxy : QNetworkProxy::DefaultProxy);
            else if (setting == QLatin1String("account"))
                cfg.setLastSelectedAccount(first ? 1 : 2);
            else
                cfg.setDesktopEnterpriseChannel(first ? QStringLiteral("stable") : QStringLiteral("enterprise"));
        };
        // Turns numbers into text so that the settings can be compared alike. The return type is
        // spelled out because the branches yield different string expressions.
        const auto stored = [&]() -> QString {
            if (setting == QLatin1String("proxy"))
                return QString::number(cfg.proxyType());
            if (setting == QLatin1String("account"))
                return QString::number(cfg.lastSelectedAccount());
            return cfg.desktopEnterpriseChannel();
        };
        // The first store creates the file, so there is an inode to compare with.
        store(true);
        const QString firstValue = stored();
        const ino_t written = inodeOf(cfg.configFile());
        QVERIFY(written != 0);
        store(true);
        // An unchanged inode shows that the file was not replaced. Comparing contents could not
        // show this, since a rewrite with the same value may yield the same bytes.
        QCOMPARE(inodeOf(cfg.configFile()), written);
        QCOMPARE(stored(), firstValue);
        store(false);
        // The new file exists before it takes the old one's place, so the two can't share an inode
        // number and a rewrite can't go unnoticed.
        QVERIFY(inodeOf(cfg.configFile()) != written);
        QVERIFY(stored() != firstValue);
    }

    // Inside a batch the changes are read back at once but leave the file as it is; a backup made
    // meanwhile holds them, and the batch's end writes what came after it. A removed setting put
    // back, as the start-up does with the proxy type, ends as it was.
    void writeBatchWritesTheFileAtItsEnd()
    {
        ConfigFile cfg;
        // These two values are written before the batch starts, so the file exists and holds a
        // known state: proxy type NoProxy and client version 1.0.0.
        cfg.setProxyType(QNetworkProxy::NoProxy);
        cfg.setClientVersionString(QStringLiteral("1.0.0"));
        // Reads the bytes of the file itself. Going through QSettings would show changes that are
        // still held in memory, and the test could not tell the two apart.
        const auto storedOnDisk = [&](const QString &file, const QString &key) {
            QFile copy(file);
            if (!copy.open(QIODevice::ReadOnly))
                return QString();
            // With the multiline option ^ and $ match at each line, so one "key=value" line is
            // found in any group. Group names are not looked at, and a missing key gives an empty
            // string.
            const QRegularExpression line(QStringLiteral("^%1=(.*)$").arg(key), QRegularExpression::MultilineOption);
            return line.match(QString::fromUtf8(copy.readAll())).captured(1);
        };
        const ino_t before = inodeOf(cfg.configFile());
        QVERIFY(before != 0);
        QString backup;
        {
            const ConfigFile::WriteBatch batch;
            // Batches can nest. Both end at the closing brace, the inner one first, and the file
            // is checked after both are gone.
            const ConfigFile::WriteBatch inner;
            cfg.setClientPreviousVersionString(QStringLiteral("1.0.0"));
            cfg.setClientVersionString(QStringLiteral("2.0.0"));
            // Removes the proxy settings along with the other network settings; the next line puts
            // the type back within the same batch, so the file never shows it missing.
            ClientProxy().cleanupGlobalNetworkConfiguration();
            cfg.setProxyType(QNetworkProxy::NoProxy);
            QCOMPARE(cfg.clientVersionString(), QStringLiteral("2.0.0"));
            // A second ConfigFile sees the pending value as well: the batch holds back the file,
            // not the settings.
            QCOMPARE(ConfigFile().clientPreviousVersionString(), QStringLiteral("1.0.0"));
            QCOMPARE(cfg.proxyType(), int(QNetworkProxy::NoProxy));
            QCOMPARE(inodeOf(cfg.configFile()), before);
            // Version 2.0.0 has been set and can be read back, yet the file still says 1.0.0.
            QCOMPARE(storedOnDisk(cfg.configFile(), QStringLiteral("clientVersion")), QStringLiteral("1.0.0"));

            backup = cfg.backup(QStringLiteral("merrixdesk.cfg"));
            // The copy already holds 2.0.0, so backup() has to write out the pending changes
            // before it copies.
            QCOMPARE(storedOnDisk(backup, QStringLiteral("clientVersion")), QStringLiteral("2.0.0"));
            QCOMPARE(storedOnDisk(backup, QStringLiteral("clientPreviousVersion")), QStringLiteral("1.0.0"));
            // Taken anew, because the backup has just caused a write. From here the batch has to
            // hold back changes again.
            const ino_t backedUp = inodeOf(cfg.configFile());
            cfg.setClientVersionString(QStringLiteral("3.0.0"));
            cfg.setPromptDeleteFiles(true);
            QCOMPARE(inodeOf(cfg.configFile()), backedUp);
            // 3.0.0 is pending now, and the file keeps the 2.0.0 that the backup wrote.
            QCOMPARE(storedOnDisk(cfg.configFile(), QStringLiteral("clientVersion")), QStringLiteral("2.0.0"));
        }
        // Over the test the version in the file goes from 1.0.0 to 2.0.0 at the backup, to 3.0.0
        // at the end of the batch, and then to 4.0.0 directly.
        QCOMPARE(storedOnDisk(cfg.configFile(), QStringLiteral("clientVersion")), QStringLiteral("3.0.0"));
        QCOMPARE(storedOnDisk(cfg.configFile(), QStringLiteral("promptDeleteAllFiles")), QStringLiteral("true"));
        QCOMPARE(storedOnDisk(cfg.configFile(), QStringLiteral("type")), QString::number(QNetworkProxy::NoProxy));
        // The finished backup is a file of its own and does not follow later writes.
        QCOMPARE(storedOnDisk(backup, QStringLiteral("clientVersion")), QStringLiteral("2.0.0"));

        // Without a batch every change is written when it is made.
        cfg.setClientVersionString(QStringLiteral("4.0.0"));
        QCOMPARE(storedOnDisk(cfg.configFile(), QStringLiteral("clientVersion")), QStringLiteral("4.0.0"));
    }

    void versions_data()
    {
        QTest::addColumn<QString>("clientVersion");
        QTest::addColumn<QString>("previousVersion");
        QTest::addColumn<bool>("isUpgrade");
        QTest::addColumn<bool>("isDowngrade");
        QTest::addColumn<bool>("hasVersionChanged");
        QTest::addColumn<bool>("shouldTryToMigrate");

        // The expected flags fit a running version of 33.0.7 and have to be revised when that
        // changes. With nothing stored, a first start counts as an upgrade.
        QTest::newRow("fresh install") << QString() << QString() << true << false << true << true;
        QTest::newRow("same version") << QStringLiteral("33.0.7") << QStringLiteral("33.0.7") << false << false << false
                                      << false;
        // Only the numbers are compared, so "33.0.7stable" and "33.0.7rc1" both equal 33.0.7.
        QTest::newRow("suffix ignored") << QStringLiteral("33.0.7stable") << QStringLiteral("33.0.7rc1") << false
                                        << false << false << false;
        QTest::newRow("upgrade") << QStringLiteral("33.0.6") << QStringLiteral("33.0.6") << true << false << true
                                 << true;
        QTest::newRow("downgrade") << QStringLiteral("34.0.0") << QStringLiteral("34.0.0") << false << true << true
                                   << true;
        // This row and the next separate the two inputs. Here the client version differs while the
        // previous one is equal, so only hasVersionChanged is set; below it is the other way round
        // and only isUpgrade is set. Neither asks for a migration, which in these rows takes a
        // changed version together with an upgrade or downgrade.
        QTest::newRow("shorter version differs")
            << QStringLiteral("33.0") << QStringLiteral("33.0.7") << false << false << true << false;
        QTest::newRow("non-numeric previous")
            << QStringLiteral("33.0.7") << QStringLiteral("garbage") << true << false << false << false;
    }

    void versions()
    {
        QFETCH(QString, clientVersion);
        QFETCH(QString, previousVersion);
        ConfigFile cfg;
        cfg.setClientVersionString(clientVersion);
        cfg.setClientPreviousVersionString(previousVersion);
        QCOMPARE(cfg.clientVersionString(), clientVersion);
        QCOMPARE(cfg.clientPreviousVersionString(), previousVersion);

        // QTEST compares with the data column of the given name, so these four columns need no
        // QFETCH.
        QTEST(cfg.isUpgrade(), "isUpgrade");
        QTEST(cfg.isDowngrade(), "isDowngrade");
        QTEST(cfg.hasVersionChanged(), "hasVersionChanged");
        QTEST(cfg.shouldTryToMigrate(), "shouldTryToMigrate");
    }

    // The phase is process-wide and only rises, so the whole life cycle is one test.
    void migrationPhaseOnlyRises()
    {
        ConfigFile cfg;
        // Holds only while no earlier test in this process has raised the phase, so other tests
        // here must not set it.
        QCOMPARE(cfg.migrationPhase(), ConfigFile::NotStarted);
        QVERIFY(!cfg.isMigrationInProgress());

        cfg.setMigrationPhase(ConfigFile::RestoringAccounts);
        QVERIFY(cfg.isMigrationInProgress());
        QVERIFY(cfg.isUnbrandedToBrandedMigrationInProgress());
        // MigratingConfig comes before RestoringAccounts, so the call is ignored without an error.
        cfg.setMigrationPhase(ConfigFile::MigratingConfig);
        QCOMPARE(cfg.migrationPhase(), ConfigFile::RestoringAccounts);

        cfg.setMigrationPhase(ConfigFile::AccountsRestored);
        // The phase alone is not enough: init() has cleared the legacy path, and without one there
        // is nothing to migrate from.
        QVERIFY(!cfg.shouldTryUnbrandedToBrandedMigration());
        ConfigFile::setDiscoveredLegacyConfigPath(_dir->filePath(QStringLiteral("legacy")));
        QCOMPARE(ConfigFile::discoveredLegacyConfigPath(), _dir->filePath(QStringLiteral("legacy")));
        QVERIFY(cfg.shouldTryUnbrandedToBrandedMigration());

        cfg.setMigrationPhase(ConfigFile::Done);
        QVERIFY(!cfg.isMigrationInProgress());
        QVERIFY(!cfg.isUnbrandedToBrandedMigrationInProgress());
        // The legacy path is still set here, so it is the phase Done that ends the migration.
        QVERIFY(!cfg.shouldTryUnbrandedToBrandedMigration());
        cfg.setMigrationPhase(ConfigFile::RestoringAccounts);
        // Read through a new object, which shows that the phase is shared. It stays at Done for
        // the tests that follow.
        QCOMPARE(ConfigFile().migrationPhase(), ConfigFile::Done);
    }

    void userExcludeFile_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("expected");
        // The new name is the answer even when neither file exists, so a list created later gets
        // that name. The old name counts only while it is the sole one present.
        QTest::newRow("neither") << QStringList() << QStringLiteral("sync-exclude.lst");
        QTest::newRow("only old name") << QStringList {QStringLiteral("exclude.lst")} << QStringLiteral("exclude.lst");
        QTest::newRow("both") << QStringList {QStringLiteral("exclude.lst"), QStringLiteral("sync-exclude.lst")}
                              << QStringLiteral("sync-exclude.lst");
    }

    void userExcludeFile()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        const ConfigFile cfg;
        for (const auto &name : present)
            QVERIFY(writeFile(cfg.configPath() + name, "*.tmp\n"));
        QCOMPARE(cfg.excludeFile(ConfigFile::UserScope), cfg.configPath() + expected);
    }

    void systemExcludeFileLiesInDataFolder()
    {
        // Worked out from the folder of the program and not from the temporary folders: a program
        // in /opt/app/bin gives /opt/app/share/merrixdesk/sync-exclude.lst.
        const QString expected = QDir::cleanPath(
            QCoreApplication::applicationDirPath() + QStringLiteral("/../share/merrixdesk/sync-exclude.lst"));
        QCOMPARE(ConfigFile::excludeFileFromSystem(), expected);
        QCOMPARE(ConfigFile().excludeFile(ConfigFile::SystemScope), expected);
    }

    void legacyExcludeFile()
    {
        const ConfigFile cfg;
        // No legacy folder known: no legacy list, even when the working directory holds one.
        const QString stranger = _dir->filePath(QStringLiteral("cwd"));
        // If the empty folder were simply joined with the file name, the result could resolve
        // against the working directory and find this file.
        QVERIFY(writeFile(stranger + QStringLiteral("/sync-exclude.lst"), "stranger\n"));
        const QString previousCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(stranger));
        // Kept in a variable so that the working directory is restored before the comparison. A
        // failing QCOMPARE returns at once and would leave later tests in a temporary folder.
        const QString legacyWithoutFolder = cfg.excludeFile(ConfigFile::LegacyScope);
        QVERIFY(QDir::setCurrent(previousCwd));
        QCOMPARE(legacyWithoutFolder, QString());

        const QString legacyDir = _dir->filePath(QStringLiteral("legacy"));
        // The legacy folder holds just the old name, so the lookup has to fall back to it there
        // too.
        QVERIFY(writeFile(legacyDir + QStringLiteral("/exclude.lst"), "legacy\n"));
        ConfigFile::setDiscoveredLegacyConfigPath(legacyDir);
        QCOMPARE(cfg.excludeFile(ConfigFile::LegacyScope), legacyDir + QStringLiteral("/exclude.lst"));
    }

    // Which list ends up registered, and which list seeds the user's list.
    void setupDefaultExcludeFilePaths_data()
    {
        QTest::addColumn<bool>("systemList");
        QTest::addColumn<bool>("userList");
        QTest::addColumn<bool>("legacyList");
        QTest::addColumn<bool>("strangerInWorkingDir");
        QTest::addColumn<QString>("registered"); // "system" or "user"
        QTest::addColumn<QByteArray>("userContents"); // empty: no user list afterwards

        // The shipped list is copied to the user's place but itself stays registered for this run;
        // the next row shows the user's list in use once it exists beforehand.
        QTest::newRow("first run seeds from system")
            << true << false << false << false << "system" << QByteArray("system-pattern\n");
        QTest::newRow("later run uses user list")
            << true << true << false << false << "user" << QByteArray("user-pattern\n");
        // With no shipped and no user list, the legacy one is copied, and the copy is registered
        // rather than the legacy file.
        QTest::newRow("legacy list seeds user list")
            << false << false << true << false << "user" << QByteArray("legacy-pattern\n");
        // An existing user list is neither replaced nor extended by the legacy list.
        QTest::newRow("user list without system list")
            << false << true << true << false << "user" << QByteArray("user-pattern\n");
        QTest::newRow("no list at all") << false << false << false << false << "system" << QByteArray();
        // Like the row above, but with a list in the working directory, which must not be mistaken
        // for a legacy one.
        QTest::newRow("stranger's list is not copied") << false << false << false << true << "system" << QByteArray();
    }

    void setupDefaultExcludeFilePaths()
    {
        QFETCH(bool, systemList);
        QFETCH(bool, userList);
        QFETCH(bool, legacyList);
        QFETCH(bool, strangerInWorkingDir);
        QFETCH(QString, registered);
        QFETCH(QByteArray, userContents);

        const QByteArray systemContents("system-pattern\n");
        // Needed in every row, since a list that is really installed would change the outcome of
        // those that expect none.
        SystemExcludeList system(systemList ? &systemContents : nullptr);
        const ConfigFile cfg;
        const QString userPath = cfg.configPath() + QStringLiteral("sync-exclude.lst");
        if (userList)
            QVERIFY(writeFile(userPath, "user-pattern\n"));
        if (legacyList) {
            const QString legacyDir = _dir->filePath(QStringLiteral("legacy"));
            QVERIFY(writeFile(legacyDir + QStringLiteral("/sync-exclude.lst"), "legacy-pattern\n"));
            ConfigFile::setDiscoveredLegacyConfigPath(legacyDir);
        }
        // Saved whether or not the row changes the directory, so that the restoring call below
        // fits both cases.
        const QString previousCwd = QDir::currentPath();
        if (strangerInWorkingDir) {
            const QString stranger = _dir->filePath(QStringLiteral("cwd"));
            QVERIFY(writeFile(stranger + QStringLiteral("/sync-exclude.lst"), "stranger-pattern\n"));
            QVERIFY(QDir::setCurrent(stranger));
        }

        ExcludedFiles excludes(_dir->filePath(QStringLiteral("sync")));
        ConfigFile::setupDefaultExcludeFilePaths(excludes);
        // Comes before the comparisons, because a failing one returns from the test and would skip
        // it.
        QVERIFY(QDir::setCurrent(previousCwd));

        // Shows the seeding on its own: the user's file has to hold the text of the expected
        // source, or be missing when nothing is expected.
        QCOMPARE(readFile(userPath), userContents);
        if (!userContents.isEmpty()) {
            // Tell the registered file apart by giving the user's list a pattern of its own.
            QVERIFY(writeFile(userPath, "only-in-user-list\n"));
            QVERIFY(excludes.reloadExcludeFiles());
            // The new pattern turns up after the reload only if the user's file is the registered
            // one. In the first row the file exists but the shipped list is registered, so the
            // pattern has to be absent.
            QCOMPARE(excludes.activeExcludePatterns().contains(QStringLiteral("only-in-user-list")),
                registered == QLatin1String("user"));
        } else {
            // Only the shipped list is registered, and it is missing.
            QVERIFY(excludes.reloadExcludeFiles());
            QVERIFY(!excludes.activeExcludePatterns().contains(QStringLiteral("stranger-pattern")));
        }
    }

    void widgetGeometry()
    {
        ConfigFile cfg;
        QWidget widget;
        // The object name becomes the group in the file, here "MainWindow/geometry". A widget with
        // the same name finds the entry again.
        widget.setObjectName(QStringLiteral("MainWindow"));
        widget.setGeometry(10, 20, 321, 234);
        cfg.saveGeometry(&widget);
        const QSettings raw(cfg.configFile(), QSettings::IniFormat);
        QCOMPARE(raw.value(QStringLiteral("MainWindow/geometry")).toByteArray(), widget.saveGeometry());

        QWidget restored;
        restored.setObjectName(QStringLiteral("MainWindow"));
        cfg.restoreGeometry(&restored);
        // Only the size is compared; the restored position is not part of this check.
        QCOMPARE(restored.size(), QSize(321, 234));

        // Nothing stored: the widget stays as it is.
        QWidget other;
        other.setObjectName(QStringLiteral("Other"));
        other.resize(111, 99);
        cfg.restoreGeometry(&other);
        QCOMPARE(other.size(), QSize(111, 99));
    }

    void widgetWithoutNameGoesToTopLevel()
    {
        ConfigFile cfg;
        QWidget widget;
        // The text after "in file" depends on where the sources lie, so the pattern is anchored at
        // its start and left open at its end.
        QTest::ignoreMessage(QtCriticalMsg,
            QRegularExpression(QStringLiteral("^ASSERT: \"!w->objectName\\(\\)\\.isNull\\(\\)\" in file ")));
        cfg.saveGeometry(&widget);
        const QSettings raw(cfg.configFile(), QSettings::IniFormat);
        // With no object name there is no group, and the value lands at the top level. The failed
        // assertion is logged but does not stop the save.
        QCOMPARE(raw.value(QStringLiteral("geometry")).toByteArray(), widget.saveGeometry());
    }

    void headerGeometry()
    {
        ConfigFile cfg;
        // Null headers are accepted by both calls and must not even create the settings file.
        cfg.saveGeometryHeader(nullptr);
        cfg.restoreGeometryHeader(nullptr);
        QVERIFY(!cfg.exists());

        QTableWidget table(3, 3);
        table.horizontalHeader()->setObjectName(QStringLiteral("FolderHeader"));
        table.horizontalHeader()->resizeSection(1, 177);
        // Moves the first column to the last place, so the visual order 0, 1, 2 becomes 1, 2, 0.
        table.horizontalHeader()->moveSection(0, 2);
        cfg.saveGeometryHeader(table.horizontalHeader());

        QTableWidget restored(3, 3);
        restored.horizontalHeader()->setObjectName(QStringLiteral("FolderHeader"));
        cfg.restoreGeometryHeader(restored.horizontalHeader());
        // Sizes are asked for by logical column, so column 1 keeps its 177 pixels wherever it is
        // shown.
        QCOMPARE(restored.horizontalHeader()->sectionSize(1), 177);
        // Visual place 2 has to hold logical column 0 again, as the move above left it.
        QCOMPARE(restored.horizontalHeader()->logicalIndex(2), 0);
    }

    void copyDirRecursive()
    {
        const QString from = _dir->filePath(QStringLiteral("from"));
        const QString to = _dir->filePath(QStringLiteral("to"));
        QVERIFY(writeFile(from + QStringLiteral("/a.txt"), "a"));
        // A hidden file here and a hidden folder below: neither may arrive in the copy, while
        // ordinary folders are followed to any depth.
        QVERIFY(writeFile(from + QStringLiteral("/.hidden"), "h"));
        QVERIFY(writeFile(from + QStringLiteral("/sub/deeper/b.txt"), "b"));
        QVERIFY(writeFile(from + QStringLiteral("/.hiddendir/c.txt"), "c"));
        QVERIFY(QDir().mkpath(to));

        QVERIFY(copy_dir_recursive(from, to));
        QCOMPARE(readFile(to + QStringLiteral("/a.txt")), QByteArray("a"));
        QCOMPARE(readFile(to + QStringLiteral("/sub/deeper/b.txt")), QByteArray("b"));
        QVERIFY(!QFile::exists(to + QStringLiteral("/.hidden")));
        QVERIFY(!QFile::exists(to + QStringLiteral("/.hiddendir")));

        // Files are never replaced: a second copy into the same tree fails.
        QVERIFY(!copy_dir_recursive(from, to));
    }
};

// The geometry tests create widgets, which need a QApplication; a guiless main would not do.
QTEST_MAIN(TestConfigFile)
#include "testconfigfile.moc"
