// Start-up's configuration migrations on real files: the move of an older configuration folder, and
// the version migration with its backups, its version keys and its warning box.
#include "app/configmigration.h"
#include "config/configfile.h"
#include "configfolders.h"
#include "guitestmain.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

using namespace Qiv;
using ConfigMigration::VersionMigrationResult;

namespace {

// Kept at file level because a Qt message handler is a plain function pointer and cannot capture a
// local list.
QStringList capturedMessages;

// Type and context are dropped, so a message of any severity counts as output.
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedMessages.append(message);
}

// Opening write-only truncates an existing file but does not create its folder, so callers make
// the folder first. The file is closed when the function returns, and the content is then on disk
// for whatever reads it next.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A missing or unreadable file gives an empty array, so a comparison with non-empty content also
// proves that the file exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Clicks the button of that text in the message box once it is open.
void clickInMessageBoxWhenOpen(const QString &buttonText, QString *boxText)
{
    // The timer fires only once an event loop runs. The call must therefore come before the one
    // that opens the box: that one does not return until the box is answered, and its loop is what
    // delivers the click. The caller's boxText must stay alive until then.
    QTimer::singleShot(0, qApp, [buttonText, boxText] {
        const auto box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // A failing check here leaves only the lambda, not the test function. The failure is still
        // recorded, and boxText stays empty.
        QVERIFY(box);
        *boxText = box->text();
        const auto buttons = box->buttons();
        // The button is matched by its exact visible text, so a changed label ends in the check
        // below rather than in a click on another button.
        const auto button = std::find_if(
            buttons.cbegin(), buttons.cend(), [&](QAbstractButton *b) { return b->text() == buttonText; });
        QVERIFY(button != buttons.cend());
        QTest::mouseClick(*button, Qt::LeftButton);
    });
}

} // namespace

// Tests of the configuration migrations. The version tests go through a real settings file: they
// write keys, run the migration, then open the file anew and compare. The folder tests call
// moveConfigFolder on folders of their own.
class TestConfigMigration : public QObject
{
    Q_OBJECT

private:
    // Shared by all test functions. init() empties only the configuration folder, so the
    // folder-move tests each use different folder names to keep out of each other's way.
    std::unique_ptr<TemporaryConfigFolders> _folders;

    // Asks ConfigFile on each call instead of keeping a path, so no test depends on a path taken
    // before the temporary folders were set up.
    [[nodiscard]] QString settingsFile() const { return ConfigFile().configFile(); }

    // Writes the settings a test starts from. The local QSettings saves when it is destroyed, so
    // the file is complete when the function returns, before the migration reads it.
    void writeSettings(const QString &clientVersion, const QString &previousVersion, bool showWarning)
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        // An empty version leaves the key out altogether instead of storing an empty value; this
        // is how the "first start" row gets a file without versions.
        if (!clientVersion.isEmpty())
            settings.setValue(QStringLiteral("clientVersion"), clientVersion);
        if (!previousVersion.isEmpty())
            settings.setValue(QStringLiteral("clientPreviousVersion"), previousVersion);
        // Decides whether the migration may ask the user: with false the callback must not be
        // called, with true the box appears.
        settings.setValue(QStringLiteral("showConfigBackupWarning"), showWarning);
        // A marker for the updater's state: a migration removes it, a start with the same version
        // keeps it.
        settings.setValue(QStringLiteral("Updater/updateAvailable"), QStringLiteral("34.0.0"));
        // 14 counts as too new for this version, so these accounts are what the warning is about.
        // newerFolderEntries() stores 13 instead, and there the account survives.
        settings.setValue(QStringLiteral("Accounts/version"), 14);
        settings.setValue(QStringLiteral("Accounts/0/url"), QStringLiteral("https://cloud.example.org"));
    }

    // Returns bare file names, not paths. The pattern matches the backups of every configuration
    // file, not just those of the main one.
    [[nodiscard]] QStringList backups() const
    {
        return QDir(ConfigFile().configPath()).entryList({QStringLiteral("*.backup_*")}, QDir::Files);
    }

