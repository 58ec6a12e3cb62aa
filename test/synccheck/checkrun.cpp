#include "checkrun.h"

#include "filetree.h"
#include "foldercontentstore.h"
#include "folderfollower.h"
#include "invariantcheck.h"
#include "scenario.h"
#include "servermodel.h"
#include "syncjournaldb.h"
#include "testserver.h"
#include "timings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTest>
#include <QUrl>
#include <atomic>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <utime.h>

namespace Qiv::Testing {

namespace {

/// How long a held reply is held.
constexpr int holdMsec = 700;
// Handed to FileTree::read() for the local side, as the journal lies inside the synced folder and
// would otherwise make the local tree differ from the server's.
const QList<QByteArray> journalFiles
    = {".sync_*.db", ".sync_*.db-wal", ".sync_*.db-shm", ".sync_*.db-journal", ".sync_*.db.lock"};
// Any of these in a run's requests means that the run still had something to do on the server;
// EngineRun::transferred() looks them up.
const QList<QByteArray> writeMethods = {"PUT", "MKCOL", "DELETE", "MOVE", "COPY", "PROPPATCH"};

/// The SHA-1 of a regular file's content; empty for anything else.
QByteArray fileSha1(const QString &path)
{
    // Only a regular file is opened, so a folder at the path gives an empty result. An empty file
    // still has a hash of 20 bytes, so an empty result never stands for empty content.
    QFile file(path);
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode)
        || !file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return hash.result();
}

/// One run of the engine, as the report shows it.
struct EngineRun
{
    // The name of the run in the report and in findings, such as "settling 2".
    QString label;
    int exitCode = -1;
    // Set by fire() while the run goes on, not taken from the engine's outcome.
    bool killed = false;
    bool hung = false;
    QByteArray output;
    // One line for each finished request, "METHOD path status", appended by onFinished();
    // transferred() relies on the method coming first.
    QStringList requests;

    /// Whether it changed anything on the server or downloaded a file.
    [[nodiscard]] bool transferred() const
    {
        // The status is not looked at, so a write that the server refused counts too. A PROPFIND
        // does not count, and a GET does only below the users' files.
        return std::any_of(requests.cbegin(), requests.cend(), [](const QString &line) {
            const QByteArray method = line.section(u' ', 0, 0).toLatin1();
            return writeMethods.contains(method) || (method == "GET" && line.contains(QLatin1String("/dav/files/")));
        });
    }
};

/// How far the scenario's clock moves have moved the engine's clocks from the ones they replace.
/// The engine reads them in any of its threads, and its objects may keep a clock beyond the run.
struct ClockShifts
{
    std::atomic<qint64> utcMsec {0};
    std::atomic<qint64> steadyMsec {0};
};

/// The timings in force with their clocks moved by the shifts.
Timings shiftedClocks(const std::shared_ptr<ClockShifts> &shifts, Timings timings = Timings::current())
{
    timings.utcClock = [shifts, clock = timings.utcClock] { return clock().addMSecs(shifts->utcMsec); };
    const auto shifted = [shifts](const std::function<Timings::SteadyClock::time_point()> &clock) {
        return [shifts, clock] { return clock() + std::chrono::milliseconds(shifts->steadyMsec); };
    };
    timings.steadyClock = shifted(timings.steadyClock);
    timings.folderSchedulingClock = shifted(timings.folderSchedulingClock);
    return timings;
}

} // namespace

class CheckRun::Private
{
public:
    Private(const CheckScenario &scenario, CheckEngine &engine)
        : scenario(scenario)
        , engine(engine)
    {
    }

