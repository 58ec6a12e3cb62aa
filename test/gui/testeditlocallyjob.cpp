// Opening a file of a sync folder for local editing, on real files with a real journal and the test
// server on a real socket: which folder holds the file, the listing of its parent, the sync of the
// one file, the lock and its three outcomes, the open handed to the desktop (a recording fake), the
// loading dialog around it all, runnable files refused, and every wait bounded.
#include "accounts/accountmanager.h"
#include "app/brivelgui.h"
#include "common/timings.h"
#include "editlocally/editlocallyjob.h"
#include "editlocally/editlocallymanager.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "platformfakes.h"
#include "quickitemhelpers.h"
#include "tray/systray.h"

#include <QMessageBox>
#include <QQuickWindow>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace std::chrono_literals;

namespace {

// The token has 64 + 32 + 32 = 128 characters from lower case letters, upper case letters and
// digits, so it can go into a URL query as it stands, without percent encoding.
const QString validToken
    = QString(64, QLatin1Char('b')) + QString(32, QLatin1Char('Q')) + QString(32, QLatin1Char('3'));

/// Alice's connected account with her capabilities, one folder syncing her whole tree, and the
/// desktop's opener and notifications recorded.
struct Fixture : FolderTest::FolderFixture
{
    Fixture()
    {
        dav.tree.addFile(QStringLiteral("Documents/report.odt"), QByteArray("report"));
        dav.tree.addFile(QStringLiteral("top.txt"), QByteArray("top"));
        accountState->account()->setCapabilities(dav.model.capabilities().toVariantMap());
        // The user id of edit-locally requests names her.
        accountState->account()->setDavUser(QStringLiteral("alice"));
        // The tray opens the files of the fixture's folders.
        Qiv::Systray::instance()->setFolderManager(manager.get());
        Qiv::Systray::instance()->setAccountManager(Qiv::AccountManager::instance());
    }
    ~Fixture()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox *>(widget))
                widget->close();
        }
        dav.model.clearFaults();
    }

    /// A folder of the whole tree, synced once.
    Folder *syncedFolder(const QString &remotePath = QStringLiteral("/"))
    {
        // The result is null when the sync fails or the folder does not come to rest, so callers
        // check it before they use it. With "/Documents" as remote path only that subtree is
        // synced, and local paths then start below it.
        Folder *folder = addFolder(QStringLiteral("alice"), remotePath);
        if (!sync(folder) || !settle(folder))
            return nullptr;
        return folder;
    }

    /// The fixture's account registry, folder manager and tray.
    [[nodiscard]] EditLocallyContext context() const
    {
        return {AccountManager::instance(), manager.get(), Systray::instance()};
    }

    /// Runs a job to its end; the names of the signals that ended it.
    static QStringList run(EditLocallyJob &job, QVariantList *errorArguments = nullptr)
    {
        // The list keeps the order of the signals. Both connections are made before startSetup(),
        // so a job that fails at once, still inside that call, is recorded as well.
        QStringList ended;
        QObject::connect(&job, &EditLocallyJob::error, &job, [&](const QString &message, const QString &text) {
            ended.append(QStringLiteral("error"));
            if (errorArguments)
                *errorArguments = {message, text};
        });
        QObject::connect(&job, &EditLocallyJob::finished, &job, [&] { ended.append(QStringLiteral("finished")); });
        job.startSetup();
        // The result of the wait is not looked at: after a timeout the list is still empty, and
        // the comparison in the calling test fails on that.
        QTest::qWaitFor([&ended] { return !ended.isEmpty(); }, TestTimeouts::wait);
        // Nothing more may follow.
        QTest::qWait(50);
        // A job that reports twice within the extra 50 ms gives two names, for example error and
        // finished. Callers therefore compare with a list of exactly one name instead of asking
        // whether a name is contained.
        return ended;
    }

    // Counts requests whose method and path both match exactly. The path is relative to the
    // account's root, not to a synced folder, and a request for the parent folder is not counted
    // for the file. Requests pile up until clearRequests(), so the first sync counts too unless a
    // test clears them.
    [[nodiscard]] qsizetype count(const QByteArray &method, const QString &relativePath) const
    {
        const auto requests = dav.server.requests();
        return std::count_if(requests.cbegin(), requests.cend(), [&](const ServerRequest &request) {
            return request.method == method && request.path == dav.davPath(relativePath);
        });
    }

    // Finds a box by its exact text among the top-level widgets and skips hidden ones, so a box
    // that was closed but not yet deleted does not count. Null means that no such box is on the
    // screen.
    [[nodiscard]] static QMessageBox *messageBox(const QString &text)
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto box = qobject_cast<QMessageBox *>(widget); box && box->isVisible() && box->text() == text)
                return box;
        }
        return nullptr;
    }

    // The titles come in the order in which they were shown. Comparing the whole list also proves
    // that no further notification appeared.
    [[nodiscard]] QStringList notificationTitles() const
    {
        QStringList titles;
        for (const auto &shown : notifications.shown)
            titles.append(shown.title);
        return titles;
    }

    // Both recorders live as long as the fixture and are destroyed before its base class, so each
    // row starts with empty records and nothing reaches the real desktop.
    GuiTest::RecordingNotificationSink notifications;
    GuiTest::RecordingUrlOpener opener;
};

