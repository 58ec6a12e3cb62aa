// Placeholders made in bulk: in a virtual-files mode that creates them that way, the new virtual files
// of a folder go to one job that asks the virtual-files object once for all of them, records them in
// the journal, protects them as the server says, and reports every item and itself exactly once.
#include "networkjobtesthelpers.h"
#include "propagation/transfer/bulkpropagatordownloadjob.h"
#include "propagatortesthelpers.h"
#include "vfsoff.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace PropagatorTest;

namespace {

/// A virtual-files mode that creates placeholders in bulk: it writes empty files and remembers
/// each call; failures on demand.
class BulkVfs : public VfsOff
{
public:
    // With this mode reported, the propagator hands new virtual files to the bulk job, while the
    // rest of the behaviour stays that of VfsOff and no real Windows API is called.
    [[nodiscard]] Mode mode() const override { return WindowsCfApi; }

    // The paths are noted before anything can fail, so a refused call shows up in calls as well. A
    // file that cannot be opened ends the loop with its error text, and files written earlier in
    // the same call stay on disk.
    Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) override
    {
        QStringList paths;
        for (const auto &item : items)
            paths.append(item->_file);
        calls.append(paths);
        // A set creationError fails the call as a whole: no file of the list is written.
        if (!creationError.isEmpty())
            return creationError;
        for (const auto &item : items) {
            // Opening for writing is enough to create the empty file, and the QFile destructor
            // closes it at the end of each turn. QFile makes no folders, so the parent must exist
            // already.
            QFile file(root + item->_file);
            if (!file.open(QIODevice::WriteOnly))
                return file.errorString();
        }
        return {};
    }

    // The failure is picked by the relative path in the item, not by filename. One failing file
    // gives two outcomes: a Locked result when it is in use, an error text otherwise. With
    // failingFile left empty, named items convert without error.
    ConvertResult convertToPlaceholder(
        const QString &filename, const SyncFileItem &item, const QString &replacesFile, UpdateMetadataTypes) override
    {
        Q_UNUSED(filename)
        Q_UNUSED(replacesFile)
        if (item._file != failingFile)
            return ConvertToPlaceholderResult::Ok;
        if (failingFileInUse)
            return ConvertToPlaceholderResult::Locked;
        return QStringLiteral("placeholder damaged");
    }

    // Joined with the relative paths by plain concatenation, so it has to end in a slash; BulkRun
    // sets it.
    QString root;
    // One entry for each createPlaceholders call, holding the paths in the order they were passed.
    QList<QStringList> calls;
    QString creationError;
    QString failingFile;
    // Has an effect only for the item that failingFile names.
    bool failingFileInUse = false;
};

/// A propagator on a file system that finds some files under names of other letter case.
class CaseFoldingPropagator : public BrivelPropagator
{
public:
    using BrivelPropagator::BrivelPropagator;
    // Tests put the propagator in the middle of an abort without running one.
    using BrivelPropagator::_abortRequested;

    // Answers from the set alone, by exact comparison and without looking at the disk, so a clash
    // can be staged on a file system that tells letter case apart.
    [[nodiscard]] bool localFileNameClash(const QString &relativePath) const override
    {
        return clashes.contains(relativePath);
    }

    QSet<QString> clashes;
};

/// One run of the propagator in the bulk mode over a real journal, with every item report.
struct BulkRun
{
    // The sync folder must exist before a run, since BulkVfs writes straight into it. The lambda
    // holds this, and the propagator that emits the signal is a member of the same object, so the
    // connection ends together with what it points to.
    BulkRun()
    {
        QDir().mkpath(localPath);
        vfs->root = localPath;
        SyncOptions options;
        options._vfs = vfs;
        propagator.setSyncOptions(options);
        QObject::connect(&propagator, &BrivelPropagator::itemCompleted, &propagator,
            [this](const SyncFileItemPtr &item, ErrorCategory category) {
                // The status is copied when the signal arrives, so a later change to the item does
                // not alter the report. Both lists grow together: categories.at(i) belongs to
                // reports.at(i).
                reports.append({item->_file, SyncFileItem::Status(item->_status)});
                categories.append(category);
            });
    }

