// Virtual files in a folder with the suffix plug-in of the build: switching on and off, the one-time
// placeholder conversion, opening a placeholder, a plug-in that builds nothing (in a child process,
// with a test plug-in), and "Restore Files" keeping the placeholders of a virtual-files folder.
#include "childtestrun.h"
#include "folderfixture.h"
#include "folders/folderwatcher.h"
#include "guitestmain.h"
#include "removeallbox.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QSettings>

using namespace Qiv;
using namespace FolderTest;

namespace {

// Ending that a placeholder's file name carries after the full plain name, so "b.txt" waits on the
// disk as "b.txt.PalvorMerrix_virtual". The tests look for both names to tell a placeholder from a
// downloaded file.
const QString suffix = QStringLiteral(".PalvorMerrix_virtual");
// Environment variable that hands a child process its plug-in directory. initTestCase() reads it,
// and pluginThatBuildsNothing() sets it for the child.
constexpr char pluginDirVariable[] = "MERRIXDESK_TEST_VFS_PLUGIN_DIR";

// Finds the settings group of account 0 in which the folder is saved, or returns an empty string
// if none has it. A group counts only when it holds a localPath for the alias. The groups are
// tried in the order listed and the first match wins, so "FoldersWithPlaceholders" is returned
// only if the two groups before it have no such entry.
QString groupOf(const QString &alias)
{
    auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    settings->beginGroup(QStringLiteral("0"));
    for (const QString &group :
        {QStringLiteral("Folders"), QStringLiteral("Multifolders"), QStringLiteral("FoldersWithPlaceholders")}) {
        if (settings->childGroups().contains(group)
            && settings->value(group + QLatin1Char('/') + alias + QStringLiteral("/localPath")).isValid())
            return group;
    }
    return {};
}

} // namespace

