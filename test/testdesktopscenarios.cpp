// End-to-end scenarios of the desktop program against the standalone test server: the program runs
// as a process of its own, headless, with its account set up by its own command-line options, and
// keeps the folder in step by itself (its folder watcher, its remote polls and pushes). The
// scenarios act on both sides, start, quit and kill the program, and wait for the outcome on both
// sides and in the journal, never for a time.
#include "scenario.h"
#include "scenariorunner.h"

#include <QTest>

using namespace Qiv::Testing;
using namespace Qiv::Testing::Steps;

namespace {

const QString clientProgram = QStringLiteral(MERRIXDESKCMD_PATH);
const QString serverProgram = QStringLiteral(MERRIXDESK_TESTSERVER_PROGRAM);
const QString desktopProgram = QStringLiteral(MERRIXDESK_PROGRAM);

constexpr qint64 megabyte = 1024 * 1024;

/// The tree the scenarios start from, on the server.
const TreeDescription base = {
    {"a.txt", "alpha"},
    {"b.txt", "beta"},
    {"d/c.txt", "gamma"},
    "e/",
    {"g/h.txt", "eta"},
};

/// A scenario that starts from `base` on the server: the account is set up, the program started
/// and its first sync brings the tree down; then the steps, and the program quits. Both sides end
/// as `expected`.
Scenario running(const QList<Step> &steps, const TreeDescription &expected)
{
    Scenario scenario;
    scenario.server = base;
    scenario.steps = QList<Step> {desktopSetUp(), desktopStart(), eventuallyBoth(base),
                         eventually(expectJournal("d/c.txt", syncedAs("gamma")))}
        + steps + QList<Step> {desktopQuit()};
    scenario.expectedLocal = scenario.expectedServer = expected;
    return scenario;
}

} // namespace

class TestDesktopScenarios : public QObject
{
    Q_OBJECT

    void runScenario()
    {
        QFETCH(Scenario, scenario);
        ScenarioRun run(scenario, clientProgram, serverProgram, desktopProgram);
        const ScenarioRun::Verdict verdict = run.run();
        if (verdict != ScenarioRun::Verdict::Passed) {
            // A failure's message is cut to a line or two: the whole report (the program's log among
            // it) goes to the log.
            qWarning().noquote() << run.report();
        }
        QVERIFY2(verdict == ScenarioRun::Verdict::Passed, "the scenario failed; its report is logged above");
    }

private Q_SLOTS:
    void firstStart_data()
    {
        QTest::addColumn<Scenario>("scenario");
        // Files saved in the new folder before the program first starts go up, the server's come down.
        Scenario first;
        first.server = base;
        const TreeDescription both = edited(base, {{"up.txt", "up"}, {"upf/x.txt", "x"}});
        first.steps = {desktopSetUp(), localWrite("up.txt", "up"), localMkdir("upf"), localWrite("upf/x.txt", "x"),
            desktopStart(), eventuallyBoth(both), eventually(expectJournal("up.txt", syncedAs("up"))),
            eventually(expectJournal("d/c.txt", syncedAs("gamma"))), desktopQuit()};
        first.expectedLocal = first.expectedServer = both;
        QTest::newRow("server and local files") << first;
    }
    void firstStart() { runScenario(); }

    void localSaves_data()
    {
        QTest::addColumn<Scenario>("scenario");
        // Each change reaches the server with no other trigger than the folder watcher.
        TreeDescription tree = base;
        QList<Step> steps;
        const auto change = [&](const Step &step, const TreeDescription &added, const QList<QByteArray> &removed) {
            tree = edited(tree, added, removed);
            steps += {step, eventuallyBoth(tree)};
        };
        change(localWrite("n.txt", "new"), {{"n.txt", "new"}}, {});
        change(localWrite("a.txt", "alpha 2"), {{"a.txt", "alpha 2"}}, {});
        change(localMove("b.txt", "z.txt"), {{"z.txt", "beta"}}, {"b.txt"});
        change(localRemove("g/h.txt"), {"g/"}, {"g"});
        change(localMkdir("m"), {"m/"}, {});
        change(localWrite("m/in.txt", "in"), {{"m/in.txt", "in"}}, {"m"});
        steps += {
            eventually(expectJournal("a.txt", syncedAs("alpha 2"))), eventually(expectJournal("b.txt", noRecord()))};
        QTest::newRow("new, edit, rename, delete, new folder") << running(steps, tree);
    }
    void localSaves() { runScenario(); }

    void remoteChanges_data()
    {
        QTest::addColumn<Scenario>("scenario");
        const TreeDescription after
            = edited(base, {{"n.txt", "new"}, {"a.txt", "alpha 2"}, {"y/h.txt", "eta"}}, {"b.txt", "g"});
        const QList<Step> changes
            = {serverPut(QStringLiteral("n.txt"), "new"), serverPut(QStringLiteral("a.txt"), "alpha 2"),
                serverRemove(QStringLiteral("b.txt")), serverMove(QStringLiteral("g"), QStringLiteral("y")),
                eventuallyBoth(after), eventually(expectJournal("a.txt", syncedAs("alpha 2")))};
        QTest::newRow("poll") << running(changes, after);
        // The program polls once an hour: the changes arrive through the push channel alone.
        Scenario push = running(changes, after);
        push.serverOptions = {QStringLiteral("--push")};
        push.steps.replace(0, desktopSetUp(3600));
        QTest::newRow("push") << push;
    }
    void remoteChanges() { runScenario(); }

