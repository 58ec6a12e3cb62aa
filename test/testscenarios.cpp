// End-to-end scenarios of the command-line client against the standalone test server: the trees on
// both sides, changes on either side, runs (interrupted, concurrent, under server faults, out of
// disk space, without permissions) and the trees expected on both sides at the end, with journal
// facts where they matter. Each scenario asserts that no user data is lost.
#include "scenario.h"
#include "scenariorunner.h"

#include <QTest>

using namespace Qiv::Testing;
using namespace Qiv::Testing::Steps;

namespace {

const QString clientProgram = QStringLiteral(MERRIXDESKCMD_PATH);
const QString serverProgram = QStringLiteral(MERRIXDESK_TESTSERVER_PROGRAM);

constexpr qint64 megabyte = 1024 * 1024;

/// The tree most scenarios start from, on the server; the first run brings it to the local side.
const TreeDescription base = {
    {"a.txt", "alpha"},
    {"b.txt", "beta"},
    {"d/c.txt", "gamma"},
    "e/",
    {"f.txt", "phi"},
    {"g/h.txt", "eta"},
};

/// A scenario that starts from `base` on the server, brings it down with a first run, then takes
/// the steps; both sides end as `expected`.
Scenario fromBase(const QList<Step> &steps, const TreeDescription &expected)
{
    Scenario scenario;
    scenario.server = base;
    scenario.steps = QList<Step> {syncRun()} + steps;
    scenario.expectedLocal = expected;
    scenario.expectedServer = expected;
    return scenario;
}

/// The same with different trees expected on each side.
Scenario fromBase(const QList<Step> &steps, const TreeDescription &expectedLocal, const TreeDescription &expectedServer)
{
    Scenario scenario = fromBase(steps, expectedLocal);
    scenario.expectedServer = expectedServer;
    return scenario;
}

/// A fault of the client that makes a scenario fail, until it is mended.
struct KnownFault
{
    const char *description = nullptr;
    /// The scenario fails only now and then: it is not run (a run would pass or fail by chance).
    bool intermittent = false;
};

/// The known faults by "function:row". The scenarios of the others are expected to fail, and
/// reported when they pass.
const QMap<QString, KnownFault> knownFaults = {};

/// Fixed chunks of 4 MiB for uploads, so that an upload of some tens of MiB takes several requests.
const QMap<QString, QString> fourMegabyteChunks = {
    {QStringLiteral("BRIVEL_CHUNK_SIZE"), QString::number(4 * megabyte)},
    {QStringLiteral("BRIVEL_MIN_CHUNK_SIZE"), QString::number(4 * megabyte)},
    {QStringLiteral("BRIVEL_MAX_CHUNK_SIZE"), QString::number(4 * megabyte)},
    {QStringLiteral("BRIVEL_TARGET_CHUNK_UPLOAD_DURATION"), QStringLiteral("0")},
};
/// A request that moves or changes files (not a listing or a probe).
const QString transfer = QStringLiteral("^(PUT|GET|DELETE|MOVE|MKCOL|POST) /remote\\.php/dav/");
/// A completed chunk of an upload as the server logs it.
const QString chunkPut = QStringLiteral("^PUT /remote\\.php/dav/uploads/\\S+/\\d+ 20\\d$");

} // namespace

class TestScenarios : public QObject
{
    Q_OBJECT