private Q_SLOTS:
    // Runs once, before the other tests; if the check fails, QTest does not run them.
    void initTestCase()
    {
        _folders = std::make_unique<TemporaryConfigFolders>();
        QVERIFY(_folders->isValid());
    }

    // QTest calls this before each test function and again before each data row. Without it, the
    // backups of one row would still be there in the next, and the check for exactly one backup
    // would fail.
    void init()
    {
        QDir folder(ConfigFile().configPath());
        QVERIFY(folder.removeRecursively());
        // The folder itself has to be back, because writeFile() cannot create other.cfg in a
        // missing folder.
        QVERIFY(QDir().mkpath(folder.path()));
    }

    void folderMoveLeavesALinkAndIsNotRepeated()
    {
        const QString oldFolder = _folders->filePath(QStringLiteral("old config"));
        const QString newFolder = _folders->filePath(QStringLiteral("new config"));
        QVERIFY(QDir().mkpath(oldFolder));
        QVERIFY(writeFile(oldFolder + QStringLiteral("/merrixdesk.cfg"), "[General]\n"));
        QVERIFY(writeFile(oldFolder + QStringLiteral("/cookies0.db"), "cookies"));

        // The first call passes both paths with a trailing slash, the second one below without, so
        // both spellings have to work.
        ConfigMigration::moveConfigFolder(oldFolder + QLatin1Char('/'), newFolder + QLatin1Char('/'));
        QCOMPARE(readFile(newFolder + QStringLiteral("/cookies0.db")), QByteArray("cookies"));
        // The path is given without a trailing slash on purpose: with one, the system would follow
        // the link and report the folder behind it.
        QVERIFY(QFileInfo(oldFolder).isSymLink());
        // Canonical paths resolve every link on the way, so the comparison holds even if the
        // temporary folder is itself reached through a link.
        QCOMPARE(QFileInfo(oldFolder).canonicalFilePath(), QFileInfo(newFolder).canonicalFilePath());

        // The next start finds the link: nothing to move, nothing to fail.
        capturedMessages.clear();
        // The handler is in place only for this one call and is put back before the checks, so
        // their own output does not end up in the list.
        const auto previousHandler = qInstallMessageHandler(captureMessage);
        ConfigMigration::moveConfigFolder(oldFolder, newFolder);
        qInstallMessageHandler(previousHandler);
        QCOMPARE(capturedMessages, QStringList());
        // Still the two files of the first move, merrixdesk.cfg and cookies0.db: the second call
        // neither lost nor added one.
        QCOMPARE(QDir(newFolder).entryList(QDir::Files).size(), 2);
        QVERIFY(QFileInfo(oldFolder).isSymLink());
    }

    // Once the configuration folder exists nothing moves into it: the move happens at the first
    // start only.
    void noMoveIntoAnExistingFolder()
    {
        const QString oldFolder = _folders->filePath(QStringLiteral("older"));
        const QString newFolder = _folders->filePath(QStringLiteral("current"));
        QVERIFY(QDir().mkpath(oldFolder));
        // The new folder is left empty: its mere existence has to stop the move, whatever is in
        // it.
        QVERIFY(QDir().mkpath(newFolder));
        QVERIFY(writeFile(oldFolder + QStringLiteral("/merrixdesk.cfg"), "old settings"));
        QVERIFY(writeFile(oldFolder + QStringLiteral("/cookies1.db"), "old cookies"));

        ConfigMigration::moveConfigFolder(oldFolder, newFolder);
        QVERIFY(QDir(newFolder).isEmpty());
        QCOMPARE(QDir(oldFolder).entryList(QDir::Files).size(), 2);
    }

    // When the folder cannot be renamed (here its new parent is missing), its files move one by
    // one into the new folder; sub-folders stay.
    void folderMoveFileByFile()
    {
        const QString oldFolder = _folders->filePath(QStringLiteral("unmovable"));
        // The folder "missing" is never created here, which makes the rename fail and forces the
        // move file by file.
        const QString newFolder = _folders->filePath(QStringLiteral("missing/current"));
        // One call creates both the old folder and its sub-folder.
        QVERIFY(QDir().mkpath(oldFolder + QStringLiteral("/logs")));
        QVERIFY(writeFile(oldFolder + QStringLiteral("/merrixdesk.cfg"), "old settings"));
        QVERIFY(writeFile(oldFolder + QStringLiteral("/cookies1.db"), "old cookies"));

        ConfigMigration::moveConfigFolder(oldFolder, newFolder);
        QCOMPARE(readFile(newFolder + QStringLiteral("/merrixdesk.cfg")), QByteArray("old settings"));
        QCOMPARE(readFile(newFolder + QStringLiteral("/cookies1.db")), QByteArray("old cookies"));
        // The file is gone from the old place, so it was moved and not copied.
        QVERIFY(!QFileInfo::exists(oldFolder + QStringLiteral("/merrixdesk.cfg")));
        QVERIFY(QFileInfo(oldFolder + QStringLiteral("/logs")).isDir());
    }

    // The expected path is built from Qt's own location at run time and has no trailing slash.
    void oldFolder()
    {
        QCOMPARE(ConfigMigration::oldConfigFolder(),
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/merrixdesk"));
    }

    // An empty stored version means that the key is absent. The backup suffix is what follows the
    // time stamp in the backup's name, and previousVersion is what clientPreviousVersion must hold
    // afterwards.
    void versionMigration_data()
    {
        QTest::addColumn<QString>("storedVersion");
        QTest::addColumn<QString>("storedPreviousVersion");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("backupSuffix");
        QTest::addColumn<QString>("previousVersion");
        // A file without a version still counts as migrated and is backed up, but there is no
        // version to put into the backup's name.
        QTest::newRow("first start") << QString() << QString() << int(VersionMigrationResult::Migrated) << QString()
                                     << QString();
        // The stored version equals the running one, so the older previous version, 33.0.6, must
        // stay as it is.
        QTest::newRow("same version") << QStringLiteral("33.0.7stable") << QStringLiteral("33.0.6")
                                      << int(VersionMigrationResult::NothingToMigrate) << QString()
                                      << QStringLiteral("33.0.6");
        QTest::newRow("upgrade") << QStringLiteral("32.0.1") << QStringLiteral("32.0.1")
                                 << int(VersionMigrationResult::Migrated) << QStringLiteral("_32.0.1")
                                 << QStringLiteral("32.0.1");
        // Going back to an older version takes the same path as an upgrade: backup, new version
        // key, result Migrated.
        QTest::newRow("downgrade") << QStringLiteral("34.0.0") << QStringLiteral("34.0.0")
                                   << int(VersionMigrationResult::Migrated) << QStringLiteral("_34.0.0")
                                   << QStringLiteral("34.0.0");
    }

    // Without the warning box (the default), settings too new for this version are kept: they are
    // ignored, never deleted unasked.
    void versionMigration()
    {
        QFETCH(QString, storedVersion);
        QFETCH(QString, storedPreviousVersion);
        QFETCH(int, result);
        QFETCH(QString, backupSuffix);
        QFETCH(QString, previousVersion);
        writeSettings(storedVersion, storedPreviousVersion, false);

        bool asked = false;
        // The lambda's assignment both records the call and returns true, so a question would be
        // noticed below even though it is answered with yes.
        const auto outcome
            = ConfigMigration::configVersionMigration([&asked](const QString &) { return asked = true; });
        QCOMPARE(int(outcome), result);
        QVERIFY(!asked);

        // Opened only after the migration, to read what it left in the file.
        const QSettings settings(settingsFile(), QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("Accounts/version")).toInt(), 14);
        QVERIFY(settings.contains(QStringLiteral("Accounts/0/url")));
        QCOMPARE(settings.value(QStringLiteral("clientPreviousVersion")).toString(), previousVersion);
        // With nothing to migrate the file must be untouched, so the checks for a migrated file
        // further down do not apply.
        if (outcome == VersionMigrationResult::NothingToMigrate) {
            QCOMPARE(settings.value(QStringLiteral("clientVersion")).toString(), storedVersion);
            QVERIFY(settings.contains(QStringLiteral("Updater/updateAvailable")));
            QCOMPARE(backups(), QStringList());
            return;
        }
        QCOMPARE(settings.value(QStringLiteral("clientVersion")).toString(), QStringLiteral("33.0.7stable"));
        QVERIFY(!settings.contains(QStringLiteral("Updater/updateAvailable")));
        QCOMPARE(settings.value(QStringLiteral("promptDeleteAllFiles")).toBool(), false);
        const QStringList made = backups();
        // Also guards made.first() below, which needs a list that is not empty.
        QCOMPARE(made.size(), 1);
        // For the upgrade row a matching name is merrixdesk.cfg.backup_20240501_101010_32.0.1. The
        // version is escaped so that its dots match only dots; for the first start the suffix is
        // empty and the name has to end after the time.
        QVERIFY2(QRegularExpression(QStringLiteral("^merrixdesk\\.cfg\\.backup_\\d{8}_\\d{6}%1$")
                                        .arg(QRegularExpression::escape(backupSuffix)))
                     .match(made.first())
                     .hasMatch(),
            qPrintable(made.first()));
    }

    void everyConfigurationFileIsBackedUp()
    {
        writeSettings(QStringLiteral("32.0.1"), QStringLiteral("32.0.1"), false);
        QVERIFY(writeFile(ConfigFile().configPath() + QStringLiteral("other.cfg"), "[General]\nx=1\n"));
        // Must be registered before the migration runs. QTest fails the test if the warning does
        // not come, so it is a required result here and not just silenced noise.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Failed to rename configuration file from .*other\\.cfg")));
        QCOMPARE(ConfigMigration::configVersionMigration([](const QString &) { return true; }),
            VersionMigrationResult::Migrated);
        // One backup for merrixdesk.cfg and one for other.cfg. The failed rename of other.cfg
        // neither prevents its backup nor changes the result, and the file stays in place.
        QCOMPARE(backups().size(), 2);
        QVERIFY(QFileInfo::exists(ConfigFile().configPath() + QStringLiteral("other.cfg")));
    }

    // With the warning switched on, the user decides in a real box: Continue deletes the settings
    // too new for this version, Quit changes nothing more.
    void warningBox_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("continue") << QStringLiteral("Continue");
        QTest::newRow("quit") << QStringLiteral("Quit");
    }

    void warningBox()
    {
        QFETCH(QString, button);
        writeSettings(QStringLiteral("34.0.0"), QStringLiteral("34.0.0"), true);
        QString boxText;
        // Scheduled before the migration starts, because the call below returns only after the box
        // has been answered.
        clickInMessageBoxWhenOpen(button, &boxText);
        const auto outcome = ConfigMigration::configVersionMigration(ConfigMigration::askToContinueInWarningBox);
        QVERIFY2(boxText.contains(QStringLiteral("configured in newer versions")), qPrintable(boxText));
        QVERIFY(boxText.contains(QStringLiteral("<b>deleting these settings</b>")));
        // Only the start of the backup's path is compared, since the time stamp after it is not
        // known here.
        QVERIFY(boxText.contains(ConfigFile().configPath() + QStringLiteral("merrixdesk.cfg.backup_")));

        const QSettings settings(settingsFile(), QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("clientPreviousVersion")).toString(), QStringLiteral("34.0.0"));
        if (button == QLatin1String("Continue")) {
            QCOMPARE(outcome, VersionMigrationResult::Migrated);
            // The whole group has to go, not just its version key.
            QVERIFY(settings.childGroups().indexOf(QStringLiteral("Accounts")) < 0);
            QCOMPARE(settings.value(QStringLiteral("clientVersion")).toString(), QStringLiteral("33.0.7stable"));
        } else {
            // After Quit the stored version is still 34.0.0 and so still differs from the running
            // one.
            QCOMPARE(outcome, VersionMigrationResult::Refused);
            QCOMPARE(settings.value(QStringLiteral("Accounts/version")).toInt(), 14);
            QCOMPARE(settings.value(QStringLiteral("clientVersion")).toString(), QStringLiteral("34.0.0"));
        }
    }

    // Folder entries of a newer version: a whole folder group of a newer layout goes when the user
    // continues; a single newer folder entry is only ignored.
    void newerFolderEntries()
    {
        {
            // The inner block destroys this QSettings, and so writes the file, before the
            // migration opens it.
            QSettings settings(settingsFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("clientVersion"), QStringLiteral("34.0.0"));
            settings.setValue(QStringLiteral("clientPreviousVersion"), QStringLiteral("34.0.0"));
            settings.setValue(QStringLiteral("showConfigBackupWarning"), true);
            // 13 is a version the migration accepts for the accounts group and for a single
            // account, so neither is a reason to delete the account.
            settings.setValue(QStringLiteral("Accounts/version"), 13);
            settings.setValue(QStringLiteral("Accounts/0/version"), 13);
            settings.setValue(QStringLiteral("Accounts/0/url"), QStringLiteral("https://cloud.example.org"));
            // The limit depends on the group: 2 is too new for Multifolders and has the whole
            // group deleted, while the folder entry f2 below has the same number and is kept.
            settings.setValue(QStringLiteral("Accounts/0/Multifolders/version"), 2);
            settings.setValue(QStringLiteral("Accounts/0/Multifolders/m1/localPath"), QStringLiteral("/home/u/M/"));
            // Too new like the 14 of the accounts group in writeSettings(), but on a single folder
            // entry it leads to no deletion.
            settings.setValue(QStringLiteral("Accounts/0/Folders/f1/version"), 14);
            settings.setValue(QStringLiteral("Accounts/0/Folders/f2/version"), 2);
        }
        QString boxText;
        clickInMessageBoxWhenOpen(QStringLiteral("Continue"), &boxText);
        QCOMPARE(ConfigMigration::configVersionMigration(ConfigMigration::askToContinueInWarningBox),
            VersionMigrationResult::Migrated);
        QVERIFY(boxText.contains(QStringLiteral("<b>deleting these settings</b>")));
        const QSettings settings(settingsFile(), QSettings::IniFormat);
        QVERIFY(!settings.contains(QStringLiteral("Accounts/0/Multifolders/m1/localPath")));
        QCOMPARE(settings.value(QStringLiteral("Accounts/0/Folders/f1/version")).toInt(), 14);
        QCOMPARE(settings.value(QStringLiteral("Accounts/0/Folders/f2/version")).toInt(), 2);
        QCOMPARE(
            settings.value(QStringLiteral("Accounts/0/url")).toString(), QStringLiteral("https://cloud.example.org"));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestConfigMigration)
#include "testconfigmigration.moc"
