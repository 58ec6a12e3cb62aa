// The case-clash solver against the server model: whether the user may rename the server's file,
// the checks of the new name, the MOVE, and the clean-up of the local copy and its journal record.
#include "davtesthelpers.h"
#include "propagation/caseclashconflictsolver.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
// Relative to the sync folder. It differs from dir/file.txt in case alone, which is why both
// cannot exist side by side on a case-insensitive file system.
const QString clashingFile = QStringLiteral("dir/File.txt");

/// A sync folder holding dir/file.txt and the case-clash copy of the server's dir/File.txt, with
/// the copy's record in the journal; the server holds the folder at remoteFolder (relative to the
/// WebDAV root, "" for the root itself).
struct ClashFolder
{
    // serverPath() is already usable in the body, because the remoteFolder member has been set by
    // then.
    explicit ClashFolder(const QString &remoteFolder = QStringLiteral("Photos"))
        : remoteFolder(remoteFolder)
    {
        dav.tree.addFolder(remoteFolder);
        dav.tree.addFile(serverPath(clashingFile), QByteArray("server's File.txt"));
        dav.tree.addFile(serverPath(QStringLiteral("dir/file.txt")), QByteArray("local file.txt"));
        // A fixed time instead of the current one keeps the copy's name independent of when the
        // test runs.
        copyRelativePath
            = Utility::makeCaseClashConflictFileName(clashingFile, QDateTime::fromSecsSinceEpoch(1700000000));

        // Creates Sync/ and dir/ in one go. QFile does not create folders, so the writes below
        // would fail without it.
        QDir().mkpath(localPath + QStringLiteral("dir"));
        // The record links the copy to the name it stands for; both paths are relative to the sync
        // folder and stored as UTF-8.
        ConflictRecord record;
        record._path = copyRelativePath.toUtf8();
        record._initialBasePath = clashingFile.toUtf8();
        // A constructor cannot end the test that calls it, so failures are gathered here and each
        // test asks ready() before it goes on. The chain stops at the first step that fails.
        prepared = write(QStringLiteral("dir/file.txt"), "local file.txt")
            && write(copyRelativePath, "server's File.txt") && journal.setCaseConflictRecord(record);
    }

    [[nodiscard]] bool ready() const { return dav.listening && prepared; }

    [[nodiscard]] QString serverPath(const QString &relativePath) const
    {
        // With the root as remote folder no slash may be put in front: "Photos" gives
        // Photos/dir/File.txt, while an empty folder gives dir/File.txt.
        return remoteFolder.isEmpty() ? relativePath : remoteFolder + u'/' + relativePath;
    }

    /// The full server path of a path in the sync folder.
    [[nodiscard]] QString davPath(const QString &relativePath) const
    {
        return DavServer::davPath(serverPath(relativePath));
    }