    void runScenario()
    {
        QFETCH(Scenario, scenario);
        const KnownFault fault = knownFaults.value(
            QString::fromLatin1(QTest::currentTestFunction()) + u':' + QString::fromUtf8(QTest::currentDataTag()));
        if (fault.intermittent) {
            QSKIP(qPrintable(QStringLiteral("not run until a fault of the client is mended: ")
                + QString::fromUtf8(fault.description)));
        }
        ScenarioRun run(scenario, clientProgram, serverProgram);
        const ScenarioRun::Verdict verdict = run.run();
        if (verdict == ScenarioRun::Verdict::RunUnavailable)
            QSKIP(qPrintable(run.report()));
        if (fault.description)
            QEXPECT_FAIL("", fault.description, Abort);
        if (verdict != ScenarioRun::Verdict::Passed) {
            // A failure's message is cut to a line or two: the whole report (the runs' requests and
            // the client's output) goes to the log.
            qWarning().noquote() << run.report();
        }
        QVERIFY2(verdict == ScenarioRun::Verdict::Passed, "the scenario failed; its report is logged above");
    }

private Q_SLOTS:
    void changeMatrix_data()
    {
        QTest::addColumn<Scenario>("scenario");
        QTest::newRow("new local file") << fromBase(
            {localWrite("n.txt", "new"), syncRun()}, edited(base, {{"n.txt", "new"}}));
        QTest::newRow("new local folder")
            << fromBase({localMkdir("n"), localWrite("n/x.txt", "x"), localMkdir("n/empty"), syncRun()},
                   edited(base, {{"n/x.txt", "x"}, "n/empty/"}));
        QTest::newRow("new server file") << fromBase(
            {serverPut(QStringLiteral("n.txt"), "new"), syncRun()}, edited(base, {{"n.txt", "new"}}));
        QTest::newRow("new server folder")
            << fromBase({serverMkdir(QStringLiteral("n")), serverPut(QStringLiteral("n/x.txt"), "x"), syncRun()},
                   edited(base, {{"n/x.txt", "x"}}));
        QTest::newRow("changed locally") << fromBase(
            {localWrite("a.txt", "alpha 2"), syncRun(), expectJournal("a.txt", syncedAs("alpha 2"))},
            edited(base, {{"a.txt", "alpha 2"}}));
        QTest::newRow("changed on the server") << fromBase(
            {serverPut(QStringLiteral("a.txt"), "alpha 2"), syncRun(), expectJournal("a.txt", syncedAs("alpha 2"))},
            edited(base, {{"a.txt", "alpha 2"}}));
        QTest::newRow("deleted locally") << fromBase(
            {localRemove("a.txt"), syncRun(), expectJournal("a.txt", noRecord())}, edited(base, {}, {"a.txt"}));
        QTest::newRow("deleted on the server")
            << fromBase({serverRemove(QStringLiteral("a.txt")), syncRun(), expectJournal("a.txt", noRecord())},
                   edited(base, {}, {"a.txt"}));
        QTest::newRow("folder deleted locally") << fromBase({localRemove("d"), syncRun()}, edited(base, {}, {"d"}));
        QTest::newRow("folder deleted on the server")
            << fromBase({serverRemove(QStringLiteral("d")), syncRun()}, edited(base, {}, {"d"}));
        QTest::newRow("renamed locally") << fromBase({localMove("a.txt", "z.txt"), localMove("g", "y"), syncRun()},
            edited(base, {{"z.txt", "alpha"}, {"y/h.txt", "eta"}}, {"a.txt", "g"}));
        QTest::newRow("renamed on the server")
            << fromBase({serverMove(QStringLiteral("a.txt"), QStringLiteral("z.txt")),
                            serverMove(QStringLiteral("g"), QStringLiteral("y")), syncRun()},
                   edited(base, {{"z.txt", "alpha"}, {"y/h.txt", "eta"}}, {"a.txt", "g"}));
        // Both contents are kept: the server's under the name, this side's in a conflict copy
        // (which stays on this side).
        QTest::newRow("changed on both sides") << fromBase(
            {localWrite("a.txt", "alpha here"), serverPut(QStringLiteral("a.txt"), "alpha there"), syncRun()},
            edited(base, {{"a.txt", "alpha there"}, {"a (conflicted copy *).txt", "alpha here"}}),
            edited(base, {{"a.txt", "alpha there"}}));
        QTest::newRow("changed on both sides twice") << fromBase(
            {localWrite("a.txt", "alpha here"), serverPut(QStringLiteral("a.txt"), "alpha there"), syncRun(),
                localWrite("a.txt", "alpha here 2"), serverPut(QStringLiteral("a.txt"), "alpha there 2"), syncRun()},
            edited(base,
                {{"a.txt", "alpha there 2"}, {"a (conflicted copy *).txt", "alpha here"},
                    {"a (conflicted copy *).txt", "alpha here 2"}}),
            edited(base, {{"a.txt", "alpha there 2"}}));
        QTest::newRow("conflict copy changed again")
            << fromBase({localWrite("a.txt", "alpha here"), serverPut(QStringLiteral("a.txt"), "alpha there"),
                            syncRun(), syncRun(), serverPut(QStringLiteral("a.txt"), "alpha there 2"), syncRun()},
                   edited(base, {{"a.txt", "alpha there 2"}, {"a (conflicted copy *).txt", "alpha here"}}),
                   edited(base, {{"a.txt", "alpha there 2"}}));
        QTest::newRow("new on both sides, same content")
            << fromBase({localWrite("n.txt", "same"), serverPut(QStringLiteral("n.txt"), "same"), syncRun(),
                            expectJournal("n.txt", syncedAs("same"))},
                   edited(base, {{"n.txt", "same"}}));
        QTest::newRow("new on both sides, different content")
            << fromBase({localWrite("n.txt", "here"), serverPut(QStringLiteral("n.txt"), "there"), syncRun()},
                   edited(base, {{"n.txt", "there"}, {"n (conflicted copy *).txt", "here"}}),
                   edited(base, {{"n.txt", "there"}}));
        // A change wins over a deletion, in both directions.
        QTest::newRow("changed locally, deleted on the server")
            << fromBase({localWrite("a.txt", "alpha 2"), serverRemove(QStringLiteral("a.txt")), syncRun()},
                   edited(base, {{"a.txt", "alpha 2"}}));
        QTest::newRow("deleted locally, changed on the server")
            << fromBase({localRemove("a.txt"), serverPut(QStringLiteral("a.txt"), "alpha 2"), syncRun()},
                   edited(base, {{"a.txt", "alpha 2"}}));
        QTest::newRow("changed locally inside a folder deleted on the server")
            << fromBase({localWrite("d/c.txt", "gamma 2"), serverRemove(QStringLiteral("d")), syncRun()},
                   edited(base, {{"d/c.txt", "gamma 2"}}));
        QTest::newRow("new locally inside a folder deleted on the server")
            << fromBase({localWrite("d/n.txt", "new"), serverRemove(QStringLiteral("d")), syncRun()},
                   edited(base, {{"d/n.txt", "new"}}, {"d/c.txt"}));
        QTest::newRow("changed on the server inside a folder deleted locally")
            << fromBase({localRemove("d"), serverPut(QStringLiteral("d/c.txt"), "gamma 2"), syncRun()},
                   edited(base, {{"d/c.txt", "gamma 2"}}));
        QTest::newRow("deleted on both sides")
            << fromBase({localRemove("a.txt"), localRemove("d"), serverRemove(QStringLiteral("a.txt")),
                            serverRemove(QStringLiteral("d")), syncRun(), expectJournal("a.txt", noRecord())},
                   edited(base, {}, {"a.txt", "d"}));
        // Type changes.
        QTest::newRow("file becomes a folder locally")
            << fromBase({localRemove("f.txt"), localMkdir("f.txt"), localWrite("f.txt/in.txt", "in"), syncRun()},
                   edited(base, {{"f.txt/in.txt", "in"}}, {"f.txt"}));
        QTest::newRow("folder becomes a file locally") << fromBase(
            {localRemove("g"), localWrite("g", "now a file"), syncRun()}, edited(base, {{"g", "now a file"}}, {"g"}));
        QTest::newRow("file becomes a folder on the server")
            << fromBase({serverRemove(QStringLiteral("f.txt")), serverMkdir(QStringLiteral("f.txt")),
                            serverPut(QStringLiteral("f.txt/in.txt"), "in"), syncRun()},
                   edited(base, {{"f.txt/in.txt", "in"}}, {"f.txt"}));
        QTest::newRow("folder becomes a file on the server")
            << fromBase({serverRemove(QStringLiteral("g")), serverPut(QStringLiteral("g"), "now a file"), syncRun()},
                   edited(base, {{"g", "now a file"}}, {"g"}));
        // A folder with a change of this side's in it is kept whole, as a conflict copy here.
        QTest::newRow("changed folder becomes a file on the server")
            << fromBase({localWrite("g/n.txt", "new"), serverRemove(QStringLiteral("g")),
                            serverPut(QStringLiteral("g"), "now a file"), syncRun()},
                   edited(base,
                       {{"g", "now a file"}, "g (conflicted copy *)/", {"g (conflicted copy *)/h.txt", "eta"},
                           {"g (conflicted copy *)/n.txt", "new"}},
                       {"g"}),
                   edited(base, {{"g", "now a file"}}, {"g"}));
        QTest::newRow("nothing changed") << fromBase({syncRun(), expectRequests(transfer, 0, 0)}, base);
    }
    void changeMatrix() { runScenario(); }

