// The suffix mode of virtual files as a sync folder gets it: the plug-in file found, checked and
// loaded by the plug-in loader, then driven through the Vfs interface on real files and a real journal.
#include "discovery/syncfileitem.h"
#include "journaltestsupport.h"
#include "plugin.h"
#include "syncjournaldb.h"
#include "version.h"
#include "vfs.h"
#include "vio/tirvo_vio_local.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QPluginLoader>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

using namespace Qiv;

namespace {
const QString suffix = QStringLiteral(".PalvorMerrix_virtual");
// Whole seconds since the epoch, so a time that was set compares equal after it is read back in
// seconds. laterTime lies 500 seconds behind, far more than a file system's rounding could
// explain.
constexpr qint64 syncedTime = 1700000000;
constexpr qint64 laterTime = 1700000500;
// Its length has to stay 10: addSyncedFile records that size, and the rows about sizes and the
// dehydration items count on it.
const QByteArray syncedContent = "0123456789";

void usePluginFolder(const QString &folder)
{
    // Replaces the library paths of the whole process, and they stay replaced after a test:
    // notFoundElsewhere leaves them at a folder that is gone by then. Tests that load the plug-in
    // set them anew, as loadSuffixVfs does.
    QCoreApplication::setLibraryPaths({folder});
}

QRegularExpression pattern(const QString &text)
{
    return QRegularExpression(QStringLiteral("^") + text);
}

/// The loader's Vfs for the suffix mode, from the plug-in as the build made it.
std::unique_ptr<Vfs> loadSuffixVfs()
{
    usePluginFolder(QStringLiteral(VFS_SUFFIX_PLUGIN_DIR));
    // One expected message per load, and the test fails if it does not arrive. The caller still
    // has to check the pointer, which is null when the loader refuses the plug-in.
    QTest::ignoreMessage(QtInfoMsg, pattern(QStringLiteral("Created VFS instance from plugin")));
    return createVfsFromPlugin(Vfs::WithSuffix);
}

/// A sync folder in a fresh temporary folder with its journal and a started suffix-mode Vfs.
struct SyncFolder
{
    // Loads the Vfs but does not start it, so that a test can put records into the journal first
    // and see what start makes of them.
    SyncFolder()
        : vfs(loadSuffixVfs())
    {
    }

    [[nodiscard]] bool start()
    {
        if (!dir.isValid() || !vfs)
            return false;
        VfsSetupParams params;
        params.localRootPath = dir.path() + QLatin1Char('/');
        params.journal = &journal;
        vfs->start(params);
        return true;
    }

    [[nodiscard]] QString path(const QString &relativePath) const { return dir.filePath(relativePath); }

    [[nodiscard]] bool writeFile(const QString &relativePath, const QByteArray &content, qint64 modtime) const
    {
        const QString filePath = path(relativePath);
        if (!QDir().mkpath(QFileInfo(filePath).path()))
            return false;
        QFile file(filePath);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return false;
        // Closing writes out what QFile still buffers. If the time were set first, the late write
        // would move it to the present.
        file.close();
        return setModTime(relativePath, modtime);
    }

    [[nodiscard]] bool setModTime(const QString &relativePath, qint64 modtime) const
    {
        QFile file(path(relativePath));
        // ReadWrite opens the file without cutting its content, which WriteOnly alone would do,
        // and setFileTime needs an open file.
        return file.open(QIODevice::ReadWrite)
            && file.setFileTime(QDateTime::fromSecsSinceEpoch(modtime), QFileDevice::FileModificationTime);
    }