    bool write(const QString &relativePath, const QByteArray &content) const
    {
        QFile file(localPath + relativePath);
        // A short write counts as a failure too. The handle is closed when file goes out of scope,
        // so the content is on disk for the solver.
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

    [[nodiscard]] bool copyExists() const { return QFile::exists(localPath + copyRelativePath); }
    [[nodiscard]] bool copyRecorded() { return journal.caseConflictRecordByPath(copyRelativePath).isValid(); }

    // Counts the requests with this method for whatever path, which lets a test show that no MOVE
    // was sent at all.
    [[nodiscard]] qsizetype requests(const QByteArray &method) const
    {
        const auto &all = dav.server.requests();
        return std::count_if(
            all.cbegin(), all.cend(), [&method](const ServerRequest &request) { return request.method == method; });
    }

    // The order of these members matters. localPath and journal are initialised from dir and have
    // to follow it; on destruction the journal goes first, before the temporary folder is deleted.
    DavServer dav;
    QString remoteFolder;
    QTemporaryDir dir;
    // Must keep its trailing slash, since relative paths are simply appended to it.
    QString localPath = dir.filePath(QStringLiteral("Sync/"));
    // Lies next to Sync/ and not inside it, so the sync folder holds just the two test files.
    SyncJournalDb journal {dir.filePath(QStringLiteral(".sync_0123456789ab.db"))};
    QString copyRelativePath;
    bool prepared = false;
};

/// A solver of the folder's clash and what it announced, in order: "allowed" or "refused" for
/// allowedToRenameChanged, "error: <text>" for errorStringChanged, "done" and "failed".
struct Solver
{
    // An empty target means the usual clashing file; clashingFileOutsideTheFolder passes another
    // one. The remote folder is handed over with slashes on both sides, /Photos/, or as a single /
    // for the root. The solver is given a pointer to the folder's journal, so the ClashFolder has
    // to be declared before the Solver and outlive it.
    explicit Solver(ClashFolder &folder, const QString &targetFilePath = {})
        : solver(targetFilePath.isEmpty() ? folder.localPath + clashingFile : targetFilePath,
            folder.localPath + folder.copyRelativePath,
            folder.remoteFolder.isEmpty() ? QStringLiteral("/") : u'/' + folder.remoteFolder + u'/', folder.localPath,
            folder.dav.account, &folder.journal)
    {
        // The signal carries no verdict, so the getter is read at the moment it fires. It can fire
        // twice with the same value, and the repeats are kept because the tests compare the exact
        // sequence.
        QObject::connect(&solver, &CaseClashConflictSolver::allowedToRenameChanged, [this] {
            events.append(solver.allowedToRename() ? QStringLiteral("allowed") : QStringLiteral("refused"));
        });
        QObject::connect(&solver, &CaseClashConflictSolver::errorStringChanged,
            [this] { events.append(QStringLiteral("error: ") + solver.errorString()); });
        QObject::connect(&solver, &CaseClashConflictSolver::done, [this] { events.append(QStringLiteral("done")); });
        QObject::connect(
            &solver, &CaseClashConflictSolver::failed, [this] { events.append(QStringLiteral("failed")); });
    }

    /// Checks the permission; the events once the verdict is in.
    QStringList check()
    {
        // Events of an earlier call are dropped, so one Solver can be used for several steps in a
        // row.
        events.clear();
        solver.checkIfAllowedToRename();
        // Stops at the first event although the tests expect two. The second one must therefore be
        // emitted in the same pass of the event loop as the first.
        waitFor([this] { return !events.isEmpty(); });
        return events;
    }

    /// Solves with that name; the events once the flow stopped (an end signal, or a refusal).
    QStringList solve(const QString &newFilename)
    {
        events.clear();
        solver.solveConflict(newFilename);
        // An error text alone does not end the wait, because "failed" can still follow it, as in
        // failedStep. "refused" does end it, since a refused name brings neither "done" nor
        // "failed".
        waitFor([this] {
            return events.contains(QStringLiteral("done")) || events.contains(QStringLiteral("failed"))
                || events.contains(QStringLiteral("refused"));
        });
        return events;
    }

    static void waitFor(const std::function<bool()> &condition)
    {
        // Returns at once if the condition already holds, for instance after a refusal without a
        // request. On a timeout it can only warn, as it cannot leave the calling test; init()
        // turns that warning into a failure, so the two texts have to stay in step.
        if (!QTest::qWaitFor(condition, 20000))
            qWarning("the solver did not come to an end");
    }

    CaseClashConflictSolver solver;
    QStringList events;
};

/// A status reply, or for 0 a connection closed without any reply.
Fault faultFor(int status)
{
    // Tests use 0 for "no answer", which is also the number that then appears in the solver's
    // error texts.
    return status ? Fault::status(status) : Fault::dropConnection();
}

// Both constants carry the "error: " prefix that Solver puts in front of error texts, so they can
// be compared with events directly.
const QString noPermission = QStringLiteral(
    "error: You don't have the permission to rename this file. Please ask the author of the file to rename it.");
const QString nameTaken = QStringLiteral("error: Cannot rename file because a file with the same name already exists "
                                         "on the server. Please pick another name.");
} // namespace