    void interruptions_data()
    {
        QTest::addColumn<Scenario>("scenario");
        const Content big = Content::generated(24 * megabyte, 1);
        const Content bigger = Content::generated(28 * megabyte, 2);

        // The upload is killed after two of its six chunks arrived; the next run sends only the rest.
        Scenario upload;
        upload.local = {{"big.bin", big}};
        upload.environment = fourMegabyteChunks;
        upload.steps = {syncKilledAt(serverLogged(chunkPut, 2)), expectServer({}), expectJournal("big.bin", noRecord()),
            expectJournal("big.bin", uploadPending()), syncRun(), expectRequests(chunkPut, 1, 5),
            expectJournal("big.bin", syncedAs(big)), expectJournal("big.bin", nothingPending())};
        upload.expectedLocal = upload.expectedServer = upload.local;
        QTest::newRow("upload") << upload;

        // A changed file: until the new content is complete on the server, the journal keeps the old.
        Scenario changedUpload = upload;
        changedUpload.steps = {syncRun(), localWrite("big.bin", bigger), syncKilledAt(serverLogged(chunkPut, 2)),
            expectServer(changedUpload.local), expectJournal("big.bin", syncedAs(big)), syncRun(),
            expectJournal("big.bin", syncedAs(bigger))};
        changedUpload.expectedLocal = changedUpload.expectedServer = {{"big.bin", bigger}};
        QTest::newRow("upload of a change") << changedUpload;

        // The download is killed with a quarter of the file in its temporary file; the final name
        // never holds part of it, and the next run resumes it.
        Scenario download;
        download.server = {{"big.bin", big}, {"small.txt", "small"}};
        download.steps
            = {serverFault(QStringLiteral("trickled:65536:10"), QStringLiteral("GET"), QStringLiteral("big.bin"), 1),
                syncKilledAt(localFileReached(".big.bin.~*", 6 * megabyte)),
                expectLocal({{".big.bin.~*", Content::any()}, {"small.txt", "small"}}),
                expectJournal("big.bin", noRecord()), expectJournal("big.bin", downloadPending()), syncRun(),
                expectJournal("big.bin", syncedAs(big)), expectJournal("big.bin", nothingPending())};
        download.expectedLocal = download.expectedServer = download.server;
        QTest::newRow("download") << download;

        Scenario changedDownload = download;
        changedDownload.steps = {syncRun(), serverPut(QStringLiteral("big.bin"), bigger),
            serverFault(QStringLiteral("trickled:65536:10"), QStringLiteral("GET"), QStringLiteral("big.bin"), 1),
            syncKilledAt(localFileReached(".big.bin.~*", 6 * megabyte)),
            expectLocal({{".big.bin.~*", Content::any()}, {"big.bin", big}, {"small.txt", "small"}}),
            expectJournal("big.bin", syncedAs(big)), syncRun(), expectJournal("big.bin", syncedAs(bigger))};
        changedDownload.expectedLocal = changedDownload.expectedServer = {{"big.bin", bigger}, {"small.txt", "small"}};
        QTest::newRow("download of a change") << changedDownload;

        // The file goes on the server before the download is resumed: its temporary file is never
        // uploaded, and the run removes it.
        Scenario abandonedDownload = download;
        abandonedDownload.steps
            = {serverFault(QStringLiteral("trickled:65536:10"), QStringLiteral("GET"), QStringLiteral("big.bin"), 1),
                syncKilledAt(localFileReached(".big.bin.~*", 6 * megabyte)), serverRemove(QStringLiteral("big.bin")),
                syncRun(), expectRequests(QStringLiteral("^(PUT|MKCOL|MOVE|POST) "), 0, 0),
                expectJournal("big.bin", nothingPending())};
        abandonedDownload.expectedLocal = abandonedDownload.expectedServer = {{"small.txt", "small"}};
        QTest::newRow("download of a file deleted meanwhile") << abandonedDownload;
    }
    void interruptions() { runScenario(); }