    [[nodiscard]] QByteArray content(const QString &relativePath) const
    {
        QFile file(path(relativePath));
        // An empty result stands for an empty file as well as for one that is missing or cannot be
        // read; where the difference matters, exists has to be asked too.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    [[nodiscard]] qint64 modtime(const QString &relativePath) const
    {
        return QFileInfo(path(relativePath)).lastModified().toSecsSinceEpoch();
    }

    [[nodiscard]] bool exists(const QString &relativePath) const { return QFileInfo::exists(path(relativePath)); }

    /// A file of ten bytes as the last sync left it, on disk and in the journal.
    [[nodiscard]] bool addSyncedFile(const QString &relativePath)
    {
        // The size 10 is the length of syncedContent, and the time is the same on disk and in the
        // journal. This match of size and time is what lets a dehydration replace the file.
        return writeFile(relativePath, syncedContent, syncedTime) && recordSynced(relativePath, 10, syncedTime);
    }

    /// Records the file as the last sync left it.
    [[nodiscard]] bool recordSynced(
        const QString &relativePath, qint64 size, qint64 modtime, TirvoEnums::ItemType type = TirvoEnums::ItemTypeFile)
    {
        // Nothing is written to disk, so a record can exist without a file or differ from it, as
        // several tests need. The etag and file id are built from the path and thus differ between
        // paths: docs/a.txt gets etag-docs/a.txt and id-docs/a.txt.
        SyncJournalFileRecord record;
        record._path = relativePath.toUtf8();
        record._type = type;
        record._fileSize = size;
        record._modtime = modtime;
        record._etag = "etag-" + record._path;
        record._fileId = "id-" + record._path;
        return bool(journal.setFileRecord(record));
    }

    [[nodiscard]] Optional<PinState> rawPinState(const QString &relativePath)
    {
        // Reads the state stored for this very path, without asking the parent folders; Inherited
        // means that none is stored. queryPinState gives the resolved state instead.
        return journal.internalPinStates().rawForPath(relativePath.toUtf8());
    }

    // The order of these three members matters. The journal's path is taken from dir, so dir has
    // to be built first, and destruction runs backwards: the Vfs goes before the journal it points
    // to, and the journal before its folder is removed.
    QTemporaryDir dir;
    SyncJournalDb journal {dir.filePath(QStringLiteral(".sync_0123456789ab.db"))};
    std::unique_ptr<Vfs> vfs;
};

SyncFileItem serverItem(const QString &path, qint64 size, qint64 modtime)
{
    // The path names the item itself: for a placeholder it has to include the suffix, since
    // nothing here adds one. The type is ItemTypeVirtualFile even where a test passes a plain
    // name.
    SyncFileItem item;
    item._file = path;
    item._type = TirvoEnums::ItemTypeVirtualFile;
    item._size = size;
    item._modtime = modtime;
    return item;
}

/// The item of a dehydration as discovery makes it: the hydrated file and the placeholder to become.
SyncFileItem dehydrationItem(const QString &path, const QString &placeholderPath, qint64 size)
{
    // Takes the synced time, because the placeholder is to carry the modification time of the
    // synced file. For a file that already bears the suffix, both paths are the same.
    SyncFileItem item = serverItem(path, size, syncedTime);
    item._type = TirvoEnums::ItemTypeVirtualFileDehydration;
    item.setRenameTarget(placeholderPath);
    item._instruction = TirvoEnums::TIRVO_INSTRUCTION_SYNC;
    item._direction = SyncFileItem::Down;
    return item;
}
} // namespace

class TestVfsSuffix : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pluginMetadata()
    {
        usePluginFolder(QStringLiteral(VFS_SUFFIX_PLUGIN_DIR));
        QPluginLoader loader(pluginFileName(QStringLiteral("vfs"), QStringLiteral("suffix")));
        const QJsonObject metaData = loader.metaData();
        QCOMPARE(QFileInfo(loader.fileName()).path(), QStringLiteral(VFS_SUFFIX_PLUGIN_DIR));
        QCOMPARE(metaData.value(QLatin1String("IID")).toString(), QStringLiteral(MERRIXDESK_PLUGIN_IID));
        QCOMPARE(metaData.value(QLatin1String("className")).toString(), QStringLiteral("SuffixVfsPluginFactory"));
        // The IID and the class name sit at the top level; what the plug-in declares for itself is
        // nested under MetaData. The version there has to equal the full version of the program,
        // or the loader refuses the plug-in.
        const QJsonObject own = metaData.value(QLatin1String("MetaData")).toObject();
        QCOMPARE(own.value(QLatin1String("type")).toString(), QStringLiteral("vfs"));
        QCOMPARE(own.value(QLatin1String("version")).toString(), QStringLiteral(MERRIXDESK_VERSION_FULL));
    }

    void loadedFromThePluginFolder()
    {
        usePluginFolder(QStringLiteral(VFS_SUFFIX_PLUGIN_DIR));
        QVERIFY(isVfsPluginAvailable(Vfs::WithSuffix));
        QCOMPARE(bestAvailableVfsMode(), Vfs::WithSuffix);

        const auto vfs = loadSuffixVfs();
        QVERIFY(vfs);
        QCOMPARE(vfs->metaObject()->className(), "Qiv::VfsSuffix");
        QCOMPARE(vfs->parent(), nullptr);
        QCOMPARE(vfs->mode(), Vfs::WithSuffix);
        QCOMPARE(vfs->fileSuffix(), suffix);
        QVERIFY(vfs->offersAvailabilityActions());
        QVERIFY(!vfs->isHydrating());
    }