    QList<Violation> run();
    bool prepare(QString *failure);
    bool startServer(QString *failure);
    /// Has onRequest() see every request before the model answers it; the model forgets this with
    /// its faults.
    void watchRequests();
    void onRequest(const ServerRequest &request);
    void onFinished(const ServerRequest &request);
    /// The path (relative to the user's files) whose content an upload request writes: a PUT's
    /// own, the destination of the MOVE that completes a chunked upload; empty for other requests.
    [[nodiscard]] QString uploadTarget(const ServerRequest &request) const;
    void fire(const Event &event, const ServerRequest &request);
    void makeChange(const Event &event);
    void moveClock(const Event &event);
    /// Makes the changes and clock moves that come before the agitated run.
    void prepareRun(int agitated);
    /// Lets the time a UTC clock set back a little needs to catch up pass before the settling runs.
    void letClockCatchUp();
    EngineRun &runEngine(const QString &label, int agitatedRun);
    [[nodiscard]] QString localRoot() const { return root.filePath(QStringLiteral("local")); }
    [[nodiscard]] QString serverRoot() const { return root.filePath(QStringLiteral("server")); }
    [[nodiscard]] QString journalPath() const;
    [[nodiscard]] std::optional<FileTree> localTree() const;
    [[nodiscard]] QString journalIntegrity() const;
    /// The lines of a run's output that name a path of the scenario's events (at most a few dozen).
    [[nodiscard]] QString outputAbout(const QByteArray &output) const;

    CheckScenario scenario;
    CheckEngine &engine;
    QTemporaryDir root;
    std::unique_ptr<ServerModel> model;
    std::unique_ptr<FolderFollower> follower;
    std::unique_ptr<TestServer> server;
    /// Whether a run goes on (and can be killed).
    bool running = false;
    QList<EngineRun> runs;
    QList<SideChange> changes;
    /// The agitated run going on (0 or 1), or -1.
    int agitatedRun = -1;
    /// The requests of each moment in the agitated run.
    QMap<Trigger::Moment, int> counts;
    /// The SHA-1 of the server's file that an upload request ("METHOD path") is to replace.
    QMap<QString, QByteArray> heldBefore;
    /// The paths whose upload lost its reply: the client cannot know that it was applied, and
    /// sends the same content again.
    QSet<QString> lostReplies;
    QStringList duplicateUploads;
    QList<RefusedMove> refusedMoves;
    QList<Listing> listings;
    QString setupFailure;
    /// The engine's clocks, moved by the scenario's clock moves while the run lasts.
    std::shared_ptr<ClockShifts> clockShifts = std::make_shared<ClockShifts>();
    const Timings::Override clocks {shiftedClocks(clockShifts)};
    /// The clock moves made, as the report shows them.
    QStringList clockMoves;
};

CheckRun::CheckRun(const CheckScenario &scenario, CheckEngine &engine)
    : d(std::make_unique<Private>(scenario, engine))
{
}

CheckRun::~CheckRun()
{
    // The order matters: the engine lets go of its files and the server stops answering before the
    // folders under both are removed.
    d->engine.release();
    d->server.reset();
    // The temporary folder cannot remove folders without write permission; FileTree can.
    FileTree::remove(QFile::encodeName(d->root.path()));
}

QList<Violation> CheckRun::run()
{
    return d->run();
}

// Writes the start tree on the server's side only. The local folder stays empty, so the initial
// run has to download everything. On false, `failure` holds the reason.
bool CheckRun::Private::prepare(QString *failure)
{
    if (!root.isValid()) {
        *failure = root.errorString();
        return false;
    }
    for (const char *folder : {"local", "server", "home", "trash", "spool"})
        QDir(root.path()).mkdir(QString::fromLatin1(folder));
    const QByteArray serverPath = QFile::encodeName(serverRoot());
    // mkdir makes one level at a time, so a parent must stand before its children in startFolders,
    // as in "d", "d/e".
    for (const QByteArray &folder : std::as_const(scenario.startFolders)) {
        if (::mkdir(QByteArray(serverPath + '/' + folder).constData(), 0755) != 0) {
            *failure = QStringLiteral("cannot create the folder ") + QString::fromUtf8(folder);
            return false;
        }
    }
    // The files come after the folders, as d/e/f.txt needs d/e to exist.
    for (const auto &file : std::as_const(scenario.startFiles)) {
        const QByteArray path = serverPath + '/' + file.path;
        const struct utimbuf times = {CheckScenario::startTime, CheckScenario::startTime};
        // The time is set after the content, since writing would move it to the present. All start
        // files so share one fixed modification time.
        if (!Content(file.content).writeTo(path) || ::utime(path.constData(), &times) != 0) {
            *failure = QStringLiteral("cannot write the file ") + QString::fromUtf8(file.path);
            return false;
        }
    }
    return startServer(failure);
}