    void changesDuringRuns_data()
    {
        QTest::addColumn<Scenario>("scenario");
        const Content big = Content::generated(24 * megabyte, 3);

        Scenario changedWhileUploading;
        changedWhileUploading.local = {{"big.bin", big}};
        changedWhileUploading.environment = fourMegabyteChunks;
        changedWhileUploading.steps
            = {syncChangedAt(serverLogged(chunkPut, 2), localWrite("big.bin", "changed meanwhile")),
                expectJournalConsistent(), syncRun(), expectJournal("big.bin", syncedAs("changed meanwhile"))};
        changedWhileUploading.expectedLocal = changedWhileUploading.expectedServer = {{"big.bin", "changed meanwhile"}};
        QTest::newRow("file changed while uploaded") << changedWhileUploading;

        // A hundred files, each rewritten while the run uploads them (every upload is slowed down).
        Scenario hundred;
        QList<Step> rewrites;
        for (int i = 0; i < 100; ++i) {
            const QByteArray name = QByteArray("f") + QByteArray::number(i).rightJustified(3, '0') + ".txt";
            hundred.local.append(TreeEntry(name, QByteArray("first " + name)));
            hundred.expectedLocal.append(TreeEntry(name, QByteArray("second " + name)));
            rewrites.append(localWrite(name, QByteArray("second " + name)));
        }
        hundred.expectedServer = hundred.expectedLocal;
        Step rewriteAll {QStringLiteral("rewrite the hundred files"), [rewrites](ScenarioRun &run, QString *failure) {
                             return std::all_of(rewrites.cbegin(), rewrites.cend(),
                                 [&](const Step &step) { return step.action(run, failure); });
                         }};
        // A file rewritten while its body is on the way reaches the server with content that is not
        // the checksum's: the server refuses it, and the file waits for the retry delay of failed items.
        hundred.steps = {serverFault(QStringLiteral("delayed:100"), QStringLiteral("*"), QStringLiteral("*")),
            syncChangedAt(serverLogged(QStringLiteral("^(PUT|POST) "), 1), rewriteAll), expectJournalConsistent(),
            clearServerFaults(), retryDelaysPass(), syncRun(), expectJournalConsistent()};
        QTest::newRow("hundred files changed during a run") << hundred;
    }
    void changesDuringRuns() { runScenario(); }

