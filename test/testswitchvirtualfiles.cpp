// Switching a sync folder's virtual-files mode: wiping the virtual files of the old mode (journal
// records of virtual items, placeholders without data, a full server listing next time) and handing
// every synced file to the new mode.
#include "engine/syncengine.h"
#include "journaltestsupport.h"
#include "plugin.h"
#include "syncjournaldb.h"
#include "vfsoff.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;
using namespace TirvoEnums;

namespace {
// Each test fills a VirtualFolder in its own temporary directory with journal records and matching
// files, runs SyncEngine's wipe or switch on it, then compares the disk and the journal with what
// should be left. The wipe tests need the real suffix plugin, which the folder loads; the switch
// tests hand over to RecordingVfs, or to the plugin to show that it changes nothing. Expected log
// lines are announced before the call that writes them, and a test fails when an announced line
// does not come.
const QString suffix = QStringLiteral(".PalvorMerrix_virtual");

/// A virtual-files mode that records the files handed to it for conversion, and fails for one.
class RecordingVfs : public VfsOff
{
public:
    ConvertResult convertToPlaceholder(const QString &filename, const SyncFileItem &item, const QString &replacesFile,
        UpdateMetadataTypes updateType) override
    {
        // Recorded before the checks, so a file whose conversion fails still counts as handed
        // over.
        converted.append(filename);
        // The caller has to pass an item without a type, the file as its own replacement and all
        // metadata. This comes before the failing file's check, so wrong arguments for that file
        // change the logged text and the announced warning is missed.
        if (item._type != ItemTypeSkip || replacesFile != filename || updateType != AllMetadata)
            return QStringLiteral("unexpected arguments");
        if (filename == failingFile)
            return QStringLiteral("the file is busy");
        return ConvertToPlaceholderResult::Ok;
    }

    // Full local paths in the order of the calls.
    QStringList converted;
    // Compared with the full local path, so a test has to put the folder's localPath in front.
    QString failingFile;
};

/// A sync folder in the suffix mode with its journal: records of the given paths and types, and
/// a local file for each path that has content.
struct VirtualFolder
{
    VirtualFolder()
    {
        QDir().mkpath(localPath);
        // Replaces the whole list of plugin directories, so an installed plugin elsewhere on the
        // default paths is not picked up instead.
        QCoreApplication::setLibraryPaths({QStringLiteral(VFS_SUFFIX_PLUGIN_DIR)});
        // Without a created plugin this line never comes and the test fails, even one that does
        // not look at suffixVfs.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Created VFS instance from plugin")));
        // Ownership passes to the member. It stays null when no plugin could be created, so tests
        // verify it before they dereference it.
        suffixVfs.reset(createVfsFromPlugin(Vfs::WithSuffix).release());
    }

