// The local listing of the discovery: entries and their kinds, names that are not valid UTF-8,
// folders that cannot be listed (an error of the folder, or of the whole run when the process lacks
// what any listing needs), folders deeper than a path the system takes, entries that cannot be
// examined, delivery through the pool, and the journal's records of the folder read beside the
// listing.
#include "childtestrun.h"
#include "discovery/discoverysinglelocaldirectoryjob.h"
#include "discoverytesthelpers.h"
#include "journaltestsupport.h"
#include "localfolderfaults.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qiv;

namespace {

// Collects what one job reports, so that a test can check it after the run. The defaults stand for
// "not reported": an empty entries list means an empty folder only when finished is true as well.
struct Listing
{
    QList<LocalInfo> entries;
    bool finished = false;
    QString fatalError;
    QString nonFatalError;
    QString folderError;
    QList<SyncFileItemPtr> ignoredItems;
    /// The signals in the order they came.
    QStringList signalOrder;
    // Holds the flag that came with the records, not merely that the signal came. An empty records
    // list with false here means the journal could not be read, and signalOrder tells whether the
    // signal came at all.
    bool recordsRead = false;
    QList<SyncJournalFileRecord> records;

    // An unknown name gives a default-constructed LocalInfo instead of failing, so a test that
    // depends on the entry being there should compare names() too.
    [[nodiscard]] LocalInfo entry(const QString &name) const
    {
        const auto it = std::find_if(
            entries.cbegin(), entries.cend(), [&name](const LocalInfo &info) { return info.name == name; });
        return it == entries.cend() ? LocalInfo() : *it;
    }
    [[nodiscard]] QStringList names() const
    {
        QStringList result;
        for (const auto &entry : entries)
            result.append(entry.name);
        // The file system returns entries in no fixed order, so the names are sorted to be
        // comparable with a literal list.
        result.sort();
        return result;
    }
};

/// Records the job's signals in the thread of context.
void connectListing(DiscoverySingleLocalDirectoryJob *job, Listing &listing, QObject *context)
{
    // The context object decides where this lambda runs: at once when the job emits on the thread
    // context lives in, or through that thread's event loop when the job runs on the pool. The
    // lambda holds a reference to listing, so listing has to outlive context; callers declare it
    // first for that reason.
    QObject::connect(
        job, &DiscoverySingleLocalDirectoryJob::finished, context, [&listing](const QList<LocalInfo> &entries) {
            listing.entries = entries;
            listing.finished = true;
            listing.signalOrder.append(QStringLiteral("finished"));
        });
    QObject::connect(
        job, &DiscoverySingleLocalDirectoryJob::finishedFatalError, context, [&listing](const QString &error) {
            listing.fatalError = error;
            listing.signalOrder.append(QStringLiteral("fatal"));
        });
    QObject::connect(
        job, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError, context, [&listing](const QString &error) {
            listing.nonFatalError = error;
            listing.signalOrder.append(QStringLiteral("nonFatal"));
        });
    QObject::connect(
        job, &DiscoverySingleLocalDirectoryJob::finishedWithFolderError, context, [&listing](const QString &error) {
            listing.folderError = error;
            listing.signalOrder.append(QStringLiteral("folderError"));
        });
    QObject::connect(job, &DiscoverySingleLocalDirectoryJob::childIgnored,
        [&listing](bool b) { listing.signalOrder.append(b ? QStringLiteral("childIgnored") : QStringLiteral("?")); });
    QObject::connect(
        job, &DiscoverySingleLocalDirectoryJob::itemDiscovered, context, [&listing](const SyncFileItemPtr &item) {
            listing.ignoredItems.append(item);
            listing.signalOrder.append(QStringLiteral("item"));
        });
    QObject::connect(job, &DiscoverySingleLocalDirectoryJob::recordsRead, context,
        [&listing](bool read, const QList<SyncJournalFileRecord> &records) {
            listing.recordsRead = read;
            listing.records = records;
            listing.signalOrder.append(QStringLiteral("records"));
        });
}

/// Lists a folder on the calling thread.
Listing listFolder(
    const QString &absolutePath, const QString &relativePath = {}, Vfs *vfs = nullptr, bool permissionsReliable = false)
{
    // Stands in when the caller passes no vfs. It is declared before the job, which is given a
    // pointer to it, so it is destroyed after the job.
    VfsOff vfsOff;
    DiscoverySingleLocalDirectoryJob job(absolutePath, relativePath, vfs ? vfs : &vfsOff, permissionsReliable);
    Listing listing;
    QObject context;
    connectListing(&job, listing, &context);
    // Called directly, run() emits on this thread, where context lives too, so the connected
    // lambdas have filled listing by the time it returns. No event loop is needed, and the
    // connections have to be made before this call.
    job.run();
    return listing;
}

// Creates the file or truncates an existing one, and fails when it cannot be opened or takes fewer
// bytes than given. With no content, write() returns 0, which equals the size 0, so an empty file
// counts as success.
bool touch(const QString &path, const QByteArray &content = {})
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Sets the mode after creation because chmod() is not subject to the umask: 0666 stays 0666,
// whereas a file created with that mode could lose its write bits.
bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot named like a test with _data added supplies
// its rows. Most tests run the job on their own thread through listFolder(); journalRecords() and
// throughThePool() start it on the global pool and have to wait for its signals.
class TestDiscoveryLocalListing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entries_data()
    {
        QTest::addColumn<bool>("root");
        QTest::newRow("sync root, trailing slash") << true;
        QTest::newRow("sub-folder") << false;
    }
    void entries()
    {
        QFETCH(bool, root);
        QTemporaryDir dir;
        // The root row ends in a slash, so the paths built below contain two in a row, which the
        // system reads as one. The job has to list the same entries for both spellings of a
        // folder.
        const QString folder = root ? dir.path() + u'/' : dir.filePath(QStringLiteral("sub"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(touch(folder + QStringLiteral("/file.txt"), "12345"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/folder")));
        // The target is relative and exists beside the link. A job that followed links would
        // report a regular file of 5 bytes here, so the link type expected below shows that the
        // link itself was examined.
        QVERIFY(QFile::link(QStringLiteral("file.txt"), folder + QStringLiteral("/link")));

        const Listing listing = listFolder(folder);
        QVERIFY(listing.finished);
        // Comparing the whole order also proves that no error, ignored item or records signal came
        // along.
        QCOMPARE(listing.signalOrder, QStringList {QStringLiteral("finished")});
        QCOMPARE(listing.names(),
            (QStringList {QStringLiteral("file.txt"), QStringLiteral("folder"), QStringLiteral("link")}));

        const LocalInfo file = listing.entry(QStringLiteral("file.txt"));
        QCOMPARE(file.size, 5);
        QCOMPARE(file.type, TirvoEnums::ItemTypeFile);
        QVERIFY(!file.isDirectory);
        QVERIFY(file.inode != 0);
        // The modification time is kept in whole seconds, so the expected value is cut to seconds
        // as well.
        QCOMPARE(file.modtime, QFileInfo(folder + QStringLiteral("/file.txt")).lastModified().toSecsSinceEpoch());

        const LocalInfo subFolder = listing.entry(QStringLiteral("folder"));
        QVERIFY(subFolder.isDirectory);
        QCOMPARE(subFolder.type, TirvoEnums::ItemTypeDirectory);

        const LocalInfo link = listing.entry(QStringLiteral("link"));
        QVERIFY(link.isSymLink);
        QCOMPARE(link.type, TirvoEnums::ItemTypeSoftLink);
    }

    void emptyFolder()
    {
        QTemporaryDir dir;
        const Listing listing = listFolder(dir.path());
        // Without this check the test would also pass for a folder that failed to list, since
        // entries starts out empty.
        QVERIFY(listing.finished);
        QVERIFY(listing.entries.isEmpty());
    }

    void permissionsFlag_data()
    {
        QTest::addColumn<bool>("reliable");
        QTest::addColumn<bool>("expected");
        QTest::newRow("reliable permissions") << true << true;
        QTest::newRow("permissions not reliable") << false << false;
    }
    void permissionsFlag()
    {
        QFETCH(bool, reliable);
        QFETCH(bool, expected);
        QTemporaryDir dir;
        QVERIFY(touch(dir.filePath(QStringLiteral("shared"))));
        // The two files differ only in the write bits for group and others: 0666 has them, 0644
        // does not. Only the first may be flagged, and only when the caller calls permissions
        // reliable.
        QVERIFY(setMode(dir.filePath(QStringLiteral("shared")), 0666));
        QVERIFY(touch(dir.filePath(QStringLiteral("private"))));
        QVERIFY(setMode(dir.filePath(QStringLiteral("private")), 0644));

        const Listing listing = listFolder(dir.path(), {}, nullptr, reliable);
        QCOMPARE(listing.entry(QStringLiteral("shared")).isPermissionsInvalid, expected);
        QVERIFY(!listing.entry(QStringLiteral("private")).isPermissionsInvalid);
    }

    void placeholders()
    {
        QTemporaryDir dir;
        QVERIFY(touch(dir.filePath(QStringLiteral("doc.txt") + TestHelpers::SuffixModeVfs::suffix), "x"));
        QVERIFY(touch(dir.filePath(QStringLiteral("plain.txt"))));
        TestHelpers::SuffixModeVfs vfs;
        const Listing listing = listFolder(dir.path(), {}, &vfs);
        // The entry is looked up with the suffix still on it: the listing reports the name as it
        // is on disk and marks the placeholder through isVirtualFile alone.
        QVERIFY(listing.entry(QStringLiteral("doc.txt") + TestHelpers::SuffixModeVfs::suffix).isVirtualFile);
        QVERIFY(!listing.entry(QStringLiteral("plain.txt")).isVirtualFile);
    }

    // A name that is not valid UTF-8 becomes an ignored item with an error, reported with its path
    // relative to the sync root; the other entries are still listed.
    void namesNotValidUtf8_data()
    {
        QTest::addColumn<QByteArray>("name");
        // The byte 0xff occurs nowhere in UTF-8, and 0xc3 needs a second byte that the end of the
        // name withholds. The last two rows are built from lead and continuation bytes in the
        // right places but are forbidden all the same, so a check of the byte pattern alone would
        // let them through.
        QTest::newRow("invalid byte") << QByteArray("bad\xff.txt");
        QTest::newRow("sequence cut short") << QByteArray("cut\xc3");
        QTest::newRow("overlong encoding") << QByteArray("long\xc0\xaf");
        QTest::newRow("encoded surrogate") << QByteArray("sur\xed\xa0\x80");
    }
    void namesNotValidUtf8()
    {
        QFETCH(QByteArray, name);
        QTemporaryDir dir;
        const QByteArray folder = QFile::encodeName(dir.path());
        QVERIFY(touch(QFile::decodeName(folder + "/good.txt")));
        const QByteArray badPath = folder + '/' + name;
        // The C library takes the bytes as they are. A QString could not carry them to the disk
        // unchanged.
        FILE *stream = ::fopen(badPath.constData(), "w");
        QVERIFY(stream);
        ::fclose(stream);
        // Declared after dir, the guard runs before dir's destructor, so the temporary folder can
        // then be removed. It also runs when a failed check returns early.
        const auto removeBadFile = qScopeGuard([&badPath] { ::unlink(badPath.constData()); }); // Qt cannot name it

        // The relative path need not match the folder on disk; it only supplies the prefix of the
        // path reported for the ignored item.
        const Listing listing = listFolder(dir.path(), QStringLiteral("a/b"));
        QCOMPARE(listing.signalOrder,
            (QStringList {QStringLiteral("childIgnored"), QStringLiteral("item"), QStringLiteral("finished")}));
        QCOMPARE(listing.names(), QStringList {QStringLiteral("good.txt")});
        QCOMPARE(listing.ignoredItems.size(), 1);
        const SyncFileItemPtr item = listing.ignoredItems.first();
        // fromUtf8() puts replacement characters where the bytes are invalid, so the reported path
        // is readable but cannot be used to open the file. For the first row it is "a/b/bad", a
        // replacement character and ".txt".
        QCOMPARE(item->_file, QStringLiteral("a/b/") + QString::fromUtf8(name));
        QCOMPARE(item->_instruction, TirvoEnums::TIRVO_INSTRUCTION_IGNORE);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(item->errorString(), QStringLiteral("Filename encoding is not valid"));
    }

    void missingFolder()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("gone"));
        // The slash is added on purpose: the message expected below names the folder without it.
        const Listing listing = listFolder(missing + u'/');
        QCOMPARE(listing.signalOrder, QStringList {QStringLiteral("fatal")});
        QCOMPARE(listing.fatalError, QStringLiteral("Directory not found: %1").arg(missing));
    }

    // A folder replaced by a file since the folder above was listed cannot be listed: that is an
    // error for this folder, never an empty listing.
    void notAFolder()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("file"));
        QVERIFY(touch(file));
        const Listing listing = listFolder(file);
        // This is the only signal expected. A finished signal with no entries would make the
        // folder look emptied, which a caller could take for deletions.
        QCOMPARE(listing.signalOrder, QStringList {QStringLiteral("nonFatal")});
        QCOMPARE(listing.nonFatalError, QStringLiteral("Not a directory: %1").arg(file));
    }