    void serverFaults_data()
    {
        QTest::addColumn<Scenario>("scenario");
        // Changes on both sides that the faulty run cannot complete; the next run completes them.
        const QList<Step> changes = {
            localWrite("a.txt", "alpha 2"), localWrite("n.txt", "new"), serverPut(QStringLiteral("b.txt"), "beta 2")};
        const TreeDescription before = edited(base, {{"b.txt", "beta 2"}});
        const TreeDescription after = edited(base, {{"a.txt", "alpha 2"}, {"n.txt", "new"}, {"b.txt", "beta 2"}});
        // During the faulty run nothing is lost on this side (what the server changed may come down).
        const TreeDescription keptHere
            = edited(base, {{"a.txt", "alpha 2"}, {"n.txt", "new"}, {"b.txt", Content::any()}});
        const auto faulty = [&](const QString &fault, const QString &method, const QString &path,
                                Outcome outcome = Outcome::Failure) {
            return fromBase(changes
                    + QList<Step> {serverFault(fault, method, path), syncRun(outcome), expectLocal(keptHere),
                        clearServerFaults(), retryDelaysPass(), syncRun()},
                after);
        };
        // Uploads refused.
        QTest::newRow("uploads answered with 423")
            << faulty(QStringLiteral("status:423"), QStringLiteral("PUT"), QStringLiteral("*"), Outcome::Either);
        for (const char *status : {"429", "500", "502", "503", "507"}) {
            const QString fault = QStringLiteral("status:") + QString::fromLatin1(status);
            QTest::newRow(qPrintable(QStringLiteral("uploads answered with ") + QString::fromLatin1(status)))
                << faulty(fault, QStringLiteral("PUT"), QStringLiteral("*"));
        }
        QTest::newRow("uploads dropped") << faulty(QStringLiteral("drop"), QStringLiteral("PUT"), QStringLiteral("*"));
        QTest::newRow("downloads dropped")
            << faulty(QStringLiteral("drop"), QStringLiteral("GET"), QStringLiteral("*"));
        QTest::newRow("downloads answered with 503")
            << faulty(QStringLiteral("status:503"), QStringLiteral("GET"), QStringLiteral("*"));

        // A folder's listing fails: nothing in it is deleted on either side, nothing is uploaded
        // as if the server's folder were empty.
        // (A sub-folder whose listing fails is skipped with a message; the run may still end well.)
        // (A sub-folder whose listing stalls is held back until its wait is over.)
        const auto failedListing = [&](const QString &fault, const QList<Step> &beforeTheNextRun = {}) {
            return fromBase(QList<Step> {serverRemove(QStringLiteral("d/c.txt")), localWrite("d/n.txt", "new"),
                                serverFault(fault, QStringLiteral("PROPFIND"), QStringLiteral("d*")),
                                syncRun(Outcome::Either), expectLocal(edited(base, {{"d/n.txt", "new"}})),
                                expectServer(edited(base, {"d/"}, {"d/c.txt"})), clearServerFaults()}
                    + beforeTheNextRun + QList<Step> {syncRun()},
                edited(base, {{"d/n.txt", "new"}}, {"d/c.txt"}));
        };
        for (const char *fault : {"status:500", "status:503", "status:423", "drop", "not-xml", "truncated:40"})
            QTest::newRow(qPrintable(QStringLiteral("folder listing: ") + QString::fromLatin1(fault)))
                << failedListing(QString::fromLatin1(fault));
        Scenario hang = failedListing(QStringLiteral("hang"), {retryDelaysPass()});
        hang.environment.insert(QStringLiteral("BRIVEL_TIMEOUT"), QStringLiteral("5"));
        QTest::newRow("folder listing hangs past the timeout") << hang;

        Scenario rootListing
            = fromBase({serverFault(QStringLiteral("not-xml"), QStringLiteral("PROPFIND"), QStringLiteral("*")),
                           syncRun(Outcome::Failure), expectLocal(base), clearServerFaults(), syncRun()},
                base);
        QTest::newRow("every listing is not XML") << rootListing;
    }
    void serverFaults() { runScenario(); }

