// The virtual-files interface: mode names, the "off" mode, pin states and availability kept in the
// journal, and finding, checking and loading mode plug-ins.
#include "discovery/syncfileitem.h"
#include "journaltestsupport.h"
#include "plugin.h"
#include "syncjournaldb.h"
#include "vfs.h"
#include "vfsoff.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;

namespace {
// A VfsOff that exposes the journal helpers of the base class and remembers how it was started.
class JournalVfs : public VfsOff
{
public:
    using Vfs::availabilityInDb;
    using Vfs::pinStateInDb;
    using Vfs::setPinStateInDb;

    // With a journal the object starts itself at once, with parameters that hold nothing but that
    // journal. The members below are already initialized and the object is a JournalVfs while this
    // body runs, so the startImpl override is reached and starts is 1 afterwards. Without a
    // journal the caller has to call start.
    explicit JournalVfs(SyncJournalDb *journal = nullptr)
    {
        if (journal) {
            VfsSetupParams params;
            params.journal = journal;
            start(params);
        }
    }

    int starts = 0;
    QString rootSeenAtStart;
    VfsSetupParams startedWith;

protected:
    void startImpl(const VfsSetupParams &params) override
    {
        ++starts;
        // Reads the root through setupParams and not from the argument, so the recorded value
        // shows whether the parameters had been stored before this hook ran. An empty string here
        // would mean that they came too late.
        rootSeenAtStart = setupParams().localRootPath;
        startedWith = params;
    }
};

QString pluginFolder(const QString &variant)
{
    return QStringLiteral(VFS_TEST_PLUGIN_DIR "/") + variant;
}

// Points the plug-in loader at one variant's folder only.
void usePluginFolder(const QString &variant)
{
    // The list is replaced as a whole and belongs to the application, so it stays in force after
    // the test that set it. Each test that looks for plug-ins therefore chooses its folder before
    // the first lookup.
    QCoreApplication::setLibraryPaths({pluginFolder(variant)});
}

QRegularExpression pattern(const QString &text)
{
    // Fixes the start of the message and leaves its end open, so a pattern may stop before a
    // variable tail. The text is a regular expression: an unescaped dot in it matches any
    // character.
    return QRegularExpression(QStringLiteral("^") + text);
}
} // namespace