    // Writes the record first, then the entry on disk; false as soon as a step fails. A file's
    // folder has to be added before the file, because opening a file creates no directories.
    bool add(const QString &path, ItemType type, const QByteArray &content = QByteArray())
    {
        auto record = makeRecord(path.toUtf8());
        record._type = type;
        // A known value, so that wipe() can tell an invalidated etag from a kept one.
        record._etag = "etag";
        if (!journal.setFileRecord(record))
            return false;
        if (type == ItemTypeDirectory || type == ItemTypeVirtualDirectory)
            return QDir().mkpath(localPath + path);
        // Null, the default, means a record without a file. An empty but non-null content would
        // still create an empty file.
        if (content.isNull())
            return true;
        QFile file(localPath + path);
        // A short write counts as a failure. The file is flushed and closed when it goes out of
        // scope, before the engine looks at it.
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

    [[nodiscard]] SyncJournalFileRecord record(const QString &path)
    {
        SyncJournalFileRecord found;
        journal.getFileRecord(path.toUtf8(), &found);
        return found;
    }

    [[nodiscard]] bool exists(const QString &path) const { return QFileInfo::exists(localPath + path); }

    // Sorted, so that comparisons do not depend on the order in which the journal reports its
    // records.
    [[nodiscard]] QStringList recordedPaths()
    {
        QStringList paths;
        journal.getFilesBelowPath({}, [&paths](const SyncJournalFileRecord &record) { paths.append(record.path()); });
        paths.sort();
        return paths;
    }

    // Declared first because the next two members are initialized from its path. Destruction runs
    // the other way round, so the journal is gone before its directory is deleted.
    QTemporaryDir dir;
    // Ends in a slash because relative paths are simply appended.
    QString localPath = dir.path() + QStringLiteral("/sync/");
    // Lies beside the sync folder, not in it, so it is no entry of the synced tree.
    SyncJournalDb journal {dir.filePath(QStringLiteral(".sync_0123456789ab.db"))};
    std::unique_ptr<Vfs> suffixVfs;
};
} // namespace

class TestSwitchVirtualFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The record's type decides whether the record goes, and the content whether the file goes
    // with it: a.txt and b.txt lose both, c.txt, d.txt and Virtual only their records.
    void wipe()
    {
        VirtualFolder folder;
        QVERIFY(folder.suffixVfs);
        QVERIFY(folder.add(QStringLiteral("Docs"), ItemTypeDirectory));
        QVERIFY(folder.add(QStringLiteral("Docs/plain.txt"), ItemTypeFile, "plain content"));
        QVERIFY(folder.add(QStringLiteral("Docs/a.txt") + suffix, ItemTypeVirtualFile, " "));
        QVERIFY(folder.add(QStringLiteral("Docs/b.txt") + suffix, ItemTypeVirtualFileDownload, " "));
        // A placeholder that holds its data, and a virtual file whose placeholder is gone.
        QVERIFY(folder.add(QStringLiteral("Docs/c.txt") + suffix, ItemTypeVirtualFile, "hydrated content"));
        QVERIFY(folder.add(QStringLiteral("Docs/d.txt") + suffix, ItemTypeVirtualFile));
        QVERIFY(folder.add(QStringLiteral("Virtual"), ItemTypeVirtualDirectory));
        // A file with the suffix that the journal knows as a plain file.
        QVERIFY(folder.add(QStringLiteral("e.txt") + suffix, ItemTypeFile, " "));

        SyncEngine::wipeVirtualFiles(folder.localPath, folder.journal, *folder.suffixVfs);

        QCOMPARE(folder.recordedPaths(),
            QStringList({QStringLiteral("Docs"), QStringLiteral("Docs/plain.txt"), QStringLiteral("e.txt") + suffix}));
        QVERIFY(!folder.exists(QStringLiteral("Docs/a.txt") + suffix));
        QVERIFY(!folder.exists(QStringLiteral("Docs/b.txt") + suffix));
        // Its record is gone, but the data in it must survive the wipe.
        QVERIFY(folder.exists(QStringLiteral("Docs/c.txt") + suffix));
        QVERIFY(folder.exists(QStringLiteral("Docs/plain.txt")));
        QVERIFY(folder.exists(QStringLiteral("Virtual")));
        // Same suffix and same content as a.txt, yet kept with its record: the name alone does not
        // make a file virtual.
        QVERIFY(folder.exists(QStringLiteral("e.txt") + suffix));
        // The next run lists every server folder again.
        QCOMPARE(folder.record(QStringLiteral("Docs"))._etag, QByteArray("_invalid_"));
        // Only the folder's etag is invalidated; the plain file keeps its own.
        QCOMPARE(folder.record(QStringLiteral("Docs/plain.txt"))._etag, QByteArray("etag"));
    }

    // Nothing is deleted when the journal cannot be read.
    void wipeWithAnUnreadableJournal()
    {
        QTemporaryDir dir;
        // SQLite does not create the missing directory, so this database cannot be opened. The
        // folder below has a working journal of its own, which is not the one passed to the wipe.
        SyncJournalDb journal(dir.filePath(QStringLiteral("missing/.sync_0123456789ab.db")));
        VirtualFolder folder;
        QVERIFY(folder.suffixVfs);
        QFile placeholder(folder.localPath + QStringLiteral("a.txt") + suffix);
        QVERIFY(placeholder.open(QIODevice::WriteOnly) && placeholder.write(" ") == 1);
        // Closed so that its one byte is on disk before the wipe could look at it.
        placeholder.close();

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to get files below path")));
        SyncEngine::wipeVirtualFiles(folder.localPath, journal, *folder.suffixVfs);
        QVERIFY(placeholder.exists());
    }

