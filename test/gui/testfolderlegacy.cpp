// Folder definition files of old versions ("*.cfg" beside the settings file): read when the settings
// hold no account yet, each known account taking its own entries, saved in the current layout,
// excluded folders moved into the journal.
#include "folderfixture.h"
#include "guitestmain.h"

#include <QSettings>

using namespace Qiv;
using namespace FolderTest;

class TestFolderLegacy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void migration()
    {
        FolderFixture fixture;
        const QString id = fixture.accountState->account()->id();
        const QString legacyFile = ConfigFile().configPath() + QStringLiteral("old folders.cfg");
        const auto entry = [&](const QString &accountId, const QString &group, const QString &alias) {
            return QStringLiteral("Accounts/%1/%2/%3/").arg(accountId, group, alias);
        };
        {
            QSettings legacy(legacyFile, QSettings::IniFormat);
            const QString f = entry(id, QStringLiteral("Folders"), QStringLiteral("docs"));
            legacy.setValue(f + QStringLiteral("localPath"), fixture.localFolder(QStringLiteral("docs")));
            legacy.setValue(f + QStringLiteral("targetPath"), QStringLiteral("/Documents"));
            legacy.setValue(f + QStringLiteral("journalPath"), QStringLiteral(".sync_legacy.db"));
            legacy.setValue(f + QStringLiteral("paused"), true);
            legacy.setValue(f + QStringLiteral("blackList"), QStringList {QStringLiteral("/Photos/")});
            const QString noTarget = entry(id, QStringLiteral("Folders"), QStringLiteral("incomplete"));
            legacy.setValue(noTarget + QStringLiteral("localPath"), fixture.localFolder(QStringLiteral("x")));
            legacy.setValue(noTarget + QStringLiteral("journalPath"), QStringLiteral(".sync_x.db"));
            const QString multi = entry(id, QStringLiteral("Multifolders"), QStringLiteral("multi"));
            legacy.setValue(multi + QStringLiteral("localPath"), fixture.localFolder(QStringLiteral("m")));
            legacy.setValue(multi + QStringLiteral("targetPath"), QStringLiteral("/"));
            legacy.setValue(multi + QStringLiteral("journalPath"), QStringLiteral(".sync_m.db"));
            const QString other = entry(QStringLiteral("someone-else"), QStringLiteral("Folders"), QStringLiteral("o"));
            legacy.setValue(other + QStringLiteral("localPath"), fixture.localFolder(QStringLiteral("o")));
            legacy.setValue(other + QStringLiteral("targetPath"), QStringLiteral("/"));
            legacy.setValue(other + QStringLiteral("journalPath"), QStringLiteral(".sync_o.db"));
        }
        QSignalSpy listChanged(fixture.manager.get(), &FolderMan::folderListChanged);

        QCOMPARE(fixture.manager->setupFolders(), 1);
        QCOMPARE(listChanged.count(), 2); // emptied first, then once after the migration
        Folder *folder = fixture.manager->folder(QStringLiteral("docs"));
        QVERIFY(folder);
        QCOMPARE(folder->remotePath(), QStringLiteral("/Documents"));
        QCOMPARE(folder->definition().virtualFilesMode, Vfs::Off);
        QVERIFY(folder->syncPaused());
        bool ok = false;
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList {QStringLiteral("Photos/")});
        // Saved in the current layout; the old file loses only its list of excluded folders.
        QVERIFY(FolderFixture::readSettings().contains("docs\\targetPath=/Documents"));
        QSettings legacy(legacyFile, QSettings::IniFormat);
        QVERIFY(!legacy.contains(entry(id, QStringLiteral("Folders"), QStringLiteral("docs")) + "blackList"));
        QVERIFY(legacy.contains(entry(id, QStringLiteral("Folders"), QStringLiteral("docs")) + "localPath"));

        // The next start loads the folder from the settings; the old file is not read again.
        QFile::remove(legacyFile);
        fixture.manager->unloadAndDeleteAllFolders();
        QCOMPARE(fixture.manager->setupFolders(), 1);
        QCOMPARE(fixture.manager->map().firstKey(), QStringLiteral("docs"));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFolderLegacy)
#include "testfolderlegacy.moc"
