// The tray's user of one account: the entries it makes of completed sync items and sync errors (none
// of the downloads a pause stopped), expiring errors, quota warnings, its sync status, its properties
// and its folder actions, with a real folder, a real journal and the test server on a real socket.
#include "config/logger.h"
#include "config/theme.h"
#include "folderfixture.h"
#include "folders/folderwatcher.h"
#include "guitestmain.h"
#include "jobs/http/avatarjob.h"
#include "platformfakes.h"
#include "progress/progressdispatcher.h"
#include "timingstesthelpers.h"
#include "tray/syncstatussummary.h"
#include "tray/systray.h"
#include "tray/unifiedsearchresultslistmodel.h"
#include "tray/user.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;
using namespace FolderTest;
using namespace std::chrono_literals;

namespace {

// Builds the item a sync run would report, without a run. Tests hand it to UserFixture::complete
// or straight to the dispatcher, so its fields are all that the user gets to know about the file.
SyncFileItemPtr item(const QString &file, SyncFileItem::Direction direction, TirvoEnums::SyncInstructions instruction,
    SyncFileItem::Status status = SyncFileItem::Success, TirvoEnums::ItemType type = TirvoEnums::ItemTypeFile)
{
    SyncFileItemPtr item(new SyncFileItem);
    item->_file = file;
    item->_direction = direction;
    item->_instruction = instruction;
    item->_status = status;
    item->_type = type;
    // A status other than Success, NoStatus included, carries this text. Tests look for it as the
    // subject of error rows and at the end of the warning line in the log.
    if (status != SyncFileItem::Success)
        item->setErrorString(QStringLiteral("went wrong"));
    return item;
}

// A folder fixture with one folder and the tray user of its account. The base is built first, then
// folder, then user, in the order of declaration, so the user finds the folder at its construction
// and is gone before the folder fixture is torn down.
struct UserFixture : FolderFixture
{
    UserFixture()
        : folder(addFolder(QStringLiteral("f")))
        , user(accountState, true, trayContext())
    {
        // With sync off, no run of the manager mixes its own rows and states into those a test
        // emits by hand. Tests that need real runs turn it on again after building the fixture.
        manager->setSyncEnabled(false);
        // The tray opens the files of the fixture's folders.
        Qiv::Systray::instance()->setFolderManager(manager.get());
        Qiv::Systray::instance()->setAccountManager(Qiv::AccountManager::instance());
    }

    // Hands out a reference to the model's own list, not a snapshot. Read a row again after
    // anything that adds or removes rows: a reference to an Activity taken earlier may dangle by
    // then.
    [[nodiscard]] const ActivityList &rows() const { return user.getActivityModel()->activityList(); }

    // Takes the place of the sync engine by emitting the dispatcher's signal under the folder's
    // alias. An error shows up in rows() as soon as this returns; a synced file waits for
    // endSyncRun() or for the coalescing interval.
    void complete(const SyncFileItemPtr &item)
    {
        Q_EMIT ProgressDispatcher::instance()->itemCompleted(folder->alias(), item, ErrorCategory::NoError);
    }

    /// The end of the folder's sync run, which brings the rows of its synced files into the list.
    void endSyncRun()
    {
        // The status Finished is the one thing set here, and it is enough to bring in the waiting
        // rows; the file counts and sizes stay at their defaults.
        ProgressInfo progress;
        progress._status = ProgressInfo::Finished;
        Q_EMIT ProgressDispatcher::instance()->progressInfo(folder->alias(), progress);
    }

    // Must stay declared above user: the initializer list of the constructor follows this order,
    // not the order in which it is written.
    Folder *folder;
    User user;
};

} // namespace