    void localRootProblems_data()
    {
        QTest::addColumn<Scenario>("scenario");
        const auto unprivileged = [](Scenario scenario) {
            scenario.unprivileged = true;
            return scenario;
        };
        QTest::newRow("local folder missing") << unprivileged(fromBase(
            {localRemoveRoot(), syncRun(Outcome::Failure), expectServer(base), localMkdir({}), syncRun()}, base));
        // Nobody is there to confirm the deletion of everything on the server: each run declines it
        // with the reason, deletes nothing and leaves the journal alone. Once the files are gone on
        // the server too, the run succeeds.
        const QString declined = QStringLiteral("All files would be deleted on the server");
        QTest::newRow("local folder emptied") << unprivileged(fromBase(
            {localRemove("a.txt"), localRemove("b.txt"), localRemove("d"), localRemove("e"), localRemove("f.txt"),
                localRemove("g"), syncRun(Outcome::Failure, declined), syncRun(Outcome::Failure, declined),
                expectServer(base), expectJournal("a.txt", syncedAs("alpha")), serverRemove(QStringLiteral("a.txt")),
                serverRemove(QStringLiteral("b.txt")), serverRemove(QStringLiteral("d")),
                serverRemove(QStringLiteral("e")), serverRemove(QStringLiteral("f.txt")),
                serverRemove(QStringLiteral("g")), syncRun(), expectJournal("a.txt", noRecord())},
            {}));
        QTest::newRow("local folder unreadable")
            << unprivileged(fromBase({localWrite("n.txt", "new"), localChmod({}, 0), syncRun(Outcome::Failure),
                                         localChmod({}, 0755), expectServer(base), syncRun()},
                   edited(base, {{"n.txt", "new"}})));
        QTest::newRow("sub-folder unreadable") << unprivileged(
            fromBase({localWrite("n.txt", "new"), localChmod("d", 0), syncRun(Outcome::Either),
                         expectServer(edited(base, {{"n.txt", "new"}})), localChmod("d", 0755), syncRun()},
                edited(base, {{"n.txt", "new"}})));
    }
    void localRootProblems() { runScenario(); }

    void diskFull_data()
    {
        QTest::addColumn<Scenario>("scenario");
        const Content big = Content::generated(12 * megabyte, 4);
        // Writes fail beyond 4 MB; both sides start alike, so that the first run has nothing to write.
        const auto full = [&](const QList<Step> &steps, const TreeDescription &server) {
            Scenario scenario = fromBase(steps, base, server);
            scenario.local = base;
            scenario.fileSizeLimit = 4 * megabyte;
            return scenario;
        };
        QTest::newRow("changed file") << full({serverPut(QStringLiteral("a.txt"), big), syncRun(Outcome::Failure),
                                                  expectJournal("a.txt", syncedAs("alpha"))},
            edited(base, {{"a.txt", big}}));
        QTest::newRow("new file") << full(
            {serverPut(QStringLiteral("n.bin"), big), syncRun(Outcome::Failure), expectJournal("n.bin", noRecord())},
            edited(base, {{"n.bin", big}}));
        // A small file system: the client keeps a reserve of free space and downloads nothing.
        Scenario small;
        small.server = edited(base, {{"n.bin", big}});
        small.localSpace = 4 * megabyte;
        small.steps = {syncRun(Outcome::Failure, QStringLiteral("need at least"))};
        small.expectedServer = small.server;
        QTest::newRow("small file system") << small;
    }
    void diskFull() { runScenario(); }