// Qt Test calls the private slots one after the other. A slot whose name ends in _data is not a
// test but fills the table for the slot with the same stem, which then runs once per row. A
// QVERIFY or QCOMPARE that fails returns from the slot, so the lines after it can rely on what it
// checked.
class TestVfs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void modeTexts_data()
    {
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::addColumn<QString>("text");
        QTest::newRow("off") << Vfs::Off << QStringLiteral("off");
        QTest::newRow("suffix") << Vfs::WithSuffix << QStringLiteral("suffix");
        QTest::newRow("wincfapi") << Vfs::WindowsCfApi << QStringLiteral("wincfapi");
        QTest::newRow("xattr") << Vfs::XAttr << QStringLiteral("xattr");
        // The cast makes a mode that the name table does not hold. It gets the text of Off and not
        // an empty one, so the text alone cannot tell the two apart.
        QTest::newRow("outside the table") << static_cast<Vfs::Mode>(9) << QStringLiteral("off");
    }

    void modeTexts()
    {
        QFETCH(Vfs::Mode, mode);
        QFETCH(QString, text);
        QCOMPARE(Vfs::modeToString(mode), text);
    }

    void modeFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("known");
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::newRow("off") << QStringLiteral("off") << true << Vfs::Off;
        QTest::newRow("suffix") << QStringLiteral("suffix") << true << Vfs::WithSuffix;
        QTest::newRow("wincfapi") << QStringLiteral("wincfapi") << true << Vfs::WindowsCfApi;
        // The two directions are not symmetric: modeToString gives xattr for XAttr, yet
        // modeFromString finds no mode for that text, so XAttr does not survive a trip through its
        // name.
        QTest::newRow("xattr is not read back") << QStringLiteral("xattr") << false << Vfs::Off;
        // The text is compared whole and as it stands: another case, a leading space or an empty
        // string gives no mode at all, which is not the same as Off.
        QTest::newRow("capital letter") << QStringLiteral("Suffix") << false << Vfs::Off;
        QTest::newRow("empty") << QString() << false << Vfs::Off;
        QTest::newRow("padded") << QStringLiteral(" off") << false << Vfs::Off;
    }

    void modeFromText()
    {
        QFETCH(QString, text);
        QFETCH(bool, known);
        QFETCH(Vfs::Mode, mode);
        const auto parsed = Vfs::modeFromString(text);
        QCOMPARE(bool(parsed), known);
        if (known)
            QCOMPARE(*parsed, mode);
    }

    void availabilityCheckAlwaysPasses()
    {
        QVERIFY(Vfs::checkAvailability(QStringLiteral("/some/folder"), Vfs::WithSuffix));
        QVERIFY(Vfs::checkAvailability(QString(), Vfs::XAttr));
    }

    void offModeAnswersConstants()
    {
        VfsOff vfs;
        QCOMPARE(vfs.mode(), Vfs::Off);
        QCOMPARE(vfs.fileSuffix(), QString());
        QVERIFY(!vfs.offersAvailabilityActions());
        QVERIFY(!vfs.isHydrating());
        QVERIFY(vfs.placeholderUpToDate(QStringLiteral("/a/file")));
        const SyncFileItem item;
        const auto updated = vfs.updateMetadata(item, QStringLiteral("/a/file"), QString());
        QVERIFY(updated);
        QCOMPARE(*updated, Vfs::ConvertToPlaceholderResult::Ok);
        const auto converted = vfs.convertToPlaceholder(QStringLiteral("/a/file"), item, QString(), Vfs::AllMetadata);
        QVERIFY(converted);
        QCOMPARE(*converted, Vfs::ConvertToPlaceholderResult::Ok);
        // Refreshing fails with an empty text: the normal answer of this mode.
        const auto refreshed = vfs.refreshPlaceholderState(QStringLiteral("/a/file"), item);
        QVERIFY(!refreshed);
        QCOMPARE(refreshed.error(), QString());
        QVERIFY(vfs.createPlaceholder(item));
        QVERIFY(vfs.createPlaceholders({SyncFileItemPtr::create()}));
        QVERIFY(vfs.dehydratePlaceholder(item));
        QVERIFY(!vfs.itemNeedsMetadataRefresh(item));
        QVERIFY(!vfs.isDehydratedPlaceholder(QStringLiteral("/a/file")));
        tirvo_file_stat_s *noEntry = nullptr;
        QVERIFY(!vfs.statTypeVirtualFile(noEntry, nullptr));
        // Reports success although there is nowhere to store the state: the query that follows for
        // the same path answers AlwaysLocal, not OnlineOnly. In this mode a true does not mean
        // that the state was kept.
        QVERIFY(vfs.setPinState(QStringLiteral("a"), PinState::OnlineOnly));
        // No journal: the constant answers never read one.
        QCOMPARE(*vfs.queryPinState(QStringLiteral("a")), PinState::AlwaysLocal);
        const auto availability
            = vfs.availability(QStringLiteral("a"), Vfs::AvailabilityRecursivity::RecursiveAvailability);
        QVERIFY(availability);
        QCOMPARE(*availability, VfsItemAvailability::AlwaysLocal);
        vfs.stop();
        vfs.unregisterFolder();
    }

    void setupParamsAreKeptBeforeStarting()
    {
        const VfsSetupParams defaults;
        QVERIFY(defaults.localRootPath.isEmpty());
        QVERIFY(defaults.remoteRootPath.isEmpty());
        QVERIFY(defaults.account.isNull());
        QCOMPARE(defaults.journal, nullptr);
        QVERIFY(!defaults.severalAccounts);

        // Owns vfs through the parent link and deletes it when the test is left, also after an
        // early return from a failed check.
        QObject parent;
        auto *vfs = new JournalVfs;
        vfs->setParent(&parent);
        QVERIFY(vfs->setupParams().localRootPath.isEmpty());
        VfsSetupParams params;
        params.localRootPath = QStringLiteral("/sync/root/");
        params.remoteRootPath = QStringLiteral("/remote/");
        params.folderAlias = QStringLiteral("1");
        params.clientName = QStringLiteral("client");
        params.severalAccounts = true;
        vfs->start(params);
        QCOMPARE(vfs->starts, 1);
        QCOMPARE(vfs->rootSeenAtStart, params.localRootPath);
        QCOMPARE(vfs->startedWith.remoteRootPath, params.remoteRootPath);
        QCOMPARE(vfs->setupParams().folderAlias, QStringLiteral("1"));
        QVERIFY(vfs->setupParams().severalAccounts);
    }

    void pinStatesInJournal()
    {
        QTemporaryDir dir;
        SyncJournalDb journal(dir.filePath(QStringLiteral(".sync_test.db")));
        JournalVfs vfs(&journal);

        // Gives the raw view of the stored states: rawForPath answers for exactly one path and
        // reports Inherited where nothing explicit is stored. pinStateInDb instead resolves
        // through the parent folders, so the two can differ for the same path.
        auto pins = journal.internalPinStates();
        QVERIFY(vfs.setPinStateInDb(QStringLiteral("folder/sub"), PinState::AlwaysLocal));
        QVERIFY(vfs.setPinStateInDb(QStringLiteral("folder/sub/deeper"), PinState::OnlineOnly));
        QVERIFY(vfs.setPinStateInDb(QStringLiteral("folder"), PinState::OnlineOnly));
        // Storing a state for a folder wipes the states below it.
        QCOMPARE(*pins.rawForPath("folder"), PinState::OnlineOnly);
        QCOMPARE(*pins.rawForPath("folder/sub"), PinState::Inherited);
        QCOMPARE(*pins.rawForPath("folder/sub/deeper"), PinState::Inherited);
        // Nothing is stored for the file or for folder/sub any more, so the lookup climbs to
        // folder and returns its OnlineOnly.
        QCOMPARE(*vfs.pinStateInDb(QStringLiteral("folder/sub/file")), PinState::OnlineOnly);

        QVERIFY(vfs.setPinStateInDb(QStringLiteral("folder/sub"), PinState::AlwaysLocal));
        // Inherited is the lack of a state of one's own. Setting it clears folder and, as with
        // OnlineOnly above, what lies below, so the AlwaysLocal of folder/sub is gone too.
        QVERIFY(vfs.setPinStateInDb(QStringLiteral("folder"), PinState::Inherited));
        QCOMPARE(*pins.rawForPath("folder"), PinState::Inherited);
        QCOMPARE(*pins.rawForPath("folder/sub"), PinState::Inherited);

        // Paths travel as UTF-8.
        QVERIFY(vfs.setPinStateInDb(QStringLiteral("f\u00e4cher"), PinState::Excluded));
        // The raw view takes bytes. The a-umlaut becomes two bytes in UTF-8, so the six-character
        // name is a seven-byte key; a Latin-1 conversion on the way in would store the state under
        // another key and this lookup would miss it.
        QCOMPARE(*pins.rawForPath(QStringLiteral("f\u00e4cher").toUtf8()), PinState::Excluded);
    }

    void pinStateInJournalReportsFailure_data()
    {
        QTest::addColumn<PinState>("state");
        QTest::newRow("stored state") << PinState::OnlineOnly;
        QTest::newRow("inherited, only wiped") << PinState::Inherited;
    }

    void pinStateInJournalReportsFailure()
    {
        QFETCH(PinState, state);
        QTemporaryDir dir;
        SyncJournalDb journal(dir.filePath(QStringLiteral(".sync_test.db")));
        JournalVfs vfs(&journal);
        QVERIFY(vfs.setPinStateInDb(QStringLiteral("folder"), state));
        QVERIFY(JournalTestAccess::run(JournalTestAccess::database(journal), "DROP TABLE flags"));
        QVERIFY(!vfs.setPinStateInDb(QStringLiteral("folder"), state));
    }

    void availabilityFromJournal_data()
    {
        QTest::addColumn<QList<int>>("itemTypes");
        QTest::addColumn<PinState>("pin");
        QTest::addColumn<int>("expected"); // a VfsItemAvailability, or -1 for NoSuchItem

        using namespace TirvoEnums;
        // Items count by what they are now and not by what they are about to become: a virtual
        // file marked for download is still dehydrated, and a file marked for dehydration is still
        // hydrated.
        const QList<int> dehydrated {ItemTypeVirtualFile, ItemTypeVirtualFileDownload};
        const QList<int> hydrated {ItemTypeFile, ItemTypeVirtualFileDehydration};
        QTest::newRow("dehydrated, unspecified")
            << dehydrated << PinState::Unspecified << int(VfsItemAvailability::AllDehydrated);
        QTest::newRow("dehydrated, online only")
            << dehydrated << PinState::OnlineOnly << int(VfsItemAvailability::OnlineOnly);
        // The pin state refines the answer when it agrees with the items. Virtual files below an
        // AlwaysLocal folder stay AllDehydrated, while the same files below an OnlineOnly one give
        // OnlineOnly; the hydrated rows mirror this.
        QTest::newRow("dehydrated, always local")
            << dehydrated << PinState::AlwaysLocal << int(VfsItemAvailability::AllDehydrated);
        QTest::newRow("hydrated, always local")
            << hydrated << PinState::AlwaysLocal << int(VfsItemAvailability::AlwaysLocal);
        QTest::newRow("hydrated, unspecified")
            << hydrated << PinState::Unspecified << int(VfsItemAvailability::AllHydrated);
        QTest::newRow("hydrated, online only")
            << hydrated << PinState::OnlineOnly << int(VfsItemAvailability::AllHydrated);
        QTest::newRow("mixed, online only")
            << (dehydrated + hydrated) << PinState::OnlineOnly << int(VfsItemAvailability::Mixed);
        QTest::newRow("mixed, always local") << QList<int> {ItemTypeVirtualFile, ItemTypeFile} << PinState::AlwaysLocal
                                             << int(VfsItemAvailability::Mixed);
        // A folder record is neither hydrated nor dehydrated, so a folder that holds nothing but
        // folders gives the same answer as an empty one.
        QTest::newRow("only folders") << QList<int> {ItemTypeDirectory} << PinState::AlwaysLocal << -1;
        QTest::newRow("nothing") << QList<int>() << PinState::AlwaysLocal << -1;
    }

    void availabilityFromJournal()
    {
        QFETCH(QList<int>, itemTypes);
        QFETCH(PinState, pin);
        QFETCH(int, expected);
        QTemporaryDir dir;
        SyncJournalDb journal(dir.filePath(QStringLiteral(".sync_test.db")));
        JournalVfs vfs(&journal);

        // Path, inode and file id all carry the index, which keeps the records apart. The four
        // types of the first mixed row become folder/item0 to folder/item3 with inodes 100 to 103.
        for (int i = 0; i < itemTypes.size(); ++i) {
            SyncJournalFileRecord record;
            record._path = "folder/item" + QByteArray::number(i);
            record._type = static_cast<TirvoEnums::ItemType>(itemTypes.at(i));
            record._inode = 100 + i;
            record._modtime = 1700000000;
            record._etag = "etag";
            record._fileId = "id" + QByteArray::number(i);
            QVERIFY(journal.setFileRecord(record));
        }
        // Records beside the folder do not count.
        SyncJournalFileRecord outside;
        // Begins with the same text as the folder that is asked for, so a prefix match without the
        // slash would count it. As a virtual file it would then turn AllHydrated into Mixed and
        // NoSuchItem into AllDehydrated.
        outside._path = "folder2/file";
        outside._type = TirvoEnums::ItemTypeVirtualFile;
        outside._inode = 99;
        outside._modtime = 1700000000;
        outside._etag = "etag";
        outside._fileId = "outside";
        QVERIFY(journal.setFileRecord(outside));
        QVERIFY(vfs.setPinStateInDb(QStringLiteral("folder"), pin));

        const auto availability = vfs.availabilityInDb(QStringLiteral("folder"));
        if (expected < 0) {
            QVERIFY(!availability);
            QCOMPARE(availability.error(), Vfs::AvailabilityError::NoSuchItem);
        } else {
            QVERIFY(availability);
            QCOMPARE(int(*availability), expected);
        }
    }

    void availabilityWithBrokenJournal()
    {
        QTemporaryDir dir;
        // The journal's folder does not exist, so every query fails.
        SyncJournalDb journal(dir.filePath(QStringLiteral("missing/.sync_test.db")));
        JournalVfs vfs(&journal);
        const auto availability = vfs.availabilityInDb(QStringLiteral("folder"));
        QVERIFY(!availability);
        // A query that fails is told apart from a folder without items, which gives NoSuchItem.
        QCOMPARE(availability.error(), Vfs::AvailabilityError::DbError);
    }

    void pluginFileNames()
    {
        // The name has neither a library prefix nor an extension; QPluginLoader tries those of the
        // platform when it searches the library paths.
        QCOMPARE(pluginFileName(QStringLiteral("vfs"), QStringLiteral("suffix")),
            QStringLiteral("merrixdesksync_vfs_suffix"));
        QCOMPARE(pluginFileName(QStringLiteral("a"), QStringLiteral("b")), QStringLiteral("merrixdesksync_a_b"));
    }

    void offNeedsNoPlugin()
    {
        usePluginFolder(QStringLiteral("none"));
        // Makes the test fail on any warning that has text in it. The silence shows that asking
        // for Off, or finding no better mode in a folder without plug-ins, is not treated as a
        // problem.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        QVERIFY(isVfsPluginAvailable(Vfs::Off));
        const auto vfs = createVfsFromPlugin(Vfs::Off);
        QVERIFY(vfs);
        QVERIFY(qobject_cast<VfsOff *>(vfs.get()));
        // The unique_ptr is the sole owner; a parent object would delete the Vfs a second time.
        QCOMPARE(vfs->parent(), nullptr);
        QCOMPARE(bestAvailableVfsMode(), Vfs::Off);
    }

    void modeOutsideTheTable()
    {
        usePluginFolder(QStringLiteral("good"));
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        // modeToString gives off for this value, so a check that went by the text would take it
        // for the Off mode, which is available. It has to be refused by its value, and without a
        // warning.
        QVERIFY(!isVfsPluginAvailable(static_cast<Vfs::Mode>(9)));
        QVERIFY(!createVfsFromPlugin(static_cast<Vfs::Mode>(9)));
    }

    void goodPlugin()
    {
        usePluginFolder(QStringLiteral("good"));
        QVERIFY(isVfsPluginAvailable(Vfs::WithSuffix));
        QVERIFY(!isVfsPluginAvailable(Vfs::XAttr));
        QCOMPARE(bestAvailableVfsMode(), Vfs::WithSuffix);

        // An ignored message is also an expected one: Qt Test fails the test if it does not
        // arrive. It has to be registered before the call that logs it.
        QTest::ignoreMessage(
            QtInfoMsg, pattern(QStringLiteral("Created VFS instance from plugin .*merrixdesksync_vfs_suffix")));
        const auto vfs = createVfsFromPlugin(Vfs::WithSuffix);
        QVERIFY(vfs);
        QCOMPARE(vfs->mode(), Vfs::WithSuffix);
        QCOMPARE(vfs->parent(), nullptr);
    }

    void preferredModeSkipsUnfitPlugins()
    {
        // The wincfapi plug-in there is built for another version; the xattr one is fine.
        usePluginFolder(QStringLiteral("preference"));
        QTest::ignoreMessage(QtWarningMsg,
            pattern(QStringLiteral("Plugin has wrong version .*merrixdesksync_vfs_wincfapi.* \"1.0.0\"")));
        QCOMPARE(bestAvailableVfsMode(), Vfs::XAttr);
        QTest::ignoreMessage(QtInfoMsg, pattern(QStringLiteral("Created VFS instance from plugin")));
        const auto vfs = createVfsFromPlugin(Vfs::XAttr);
        QVERIFY(vfs);
        QCOMPARE(vfs->mode(), Vfs::XAttr);
    }

    // Plug-ins refused by their metadata or by the loader: never available, never created.
    void unfitPlugin_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("warning");
        // The empty text stands for no warning: a plug-in file that is not there is not reported,
        // and unfitPlugin then registers no message for it.
        QTest::newRow("missing") << QStringLiteral("none") << QString();
        QTest::newRow("wrong interface") << QStringLiteral(
            "wrongiid") << QStringLiteral("Plugin has wrong IID .* \"org.merrixdesk.SomeOtherInterface\"");
        QTest::newRow("wrong type") << QStringLiteral("wrongtype")
                                    << QStringLiteral("Plugin has wrong type .* \"sync\"");
        QTest::newRow("wrong version") << QStringLiteral("wrongversion")
                                       << QStringLiteral("Plugin has wrong version .* \"33.0.6stable\"");
        QTest::newRow("not loadable") << QStringLiteral("unloadable")
                                      << QStringLiteral("Plugin failed to load: .*merrixdeskVfsTestMissingSymbol");
    }

    void unfitPlugin()
    {
        QFETCH(QString, variant);
        QFETCH(QString, warning);
        usePluginFolder(variant);
        // The availability check, the choice of the best mode and the factory each check anew:
        // nothing is cached.
        for (int i = 0; i < 3 && !warning.isEmpty(); ++i)
            QTest::ignoreMessage(QtWarningMsg, pattern(warning));
        // Each registered message is used up by one arrival. Three are registered, for this check,
        // the next one and the factory, so a remembered refusal would leave one unused and fail
        // the test.
        QVERIFY(!isVfsPluginAvailable(Vfs::WithSuffix));
        QCOMPARE(bestAvailableVfsMode(), Vfs::Off);
        QTest::ignoreMessage(QtCriticalMsg,
            pattern(
                QStringLiteral("Could not load plugin: not existent or bad metadata \"merrixdesksync_vfs_suffix\"")));
        QVERIFY(!createVfsFromPlugin(Vfs::WithSuffix));
    }

    // Plug-ins that load but do not deliver a Vfs.
    void pluginWithoutVfs_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("critical");
        QTest::newRow("no factory") << QStringLiteral("nofactory")
                                    << QStringLiteral("Plugin .* does not implement PluginFactory");
        QTest::newRow("factory makes no Vfs")
            << QStringLiteral("novfs") << QStringLiteral("Plugin .* does not create a Vfs instance");
    }

    void pluginWithoutVfs()
    {
        QFETCH(QString, variant);
        QFETCH(QString, critical);
        usePluginFolder(variant);
        // Available means that the metadata fits and the library loads, as the rows of unfitPlugin
        // show. Whether it holds a usable factory comes out when the Vfs is made, so a caller
        // still has to check the pointer it gets.
        QVERIFY(isVfsPluginAvailable(Vfs::WithSuffix));
        QTest::ignoreMessage(QtCriticalMsg, pattern(critical));
        QVERIFY(!createVfsFromPlugin(Vfs::WithSuffix));
    }
};

QTEST_GUILESS_MAIN(TestVfs)
#include "testvfs.moc"