// Wires the model, the follower and the server together and starts to listen last, when all
// handlers are in place.
bool CheckRun::Private::startServer(QString *failure)
{
    auto options = ServerModel::defaultOptions();
    // The model and the server get the same spool settings.
    options.spool = {root.filePath(QStringLiteral("spool")), 1024 * 1024};
    model = std::make_unique<ServerModel>(
        options, std::make_unique<FolderContentStore>(serverRoot(), root.filePath(QStringLiteral("trash"))));
    // The follower keeps the model's own tree in step with the storage folder; makeChange() works
    // on that same tree.
    follower = std::make_unique<FolderFollower>(serverRoot(), model->files());
    server = std::make_unique<TestServer>();
    server->setSpool(options.spool);
    model->install(server->router());
    // Files changed in the storage folder show in the answers, as on the standalone server.
    server->router().onAny([this](const ServerRequest &) -> std::optional<ServerResponse> {
        follower->update();
        return std::nullopt;
    });
    watchRequests();
    // With the server as the context object, the connection ends with the server, so the handler
    // cannot be called after it.
    QObject::connect(server.get(), &TestServer::requestFinished, server.get(),
        [this](const ServerRequest &request) { onFinished(request); });
    server->setKeepRequests(false);
    if (!server->listen()) {
        *failure = QStringLiteral("the test server does not listen");
        return false;
    }
    return true;
}

void CheckRun::Private::watchRequests()
{
    model->onRequest(
        {}, QStringLiteral("*"), [this](const ServerRequest &request) { onRequest(request); }, -1);
}

// Fires the events first and looks at the upload's target afterwards. A server change made at this
// very request thus counts as what the upload replaces.
void CheckRun::Private::onRequest(const ServerRequest &request)
{
    const QString files = model->davPath() + u'/';
    const bool isFiles = request.path.startsWith(files);
    const bool isUploads = request.path.startsWith(model->uploadsPath());
    // The initial run and the settling runs have -1 here, so nothing is counted and no event fires
    // in them.
    if (agitatedRun >= 0) {
        // One request can count for several moments. If the third request of a run is its first
        // PUT of a file, AnyRequest reaches 3 and Upload reaches 1, and events waiting for either
        // fire now.
        QList<Trigger::Moment> moments = {Trigger::Moment::AnyRequest};
        if (request.method == "PROPFIND" && isFiles)
            moments.append(Trigger::Moment::Listing);
        if (request.method == "GET" && isFiles)
            moments.append(Trigger::Moment::Download);
        if (request.method == "PUT" && isFiles)
            moments.append(Trigger::Moment::Upload);
        if (request.method == "PUT" && isUploads)
            moments.append(Trigger::Moment::Chunk);
        if (request.method == "MOVE")
            moments.append(Trigger::Moment::Move);
        for (const Trigger::Moment moment : moments) {
            // A moment not seen yet starts from 0 in the map, so the first request of its kind
            // gives 1, the default `nth` of Rows::at().
            const int count = ++counts[moment];
            for (const Event &event : std::as_const(scenario.events)) {
                if (event.trigger.moment == moment && event.trigger.run == agitatedRun && event.trigger.nth == count)
                    fire(event, request);
            }
        }
        // Takes the changes just fired into the tree before this request is answered.
        follower->update();
    }
    // What an upload replaces, to find uploads of what the server holds already.
    if (const QString target = uploadTarget(request); !target.isEmpty()) {
        const QByteArray held = fileSha1(serverRoot() + u'/' + target);
        // Without a regular file at the target the upload brings something new, and there is
        // nothing to compare it with later.
        if (!held.isEmpty())
            heldBefore.insert(QString::fromLatin1(request.method) + u' ' + request.path, held);
    }
}