    void crashBeforeJournalCommit_data()
    {
        QTest::addColumn<Scenario>("scenario");
        // The server stores the upload and its answer never comes: the client is killed before it
        // can record the file as synced. Both sides then hold the same new content.
        QTest::newRow("after an upload") << fromBase(
            {localWrite("a.txt", "alpha 2"),
                serverFault(QStringLiteral("applied-hang"), QStringLiteral("*"), QStringLiteral("a.txt"), 1),
                syncKilledAt(serverFileHolds("a.txt", "alpha 2")), syncRun(),
                expectJournal("a.txt", syncedAs("alpha 2"))},
            edited(base, {{"a.txt", "alpha 2"}}));
        Scenario chunked
            = fromBase({localWrite("big.bin", Content::generated(12 * megabyte, 5)),
                           serverFault(QStringLiteral("applied-hang"), QStringLiteral("MOVE"), QStringLiteral("*"), 1),
                           syncKilledAt(serverFileHolds("big.bin", Content::generated(12 * megabyte, 5))), syncRun(),
                           expectJournal("big.bin", syncedAs(Content::generated(12 * megabyte, 5)))},
                edited(base, {{"big.bin", Content::generated(12 * megabyte, 5)}}));
        chunked.environment = fourMegabyteChunks;
        QTest::newRow("after a chunked upload") << chunked;
        QTest::newRow("same change on both sides")
            << fromBase({localWrite("a.txt", "alpha 2"), serverPut(QStringLiteral("a.txt"), "alpha 2"), syncRun(),
                            expectJournal("a.txt", syncedAs("alpha 2"))},
                   edited(base, {{"a.txt", "alpha 2"}}));
    }
    void crashBeforeJournalCommit() { runScenario(); }

    void names_data()
    {
        QTest::addColumn<Scenario>("scenario");
        const TreeDescription odd = {{"with space.txt", "1"}, {" leading space.txt", "2"}, {"trailing space ", "3"},
            {"emoji \xF0\x9F\x98\x80.txt", "4"}, {"folder \xF0\x9F\x8C\xB2/inner.txt", "5"},
            {QByteArray(250, 'n'), "6"}, {"percent %20 and #hash?.txt", "7"}};
        Scenario up;
        up.local = odd;
        up.steps = {syncRun(), syncRun(), expectRequests(transfer, 0, 0)};
        up.expectedLocal = up.expectedServer = odd;
        QTest::newRow("odd names uploaded") << up;
        Scenario down;
        down.server = odd;
        down.steps = {syncRun(), syncRun(), expectRequests(transfer, 0, 0)};
        down.expectedLocal = down.expectedServer = odd;
        QTest::newRow("odd names downloaded") << down;

        // A name that is not UTF-8 is reported and stays here; its siblings sync.
        Scenario invalid;
        invalid.local = {{"bad \xff\xfe.txt", "bad"}, {"good.txt", "good"}};
        invalid.steps = {syncRun(Outcome::Either)};
        invalid.expectedLocal = invalid.local;
        invalid.expectedServer = {{"good.txt", "good"}};
        QTest::newRow("name not UTF-8") << invalid;

        // Names the server forbids: listed in its capabilities, or refused on upload.
        Scenario forbidden;
        forbidden.local = {{".htaccess", "deny"}, {"refused.txt", "refused"}, {"good.txt", "good"}};
        forbidden.clientOptions = {QStringLiteral("-h")};
        forbidden.steps
            = {serverFault(QStringLiteral("status:403"), QStringLiteral("*"), QStringLiteral("refused.txt")),
                syncRun(Outcome::Either)};
        forbidden.expectedLocal = forbidden.local;
        forbidden.expectedServer = {{"good.txt", "good"}};
        QTest::newRow("names the server forbids") << forbidden;

        // Same size, same modification time: the status change time tells the rewrite, and the
        // content goes up.
        QTest::newRow("rewritten keeping size and time")
            << fromBase({localWriteKeepingTime("a.txt", "ALPHA"), syncRun()}, edited(base, {{"a.txt", "ALPHA"}}),
                   edited(base, {{"a.txt", "ALPHA"}}));
    }
    void names() { runScenario(); }