    void notFoundElsewhere()
    {
        QTemporaryDir empty;
        usePluginFolder(empty.path());
        QVERIFY(!isVfsPluginAvailable(Vfs::WithSuffix));
        QCOMPARE(bestAvailableVfsMode(), Vfs::Off);
    }

    // The same plug-in file with another version in its metadata is refused before it is loaded.
    void pluginOfAnotherVersionIsRefused()
    {
        usePluginFolder(QStringLiteral(VFS_SUFFIX_PLUGIN_DIR));
        // Resolves the bare name to the full path, with the platform's prefix and extension, so
        // that the built file can be read as bytes.
        QFile built(QPluginLoader(pluginFileName(QStringLiteral("vfs"), QStringLiteral("suffix"))).fileName());
        QVERIFY(built.open(QIODevice::ReadOnly));
        QByteArray bytes = built.readAll();

        const QByteArray version = MERRIXDESK_VERSION_FULL;
        QByteArray otherVersion = version;
        // Changes the first character and keeps the length, since a longer or shorter text would
        // shift all bytes behind it in the library file. A leading 1 becomes 2; a 9 becomes 8,
        // because the character after 9 is a colon.
        otherVersion[0] = otherVersion[0] == '9' ? '8' : char(otherVersion[0] + 1);
        QVERIFY(bytes.contains(version));
        bytes.replace(version, otherVersion);

        QTemporaryDir folder;
        // Keeps the file name, because the loader searches by it. The copy is closed below before
        // the first lookup, so that all of its bytes are on disk by then.
        QFile copy(folder.filePath(QFileInfo(built).fileName()));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        QCOMPARE(copy.write(bytes), bytes.size());
        copy.close();

        usePluginFolder(folder.path());
        // The dots of a version are special in a regular expression, so the version is escaped
        // before it goes into the pattern. The message is expected twice, since the availability
        // check and the factory each read the metadata.
        const QString refusal = QStringLiteral("Plugin has wrong version .*merrixdesksync_vfs_suffix.* \"%1\"")
                                    .arg(QRegularExpression::escape(QString::fromLatin1(otherVersion)));
        QTest::ignoreMessage(QtWarningMsg, pattern(refusal));
        QVERIFY(!isVfsPluginAvailable(Vfs::WithSuffix));
        QTest::ignoreMessage(QtWarningMsg, pattern(refusal));
        QTest::ignoreMessage(
            QtCriticalMsg, pattern(QStringLiteral("Could not load plugin: not existent or bad metadata")));
        QVERIFY(!createVfsFromPlugin(Vfs::WithSuffix));
    }

    void startForgetsPlainRecordsUnderPlaceholderNames()
    {
        SyncFolder folder;
        // The one record that start has to drop: a plain file under a placeholder's name. The next
        // two bear the suffix too but have virtual types, and the last is a plain file under a
        // plain name.
        QVERIFY(folder.recordSynced(QStringLiteral("notes.txt") + suffix, 10, syncedTime));
        QVERIFY(folder.recordSynced(
            QStringLiteral("sub/photo.jpg") + suffix, 10, syncedTime, TirvoEnums::ItemTypeVirtualFile));
        QVERIFY(folder.recordSynced(
            QStringLiteral("sub/movie.mp4") + suffix, 10, syncedTime, TirvoEnums::ItemTypeVirtualFileDownload));
        QVERIFY(folder.recordSynced(QStringLiteral("plain.txt"), 10, syncedTime));
        QVERIFY(folder.start());

        QStringList left;
        // The empty path covers the whole journal. The callback collects the paths in the order in
        // which the journal gives them, so they are sorted before the comparison.
        QVERIFY(folder.journal.getFilesBelowPath(
            {}, [&left](const SyncJournalFileRecord &record) { left.append(record.path()); }));
        left.sort();
        QCOMPARE(left,
            QStringList({QStringLiteral("plain.txt"), QStringLiteral("sub/movie.mp4") + suffix,
                QStringLiteral("sub/photo.jpg") + suffix}));
    }

    void startsWithAnUnreadableJournal()
    {
        QTemporaryDir dir;
        SyncJournalDb journal(dir.filePath(QStringLiteral("missing/.sync_0123456789ab.db")));
        const auto vfs = loadSuffixVfs();
        QVERIFY(vfs);
        VfsSetupParams params;
        params.localRootPath = dir.path() + QLatin1Char('/');
        params.journal = &journal;
        // The clean-up at the start asks for the files below the empty path, which fails with this
        // journal. That ends in a warning and no more: start returns and the parameters are kept.
        QTest::ignoreMessage(QtWarningMsg, "Could not get files below path \"\" from local DB");
        vfs->start(params);
        QCOMPARE(vfs->setupParams().journal, &journal);
    }

