// The folder manager following events outside the sync runs: accounts connecting, disconnecting
// and going away, files a sync found locked becoming free, unsupported servers, leaving a share,
// and the folder part of a remote wipe (with a run in progress, overlapping folders, the home
// folder, links out of the folder).
#include "folderfixture.h"
#include "folders/folderpaths.h"
#include "folders/lockwatcher.h"
#include "guitestmain.h"
#include "messageboxanswer.h"
#include "networkjobtesthelpers.h"
#include "platformfakes.h"
#include "pushserver.h"
#include "timingstesthelpers.h"
#include "utility.h"

#include <algorithm>

using namespace Qiv;
using namespace FolderTest;

namespace {

/// A second account, bob's, on the fixture's server, connected.
AccountState *addBob(FolderFixture &fixture)
{
    // The account shares the fixture's server URL and therefore its file tree, so a folder of
    // bob's sees the same remote files as alice's while belonging to another AccountState.
    const auto account = TestHelpers::makeAccount(fixture.dav.server.url(),
        new TestHelpers::TestCredentials(QStringLiteral("bob")), QStringLiteral("bob"), QStringLiteral("bob"));
    AccountState *state = AccountManager::instance()->addAccount(account);
    FolderFixture::connect(state);
    return state;
}

/// Wipes the account's folders and waits for the report; its dataWiped.
std::optional<bool> wipe(FolderFixture &fixture, AccountState *state)
{
    // The spy has to exist before the slot is called. Its wait() reacts only to emissions made
    // while it waits, so this helper depends on wipeDone arriving after slotWipeFolderForAccount
    // has returned.
    QSignalSpy done(fixture.manager.get(), &FolderMan::wipeDone);
    fixture.manager->slotWipeFolderForAccount(state);
    // A timeout gives an empty optional, which equals neither optional(true) nor optional(false).
    // A wipe that never reports therefore fails the comparison in the caller whichever result was
    // expected.
    if (!done.wait(TestTimeouts::wait))
        return {};
    return done.first().at(1).toBool();
}

} // namespace