QString CheckRun::Private::uploadTarget(const ServerRequest &request) const
{
    const QString files = model->davPath() + u'/';
    if (request.method == "PUT" && request.path.startsWith(files))
        return request.path.mid(files.size());
    // The Destination header may be a whole URL: path() drops the scheme and host and decodes
    // percent signs, and mid() then drops the prefix of the user's files, leaving a path such as
    // "d/g.txt".
    if (request.method == "MOVE" && request.path.startsWith(model->uploadsPath()))
        return QUrl(QString::fromUtf8(request.header("Destination"))).path().mid(files.size());
    return {};
}

void CheckRun::Private::onFinished(const ServerRequest &request)
{
    if (!runs.isEmpty())
        runs.last().requests.append(QStringLiteral("%1 %2 %3")
                                        .arg(QString::fromLatin1(request.method), request.path)
                                        .arg(request.responseStatus));
    const QString files = model->davPath() + u'/';
    if (request.method == "MOVE" && request.responseStatus == 409 && request.path.startsWith(files)) {
        const QString destination = QUrl(QString::fromUtf8(request.header("Destination"))).path();
        refusedMoves.append({request.path.mid(files.size()).toUtf8(), destination.mid(files.size()).toUtf8(),
            agitatedRun, changes.size(), listings.size()});
    }
    if (request.method == "PROPFIND" && request.responseStatus == 207 && request.path.startsWith(files)
        && agitatedRun >= 0) {
        QByteArray listed = request.path.mid(files.size()).toUtf8();
        if (listed.endsWith('/'))
            listed.chop(1);
        listings.append({listed, agitatedRun, changes.size()});
    }
    const QString key = QString::fromLatin1(request.method) + u' ' + request.path;
    const QByteArray held = heldBefore.take(key);
    const QString target = uploadTarget(request);
    if (held.isEmpty() || request.responseStatus < 200 || request.responseStatus > 299 || lostReplies.contains(target))
        return;
    if (fileSha1(serverRoot() + u'/' + target) == held)
        duplicateUploads.append(QStringLiteral("%1 (%2) sent the content the server held at %3")
                                    .arg(key, runs.isEmpty() ? QString() : runs.last().label, target));
}

void CheckRun::Private::fire(const Event &event, const ServerRequest &request)
{
    using Kind = Event::Kind;
    switch (event.kind) {
    case Kind::FailReply:
        model->addFault(request.method, request.path, Fault::status(503));
        break;
    case Kind::DropConnection:
        model->addFault(request.method, request.path, Fault::dropConnection());
        break;
    case Kind::LoseReply:
        model->addFault(request.method, request.path, Fault::lostReply());
        lostReplies.insert(uploadTarget(request));
        break;
    case Kind::HoldReply:
        model->addFault(request.method, request.path, Fault::delayed(holdMsec));
        break;
    case Kind::Kill:
        if (running) {
            engine.kill();
            runs.last().killed = true;
        }
        break;
    case Kind::SetClock:
    case Kind::Sleep:
        moveClock(event);
        break;
    default:
        makeChange(event);
        break;
    }
}