// Each test builds its own ClashFolder, and with it a server, folder and journal, so nothing
// carries over between rows.
class TestCaseClashConflictSolver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Set in init() because QTest forgets these patterns after each test function; setting it once
    // at the start would not cover the later ones.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("did not come to an end"))); }

    void permissions_data()
    {
        QTest::addColumn<QByteArray>("letters");
        QTest::addColumn<QStringList>("events");

        // A granted permission is announced twice, a refused one once and followed by its error
        // text.
        const QStringList allowed {QStringLiteral("allowed"), QStringLiteral("allowed")};
        const QStringList refused {QStringLiteral("refused"), noPermission};
        QTest::newRow("all") << QByteArray("RGDNVW") << allowed;
        // N and V together are what counts: without W the rename is still allowed, and the next
        // two rows each lack one of the two letters and are refused.
        QTest::newRow("rename and move without write") << QByteArray("GNV") << allowed;
        QTest::newRow("no rename") << QByteArray("GWDV") << refused;
        QTest::newRow("no move") << QByteArray("GWDN") << refused;
        // The property is present but holds no letter, which is a refusal. If the property is
        // missing altogether, renaming is allowed, see permissionsWithoutTheProperty.
        QTest::newRow("none") << QByteArray(" ") << refused;
    }

    void permissions()
    {
        QFETCH(QByteArray, letters);
        QFETCH(QStringList, events);

        ClashFolder folder;
        QVERIFY(folder.ready());
        folder.dav.tree.setPermissions(folder.serverPath(clashingFile), letters);
        Solver solver(folder);
        QCOMPARE(solver.check(), events);
        // The getter has to agree with the announced verdict, which is the first event in both
        // cases.
        QCOMPARE(solver.solver.allowedToRename(), events.first() == u"allowed");

        const auto propfinds = folder.dav.server.requests("PROPFIND", folder.davPath(clashingFile));
        // One request has to be enough, and Depth 0 limits it to the file itself.
        QCOMPARE(propfinds.size(), 1);
        QCOMPARE(propfinds.first().header("Depth"), QByteArray("0"));
        const auto body = parseDavRequestBody(propfinds.first().body);
        // Compares the full list including its order, so asking for a further property needs a
        // change here.
        QCOMPARE(body.properties,
            QStringList({QLatin1Char('{') + DavXml::propertyNamespaces().vu + QStringLiteral("}permissions"),
                QLatin1Char('{') + DavXml::propertyNamespaces().kuv + QStringLiteral("}is-mount-root")}));
    }

    void permissionsWithoutTheProperty()
    {
        ClashFolder folder;
        QVERIFY(folder.ready());
        folder.dav.tree.removeProperty(folder.serverPath(clashingFile), vuProperty("permissions"));
        Solver solver(folder);
        QCOMPARE(solver.check(), QStringList({QStringLiteral("allowed"), QStringLiteral("allowed")}));
    }

    void failedPermissionCheck_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("events");

        // A file that the server does not know brings no refusal at this stage. Other failures do,
        // with the status in the text, and 0 stands there for a closed connection.
        QTest::newRow("404: not on the server")
            << 404 << QStringList({QStringLiteral("allowed"), QStringLiteral("allowed")});
        for (const int status : {403, 500}) {
            QTest::addRow("%d", status)
                << status
                << QStringList({QStringLiteral("refused"),
                       QStringLiteral("error: Failed to fetch permissions with error %1").arg(status)});
        }
        QTest::newRow("no answer") << 0
                                   << QStringList({QStringLiteral("refused"),
                                          QStringLiteral("error: Failed to fetch permissions with error 0")});
    }

    void failedPermissionCheck()
    {
        QFETCH(int, status);
        QFETCH(QStringList, events);

        ClashFolder folder;
        QVERIFY(folder.ready());
        // The 404 comes from really removing the file, so the server model answers by itself; the
        // other cases need an injected fault.
        if (status == 404)
            folder.dav.tree.remove(folder.serverPath(clashingFile));
        else
            folder.dav.model.addFault("PROPFIND", folder.davPath(clashingFile), faultFor(status), -1);
        Solver solver(folder);
        QCOMPARE(solver.check(), events);
    }

    // The server path of the clashing file follows from its place in the sync folder.
    void pathMapping_data()
    {
        QTest::addColumn<QString>("remoteFolder");
        // The three remote folders lead to Photos/dir/File.txt, Shared/Photos/dir/File.txt and
        // dir/File.txt.
        QTest::newRow("folder") << QStringLiteral("Photos");
        QTest::newRow("folder below a folder") << QStringLiteral("Shared/Photos");
        QTest::newRow("whole WebDAV root") << QString();
    }

    void pathMapping()
    {
        QFETCH(QString, remoteFolder);

        ClashFolder folder(remoteFolder);
        QVERIFY(folder.ready());
        Solver solver(folder);
        QCOMPARE(solver.check().first(), QStringLiteral("allowed"));
        // A wrongly mapped path would leave this count at 0. The verdict alone would not reveal
        // it, because a missing file also gives "allowed".
        QCOMPARE(folder.dav.server.requests("PROPFIND", folder.davPath(clashingFile)).size(), 1);

        // The new name is relative to the sync folder as well, and has to be mapped to the same
        // remote folder as the old one.
        QCOMPARE(solver.solve(QStringLiteral("dir/File (2).txt")), QStringList({QStringLiteral("done")}));
        QVERIFY(folder.dav.tree.contains(folder.serverPath(QStringLiteral("dir/File (2).txt"))));
    }

    void renameAndCleanUp()
    {
        ClashFolder folder;
        QVERIFY(folder.ready());
        // Taken before the rename. The same id under the new name later shows that the file was
        // moved and not uploaded anew.
        const auto fileId = folder.dav.tree.item(folder.serverPath(clashingFile)).fileId;
        Solver solver(folder);
        QCOMPARE(solver.check().first(), QStringLiteral("allowed"));

        QCOMPARE(solver.solve(QStringLiteral("dir/Other name.txt")), QStringList({QStringLiteral("done")}));
        // The server's file has the new name; the file the copy clashed with is left alone.
        QVERIFY(!folder.dav.tree.contains(folder.serverPath(clashingFile)));
        QCOMPARE(folder.dav.tree.item(folder.serverPath(QStringLiteral("dir/Other name.txt"))).fileId, fileId);
        QVERIFY(folder.dav.tree.contains(folder.serverPath(QStringLiteral("dir/file.txt"))));
        QVERIFY(!folder.copyExists());
        QVERIFY(!folder.copyRecorded());
        QVERIFY(QFile::exists(folder.localPath + QStringLiteral("dir/file.txt")));

        const auto moves = folder.dav.server.requests("MOVE", folder.davPath(clashingFile));
        QCOMPARE(moves.size(), 1);
        // The header is percent-encoded, with %20 for the blank in the name, so it is decoded
        // before the comparison.
        QCOMPARE(QUrl::fromPercentEncoding(moves.first().header("Destination")),
            folder.davPath(QStringLiteral("dir/Other name.txt")));
        // F tells a WebDAV server not to replace an existing target. This covers a file that takes
        // the name after the check but before the MOVE.
        QCOMPARE(moves.first().header("Overwrite"), QByteArray("F"));
        // Checked: the new name (free), then the clashing file (there).
        const auto propfinds
            = folder.dav.server.requests("PROPFIND", folder.davPath(QStringLiteral("dir/Other name.txt")));
        QCOMPARE(propfinds.size(), 1);
        // One request comes from check() and one from solve(), which looks for the clashing file
        // again before it moves it.
        QCOMPARE(folder.dav.server.requests("PROPFIND", folder.davPath(clashingFile)).size(), 2);
    }

    // A taken name stops the flow; another name then goes through.
    void nameTakenOnTheServer()
    {
        ClashFolder folder;
        QVERIFY(folder.ready());
        folder.dav.tree.addFile(folder.serverPath(QStringLiteral("dir/Taken.txt")), QByteArray("other"));
        Solver solver(folder);

        // The flow ends with a refusal and not with "failed", and the copy and its record stay as
        // they were.
        QCOMPARE(solver.solve(QStringLiteral("dir/Taken.txt")), QStringList({QStringLiteral("refused"), nameTaken}));
        QCOMPARE(folder.requests("MOVE"), 0);
        QVERIFY(folder.copyExists());
        QVERIFY(folder.copyRecorded());
        QCOMPARE(
            folder.dav.tree.content(folder.serverPath(QStringLiteral("dir/Taken.txt"))).bytes(), QByteArray("other"));

        // Uses the same Solver on purpose: the earlier refusal must not block a second attempt.
        QCOMPARE(solver.solve(QStringLiteral("dir/Free.txt")), QStringList({QStringLiteral("done")}));
        QVERIFY(!folder.copyExists());
    }

    // Only "not found" says that the name is free: any other failure of its check stops before the
    // MOVE. A failed MOVE changes nothing either.
    void failedStep_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");

        const QString nameCheck = QStringLiteral("Could not check whether the name is free on the server, error %1");
        const QString move = QStringLiteral("Could not rename file. Please make sure you are connected to the server.");
        // For the name check the status is part of the text; the failed MOVE gives the same text
        // for each status.
        for (const int status : {403, 500, 0}) {
            QTest::addRow("name check, %d", status)
                << QByteArray("PROPFIND") << QStringLiteral("dir/New.txt") << status << nameCheck.arg(status);
            QTest::addRow("move, %d", status) << QByteArray("MOVE") << clashingFile << status << move;
        }
    }

    void failedStep()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, error);

        ClashFolder folder;
        QVERIFY(folder.ready());
        folder.dav.model.addFault(method, folder.davPath(path), faultFor(status), -1);
        Solver solver(folder);
        // solve() is called without check() before it, so it does not depend on an earlier
        // verdict.
        QCOMPARE(solver.solve(QStringLiteral("dir/New.txt")),
            QStringList({QStringLiteral("error: ") + error, QStringLiteral("failed")}));
        // The server still has the old name and not the new one, and the copy with its record
        // remains, so the clash can be solved later.
        QVERIFY(folder.dav.tree.contains(folder.serverPath(clashingFile)));
        QVERIFY(!folder.dav.tree.contains(folder.serverPath(QStringLiteral("dir/New.txt"))));
        QVERIFY(folder.copyExists());
        QVERIFY(folder.copyRecorded());
    }

    void clashingFileGoneFromTheServer()
    {
        ClashFolder folder;
        QVERIFY(folder.ready());
        folder.dav.tree.remove(folder.serverPath(clashingFile));
        Solver solver(folder);
        // The new name is free, but there is nothing left to move. The flow fails without an error
        // text and sends no MOVE.
        QCOMPARE(solver.solve(QStringLiteral("dir/New.txt")), QStringList({QStringLiteral("failed")}));
        QCOMPARE(solver.solver.errorString(), QString());
        QCOMPARE(folder.requests("MOVE"), 0);
        QVERIFY(folder.copyExists());
        QVERIFY(folder.copyRecorded());
    }

    // The dialog checks again after a name was chosen: the name's last part must not begin or end
    // with a blank.
    void blanksAroundTheName_data()
    {
        QTest::addColumn<QString>("newFilename");
        QTest::addColumn<QStringList>("events");

        const QString allowed = QStringLiteral("allowed");
        const QString refused = QStringLiteral("refused");
        QTest::newRow("leading") << QStringLiteral(
            " a.txt") << QStringList({allowed, QStringLiteral("error: Filename contains leading spaces."), refused});
        QTest::newRow("trailing") << QStringLiteral(
            "a.txt ") << QStringList({allowed, QStringLiteral("error: Filename contains trailing spaces."), refused});
        QTest::newRow("both") << QStringLiteral(" a.txt ")
                              << QStringList({allowed,
                                     QStringLiteral("error: Filename contains leading and trailing spaces."), refused});
        // Only the last part of the path is judged, so the blank after the slash counts as
        // leading.
        QTest::newRow("in a folder") << QStringLiteral("dir/ a.txt")
                                     << QStringList({allowed,
                                            QStringLiteral("error: Filename contains leading spaces."), refused});
        // Blanks within the name are fine, and the events are those of a plain granted permission.
        QTest::newRow("blank inside") << QStringLiteral("a b.txt") << QStringList({allowed, allowed});
    }

    void blanksAroundTheName()
    {
        QFETCH(QString, newFilename);
        QFETCH(QStringList, events);

        ClashFolder folder;
        QVERIFY(folder.ready());
        // The taken name makes solve() stop before the MOVE while the solver keeps the chosen
        // name. The check() after it then has a name whose blanks it can judge; a free name would
        // have been used for the rename.
        folder.dav.tree.addFile(folder.serverPath(newFilename), QByteArray("taken"));
        Solver solver(folder);
        QCOMPARE(solver.solve(newFilename), QStringList({QStringLiteral("refused"), nameTaken}));
        // The permission is granted first, and the blanks then take it back: "allowed", the error
        // text, "refused".
        QCOMPARE(solver.check(), events);
    }

    // A name that leaves the sync folder, or names no file in it, is refused before any request.
    void namesOutsideTheFolder_data()
    {
        QTest::addColumn<QString>("newFilename");
        QTest::newRow("parent") << QStringLiteral("../File.txt");
        // Begins inside the folder, but dir/.. cancels out and the remaining ../File.txt leads out
        // of it.
        QTest::newRow("parent after a folder") << QStringLiteral("dir/../../File.txt");
        QTest::newRow("absolute") << QStringLiteral("/dir/File2.txt");
        QTest::newRow("empty") << QString();
        // Resolves to the sync folder itself, which is inside but names no file.
        QTest::newRow("the folder itself") << QStringLiteral("dir/..");
    }

    void namesOutsideTheFolder()
    {
        QFETCH(QString, newFilename);

        ClashFolder folder;
        QVERIFY(folder.ready());
        Solver solver(folder);
        // The text repeats the name exactly as it was given, not in a resolved form.
        QCOMPARE(solver.solve(newFilename),
            QStringList({QStringLiteral("refused"),
                QStringLiteral("error: %1 is not a valid name inside the sync folder.").arg(newFilename)}));
        QVERIFY(folder.dav.server.requests().isEmpty());
        QVERIFY(folder.copyExists());
    }

    void clashingFileOutsideTheFolder()
    {
        ClashFolder folder;
        QVERIFY(folder.ready());
        // Sync2 lies next to Sync and begins with the same letters, so comparing the start of the
        // paths without the closing slash would wrongly accept it.
        const QString outside = folder.dir.filePath(QStringLiteral("Sync2/File.txt"));
        Solver solver(folder, outside);
        const QStringList refused {
            QStringLiteral("refused"), QStringLiteral("error: %1 is not inside the sync folder.").arg(outside)};
        // The target is fixed when the solver is built, so both check() and solve() have to refuse
        // it, the latter even with a valid new name.
        QCOMPARE(solver.check(), refused);
        QCOMPARE(solver.solve(QStringLiteral("dir/New.txt")), refused);
        QVERIFY(folder.dav.server.requests().isEmpty());
    }
};

// The event loop that QTest::qWaitFor runs needs an application object, but no GUI.
QTEST_GUILESS_MAIN(TestCaseClashConflictSolver)
#include "testcaseclashconflictsolver.moc"