    void createPlaceholder_data()
    {
        QTest::addColumn<bool>("fileThere");
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<qint64>("existingTime");
        QTest::addColumn<qint64>("itemSize");
        QTest::addColumn<bool>("replaced");

        // A value in a row must have the exact type of its column, hence qint64(0): Qt Test does
        // not convert a plain int.
        QTest::newRow("no file") << false << QByteArray() << qint64(0) << qint64(10) << true;
        QTest::newRow("empty file") << true << QByteArray("") << laterTime << qint64(10) << true;
        QTest::newRow("one byte") << true << QByteArray("x") << laterTime << qint64(10) << true;
        // Size and time both match the item, so the file counts as the synced content and may give
        // way. The next two rows each miss one of the two, and there the file is kept.
        QTest::newRow("ten bytes of the item") << true << syncedContent << syncedTime << qint64(10) << true;
        QTest::newRow("ten bytes, other time") << true << syncedContent << laterTime << qint64(10) << false;
        QTest::newRow("ten bytes, other size") << true << syncedContent << syncedTime << qint64(12) << false;
    }

    void createPlaceholder()
    {
        QFETCH(bool, fileThere);
        QFETCH(QByteArray, existing);
        QFETCH(qint64, existingTime);
        QFETCH(qint64, itemSize);
        QFETCH(bool, replaced);

        SyncFolder folder;
        QVERIFY(folder.start());
        // createPlaceholder does not make missing folders, so docs has to exist in both branches
        // below: writeFile creates it along with the file, and mkpath does so when there is no
        // file.
        const QString placeholder = QStringLiteral("docs/report.pdf") + suffix;
        if (fileThere)
            QVERIFY(folder.writeFile(placeholder, existing, existingTime));
        else
            QVERIFY(QDir().mkpath(folder.path(QStringLiteral("docs"))));

        const auto created = folder.vfs->createPlaceholder(serverItem(placeholder, itemSize, syncedTime));
        if (replaced) {
            QVERIFY(created);
            // The item's size of 10 does not show on disk: a placeholder is a single space with
            // the item's modification time.
            QCOMPARE(folder.content(placeholder), QByteArray(" "));
            QCOMPARE(folder.modtime(placeholder), syncedTime);
            QVERIFY(folder.vfs->isDehydratedPlaceholder(folder.path(placeholder)));
        } else {
            QVERIFY(!created);
            QCOMPARE(created.error(),
                QStringLiteral("Cannot create a placeholder because a file with the placeholder name already exist"));
            QCOMPARE(folder.content(placeholder), existing);
            QCOMPARE(folder.modtime(placeholder), existingTime);
        }
    }

    void createPlaceholderFails_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("modtime");
        QTest::addColumn<QString>("error");