    void secondLaunch_data()
    {
        QTest::addColumn<Scenario>("scenario");
        // A second launch hands its arguments to the running program and ends; the running one goes on
        // syncing, and quits when a later launch asks it to (as every scenario's end does).
        QTest::newRow("hands over and ends")
            << running({desktopLaunch({QStringLiteral("--background")}, 0, QStringLiteral("Already running")),
                           desktopLogs(QStringLiteral("Options of a second launch: .*\"--background\"")),
                           localWrite("n.txt", "new"), eventuallyBoth(edited(base, {{"n.txt", "new"}}))},
                   edited(base, {{"n.txt", "new"}}));
    }
    void secondLaunch() { runScenario(); }

    void socketApi_data()
    {
        QTest::addColumn<Scenario>("scenario");
        // Synced, excluded (a download's temporary file) and syncing (its upload never answered) items,
        // asked over the program's own socket while it runs.
        const TreeDescription local = edited(base, {{".n.txt.~1f", "temporary"}, {"slow.txt", "slow"}});
        Scenario statuses
            = running({socketStatus("a.txt", QStringLiteral("OK")), socketStatus("d", QStringLiteral("OK")),
                          localWrite(".n.txt.~1f", "temporary"), socketStatus(".n.txt.~1f", QStringLiteral("IGNORE")),
                          serverFault(QStringLiteral("hang"), QStringLiteral("PUT"), QStringLiteral("slow.txt")),
                          localWrite("slow.txt", "slow"), socketStatus("slow.txt", QStringLiteral("SYNC")),
                          socketStatus("a.txt", QStringLiteral("OK"))},
                local);
        statuses.expectedServer = base;
        QTest::newRow("synced, excluded, syncing") << statuses;

        // Changed on both sides while the program was not running: the conflict copy stays here and
        // is reported as not synced, the file under the name as synced.
        const TreeDescription conflicted
            = edited(base, {{"a.txt", "alpha there"}, {"a (conflicted copy *).txt", "alpha here"}});
        Scenario conflict = running(
            {desktopQuit(), localWrite("a.txt", "alpha here"), serverPut(QStringLiteral("a.txt"), "alpha there"),
                desktopStart(), eventually(expectLocal(conflicted)),
                socketStatus("a (conflicted copy *).txt", QStringLiteral("IGNORE")),
                socketStatus("a.txt", QStringLiteral("OK"))},
            conflicted);
        conflict.expectedServer = edited(base, {{"a.txt", "alpha there"}});
        QTest::newRow("conflicted") << conflict;
    }
    void socketApi() { runScenario(); }

    void interruptions_data()
    {
        QTest::addColumn<Scenario>("scenario");
        const Content big = Content::generated(24 * megabyte, 1);
        const QString chunkPut = QStringLiteral("^PUT /remote\\.php/dav/uploads/\\S+/\\d+ 20\\d$");

        // Quit while the upload has two of its six chunks on the server; the next start completes it.
        Scenario upload;
        upload.environment = {
            {QStringLiteral("BRIVEL_CHUNK_SIZE"), QString::number(4 * megabyte)},
            {QStringLiteral("BRIVEL_MIN_CHUNK_SIZE"), QString::number(4 * megabyte)},
            {QStringLiteral("BRIVEL_MAX_CHUNK_SIZE"), QString::number(4 * megabyte)},
            {QStringLiteral("BRIVEL_TARGET_CHUNK_UPLOAD_DURATION"), QStringLiteral("0")},
        };
        // Every request to send a chunk takes three seconds: the quit arrives before the last chunk.
        upload.steps = {desktopSetUp(), localWrite("big.bin", big),
            serverFault(QStringLiteral("delayed:3000"), QStringLiteral("PUT"), {}), desktopStart(),
            desktopQuitAt(serverLogged(chunkPut, 2)), expectServer({}), expectJournal("big.bin", noRecord()),
            clearServerFaults(), desktopStart(), eventuallyBoth({{"big.bin", big}}),
            eventually(expectJournal("big.bin", syncedAs(big))), expectJournal("big.bin", nothingPending()),
            desktopQuit()};
        upload.expectedLocal = upload.expectedServer = {{"big.bin", big}};
        QTest::newRow("quit during an upload") << upload;

        // Quit with a quarter of the download in its temporary file: the final name never holds part
        // of it, and the next start completes it.
        Scenario download;
        download.server = {{"big.bin", big}, {"small.txt", "small"}};
        download.steps = {desktopSetUp(),
            serverFault(QStringLiteral("trickled:65536:10"), QStringLiteral("GET"), QStringLiteral("big.bin"), 1),
            desktopStart(), desktopQuitAt(localFileReached(".big.bin.~*", 6 * megabyte)),
            expectJournal("big.bin", noRecord()), desktopStart(), eventuallyBoth(download.server),
            eventually(expectJournal("big.bin", syncedAs(big))), expectJournal("big.bin", nothingPending()),
            desktopQuit()};
        download.expectedLocal = download.expectedServer = download.server;
        QTest::newRow("quit during a download") << download;
    }
    void interruptions() { runScenario(); }