// Qt Test runs the private slots as test cases, and a slot ending in _data supplies the rows for
// the one it is named after. Several tests call setSyncEnabled(false) on the manager first:
// scheduled folders then stay in the queue instead of starting, so its contents and order can be
// compared exactly.
class TestFolderManEvents : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Covers how the queue reacts to one account's state changes: what leaves it, what stays, and
    // in which order folders return.
    void connectAndDisconnect()
    {
        FolderFixture fixture;
        AccountState *bob = addBob(fixture);
        // The signal is wired to the manager by hand for both accounts, so a later disconnect() or
        // connect() of the fixture reaches slotAccountStateChanged, and bob's state could too if
        // it changed.
        for (AccountState *state : {fixture.accountState.data(), bob})
            connect(state, &AccountState::stateChanged, fixture.manager.get(), &FolderMan::slotAccountStateChanged);
        Folder *a1 = fixture.addFolder(QStringLiteral("a1"));
        Folder *a2 = fixture.addFolder(QStringLiteral("a2"));
        Folder *paused = fixture.addFolder(QStringLiteral("a3"));
        Folder *b1 = fixture.manager->addFolder(bob, fixture.definition(QStringLiteral("b1")));
        // a3 is paused and must not turn up in the queue after the reconnect, although it belongs
        // to the account that comes back.
        paused->setSyncPaused(true);
        fixture.manager->setSyncEnabled(false);
        // b1 is placed between alice's two folders on purpose. Dropping hers must take entries
        // from both sides of it: a1, b1, a2 becomes b1, and after the reconnect b1, a1, a2.
        for (Folder *folder : {a1, b1, a2})
            fixture.manager->scheduleFolder(folder);
        QCOMPARE(aliases(fixture.manager->syncQueue()->items()), QStringList({"a1", "b1", "a2"}));

        // Alice's folders leave the queue; bob's keeps its place.
        QSignalSpy queueChanged(fixture.manager->syncQueue(), &FolderSyncQueue::changed);
        fixture.disconnect();
        QCOMPARE(aliases(fixture.manager->syncQueue()->items()), QStringList({"b1"}));
        // Only a lower bound is checked, so one signal per removed folder and one for the whole
        // batch are both accepted.
        QVERIFY(queueChanged.count() >= 1);

        // Connected again: her folders that can sync come back, in alias order, behind bob's.
        fixture.connect();
        QCOMPARE(aliases(fixture.manager->syncQueue()->items()), QStringList({"b1", "a1", "a2"}));
    }

    // Losing the connection in the middle of a run must end that run before its download
    // completes, and must leave the queue able to start the next folder.
    void disconnectEndsTheRunningSync()
    {
        FolderFixture fixture;
        AccountState *bob = addBob(fixture);
        connect(fixture.accountState.data(), &AccountState::stateChanged, fixture.manager.get(),
            &FolderMan::slotAccountStateChanged);
        fixture.dav.tree.addFile(QStringLiteral("big.bin"), QByteArray(1000, 'x'));
        // Holding back the answer to this GET keeps the run of folder a open long enough to
        // disconnect during it. Without the delay, 1000 bytes could be fetched before the test
        // gets there.
        fixture.dav.model.addFault(
            "GET", TestHelpers::DavServer::davPath(QStringLiteral("big.bin")), Testing::Fault::delayed(2000), 1);
        Folder *a = fixture.addFolder(QStringLiteral("a"));
        Folder *b = fixture.manager->addFolder(bob, fixture.definition(QStringLiteral("b")));
        QSignalSpy aFinished(a, &Folder::syncFinished);
        QSignalSpy bFinished(b, &Folder::syncFinished);
        // b is scheduled only once a has started. It therefore waits behind a running sync, which
        // is the state the test needs; scheduled earlier, it might run first.
        connect(a, &Folder::syncStarted, this, [&] { fixture.manager->scheduleFolder(b); });
        fixture.manager->scheduleFolderForImmediateSync(a);
        // The download is held back by the server: the run is still going.
        QVERIFY(QTest::qWaitFor([&] { return a->isSyncRunning() && fixture.manager->syncQueue()->items().contains(b); },
            TestTimeouts::wait));
        fixture.disconnect();
        // wait() counts only emissions from this point on. The run has to end from the event loop
        // after disconnect() has returned; a syncFinished sent inside that call would make this
        // time out.
        QVERIFY(aFinished.wait(TestTimeouts::wait));
        // Ended early: the file was not fetched.
        QVERIFY(!QFileInfo::exists(a->path() + QStringLiteral("big.bin")));
        // The queue goes on with the other account's folder.
        QVERIFY(bFinished.wait(TestTimeouts::wait));
    }

    // Covers push notifications from the start: becoming ready schedules the folders of the
    // account, and a later message with file ids schedules only the folder concerned.
    void pushedChangesScheduleTheirFolders()
    {
        FolderFixture fixture;
        AccountState *bob = addBob(fixture);
        fixture.dav.tree.addFile(QStringLiteral("A/a.txt"), QByteArray("a"));
        fixture.dav.tree.addFile(QStringLiteral("B/b.txt"), QByteArray("b"));
        // The two folders map to separate remote directories, /B and /A, so a file id from one of
        // them cannot belong to the other.
        Folder *other = fixture.addFolder(QStringLiteral("other"), QStringLiteral("/B"));
        Folder *sub = fixture.addFolder(QStringLiteral("sub"), QStringLiteral("/A"));
        Folder *bobs = fixture.manager->addFolder(bob, fixture.definition(QStringLiteral("bobs")));
        // sub is synced first because its root file id is known only after a run, and that id is
        // what the push message further down carries.
        QVERIFY(FolderFixture::sync(sub));
        QVERIFY(FolderFixture::settle(sub));
        QVERIFY(sub->runState()->rootFileId() != 0);
        // From here on scheduled folders stay queued, so the queue shows which folders the push
        // connection scheduled.
        fixture.manager->setSyncEnabled(false);

        Testing::PushServer push;
        QVERIFY(push.listen());
        push.attach(fixture.dav.model);
        const AccountPtr account = fixture.accountState->account();
        QVERIFY(!EtagPoller::pushNotificationsFilesReady(account));
        // The capabilities name the websocket endpoint and the "files" type. Setting them is what
        // gets the connection going, and it becomes ready only later through the event loop, hence
        // the retrying check that follows.
        account->setCapabilities({{"notify_push",
            QVariantMap {{"type", QStringList {"files"}}, {"endpoints", QVariantMap {{"websocket", push.url()}}}}}});
        QTRY_VERIFY(EtagPoller::pushNotificationsFilesReady(account));
        // Ready: the account's folders are scheduled, bob's are not.
        QTRY_COMPARE(aliases(fixture.manager->syncQueue()->items()), QStringList({"other", "sub"}));

        // Once they have synced, file ids schedule only the folder holding one of them; announcing
        // the folders again connects nothing twice.
        fixture.manager->setSyncEnabled(true);
        QVERIFY(FolderFixture::settle(other));
        QVERIFY(FolderFixture::settle(sub));
        Q_EMIT fixture.manager->folderListChanged(fixture.manager->map());
        // Stopped again before the message is sent, so that the folder it schedules remains
        // visible in the queue.
        fixture.manager->setSyncEnabled(false);
        QCOMPARE(push.notifyFileIds({sub->runState()->rootFileId()}), 1);
        QTRY_COMPARE(aliases(fixture.manager->syncQueue()->items()), QStringList({"sub"}));
        QVERIFY(!fixture.manager->syncQueue()->items().contains(bobs));
    }

    // An upload the server failed with 500 waits in the error blacklist. Once the server works
    // again and the wait is over, the folder syncs by itself and the file goes up: with push up no
    // poll comes, nothing changes meanwhile, and the retry of failed runs never comes (the manager's
    // clock stands still). Only the program's UTC clock moves past the blacklist's wait.
    void blacklistedUploadGoesUpWhenDue_data()
    {
        QTest::addColumn<bool>("clockSetBack");
        QTest::newRow("steady clock") << false;
        // Set back a day after the failure: the folder's wait is on the monotonic clock, and the
        // engine then holds the item back for its own interval from the moment it notices.
        QTest::newRow("wall clock set back a day") << true;
    }

    void blacklistedUploadGoesUpWhenDue()
    {
        QFETCH(bool, clockSetBack);
        // Two separate clocks are in play. This one goes into the timings handed to the fixture
        // and is never advanced, while the one declared after the fixture is moved by the test.
        ManualClock managerClock;
        Timings timings = managerClock.timings(FolderFixture::folderTimings());
        // A short tick lets the scheduler look for due folders often in real time, so the test
        // need not wait long after moving the clock.
        timings.folderSchedulerTick = 20ms;
        FolderFixture fixture(timings);
        TestHelpers::ManualClock clock;
        // Declared after the fixture and so destroyed before it, since locals go in reverse order.
        // The timings in force at this point serve as the base.
        const Timings::Override movableClock(clock.timings(Timings::current()));

        fixture.dav.tree.addFile(QStringLiteral("a.txt"), QByteArray("a"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        Testing::PushServer push;
        QVERIFY(push.listen());
        push.attach(fixture.dav.model);
        const AccountPtr account = fixture.accountState->account();
        account->setCapabilities({{"notify_push",
            QVariantMap {{"type", QStringList {"files"}}, {"endpoints", QVariantMap {{"websocket", push.url()}}}}}});
        QTRY_VERIFY(EtagPoller::pushNotificationsFilesReady(account));
        // The push connection becoming ready schedules the account's folders, so that run has to
        // be over before the fault is set. It would otherwise mix with the failing upload that is
        // counted below.
        QVERIFY(FolderFixture::settle(folder));

        // The fault stays in place until clearFaults() is called, so the upload cannot succeed by
        // a quick second attempt before the blacklist entry has been examined.
        fixture.dav.model.addFault(
            "PUT", fixture.dav.davPath(QStringLiteral("up.txt")), Testing::Fault::status(500), -1);
        // Nothing schedules the folder by hand after this write; the folder has to notice the new
        // local file by itself and start the run that fails.
        QVERIFY(FolderFixture::writeFile(folder->path() + QStringLiteral("up.txt"), "up"));
        QTRY_VERIFY_WITH_TIMEOUT(
            folder->journalDb().errorBlacklistEntry(QStringLiteral("up.txt")).isValid(), TestTimeouts::wait);
        QVERIFY(FolderFixture::settle(folder));
        // Exactly one failed run: the file waiting in the blacklist must not make the folder sync
        // over and over while its time has not come.
        QCOMPARE(folder->consecutiveFailingSyncs(), 1);
        QVERIFY(!fixture.dav.tree.contains(QStringLiteral("up.txt")));
        QVERIFY(!folder->runState()->isErrorBlacklistRetryDue());

        // The wait is read from the journal instead of being assumed, and is used as seconds
        // below. It must be above zero, or the retry would be due at once and the checks for "not
        // due" would prove nothing.
        const auto wait = folder->journalDb().errorBlacklistEntry(QStringLiteral("up.txt"))._ignoreDuration;
        QVERIFY(wait > 0);
        // The server is repaired before any clock moves, so the file staying away in the set-back
        // case comes from the blacklist alone and not from another 500.
        fixture.dav.model.clearFaults();
        if (clockSetBack) {
            // With a failure at wall time T and a wait of w seconds, the wall clock now reads T -
            // 86400 + w after both calls. The folder's wait has passed, yet the stored last try
            // lies in the future as seen from that time.
            clock.moveWallClock(-std::chrono::hours(24));
            clock.advance(std::chrono::seconds(wait));
            // The run that notices this rewrites the entry's last try to the current time. The
            // test's clock stands still between moves, so the stored value can be compared for
            // equality.
            const qint64 noticedAt = Utility::qDateTimeToTime_t(Timings::current().currentDateTimeUtc());
            QTRY_COMPARE_WITH_TIMEOUT(folder->journalDb().errorBlacklistEntry(QStringLiteral("up.txt"))._lastTryTime,
                noticedAt, TestTimeouts::wait);
            QVERIFY(FolderFixture::settle(folder));
            // That run must only restart the wait, not upload. A second full wait, added after
            // this block, is needed before the file goes up.
            QVERIFY(!fixture.dav.tree.contains(QStringLiteral("up.txt")));
            QVERIFY(!folder->runState()->isErrorBlacklistRetryDue());
        }
        // In the steady row this is the only advance and ends the first wait. In the set-back row
        // it is the second one and ends the wait that began at noticedAt.
        clock.advance(std::chrono::seconds(wait));
        QTRY_VERIFY_WITH_TIMEOUT(fixture.dav.tree.contains(QStringLiteral("up.txt")), TestTimeouts::wait);
        QVERIFY(FolderFixture::settle(folder));
        QCOMPARE(fixture.dav.tree.content(QStringLiteral("up.txt")).bytes(), QByteArray("up"));
        // A successful upload has to clear the entry as well; one left behind would keep the file
        // marked as failed and could make a retry due again.
        QVERIFY(!folder->journalDb().errorBlacklistEntry(QStringLiteral("up.txt")).isValid());
        QVERIFY(!folder->runState()->isErrorBlacklistRetryDue());
    }

    // The rows differ in one condition each, and only the idle folder whose interval has passed
    // may be asked for its ETag.
    void etagPollEligibility_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("asks");
        QTest::newRow("idle, a poll interval after its sync") << QStringLiteral("idle") << true;
        QTest::newRow("synced a moment ago") << QStringLiteral("recent") << false;
        QTest::newRow("queued") << QStringLiteral("queued") << false;
        QTest::newRow("paused") << QStringLiteral("paused") << false;
        QTest::newRow("asking already") << QStringLiteral("asking") << false;
    }

    void etagPollEligibility()
    {
        QFETCH(QString, situation);
        QFETCH(bool, asks);
        FolderFixture fixture;
        ManualClock clock;
        const Timings::Override movableClock(clock.timings());
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        // Keeps the folder of the "queued" row in the queue; with syncing on it could start, and
        // the poll would then meet a running folder instead of a waiting one.
        fixture.manager->setSyncEnabled(false);
        // Every row but "recent" moves one millisecond past the poll interval. A refusal in those
        // rows is then due to the situation under test and not to too little time having passed.
        if (situation != QLatin1String("recent"))
            clock.now += ConfigFile().remotePollInterval() + 1ms;
        if (situation == QLatin1String("queued"))
            fixture.manager->scheduleFolder(folder);
        if (situation == QLatin1String("paused"))
            folder->setSyncPaused(true);
        QPointer<RequestEtagJob> earlier;
        if (situation == QLatin1String("asking")) {
            // Invoked by name through the meta-object. Both sides live in the same thread, so the
            // call is direct and the job can be checked on the next line.
            QMetaObject::invokeMethod(folder, "slotRunEtagJob");
            earlier = folder->etagJob();
            QVERIFY(earlier);
        }
        fixture.manager->etagPoller()->pollIfPossible(folder);
        // One pass of the event loop gives a job that is started from there the chance to appear
        // before the result is judged.
        QCoreApplication::processEvents();
        // In this row a job exists either way, so a null check could not tell the outcomes apart.
        // The test compares identity instead: the poll must leave the earlier job in place and not
        // replace it.
        if (situation == QLatin1String("asking"))
            QCOMPARE(folder->etagJob(), earlier);
        else
            QCOMPARE(!folder->etagJob().isNull(), asks);
    }

    // Polling several folders at once must not flood the server: all of them get a job, but the
    // requests go out singly and sorted by alias.
    void etagRequestsOneAtATimeInAliasOrder()
    {
        FolderFixture fixture;
        ManualClock clock;
        const Timings::Override movableClock(clock.timings());
        QList<Folder *> folders;
        // The folders are added, and later polled, as c, a, b. Requests arriving as A, B, C can
        // therefore only come from sorting and not from the order of the calls.
        for (const QString &name : {QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")}) {
            fixture.dav.tree.addFile(name.toUpper() + QStringLiteral("/x.txt"), QByteArray("x"));
            folders.append(fixture.addFolder(name, QLatin1Char('/') + name.toUpper()));
        }
        // Each folder synced first: the poll below finds every ETag unchanged and starts no run, whose
        // end would ask for its folder's ETag once more.
        for (Folder *folder : std::as_const(folders))
            QVERIFY(FolderFixture::sync(folder) && FolderFixture::settle(folder));
        fixture.manager->setSyncEnabled(false);
        clock.now += ConfigFile().remotePollInterval() + 1ms;
        // The syncs above sent PROPFIND requests to the same paths, which would otherwise end up
        // in the list compared below.
        fixture.dav.server.clearRequests();
        for (Folder *folder : std::as_const(folders))
            fixture.manager->etagPoller()->pollIfPossible(folder);
        QCoreApplication::processEvents();
        // All three jobs exist at the same time although a single request may be in flight, so the
        // jobs wait for their turn on the client side.
        QVERIFY(std::all_of(folders.cbegin(), folders.cend(), [](Folder *f) { return f->etagJob(); }));
        QTRY_VERIFY(std::none_of(folders.cbegin(), folders.cend(), [](Folder *f) { return f->etagJob(); }));
        QStringList expected;
        for (const QString &name : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
            expected.append(TestHelpers::DavServer::davPath(name));
        // Limits both checks to ETag requests for the three folder roots, so unrelated traffic
        // influences neither the order nor the number in flight.
        const auto isEtagRequest = [&](const Testing::ServerRequest &request) {
            return request.method == "PROPFIND" && expected.contains(request.path);
        };
        QStringList asked;
        for (const auto &request : fixture.dav.server.requests()) {
            if (isEtagRequest(request))
                asked.append(request.path);
        }
        QCOMPARE(asked, expected);
        QCOMPARE(fixture.dav.server.maxInFlight(isEtagRequest), 1);
        // Unchanged ETags must schedule nothing. Syncing is off, so a folder scheduled by mistake
        // would still be sitting in the queue.
        QVERIFY(fixture.manager->syncQueue()->items().isEmpty());
    }

    // An account with a File Provider domain and no file push has its root ETag asked at every poll
    // tick; a changed one is stored and has the domain's extension enumerate again, once.
    void rootEtagSignalsTheFileProviderDomain()
    {
        FolderFixture fixture;
        GuiTest::FakeFileProviderPlatform platform;
        const AccountPtr account = fixture.accountState->account();
        const QString domain = platform.registerDomainOf(*account);
        // Counts PROPFIND requests for the account's root. The test adds no sync folder, so none
        // of them can stem from a folder's own poll.
        const auto rootEtagRequests = [&fixture] {
            const auto requests = fixture.dav.server.requests();
            return std::count_if(requests.cbegin(), requests.cend(), [](const Testing::ServerRequest &request) {
                return request.method == "PROPFIND" && request.path == TestHelpers::DavServer::davPath(QString());
            });
        };
        fixture.dav.server.clearRequests();
        QMetaObject::invokeMethod(fixture.manager.get(), "slotEtagPollTimerTimeout");
        // No ETag change is made on the server before this first tick, yet it signals: the first
        // ETag learned counts as a change.
        QTRY_COMPARE(platform.calls, QStringList {QStringLiteral("signal ") + domain});
        QVERIFY(!account->lastRootETag().isEmpty());
        QCOMPARE(rootEtagRequests(), 1);

        // The same ETag at the next tick signals nothing; a change on the server signals again.
        QMetaObject::invokeMethod(fixture.manager.get(), "slotEtagPollTimerTimeout");
        QTRY_COMPARE(rootEtagRequests(), 2);
        // Seeing the second request arrive is not enough, as its answer may still be under way.
        // Once the manager has no ETag job left the answer has been handled, and only then does an
        // unchanged call count mean that nothing was signalled.
        QTRY_VERIFY(fixture.manager->findChildren<RequestEtagJob *>().isEmpty());
        QCOMPARE(platform.calls.size(), 1);
        // A new file in the root changes the root's ETag, which is what the following tick has to
        // detect.
        fixture.dav.tree.addFile(QStringLiteral("new.txt"), QByteArray("new"));
        QMetaObject::invokeMethod(fixture.manager.get(), "slotEtagPollTimerTimeout");
        QTRY_COMPARE(platform.calls.size(), 2);

        // Without a domain the account is not asked.
        account->setFileProviderDomainIdentifier(QString());
        fixture.dav.server.clearRequests();
        QMetaObject::invokeMethod(fixture.manager.get(), "slotEtagPollTimerTimeout");
        QCoreApplication::processEvents();
        QCOMPARE(rootEtagRequests(), 0);
    }

    // Removing an account takes its folders out of the manager but leaves alone those of others
    // and the local files.
    void accountRemovalTakesItsFoldersOnly()
    {
        FolderFixture fixture;
        AccountState *bob = addBob(fixture);
        QVERIFY(fixture.addFolder(QStringLiteral("a")));
        QVERIFY(fixture.manager->addFolder(bob, fixture.definition(QStringLiteral("b1"))));
        QVERIFY(fixture.manager->addFolder(bob, fixture.definition(QStringLiteral("b2"))));
        QSignalSpy listChanged(fixture.manager.get(), &FolderMan::folderListChanged);
        AccountManager::instance()->deleteAccount(bob);
        QCOMPARE(fixture.manager->map().keys(), QStringList {QStringLiteral("a")});
        // One signal for each of bob's two folders, b1 and b2.
        QCOMPARE(listChanged.count(), 2);
        // Files stay: only the sync connection goes.
        QVERIFY(QFileInfo(fixture.dir.path() + QStringLiteral("/b1")).isDir());

        // Shutting the registry down removes every folder.
        listChanged.clear();
        AccountManager::instance()->shutdown();
        QVERIFY(fixture.manager->map().isEmpty());
        QCOMPARE(listChanged.count(), 2);
    }

    // The manager's slot is called directly after each version change, and the effect on the pause
    // flag is checked at once.
    void unsupportedServerPausesItsFolders()
    {
        FolderFixture fixture;
        AccountState *bob = addBob(fixture);
        Folder *a = fixture.addFolder(QStringLiteral("a"));
        Folder *b = fixture.manager->addFolder(bob, fixture.definition(QStringLiteral("b")));
        const AccountPtr account = fixture.accountState->account();
        // The limit lies somewhere between the two versions used: 25.0.0 leaves the folder
        // running, 19.0.1 pauses it. Bob's folder depends on his own account object, whose version
        // is not touched.
        account->setServerVersion(QStringLiteral("25.0.0"));
        fixture.manager->slotServerVersionChanged(account);
        QVERIFY(!a->syncPaused());
        account->setServerVersion(QStringLiteral("19.0.1"));
        fixture.manager->slotServerVersionChanged(account);
        QVERIFY(a->syncPaused());
        QVERIFY(!b->syncPaused());
        // A supported version later does not resume.
        account->setServerVersion(QStringLiteral("25.0.0"));
        fixture.manager->slotServerVersionChanged(account);
        QVERIFY(a->syncPaused());
    }

    void lockWatcher()
    {
        // The override must be in force before the watcher is constructed, so that it can pick up
        // the short interval.
        const Timings::Override quickChecks(TestHelpers::withInterval(&Timings::lockWatcherInterval, 10ms));
        LockWatcher watcher;
        QStringList unlocked;
        connect(&watcher, &LockWatcher::fileUnlocked, this, [&](const QString &path) { unlocked.append(path); });
        // Adding the same path twice must result in a single entry, and so in a single report when
        // the file turns out to be free.
        watcher.addFile(QStringLiteral("/x/a.docx"));
        watcher.addFile(QStringLiteral("/x/a.docx"));
        QVERIFY(watcher.contains(QStringLiteral("/x/a.docx")));
        QVERIFY(QTest::qWaitFor([&] { return !unlocked.isEmpty(); }, TestTimeouts::wait));
        QVERIFY(!watcher.contains(QStringLiteral("/x/a.docx")));
        // Further passes with nothing watched report nothing.
        QTest::qWait(50);
        // The pause of 50 ms leaves room for about five checks at 10 ms. The list still holds one
        // path, so the second addFile() was merged and the file was dropped after its report.
        QCOMPARE(unlocked, QStringList {QStringLiteral("/x/a.docx")});
    }

    void unlockedFileSchedulesItsFolder()
    {
        Timings timings = FolderFixture::folderTimings();
        // Set before the fixture is built, because the manager's watcher gets its timings from
        // there.
        timings.lockWatcherInterval = 10ms;
        FolderFixture fixture(timings);
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        const QString file = folder->path() + QStringLiteral("report.docx");
        QVERIFY(FolderFixture::writeFile(file, "doc"));
        // Stands for what a sync does when it meets a locked file: the path is handed to the
        // watcher, and its later release has to lead back to the folder that contains it.
        fixture.manager->slotSyncOnceFileUnlocks(file);
        QVERIFY(fixture.manager->lockWatcher()->contains(file));
        QVERIFY(QTest::qWaitFor([&] { return !fixture.manager->lockWatcher()->contains(file); }, TestTimeouts::wait));
        QVERIFY(folder->selfSchedule().isScheduledSoon());
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(fixture.dav.tree.contains(QStringLiteral("report.docx")));
    }

    // An empty "deleted" means that no DELETE may be sent. The paths are relative to the local
    // folder, and two rows check that they are normalised first: "Shared/" loses its slash and
    // "Shared/../file.txt" becomes "file.txt".
    void leaveShare_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("deleted");
        QTest::newRow("a received share") << QStringLiteral("Shared") << QStringLiteral("Shared");
        QTest::newRow("with a trailing slash") << QStringLiteral("Shared/") << QStringLiteral("Shared");
        QTest::newRow("a received file") << QStringLiteral("Shared/../file.txt") << QStringLiteral("file.txt");
        QTest::newRow("the folder root") << QString() << QString();
        QTest::newRow("an own folder") << QStringLiteral("Own") << QString();
        QTest::newRow("an unknown path") << QStringLiteral("Unknown") << QString();
        QTest::newRow("outside every folder") << QStringLiteral("../elsewhere") << QString();
    }

    void leaveShare()
    {
        QFETCH(QString, path);
        QFETCH(QString, deleted);
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("Sub/Shared/s.txt"), QByteArray("s"));
        fixture.dav.tree.addFile(QStringLiteral("Sub/file.txt"), QByteArray("f"));
        fixture.dav.tree.addFile(QStringLiteral("Sub/Own/o.txt"), QByteArray("o"));
        // Only these two entries are given permissions of their own; Own keeps the test server's
        // default, and the row for an own folder rests on that difference. They are set before the
        // sync so that it can pick them up.
        fixture.dav.tree.setPermissions(QStringLiteral("Sub/Shared"), "SRGDNVCK");
        fixture.dav.tree.setPermissions(QStringLiteral("Sub/file.txt"), "SRGDNVW");
        // The folder maps to /Sub, so the local path "Shared" has to be translated to "Sub/Shared"
        // on the server.
        Folder *folder = fixture.addFolder(QStringLiteral("f"), QStringLiteral("/Sub"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        QVERIFY(QFileInfo(folder->path() + QStringLiteral("Shared")).isDir());
        fixture.dav.server.clearRequests();

        QSignalSpy finished(folder, &Folder::syncFinished);
        fixture.manager->leaveShare(folder->path() + path);
        const auto deletes = [&] {
            QStringList paths;
            for (const auto &request : fixture.dav.server.requests())
                if (request.method == "DELETE")
                    paths.append(request.path);
            return paths;
        };
        // For refused paths the test waits 300 ms and expects neither a finished sync nor a
        // DELETE.
        if (deleted.isEmpty()) {
            QVERIFY(!finished.wait(300));
            QCOMPARE(deletes(), QStringList());
            return;
        }
        // The request is answered, then the folder syncs.
        QVERIFY(finished.wait(TestTimeouts::wait));
        QCOMPARE(deletes(), QStringList {TestHelpers::DavServer::davPath(QStringLiteral("Sub/") + deleted)});
    }

    // The plain case of a wipe: with nothing in the way, both folders, their settings and their
    // local files go, and the report is true.
    void wipeDeletesTheFolders()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("A/a.txt"), QByteArray("a"));
        Folder *one = fixture.addFolder(QStringLiteral("one"));
        Folder *two = fixture.addFolder(QStringLiteral("two"), QStringLiteral("/A"));
        QVERIFY(FolderFixture::sync(one));
        QVERIFY(FolderFixture::sync(two));
        QVERIFY(FolderFixture::settle(two));
        // Copied now, since the Folder object must not be used once the wipe has removed it.
        const QString onePath = one->cleanPath();
        // A link out of the folder goes, what it points to stays.
        QTemporaryDir outside;
        QVERIFY(FolderFixture::writeFile(outside.path() + QStringLiteral("/keep.txt"), "keep"));
        QVERIFY(QFile::link(outside.path(), onePath + QStringLiteral("/link")));

        QSignalSpy listChanged(fixture.manager.get(), &FolderMan::folderListChanged);
        QCOMPARE(wipe(fixture, fixture.accountState.data()), std::optional<bool>(true));
        QVERIFY(fixture.manager->map().isEmpty());
        QVERIFY(!QFileInfo::exists(onePath));
        QVERIFY(!QFileInfo::exists(fixture.dir.path() + QStringLiteral("/two")));
        QCOMPARE(FolderFixture::readFile(outside.path() + QStringLiteral("/keep.txt")), QByteArray("keep"));
        // Two folders are wiped, but the list is announced once for the whole operation, unlike
        // the removal of an account.
        QCOMPARE(listChanged.count(), 1);
        QVERIFY(!FolderFixture::readSettings().contains("one"));
    }

    // Deleting alice's outer directory would take bob's nested folder with it, so that directory
    // has to be left alone while her other folder is still wiped.
    void wipeRefusesOverlappingFolders()
    {
        FolderFixture fixture;
        AccountState *bob = addBob(fixture);
        Folder *outer = fixture.addFolder(QStringLiteral("outer"));
        Folder *plain = fixture.addFolder(QStringLiteral("plain"));
        QVERIFY(outer && plain);
        QVERIFY(fixture.manager->addFolder(bob, fixture.definition(QStringLiteral("outer/inner"))));
        QVERIFY(FolderFixture::writeFile(fixture.dir.path() + QStringLiteral("/outer/inner/bobs.txt"), "bob"));
        QVERIFY(FolderFixture::writeFile(fixture.dir.path() + QStringLiteral("/plain/p.txt"), "p"));

        // The other folder goes; the one holding bob's keeps its files, and the wipe failed.
        QCOMPARE(wipe(fixture, fixture.accountState.data()), std::optional<bool>(false));
        QCOMPARE(FolderFixture::readFile(fixture.dir.path() + QStringLiteral("/outer/inner/bobs.txt")), "bob");
        QVERIFY(!QFileInfo::exists(fixture.dir.path() + QStringLiteral("/plain")));
        // outer is gone from the manager although its files were kept: a refusal concerns the
        // files on disk, not the sync connection.
        QCOMPARE(fixture.manager->map().keys(), QStringList {QStringLiteral("outer/inner")});
    }

    void wipeRefusesTheHomeFolder()
    {
        FolderFixture fixture;
        const QByteArray home = qgetenv("HOME");
        const QString fakeHome = fixture.localFolder(QStringLiteral("home"));
        qputenv("HOME", QFile::encodeName(fakeHome));
        // QVERIFY and QCOMPARE return from the function when they fail, so a guard has to restore
        // HOME. Without it, later tests would run with a home that points into a deleted temporary
        // directory.
        const auto restore = qScopeGuard([&] { qputenv("HOME", home); });
        QVERIFY(FolderFixture::writeFile(fakeHome + QStringLiteral("mine.txt"), "mine"));
        QVERIFY(fixture.addFolder(QStringLiteral("home")));
        // The report is false because the files stay, yet the folder no longer appears in the
        // manager's map below.
        QCOMPARE(wipe(fixture, fixture.accountState.data()), std::optional<bool>(false));
        QCOMPARE(FolderFixture::readFile(fakeHome + QStringLiteral("mine.txt")), "mine");
        QVERIFY(fixture.manager->map().isEmpty());
    }

    void wipeDuringASync()
    {
        FolderFixture fixture;
        AccountState *bob = addBob(fixture);
        fixture.dav.tree.addFile(QStringLiteral("big.bin"), QByteArray(1000, 'x'));
        fixture.dav.model.addFault(
            "GET", TestHelpers::DavServer::davPath(QStringLiteral("big.bin")), Testing::Fault::delayed(2000), 1);
        Folder *a = fixture.addFolder(QStringLiteral("a"));
        Folder *b = fixture.manager->addFolder(bob, fixture.definition(QStringLiteral("b")));
        // Tracks the deletion of the folder object. The raw pointer a must not be used after the
        // wipe has started.
        QPointer<Folder> guarded(a);
        QSignalSpy bFinished(b, &Folder::syncFinished);
        QSignalSpy done(fixture.manager.get(), &FolderMan::wipeDone);
        connect(a, &Folder::syncStarted, this, [&] { fixture.manager->scheduleFolder(b); });
        fixture.manager->scheduleFolderForImmediateSync(a);
        // The download is held back by the server: the run is still going.
        QVERIFY(QTest::qWaitFor([&] { return a->isSyncRunning() && fixture.manager->syncQueue()->items().contains(b); },
            TestTimeouts::wait));
        // Called directly and not through wipe(), so that the state between the start and the
        // report can be checked. The run is still going when the slot returns, so the directory
        // must still exist on the next line.
        fixture.manager->slotWipeFolderForAccount(fixture.accountState.data());
        QVERIFY(QFileInfo::exists(fixture.dir.path() + QStringLiteral("/a")));
        QVERIFY(done.wait(TestTimeouts::wait));
        QCOMPARE(done.first().at(1).toBool(), true);
        QVERIFY(!QFileInfo::exists(fixture.dir.path() + QStringLiteral("/a")));
        // The object may be deleted later than the report, from the event loop, hence the retrying
        // check.
        QTRY_VERIFY(!guarded);
        // The queue was not left waiting for the wiped folder.
        QVERIFY(bFinished.count() > 0 || bFinished.wait(TestTimeouts::wait));
        QCOMPARE(fixture.manager->syncQueue()->current(), nullptr);
    }

    // Two journals mean that two accounts use the directory. Both naming schemes, ".sync_" and
    // "._sync_", count, while a "-wal" file beside a journal does not.
    void journalsInAFolder_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("unsupported");
        QTest::newRow("none") << QStringList() << false;
        QTest::newRow("one") << QStringList {QStringLiteral(".sync_a.db")} << false;
        QTest::newRow("one of each scheme")
            << QStringList {QStringLiteral(".sync_a.db"), QStringLiteral("._sync_b.db")} << true;
        QTest::newRow("side files do not count")
            << QStringList {QStringLiteral(".sync_a.db"), QStringLiteral(".sync_a.db-wal")} << false;
    }

    void journalsInAFolder()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, unsupported);
        QTemporaryDir dir;
        for (const QString &name : files)
            QVERIFY(FolderFixture::writeFile(dir.path() + QLatin1Char('/') + name, "x"));
        const auto message = FolderPaths::unsupportedConfiguration(dir.path());
        QCOMPARE(message.has_value(), unsupported);
        if (message)
            QVERIFY(
                message->startsWith(QStringLiteral("The folder %1 is linked to multiple accounts.").arg(dir.path())));
        // The check for virtual files refuses exactly those directories that hold more than one
        // journal.
        QCOMPARE(FolderPaths::checkVfsAvailability(dir.path(), 0), !unsupported);
        // An old journal is removed before a new folder is set up.
        QVERIFY(FolderPaths::removeOldJournal(dir.path() + QStringLiteral("/.sync_a.db")));
        QVERIFY(!QFileInfo::exists(dir.path() + QStringLiteral("/.sync_a.db")));
    }

    // An old journal that cannot be removed (here a folder of its name) asks, without waiting:
    // Abort adds no folder, Retry after the cause is gone adds it. Without a question (addFolder)
    // the folder is refused at once.
    void oldJournalThatStays_data()
    {
        QTest::addColumn<bool>("retry");
        QTest::newRow("abort") << false;
        QTest::newRow("retry") << true;
    }

    void oldJournalThatStays()
    {
        QFETCH(bool, retry);
        FolderFixture fixture;
        FolderDefinition definition = fixture.definition(QStringLiteral("f"));
        // A copy is used to work out where the journal will be, while the manager gets the
        // definition as it was.
        FolderDefinition withJournal = definition;
        withJournal.journalPath = withJournal.defaultJournalPath(fixture.accountState->account());
        const QString journal = withJournal.absoluteJournalPath();
        // A directory with something in it takes the journal's place, so removing it as a file
        // fails for as long as it is there.
        QVERIFY(QDir().mkpath(journal + QStringLiteral("/inside")));
        QVERIFY(!fixture.manager->addFolder(fixture.accountState.data(), definition));

        // Collects the callback's results, including a null pointer, so the number of calls can be
        // told apart from their outcome.
        QList<Folder *> added;
        QObject context;
        fixture.manager->addFolderAsking(
            fixture.accountState.data(), definition, &context, [&added](Folder *folder) { added.append(folder); });
        QVERIFY(added.isEmpty());
        QMessageBox *question = GuiTest::openMessageBox();
        QVERIFY(question);
        QCOMPARE(question->objectName(), QStringLiteral("journalGoneBox"));
        QCOMPARE(question->windowTitle(), QStringLiteral("Could not reset folder state"));
        QCOMPARE(question->text(),
            QStringLiteral("An old sync journal \"%1\" was found, but could not be removed. Please make sure that no "
                           "application is currently using it.")
                .arg(journal));
        // Retry while the cause is still there asks again.
        QVERIFY(GuiTest::answerMessageBox(QMessageBox::Retry).answered);
        QVERIFY(added.isEmpty());
        QVERIFY(GuiTest::openMessageBox());
        // Only the retry row takes the obstacle away; the abort row answers the second question
        // with it still in place.
        if (retry)
            QVERIFY(QDir(journal).removeRecursively());
        QVERIFY(GuiTest::answerMessageBox(retry ? QMessageBox::Retry : QMessageBox::Abort).answered);
        // The callback runs exactly once in both rows. Abort is reported to it as a null folder
        // and not by silence, so the caller learns that the setup has ended.
        QCOMPARE(added.size(), 1);
        QCOMPARE(added.first() != nullptr, retry);
        QCOMPARE(fixture.manager->map().size(), retry ? 1 : 0);
        QVERIFY(!GuiTest::openMessageBox());
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included after it
// for its meta-object code to be compiled.
MERRIXDESK_GUI_TEST_MAIN(TestFolderManEvents)
#include "testfoldermanevents.moc"