        const QString invalidTime = QStringLiteral("Error updating metadata due to invalid modification time");
        QTest::newRow("modification time 0") << QStringLiteral("a.txt") + suffix << qint64(0) << invalidTime;
        QTest::newRow("negative modification time") << QStringLiteral("a.txt") + suffix << qint64(-5) << invalidTime;
        QTest::newRow("name without the suffix")
            << QStringLiteral("a.txt") << syncedTime << QStringLiteral("vfs file isn't ending with suffix");
        QTest::newRow("lower-case suffix") << QStringLiteral("a.txt") + suffix.toLower() << syncedTime
                                           << QStringLiteral("vfs file isn't ending with suffix");
        // The folder does not exist: the file's own error.
        QTest::newRow("cannot be written")
            << QStringLiteral("missing/a.txt") + suffix << syncedTime << QStringLiteral("No such file or directory");
    }

    void createPlaceholderFails()
    {
        QFETCH(QString, path);
        QFETCH(qint64, modtime);
        QFETCH(QString, error);

        SyncFolder folder;
        QVERIFY(folder.start());
        // Covers the lower-case row as well, since endsWith heeds case. A wrong name is logged as
        // a failed assertion and also comes back as an error, so the call returns normally.
        if (!path.endsWith(suffix))
            QTest::ignoreMessage(QtCriticalMsg, pattern(QStringLiteral("ASSERT: .*vfs file isn't ending with suffix")));
        const auto created = folder.vfs->createPlaceholder(serverItem(path, 10, modtime));
        QVERIFY(!created);
        QCOMPARE(created.error(), error);
        QVERIFY(!folder.exists(path));
    }

    void createPlaceholdersStopsAtTheFirstFailure()
    {
        SyncFolder folder;
        QVERIFY(folder.start());
        // The time 0 makes the second item fail. The first placeholder is made before that and is
        // not taken back, and the third item is not reached.
        const QList<SyncFileItemPtr> items {
            SyncFileItemPtr::create(serverItem(QStringLiteral("a.txt") + suffix, 10, syncedTime)),
            SyncFileItemPtr::create(serverItem(QStringLiteral("b.txt") + suffix, 10, 0)),
            SyncFileItemPtr::create(serverItem(QStringLiteral("c.txt") + suffix, 10, syncedTime)),
        };
        const auto created = folder.vfs->createPlaceholders(items);
        QVERIFY(!created);
        QCOMPARE(created.error(), QStringLiteral("Error updating metadata due to invalid modification time"));
        QVERIFY(folder.exists(QStringLiteral("a.txt") + suffix));
        QVERIFY(!folder.exists(QStringLiteral("b.txt") + suffix));
        QVERIFY(!folder.exists(QStringLiteral("c.txt") + suffix));

        // a.txt is still there from the first call. As a file of one byte it may be replaced, so
        // items that succeeded can be passed again after a failure.
        QVERIFY(folder.vfs->createPlaceholders({items.at(0), items.at(2)}));
        QVERIFY(folder.exists(QStringLiteral("c.txt") + suffix));
    }

    void updateMetadataSetsTheModificationTime()
    {
        SyncFolder folder;
        QVERIFY(folder.start());
        QVERIFY(folder.writeFile(QStringLiteral("a.txt"), "content", laterTime));
        const QString filePath = folder.path(QStringLiteral("a.txt"));

        const auto updated
            = folder.vfs->updateMetadata(serverItem(QStringLiteral("a.txt"), 7, syncedTime), filePath, QString());
        QVERIFY(updated);
        QCOMPARE(*updated, Vfs::ConvertToPlaceholderResult::Ok);
        QCOMPARE(folder.modtime(QStringLiteral("a.txt")), syncedTime);

        const auto refused = folder.vfs->updateMetadata(serverItem(QStringLiteral("a.txt"), 7, 0), filePath, QString());
        QVERIFY(!refused);
        QCOMPARE(refused.error(), QStringLiteral("Error updating metadata due to invalid modification time"));
        QCOMPARE(folder.modtime(QStringLiteral("a.txt")), syncedTime);
    }

    void operationsWithoutEffect()
    {
        SyncFolder folder;
        QVERIFY(folder.start());
        QVERIFY(folder.writeFile(QStringLiteral("a.txt"), "content", laterTime));
        const QString filePath = folder.path(QStringLiteral("a.txt"));
        // The item's time differs from the file's, so if one of the calls below applied the item,
        // the modification time checked at the end would show it.
        const SyncFileItem item = serverItem(QStringLiteral("a.txt"), 7, syncedTime);

        const auto converted = folder.vfs->convertToPlaceholder(filePath, item, QString(), Vfs::AllMetadata);
        QVERIFY(converted);
        QCOMPARE(*converted, Vfs::ConvertToPlaceholderResult::Ok);
        const auto refreshed = folder.vfs->refreshPlaceholderState(filePath, item);
        QVERIFY(!refreshed);
        QCOMPARE(refreshed.error(), QString());
        QVERIFY(folder.vfs->placeholderUpToDate(filePath));
        QVERIFY(!folder.vfs->itemNeedsMetadataRefresh(item));
        folder.vfs->fileStatusChanged(filePath, SyncFileStatus(SyncFileStatus::TagSyncing));
        folder.vfs->stop();
        folder.vfs->unregisterFolder();

        QCOMPARE(folder.content(QStringLiteral("a.txt")), QByteArray("content"));
        QCOMPARE(folder.modtime(QStringLiteral("a.txt")), laterTime);
    }

    void dehydratedPlaceholder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("dehydrated");

        QTest::newRow("one byte") << QStringLiteral("photo.jpg") + suffix << QByteArray(" ") << true;
        QTest::newRow("two bytes") << QStringLiteral("photo.jpg") + suffix << QByteArray("  ") << false;
        QTest::newRow("empty") << QStringLiteral("photo.jpg") + suffix << QByteArray() << false;
        QTest::newRow("missing") << QStringLiteral("photo.jpg") + suffix << QByteArray() << false;
        QTest::newRow("lower-case suffix")
            << QStringLiteral("photo.jpg") + suffix.toLower() << QByteArray(" ") << false;
        QTest::newRow("without suffix") << QStringLiteral("photo.jpg") << QByteArray(" ") << false;
    }

    void dehydratedPlaceholder()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, dehydrated);

        SyncFolder folder;
        QVERIFY(folder.start());
        // The rows empty and missing hold the same data, so the tag decides whether a file is
        // written. The QByteArray makes this a comparison of text; two plain char pointers would
        // compare addresses.
        if (QByteArray(QTest::currentDataTag()) != "missing")
            QVERIFY(folder.writeFile(name, content, syncedTime));
        // Takes the full path on disk, unlike setPinState, queryPinState and availability, which
        // take paths relative to the sync folder. The answer is true when the file is exactly one
        // byte long and its name ends with the suffix in the exact case.
        QCOMPARE(folder.vfs->isDehydratedPlaceholder(folder.path(name)), dehydrated);
    }

    // The local directory reader asks the Vfs about every entry, on a worker thread.
    void directoryEntriesTypedByName()
    {
        SyncFolder folder;
        QVERIFY(folder.start());
        QVERIFY(folder.writeFile(QStringLiteral("plain.txt"), " ", syncedTime));
        QVERIFY(folder.writeFile(QStringLiteral("placeholder.txt") + suffix, " ", syncedTime));
        QVERIFY(folder.writeFile(QStringLiteral("hydrated.txt") + suffix, syncedContent, syncedTime));
        QVERIFY(folder.writeFile(QStringLiteral("lower.txt") + suffix.toLower(), " ", syncedTime));
        // The suffix has to be the end of the name; in the middle it does not make a virtual file.
        QVERIFY(folder.writeFile(QStringLiteral("inside") + suffix + QStringLiteral(".txt"), " ", syncedTime));

        Vfs *vfs = folder.vfs.get();
        const QString root = folder.dir.path();
        // The call to result blocks until the worker is done, so the folder and the Vfs behind the
        // raw pointer outlive their use there. The loop ends at the first null entry, and a folder
        // that cannot be opened gives an empty map.
        const auto types = QtConcurrent::run([root, vfs] {
            QMap<QString, int> found;
            tirvo_vio_handle_t *handle = tirvo_vio_local_opendir(root);
            while (handle) {
                const auto entry = tirvo_vio_local_readdir(handle, vfs, false);
                if (!entry)
                    break;
                found.insert(QString::fromUtf8(entry->name), entry->type);
            }
            if (handle)
                tirvo_vio_local_closedir(handle);
            return found;
        }).result();

        QCOMPARE(types.value(QStringLiteral("plain.txt")), int(TirvoEnums::ItemTypeFile));
        QCOMPARE(types.value(QStringLiteral("placeholder.txt") + suffix), int(TirvoEnums::ItemTypeVirtualFile));
        // Only the name decides, not the size.
        QCOMPARE(types.value(QStringLiteral("hydrated.txt") + suffix), int(TirvoEnums::ItemTypeVirtualFile));
        QCOMPARE(types.value(QStringLiteral("lower.txt") + suffix.toLower()), int(TirvoEnums::ItemTypeFile));
        QCOMPARE(
            types.value(QStringLiteral("inside") + suffix + QStringLiteral(".txt")), int(TirvoEnums::ItemTypeFile));
    }

    void dehydrationMovesTheExplicitPinState()
    {
        SyncFolder folder;
        QVERIFY(folder.start());
        const QString file = QStringLiteral("docs/a.txt");
        const QString placeholder = file + suffix;
        QVERIFY(folder.addSyncedFile(file));
        QVERIFY(folder.vfs->setPinState(file, PinState::OnlineOnly));

        // The placeholder has another path than the file, so a state stored under the old name
        // would not reach it. The explicit OnlineOnly moves along: it is stored for the
        // placeholder and cleared for docs/a.txt, which reads Inherited again.
        QVERIFY(folder.vfs->dehydratePlaceholder(dehydrationItem(file, placeholder, 10)));
        QVERIFY(!folder.exists(file));
        QCOMPARE(folder.content(placeholder), QByteArray(" "));
        QCOMPARE(folder.modtime(placeholder), syncedTime);
        QCOMPARE(*folder.rawPinState(placeholder), PinState::OnlineOnly);
        QCOMPARE(*folder.rawPinState(file), PinState::Inherited);
        QCOMPARE(*folder.vfs->queryPinState(placeholder), PinState::OnlineOnly);
    }

    void dehydrationBelowAnAlwaysLocalFolder()
    {
        SyncFolder folder;
        QVERIFY(folder.start());
        const QString file = QStringLiteral("docs/a.txt");
        const QString placeholder = file + suffix;
        QVERIFY(folder.addSyncedFile(file));
        // The file has no state of its own and is AlwaysLocal through docs. The placeholder gets
        // an explicit Unspecified, which shields it from the folder's state, while that one stays
        // unchanged.
        QVERIFY(folder.vfs->setPinState(QStringLiteral("docs"), PinState::AlwaysLocal));

        QVERIFY(folder.vfs->dehydratePlaceholder(dehydrationItem(file, placeholder, 10)));
        QVERIFY(folder.vfs->isDehydratedPlaceholder(folder.path(placeholder)));
        // Otherwise the next sync would download it again at once.
        QCOMPARE(*folder.rawPinState(placeholder), PinState::Unspecified);
        QCOMPARE(*folder.rawPinState(QStringLiteral("docs")), PinState::AlwaysLocal);
    }

    // The user added the suffix to a hydrated file's name: the file is the placeholder's own path.
    void dehydrationOfARenamedFile()
    {
        SyncFolder folder;
        QVERIFY(folder.start());
        const QString placeholder = QStringLiteral("a.txt") + suffix;
        QVERIFY(folder.writeFile(placeholder, syncedContent, syncedTime));
        // The journal still knows the file by its old name. The check for unsynced changes
        // therefore has to look up a.txt when it is given the name with the suffix, and finds size
        // 10 and the synced time there.
        QVERIFY(folder.recordSynced(QStringLiteral("a.txt"), 10, syncedTime));

        QVERIFY(folder.vfs->dehydratePlaceholder(dehydrationItem(placeholder, placeholder, 10)));
        QCOMPARE(folder.content(placeholder), QByteArray(" "));
        QCOMPARE(folder.modtime(placeholder), syncedTime);
    }

    // Content the journal does not know stays where it is: nothing is created, deleted or moved.
    void dehydrationKeepsUnsyncedContent_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("modtime");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<int>("recordType");

        const QString file = QStringLiteral("a.txt");
        const QString renamed = file + suffix;
        const int fileType = TirvoEnums::ItemTypeFile;
        // Twelve bytes against the recorded ten give the edit away although the time is the synced
        // one. In the next row the size is equal and the time gives it away, so either difference
        // is enough.
        QTest::newRow("edited, other size") << file << QByteArray("0123456789ab") << syncedTime << true << fileType;
        QTest::newRow("edited, same size") << file << QByteArray("9876543210") << laterTime << true << fileType;
        QTest::newRow("never synced") << file << syncedContent << syncedTime << false << fileType;
        // Size and time match, so the type of the record is what counts: the record of a folder
        // says nothing about the content of a file.
        QTest::newRow("recorded as a folder")
            << file << syncedContent << syncedTime << true << int(TirvoEnums::ItemTypeDirectory);
        QTest::newRow("renamed and edited") << renamed << QByteArray("0123456789ab") << syncedTime << true << fileType;
    }

    void dehydrationKeepsUnsyncedContent()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(qint64, modtime);
        QFETCH(bool, recorded);
        QFETCH(int, recordType);

        SyncFolder folder;
        QVERIFY(folder.start());
        const QString placeholder = QStringLiteral("a.txt") + suffix;
        QVERIFY(folder.writeFile(file, content, modtime));
        if (recorded)
            QVERIFY(folder.recordSynced(QStringLiteral("a.txt"), 10, syncedTime, TirvoEnums::ItemType(recordType)));
        // Gives the file an explicit state, so that the last check can show that a refusal does
        // not clear it or move it to the placeholder.
        QVERIFY(folder.vfs->setPinState(file, PinState::OnlineOnly));

        const auto dehydrated = folder.vfs->dehydratePlaceholder(dehydrationItem(file, placeholder, 10));
        QVERIFY(!dehydrated);
        QCOMPARE(dehydrated.error(),
            QStringLiteral("%1 has changes that are not synchronized yet; it is not replaced by a virtual file")
                .arg(file));
        QCOMPARE(folder.content(file), content);
        QCOMPARE(folder.modtime(file), modtime);
        if (file != placeholder)
            QVERIFY(!folder.exists(placeholder));
        QCOMPARE(*folder.rawPinState(file), PinState::OnlineOnly);
    }

    void dehydrationWhenTheJournalCannotBeRead()
    {
        SyncFolder folder;
        QVERIFY(folder.start());
        QVERIFY(folder.addSyncedFile(QStringLiteral("a.txt")));
        // The file itself matches its record, so the failure to read that record is the one
        // obstacle. The file is kept, and the error is another one than that for unsynced changes.
        QVERIFY(JournalTestAccess::run(JournalTestAccess::database(folder.journal), "DROP TABLE metadata"));

        const auto dehydrated = folder.vfs->dehydratePlaceholder(
            dehydrationItem(QStringLiteral("a.txt"), QStringLiteral("a.txt") + suffix, 10));
        QVERIFY(!dehydrated);
        QCOMPARE(dehydrated.error(), QStringLiteral("Could not read the record of a.txt from the local database"));
        QCOMPARE(folder.content(QStringLiteral("a.txt")), syncedContent);
        QVERIFY(!folder.exists(QStringLiteral("a.txt") + suffix));
    }

    void dehydrationStopsWhenThePlaceholderCannotBeMade()
    {
        SyncFolder folder;
        QVERIFY(folder.start());
        const QString file = QStringLiteral("a.txt");
        const QString placeholder = file + suffix;
        QVERIFY(folder.addSyncedFile(file));
        // Twelve bytes at laterTime: neither a placeholder's size nor the size and time of the
        // item, so the placeholder may not overwrite it.
        QVERIFY(folder.writeFile(placeholder, "another file", laterTime));
        QVERIFY(folder.vfs->setPinState(file, PinState::OnlineOnly));

        const auto dehydrated = folder.vfs->dehydratePlaceholder(dehydrationItem(file, placeholder, 10));
        QVERIFY(!dehydrated);
        QCOMPARE(dehydrated.error(),
            QStringLiteral("Cannot create a placeholder because a file with the placeholder name already exist"));
        // The hydrated file may go, and its pin state may move, after the placeholder has been
        // made and not before. Here making it fails, so both files and the stored state are as
        // they were.
        QCOMPARE(folder.content(file), syncedContent);
        QCOMPARE(folder.content(placeholder), QByteArray("another file"));
        QCOMPARE(*folder.rawPinState(file), PinState::OnlineOnly);
        QCOMPARE(*folder.rawPinState(placeholder), PinState::Inherited);
    }

    void pinStatesInTheJournal()
    {
        SyncFolder folder;
        QVERIFY(folder.start());
        QVERIFY(folder.vfs->setPinState(QStringLiteral("docs/sub"), PinState::OnlineOnly));
        QVERIFY(folder.vfs->setPinState(QStringLiteral("docs"), PinState::AlwaysLocal));
        // A state for a folder replaces the states below it.
        QCOMPARE(*folder.rawPinState(QStringLiteral("docs/sub")), PinState::Inherited);
        // Resolved through the parents: the file and docs/sub have no state of their own, so the
        // AlwaysLocal of docs applies.
        QCOMPARE(*folder.vfs->queryPinState(QStringLiteral("docs/sub/file.txt")), PinState::AlwaysLocal);

        // A journal that cannot store the state says so.
        QVERIFY(JournalTestAccess::run(JournalTestAccess::database(folder.journal), "DROP TABLE flags"));
        QVERIFY(!folder.vfs->setPinState(QStringLiteral("docs"), PinState::OnlineOnly));
    }

    void availabilityOfAFolder_data()
    {
        QTest::addColumn<Vfs::AvailabilityRecursivity>("recursivity");
        QTest::newRow("recursive") << Vfs::AvailabilityRecursivity::RecursiveAvailability;
        QTest::newRow("not recursive") << Vfs::AvailabilityRecursivity::NotRecursiveAvailability;
    }

    void availabilityOfAFolder()
    {
        QFETCH(Vfs::AvailabilityRecursivity, recursivity);
        SyncFolder folder;
        QVERIFY(folder.start());
        QVERIFY(folder.recordSynced(
            QStringLiteral("docs/a.txt") + suffix, 10, syncedTime, TirvoEnums::ItemTypeVirtualFile));
        // Lies one level deeper than a.txt and is hydrated, so it is what makes docs Mixed. Both
        // rows expect the same answer: in this mode the flag does not keep subfolders out of the
        // count.
        QVERIFY(folder.recordSynced(QStringLiteral("docs/sub/b.txt"), 10, syncedTime));
        QVERIFY(folder.recordSynced(
            QStringLiteral("online/c.txt") + suffix, 10, syncedTime, TirvoEnums::ItemTypeVirtualFile));
        QVERIFY(folder.vfs->setPinState(QStringLiteral("online"), PinState::OnlineOnly));

        QCOMPARE(*folder.vfs->availability(QStringLiteral("docs"), recursivity), VfsItemAvailability::Mixed);
        QCOMPARE(*folder.vfs->availability(QStringLiteral("online"), recursivity), VfsItemAvailability::OnlineOnly);
        // No record lies below this path, which gives an error and not an availability. Files on
        // disk play no part in these answers, as the test writes none.
        const auto nothing = folder.vfs->availability(QStringLiteral("empty"), recursivity);
        QVERIFY(!nothing);
        QCOMPARE(nothing.error(), Vfs::AvailabilityError::NoSuchItem);
    }
};

QTEST_GUILESS_MAIN(TestVfsSuffix)
#include "testvfssuffix.moc"