// Starts from the timings in force and changes one bound, so the other timings stay as the test
// run set them. The returned copy has no effect until it is put into a Timings::Override.
Timings withWaitBound(std::chrono::milliseconds bound)
{
    Timings timings = Timings::current();
    timings.editLocallyWaitBound = bound;
    return timings;
}

} // namespace

class TestEditLocallyJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:

    void remainingLockMinutes_data()
    {
        QTest::addColumn<qint64>("secondsLeft");
        QTest::addColumn<int>("minutes");
        // Minutes are whole and rounded down: 59 s give 0, 61 s give 1, and 1830 s give 30 with 30
        // s dropped. A lock that ran out 10 s ago gives 0.
        QTest::newRow("59 s") << qint64(59) << 0;
        QTest::newRow("61 s") << qint64(61) << 1;
        QTest::newRow("30 min 30 s") << qint64(30 * 60 + 30) << 30;
        QTest::newRow("expired") << qint64(-10) << 0;
    }

    void remainingLockMinutes()
    {
        QFETCH(qint64, secondsLeft);
        QFETCH(int, minutes);
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1709296200, Qt::UTC);
        Timings timings = Timings::current();
        timings.utcClock = [now] { return now; };
        // The override lasts to the end of the function. With the clock standing still, the time
        // used to build the lock and the time the job reads are the same, so a slow run cannot
        // move a value across a minute boundary.
        const Timings::Override fixedClock(timings);
        // A lock of 30 minutes taken so long ago that `secondsLeft` remain.
        const qint64 lockTime = now.toSecsSinceEpoch() - 1800 + secondsLeft;
        // With 61 s left the lock was taken 1739 s ago, and 1800 - 1739 = 61 s make one whole
        // minute.
        QCOMPARE(EditLocallyJob::fileLockTimeRemainingMinutes(lockTime, 1800), minutes);
    }

    // The first folder of the account in alias order that holds the path wins, unless it keeps the
    // path out of sync (compared with the path inside the folder).
    void folderForFile_data()
    {
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<QString>("excluded");
        QTest::addColumn<QString>("folder");
        QTest::newRow("in the account's root") << "top.txt"
                                               << ""
                                               << "b-root";
        // Both folders hold this path, since b-root covers the whole tree. The folder a-docs is
        // taken because its alias sorts first.
        QTest::newRow("below /Docs") << "Docs/Reports/q1.ods"
                                     << ""
                                     << "a-docs";
        QTest::newRow("prefix of a name is no folder") << "Documents/a.txt"
                                                       << ""
                                                       << "b-root";
        // The excluded entry is relative to /Docs, where the file is Reports/q1.ods. It matches
        // "Reports/", so a-docs is passed over and the search goes on to b-root, whose own list is
        // empty.
        QTest::newRow("kept out of sync in /Docs") << "Docs/Reports/q1.ods"
                                                   << "Reports/"
                                                   << "b-root";
        QTest::newRow("other user") << "top.txt"
                                    << ""
                                    << "";
    }

    void folderForFile()
    {
        QFETCH(QString, relPath);
        QFETCH(QString, excluded);
        QFETCH(QString, folder);
        Fixture fixture;
        // No sync is run in this test and /Docs does not exist on the server. The choice rests on
        // the folders' remote paths and on the exclusion list in the journal, not on files being
        // present.
        Folder *docs = fixture.addFolder(QStringLiteral("a-docs"), QStringLiteral("/Docs"));
        fixture.addFolder(QStringLiteral("b-root"));
        if (!excluded.isEmpty())
            QVERIFY(docs->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {excluded}));
        const QString userId = QString(QTest::currentDataTag()) == QLatin1String("other user")
            ? QStringLiteral("bob@127.0.0.1")
            : fixture.accountState->account()->userIdAtHostWithPort();
        const Folder *found = EditLocallyJob::findFolderForFile(relPath, userId);
        // No folder found becomes an empty alias, which equals the empty text in the "other user"
        // row. That way one comparison covers both outcomes without touching a null pointer.
        QCOMPARE(found ? found->alias() : QString(), folder);
    }

    // One loading window at a time, 320 wide, with the file's name in bold when there is one, a
    // long one shortened in the middle inside the window.
    void loadingDialog()
    {
        QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/qml"));
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        const auto shown = [] { return GuiTest::windowsNamed(QStringLiteral("editFileLocallyLoadingDialog")); };
        const QString longName = QStringLiteral("a&b quarterly report of the regional offices, final version.odt");
        Systray::instance()->createEditFileLocallyLoadingDialog(longName);
        Systray::instance()->createEditFileLocallyLoadingDialog(QStringLiteral("other.odt"));
        QCOMPARE(shown().size(), 1);
        QQuickWindow *window = shown().first();
        QVERIFY(window->isVisible());
        QVERIFY(window->flags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(window->width(), 320);
        const auto name = window->findChild<QQuickItem *>(QStringLiteral("editFileLocallyFileName"));
        QVERIFY(name);
        QCOMPARE(name->property("text").toString(), longName);
        QVERIFY(name->isVisible());
        QVERIFY(name->property("truncated").toBool());
        const QRectF nameArea = name->mapRectToScene(QRectF(0, 0, name->width(), name->height()));
        QVERIFY2(nameArea.left() > 0 && nameArea.right() < window->width(), qPrintable(QDebug::toString(nameArea)));
        QCOMPARE(window->findChild<QObject *>(QStringLiteral("editFileLocallyMessage"))->property("text").toString(),
            QStringLiteral("Opening file for local editing"));
        Systray::instance()->destroyEditFileLocallyLoadingDialog();
        QTRY_VERIFY(shown().isEmpty());
        Systray::instance()->destroyEditFileLocallyLoadingDialog();

        Systray::instance()->createEditFileLocallyLoadingDialog(QString());
        QCOMPARE(shown().size(), 1);
        QVERIFY(!shown()
                     .first()
                     ->findChild<QObject *>(QStringLiteral("editFileLocallyFileName"))
                     ->property("visible")
                     .toBool());
        Systray::instance()->destroyEditFileLocallyLoadingDialog();
        QTRY_VERIFY(shown().isEmpty());
    }

    // A request through the manager, end to end: verification, the File Provider's id request that
    // ends in the classic flow, the parent's listing, the lock, the sync that brings the lock into
    // the journal, then the open of the local file; the loading dialog comes and goes.
    void requestEndToEnd()
    {
        Fixture fixture;
        QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/qml"));
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        Folder *folder = fixture.syncedFolder();
        QVERIFY(folder);
        fixture.dav.server.clearRequests();
        fixture.dav.model.ocs().addEditLocallyToken(validToken, QStringLiteral("/Documents/report.odt"));
        QUrl url(QStringLiteral("palvor://open/%1/Documents/report.odt")
                     .arg(fixture.accountState->account()->userIdAtHostWithPort()));
        url.setQuery(QStringLiteral("token=") + validToken);
        const auto loadingDialog = [] {
            const QList<QQuickWindow *> windows = GuiTest::windowsNamed(QStringLiteral("editFileLocallyLoadingDialog"));
            return windows.isEmpty() ? nullptr : windows.first();
        };
        EditLocallyManager::instance()->handleRequest(url);
        QVERIFY(loadingDialog());
        QTRY_COMPARE_WITH_TIMEOUT(fixture.opener.opened.size(), 1, TestTimeouts::wait);
        QCOMPARE(fixture.opener.opened.first(), QUrl::fromLocalFile(folder->path() + "Documents/report.odt"));
        QTRY_VERIFY(!loadingDialog());
        QCOMPARE(fixture.notificationTitles(), QStringList {QStringLiteral("File report.odt now locked.")});
        // A lock of 30 minutes, taken a moment ago.
        QVERIFY2(QRegularExpression(QStringLiteral("^Lock will last for (29|30) minutes\\. You can also unlock this "
                                                   "file manually once you are finished editing\\.$"))
                     .match(fixture.notifications.shown.first().body)
                     .hasMatch(),
            qPrintable(fixture.notifications.shown.first().body));

        // The order in which the server was asked.
        QStringList asked;
        for (const ServerRequest &request : fixture.dav.server.requests()) {
            if (request.path.contains(QLatin1String("openlocaleditor")))
                asked.append(QStringLiteral("verify"));
            else if (request.method == "PROPFIND" && request.path == fixture.dav.davPath("Documents/report.odt"))
                asked.append(QStringLiteral("id"));
            else if (request.method == "PROPFIND" && request.path == fixture.dav.davPath("Documents")
                && asked.size() == 2)
                asked.append(QStringLiteral("parent"));
            else if (request.method == "LOCK")
                asked.append(QStringLiteral("lock"));
        }
        QCOMPARE(asked,
            QStringList(
                {QStringLiteral("verify"), QStringLiteral("id"), QStringLiteral("parent"), QStringLiteral("lock")}));
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb().getFileRecord(QByteArrayLiteral("Documents/report.odt"), &record));
        QVERIFY(record._lockInfo->_locked);
    }

    // Without locking, with a lock in the journal and with another user's lock on the server, the
    // file opens all the same after the notification that the case calls for.
    void lockOutcomes_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("lockRequests");
        QTest::addColumn<QStringList>("notifications");
        // The number of LOCK requests tells the cases apart. Without the capability, or with a
        // lock already in the journal, the server is not asked at all; a lock that only the server
        // knows costs one refused request.
        QTest::newRow("no locking capability") << "no-locking" << 0 << QStringList();
        QTest::newRow("locked in the journal")
            << "journal" << 0 << QStringList {QStringLiteral("File report.odt already locked.")};
        QTest::newRow("locked by another user")
            << "other-user" << 1 << QStringList {QStringLiteral("File report.odt could not be locked.")};
    }

    void lockOutcomes()
    {
        QFETCH(QString, setup);
        QFETCH(int, lockRequests);
        QFETCH(QStringList, notifications);
        Fixture fixture;
        if (setup == QLatin1String("no-locking")) {
            fixture.dav.model.setCapability(QStringLiteral("files/locking"), QJsonValue(QJsonValue::Undefined));
            fixture.accountState->account()->setCapabilities(fixture.dav.model.capabilities().toVariantMap());
        }
        if (setup == QLatin1String("journal") || setup == QLatin1String("other-user"))
            fixture.dav.tree.setLock(QStringLiteral("Documents/report.odt"),
                {QStringLiteral("bob"), QStringLiteral("Bob"), DavItem::UserLock, {}, {}, 0, 1800});
        Folder *folder = fixture.syncedFolder();
        QVERIFY(folder);
        if (setup == QLatin1String("other-user")) {
            // The journal does not know of the lock yet.
            SyncJournalFileRecord record;
            QVERIFY(folder->journalDb().getFileRecord(QByteArrayLiteral("Documents/report.odt"), &record));
            record._lockInfo = SyncJournalFileLockInfo {};
            QVERIFY(bool(folder->journalDb().setFileRecord(record)));
        }
        fixture.dav.server.clearRequests();
        EditLocallyJob job(fixture.accountState, QStringLiteral("Documents/report.odt"), fixture.context());
        QCOMPARE(Fixture::run(job), QStringList {QStringLiteral("finished")});
        QCOMPARE(fixture.count("LOCK", QStringLiteral("Documents/report.odt")), lockRequests);
        QCOMPARE(fixture.notificationTitles(), notifications);
        if (setup == QLatin1String("other-user"))
            QCOMPARE(fixture.notifications.shown.first().body,
                QStringLiteral("File Documents/report.odt is already locked by Bob."));
        QCOMPARE(fixture.opener.opened,
            QList<QUrl> {QUrl::fromLocalFile(folder->path() + QStringLiteral("Documents/report.odt"))});
    }

    // A file that is new on the server is brought down by a sync of that one file before it opens;
    // a file in a folder below the account's root is found by its path inside that folder.
    void syncBeforeOpening_data()
    {
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<QString>("pathInFolder");
        // Neither the file nor its folder is known to the journal here, so the job's sync has to
        // create Fresh locally as well.
        QTest::newRow("new file in a new folder") << "/"
                                                  << "Fresh/new.txt"
                                                  << "Fresh/new.txt";
        // The folder's remote path is cut off the front: Documents/Sub/new.txt in a folder of
        // /Documents becomes Sub/new.txt.
        QTest::newRow("new file below /Documents") << "/Documents"
                                                   << "Documents/Sub/new.txt"
                                                   << "Sub/new.txt";
        QTest::newRow("new file in the root") << "/"
                                              << "new.txt"
                                              << "new.txt";
    }

    void syncBeforeOpening()
    {
        QFETCH(QString, remotePath);
        QFETCH(QString, relPath);
        QFETCH(QString, pathInFolder);
        Fixture fixture;
        fixture.dav.tree.addFolder(QStringLiteral("Documents/Sub"));
        Folder *folder = fixture.syncedFolder(remotePath);
        QVERIFY(folder);
        fixture.dav.tree.addFile(relPath, QByteArray("fresh"));
        EditLocallyJob job(fixture.accountState, relPath, fixture.context());
        QCOMPARE(Fixture::run(job), QStringList {QStringLiteral("finished")});
        QCOMPARE(job.relativePathToRemoteRoot(), pathInFolder);
        QCOMPARE(fixture.count("GET", relPath), 1);
        QCOMPARE(Fixture::readFile(folder->path() + pathInFolder), QByteArray("fresh"));
        QCOMPARE(fixture.opener.opened, QList<QUrl> {QUrl::fromLocalFile(folder->path() + pathInFolder)});
    }

    // A running sync is aborted to make room, and queued again once the file has opened.
    void runningSyncIsResumed()
    {
        Fixture fixture;
        Folder *folder = fixture.syncedFolder();
        QVERIFY(folder);
        QVERIFY(fixture.startHangingSync(folder, QStringLiteral("big.bin")));
        EditLocallyJob job(fixture.accountState, QStringLiteral("Documents/report.odt"), fixture.context());
        QSignalSpy started(folder, &Folder::syncStarted);
        fixture.dav.model.clearFaults();
        QCOMPARE(Fixture::run(job), QStringList {QStringLiteral("finished")});
        QCOMPARE(fixture.opener.opened.size(), 1);
        QVERIFY(started.wait(TestTimeouts::wait) || !started.isEmpty());
        QVERIFY(FolderTest::FolderFixture::settle(folder));
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("big.bin")));
    }

    // The file is found in, synced by and opened from the folders of the folder manager the job is
    // handed, also while another one is the program's.
    void followsTheFolderManagerItIsHanded()
    {
        Fixture fixture;
        Folder *folder = fixture.syncedFolder();
        QVERIFY(folder);
        fixture.dav.tree.addFile(QStringLiteral("Documents/new.txt"), QByteArray("fresh"));
        // A second manager takes the program's place (and says so in the log).
        const FolderMan program;
        QCOMPARE(FolderMan::instance(), &program);
        EditLocallyJob job(fixture.accountState, QStringLiteral("Documents/new.txt"), fixture.context());
        QCOMPARE(Fixture::run(job), QStringList {QStringLiteral("finished")});
        QCOMPARE(Fixture::readFile(folder->path() + QStringLiteral("Documents/new.txt")), QByteArray("fresh"));
        QCOMPARE(fixture.opener.opened,
            QList<QUrl> {QUrl::fromLocalFile(folder->path() + QStringLiteral("Documents/new.txt"))});
    }

    // Every failure is shown, ends the job with error, closes nothing it did not open, and opens nothing.
    void failures_data()
    {
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("no path") << ""
                                 << "Could not start editing locally."
                                 << "An error occurred during setup.";
        QTest::newRow("kept out of sync")
            << "Documents/report.odt"
            << "Could not find a file for local editing. Make sure it is not excluded via selective sync."
            << "Documents/report.odt";
        QTest::newRow("parent missing on the server")
            << "Gone/report.odt"
            << "Could not find a remote file info for local editing. Make sure its path is valid."
            << "Gone/report.odt";
        // Three signs of a runnable file follow, each tested alone: the .desktop ending, the .sh
        // ending, and an execute bit on a file whose name says nothing.
        QTest::newRow("launcher") << "Documents/start.desktop"
                                  << "Could not open start.desktop"
                                  << "Please try again.";
        QTest::newRow("shell script") << "Documents/tool.sh"
                                      << "Could not open tool.sh"
                                      << "Please try again.";
        QTest::newRow("execute bit") << "Documents/run.dat"
                                     << "Could not open run.dat"
                                     << "Please try again.";
        // Here nothing about the file forbids opening; the opener itself is told to refuse. The
        // characters &, < and > have to reach the signal, the notification and the box unchanged.
        QTest::newRow("name with markup") << "Documents/a&b<c>.dat"
                                          << "Could not open a&b<c>.dat"
                                          << "Please try again.";
    }

    void failures()
    {
        QFETCH(QString, relPath);
        QFETCH(QString, title);
        QFETCH(QString, text);
        Fixture fixture;
        for (const char *name : {"start.desktop", "tool.sh", "run.dat", "a&b<c>.dat"})
            fixture.dav.tree.addFile(QStringLiteral("Documents/") + QLatin1String(name), QByteArray("#!/bin/sh\n"));
        Folder *folder = fixture.syncedFolder();
        QVERIFY(folder);
        QVERIFY(QFile::setPermissions(folder->path() + QStringLiteral("Documents/run.dat"),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        if (QString(QTest::currentDataTag()) == QLatin1String("kept out of sync"))
            QVERIFY(folder->journalDb().setSelectiveSyncList(
                SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("Documents/")}));
        if (QString(QTest::currentDataTag()) == QLatin1String("name with markup"))
            fixture.opener.accept = false;
        EditLocallyJob job(fixture.accountState, relPath, fixture.context());
        QVariantList error;
        QCOMPARE(Fixture::run(job, &error), QStringList {QStringLiteral("error")});
        QCOMPARE(error, QVariantList({title, text}));
        QCOMPARE(fixture.notificationTitles().last(), title);
        if (QString(QTest::currentDataTag()) != QLatin1String("name with markup"))
            QVERIFY(fixture.opener.opened.isEmpty());
        // The box shows the name as written: no markup is read in it.
        const QMessageBox *box = fixture.messageBox(title);
        QVERIFY(box);
        QCOMPARE(box->textFormat(), Qt::PlainText);
    }

    // Each wait ends at its bound: the file's sync, and the lock's outcome.
    void waitsAreBounded_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("sync of the file") << QByteArray("GET");
        QTest::newRow("lock outcome") << QByteArray("LOCK");
    }

    void waitsAreBounded()
    {
        QFETCH(QByteArray, method);
        Fixture fixture;
        Folder *folder = fixture.syncedFolder();
        QVERIFY(folder);
        const QString relPath
            = method == "GET" ? QStringLiteral("Documents/late.txt") : QStringLiteral("Documents/report.odt");
        if (method == "GET")
            fixture.dav.tree.addFile(relPath, QByteArray("late"));
        fixture.dav.model.addFault(method, fixture.dav.davPath(relPath), Fault::hang(), -1);
        const Timings::Override shortBound(withWaitBound(200ms));
        EditLocallyJob job(fixture.accountState, relPath, fixture.context());
        QVariantList error;
        QCOMPARE(Fixture::run(job, &error), QStringList {QStringLiteral("error")});
        QCOMPARE(error,
            QVariantList({QStringLiteral("Could not start editing locally."),
                QStringLiteral("An error occurred trying to synchronise the file to edit locally.")}));
        QVERIFY(fixture.opener.opened.isEmpty());
        fixture.dav.model.clearFaults();
        folder->slotTerminateSync();
        QVERIFY(FolderTest::FolderFixture::settle(folder));
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so its moc output
// has to be included after it.
MERRIXDESK_GUI_TEST_MAIN(TestEditLocallyJob)
#include "testeditlocallyjob.moc"