// Makes a change in the folder of its side and records it even when it could not be made, so that
// the report can say why. A local change needs no more than that; one on the server must also
// reach the model's tree.
void CheckRun::Private::makeChange(const Event &event)
{
    if (event.side == Side::Local) {
        changes.append(SideChange::make(event, QFile::encodeName(localRoot())));
        return;
    }
    // A move on the server keeps the file ids, which the storage folder alone would not.
    DavTree &tree = model->files();
    const auto move = [&tree](const QByteArray &from, const QByteArray &to) {
        QString error;
        return tree.move(QString::fromUtf8(from), QString::fromUtf8(to), &error);
    };
    // A reference into `changes`, good until the next append; nothing below adds to the list.
    const SideChange &change = changes.emplace_back(SideChange::make(event, QFile::encodeName(serverRoot()), move));
    if (!change.made)
        return;
    const QString path = QString::fromUtf8(event.path);
    if (event.kind == Event::Kind::FileToFolder || event.kind == Event::Kind::FolderToFile) {
        // The entry changed its type: the tree takes it as new.
        tree.forgetExisting(path);
        // Scans the parent folder, because the entry itself was just forgotten and has to be found
        // anew there.
        FolderContentStore::scan(serverRoot(), tree, parentPath(path));
    }
    follower->update();
    // Another device's upload gives the file a new ETag even where it kept size and time, which
    // the storage folder alone does not tell.
    const QString written = event.kind == Event::Kind::FileToFolder ? QString::fromUtf8(event.target) : path;
    // This comes after follower->update(), so that a file new to the server is in the tree by now.
    // For FileToFolder the content lies at the event's target, as its path is now a folder.
    struct stat status = {};
    if (!change.written.isEmpty() && tree.contains(written)
        && ::stat(QFile::encodeName(serverRoot() + u'/' + written).constData(), &status) == 0)
        tree.updateExisting(written, status.st_size, status.st_mtim.tv_sec);
}

void CheckRun::Private::moveClock(const Event &event)
{
    const qint64 shift = event.clockShift * 1000;
    clockShifts->utcMsec += shift;
    // A monotonic clock never goes back.
    if (event.kind == Event::Kind::Sleep && shift > 0)
        clockShifts->steadyMsec += shift;
    clockMoves.append(QStringLiteral("  %1. %2 (%3)")
                          .arg(event.index)
                          .arg(event.describe(), running ? runs.last().label : QStringLiteral("between the runs")));
}

void CheckRun::Private::prepareRun(int agitated)
{
    for (const Event &event : std::as_const(scenario.events)) {
        if (event.trigger.moment != Trigger::Moment::BeforeRuns)
            continue;
        if (event.isClockMove() && event.trigger.run == agitated)
            moveClock(event);
        else if (!event.isAgitation() && agitated == 0)
            makeChange(event);
    }
}

void CheckRun::Private::letClockCatchUp()
{
    // Files written before a clock was set back by a few seconds have times ahead of it, and the
    // engine rightly waits for them to come of age: that is over once the clock has come back to
    // where it was, and the settling runs come later than that. A clock set back further stays
    // behind: the times ahead of it are wrong ones, which the engine must not wait for.
    constexpr qint64 caughtUpWithinMsec = 60 * 1000;
    const qint64 behind = -clockShifts->utcMsec;
    if (behind <= 0 || behind > caughtUpWithinMsec)
        return;
    clockShifts->utcMsec += behind;
    clockShifts->steadyMsec += behind;
    clockMoves.append(QStringLiteral("  time went on by %1 ms before the settling runs").arg(behind));
}

// Runs the engine once and returns its record, a reference that holds until the next call appends
// another. `agitated` is 0 or 1, matched against an event's trigger.run, or -1 for a run without
// events.
EngineRun &CheckRun::Private::runEngine(const QString &label, int agitated)
{
    // Appended before the engine starts, because onFinished() and fire() write to runs.last()
    // during the run.
    runs.append(EngineRun {label, -1, false, false, {}, {}});
    EngineRun &record = runs.last();
    // Counting starts anew for each run, so `nth` means the n-th request within that run.
    counts.clear();
    agitatedRun = agitated;
    running = true;
    const CheckEngine::Outcome outcome = engine.run({localRoot(), root.filePath(QStringLiteral("home")), server->url(),
        model->options().user, model->options().password});
    running = false;
    agitatedRun = -1;
    // A fault armed for a request that a fault before it took stays armed until the next such
    // request: the runs after this one are not agitated by it. The requests are watched again.
    model->clearFaults();
    watchRequests();
    // The last answers are logged once the server has handed them over.
    QTest::qWait(20);
    record.exitCode = outcome.exitCode;
    record.hung = outcome.hung;
    record.output = outcome.output;
    return record;
}