    void unreadableFolder()
    {
        QTemporaryDir dir;
        MERRIXDESK_RUN_UNPRIVILEGED(dir.path());
        // Root may list a folder whatever its mode, so the test would prove nothing when run as
        // root.
        QVERIFY2(::geteuid() != 0, "permissions do not bind root");
        // The folder to work in comes from the environment here, not from dir, which only the
        // macro above uses.
        const QString folder
            = qEnvironmentVariable(TestHelpers::unprivilegedFolderVariable) + QStringLiteral("/locked");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(touch(folder + QStringLiteral("/inside")));
        QVERIFY(setMode(folder, 0311)); // may be entered, not listed

        const Listing listing = listFolder(folder);
        QCOMPARE(listing.signalOrder, QStringList {QStringLiteral("nonFatal")});
        QCOMPARE(listing.nonFatalError, QStringLiteral("Directory not accessible on client, permission denied"));
        // Deleting the folder's contents requires listing them, so read permission is given back
        // before the cleanup.
        QVERIFY(setMode(folder, 0755));
    }

    // A folder that cannot be opened or read for a reason of its own is that folder's error; only
    // a process short of what any listing needs stops the discovery.
    void openOrReadFailures_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("fatal");
        QTest::addColumn<QString>("message");
        // Builds the expected text from strerror() at run time, so the comparison holds whatever
        // language the system's messages are in.
        const auto opening = [](int error) {
            return QStringLiteral("Directory could not be opened: %1")
                .arg(QString::fromLocal8Bit(std::strerror(error)));
        };
        QTest::newRow("input/output error") << EIO << false << opening(EIO);
        QTest::newRow("a link loop") << ELOOP << false << opening(ELOOP);
        QTest::newRow("a name too long") << ENAMETOOLONG << false << opening(ENAMETOOLONG);
        QTest::newRow("a stale handle") << ESTALE << false << opening(ESTALE);
        // The value 0 marks the row where opening succeeds and reading fails, hence the other
        // wording and EBADF in the message.
        QTest::newRow("reading fails")
            << 0 << false
            << QStringLiteral("Directory could not be read: %1").arg(QString::fromLocal8Bit(std::strerror(EBADF)));
        // Running out of descriptors or memory would hit the next folder just the same, so these
        // two rows expect the fatal signal. Their message is left empty because the test compares
        // the text only for folder errors.
        QTest::newRow("no descriptor left") << EMFILE << true << QString();
        QTest::newRow("no memory") << ENOMEM << true << QString();
    }

    void openOrReadFailures()
    {
        QFETCH(int, error);
        QFETCH(bool, fatal);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("broken"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(touch(folder + QStringLiteral("/inside")));

        // The fault has to exist while listFolder() runs, and it is given the last part of the
        // folder's path. The folder and its file are made beforehand, so the setup is not
        // affected.
        const TestHelpers::FolderOpenFault fault("broken", error);
        const Listing listing = listFolder(folder, QStringLiteral("broken"));
        QCOMPARE(listing.signalOrder, QStringList {fatal ? QStringLiteral("fatal") : QStringLiteral("folderError")});
        if (!fatal)
            QCOMPARE(listing.folderError, message);
    }

    // A folder whose path is longer than the system takes is listed all the same, its entries
    // examined there: a special file is left out as anywhere else.
    void folderDeeperThanAPath()
    {
        QTemporaryDir dir;
        // Runs before dir's destructor, on early returns as well. The helper is used because a
        // tree this deep is beyond what calls taking a full path can reach.
        const auto removeTree = qScopeGuard([&dir] { QVERIFY(TestHelpers::removeDeepContents(dir.path())); });
        const QString file = TestHelpers::makeDeepTree(dir.path(), 2 * PATH_MAX, "deep.txt", "deep");
        QVERIFY(!file.isEmpty());
        // Cuts the 9 characters of "/deep.txt" off the file's path, which leaves the folder's path
        // relative to dir: "x/y/deep.txt" would become "x/y".
        const QString relative = file.chopped(int(qstrlen("/deep.txt")));
        const int folder = TestHelpers::openDeepFolder(dir.path(), relative);
        QVERIFY(folder >= 0);
        // The pipe is made relative to the open folder, since its full path would be longer than
        // PATH_MAX and be refused. The result is checked only after close(), so a failure does not
        // leave the descriptor open.
        const int made = ::mkfifoat(folder, "pipe", 0644);
        ::close(folder);
        QCOMPARE(made, 0);
        const Listing listing = listFolder(dir.filePath(relative), relative);
        QVERIFY(listing.finished);
        // The pipe's absence shows that entries are examined at this depth too: had that failed,
        // it could have stayed in the listing as an entry to skip.
        QCOMPARE(listing.names(), QStringList {QStringLiteral("deep.txt")});
        QCOMPARE(listing.entry(QStringLiteral("deep.txt")).size, 4);
    }

    // Entries that exist but cannot be examined stay in the listing, typed to be skipped, so that the
    // journal's records of them are not read as local deletions; special files are left out.
    void entriesThatCannotBeExamined()
    {
        QTemporaryDir dir;
        MERRIXDESK_RUN_UNPRIVILEGED(dir.path());
        QVERIFY2(::geteuid() != 0, "permissions do not bind root");
        const QString root = qEnvironmentVariable(TestHelpers::unprivilegedFolderVariable);
        const QString folder = root + QStringLiteral("/listonly");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(touch(folder + QStringLiteral("/inside"), "data"));
        // Read permission without execute lets the names be read but makes examining the entries
        // fail, which is the state this test needs.
        QVERIFY(setMode(folder, 0644)); // may be listed, not entered

        const Listing listing = listFolder(folder);
        QVERIFY(listing.finished);
        QCOMPARE(listing.names(), QStringList {QStringLiteral("inside")});
        QCOMPARE(listing.entry(QStringLiteral("inside")).type, TirvoEnums::ItemTypeSkip);
        // Removing the file inside requires entering the folder, so execute permission is given
        // back for the cleanup.
        QVERIFY(setMode(folder, 0755));
    }

    void specialFilesAreLeftOut()
    {
        QTemporaryDir dir;
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe"))).constData(), 0644), 0);
        // The ordinary file shows that a special file is passed over without ending the listing
        // early.
        QVERIFY(touch(dir.filePath(QStringLiteral("file"))));
        const Listing listing = listFolder(dir.path());
        QVERIFY(listing.finished);
        QCOMPARE(listing.names(), QStringList {QStringLiteral("file")});
    }

    // Given the journal, the job reads the records of the folder's entries, those alone, and reports
    // them before the listing; a folder that cannot be listed reports none, and a journal that cannot
    // be read says so rather than reporting a folder without records.
    void journalRecords_data()
    {
        QTest::addColumn<bool>("listable");
        QTest::addColumn<bool>("journalReadable");
        QTest::addColumn<QStringList>("signalOrder");
        const QString records = QStringLiteral("records");
        const QString finished = QStringLiteral("finished");
        QTest::newRow("listed") << true << true << QStringList {records, finished};
        // The order of signals is the same as in the row above. The two cases differ in the flag
        // sent with the records, which the test compares separately.
        QTest::newRow("journal cannot be read") << true << false << QStringList {records, finished};
        QTest::newRow("folder cannot be listed") << false << true << QStringList {QStringLiteral("fatal")};
    }
    void journalRecords()
    {
        QFETCH(bool, listable);
        QFETCH(bool, journalReadable);
        QFETCH(QStringList, signalOrder);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("sync/sub")));
        QVERIFY(touch(dir.filePath(QStringLiteral("sync/sub/b"))));
        const QString journalPath = dir.filePath(QStringLiteral("journal.db"));
        if (!journalReadable)
            QVERIFY(QDir().mkpath(journalPath)); // a folder where the journal's file should be
        SyncJournalDb journal(journalPath);
        if (journalReadable) {
            // Only "sub/b", "sub/c" and "sub/deeper" are direct entries of "sub". The others probe
            // the limits: "a" lies outside, "sub" is the folder itself, "sub/deeper/d" is one
            // level too deep, and "subway" shares the prefix but not the slash. "sub/c" has no
            // file on disk, so its record must come from the journal whatever the listing finds.
            for (const auto &[path, type] : {std::pair {"a", TirvoEnums::ItemTypeFile},
                     {"sub", TirvoEnums::ItemTypeDirectory}, {"sub/b", TirvoEnums::ItemTypeFile},
                     {"sub/c", TirvoEnums::ItemTypeFile}, {"sub/deeper", TirvoEnums::ItemTypeDirectory},
                     {"sub/deeper/d", TirvoEnums::ItemTypeFile}, {"subway", TirvoEnums::ItemTypeFile}}) {
                QVERIFY(journal.setFileRecord(makeRecord(path, type)));
            }
        }
        // The folder goes only after the records are written, so the journal still has entries for
        // it and the empty result expected below is due to the failed listing.
        if (!listable)
            QVERIFY(QDir(dir.filePath(QStringLiteral("sync/sub"))).removeRecursively());

        VfsOff vfs;
        // Allocated on the heap because QThreadPool deletes a runnable after running it unless
        // told otherwise; the pointer must not be used once the job is started. The vfs and the
        // journal are locals that have to outlive the run.
        auto job = new DiscoverySingleLocalDirectoryJob(dir.filePath(QStringLiteral("sync/sub")), {}, &vfs, false);
        // Has to come before start(). The path is the folder's path in the journal, given
        // separately from the job's own relative path, which is empty here.
        job->readRecordsFrom(&journal, "sub");
        Listing listing;
        QObject context;
        connectListing(job, listing, &context);
        QThreadPool::globalInstance()->start(job);
        // Waits while processing events, which the signals queued from the pool thread need in
        // order to arrive. A plain comparison would run too early.
        QTRY_COMPARE(listing.signalOrder, signalOrder);
        QCOMPARE(listing.recordsRead, listable && journalReadable);
        QStringList paths;
        for (const SyncJournalFileRecord &record : std::as_const(listing.records)) {
            // Rebuilding the record from its path and type and comparing the whole shows that the
            // other fields came back from the journal unchanged too.
            QCOMPARE(record, journalReadable ? makeRecord(record._path, record._type) : SyncJournalFileRecord());
            paths.append(QString::fromUtf8(record._path));
        }
        paths.sort();
        QCOMPARE(paths,
            listable && journalReadable
                ? (QStringList {QStringLiteral("sub/b"), QStringLiteral("sub/c"), QStringLiteral("sub/deeper")})
                : QStringList());
    }

    // On the pool, the signals reach the receiver's thread in the order they were emitted.
    void throughThePool()
    {
        QTemporaryDir dir;
        QVERIFY(touch(dir.filePath(QStringLiteral("good"))));
        const QByteArray badPath = QFile::encodeName(dir.path()) + "/bad\xff";
        FILE *stream = ::fopen(badPath.constData(), "w");
        QVERIFY(stream);
        ::fclose(stream);
        const auto removeBadFile = qScopeGuard([&badPath] { ::unlink(badPath.constData()); }); // Qt cannot name it

        VfsOff vfs;
        auto job = new DiscoverySingleLocalDirectoryJob(dir.path(), {}, &vfs, false);
        Listing listing;
        QObject context;
        connectListing(job, listing, &context);
        QThreadPool::globalInstance()->start(job);
        // Waiting for finished is enough, as it is the last signal and calls queued to one
        // receiver arrive in the order they were posted. The item signal has therefore been
        // recorded by then.
        QTRY_VERIFY(listing.finished);
        QCOMPARE(listing.signalOrder,
            (QStringList {QStringLiteral("childIgnored"), QStringLiteral("item"), QStringLiteral("finished")}));
        QCOMPARE(listing.names(), QStringList {QStringLiteral("good")});
    }
};

// Provides a main() with a QCoreApplication, so the tests that wait for the pool have event
// processing without needing a display.
QTEST_GUILESS_MAIN(TestDiscoveryLocalListing)
#include "testdiscoverylocallisting.moc"