// Each test builds its own FolderFixture with a fake server tree, runs the folder against it, and
// then compares the disk, the journal, the settings or the queue. The tests share only the plug-in
// path set in initTestCase(), which holds for the whole process; a test that needs another plug-in
// therefore has to run in a child process.
class TestFolderVfs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The library path has to be in place before a test asks for a suffix folder, as Qt
        // searches it for the plug-in. Without the variable the plug-in of the build is used.
        const QByteArray dir = qgetenv(pluginDirVariable);
        QCoreApplication::addLibraryPath(
            dir.isEmpty() ? QStringLiteral(VFS_SUFFIX_PLUGIN_DIR) : QString::fromLocal8Bit(dir));
    }

    void switchOnAndOff()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("a.txt"), QByteArray("a"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        QCOMPARE(groupOf(QStringLiteral("f")), QStringLiteral("Folders"));
        QVERIFY(folder->vfsState()->supportsSelectiveSync());

        folder->vfsState()->setVirtualFilesEnabled(true);
        QCOMPARE(folder->definition().virtualFilesMode, Vfs::WithSuffix);
        QCOMPARE(folder->vfs()->mode(), Vfs::WithSuffix);
        QVERIFY(folder->vfsState()->virtualFilesEnabled());
        QVERIFY(!folder->vfsState()->supportsSelectiveSync());
        // Switching on raises this flag, and it stays up until processSwitchedToVirtualFiles()
        // takes it down.
        QVERIFY(folder->vfsState()->hasSwitchedToVfs());
        QCOMPARE(groupOf(QStringLiteral("f")), QStringLiteral("FoldersWithPlaceholders"));
        folder->vfsState()->processSwitchedToVirtualFiles();
        QVERIFY(!folder->vfsState()->hasSwitchedToVfs());
        // The downloaded file stays, and a new server file comes as a placeholder.
        folder->vfsState()->setRootPinState(PinState::Unspecified);
        // The file is added only after the switch, so its first run already meets virtual files,
        // whereas a.txt was downloaded before.
        fixture.dav.tree.addFile(QStringLiteral("b.txt"), QByteArray("bbb"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        QCOMPARE(FolderFixture::readFile(folder->path() + QStringLiteral("a.txt")), QByteArray("a"));
        // Both names are checked, since the placeholder alone would not rule out a download beside
        // it.
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("b.txt") + suffix));
        QVERIFY(!QFile::exists(folder->path() + QStringLiteral("b.txt")));

        // Enabling again changes and saves nothing.
        const QByteArray settingsBefore = FolderFixture::readSettings();
        folder->vfsState()->setVirtualFilesEnabled(true);
        QCOMPARE(FolderFixture::readSettings(), settingsBefore);

        // Switching off removes the placeholders; the next run downloads the file.
        folder->vfsState()->setVirtualFilesEnabled(false);
        QCOMPARE(folder->definition().virtualFilesMode, Vfs::Off);
        // No run has taken place since the switch, so it is the switch itself that removes the
        // placeholder.
        QVERIFY(!QFile::exists(folder->path() + QStringLiteral("b.txt") + suffix));
        QCOMPARE(groupOf(QStringLiteral("f")), QStringLiteral("Folders"));
        folder->vfsState()->setRootPinState(PinState::AlwaysLocal);
        QVERIFY(FolderFixture::sync(folder));
        QCOMPARE(FolderFixture::readFile(folder->path() + QStringLiteral("b.txt")), QByteArray("bbb"));
        QCOMPARE(FolderFixture::readFile(folder->path() + QStringLiteral("a.txt")), QByteArray("a"));
    }

    // A folder read from the placeholders' group leaves it once virtual files are switched off: the
    // group exists so that older versions, which know nothing of placeholders, keep away from such
    // folders, and they can read this folder again now that it holds plain files.
    void switchedOffFolderLeavesThePlaceholdersGroup()
    {
        // The entry is written by hand, so that the folder starts out as one loaded from the
        // placeholders' group and not as one switched on in this session.
        FolderFixture fixture;
        const QString local = fixture.localFolder(QStringLiteral("v"));
        AccountManager::instance()->save(false);
        {
            // The block ends the life of the QSettings object, whose destructor writes the values
            // out, before setupFolders() reads the configuration.
            QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Accounts/0/FoldersWithPlaceholders/v"));
            settings.setValue(QStringLiteral("localPath"), local);
            settings.setValue(QStringLiteral("targetPath"), QStringLiteral("/"));
            settings.setValue(QStringLiteral("virtualFilesMode"), Vfs::modeToString(Vfs::WithSuffix));
            settings.setValue(
                QStringLiteral("securityScopedBookmarkData"), Utility::createSecurityScopedBookmarkData(local));
        }
        QCOMPARE(fixture.manager->setupFolders(), 1);
        Folder *folder = fixture.manager->folder(QStringLiteral("v"));
        QVERIFY(folder);
        QVERIFY(folder->vfsState()->virtualFilesEnabled());
        // Saving while virtual files are still on leaves the group as it is, so the move checked
        // below comes from the switch and not from saving.
        folder->saveToSettings();
        QCOMPARE(groupOf(QStringLiteral("v")), QStringLiteral("FoldersWithPlaceholders"));

        // The switch saves the folder by itself: the group has changed before saveToSettings() is
        // called again, and that later save must not bring the old group back.
        folder->vfsState()->setVirtualFilesEnabled(false);
        QCOMPARE(groupOf(QStringLiteral("v")), QStringLiteral("Folders"));
        folder->saveToSettings();
        QCOMPARE(groupOf(QStringLiteral("v")), QStringLiteral("Folders"));
    }

    // While a switch is pending the folder counts as neither virtual nor open to selective sync,
    // although its mode is already WithSuffix. The two answers are therefore not opposites, and
    // code must not derive one from the other.
    void pendingSwitchOffersNeither()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"), QStringLiteral("/"), Vfs::WithSuffix);
        QVERIFY(folder);
        QVERIFY(folder->vfsState()->virtualFilesEnabled());
        folder->vfsState()->setVfsOnOffSwitchPending(true);
        QVERIFY(!folder->vfsState()->virtualFilesEnabled());
        QVERIFY(!folder->vfsState()->supportsSelectiveSync());
    }

    // The conversion is remembered in the folder's own journal under "placeholders_corrected". The
    // value stays 0 for a folder without virtual files, which is left alone, and becomes 1 once a
    // virtual one has been converted.
    void placeholderConversionRunsOnce()
    {
        FolderFixture fixture;
        Folder *plain = fixture.addFolder(QStringLiteral("plain"));
        plain->vfsState()->correctPlaceholderFiles();
        QCOMPARE(plain->journalDb().keyValueStoreGetInt(QStringLiteral("placeholders_corrected"), 0), 0);
        QVERIFY(!plain->vfsState()->hasSwitchedToVfs());

        Folder *folder = fixture.addFolder(QStringLiteral("virtual"), QStringLiteral("/"), Vfs::WithSuffix);
        folder->vfsState()->correctPlaceholderFiles();
        QVERIFY(folder->vfsState()->hasSwitchedToVfs());
        QCOMPARE(folder->journalDb().keyValueStoreGetInt(QStringLiteral("placeholders_corrected"), 0), 1);
        // The flag is taken down between the two calls; otherwise it would still be up from the
        // first, and a second conversion could not be noticed.
        folder->vfsState()->processSwitchedToVirtualFiles();
        folder->vfsState()->correctPlaceholderFiles();
        QVERIFY(!folder->vfsState()->hasSwitchedToVfs());
    }

    void openingAPlaceholder()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("p.txt"), QByteArray("placeholder"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"), QStringLiteral("/"), Vfs::WithSuffix);
        // With the root online-only, the first run creates a placeholder for p.txt instead of
        // downloading it.
        folder->vfsState()->setRootPinState(PinState::OnlineOnly);
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("p.txt") + suffix));
        // With syncing off, a scheduled folder stays in the queue, where the test can look at it.
        // It is turned on again below to let the run go.
        fixture.manager->setSyncEnabled(false);

        // A name that is no placeholder schedules nothing.
        folder->vfsState()->implicitlyHydrateFile(QStringLiteral("missing.txt"));
        QVERIFY(fixture.manager->syncQueue()->items().isEmpty());

        // The journal knows the placeholder by its file name, suffix included.
        const QString placeholder = QStringLiteral("p.txt") + suffix;
        // The placeholder gets an online-only pin of its own first, so that the Unspecified found
        // afterwards must come from implicitlyHydrateFile().
        QVERIFY(folder->vfs()->setPinState(placeholder, PinState::OnlineOnly));
        folder->vfsState()->implicitlyHydrateFile(placeholder);
        const auto pin = folder->journalDb().internalPinStates().rawForPath(placeholder.toUtf8());
        QVERIFY(pin && *pin == PinState::Unspecified);
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb().getFileRecord(placeholder.toUtf8(), &record));
        // Opening a placeholder downloads nothing by itself: it marks the journal record for
        // download and queues the folder, and the run that follows fetches the content.
        QCOMPARE(record._type, TirvoEnums::ItemTypeVirtualFileDownload);
        QCOMPARE(fixture.manager->syncQueue()->items(), QList<SyncQueueItem *>({folder}));
        // The spy is connected before syncing is turned on, so that it is there when the queued
        // run ends.
        QSignalSpy finished(folder, &Folder::syncFinished);
        fixture.manager->setSyncEnabled(true);
        QVERIFY(finished.wait(TestTimeouts::wait));
        QCOMPARE(FolderFixture::readFile(folder->path() + QStringLiteral("p.txt")), QByteArray("placeholder"));

        // A plain file is not virtual.
        fixture.manager->setSyncEnabled(false);
        QVERIFY(FolderFixture::settle(folder));
        folder->vfsState()->implicitlyHydrateFile(QStringLiteral("p.txt"));
        QVERIFY(fixture.manager->syncQueue()->items().isEmpty());
    }

    void rootPinStateForcesAFullLocalDiscovery()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        // The second run is needed as a starting point: after the first alone, the style would be
        // FilesystemOnly with or without a new pin state.
        QVERIFY(FolderFixture::sync(folder));
        // The first run read the whole tree, the second only the journal.
        QCOMPARE(folder->syncEngine().lastLocalDiscoveryStyle(), LocalDiscoveryEnums::DatabaseAndFilesystem);
        // Off accepts the pin state without storing it; the next run reads the whole tree anyway.
        folder->vfsState()->setRootPinState(PinState::OnlineOnly);
        QVERIFY(FolderFixture::sync(folder));
        QCOMPARE(folder->syncEngine().lastLocalDiscoveryStyle(), LocalDiscoveryEnums::FilesystemOnly);
    }

    void restoreKeepsThePlaceholders()
    {
        FolderFixture fixture;
        for (int i = 0; i < 3; ++i)
            fixture.dav.tree.addFile(QStringLiteral("p%1.txt").arg(i), QByteArray("placeholder"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"), QStringLiteral("/"), Vfs::WithSuffix);
        folder->vfsState()->setRootPinState(PinState::OnlineOnly);
        // Turns on the question that the answer below replies to.
        ConfigFile().setPromptDeleteFiles(true);
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));

        // Every placeholder is deleted locally; the user restores them from the server. The emptied
        // file table makes the next run compare everything without a base: the files come back as
        // placeholders again, not as downloaded files.
        for (int i = 0; i < 3; ++i) {
            const QString placeholder = folder->path() + QStringLiteral("p%1.txt").arg(i) + suffix;
            QVERIFY(QFile::remove(placeholder));
            // The deletion is reported by hand, so the run does not depend on when the system's
            // own notice arrives.
            Q_EMIT folder->localChanges()->folderWatcher()->pathChanged(placeholder);
        }
        // The helper must exist before the run, because the question comes up in the middle of it.
        // answered() then proves that the box was really shown.
        RemoveAllBoxAnswer answer(QStringLiteral("Restore Files from Server"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(answer.answered());
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(!folder->syncPaused());
        for (int i = 0; i < 3; ++i) {
            const QString file = folder->path() + QStringLiteral("p%1.txt").arg(i);
            QVERIFY2(QFile::exists(file + suffix), qPrintable(file));
            QVERIFY(!QFile::exists(file));
            // The server must still have the files: the local deletions were not passed on.
            QVERIFY(fixture.dav.tree.contains(QStringLiteral("p%1.txt").arg(i)));
        }
    }

    // The parent process only starts this same test again in a child, with the variable naming the
    // other plug-in directory, and reports the text that comes back; an empty one means success.
    // Everything after the return runs in the child alone.
    void pluginThatBuildsNothing()
    {
        if (!TestHelpers::isChildRun()) {
            const QString failure = TestHelpers::runCurrentTestInChild(
                QString::fromLatin1(pluginDirVariable), QByteArray(VFS_NOVFS_PLUGIN_DIR));
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            return;
        }
        FolderFixture fixture;
        const QRegularExpression noVfs(QStringLiteral("does not create a Vfs instance"));
        // Each call covers one message, and two are expected: one from adding the virtual folder,
        // one from switching the plain folder on.
        QTest::ignoreMessage(QtCriticalMsg, noVfs);
        QTest::ignoreMessage(QtCriticalMsg, noVfs);
        QVERIFY(!fixture.addFolder(QStringLiteral("virtual"), QStringLiteral("/"), Vfs::WithSuffix));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        // The suffix mode still counts as available, so the failure shows only when an instance is
        // to be created.
        QCOMPARE(bestAvailableVfsMode(), Vfs::WithSuffix);
        folder->vfsState()->setVirtualFilesEnabled(true);
        // A failed switch leaves the folder with a usable Vfs in mode Off, not a null one, and its
        // definition goes back to Off too. The setup error then keeps it from syncing.
        QVERIFY(folder->vfs());
        QCOMPARE(folder->vfs()->mode(), Vfs::Off);
        QCOMPARE(folder->definition().virtualFilesMode, Vfs::Off);
        QCOMPARE(folder->syncResult().status(), SyncResult::SetupError);
        QVERIFY(!folder->syncResult().errorStrings().isEmpty());
        QVERIFY(!folder->canSync());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFolderVfs)
#include "testfoldervfs.moc"