// Each test builds its own fixture, so rows, journal and server start fresh. The dispatcher, the
// logger and the systray are shared by the whole process, so a test that changes their settings
// has to reckon with the tests after it.
class TestTrayUser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The user shows and opens the folders of the folder manager it is handed, though another
    // manager is the program's.
    void followsTheFolderManagerItIsHanded()
    {
        UserFixture fixture;
        // Building a second manager trips the assertion that there is none yet. The expected
        // message has to be announced before the constructor runs; QTest also fails the test if
        // the message does not come.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("ASSERT: .*!_instance")));
        // From here on FolderMan::instance() is this manager, to which no folder is added. A user
        // that asked the instance instead of its own manager would find no local folder below.
        const FolderMan program;
        QCOMPARE(FolderMan::instance(), &program);
        QVERIFY(fixture.user.hasLocalFolder());
        // Has to exist before openLocalFolder(), since it records the URLs that would otherwise be
        // opened on the desktop.
        GuiTest::RecordingUrlOpener opener;
        fixture.user.openLocalFolder();
        QCOMPARE(opener.opened, QList<QUrl> {QUrl::fromLocalFile(fixture.folder->cleanPath())});
    }

    void entriesOfCompletedItems_data()
    {
        // The enums travel as int, a type QTest can store and print without registration, and are
        // cast back in the test. An empty message stands for "no row expected".
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArrayList>("verbs");

        using namespace TirvoEnums;
        // Compare with the next row: for a download, a new file gets an entry while a mere change
        // gets none. For uploads both get one, with different words.
        QTest::newRow("downloaded change: none") << int(SyncFileItem::Down) << int(TIRVO_INSTRUCTION_SYNC)
                                                 << int(SyncFileItem::Success) << QString() << QByteArrayList();
        QTest::newRow("downloaded new file") << int(SyncFileItem::Down) << int(TIRVO_INSTRUCTION_NEW)
                                             << int(SyncFileItem::Success) << "Synced a.txt" << QByteArrayList();
        QTest::newRow("uploaded deletion") << int(SyncFileItem::Up) << int(TIRVO_INSTRUCTION_REMOVE)
                                           << int(SyncFileItem::Success) << "You deleted a.txt" << QByteArrayList();
        QTest::newRow("uploaded rename") << int(SyncFileItem::Up) << int(TIRVO_INSTRUCTION_RENAME)
                                         << int(SyncFileItem::Success) << "You renamed a.txt" << QByteArrayList();
        // NoStatus counts as a success here: the row reads "You created a.txt" although item() has
        // given it an error text, and the error checks at the end of the test leave it out.
        QTest::newRow("uploaded new file") << int(SyncFileItem::Up) << int(TIRVO_INSTRUCTION_NEW)
                                           << int(SyncFileItem::NoStatus) << "You created a.txt" << QByteArrayList();
        QTest::newRow("uploaded change") << int(SyncFileItem::Up) << int(TIRVO_INSTRUCTION_SYNC)
                                         << int(SyncFileItem::Success) << "You changed a.txt" << QByteArrayList();
        QTest::newRow("ignored: none") << int(SyncFileItem::Up) << int(TIRVO_INSTRUCTION_IGNORE)
                                       << int(SyncFileItem::FileIgnored) << QString() << QByteArrayList();
        // Rows of problems have the bare file name as their message and the error text as their
        // subject. The verb names the action the row offers to put the problem right.
        QTest::newRow("invalid name") << int(SyncFileItem::Up) << int(TIRVO_INSTRUCTION_NEW)
                                      << int(SyncFileItem::FileNameInvalid) << "a.txt"
                                      << QByteArrayList {"RENAME_LOCAL_FILE"};
        QTest::newRow("case clash") << int(SyncFileItem::Down) << int(TIRVO_INSTRUCTION_NEW)
                                    << int(SyncFileItem::FileNameClash) << "a.txt"
                                    << QByteArrayList {"FIX_CONFLICT_LOCALLY"};
        // The plain name a.txt is what matters here: syncRunsTidyTheErrors() completes an item
        // with the same instruction and status under the name of a conflict copy, and that one
        // does get a row.
        QTest::newRow("unsolvable conflict: none") << int(SyncFileItem::Down) << int(TIRVO_INSTRUCTION_CONFLICT)
                                                   << int(SyncFileItem::Conflict) << QString() << QByteArrayList();
        QTest::newRow("normal error") << int(SyncFileItem::Up) << int(TIRVO_INSTRUCTION_NEW)
                                      << int(SyncFileItem::NormalError) << "a.txt" << QByteArrayList();
    }

    void entriesOfCompletedItems()
    {
        QFETCH(int, direction);
        QFETCH(int, instruction);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QByteArrayList, verbs);
        UserFixture fixture;
        QVERIFY(fixture.writeFile(fixture.folder->path() + QStringLiteral("a.txt"), "a"));
        fixture.complete(item(QStringLiteral("a.txt"), SyncFileItem::Direction(direction),
            TirvoEnums::SyncInstructions(instruction), SyncFileItem::Status(status)));
        // Needed for the synced files, whose rows wait for the end of the run. Error rows are in
        // the list already, and ending the run must not double or drop them.
        fixture.endSyncRun();
        if (message.isEmpty()) {
            QVERIFY(fixture.rows().isEmpty());
            return;
        }
        QCOMPARE(fixture.rows().size(), 1);
        const Activity &activity = fixture.rows().first();
        QCOMPARE(activity._type, Activity::SyncFileItemType);
        QCOMPARE(activity._message, message);
        QCOMPARE(activity._folder, fixture.folder->alias());
        QCOMPARE(activity._accountName, fixture.accountState->account()->displayName());
        // The verbs are gathered in the order of the links, so the comparison also catches an
        // extra link and a changed order, not just a missing one.
        QByteArrayList linkVerbs;
        for (const auto &link : activity._links)
            linkVerbs.append(link._verb);
        QCOMPARE(linkVerbs, verbs);
        if (status != SyncFileItem::Success && status != SyncFileItem::NoStatus) {
            QCOMPARE(activity._subject, QStringLiteral("went wrong"));
            // Error rows are made on this side and carry negative ids.
            QVERIFY(activity._id < 0);
            QCOMPARE(fixture.user.getActivityModel()->errorsList().size(), 1);
        }
    }

    // Every completed item keeps its line in the log: a warning for a problem, which makes the log
    // write itself out at once, and an ordinary line for a file that arrived as it should.
    void completedItemsAreLoggedByTheirOutcome()
    {
        UserFixture fixture;
        QTemporaryDir logDir;
        const QString logFile = logDir.filePath(QStringLiteral("program.log"));
        Logger::instance()->setLogFile(logFile);
        // No end of the run is signalled in this test: the line is logged on completion, whether
        // or not the file's row has entered the list yet.
        fixture.complete(item(QStringLiteral("good.txt"), SyncFileItem::Up, TirvoEnums::TIRVO_INSTRUCTION_NEW));
        fixture.complete(item(
            QStringLiteral("bad.txt"), SyncFileItem::Up, TirvoEnums::TIRVO_INSTRUCTION_NEW, SyncFileItem::NormalError));
        Logger::instance()->setLogFile(QString());

        QFile file(logFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(file.readAll());
        // The pattern fixes the level, the category and the text, and skips the rest of the header
        // with [^\n]*. The doubled spaces belong to the format: QDebug puts a space between
        // streamed values, next to the one in the literal. The last pair of quotes is the error
        // string, empty for a success.
        QVERIFY2(
            QRegularExpression(QStringLiteral("\\[ info corvyn\\.gui\\.activity [^\\n]*\\]:\\tItem  \"good\\.txt\"  "
                                              "retrieved resulted in  \"\"\n"))
                .match(log)
                .hasMatch(),
            qPrintable(log));
        QVERIFY2(
            QRegularExpression(QStringLiteral("\\[ warning corvyn\\.gui\\.activity [^\\n]*\\]:\\tItem  \"bad\\.txt\"  "
                                              "retrieved resulted in  \"went wrong\"\n"))
                .match(log)
                .hasMatch(),
            qPrintable(log));
    }

    // Four completed items, one for each way a preview comes out: a file on disk gets the icon of
    // its type, a directory the folder icon, and a virtual file and a file that is not on disk get
    // none.
    void previewsByExtension()
    {
        UserFixture fixture;
        // The bytes begin like a PNG image while the name says text. If the type were taken from
        // the content, the text/plain expected below would not come out.
        QVERIFY(fixture.writeFile(fixture.folder->path() + QStringLiteral("notes.txt"), "\x89PNG not text really"));
        QDir(fixture.folder->path()).mkdir(QStringLiteral("Dir"));
        QVERIFY(fixture.writeFile(fixture.folder->path() + QStringLiteral("virtual.txt"), ""));
        fixture.complete(item(QStringLiteral("notes.txt"), SyncFileItem::Up, TirvoEnums::TIRVO_INSTRUCTION_NEW));
        fixture.complete(item(QStringLiteral("Dir"), SyncFileItem::Up, TirvoEnums::TIRVO_INSTRUCTION_NEW,
            SyncFileItem::Success, TirvoEnums::ItemTypeDirectory));
        // This file does exist on disk, so its missing preview comes from the item's type,
        // ItemTypeVirtualFile, and not from a failed look at the disk.
        fixture.complete(item(QStringLiteral("virtual.txt"), SyncFileItem::Down, TirvoEnums::TIRVO_INSTRUCTION_NEW,
            SyncFileItem::Success, TirvoEnums::ItemTypeVirtualFile));
        // Never written to the folder: the item reports a success, but there is no local file to
        // preview.
        fixture.complete(item(QStringLiteral("missing.txt"), SyncFileItem::Up, TirvoEnums::TIRVO_INSTRUCTION_NEW));
        fixture.endSyncRun();
        // Rows stand in the order of completion: 0 is notes.txt, 1 is Dir, 2 is virtual.txt and 3
        // is missing.txt. The indexes below rely on this.
        QCOMPARE(fixture.rows().size(), 4);
        const QString server = fixture.accountState->account()->url().toString();
        // The type is found when the row is shown, by the name: the content is not read.
        QCOMPARE(fixture.rows().at(0)._previews.size(), 1);
        // withFileType() returns a filled-in preview, whose type and icon are checked here; the
        // directory's preview is resolved the same way below.
        const PreviewData shownFile = fixture.rows().at(0)._previews.first().withFileType();
        QCOMPARE(shownFile._mimeType, QStringLiteral("text/plain"));
        QCOMPARE(shownFile._source, server + QStringLiteral("/index.php/apps/theming/img/core/filetypes/text.svg"));
        QVERIFY(shownFile._isMimeTypeIcon);
        QCOMPARE(fixture.rows().at(1)._previews.first().withFileType()._source,
            server + QStringLiteral("/index.php/apps/theming/img/core/filetypes/folder.svg"));
        QVERIFY(fixture.rows().at(2)._previews.isEmpty());
        QVERIFY(fixture.rows().at(3)._previews.isEmpty());
        // The list shows the row with that type and icon.
        ActivityListModel *model = fixture.user.getActivityModel();
        // Finds the model row by looking the activity up in the list, then asks through data(),
        // the way a view does, so the role has to resolve the type by itself.
        const QModelIndex fileRow = model->index(int(model->activityList().indexOf(fixture.rows().at(0))), 0);
        const QVariantMap thumbnail = model->data(fileRow, ActivityListModel::ThumbnailRole).toMap();
        QCOMPARE(thumbnail.value(QStringLiteral("mimeType")).toString(), QStringLiteral("text/plain"));
        QVERIFY2(thumbnail.value(QStringLiteral("source")).toString().contains(QLatin1String("filetypes/text.svg")),
            qPrintable(thumbnail.value(QStringLiteral("source")).toString()));
    }

    // The rows of a run's synced files enter the list together, in the order the files completed,
    // once per interval of synced rows or at the run's end: not one insertion per file. Errors do
    // not wait. The list keeps the newest rows only.
    void syncedFilesEnterTheListTogether_data()
    {
        QTest::addColumn<bool>("runEnds");
        QTest::newRow("at the end of the run") << true;
        QTest::newRow("after the progress interval") << false;
    }

    void syncedFilesEnterTheListTogether()
    {
        QFETCH(bool, runEnds);
        // With 1h the interval cannot pass during the test, so the end of the run alone can bring
        // the rows. With 1ms no end is signalled for the first batch, so the interval alone has to
        // do it.
        const Timings::Override interval(
            TestHelpers::withInterval(&Timings::activitySyncedFilesCoalescing, runEnds ? 1h : 1ms));
        UserFixture fixture;
        const ActivityListModel *model = fixture.user.getActivityModel();
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        // Ten more than the list keeps, so that the oldest ten, file-0 to file-9, have to give
        // way.
        const int files = ActivityListModel::maxSyncedFileRows + 10;
        for (int i = 0; i < files; ++i) {
            fixture.complete(
                item(QStringLiteral("file-%1.txt").arg(i), SyncFileItem::Down, TirvoEnums::TIRVO_INSTRUCTION_NEW));
            // One synced file is waiting when the error arrives. The count of 1 shows that the
            // error went in at once and that file-0 is still held back. The error stays at row 0
            // for the rest of the test.
            if (i == 0) {
                fixture.complete(item(QStringLiteral("bad.txt"), SyncFileItem::Up, TirvoEnums::TIRVO_INSTRUCTION_NEW,
                    SyncFileItem::NormalError));
                QCOMPARE(fixture.rows().size(), 1);
            }
        }
        // The single insertion so far is the error's. The loop above does not go back to the event
        // loop, so even the interval of 1ms has had no chance to bring in the files.
        QCOMPARE(inserted.size(), 1);
        if (runEnds)
            fixture.endSyncRun();
        // Runs the event loop until the interval has passed; when the run was ended the condition
        // already holds. Two insertions in all means that the whole batch went in as one.
        QTRY_COMPARE(inserted.size(), 2);
        // The ten surplus files were dropped before they reached the list, so the views saw no row
        // come and go. Row 0 is the error, row 1 is file-10, and the last row is the newest file.
        QCOMPARE(removed.size(), 0);
        QCOMPARE(fixture.rows().size(), ActivityListModel::maxSyncedFileRows + 1);
        QCOMPARE(fixture.rows().at(1)._message, QStringLiteral("Synced file-10.txt"));
        QCOMPARE(fixture.rows().last()._message, QStringLiteral("Synced file-%1.txt").arg(files - 1));

        // Rows that make way for newer ones leave in one run.
        for (int i = 0; i < 5; ++i)
            fixture.complete(
                item(QStringLiteral("more-%1.txt").arg(i), SyncFileItem::Down, TirvoEnums::TIRVO_INSTRUCTION_NEW));
        // The list is full now, so five new rows push five old ones out. Ending the run brings
        // them in for both data rows, without waiting for the interval.
        fixture.endSyncRun();
        QCOMPARE(inserted.size(), 3);
        QCOMPARE(removed.size(), 1);
        // The arguments of rowsRemoved are parent, first and last. Rows 1 to 5 were file-10 to
        // file-14, so file-15 moves up to row 1, while the error at row 0 is spared although it is
        // older than the files removed.
        QCOMPARE(removed.first().at(1).toInt(), 1);
        QCOMPARE(removed.first().at(2).toInt(), 5);
        QCOMPARE(fixture.rows().size(), ActivityListModel::maxSyncedFileRows + 1);
        QCOMPARE(fixture.rows().at(1)._message, QStringLiteral("Synced file-15.txt"));
    }

    // A synced file's row is made when the list takes it in, yet it tells when the file completed and
    // where it lies, as a row made at once would.
    void syncedFileRowsKeepTheirCompletion()
    {
        TestHelpers::ManualClock clock;
        const Timings::Override timings(clock.timings());
        // An hour is longer than the ten minutes the clock moves below, so the row is made by the
        // end of the run and not by the interval.
        const Timings::Override interval(TestHelpers::withInterval(&Timings::activitySyncedFilesCoalescing, 1h));
        UserFixture fixture;
        QVERIFY(fixture.writeFile(fixture.folder->path() + QStringLiteral("notes.txt"), "notes"));
        // Read from the manual clock, which stands still until advance(), so the time can be
        // compared exactly. It has to be read before the clock moves.
        const QDateTime completedAt = Timings::current().currentDateTimeUtc();
        fixture.complete(item(QStringLiteral("notes.txt"), SyncFileItem::Down, TirvoEnums::TIRVO_INSTRUCTION_NEW));
        // The gap between completion and row. A row stamped when the list takes it in would be ten
        // minutes late.
        clock.advance(10min);
        fixture.endSyncRun();
        QCOMPARE(fixture.rows().size(), 1);
        const Activity &row = fixture.rows().first();
        QCOMPARE(row._dateTime, completedAt);
        QCOMPARE(row._message, QStringLiteral("Synced notes.txt"));
        // The action follows from the item's instruction, TIRVO_INSTRUCTION_NEW, so the waiting
        // entry has to keep that as well as the name.
        QCOMPARE(row._fileAction, QStringLiteral("file_created"));
        QCOMPARE(row._folder, fixture.folder->alias());
        QCOMPARE(row._previews.size(), 1);
        QCOMPARE(row._previews.first()._typedPath, fixture.folder->path() + QStringLiteral("notes.txt"));
    }

    void otherAccountsAndUnknownFoldersAreIgnored()
    {
        // The dispatcher is one for the whole program and its signals reach the user whatever
        // folder they name. The alias is what tells the user whether a signal concerns it, and no
        // folder here is called "nope".
        UserFixture fixture;
        Q_EMIT ProgressDispatcher::instance()->itemCompleted(QStringLiteral("nope"),
            item(QStringLiteral("a"), SyncFileItem::Up, TirvoEnums::TIRVO_INSTRUCTION_NEW), ErrorCategory::NoError);
        Q_EMIT ProgressDispatcher::instance()->syncError(
            QStringLiteral("nope"), QStringLiteral("x"), ErrorCategory::GenericError);
        QVERIFY(fixture.rows().isEmpty());
    }

    // An error from addErrorToGui expires after ten minutes, while one from syncError stays. The
    // clock is moved by hand and the check is called by hand, so both sides of the limit can be
    // tested exactly.
    void errorsExpire()
    {
        UserFixture fixture;
        TestHelpers::ManualClock clock;
        const Timings::Override timings(clock.timings());
        Q_EMIT ProgressDispatcher::instance()->addErrorToGui(fixture.folder->alias(), SyncFileItem::Conflict,
            QStringLiteral("conflicted"), QStringLiteral("a.txt"), ErrorCategory::GenericError);
        Q_EMIT ProgressDispatcher::instance()->syncError(
            fixture.folder->alias(), QStringLiteral("folder broken"), ErrorCategory::GenericError);
        QCOMPARE(fixture.rows().size(), 2);
        // Reported through addErrorToGui, a conflict gets its link even under the plain name
        // a.txt, unlike a completed item with that status.
        QCOMPARE(fixture.rows().first()._links.first()._verb, QByteArray("FIX_CONFLICT_LOCALLY"));
        QCOMPARE(fixture.rows().at(1)._type, Activity::SyncResultType);

        // The lifetime is 600000 ms: at 599999 ms the row has to be there still, and the 1 ms
        // added below makes it exactly old enough to go.
        clock.advance(599999ms);
        fixture.user.slotCheckExpiredActivities();
        QCOMPARE(fixture.rows().size(), 2);
        clock.advance(1ms);
        fixture.user.slotCheckExpiredActivities();
        QCOMPARE(fixture.rows().size(), 1);
        QCOMPARE(fixture.rows().first()._subject, QStringLiteral("folder broken"));
    }

    // The counterpart of errorsExpire(): here nobody calls the check, so the user's own timer has
    // to do it.
    void expiryChecksRunWhileErrorsArePending()
    {
        UserFixture fixture;
        Timings quick = Timings::current();
        // The timer runs in real time and the age of an error is measured on the manual clock. A
        // short interval keeps the wait below brief, and the clock supplies the ten minutes.
        quick.activityExpiryCheckInterval = 10ms;
        TestHelpers::ManualClock clock;
        // The clock is laid over the quickened timings. Taken without them, it would leave the
        // override without the interval of 10 ms.
        const Timings::Override timings(clock.timings(quick));
        Q_EMIT ProgressDispatcher::instance()->addErrorToGui(fixture.folder->alias(), SyncFileItem::NormalError,
            QStringLiteral("broken"), QString(), ErrorCategory::GenericError);
        // The error names no file, so the row falls back to the folder's short local path as its
        // subject; with a file name the subject is that name.
        QCOMPARE(fixture.rows().first()._subject, fixture.folder->shortGuiLocalPath());
        clock.advance(600s);
        QTRY_VERIFY(fixture.rows().isEmpty());
    }

    // A file changed on both sides: its conflict copy is listed to be solved, and the tray says there
    // is something to look at, from the run that made the copy on, through the follow-up run that the
    // copy asks for (which meets the copy on disk), until the user deals with the copy.
    void conflictShownUntilSolved()
    {
        UserFixture fixture;
        SyncStatusSummary summary;
        summary.loadAccount(fixture.accountState);
        // This test is about real runs, so the sync that the fixture switched off is turned on
        // again.
        fixture.manager->setSyncEnabled(true);
        Folder *folder = fixture.folder;
        fixture.dav.tree.addFile(QStringLiteral("c.txt"), QByteArray("server 0"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));

        // What the user could see at one moment: the listed conflict copy and its link, whether
        // the latest run itself reported that copy, and the status shown in the tray. An empty
        // copy means that no conflict is listed.
        struct Seen
        {
            QString copy;
            bool resolvable = false;
            bool metByTheRun = false;
            QString status;
            bool statusOk = true;
        };
        QStringList conflictsOfRun;
        // Takes such a picture from the rows and the summary as they are now. Should several
        // conflict rows be listed, the last one counts; this test makes just one.
        const auto look = [&] {
            Seen seen;
            for (const Activity &row : fixture.rows()) {
                if (!Utility::isConflictFile(row._file))
                    continue;
                seen.copy = row._file;
                seen.resolvable = !row._links.isEmpty() && row._links.first()._verb == "FIX_CONFLICT_LOCALLY"
                    && row._links.first()._label == QStringLiteral("Resolve conflict");
            }
            seen.metByTheRun = conflictsOfRun.contains(seen.copy);
            seen.status = summary.syncStatusString();
            seen.statusOk = fixture.user.syncStatusOk();
            return seen;
        };
        QList<Seen> afterRuns;
        // Owner of the three connections below. It is declared after the variables the lambdas
        // capture, so it is destroyed before them and no late signal of the folder can reach a
        // dead variable.
        QObject context;
        // Emptied at the start of a run, so that at its end the list holds the conflicts of that
        // run and none from the one before.
        connect(folder, &Folder::syncStarted, &context, [&] { conflictsOfRun.clear(); });
        // Listens to the engine itself and not to the list, so metByTheRun tells whether the run
        // came across the copy, independently of whether a row is shown.
        connect(&folder->syncEngine(), &SyncEngine::itemCompleted, &context, [&](const SyncFileItemPtr &item) {
            if (item->_status == SyncFileItem::Conflict)
                conflictsOfRun.append(item->_file);
        });
        // The picture is taken at the end of the run, before a following run can change the rows
        // or clear conflictsOfRun.
        connect(folder, &Folder::syncFinished, &context, [&] { afterRuns.append(look()); });

        // The user's edit, reported by the watcher, meets the server's.
        fixture.dav.tree.addFile(QStringLiteral("c.txt"), QByteArray("server 1"));
        // The spy has to stand before the file is written, or a quick report of the watcher could
        // be missed and the wait below would time out.
        QSignalSpy reported(folder->localChanges()->folderWatcher(), &FolderWatcher::pathChanged);
        QVERIFY(FolderFixture::writeFile(
            folder->path() + QStringLiteral("c.txt"), "local 1", FolderFixture::modificationTime + 10));
        QVERIFY(reported.wait());
        // The first run makes the copy, the second is the follow-up that meets it. Settling comes
        // after that, so that no run is under way when the last picture is taken.
        QTRY_VERIFY(afterRuns.size() >= 2);
        QVERIFY(FolderFixture::settle(folder));
        // The server's version wins the original name, and the local edit lives on in the copy, so
        // neither side's content is lost.
        QCOMPARE(FolderFixture::readFile(folder->path() + QStringLiteral("c.txt")), QByteArray("server 1"));
        const QString copy = afterRuns.first().copy;
        QVERIFY(Utility::isConflictFile(copy));
        QCOMPARE(FolderFixture::readFile(folder->path() + copy), QByteArray("local 1"));
        QVERIFY(afterRuns.at(1).metByTheRun);
        // One more look once all is quiet: the listing must outlast the runs, not just be there
        // while they finish.
        afterRuns.append(look());
        for (const Seen &seen : std::as_const(afterRuns)) {
            QCOMPARE(seen.copy, copy);
            QVERIFY(seen.resolvable);
            QCOMPARE(seen.status, QStringLiteral("Some files could not be synced!"));
            QVERIFY(!seen.statusOk);
        }

        // Solved, a while later: the user keeps the server's version and throws the copy away.
        TestHelpers::ManualClock clock;
        // Starts from the timings in force and replaces the clock alone, so that the other
        // intervals stay as they are.
        const Timings::Override later(clock.timings(Timings::current()));
        // Goes 1 ms beyond touchedFileLifetime, so the removal below falls outside the time during
        // which the copy counts as just touched.
        clock.advance(Timings::current().touchedFileLifetime + 1ms);
        QVERIFY(QFile::remove(folder->path() + copy));
        // Nothing is called by hand here: the removal has to be noticed, and the row has to go as
        // a result, which takes turns of the event loop.
        QTRY_VERIFY(look().copy.isEmpty());
        QVERIFY(FolderFixture::settle(folder));
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
        QVERIFY(fixture.user.syncStatusOk());
    }

    void syncRunsTidyTheErrors()
    {
        UserFixture fixture;
        fixture.manager->setSyncEnabled(true);
        // Set up before the sync, since the signal checked at the end is sent while the run is
        // under way.
        QSignalSpy conflicts(ProgressDispatcher::instance(), &ProgressDispatcher::folderConflicts);
        Q_EMIT ProgressDispatcher::instance()->syncError(
            fixture.folder->alias(), QStringLiteral("folder broken"), ErrorCategory::GenericError);
        Q_EMIT ProgressDispatcher::instance()->addErrorToGui(fixture.folder->alias(), SyncFileItem::NormalError,
            QStringLiteral("expiring"), QStringLiteral("x"), ErrorCategory::GenericError);
        // The name has the form of a conflict copy, so this item does get a row, and without
        // waiting for the end of a run. No such file exists in the folder, so the run below has no
        // reason to list it again.
        fixture.complete(item(QStringLiteral("a (conflicted copy 2026-01-01 101010).txt"), SyncFileItem::Down,
            TirvoEnums::TIRVO_INSTRUCTION_CONFLICT, SyncFileItem::Conflict));
        QCOMPARE(fixture.rows().size(), 3);

        // A full local discovery forgets the folder's lasting errors; the expiring one stays.
        QVERIFY(FolderFixture::sync(fixture.folder));
        // Of the three rows, the folder error and the conflict are gone. The one left came through
        // addErrorToGui, and its subject is the file name "x", not the text "expiring".
        QCOMPARE(fixture.rows().size(), 1);
        QCOMPARE(fixture.rows().first()._subject, QStringLiteral("x"));
        QVERIFY(!conflicts.isEmpty());
        QCOMPARE(conflicts.first().at(0).toString(), fixture.folder->alias());
    }

    void quotaWarnings()
    {
        UserFixture fixture;
        const AccountPtr account = fixture.accountState->account();
        QStringList warnings;
        // Records each warning as it is inserted, because a later one takes the place of the one
        // before and the final list shows a single row. The lambda takes fewer arguments than the
        // signal has, which Qt allows.
        connect(fixture.user.getActivityModel(), &QAbstractItemModel::rowsInserted, &fixture.user,
            [&](const QModelIndex &, int first) { warnings.append(fixture.rows().at(first)._subject); });
        // Used and free add up to 100, so the first number is the percentage itself. 79 gives no
        // warning, 85 gives the one for 80, 92 the one for 90 and 96 the one for 95. 50 gives
        // none, and after it 85 warns anew, which makes four in all.
        for (const int percent : {79, 85, 92, 96, 50, 85})
            Q_EMIT account->rootFolderQuotaChanged(percent, 100 - percent);
        QCOMPARE(warnings,
            QStringList({QStringLiteral("Quota Warning - 80 percent or more storage in use"),
                QStringLiteral("Quota Warning - 90 percent or more storage in use"),
                QStringLiteral("Quota Warning - 95 percent or more storage in use"),
                QStringLiteral("Quota Warning - 80 percent or more storage in use")}));
        QCOMPARE(fixture.rows().size(), 1);
        QCOMPARE(fixture.rows().first()._type, Activity::OpenSettingsNotificationType);

        // Unknown quota clears the warning; a total of 0 changes nothing.
        Q_EMIT account->rootFolderQuotaChanged(0, 0);
        QCOMPARE(fixture.rows().size(), 1);
        Q_EMIT account->rootFolderQuotaChanged(10, -1);
        QVERIFY(fixture.rows().isEmpty());
    }

    void syncStatus()
    {
        UserFixture fixture;
        QSignalSpy changed(&fixture.user, &User::syncStatusChanged);
        // Sets the state without a run. The user takes it over in updateSyncStatus(), so that call
        // has to follow before the icon is compared.
        fixture.folder->setSyncState(SyncResult::Success);
        fixture.user.updateSyncStatus();
        QVERIFY(fixture.user.syncStatusOk());
        QCOMPARE(fixture.user.syncStatusIcon(), Theme::instance()->ok());
        fixture.folder->setSyncState(SyncResult::Error);
        fixture.user.updateSyncStatus();
        QCOMPARE(fixture.user.syncStatusIcon(), Theme::instance()->error());
        QVERIFY(!fixture.user.syncStatusOk());
        fixture.disconnect();
        // Being offline outweighs the folder, whose state is still Error. No update is asked for
        // here: the user has to follow the account by itself, hence the wait.
        QTRY_COMPARE(fixture.user.syncStatusIcon(), Theme::instance()->offline());
        QVERIFY(!changed.isEmpty());
    }

    void properties()
    {
        UserFixture fixture;
        const AccountPtr account = fixture.accountState->account();
        // The URL can change on a live account, and the user derives the server name from it when
        // asked: by default without the scheme, with it when false is passed.
        account->setUrl(QUrl(QStringLiteral("https://cloud.example/sub")));
        QCOMPARE(fixture.user.server(), QStringLiteral("cloud.example/sub"));
        QCOMPARE(fixture.user.server(false), QStringLiteral("https://cloud.example/sub"));
        QVERIFY(fixture.user.canLogout());
        QVERIFY(fixture.user.hasLocalFolder());
        QCOMPARE(fixture.user.getFolder(), fixture.folder);

        QSignalSpy avatar(&fixture.user, &User::avatarChanged);
        QCOMPARE(fixture.user.avatarUrl(), QString());
        // Until now the account had no image and the URL was empty. Setting one is announced
        // exactly once, and the URL then carries the account's id for the image provider.
        account->setAvatar(QImage(8, 8, QImage::Format_ARGB32));
        QCOMPARE(avatar.size(), 1);
        QCOMPARE(fixture.user.avatarUrl(), QStringLiteral("image://avatars/") + account->id());

        // The avatar as the server serves it.
        account->setUrl(fixture.dav.url());
        auto job = new AvatarJob(account, account->davUser(), 64);
        // Connected before start(), so that the answer cannot slip past the spy.
        QSignalSpy fetched(job, &AvatarJob::avatarPixmap);
        job->start();
        QVERIFY(fetched.wait(TestTimeouts::wait));
        QVERIFY(!fetched.first().first().value<QImage>().isNull());
        // With no avatar to serve, the job still reports back, with a null image. Whoever waits
        // for the signal gets an answer in both cases and has to check the image.
        fixture.dav.model.services().avatar().clear();
        auto missing = new AvatarJob(account, account->davUser(), 64);
        QSignalSpy none(missing, &AvatarJob::avatarPixmap);
        missing->start();
        QVERIFY(none.wait(TestTimeouts::wait));
        QVERIFY(none.first().first().value<QImage>().isNull());

        // An address of the form /s/ followed by a token makes the account a public share: the
        // user then has a fixed name and offers no logout, though it did before.
        account->setUrl(QUrl(QStringLiteral("https://cloud.example/s/Tok3n")));
        QVERIFY(fixture.user.isPublicShareLink());
        QCOMPARE(fixture.user.name(), QStringLiteral("Public Share Link"));
        QVERIFY(!fixture.user.canLogout());
    }

    // Builds the user by hand instead of through UserFixture, because the capabilities are to be
    // in place before the user is constructed.
    void userStatusFromTheServer()
    {
        FolderFixture fixture;
        fixture.dav.model.setCapability(QStringLiteral("user_status/enabled"), true);
        fixture.dav.model.setCapability(QStringLiteral("user_status/supports_emoji"), true);
        const AccountPtr account = fixture.accountState->account();
        // Hands the account what the model would serve, without a request for the capabilities.
        account->setCapabilities(fixture.dav.model.capabilities().toVariantMap());
        User user(fixture.accountState, true, fixture.trayContext());
        QVERIFY(user.serverHasUserStatus());
        // The call returns a reference, so this assignment changes what the server answers from
        // now on. A clearAt of null stands for a status with no end set.
        fixture.dav.model.services().userStatus() = QJsonObject {{QStringLiteral("userId"), QStringLiteral("alice")},
            {QStringLiteral("status"), QStringLiteral("dnd")},
            {QStringLiteral("message"), QStringLiteral("In a meeting")}, {QStringLiteral("icon"), QStringLiteral("📅")},
            {QStringLiteral("clearAt"), QJsonValue()}};
        QSignalSpy changed(&user, &User::statusChanged);
        // The request goes over the socket, and statusChanged tells that its answer has arrived.
        // The server's word "dnd" becomes DoNotDisturb; message and emoji are passed on as they
        // are.
        account->userStatusConnector()->fetchUserStatus();
        QVERIFY(changed.wait(TestTimeouts::wait));
        QCOMPARE(user.status(), UserStatus::OnlineStatus::DoNotDisturb);
        QCOMPARE(user.statusMessage(), QStringLiteral("In a meeting"));
        QCOMPARE(user.statusEmoji(), QStringLiteral("📅"));
        QVERIFY(!user.statusIcon().isEmpty());
    }

    void opensFoldersLocallyOrInTheBrowser_data()
    {
        // remotePath is the folder's root on the server, synced a directory below the local root
        // that is known to the journal, and asked the server path to open. A filled local expects
        // a local folder; an empty one expects the browser, showing browserDir.
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("synced");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("browserDir");

        QTest::newRow("root folder, synced") << "/"
                                             << "Team/Docs"
                                             << "/Team/Docs"
                                             << "Team/Docs" << QString();
        // The browser gets the full path on the server, /Shared/Team, and not the part relative to
        // the folder's root.
        QTest::newRow("sub folder, not synced")
            << "/Shared" << QString() << "/Shared/Team" << QString() << "/Shared/Team";
        QTest::newRow("sub folder, synced") << "/Shared"
                                            << "Team"
                                            << "/Shared/Team"
                                            << "Team" << QString();
        // A group folder outside the folder's remote path must not be cut to some other local path.
        QTest::newRow("unrelated group folder") << "/Shared"
                                                << "am"
                                                << "/Other/Team" << QString() << "/Other/Team";
        // The path starts with the seven characters of "/Shared", and cutting them off leaves
        // "Team", which is synced here. A comparison without the following slash would therefore
        // open the wrong local folder.
        QTest::newRow("prefix without the slash") << "/Shared"
                                                  << "Team"
                                                  << "/SharedTeam" << QString() << "/SharedTeam";
    }

    void opensFoldersLocallyOrInTheBrowser()
    {
        QFETCH(QString, remotePath);
        QFETCH(QString, synced);
        QFETCH(QString, asked);
        QFETCH(QString, local);
        QFETCH(QString, browserDir);
        FolderFixture fixture;
        GuiTest::RecordingUrlOpener opener;
        // The remote path differs from one data row to the next, so the test adds a folder of its
        // own instead of using the one of UserFixture.
        Folder *folder = fixture.addFolder(QStringLiteral("g"), remotePath);
        fixture.manager->setSyncEnabled(false);
        Systray::instance()->setFolderManager(fixture.manager.get());
        Systray::instance()->setAccountManager(AccountManager::instance());
        User user(fixture.accountState, true, fixture.trayContext());
        // Makes the directory what a finished sync would leave: present on disk and recorded in
        // the journal. Rows with nothing synced skip this and so have neither.
        if (!synced.isEmpty()) {
            QDir(folder->path()).mkpath(synced);
            SyncJournalFileRecord record;
            record._path = synced.toUtf8();
            record._type = TirvoEnums::ItemTypeDirectory;
            record._fileId = "1";
            record._etag = "e";
            record._modtime = FolderFixture::modificationTime;
            record._remotePerm = RemotePermissions::fromDbValue("RDNVCK");
            QVERIFY(bool(folder->journalDb().setFileRecord(record)));
        }
        user.openFolderLocallyOrInBrowser(asked);
        // Exactly one place is opened: either the local folder or the browser, not one after the
        // other.
        QCOMPARE(opener.opened.size(), 1);
        const QUrl opened = opener.opened.first();
        if (!local.isEmpty()) {
            QCOMPARE(opened, QUrl::fromLocalFile(folder->path() + local));
            return;
        }
        QCOMPARE(opened.scheme(), QStringLiteral("http"));
        QCOMPARE(opened.path(), QStringLiteral("/index.php/apps/files/"));
        // The parameter is compared fully decoded, so the test does not depend on whether the
        // slashes were percent-encoded in the URL.
        QCOMPARE(QUrlQuery(opened).queryItemValue(QStringLiteral("dir"), QUrl::FullyDecoded), browserDir);
    }

    void searchOfItsOwnAccount()
    {
        // Each user has its own search, which asks its account's server.
        UserFixture fixture;
        // A second user of the same account: a search shared through the account would show up in
        // both.
        User other(fixture.accountState, false, fixture.trayContext());
        // Read through the property, as a QML view would get it, and then compared with what the
        // getter returns. Its parent is the user, so it is deleted along with the user.
        auto search = qobject_cast<UnifiedSearchResultsListModel *>(
            fixture.user.property("unifiedSearchResultsListModel").value<QObject *>());
        QVERIFY(search);
        QCOMPARE(search, fixture.user.getUnifiedSearchResultsListModel());
        QCOMPARE(search->parent(), &fixture.user);
        QVERIFY(search != other.getUnifiedSearchResultsListModel());
        search->setSearchTerm(QStringLiteral("report"));
        QVERIFY(other.getUnifiedSearchResultsListModel()->searchTerm().isEmpty());
        // Called by name through the meta-object, as if the user had stopped typing. Setting the
        // term alone is not taken as the start of the search here.
        QVERIFY(QMetaObject::invokeMethod(search, "slotSearchTermEditingFinished"));
        QVERIFY(QTest::qWaitFor([&fixture] {
            return !fixture.dav.server.requests({}, QStringLiteral("/ocs/v2.php/search/providers")).isEmpty();
        }));
    }

    /// The user pauses the folder while its run downloads several files, twice, as the tray's pause
    /// does: the downloads the pauses stopped are neither rows of the list nor errors of the folder,
    /// which stays paused, and the run after the resume brings every file.
    void downloadsThatAPauseStoppedAreNoProblems()
    {
        UserFixture fixture;
        fixture.manager->setSyncEnabled(true);
        Folder *folder = fixture.folder;
        const QStringList files {QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin")};
        for (const QString &file : files) {
            // Each file is filled with its own letter, so the comparison at the end would notice a
            // mix-up between the files as well as a truncated one.
            fixture.dav.tree.addFile(file, QByteArray(16 * 1024, file.front().toLatin1()));
            // Makes the answers trickle, so that all three downloads are still under way when the
            // pause comes.
            fixture.dav.model.addFault("GET", fixture.dav.davPath(file), Testing::Fault::trickled(256, 100));
        }
        // Collects the rows that are neither Success nor NoStatus as "file: subject", so that a
        // failed comparison prints what was listed and not just a count.
        const auto problems = [&fixture] {
            QStringList found;
            for (const Activity &row : fixture.rows()) {
                if (row._syncFileItemStatus != SyncFileItem::Success
                    && row._syncFileItemStatus != SyncFileItem::NoStatus)
                    found.append(row._file + QStringLiteral(": ") + row._subject);
            }
            return found;
        };
        // True once the server has seen a GET for all three files. The pause then hits downloads
        // that have begun, and not files still waiting their turn.
        const auto downloading = [&fixture, &files] {
            return std::all_of(files.cbegin(), files.cend(), [&fixture](const QString &file) {
                return !fixture.dav.server.requests("GET", fixture.dav.davPath(file)).isEmpty();
            });
        };
        for (int pause = 0; pause < 2; ++pause) {
            // Without this the requests of the first round would satisfy downloading() at once in
            // the second, and the pause could come before any download had begun.
            fixture.dav.server.clearRequests();
            folder->setSyncPaused(false);
            fixture.manager->scheduleFolderForImmediateSync(folder);
            QVERIFY(QTest::qWaitFor(downloading, TestTimeouts::wait));
            QSignalSpy finished(folder, &Folder::syncFinished);
            // Paused first, then terminated: the folder is paused already when the stopped run
            // reports its end, and the status expected below is Paused.
            folder->setSyncPaused(true);
            folder->slotTerminateSync();
            QVERIFY(finished.wait(TestTimeouts::wait));
            QCOMPARE(finished.first().first().value<SyncResult>().numErrorItems(), 0);
            QCOMPARE(folder->syncResult().status(), SyncResult::Paused);
            QCOMPARE(problems(), QStringList());
            QVERIFY(fixture.user.getActivityModel()->errorsList().isEmpty());
            for (const QString &file : files) {
                // Nothing may lie under the final name, not even a part of the file, and there may
                // be no blacklist entry, which could hold the file back in the next run. The
                // second round and the run after the resume both start from this state.
                QVERIFY(!QFileInfo::exists(folder->path() + file));
                QVERIFY(!folder->journalDb().errorBlacklistEntry(file).isValid());
            }
        }

        // The faults have to go before the last run, which is to download all three files in full.
        fixture.dav.model.clearFaults();
        folder->setSyncPaused(false);
        const auto result = FolderFixture::sync(folder);
        QVERIFY(result);
        QCOMPARE(result->status(), SyncResult::Success);
        for (const QString &file : files)
            QCOMPARE(FolderFixture::readFile(folder->path() + file), QByteArray(16 * 1024, file.front().toLatin1()));
        QCOMPARE(problems(), QStringList());
    }

    void forceSyncNowQueuesTheFolder()
    {
        UserFixture fixture;
        fixture.user.forceSyncNow();
        // Either place will do: the folder may be waiting in the queue or have been taken from it
        // as the current one.
        QVERIFY(fixture.manager->syncQueue()->items().contains(fixture.folder)
            || fixture.manager->syncQueue()->current() == fixture.folder);
    }
};

// The class with Q_OBJECT stands in a .cpp file, so the output of moc is included below, where the
// class is fully declared.
MERRIXDESK_GUI_TEST_MAIN(TestTrayUser)
#include "testtrayuser.moc"