    void concurrentRuns_data()
    {
        QTest::addColumn<Scenario>("scenario");
        const Content big = Content::generated(16 * megabyte, 6);
        Scenario twice;
        twice.server = {{"big.bin", big}, {"small.txt", "small"}};
        twice.local = {{"up.txt", "up"}};
        twice.steps
            = {serverFault(QStringLiteral("trickled:65536:10"), QStringLiteral("GET"), QStringLiteral("big.bin"), 1),
                twoSyncsAtOnce(localFileReached(".big.bin.~*", megabyte), "another program is syncing this folder"),
                syncRun(), expectJournal("big.bin", syncedAs(big)), expectJournalConsistent()};
        twice.expectedLocal = twice.expectedServer = {{"big.bin", big}, {"small.txt", "small"}, {"up.txt", "up"}};
        QTest::newRow("second run while the first downloads") << twice;
    }
    void concurrentRuns() { runScenario(); }

    // The command-line client has no end-to-end encryption keys: it leaves an encrypted folder out
    // of the sync with a message, writes nothing into it (no plain text goes up), deletes nothing
    // of it on either side and brings nothing of it down.
    void encryptedFolders_data()
    {
        QTest::addColumn<Scenario>("scenario");
        // A file of the folder as another client stored it: an encrypted name and encrypted content.
        const QByteArray cipherPath = "Secret/0123456789abcdef0123456789abcdef";
        const Content cipher = Content::generated(4096, 7);
        const TreeEntry cipherFile(cipherPath, cipher);
        const TreeDescription withSecret = base + TreeDescription {cipherFile};
        const QString leftOut = QStringLiteral("end-to-end encrypted");
        const QString secretRequests
            = QStringLiteral("^(PUT|DELETE|MOVE|MKCOL|GET) /remote\\.php/dav/files/alice/Secret");

        Scenario onServer;
        onServer.server = withSecret;
        onServer.steps = {serverEncrypt(QStringLiteral("Secret")), syncRun(Outcome::Success, leftOut),
            expectRequests(secretRequests, 0, 0), expectLocal(base), localMkdir("Secret"),
            localWrite("Secret/notes.txt", "plain notes"), syncRun(Outcome::Success, leftOut),
            expectRequests(secretRequests, 0, 0)};
        onServer.expectedLocal = base + TreeDescription {{"Secret/notes.txt", "plain notes"}};
        onServer.expectedServer = withSecret;
        QTest::newRow("encrypted folder on the server") << onServer;

        // The folder the client syncs is itself encrypted: the run fails, and nothing changes.
        Scenario remoteFolder;
        remoteFolder.server = withSecret;
        remoteFolder.local = {{"notes.txt", "plain notes"}};
        remoteFolder.clientOptions = {QStringLiteral("--path"), QStringLiteral("/Secret")};
        remoteFolder.steps = {serverEncrypt(QStringLiteral("Secret")),
            syncRun(Outcome::Failure,
                QStringLiteral("The folder is end-to-end encrypted and this client has no end-to-end encryption keys "
                               "of the account: the folder is not synced.")),
            expectRequests(secretRequests, 0, 0)};
        remoteFolder.expectedLocal = remoteFolder.local;
        remoteFolder.expectedServer = withSecret;
        QTest::newRow("synced folder encrypted") << remoteFolder;

        // A folder synced before becomes encrypted on the server (another client encrypted it and
        // wrote into it); what was written here stays here, and deleting the folder here deletes
        // nothing on the server.
        Scenario becameEncrypted = fromBase(
            {serverPut(QString::fromUtf8(cipherPath), cipher), serverEncrypt(QStringLiteral("Secret")),
                localWrite("Secret/notes.txt", "plain notes"), syncRun(Outcome::Success, leftOut),
                expectRequests(secretRequests, 0, 0),
                expectLocal(base + TreeDescription {{"Secret/notes.txt", "plain notes"}}), expectServer(withSecret),
                localRemove("Secret"), syncRun(Outcome::Success, leftOut), expectRequests(secretRequests, 0, 0)},
            base, withSecret);
        becameEncrypted.server = base + TreeDescription {"Secret/"};
        QTest::newRow("folder encrypted after it was synced") << becameEncrypted;
    }
    void encryptedFolders() { runScenario(); }
};

QTEST_GUILESS_MAIN(TestScenarios)
#include "testscenarios.moc"