QString CheckRun::Private::journalPath() const
{
    // The journal's name starts with a dot, so it is listed only with QDir::Hidden. The result is
    // empty unless exactly one file matches.
    const QStringList journals
        = QDir(localRoot()).entryList({QStringLiteral(".sync_*.db")}, QDir::Files | QDir::Hidden);
    return journals.size() == 1 ? QDir(localRoot()).filePath(journals.first()) : QString();
}

// Empty when the folder cannot be read. In the settling loop that counts as not settled, and at
// the end as an "unreadable" finding.
std::optional<FileTree> CheckRun::Private::localTree() const
{
    QString error;
    return FileTree::read(localRoot(), journalFiles, &error);
}

// Returns "ok" for a sound journal, and otherwise the lines of SQLite's check or the reason why it
// failed.
QString CheckRun::Private::journalIntegrity() const
{
    sqlite3 *db = nullptr;
    QString result;
    // Read and written as the client opens it: a journal in exclusive locking mode has no shared
    // memory file for a reader.
    if (sqlite3_open_v2(QFile::encodeName(journalPath()).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return QStringLiteral("cannot open the journal");
    // The index on the parent folder's hash needs the journal's function.
    sqlite3_create_function(
        db, "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
        [](sqlite3_context *context, int, sqlite3_value **argv) {
            const QByteArray path(
                reinterpret_cast<const char *>(sqlite3_value_text(argv[0])), sqlite3_value_bytes(argv[0]));
            // The parent is everything before the last slash: "d/e" for "d/e/f.txt". An entry at
            // the root, such as "a.txt", has no slash and gets the hash of an empty path.
            const auto slash = path.lastIndexOf('/');
            sqlite3_result_int64(context, SyncJournalDb::getPHash(slash < 0 ? QByteArray() : path.left(slash)));
        },
        nullptr, nullptr);
    const int rc = sqlite3_exec(
        db, "PRAGMA integrity_check;",
        [](void *text, int columns, char **values, char **) {
            // Called once for each row; a value can be null, which is added as empty text.
            for (int i = 0; i < columns; ++i)
                *static_cast<QString *>(text) += QString::fromUtf8(values[i] ? values[i] : "") + u' ';
            // Any other value would make sqlite3_exec stop at this row.
            return 0;
        },
        &result, nullptr);
    // The message belongs to the connection, so it is read before the connection is closed.
    if (rc != SQLITE_OK)
        result = QStringLiteral("the check failed: ") + QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_close(db);
    // The callback puts a space after each value, so a sound journal gives "ok "; run() compares
    // with exactly "ok".
    return result.trimmed();
}

QString CheckRun::Private::outputAbout(const QByteArray &output) const
{
    constexpr int maxLines = 40;
    constexpr int maxLineLength = 300;
    // Only the last part of each path, "f.txt" for "d/e/f.txt", as the output may name a file
    // without its folder. A path without a slash is kept whole, since lastIndexOf() gives -1.
    QList<QByteArray> names;
    for (const Event &event : std::as_const(scenario.events)) {
        for (const QByteArray &path : {event.path, event.target}) {
            // Events other than moves often have no target, and an empty name would match every
            // line of the output.
            if (!path.isEmpty())
                names.append(path.mid(path.lastIndexOf('/') + 1));
        }
    }
    QString text;
    int lines = 0;
    for (const QByteArray &line : output.split('\n')) {
        // The limit is tested first, so once 40 lines are taken the rest are not searched.
        if (lines < maxLines
            && std::any_of(names.cbegin(), names.cend(), [&](const QByteArray &name) { return line.contains(name); })) {
            text += QStringLiteral("  | ") + QString::fromUtf8(line.left(maxLineLength)) + u'\n';
            ++lines;
        }
    }
    return text;
}

QList<Violation> CheckRun::Private::run()
{
    QString failure;
    if (!prepare(&failure))
        return {{QStringLiteral("set-up"), failure}};

    // The start tree, synced down.
    QString error;
    const int initialExit = runEngine(QStringLiteral("initial"), -1).exitCode;
    const auto startLocal = localTree();
    const auto startServer = FileTree::read(serverRoot(), {}, &error);
    if (initialExit != 0 || !startLocal || !startServer || startLocal->lines() != startServer->lines())
        return {{QStringLiteral("set-up"), QStringLiteral("the start tree does not sync")}};

    prepareRun(0);
    runEngine(QStringLiteral("agitated 1"), 0);
    prepareRun(1);
    runEngine(QStringLiteral("agitated 2"), 1);

    letClockCatchUp();
    bool settled = false;
    for (int i = 0; i < maxSettlingRuns && !settled; ++i) {
        passRetryDelays(journalPath(), &failure);
        const auto before = localTree();
        const EngineRun &settling = runEngine(QStringLiteral("settling %1").arg(i + 1), -1);
        const auto after = localTree();
        settled
            = settling.exitCode == 0 && !settling.transferred() && before && after && before->lines() == after->lines();
    }

    QList<Violation> violations;
    for (const EngineRun &run : std::as_const(runs)) {
        if (run.hung)
            violations.append({QStringLiteral("hung"), QStringLiteral("%1 did not end").arg(run.label)});
    }
    if (!settled)
        violations.append({QStringLiteral("does not settle"),
            QStringLiteral("%1 runs after the agitated ones still found something to do or failed")
                .arg(maxSettlingRuns)});
    const QString integrity = journalIntegrity();
    if (integrity != QLatin1String("ok"))
        violations.append({QStringLiteral("journal integrity"), integrity});
    for (const QString &upload : std::as_const(duplicateUploads))
        violations.append({QStringLiteral("upload of held content"), upload});
    const auto local = localTree();
    const auto remote = FileTree::read(serverRoot(), {}, &error);
    if (!local || !remote)
        violations.append({QStringLiteral("unreadable"), QStringLiteral("a side cannot be read: ") + error});
    else
        violations += InvariantCheck(scenario, changes, refusedMoves, listings).check(*local, *remote);
    return violations;
}

QString CheckRun::report() const
{
    QString text = QStringLiteral("changes as made:\n");
    for (const SideChange &change : std::as_const(d->changes)) {
        const QString outcome = change.made ? QStringLiteral("made") : QStringLiteral("not made");
        text += QStringLiteral("  %1. %2: %3\n")
                    .arg(change.event.index)
                    .arg(change.skipped.isEmpty() ? outcome : outcome + QStringLiteral(" (") + change.skipped + u')',
                        change.event.describe());
    }
    if (!d->clockMoves.isEmpty())
        text += QStringLiteral("clock moves as made:\n") + d->clockMoves.join(u'\n') + u'\n';
    for (const EngineRun &run : std::as_const(d->runs)) {
        text += QStringLiteral("run %1: %2\n    %3\n")
                    .arg(run.label,
                        run.hung         ? QStringLiteral("hung")
                            : run.killed ? QStringLiteral("killed")
                                         : QStringLiteral("exit status %1").arg(run.exitCode),
                        run.requests.join(QStringLiteral("\n    ")));
        if (run.exitCode != 0)
            text += QStringLiteral("  output (end):\n") + QString::fromUtf8(run.output.right(3000)) + u'\n';
        text += d->outputAbout(run.output);
    }
    QString error;
    if (const auto local = d->localTree())
        text += QStringLiteral("local at the end:\n    ") + local->lines().join(QStringLiteral("\n    ")) + u'\n';
    if (const auto remote = FileTree::read(d->serverRoot(), {}, &error))
        text += QStringLiteral("server at the end:\n    ") + remote->lines().join(QStringLiteral("\n    ")) + u'\n';
    return text;
}

} // namespace Qiv::Testing