    // A placeholder whose record stays would read as a file deleted locally: it stays too.
    void wipeWhenARecordCannotBeDeleted()
    {
        VirtualFolder folder;
        QVERIFY(folder.suffixVfs);
        QVERIFY(folder.add(QStringLiteral("a.txt") + suffix, ItemTypeVirtualFile, " "));
        QVERIFY(folder.add(QStringLiteral("b.txt") + suffix, ItemTypeVirtualFile, " "));
        // old.path is the row about to be deleted, so only the record of a.txt resists. That of
        // b.txt shows that the wipe goes on after the failure.
        QVERIFY(JournalTestAccess::refuse(JournalTestAccess::database(folder.journal), "DELETE", "metadata",
            "old.path = 'a.txt" + suffix.toUtf8() + "'"));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not update delete file record")));
        SyncEngine::wipeVirtualFiles(folder.localPath, folder.journal, *folder.suffixVfs);
        QCOMPARE(folder.recordedPaths(), QStringList({QStringLiteral("a.txt") + suffix}));
        QVERIFY(folder.exists(QStringLiteral("a.txt") + suffix));
        QVERIFY(!folder.exists(QStringLiteral("b.txt") + suffix));
    }

    void switchHandsOverEverySyncedFile()
    {
        VirtualFolder folder;
        QVERIFY(folder.add(QStringLiteral("Docs"), ItemTypeDirectory));
        QVERIFY(folder.add(QStringLiteral("Docs/a.txt"), ItemTypeFile, "a"));
        QVERIFY(folder.add(QStringLiteral("Docs/b.txt"), ItemTypeFile, "b"));
        // Recorded as an ordinary synced file like the others, so only its name can keep it from
        // being converted.
        QVERIFY(folder.add(QStringLiteral("Docs/.sync-exclude.lst"), ItemTypeFile, "*.tmp"));
        QVERIFY(folder.add(QStringLiteral("c.txt"), ItemTypeFile, "c"));

        RecordingVfs vfs;
        vfs.failingFile = folder.localPath + QStringLiteral("Docs/a.txt");
        // Matched as a whole; the inner quotes are those that Qt's debug stream puts around a
        // QString.
        QTest::ignoreMessage(QtWarningMsg, "Could not convert file to placeholder \"the file is busy\"");
        SyncEngine::switchToVirtualFiles(folder.localPath, folder.journal, vfs);

        // A failure does not stop the others; the exclude list is left alone.
        QStringList converted = vfs.converted;
        converted.sort();
        // Four of the five records: the folder Docs is handed over as well as the files.
        QCOMPARE(converted,
            QStringList({folder.localPath + QStringLiteral("Docs"), folder.localPath + QStringLiteral("Docs/a.txt"),
                folder.localPath + QStringLiteral("Docs/b.txt"), folder.localPath + QStringLiteral("c.txt")}));
    }

    // The suffix mode has nothing to convert: disk and journal stay as they are.
    void switchToTheSuffixModeChangesNothing()
    {
        VirtualFolder folder;
        QVERIFY(folder.suffixVfs);
        QVERIFY(folder.add(QStringLiteral("Docs"), ItemTypeDirectory));
        QVERIFY(folder.add(QStringLiteral("Docs/a.txt"), ItemTypeFile, "a"));
        // Taken before the switch, so that the whole record can be compared afterwards, not just
        // its path.
        const auto before = folder.record(QStringLiteral("Docs/a.txt"));

        SyncEngine::switchToVirtualFiles(folder.localPath, folder.journal, *folder.suffixVfs);

        QCOMPARE(folder.recordedPaths(), QStringList({QStringLiteral("Docs"), QStringLiteral("Docs/a.txt")}));
        QCOMPARE(folder.record(QStringLiteral("Docs/a.txt")), before);
        // No placeholder with the suffix may have appeared beside the file.
        QCOMPARE(QDir(folder.localPath + QStringLiteral("Docs")).entryList(QDir::Files), QStringList({"a.txt"}));
        QFile file(folder.localPath + QStringLiteral("Docs/a.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("a"));
    }

    void switchWithAnUnreadableJournal()
    {
        QTemporaryDir dir;
        SyncJournalDb journal(dir.filePath(QStringLiteral("missing/.sync_0123456789ab.db")));
        RecordingVfs vfs;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to get files below path")));
        SyncEngine::switchToVirtualFiles(dir.path() + u'/', journal, vfs);
        // Without records there is nothing to go by: files are not collected from the disk
        // instead.
        QVERIFY(vfs.converted.isEmpty());
    }
};

// Creates a QCoreApplication without a GUI, which the plugin search paths set by VirtualFolder
// belong to.
QTEST_GUILESS_MAIN(TestSwitchVirtualFiles)
#include "testswitchvirtualfiles.moc"