    // The permissions include W, so a placeholder stays writable unless a test replaces them or
    // adds a lock.
    static SyncFileItemPtr newVirtualFile(const QString &file)
    {
        auto item = makeItem(
            file, TirvoEnums::TIRVO_INSTRUCTION_NEW, SyncFileItem::Down, TirvoEnums::ItemTypeVirtualFile, 2048);
        item->_remotePerm = RemotePermissions::fromDbValue("GWDNV");
        return item;
    }

    SyncFileItem::Status run(SyncFileItemVector items) { return runToEnd(propagator, std::move(items)); }

    // One write bit of the three is enough. A missing file has no permission bits and also yields
    // false, so a check for false needs separate proof that the file was made.
    [[nodiscard]] bool writable(const QString &file) const
    {
        return QFileInfo(localPath + file).permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther);
    }

    // Both conditions count: the query must succeed and the record it fills must be valid.
    [[nodiscard]] bool recorded(const QString &file)
    {
        SyncJournalFileRecord record;
        return journal.getFileRecord(file.toUtf8(), &record) && record.isValid();
    }

    // Members are built in this order and destroyed in reverse. The propagator holds the journal
    // and the block list, so it comes after them, and the temporary folder goes last, once the
    // journal in it is closed.
    QTemporaryDir dir;
    QString localPath = dir.path() + QStringLiteral("/sync/");
    // Lies beside the sync folder, not inside it, so the database is not among the synced files.
    SyncJournalDb journal {dir.filePath(QStringLiteral(".sync_0123456789ab.db"))};
    QSet<QString> blockList;
    QSharedPointer<BulkVfs> vfs = QSharedPointer<BulkVfs>::create();
    // No server is started for these tests: a bulk run has to succeed without a reply from this
    // address.
    AccountPtr account = TestHelpers::makeAccount(QUrl(QStringLiteral("http://127.0.0.1:1/")));
    CaseFoldingPropagator propagator {account, localPath, QStringLiteral("/"), &journal, blockList};
    QList<QPair<QString, SyncFileItem::Status>> reports;
    QList<ErrorCategory> categories;
};

using Report = QPair<QString, SyncFileItem::Status>;

} // namespace

