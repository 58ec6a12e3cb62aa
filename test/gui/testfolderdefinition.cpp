// Folder definitions in the settings file: alias escaping, path normalisation, what load and save
// read and write, the folder group a folder is saved in, the journal names and their migrations, and
// what start-up loads: entries that are too new, and entries without grant data.
#include "config/theme.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "macsandboxpersistentaccess.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QSettings>

using namespace Qiv;
using namespace FolderTest;

namespace {

/// The settings of the first account's group.
std::unique_ptr<QSettings> accountSettings()
{
    // The caller owns the returned object, which stands inside "Accounts/0". Keys and groups are
    // relative to that place, and a group the caller opens has to be ended before it opens a
    // sibling.
    auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    settings->beginGroup(QStringLiteral("0"));
    return settings;
}

// The names of the first account's folder groups that have an entry for the alias, in the fixed
// order below; an empty list means that the folder is not saved there. The alias has to be passed
// in its escaped form, since that is how the entry is named in the file.
QStringList groupsHolding(const QString &escapedAlias)
{
    QStringList groups;
    auto settings = accountSettings();
    for (const QString &group :
        {QStringLiteral("Folders"), QStringLiteral("Multifolders"), QStringLiteral("FoldersWithPlaceholders")}) {
        settings->beginGroup(group);
        // childGroups() lists entries and leaves out plain keys, so a "version" key directly in a
        // folder group is not taken for a folder.
        if (settings->childGroups().contains(escapedAlias))
            groups.append(group);
        // Without this the next beginGroup() would open "Folders/Multifolders" instead of a
        // sibling, and would find nothing.
        settings->endGroup();
    }
    return groups;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot named with "_data" supplies the rows for the
// one it is named after. The tests of load and save use a file in a temporary directory; the tests
// of the folder manager write entries into the real configuration file and then let setupFolders()
// read them as at start-up.
class TestFolderDefinition : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Twelve characters have a token framed by double underscores; other characters, such as the
    // space in "Docs/Work: A", stay as they are. The slash matters most: QSettings reads it as a
    // group separator, so an unescaped alias "a/b" would become a group "b" inside "a".
    void escapeAlias_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << "0"
                               << "0";
        QTest::newRow("slash and colon") << "Docs/Work: A"
                                         << "Docs__SLASH__Work__COLON__ A";
        QTest::newRow("a/b:c") << "a/b:c"
                               << "a__SLASH__b__COLON__c";
        QTest::newRow("every character") << "/\\?%*:|\"<>[]"
                                         << "__SLASH____BSLASH____QMARK____PERCENT____STAR____COLON____PIPE____QUOTE__"
                                            "__LESS_THAN____GREATER_THAN____PAR_OPEN____PAR_CLOSE__";
    }

    void escapeAlias()
    {
        QFETCH(QString, alias);
        QFETCH(QString, escaped);
        QCOMPARE(FolderDefinition::escapeAlias(alias), escaped);
        QCOMPARE(FolderDefinition::unescapeAlias(escaped), alias);
    }

    // Unescaping reverses escaping only for an alias that does not itself spell a token. Here the
    // alias already contains the text for a colon, which cannot be told from an escaped colon.
    void tokenInAliasComesBackAsCharacter()
    {
        QCOMPARE(FolderDefinition::unescapeAlias(FolderDefinition::escapeAlias(QStringLiteral("x__COLON__y"))),
            QStringLiteral("x:y"));
    }