    void killRounds_data()
    {
        QTest::addColumn<Scenario>("scenario");
        // Forty files come down and twenty go up; the program is killed three times on the way, at
        // points of the sync that the transfers logged so far mark, and started again each time.
        Scenario rounds;
        TreeDescription all;
        QList<Step> localFiles;
        for (int i = 0; i < 40; ++i) {
            const QByteArray name = "s" + QByteArray::number(i).rightJustified(2, '0') + ".txt";
            rounds.server.append(TreeEntry(name, QByteArray("server " + name)));
        }
        for (int i = 0; i < 20; ++i) {
            const QByteArray name = "l/" + QByteArray::number(i).rightJustified(2, '0') + ".txt";
            all.append(TreeEntry(name, QByteArray("local " + name)));
        }
        localFiles.append(localMkdir("l"));
        for (const TreeEntry &entry : std::as_const(all))
            localFiles.append(localWrite(entry.path, *entry.content));
        all = rounds.server + all;
        const QString transfer = QStringLiteral("^(GET|PUT) /remote\\.php/dav/files/\\S+ 20\\d$");
        rounds.steps = QList<Step> {desktopSetUp(),
                           serverFault(QStringLiteral("delayed:50"), QStringLiteral("*"), QStringLiteral("*"))}
            + localFiles;
        for (const int point : {5, 20, 35})
            rounds.steps += {desktopStart(), desktopKilledAt(serverLogged(transfer, point))};
        rounds.steps
            += {clearServerFaults(), desktopStart(), eventuallyBoth(all), expectJournalConsistent(), desktopQuit()};
        // No temporary file of a killed download stays: each was recorded before it was made.
        rounds.expectedLocal = rounds.expectedServer = all;
        QTest::newRow("three kills during a sync of sixty files") << rounds;
    }
    void killRounds() { runScenario(); }

    void badInput_data()
    {
        QTest::addColumn<Scenario>("scenario");
        // The local folder goes while the program runs: it stops the folder with an error and deletes
        // nothing on the server.
        Scenario removed = running(
            {localRemoveRoot(), desktopLogs(QStringLiteral("Unable to find local sync folder")), expectServer(base)},
            {});
        removed.expectedServer = base;
        removed.localFolderGone = true;
        QTest::newRow("local folder removed while running") << removed;

        // The server refuses the app password: the program finds no wipe ordered, asks the user, and
        // sends no further request with the refused password while it waits for an answer (three of
        // its poll timer's ticks).
        const QString refused = QStringLiteral("^\\S+ /remote\\.php/dav/files/\\S* 401$");
        Scenario wrongPassword = running(
            {serverFault(QStringLiteral("status:401"), QStringLiteral("*"), QStringLiteral("*")),
                desktopLogs(QStringLiteral("No remote wipe for .* asking user(.|\\n)*Etag poll timer "
                                           "timeout(.|\\n)*Etag poll timer timeout(.|\\n)*Etag poll timer timeout")),
                expectServerLogged(refused, 1, 3), expectLocal(base)},
            base);
        QTest::newRow("wrong app password") << wrongPassword;

        // The server cannot be reached when the program starts: it keeps the files, and once the server
        // answers again it syncs.
        Scenario unreachable;
        unreachable.server = base;
        unreachable.steps = {desktopSetUp(), serverFault(QStringLiteral("drop"), QStringLiteral("*"), {}),
            localWrite("n.txt", "new"), desktopStart(),
            desktopLogs(QStringLiteral("(?i)(network|connect|unavailable).*error|error.*(network|connect)")),
            clearServerFaults(), eventuallyBoth(edited(base, {{"n.txt", "new"}})), desktopQuit()};
        unreachable.expectedLocal = unreachable.expectedServer = edited(base, {{"n.txt", "new"}});
        QTest::newRow("server unreachable at start") << unreachable;
    }
    void badInput() { runScenario(); }

    void remoteWipe_data()
    {
        QTest::addColumn<Scenario>("scenario");
        // The server orders the wipe and refuses the app password: the program asks whether to wipe,
        // removes the account's folder and its account, and tells the server; the server keeps its
        // files.
        Scenario wipe = running(
            {serverWipe(), serverFault(QStringLiteral("status:401"), QStringLiteral("*"), QStringLiteral("*")),
                desktopLogs(QStringLiteral("wipe")), eventually(desktopAccounts(0))},
            {});
        wipe.expectedServer = base;
        wipe.localFolderGone = true;
        QTest::newRow("wipe") << wipe;
    }
    void remoteWipe() { runScenario(); }
};

QTEST_GUILESS_MAIN(TestDesktopScenarios)
#include "testdesktopscenarios.moc"