// Most tests run the whole propagator through BulkRun::run; the last two build the job themselves
// and schedule it by hand, to see its return value and its finished signal.
class TestBulkPlaceholderDownload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void allPlaceholdersOfAFolderInOneCall()
    {
        BulkRun run;
        // The folder item below carries no instruction, so the run does not create docs, and
        // BulkVfs could not write its files without it.
        QVERIFY(QDir(run.localPath).mkpath(QStringLiteral("docs")));
        const auto folder = makeFolder(QStringLiteral("docs"), TirvoEnums::TIRVO_INSTRUCTION_NONE, SyncFileItem::None);
        const SyncFileItemVector items {BulkRun::newVirtualFile(QStringLiteral("a.txt")), folder,
            BulkRun::newVirtualFile(QStringLiteral("docs/x.txt")),
            BulkRun::newVirtualFile(QStringLiteral("docs/y.txt")),
            BulkRun::newVirtualFile(QStringLiteral("docs/z.txt"))};

        QCOMPARE(run.run(items), SyncFileItem::Success);
        // One call per folder, its items in order.
        QCOMPARE(run.vfs->calls,
            (QList<QStringList> {{QStringLiteral("a.txt")},
                {QStringLiteral("docs/x.txt"), QStringLiteral("docs/y.txt"), QStringLiteral("docs/z.txt")}}));
        QCOMPARE(run.reports,
            (QList<Report> {{QStringLiteral("a.txt"), SyncFileItem::Success},
                {QStringLiteral("docs/x.txt"), SyncFileItem::Success},
                {QStringLiteral("docs/y.txt"), SyncFileItem::Success},
                {QStringLiteral("docs/z.txt"), SyncFileItem::Success}}));
        QVERIFY(!run.categories.contains(ErrorCategory::GenericError));
        for (const QString &file :
            {QStringLiteral("a.txt"), QStringLiteral("docs/x.txt"), QStringLiteral("docs/z.txt")}) {
            QVERIFY2(run.recorded(file), qPrintable(file));
            QVERIFY(run.writable(file));
        }
    }

    void writeProtection_data()
    {
        QTest::addColumn<QByteArray>("permissions");
        QTest::addColumn<QString>("lockOwner");
        QTest::addColumn<int>("lockType");
        QTest::addColumn<bool>("writable");

        // Lock types go through the table as int and are cast back to the enum in the test.
        const int user = int(SyncFileItemEnums::LockOwnerType::UserLock);
        QTest::newRow("writable") << QByteArray("GWDNV") << QString() << user << true;
        // The same permissions without W: protection comes from the server's permissions alone,
        // with no lock involved.
        QTest::newRow("no write permission") << QByteArray("GDNV") << QString() << user << false;
        QTest::newRow("locked by another user") << QByteArray("GWDNV") << QStringLiteral("bob") << user << false;
        QTest::newRow("locked by this user") << QByteArray("GWDNV") << QStringLiteral("alice") << user << true;
        QTest::newRow("token lock of this user") << QByteArray("GWDNV") << QStringLiteral("alice")
                                                 << int(SyncFileItemEnums::LockOwnerType::TokenLock) << true;
        // An application lock protects the file even from the user who owns it, unlike the user
        // and token locks of alice above.
        QTest::newRow("application lock") << QByteArray("GWDNV") << QStringLiteral("alice")
                                          << int(SyncFileItemEnums::LockOwnerType::AppLock) << false;
    }

    void writeProtection()
    {
        QFETCH(QByteArray, permissions);
        QFETCH(QString, lockOwner);
        QFETCH(int, lockType);
        QFETCH(bool, writable);

        BulkRun run;
        // The rows tell own locks from foreign ones by this name; with another account user the
        // expected values would mean nothing.
        QCOMPARE(run.account->davUser(), QStringLiteral("alice"));
        auto item = BulkRun::newVirtualFile(QStringLiteral("a.txt"));
        item->_remotePerm = RemotePermissions::fromDbValue(permissions);
        // A row without an owner leaves the item unlocked, and its lock type is not used.
        if (!lockOwner.isEmpty()) {
            item->_locked = SyncFileItemEnums::LockStatus::LockedItem;
            item->setLockOwnerId(lockOwner);
            item->setLockOwnerType(SyncFileItemEnums::LockOwnerType(lockType));
        }
        QCOMPARE(run.run({item}), SyncFileItem::Success);
        QCOMPARE(run.reports, (QList<Report> {{QStringLiteral("a.txt"), SyncFileItem::Success}}));
        QCOMPARE(run.writable(QStringLiteral("a.txt")), writable);
    }

    // Names are checked before the virtual-files object is asked. So a.txt, which comes before the
    // clashing b.txt, is neither created nor recorded, and neither a.txt nor c.txt is reported.
    void nameClashStopsTheFolder()
    {
        BulkRun run;
        run.propagator.clashes.insert(QStringLiteral("b.txt"));
        // QtTest fails the test if an announced message does not arrive, so this line also checks
        // that the warning is given.
        QTest::ignoreMessage(QtWarningMsg, "File \"b.txt\" can not be downloaded because of a local file name clash!");
        run.run({BulkRun::newVirtualFile(QStringLiteral("a.txt")), BulkRun::newVirtualFile(QStringLiteral("b.txt")),
            BulkRun::newVirtualFile(QStringLiteral("c.txt"))});

        QVERIFY(run.vfs->calls.isEmpty());
        QCOMPARE(run.reports, (QList<Report> {{QStringLiteral("b.txt"), SyncFileItem::FileNameClash}}));
        QVERIFY(!QFileInfo::exists(run.localPath + QStringLiteral("a.txt")));
        QVERIFY(!run.recorded(QStringLiteral("a.txt")));
    }

    // The error belongs to the whole call and names no file, so each item of the call is reported
    // with it and none reaches the journal.
    void failedCreationFailsEveryItem()
    {
        BulkRun run;
        run.vfs->creationError = QStringLiteral("no room for placeholders");
        QTest::ignoreMessage(QtCriticalMsg, "Could not create placholders: \"no room for placeholders\"");
        QCOMPARE(run.run({BulkRun::newVirtualFile(QStringLiteral("a.txt")),
                     BulkRun::newVirtualFile(QStringLiteral("b.txt"))}),
            SyncFileItem::NormalError);
        QCOMPARE(run.reports,
            (QList<Report> {{QStringLiteral("a.txt"), SyncFileItem::NormalError},
                {QStringLiteral("b.txt"), SyncFileItem::NormalError}}));
        QCOMPARE(run.categories, (QList<ErrorCategory> {ErrorCategory::GenericError, ErrorCategory::GenericError}));
        QVERIFY(!run.recorded(QStringLiteral("a.txt")));
    }

    // The items before the failed one are done, the failed one is reported once with the final
    // text, the ones after it are left for the next run; the job ends once.
    void failedMetadataUpdate_data()
    {
        QTest::addColumn<bool>("inUse");
        QTest::newRow("conversion fails") << false;
        QTest::newRow("file in use") << true;
    }

    void failedMetadataUpdate()
    {
        QFETCH(bool, inUse);
        BulkRun run;
        run.vfs->failingFile = QStringLiteral("b.txt");
        run.vfs->failingFileInUse = inUse;
        // Kept in a variable so that its error text can be read after the run.
        const auto failed = BulkRun::newVirtualFile(QStringLiteral("b.txt"));
        QCOMPARE(run.run({BulkRun::newVirtualFile(QStringLiteral("a.txt")), failed,
                     BulkRun::newVirtualFile(QStringLiteral("c.txt"))}),
            SyncFileItem::NormalError);

        QCOMPARE(run.reports,
            (QList<Report> {{QStringLiteral("a.txt"), SyncFileItem::Success},
                {QStringLiteral("b.txt"), SyncFileItem::NormalError}}));
        // The text is the same for both rows; the reason given by convertToPlaceholder, such as
        // "placeholder damaged", does not appear in it.
        QCOMPARE(failed->errorString(), QStringLiteral("Unable to update metadata of new file b.txt."));
        QVERIFY(run.recorded(QStringLiteral("a.txt")));
        QVERIFY(!run.recorded(QStringLiteral("c.txt")));
    }

    void onlyVirtualFilesAreTaken()
    {
        BulkRun run;
        auto *job = new BulkPropagatorDownloadJob(&run.propagator, nullptr);
        QSignalSpy finished(job, &PropagatorJob::finished);
        const auto plain = makeItem(QStringLiteral("plain.txt"), TirvoEnums::TIRVO_INSTRUCTION_NEW, SyncFileItem::Down);
        QTest::ignoreMessage(QtWarningMsg, "Failed to process bulk download for a non-virtual file \"plain.txt\"");
        // The plain file is refused here with the warning and is not queued; the job goes on to
        // accept the virtual file after it.
        job->addDownloadItem(plain);
        job->addDownloadItem(BulkRun::newVirtualFile(QStringLiteral("v.txt")));

        // The whole job is done inside this call, without an event loop. It returns false even on
        // success; the outcome travels through the finished signal.
        QVERIFY(!job->scheduleSelfOrChild());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::Success);
        QCOMPARE(run.vfs->calls, (QList<QStringList> {{QStringLiteral("v.txt")}}));
        QCOMPARE(run.reports, (QList<Report> {{QStringLiteral("v.txt"), SyncFileItem::Success}}));
        // Scheduled again, it does nothing more.
        QVERIFY(!job->scheduleSelfOrChild());
        QCOMPARE(finished.size(), 1);
    }

    void nothingWhileAborting()
    {
        BulkRun run;
        auto *job = new BulkPropagatorDownloadJob(&run.propagator, nullptr);
        QSignalSpy finished(job, &PropagatorJob::finished);
        job->addDownloadItem(BulkRun::newVirtualFile(QStringLiteral("v.txt")));
        // Set after the item was queued, so it is the scheduling that notices the abort: the job
        // ends with an error, creates nothing and leaves the item unreported for a later run.
        run.propagator._abortRequested = true;

        QVERIFY(!job->scheduleSelfOrChild());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::NormalError);
        QVERIFY(run.vfs->calls.isEmpty());
        QVERIFY(run.reports.isEmpty());
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestBulkPlaceholderDownload)
#include "testbulkplaceholderdownload.moc"