    // A local path gets a slash at its end unless it has one. A target path gets one at its start
    // and loses a single one at its end, so "Photos//" becomes "/Photos/". The root and the empty
    // path both give "/" instead of an empty target.
    void preparePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("target");
        QTest::newRow("no slashes") << "Photos"
                                    << "Photos/"
                                    << "/Photos";
        QTest::newRow("trailing slash") << "Photos/"
                                        << "Photos/"
                                        << "/Photos";
        QTest::newRow("two trailing slashes") << "Photos//"
                                              << "Photos//"
                                              << "/Photos/";
        QTest::newRow("root") << "/"
                              << "/"
                              << "/";
        QTest::newRow("empty") << ""
                               << "/"
                               << "/";
        QTest::newRow("absolute") << "/Users/a/Sync"
                                  << "/Users/a/Sync/"
                                  << "/Users/a/Sync";
    }

    void preparePaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, local);
        QFETCH(QString, target);
        QCOMPARE(FolderDefinition::prepareLocalPath(path), local);
        QCOMPARE(FolderDefinition::prepareTargetPath(path), target);
    }

    // The column "keys" holds raw lines for the entry, and "warned" says whether load() has to
    // report an unknown mode. The key virtualFilesMode wins over the legacy usePlaceholders; the
    // legacy key decides when it stands alone, and its value true also sets upgradeVfsMode. An
    // unknown mode falls back to off, and the names are case-sensitive, so "Suffix" is unknown.
    void loadDefaultsAndModes_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("upgrade");
        QTest::addColumn<bool>("warned");
        QTest::newRow("no keys") << "" << int(Vfs::Off) << false << false;
        QTest::newRow("suffix") << "virtualFilesMode=suffix\nusePlaceholders=false" << int(Vfs::WithSuffix) << false
                                << false;
        QTest::newRow("legacy placeholders") << "usePlaceholders=true" << int(Vfs::WithSuffix) << true << false;
        QTest::newRow("legacy without placeholders") << "usePlaceholders=false" << int(Vfs::Off) << false << false;
        QTest::newRow("xattr") << "virtualFilesMode=xattr" << int(Vfs::Off) << false << true;
        QTest::newRow("capital Suffix") << "virtualFilesMode=Suffix" << int(Vfs::Off) << false << true;
    }

    void loadDefaultsAndModes()
    {
        QFETCH(QString, keys);
        QFETCH(int, mode);
        QFETCH(bool, upgrade);
        QFETCH(bool, warned);
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("entry.ini"));
        {
            // The inner scope closes the file, and so flushes it, before QSettings reads it.
            QFile ini(file);
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write("[a__SLASH__b]\n" + keys.toUtf8() + "\n");
        }
        QSettings settings(file, QSettings::IniFormat);
        // load() reads its keys relative to the open group. The alias comes from the name passed
        // beside it, which load() unescapes to "a/b".
        settings.beginGroup(QStringLiteral("a__SLASH__b"));
        // The expected message has to be announced before load() runs; Qt Test then fails the row
        // if it does not arrive.
        if (warned)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("^Unknown virtualFilesMode: .* assuming 'off'")));
        FolderDefinition definition;
        QVERIFY(FolderDefinition::load(settings, QStringLiteral("a__SLASH__b"), &definition));
        QCOMPARE(definition.alias, QStringLiteral("a/b"));
        QCOMPARE(int(definition.virtualFilesMode), mode);
        QCOMPARE(definition.upgradeVfsMode, upgrade);
        // The defaults show only where the entry has no keys at all. Such an entry still loads,
        // with "/" for both paths, which is also what the path functions give for empty text, and
        // with hidden files ignored.
        if (keys.isEmpty()) {
            QCOMPARE(definition.localPath, QStringLiteral("/"));
            QCOMPARE(definition.targetPath, QStringLiteral("/"));
            QVERIFY(definition.journalPath.isEmpty());
            QVERIFY(!definition.paused);
            QVERIFY(definition.ignoreHiddenFiles);
            QVERIFY(definition.navigationPaneClsid.isNull());
            QVERIFY(definition.securityScopedBookmarkData.isEmpty());
        }
    }

    // The version written depends on the mode: 2 for off and suffix, 3 for wincfapi.
    void saveAndLoadRoundTrip_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("version");
        QTest::newRow("off") << int(Vfs::Off) << 2;
        QTest::newRow("suffix") << int(Vfs::WithSuffix) << 2;
        QTest::newRow("wincfapi") << int(Vfs::WindowsCfApi) << 3;
    }

    void saveAndLoadRoundTrip()
    {
        QFETCH(int, mode);
        QFETCH(int, version);
        QTemporaryDir folder;
        QSettings settings(folder.filePath(QStringLiteral("entry.ini")), QSettings::IniFormat);
        FolderDefinition definition;
        definition.alias = QStringLiteral("Docs/Work: A");
        definition.localPath = QStringLiteral("/data/sync/");
        definition.journalPath = QStringLiteral(".sync_0123456789ab.db");
        definition.targetPath = QStringLiteral("/Photos/2024");
        definition.paused = true;
        definition.ignoreHiddenFiles = false;
        definition.virtualFilesMode = Vfs::Mode(mode);
        definition.navigationPaneClsid = QUuid::createUuid();
        // The length is given because the data starts with a zero byte: one zero, five letters and
        // one last byte make 7. Without it the constructor would stop at the zero and give an
        // empty array, and the round trip would not cover binary grant data.
        definition.securityScopedBookmarkData = QByteArray("\0grant\xff", 7);
        settings.beginGroup(FolderDefinition::escapeAlias(definition.alias));
        // A legacy key left over from before must not win after the save. If it did, the "off" row
        // would come back with the suffix mode.
        settings.setValue(QStringLiteral("usePlaceholders"), true);
        FolderDefinition::save(settings, definition);
        QCOMPARE(settings.value(QStringLiteral("version")).toInt(), version);
        FolderDefinition loaded;
        // The group is still the one opened for the save, and the name passed is its escaped form;
        // the comparison below therefore also covers the alias, which has to come back with its
        // slash and colon.
        FolderDefinition::load(settings, QStringLiteral("Docs__SLASH__Work__COLON__ A"), &loaded);
        QCOMPARE(loaded, definition);

        // A definition without id and grant removes the keys an earlier save wrote.
        definition.navigationPaneClsid = QUuid();
        definition.securityScopedBookmarkData.clear();
        FolderDefinition::save(settings, definition);
        QVERIFY(!settings.contains(QStringLiteral("navigationPaneClsid")));
        QVERIFY(!settings.contains(QStringLiteral("securityScopedBookmarkData")));
    }

    // A relative journal path is appended to localPath, which brings the slash between them; an
    // absolute one is returned as it is, whatever the local path.
    void absoluteJournalPath()
    {
        FolderDefinition definition;
        definition.localPath = QStringLiteral("/data/sync/");
        definition.journalPath = QStringLiteral(".sync_abc.db");
        QCOMPARE(definition.absoluteJournalPath(), QStringLiteral("/data/sync/.sync_abc.db"));
        definition.journalPath = QStringLiteral("/elsewhere/journal.db");
        QCOMPARE(definition.absoluteJournalPath(), QStringLiteral("/elsewhere/journal.db"));
    }

    void journalNamesDifferPerRemoteFolder()
    {
        FolderFixture fixture;
        const auto a = fixture.definition(QStringLiteral("a"), QStringLiteral("/A"));
        // The copy differs from the first definition in its target path alone, so a difference
        // between the names can come only from there. Two folders at one local path with different
        // remote folders thus get separate journals.
        auto b = a;
        b.targetPath = QStringLiteral("/B");
        const QString nameA = a.defaultJournalPath(fixture.dav.account);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\.sync_[0-9a-f]{12}\\.db$")).match(nameA).hasMatch(),
            qPrintable(nameA));
        QVERIFY(nameA != b.defaultJournalPath(fixture.dav.account));
    }

    void pathsAndNames()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("sync"), QStringLiteral("/Photos/2024"));
        QVERIFY(folder);
        QVERIFY(folder->path().endsWith(QLatin1String("/sync/")));
        QCOMPARE(folder->cleanPath() + QLatin1Char('/'), folder->path());
        QCOMPARE(folder->remotePathTrailingSlash(), QStringLiteral("/Photos/2024/"));
        QCOMPARE(folder->shortGuiRemotePathOrAppName(), QStringLiteral("Photos/2024"));
        QCOMPARE(folder->sidebarDisplayName(), QStringLiteral("Photos/2024"));
        // The remote URL has no slash at its end, unlike remotePathTrailingSlash(), and the path
        // in the journal is relative to the remote folder, without a slash at its start:
        // "/Photos/2024/a/b.txt" becomes "a/b.txt".
        QCOMPARE(folder->remoteUrl().path(), TestHelpers::DavServer::davRoot + QStringLiteral("/Photos/2024"));
        QCOMPARE(folder->fulllRemotePathToPathInSyncJournalDb(QStringLiteral("/Photos/2024/a/b.txt")),
            QStringLiteral("a/b.txt"));
        QCOMPARE(folder->shortGuiLocalPath(), QDir::toNativeSeparators(folder->cleanPath()));

        // A folder that syncs the root of the account has no remote name to show, so the
        // application's name stands in for it.
        Folder *root = fixture.addFolder(QStringLiteral("root"));
        QCOMPARE(root->shortGuiRemotePathOrAppName(), Theme::instance()->appNameGUI());
    }

    void settingsGroupChoice()
    {
        FolderFixture fixture;
        // The second account is on the same server under another user, and its settings are in the
        // group "1", beside the "0" that groupsHolding() looks into.
        const auto second = AccountManager::instance()->addAccount(TestHelpers::makeAccount(
            fixture.dav.server.url(), new TestHelpers::TestCredentials(QStringLiteral("bob"))));
        FolderFixture::connect(second);

        // The first folder at a local path goes to "Folders", a second one of another account to
        // "Multifolders".
        Folder *first = fixture.addFolder(QStringLiteral("shared"));
        // The same local path as the first folder, under another alias; the shared path is what
        // sends this folder to "Multifolders".
        auto definition = fixture.definition(QStringLiteral("shared"));
        definition.alias = QStringLiteral("other");
        Folder *other = fixture.manager->addFolder(second, definition);
        QVERIFY(first && other);
        QCOMPARE(groupsHolding(QStringLiteral("shared")), QStringList {QStringLiteral("Folders")});
        auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
        QVERIFY(settings->childGroups().contains(QStringLiteral("1")));
        settings->beginGroup(QStringLiteral("1/Multifolders"));
        QCOMPARE(settings->childGroups(), QStringList {QStringLiteral("other")});
        settings.reset();

        // Once the first one is gone, the next save puts the other in "Folders".
        fixture.manager->removeFolder(first);
        QCOMPARE(groupsHolding(QStringLiteral("shared")), QStringList());
        other->saveToSettings();
        // A fresh object starts at "Accounts" again; the earlier one was left inside
        // "1/Multifolders", where the group opened next would have been nested.
        settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
        settings->beginGroup(QStringLiteral("1/Folders"));
        QCOMPARE(settings->childGroups(), QStringList {QStringLiteral("other")});
        settings.reset();
        // The folder goes before the account it belongs to. The account manager is shared by the
        // whole process, so an account left in it would change the account numbers the later tests
        // rely on.
        fixture.manager->removeFolder(other);
        AccountManager::instance()->deleteAccount(second);
    }

    // Three kinds of entry are set up. Entry 2 has too high a version of its own: it is skipped,
    // but its alias stays reserved. Entry 5 is in a group that is too new as a whole: it is
    // skipped and its alias is not reserved. Entry 3, from the legacy placeholders group, is the
    // one that loads.
    void tooNewEntriesAreSkippedAndReserved()
    {
        FolderFixture fixture;
        const QString local = fixture.localFolder(QStringLiteral("new"));
        const QString old = fixture.localFolder(QStringLiteral("old"));
        const QByteArray grant = Utility::createSecurityScopedBookmarkData(old);
        QVERIFY(!grant.isEmpty());
        // The account has to be in the file before folder entries are added under its group "0".
        AccountManager::instance()->save(false);
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Accounts/0"));
        settings.setValue(QStringLiteral("Folders/2/localPath"), local);
        settings.setValue(QStringLiteral("Folders/2/targetPath"), QStringLiteral("/"));
        settings.setValue(QStringLiteral("Folders/2/version"), 14);
        // This key belongs to the group itself, not to an entry, and makes the whole group too
        // new.
        settings.setValue(QStringLiteral("Multifolders/version"), 2);
        settings.setValue(QStringLiteral("Multifolders/5/localPath"), local);
        settings.setValue(QStringLiteral("FoldersWithPlaceholders/3/localPath"), old);
        settings.setValue(QStringLiteral("FoldersWithPlaceholders/3/targetPath"), QStringLiteral("/"));
        settings.setValue(QStringLiteral("FoldersWithPlaceholders/3/virtualFilesMode"), QStringLiteral("off"));
        settings.setValue(QStringLiteral("FoldersWithPlaceholders/3/securityScopedBookmarkData"), grant);
        // Writes the entries to the file before the manager reads them.
        settings.sync();

        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("Folder structure .*Multifolders.* is too new, ignoring")));
        QCOMPARE(fixture.manager->setupFolders(), 1);
        QVERIFY(fixture.manager->folder(QStringLiteral("3")));
        QVERIFY(!fixture.manager->folder(QStringLiteral("3"))->sandboxAccess()->needsSandboxBookmark());
        QCOMPARE(fixture.manager->reservedFolderAliases(), QSet<QString> {QStringLiteral("2")});
        // Loaded folders with grant data are queued.
        QCOMPARE(fixture.manager->syncQueue()->items().size(), 1);

        // A new folder that asks for the reserved alias gets the next free number.
        auto definition = fixture.definition(QStringLiteral("added"));
        // The alias 2 is reserved and 3 belongs to the loaded folder, which leaves 4. Had the new
        // folder taken 2, saving it would have overwritten the entry that was skipped.
        definition.alias = QStringLiteral("2");
        Folder *added = fixture.manager->addFolder(fixture.accountState.data(), definition);
        QCOMPARE(added->alias(), QStringLiteral("4"));
        // sync() also takes in what other settings objects wrote, so the check sees the file as it
        // is after the new folder was saved.
        settings.sync();
        QCOMPARE(settings.value(QStringLiteral("Folders/2/version")).toInt(), 14);
    }

    // Two accounts whose folders have the same alias: the one loaded second gets a free number that
    // names no entry of its account, and its entry moves there. A save (a pause) and the next start
    // find the same two folders, and the other entries of the account are untouched.
    void aliasTakenByAnotherAccount()
    {
        FolderFixture fixture;
        const auto bob = AccountManager::instance()->addAccount(TestHelpers::makeAccount(
            fixture.dav.server.url(), new TestHelpers::TestCredentials(QStringLiteral("bob"))));
        FolderFixture::connect(bob);
        AccountManager::instance()->save(false);
        QCOMPARE(bob->account()->id(), QStringLiteral("1"));
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        // The name serves both as the local folder and as the remote path, so the remote path
        // later tells which entry a loaded folder came from, whatever alias it got.
        const auto addEntry = [&](const QString &group, const QString &name) {
            settings.setValue(group + QStringLiteral("/localPath"), fixture.localFolder(name));
            settings.setValue(group + QStringLiteral("/targetPath"), QString(QLatin1Char('/') + name));
        };
        addEntry(QStringLiteral("Accounts/0/Folders/0"), QStringLiteral("alices"));
        addEntry(QStringLiteral("Accounts/1/Folders/0"), QStringLiteral("bobs"));
        addEntry(QStringLiteral("Accounts/1/Multifolders/1"), QStringLiteral("bobs-second"));
        settings.sync();

        // The first account's folder keeps 0, so the second account's entry 0 needs another
        // number. 1 is not used by a loaded folder yet, but it names the entry in the second
        // account's "Multifolders", so the choice falls on 2.
        QCOMPARE(fixture.manager->setupFolders(), 3);
        // Called again after the reload, it reads the manager's folders as they are then. The map
        // is sorted by alias, so the order of loading does not affect the comparison.
        const auto targets = [&fixture] {
            QMap<QString, QString> targets;
            for (const Folder *folder : fixture.manager->map())
                targets.insert(folder->alias(), folder->remotePath());
            return targets;
        };
        const QMap<QString, QString> loaded {{QStringLiteral("0"), QStringLiteral("/alices")},
            {QStringLiteral("1"), QStringLiteral("/bobs-second")}, {QStringLiteral("2"), QStringLiteral("/bobs")}};
        QCOMPARE(targets(), loaded);
        fixture.manager->folder(QStringLiteral("2"))->setSyncPaused(true);

        // Unloading and setting up again stands for the next start: the folders come from the
        // settings alone. That folder 2 is still paused shows that the pause was saved under its
        // new alias and read back from there.
        fixture.manager->unloadAndDeleteAllFolders();
        QCOMPARE(fixture.manager->setupFolders(), 3);
        QCOMPARE(targets(), loaded);
        QVERIFY(fixture.manager->folder(QStringLiteral("2"))->syncPaused());
        settings.sync();
        settings.beginGroup(QStringLiteral("Accounts/1"));
        QCOMPARE(settings.value(QStringLiteral("Folders/2/targetPath")).toString(), QStringLiteral("/bobs"));
        QCOMPARE(
            settings.value(QStringLiteral("Multifolders/1/targetPath")).toString(), QStringLiteral("/bobs-second"));
        // The old entry has to be gone. If it stayed, the next start would find the same folder in
        // two entries and load four instead of three.
        QVERIFY(!settings.contains(QStringLiteral("Folders/0/targetPath")));
        settings.endGroup();
        QCOMPARE(
            settings.value(QStringLiteral("Accounts/0/Folders/0/targetPath")).toString(), QStringLiteral("/alices"));
        fixture.manager->unloadAndDeleteAllFolders();
        AccountManager::instance()->deleteAccount(bob);
    }

    void entryWithoutGrantLoadsButIsNotScheduled()
    {
        FolderFixture fixture;
        // The recorder has to exist before setupFolders(), or it would miss the messages sent
        // during loading.
        GuiLogRecorder log;
        AccountManager::instance()->save(false);
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Accounts/0/Folders/0"));
        settings.setValue(QStringLiteral("localPath"), fixture.localFolder(QStringLiteral("nogrant")));
        settings.setValue(QStringLiteral("targetPath"), QStringLiteral("/"));
        settings.sync();

        // A missing grant does not stop the folder from loading. It is there with its alias and
        // definition but stays out of the queue until access is granted.
        QCOMPARE(fixture.manager->setupFolders(), 1);
        Folder *folder = fixture.manager->folder(QStringLiteral("0"));
        QVERIFY(folder->sandboxAccess()->needsSandboxBookmark());
        QVERIFY(fixture.manager->syncQueue()->items().isEmpty());
        // The journal name was filled in, and the message asks for the grant, once per folder group.
        QCOMPARE(folder->definition().journalPath, folder->definition().defaultJournalPath(fixture.dav.account));
        // The three messages match the three folder groups, although just one of them has an entry
        // here; the check waits, as the messages need not have arrived when setupFolders()
        // returns.
        QTRY_COMPARE(log.messages.size(), 3);
        QCOMPARE(
            log.messages.first(), QStringLiteral("Please open the app settings to grant access to the sync folders."));
    }

    // Three journal settings meet start-up: "abs" has a journal outside its folder, which is moved
    // in under the default name; "legacy" has an old name without a file, which is replaced by the
    // default name; "kept" has the same old name with a file behind it, and keeps it.
    void journalRenames()
    {
        FolderFixture fixture;
        const QString local = fixture.localFolder(QStringLiteral("j"));
        const QByteArray grant = Utility::createSecurityScopedBookmarkData(local);
        const QString outside = fixture.dir.filePath(QStringLiteral("old-journal.db"));
        QVERIFY(FolderFixture::writeFile(outside, "journal"));
        // SQLite keeps recent changes in this file beside the database, so it has to leave the old
        // place together with the journal.
        QVERIFY(FolderFixture::writeFile(outside + QStringLiteral("-wal"), "wal"));
        AccountManager::instance()->save(false);
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Accounts/0/Multifolders"));
        settings.setValue(QStringLiteral("abs/localPath"), local);
        settings.setValue(QStringLiteral("abs/journalPath"), outside);
        // All three entries get a grant, so a missing one cannot be the reason why the relocated
        // folder is not queued.
        settings.setValue(QStringLiteral("abs/securityScopedBookmarkData"), grant);
        settings.setValue(QStringLiteral("legacy/localPath"), fixture.localFolder(QStringLiteral("legacy")));
        settings.setValue(QStringLiteral("legacy/journalPath"), QStringLiteral("._sync_0123456789ab.db"));
        settings.setValue(QStringLiteral("legacy/securityScopedBookmarkData"),
            Utility::createSecurityScopedBookmarkData(fixture.localFolder(QStringLiteral("legacy"))));
        settings.setValue(QStringLiteral("kept/localPath"), fixture.localFolder(QStringLiteral("kept")));
        settings.setValue(QStringLiteral("kept/journalPath"), QStringLiteral("._sync_0123456789ab.db"));
        settings.setValue(QStringLiteral("kept/securityScopedBookmarkData"),
            Utility::createSecurityScopedBookmarkData(fixture.localFolder(QStringLiteral("kept"))));
        settings.sync();
        // The file's presence is what separates "kept" from "legacy", so it has to exist before
        // setupFolders() runs; being empty is enough. The path needs no separator because
        // localFolder() returns one at its end.
        QVERIFY(FolderFixture::writeFile(
            fixture.localFolder(QStringLiteral("kept")) + QStringLiteral("._sync_0123456789ab.db"), ""));

        QCOMPARE(fixture.manager->setupFolders(), 3);
        Folder *absolute = fixture.manager->folder(QStringLiteral("abs"));
        const QString defaultName = absolute->definition().defaultJournalPath(fixture.dav.account);
        QCOMPARE(absolute->definition().journalPath, defaultName);
        QVERIFY(!QFile::exists(outside));
        QVERIFY(!QFile::exists(outside + QStringLiteral("-wal")));
        QVERIFY(QFile::exists(local + defaultName));
        // The relocated folder is saved and not queued.
        QVERIFY(!fixture.manager->syncQueue()->items().contains(absolute));
        // The key below is given from the top of the file, so the group opened for writing the
        // entries has to be ended first.
        settings.endGroup();
        settings.sync();
        // Alone at its local path, it is saved in "Folders".
        QCOMPARE(settings.value(QStringLiteral("Accounts/0/Folders/abs/journalPath")).toString(), defaultName);

        Folder *legacy = fixture.manager->folder(QStringLiteral("legacy"));
        QCOMPARE(legacy->definition().journalPath, legacy->definition().defaultJournalPath(fixture.dav.account));
        QCOMPARE(fixture.manager->folder(QStringLiteral("kept"))->definition().journalPath,
            QStringLiteral("._sync_0123456789ab.db"));
    }
};

// The moc file is included after the class because Q_OBJECT is used in a source file here, not in
// a header.
MERRIXDESK_GUI_TEST_MAIN(TestFolderDefinition)
#include "testfolderdefinition.moc"
