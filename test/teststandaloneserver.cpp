// The standalone test server, run as a process: what its first line says, a folder served from
// disk (its listings following edits made on disk, and its folders made, moved or removed there),
// uploads stored there with their time and permissions, a temporary folder that goes away, large files streamed
// with little memory, HTTPS (with the usage-analytics endpoint), a clean stop on SIGTERM, the push
// channel, faults scripted through its control commands, the update check served beside the files,
// and the WebDAV test suite litmus passing against it.
#include "standaloneserver.h"

#include <QAuthenticator>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslKey>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

using namespace Qiv::Testing;

namespace {

// The path of the server program comes from the build as a macro.
const QString program = QStringLiteral(MERRIXDESK_TESTSERVER_PROGRAM);

// Runs the event loop until the reply finishes or the time is up. A timeout is not reported: the
// same reply comes back unfinished, and the status that the caller checks shows it. The caller
// keeps ownership.
QNetworkReply *waitFor(QNetworkReply *reply, int timeoutMsec = 60000)
{
    // A reply that has already finished does not emit the signal again, so waiting for it would
    // use up the whole timeout.
    if (!reply->isFinished()) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(timeoutMsec);
    }
    return reply;
}

// Gives 0 when no HTTP answer arrived, as for a dropped connection or a failed TLS handshake;
// tests compare with that 0.
int statusOf(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// A file that is missing reads as empty, which lets a test poll for content that the server has
// yet to store.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the content of an existing file. It reports failure as a result, so the QVERIFY around
// the call ends the test itself and not just this helper.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

/// The ETag, size and time that the server lists for the item, or "missing".
QStringList davProperties(QNetworkAccessManager &manager, const StandaloneServer &server, const QString &path)
{
    QNetworkRequest request = server.request(path);
    // Depth 0 asks for the item alone. For a folder the answer then holds no children, and the
    // first match of each property below belongs to the folder itself.
    request.setRawHeader("Depth", "0");
    const std::unique_ptr<QNetworkReply> reply(waitFor(manager.sendCustomRequest(request, "PROPFIND")));
    // Any other status gives a list with one entry instead of three, so callers must not read the
    // size or time of an item that may be missing.
    if (statusOf(reply.get()) != 207)
        return QStringList {QStringLiteral("missing")};
    const QString body = QString::fromUtf8(reply->readAll());
    QStringList values;
    // The pattern starts at the local name, so it matches whatever namespace prefix the server
    // writes. The list always has the ETag at 0, the size at 1 and the time at 2; a property
    // without a match stays as an empty string.
    for (const char *name : {"getetag", "getcontentlength", "getlastmodified"})
        values.append(
            QRegularExpression(QStringLiteral("%1>([^<]*)<").arg(QLatin1String(name))).match(body).captured(1));
    return values;
}

} // namespace

// Each test starts server processes of its own, so faults, accounts and files set up in one do not
// reach the next.
class TestStandaloneServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void servesAFolderFromDisk()
    {
        QTemporaryDir folder;
        QVERIFY(writeFile(folder.filePath(QStringLiteral("a.txt")), "hello"));
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub")));
        QVERIFY(writeFile(folder.filePath(QStringLiteral("sub/b.txt")), "deep"));

        // The folder is a plain argument; user and password are given here so that the test can
        // compare them with what the server's first line announces.
        StandaloneServer server(program,
            {folder.path(), QStringLiteral("--user"), QStringLiteral("bob"), QStringLiteral("--password"),
                QStringLiteral("pw-d")});
        // The first line is shown as the failure message, since it is what the server said when it
        // did not come up as expected.
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        QCOMPARE(server.url.host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(server.user, QStringLiteral("bob"));
        QCOMPARE(server.folder, QDir(folder.path()).absolutePath());

        QNetworkAccessManager manager;
        auto get = waitFor(manager.get(server.request(QStringLiteral("sub/b.txt"))));
        QCOMPARE(get->readAll(), QByteArray("deep"));
        delete get;

        auto put = server.request(QStringLiteral("sub/new.txt"));
        // The modification time in seconds that the stored file has to carry. It lies in 2020, so
        // it cannot be mistaken for the time of the upload.
        put.setRawHeader("X-VU-Mtime", "1600000000");
        auto upload = waitFor(manager.put(put, QByteArray("uploaded")));
        // 201 is the answer for a new file; replacing one gives 204.
        QCOMPARE(statusOf(upload), 201);
        QCOMPARE(upload->rawHeader("X-VU-MTime"), QByteArray("accepted"));
        delete upload;
        QCOMPARE(readFile(folder.filePath(QStringLiteral("sub/new.txt"))), QByteArray("uploaded"));
        // Read from the disk, so it shows that the time was applied to the file and not only
        // acknowledged in the answer.
        QCOMPARE(
            QFileInfo(folder.filePath(QStringLiteral("sub/new.txt"))).lastModified().toSecsSinceEpoch(), 1600000000);

        auto mkcol = waitFor(manager.sendCustomRequest(server.request(QStringLiteral("made")), "MKCOL"));
        QCOMPARE(statusOf(mkcol), 201);
        delete mkcol;
        auto moveRequest = server.request(QStringLiteral("a.txt"));
        // MOVE names its target as a complete, encoded URL, so it is built by the same helper as
        // the request's own address.
        moveRequest.setRawHeader("Destination", server.request(QStringLiteral("made/a.txt")).url().toEncoded());
        auto move = waitFor(manager.sendCustomRequest(moveRequest, "MOVE"));
        QCOMPARE(statusOf(move), 201);
        delete move;
        QCOMPARE(readFile(folder.filePath(QStringLiteral("made/a.txt"))), QByteArray("hello"));
        QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("a.txt"))));
        auto remove = waitFor(manager.deleteResource(server.request(QStringLiteral("sub/b.txt"))));
        QCOMPARE(statusOf(remove), 204);
        delete remove;
        QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("sub/b.txt"))));

        QNetworkRequest anonymous(server.request(QStringLiteral("made/a.txt")));
        // Takes the credentials off an otherwise valid request for an existing file, so that the
        // 401 can only be about them.
        anonymous.setRawHeader("Authorization", QByteArray());
        auto refused = waitFor(manager.get(anonymous));
        QCOMPARE(statusOf(refused), 401);
        delete refused;

        // The process has to end before its output is read, so that the lines of the last requests
        // are in it.
        QVERIFY(server.stop());
        // One line per request after the first.
        const QStringList lines
            = QString::fromUtf8(server.process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        // The six are GET, PUT, MKCOL, MOVE, DELETE and the refused GET; a refused request is
        // logged too.
        QCOMPARE(lines.size(), 6);
        QVERIFY2(lines.at(1).contains(QStringLiteral(" PUT /remote.php/dav/files/bob/sub/new.txt 201 8 ")),
            qPrintable(lines.at(1)));
        // A folder that was passed in stays after the server stops, unlike the temporary one it
        // makes for itself.
        QVERIFY(QFileInfo(folder.filePath(QStringLiteral("made"))).isDir());
    }

    // Files edited, added or removed directly in the served folder show in the listings as they
    // are on disk: a changed file with its new size, time and ETag, and new ETags up the tree.
    void listingFollowsTheFilesOnDisk()
    {
        QTemporaryDir folder;
        QVERIFY(writeFile(folder.filePath(QStringLiteral("a.txt")), "hello"));
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub")));
        QVERIFY(writeFile(folder.filePath(QStringLiteral("sub/b.txt")), "deep"));
        StandaloneServer server(program, {folder.path()});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));

        QNetworkAccessManager manager;
        // Asks the server anew on each call, so a later result reflects the disk at that moment.
        const auto properties = [&](const QString &path) { return davProperties(manager, server, path); };
        const QStringList before = properties(QStringLiteral("a.txt"));
        const QStringList rootBefore = properties(QString());
        const QStringList subBefore = properties(QStringLiteral("sub"));
        // The five bytes of "hello".
        QCOMPARE(before.at(1), QStringLiteral("5"));

        QVERIFY(writeFile(folder.filePath(QStringLiteral("a.txt")), "hello, edited"));
        QFile edited(folder.filePath(QStringLiteral("a.txt")));
        QVERIFY(edited.open(QIODevice::ReadWrite));
        // Sets a known time after the write, so the listed date can be compared exactly:
        // 1700000000 is 22:13:20 on 14 November 2023. The file must be open for this call.
        QVERIFY(
            edited.setFileTime(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC), QFileDevice::FileModificationTime));
        edited.close();
        const QStringList after = properties(QStringLiteral("a.txt"));
        QVERIFY(after.at(0) != before.at(0));
        // "hello, edited" has 13 characters, so the size is that of the new content.
        QCOMPARE(after.at(1), QStringLiteral("13"));
        QCOMPARE(after.at(2), QStringLiteral("Tue, 14 Nov 2023 22:13:20 GMT"));
        // The change has to show in the folder above as well: a client that compares only the
        // root's ETag would otherwise never look further down.
        QVERIFY(properties(QString()).at(0) != rootBefore.at(0));
        // A folder the edit is not in keeps its ETag.
        QCOMPARE(properties(QStringLiteral("sub")), subBefore);
        const std::unique_ptr<QNetworkReply> get(waitFor(manager.get(server.request(QStringLiteral("a.txt")))));
        QCOMPARE(get->readAll(), QByteArray("hello, edited"));

        // Unchanged, nothing changes.
        QCOMPARE(properties(QStringLiteral("a.txt")), after);

        // One file is added and one removed before the next request, so the server has to notice
        // both at once.
        QVERIFY(writeFile(folder.filePath(QStringLiteral("sub/new.txt")), "new"));
        QVERIFY(QFile::remove(folder.filePath(QStringLiteral("sub/b.txt"))));
        QCOMPARE(properties(QStringLiteral("sub/new.txt")).at(1), QStringLiteral("3"));
        QCOMPARE(properties(QStringLiteral("sub/b.txt")), QStringList {QStringLiteral("missing")});
        // The size of a folder's listing does not matter here: adding and removing entries alone
        // must change its ETag.
        QVERIFY(properties(QStringLiteral("sub")).at(0) != subBefore.at(0));
    }

    // Folders made, renamed or removed on disk are followed with everything in them, and files in a
    // folder that moved (on disk or by a request) are still followed at its new place.
    void listingFollowsFoldersOnDisk()
    {
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub")));
        QVERIFY(writeFile(folder.filePath(QStringLiteral("sub/b.txt")), "deep"));
        StandaloneServer server(program, {folder.path()});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        QNetworkAccessManager manager;
        // The listed size, or "missing".
        const auto size = [&](const QString &path) {
            const QStringList properties = davProperties(manager, server, path);
            // davProperties() returns three entries for an existing item, with the size at 1, and
            // a single "missing" otherwise.
            return properties.size() > 1 ? properties.at(1) : properties.first();
        };
        const QString missing = QStringLiteral("missing");
        QCOMPARE(size(QStringLiteral("sub/b.txt")), QStringLiteral("4"));

        // Two levels appear between two requests, and the deep file is asked for directly without
        // listing the folders above it first.
        QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("new/deep")));
        QVERIFY(writeFile(folder.filePath(QStringLiteral("new/deep/c.txt")), "made"));
        QCOMPARE(size(QStringLiteral("new/deep/c.txt")), QStringLiteral("4"));
        // Edits a file in a folder that the server has only just discovered: it must go on
        // watching there, and list 17 bytes instead of 4.
        QVERIFY(writeFile(folder.filePath(QStringLiteral("new/deep/c.txt")), "made, then edited"));
        QCOMPARE(size(QStringLiteral("new/deep/c.txt")), QStringLiteral("17"));

        // Renaming on disk takes the files along without touching them, so the old path has to
        // vanish and the new one appear from the folder's name alone.
        QVERIFY(QDir(folder.path()).rename(QStringLiteral("sub"), QStringLiteral("renamed")));
        QCOMPARE(size(QStringLiteral("sub/b.txt")), missing);
        QCOMPARE(size(QStringLiteral("renamed/b.txt")), QStringLiteral("4"));
        QVERIFY(writeFile(folder.filePath(QStringLiteral("renamed/b.txt")), "edited"));
        QCOMPARE(size(QStringLiteral("renamed/b.txt")), QStringLiteral("6"));

        QNetworkRequest moveRequest = server.request(QStringLiteral("renamed"));
        // This time the server itself moves the folder; the edit that follows is made on disk at
        // the new place and must be seen there.
        moveRequest.setRawHeader("Destination", server.request(QStringLiteral("moved")).url().toEncoded());
        const std::unique_ptr<QNetworkReply> move(waitFor(manager.sendCustomRequest(moveRequest, "MOVE")));
        QCOMPARE(statusOf(move.get()), 201);
        QVERIFY(writeFile(folder.filePath(QStringLiteral("moved/b.txt")), "edited again"));
        QCOMPARE(size(QStringLiteral("moved/b.txt")), QStringLiteral("12"));
        QCOMPARE(size(QStringLiteral("renamed")), missing);

        // The folder is replaced by a file of the same name, with no request in between. The
        // server meets an item that changed its kind and has to drop what it knew below it.
        QVERIFY(QDir(folder.filePath(QStringLiteral("new"))).removeRecursively());
        QVERIFY(writeFile(folder.filePath(QStringLiteral("new")), "a file now"));
        QCOMPARE(size(QStringLiteral("new/deep/c.txt")), missing);
        // The ten characters of "a file now": the name is now listed as a file.
        QCOMPARE(size(QStringLiteral("new")), QStringLiteral("10"));
    }

    void storesUploadsWithTheirTimeAndPermissions_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("replaces");
        // The server keeps request bodies of up to 1 MiB in memory and spools larger ones.
        QTest::newRow("new, in memory") << qint64(1024) << false;
        QTest::newRow("replaced, in memory") << qint64(1024) << true;
        // 3 MiB is above the limit for keeping a body in memory, so these two rows take the path
        // through a spooled file.
        QTest::newRow("new, spooled") << qint64(3 * 1024 * 1024) << false;
        QTest::newRow("replaced, spooled") << qint64(3 * 1024 * 1024) << true;
    }

    void storesUploadsWithTheirTimeAndPermissions()
    {
        QFETCH(qint64, size);
        QFETCH(bool, replaces);
        QTemporaryDir folder;
        const QString stored = folder.filePath(QStringLiteral("f.bin"));
        // With an old file in place the upload has to replace it; its content is shorter than the
        // new one and must not survive in any part.
        if (replaces)
            QVERIFY(writeFile(stored, "the old content"));
        StandaloneServer server(program, {folder.path(), QStringLiteral("--quiet")});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));

        QByteArray content(size, Qt::Uninitialized);
        // The pattern repeats every 23 bytes, which divides no power of two. Blocks that were
        // swapped, repeated or lost would therefore not match, as they could with a uniform
        // filling.
        for (qint64 i = 0; i < size; ++i)
            content[i] = char('a' + i % 23);
        auto request = server.request(QStringLiteral("f.bin"));
        request.setRawHeader("X-VU-Mtime", "1600000000");
        QNetworkAccessManager manager;
        auto put = waitFor(manager.put(request, content));
        QCOMPARE(statusOf(put), replaces ? 204 : 201);
        delete put;

        QCOMPARE(readFile(stored), content);
        const QFileInfo info(stored);
        QCOMPARE(info.lastModified().toSecsSinceEpoch(), 1600000000);
        // The mask keeps the nine bits for owner, group and others; permissions() can also report
        // what the current user may do, which would disturb the comparison.
        constexpr auto everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
            | QFileDevice::WriteOther | QFileDevice::ExeOther;
        // Readable by everyone and writable by the owner, the same for uploads kept in memory and
        // for spooled ones.
        QCOMPARE(info.permissions() & everyone,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        // Nothing is left beside the file.
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList {QStringLiteral("f.bin")});
        QVERIFY(server.stop());
    }

    void temporaryFolderGoesAwayOnStop()
    {
        // Without a folder argument the server makes one of its own and reports its path and the
        // generated password in the first line.
        StandaloneServer server(program, {QStringLiteral("--quiet")});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        QVERIFY(server.password.size() >= 16);
        QVERIFY(QFileInfo(server.folder).isDir());
        QNetworkAccessManager manager;
        delete waitFor(manager.put(server.request(QStringLiteral("f.txt")), QByteArray("x")));
        // The upload shows that the folder is really the one being served, and that it is not
        // empty when it has to be removed.
        QVERIFY(QFile::exists(server.folder + QStringLiteral("/f.txt")));
        QVERIFY(server.stop());
        // With --quiet nothing follows the first line, which was read when the server started.
        QVERIFY(server.process.readAllStandardOutput().isEmpty());
        QVERIFY(!QFileInfo::exists(server.folder));
    }

    void refusesWhatItCannotServe_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("missing folder") << QStringList {QStringLiteral("/nonexistent/folder")};
        // Ports end at 65535.
        QTest::newRow("bad port") << QStringList {QStringLiteral("--port"), QStringLiteral("70000")};
        QTest::newRow("bad capability") << QStringList {QStringLiteral("--capability"), QStringLiteral("dav/chunking")};
        // The first line separates its fields with spaces.
        QTest::newRow("password with a space") << QStringList {QStringLiteral("--password"), QStringLiteral("a b")};
    }

    // The program is started directly and not through StandaloneServer, because the test looks at
    // its exit code and its error output.
    void refusesWhatItCannotServe()
    {
        QFETCH(QStringList, arguments);
        QProcess process;
        process.start(program, arguments);
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), 2);
        // The reason goes to the error stream only. Whoever waits for the first line must not take
        // an error message for it.
        QVERIFY(process.readAllStandardOutput().isEmpty());
        QVERIFY(!process.readAllStandardError().isEmpty());
    }

    void faultsFromControlCommands_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("bodyStart");
        // How many requests the fault applies to; -1 means that it stays until it is cleared.
        QTest::addColumn<int>("times");
        QTest::newRow("locked") << QStringLiteral("status:423") << 423 << QByteArray("<?xml") << 1;
        QTest::newRow("too many requests") << QStringLiteral("status:429") << 429 << QByteArray("<?xml") << 1;
        QTest::newRow("storage full") << QStringLiteral("status:507") << 507 << QByteArray("<?xml") << 1;
        // The status still says success while the body is an HTML page, so a client that trusts
        // the status alone would try to parse it.
        QTest::newRow("not XML") << QStringLiteral("not-xml") << 207 << QByteArray("<!DOCTYPE html>") << 1;
        // Only the time of the answer changes; the answer itself is the regular one.
        QTest::newRow("delayed") << QStringLiteral("delayed:20") << 207 << QByteArray("<?xml") << 1;
        // Every time: the network layer sends a request again once when the connection drops.
        QTest::newRow("dropped") << QStringLiteral("drop") << 0 << QByteArray() << -1;
    }

    void faultsFromControlCommands()
    {
        QFETCH(QString, fault);
        QFETCH(int, status);
        QFETCH(QByteArray, bodyStart);
        QFETCH(int, times);
        StandaloneServer server(program, {});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        QString error;
        QVERIFY2(
            server.control(
                QStringLiteral("fault %1 %2 PROPFIND %3").arg(fault).arg(times).arg(server.davPath(QString())), &error),
            qPrintable(error));

        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> faulty(
            waitFor(manager.sendCustomRequest(server.request(QString()), "PROPFIND")));
        QCOMPARE(statusOf(faulty.get()), status);
        // For the dropped connection the expected start is empty and matches anything, so that row
        // is decided by the status 0 alone.
        QVERIFY(faulty->readAll().startsWith(bodyStart));
        // A fault that applies every time is still active here, so there is no regular answer to
        // wait for.
        if (times != 1)
            return;
        // The fault was for one request.
        std::unique_ptr<QNetworkReply> next(waitFor(manager.sendCustomRequest(server.request(QString()), "PROPFIND")));
        QCOMPARE(statusOf(next.get()), 207);
    }

    void faultForEveryRequestUntilCleared()
    {
        StandaloneServer server(program, {});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        // The star in place of the method covers all of them, and the one at the end covers what
        // lies below the folder. The space in the folder's name must not break the command apart.
        QVERIFY(server.control(QStringLiteral("fault status:503 -1 * %1*").arg(server.davPath(QStringLiteral("a b")))));
        QNetworkAccessManager manager;
        // The second round shows that the first request did not use up the fault.
        for (int i = 0; i < 2; ++i) {
            std::unique_ptr<QNetworkReply> put(waitFor(manager.put(server.request(QStringLiteral("a b/c.txt")), "c")));
            QCOMPARE(statusOf(put.get()), 503);
        }
        // A path outside the pattern is served as usual while the fault is active.
        std::unique_ptr<QNetworkReply> other(waitFor(manager.put(server.request(QStringLiteral("other.txt")), "o")));
        QCOMPARE(statusOf(other.get()), 201);
        QVERIFY(server.control(QStringLiteral("clear-faults")));
        // Creating the folder succeeds, so the fault is gone and the refused uploads before it
        // left no folder of that name behind.
        std::unique_ptr<QNetworkReply> mkcol(
            waitFor(manager.sendCustomRequest(server.request(QStringLiteral("a b")), "MKCOL")));
        QCOMPARE(statusOf(mkcol.get()), 201);
    }

    void appliedThenHanging()
    {
        // The server stores the upload and never answers it.
        StandaloneServer server(program, {});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        QVERIFY(
            server.control(QStringLiteral("fault applied-hang 1 PUT %1").arg(server.davPath(QStringLiteral("a.txt")))));
        QNetworkAccessManager manager;
        // Not passed to waitFor(), since no answer will come. Destroying the reply at the end of
        // the test gives up the request.
        std::unique_ptr<QNetworkReply> put(manager.put(server.request(QStringLiteral("a.txt")), QByteArray("stored")));
        // The stored file is the only sign that the upload was carried out, so the disk is polled
        // for it. Once it is there, the reply must still be open.
        QTRY_COMPARE(readFile(server.folder + QStringLiteral("/a.txt")), QByteArray("stored"));
        QVERIFY(!put->isFinished());
    }

    void refusedControlCommands_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown fault") << QStringLiteral("fault bogus 1 GET /x")
                                       << QStringLiteral("unknown fault bogus");
        QTest::newRow("no number") << QStringLiteral("fault status:x 1 GET /x")
                                   << QStringLiteral("x is no number in the fault status:x");
        QTest::newRow("number missing") << QStringLiteral("fault trickled:10 1 GET /x")
                                        << QStringLiteral("the fault trickled needs 2 numbers");
        // A count must be positive, or -1 for no limit; 0 would be a fault that never happens.
        QTest::newRow("no count") << QStringLiteral("fault drop 0 GET /x") << QStringLiteral("invalid count 0");
        // With a field missing, the whole line is reported as unknown.
        QTest::newRow("no path") << QStringLiteral("fault drop 1 GET")
                                 << QStringLiteral("unknown command fault drop 1 GET");
        QTest::newRow("unknown command") << QStringLiteral("explode") << QStringLiteral("unknown command explode");
        // The command itself is known, but this server was started without --push.
        QTest::newRow("push without a channel")
            << QStringLiteral("push notify_file") << QStringLiteral("no push channel (start with --push)");
    }

    void refusedControlCommands()
    {
        QFETCH(QString, command);
        QFETCH(QString, error);
        StandaloneServer server(program, {});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        QString reason;
        // The reason is part of the contract: it is compared word for word below, so a changed
        // text in the server has to be changed in the data rows too.
        QVERIFY(!server.control(command, &reason));
        QCOMPARE(reason, error);
        // The server goes on serving.
        QVERIFY(server.control(QStringLiteral("clear-faults")));
    }

    void accountEndpointsAndTheirCommands()
    {
        StandaloneServer server(program, {QStringLiteral("--quiet")});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        QNetworkAccessManager manager;
        // Starts from server.request() because that request carries the credentials, then replaces
        // its address. With an ETag the request becomes conditional and may be answered with 304.
        const auto ocs = [&](const QString &path, const QByteArray &etag = {}) {
            QNetworkRequest request = server.request(QString());
            request.setUrl(server.url.resolved(QUrl(path + QStringLiteral("?format=json"))));
            request.setRawHeader("OCS-APIREQUEST", "true");
            if (!etag.isEmpty())
                request.setRawHeader("If-None-Match", etag);
            return std::unique_ptr<QNetworkReply>(waitFor(manager.get(request)));
        };
        // Reads the body to its end, so it can be used once per reply; a second call on the same
        // reply would find nothing to parse.
        const auto data = [](QNetworkReply *reply) {
            return QJsonDocument::fromJson(reply->readAll())[QLatin1String("ocs")][QLatin1String("data")];
        };
        // Built from a plain request without credentials, because these endpoints identify the
        // caller by the token in the form.
        const auto post = [&](const QString &path, const QByteArray &body) {
            QNetworkRequest request(server.url.resolved(QUrl(path)));
            request.setHeader(
                QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
            return std::unique_ptr<QNetworkReply>(waitFor(manager.post(request, body)));
        };
        const QString terms = QStringLiteral("ocs/v2.php/apps/terms_of_service/terms");

        QCOMPARE(data(ocs(terms).get())[QLatin1String("hasSigned")].toBool(), true);
        QVERIFY(server.control(QStringLiteral("terms unsigned")));
        // The command changes the state of the running server, so the same request gives another
        // answer without a restart.
        QCOMPARE(data(ocs(terms).get())[QLatin1String("hasSigned")].toBool(), false);

        const auto apps = ocs(QStringLiteral("ocs/v2.php/core/navigation/apps"));
        // The header is read before data() takes the body; it is sent back below to get the 304.
        const QByteArray etag = apps->rawHeader("ETag");
        QVERIFY(!etag.isEmpty());
        QCOMPARE(data(apps.get()).toArray().size(), 1);
        QCOMPARE(statusOf(ocs(QStringLiteral("ocs/v2.php/core/navigation/apps"), etag).get()), 304);

        const QJsonObject user = data(ocs(QStringLiteral("ocs/v1.php/cloud/user")).get()).toObject();
        QVERIFY(user.value(QLatin1String("quota")).toObject().contains(QLatin1String("used")));
        // The second API version answers with its own status fields.
        const auto userV2 = ocs(QStringLiteral("ocs/v2.php/cloud/user"));
        const QJsonValue ocsV2 = QJsonDocument::fromJson(userV2->readAll())[QLatin1String("ocs")];
        QCOMPARE(ocsV2[QLatin1String("meta")][QLatin1String("status")].toString(), QStringLiteral("ok"));
        QCOMPARE(ocsV2[QLatin1String("meta")][QLatin1String("statuscode")].toInt(), 200);
        // The user that the server sets up when none is named on the command line.
        QCOMPARE(ocsV2[QLatin1String("data")][QLatin1String("id")].toString(), QStringLiteral("alice"));

        QVERIFY(server.control(QStringLiteral("maintenance string")));
        const auto status
            = waitFor(manager.get(QNetworkRequest(server.url.resolved(QUrl(QStringLiteral("status.php"))))));
        // The value is the text "true" and not a JSON boolean, for which toString() would give an
        // empty string. Clients have to cope with both forms.
        QCOMPARE(QJsonDocument::fromJson(status->readAll())[QLatin1String("maintenance")].toString(),
            QStringLiteral("true"));
        delete status;

        // Before any wipe command a token gets the answer false.
        QCOMPARE(post(QStringLiteral("index.php/core/wipe/check"), "token=a%20b")->readAll(),
            QByteArray(R"({"wipe":false})"));
        QVERIFY(server.control(QStringLiteral("wipe a%20b")));
        QVERIFY(server.control(QStringLiteral("wipe a")));
        QCOMPARE(
            post(QStringLiteral("index.php/core/wipe/check"), "token=a")->readAll(), QByteArray(R"({"wipe":true})"));
        // Confirming a wipe without naming a token is a bad request.
        QCOMPARE(statusOf(post(QStringLiteral("index.php/core/wipe/success"), "other=1").get()), 400);

        // The fields are the status, the count, the method, the path and the target.
        QVERIFY(server.control(QStringLiteral("redirect 302 1 GET /index.php/204 https://elsewhere.test/")));
        QNetworkRequest probeRequest(server.url.resolved(QUrl(QStringLiteral("index.php/204"))));
        // The redirect itself is under test. Followed automatically, the request would go to a
        // host that does not exist and its status would be lost.
        probeRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        const auto probe = waitFor(manager.get(probeRequest));
        QCOMPARE(statusOf(probe), 302);
        QCOMPARE(probe->rawHeader("Location"), QByteArray("https://elsewhere.test/"));
        delete probe;
        // This fault stands for a specific server answer and not just a status: a 403 whose body
        // names the exception.
        QVERIFY(server.control(QStringLiteral("fault terms-not-signed 1 PROPFIND %1").arg(server.davPath(QString()))));
        QNetworkRequest propfind = server.request(QString());
        const auto refused = waitFor(manager.sendCustomRequest(propfind, "PROPFIND"));
        QCOMPARE(statusOf(refused), 403);
        QVERIFY(refused->readAll().contains("TermsNotSignedException"));
        delete refused;
    }

    void trayEndpointsAndTheirCommands()
    {
        StandaloneServer server(program, {QStringLiteral("--quiet")});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        QNetworkAccessManager manager;
        // Returns only the data part of the answer. The reply is deleted when the lambda returns,
        // which is fine because the JSON value does not refer to it.
        const auto get = [&](const QString &path) {
            QNetworkRequest request = server.request(QString());
            request.setUrl(server.url.resolved(QUrl(path)));
            request.setRawHeader("OCS-APIREQUEST", "true");
            const std::unique_ptr<QNetworkReply> reply(waitFor(manager.get(request)));
            return QJsonDocument::fromJson(reply->readAll())[QLatin1String("ocs")][QLatin1String("data")];
        };
        const QString call = QStringLiteral("ocs/v2.php/apps/chirra/api/v4/call/t1?format=json");
        const QString groupFolders = QStringLiteral("index.php/apps/groupfolders/folders?format=json&applicable=1");

        QVERIFY(get(call).toArray().isEmpty());
        // The first word is the conversation's token and the others are the participants, listed
        // in the order given.
        QVERIFY(server.control(QStringLiteral("call t1 bob carol")));
        QCOMPARE(get(call).toArray().size(), 2);
        QCOMPARE(get(call).toArray().at(1)[QLatin1String("actorId")].toString(), QStringLiteral("carol"));
        // The token without names empties the call again.
        QVERIFY(server.control(QStringLiteral("call t1")));
        QVERIFY(get(call).toArray().isEmpty());

        QVERIFY(get(groupFolders).toArray().isEmpty());
        // The name is the rest of the line and may contain spaces, so it has to come last.
        QVERIFY(server.control(QStringLiteral("groupfolder 3 Team Folder")));
        // With no group folder the data is an empty array, but with one it is an object whose keys
        // are the folder ids. A client has to accept both shapes.
        QCOMPARE(get(groupFolders)[QLatin1String("3")][QLatin1String("mount_point")].toString(),
            QStringLiteral("Team Folder"));
        QString reason;
        // The id has to be a number, since it becomes the key looked up above.
        QVERIFY(!server.control(QStringLiteral("groupfolder x Team"), &reason));
        QCOMPARE(reason, QStringLiteral("invalid group folder id x"));
    }

    // Edit locally: a token confirmed for one file, file locking withdrawn, another user's lock.
    void editLocallyCommands()
    {
        QTemporaryDir folder;
        QVERIFY(writeFile(folder.filePath(QStringLiteral("a b.txt")), "hello"));
        StandaloneServer server(program, {folder.path(), QStringLiteral("--quiet")});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        QNetworkAccessManager manager;
        const QString token(128, QLatin1Char('t'));
        // Asks whether the token is valid for the path and returns just the status: 200 if so, 404
        // if not.
        const auto verify = [&](const QString &path) {
            QNetworkRequest request = server.request(QString());
            QUrl url
                = server.url.resolved(QUrl(QStringLiteral("ocs/v2.php/apps/files/api/v1/openlocaleditor/") + token));
            // The path is percent-encoded completely, as it contains a slash and a space and is
            // put into the query by hand.
            url.setQuery(QStringLiteral("format=json&path=") + QString::fromLatin1(QUrl::toPercentEncoding(path)));
            request.setUrl(url);
            request.setRawHeader("OCS-APIREQUEST", "true");
            const std::unique_ptr<QNetworkReply> reply(waitFor(manager.post(request, QByteArray())));
            return statusOf(reply.get());
        };
        // The header asks for a lock held by the user, on the same file that the control command
        // further down locks for somebody else.
        const auto lock = [&] {
            QNetworkRequest request = server.request(QStringLiteral("a b.txt"));
            request.setRawHeader("X-User-Lock", "1");
            const std::unique_ptr<QNetworkReply> reply(waitFor(manager.sendCustomRequest(request, "LOCK")));
            return statusOf(reply.get());
        };
        const auto capabilities = [&] {
            QNetworkRequest request = server.request(QString());
            request.setUrl(server.url.resolved(QUrl(QStringLiteral("ocs/v1.php/cloud/capabilities?format=json"))));
            request.setRawHeader("OCS-APIREQUEST", "true");
            const std::unique_ptr<QNetworkReply> reply(waitFor(manager.get(request)));
            return QJsonDocument::fromJson(reply->readAll())[QLatin1String("ocs")][QLatin1String("data")]
                                                            [QLatin1String("capabilities")][QLatin1String("files")]
                                                                .toObject();
        };

        // Nothing has been registered yet, so the token is unknown.
        QCOMPARE(verify(QStringLiteral("/a b.txt")), 404);
        // The command takes the path relative to the served folder, while the request names it
        // with a leading slash; both mean the same file.
        QVERIFY(server.control(QStringLiteral("editlocally ") + token + QStringLiteral(" a b.txt")));
        QCOMPARE(verify(QStringLiteral("/a b.txt")), 200);
        // The token opens one file only. The same token with another path is refused like an
        // unknown one.
        QCOMPARE(verify(QStringLiteral("/other.txt")), 404);

        QVERIFY(capabilities().contains(QLatin1String("locking")));
        // Clients decide by the presence of this capability whether to offer locking, so it has to
        // be absent when off, not merely set to false.
        QVERIFY(server.control(QStringLiteral("locking off")));
        QVERIFY(!capabilities().contains(QLatin1String("locking")));
        QVERIFY(server.control(QStringLiteral("locking on")));
        QVERIFY(capabilities().contains(QLatin1String("locking")));

        QVERIFY(server.control(QStringLiteral("lock carol a b.txt")));
        // Another user holds the lock, so the request is answered with 423.
        QCOMPARE(lock(), 423);
        QString reason;
        // Only an existing file can be locked, and the refusal names the one that was asked for.
        QVERIFY(!server.control(QStringLiteral("lock carol gone.txt"), &reason));
        QCOMPARE(reason, QStringLiteral("no file gone.txt"));
    }

    // What the file manager's menu and commands reach: a web editor for a type and the page that
    // opens a file in it, and a received share that the listing marks and that deleting the item leaves.
    void fileManagerEndpoints()
    {
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("A")));
        StandaloneServer server(program, {folder.path(), QStringLiteral("--quiet")});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        QNetworkAccessManager manager;
        const auto ocs = [&](const QByteArray &verb, const QString &path) {
            QNetworkRequest request = server.request(QString());
            request.setUrl(server.url.resolved(QUrl(path)));
            request.setRawHeader("OCS-APIREQUEST", "true");
            const std::unique_ptr<QNetworkReply> reply(waitFor(manager.sendCustomRequest(request, verb)));
            return QJsonDocument::fromJson(reply->readAll())[QLatin1String("ocs")][QLatin1String("data")];
        };
        // The ETag of the editor list, which the capabilities carry so that a client can tell
        // whether to fetch the list again.
        const auto editorsEtag = [&] {
            return ocs("GET", QStringLiteral("ocs/v1.php/cloud/capabilities?format=json"))[QLatin1String(
                "capabilities")][QLatin1String("files")][QLatin1String("directEditing")][QLatin1String("etag")]
                .toString();
        };
        const QString editing = QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing");
        const QString etag = editorsEtag();
        QVERIFY(!etag.isEmpty());
        QVERIFY(ocs("GET", editing + QStringLiteral("?format=json"))[QLatin1String("editors")].toObject().isEmpty());
        // The fields are the id, the type and the name; the name takes the rest of the line.
        QVERIFY(server.control(QStringLiteral("editor text text/plain Plain Text")));
        const QJsonValue editor
            = ocs("GET", editing + QStringLiteral("?format=json"))[QLatin1String("editors")][QLatin1String("text")];
        QCOMPARE(editor[QLatin1String("name")].toString(), QStringLiteral("Plain Text"));
        QCOMPARE(editor[QLatin1String("mimetypes")].toArray(), QJsonArray({QStringLiteral("text/plain")}));
        // Adding an editor must change the ETag, or a client that has stored the old list would
        // never ask for the new one.
        QVERIFY(editorsEtag() != etag);
        QCOMPARE(
            ocs("POST", editing + QStringLiteral("/open?format=json&path=/a.txt&editorId=text"))[QLatin1String("url")]
                .toString(),
            QStringLiteral("https://editor.invalid/edit"));

        // Asks for this one property by name, with a namespace prefix that the answer repeats and
        // the search below depends on.
        const auto permissions = [&] {
            QNetworkRequest request = server.request(QStringLiteral("A"));
            request.setRawHeader("Depth", "0");
            const std::unique_ptr<QNetworkReply> reply(waitFor(manager.sendCustomRequest(request, "PROPFIND",
                QByteArray("<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\" xmlns:vu=\"http://merrixdesk.org/ns\">"
                           "<d:prop><vu:permissions/></d:prop></d:propfind>"))));
            const QByteArray body = reply->readAll();
            // The opening tag has 16 characters, so start is the first one after it. When the tag
            // is missing, indexOf() gives -1 and start becomes 15, which the next line recognizes.
            const qsizetype start = body.indexOf("<vu:permissions>") + 16;
            return start < 16 ? QByteArray("<none>") : body.mid(start, body.indexOf("</vu:permissions>") - start);
        };
        const auto receivedShares = [&] {
            return ocs("GET",
                QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/shares?format=json&path=/A&shared_with_me=true"))
                .toArray()
                .size();
        };
        // The letter S marks an item that was shared with the user; an ordinary folder must not
        // have it.
        QVERIFY(!permissions().contains('S'));
        QVERIFY(server.control(QStringLiteral("received 31 A")));
        QVERIFY2(permissions().contains('S'), permissions().constData());
        QCOMPARE(receivedShares(), 1);
        // For a received share a DELETE succeeds like any other. The folder made afterwards under
        // the same name shows that the share went with it.
        const std::unique_ptr<QNetworkReply> left(
            waitFor(manager.sendCustomRequest(server.request(QStringLiteral("A")), "DELETE")));
        QCOMPARE(statusOf(left.get()), 204);
        // A new folder of that name is no share.
        const std::unique_ptr<QNetworkReply> again(
            waitFor(manager.sendCustomRequest(server.request(QStringLiteral("A")), "MKCOL")));
        QCOMPARE(statusOf(again.get()), 201);
        QCOMPARE(receivedShares(), 0);
    }

    void activityStreamAndItsCommands()
    {
        StandaloneServer server(program, {QStringLiteral("--quiet")});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        QNetworkAccessManager manager;
        const auto ocs = [&](const QString &path, const QString &query = QString()) {
            QNetworkRequest request = server.request(QString());
            request.setUrl(server.url.resolved(QUrl(path + QStringLiteral("?format=json") + query)));
            request.setRawHeader("OCS-APIREQUEST", "true");
            const std::unique_ptr<QNetworkReply> reply(waitFor(manager.get(request)));
            return QJsonDocument::fromJson(reply->readAll())[QLatin1String("ocs")][QLatin1String("data")];
        };
        // The capability shows whether the app is present; the client has no other sign of it
        // before it asks for the stream.
        const auto hasActivityApp = [&] {
            return ocs(QStringLiteral("ocs/v2.php/cloud/capabilities"))[QLatin1String("capabilities")]
                .toObject()
                .contains(QLatin1String("activity"));
        };
        const QString stream = QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity");

        QVERIFY(!hasActivityApp());
        QVERIFY(server.control(QStringLiteral("activities on")));
        QVERIFY(hasActivityApp());
        // Adds 60 entries, numbered from 1 to 60.
        QVERIFY(server.control(QStringLiteral("activities add 60 0")));
        const QJsonArray first = ocs(stream, QStringLiteral("&since=0&limit=50&previews=true")).toArray();
        // The stream is newest first and limited to 50, so this page holds the ids 60 down to 11.
        QCOMPARE(first.size(), 50);
        QCOMPARE(first.first()[QLatin1String("activity_id")].toInteger(), 60);
        QCOMPARE(first.first()[QLatin1String("previews")].toArray().size(), 1);
        // The id given as since is where the last page ended; the entries older than 11 follow,
        // which are 10 down to 1.
        const QJsonArray second = ocs(stream, QStringLiteral("&since=11&limit=50")).toArray();
        QCOMPARE(second.size(), 10);
        // Previews are part of an entry only when the request asks for them, as the first one did.
        QVERIFY(!second.first().toObject().contains(QLatin1String("previews")));

        // Adds entries whose content a client should not take at face value. The server passes on
        // the unknown action type and the name with parent folders unchanged.
        QVERIFY(server.control(QStringLiteral("activities hostile")));
        const QJsonArray hostile = ocs(stream, QStringLiteral("&since=0&limit=2")).toArray();
        QCOMPARE(hostile.at(0)[QLatin1String("actions")].toArray().first()[QLatin1String("type")].toString(),
            QStringLiteral("BLACKLIST_FOLDER"));
        QCOMPARE(hostile.at(1)[QLatin1String("object_name")].toString(), QStringLiteral("../../.bashrc"));

        QString reason;
        QVERIFY(!server.control(QStringLiteral("activities add x 0"), &reason));
        QCOMPARE(reason, QStringLiteral("invalid activities command activities add x 0"));
        QVERIFY(server.control(QStringLiteral("activities off")));
        QVERIFY(!hasActivityApp());

        // The user's avatar, as both kinds of server serve it.
        const QString user = server.davPath(QString()).section(u'/', 4, 4);
        for (const QString &path : {QStringLiteral("index.php/avatar/%1/64").arg(user),
                 QStringLiteral("remote.php/dav/avatars/%1/64.png").arg(user)}) {
            QNetworkRequest request = server.request(QString());
            request.setUrl(server.url.resolved(QUrl(path)));
            const std::unique_ptr<QNetworkReply> avatar(waitFor(manager.get(request)));
            QCOMPARE(statusOf(avatar.get()), 200);
            // A PNG file starts with these bytes; the hex escape ends before the P because that is
            // no hex digit.
            QVERIFY(avatar->readAll().startsWith("\x89PNG"));
        }
    }

    void notificationsAndTheirCommands()
    {
        StandaloneServer server(program, {QStringLiteral("--quiet")});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        QNetworkAccessManager manager;
        // Takes the method as a parameter because the notifications' own buttons decide which one
        // to use.
        const auto send = [&](const QByteArray &verb, const QString &path, const QByteArray &etag = {}) {
            QNetworkRequest request = server.request(QString());
            request.setUrl(server.url.resolved(QUrl(path)));
            request.setRawHeader("OCS-APIREQUEST", "true");
            if (!etag.isEmpty())
                request.setRawHeader("If-None-Match", etag);
            return std::unique_ptr<QNetworkReply>(waitFor(manager.sendCustomRequest(request, verb)));
        };
        const QString list = QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications");

        QVERIFY(server.control(QStringLiteral("notifications on")));
        // The order matters: the list keeps it, and the checks below refer to the entries by
        // position.
        for (const QString &kind : {QStringLiteral("chat"), QStringLiteral("call"), QStringLiteral("undated-call"),
                 QStringLiteral("share"), QStringLiteral("actions")})
            QVERIFY(server.control(QStringLiteral("notifications add ") + kind));
        const auto listed = send("GET", list + QStringLiteral("?format=json"));
        QCOMPARE(statusOf(listed.get()), 200);
        const QByteArray etag = listed->rawHeader("ETag");
        QVERIFY(!etag.isEmpty());
        const QJsonArray notifications
            = QJsonDocument::fromJson(listed->readAll())[QLatin1String("ocs")][QLatin1String("data")].toArray();
        QCOMPARE(notifications.size(), 5);
        QCOMPARE(notifications.at(0)[QLatin1String("object_id")].toString(), QStringLiteral("token/123"));
        // Position 2 is the call without a date. Its time is empty, so a client cannot work out
        // its age.
        QVERIFY(notifications.at(2)[QLatin1String("datetime")].toString().isEmpty());
        QCOMPARE(statusOf(send("GET", list + QStringLiteral("?format=json"), etag).get()), 304);

        // Each button of the "actions" notification answers with its own OCS status, in XML.
        const QJsonArray actions = notifications.at(4)[QLatin1String("actions")].toArray();
        QCOMPARE(actions.size(), 4);
        for (const auto &action : actions) {
            const QUrl link(action[QLatin1String("link")].toString());
            QCOMPARE(link.port(), server.url.port());
            // The button's type is the HTTP method to use. Only the path of its link is requested,
            // without a format, so the answer comes in XML and not in JSON.
            const auto answer = send(action[QLatin1String("type")].toString().toLatin1(), link.path());
            QVERIFY(answer->readAll().startsWith("<?xml version=\"1.0\"?>"));
        }

        QCOMPARE(statusOf(send("DELETE", list + QStringLiteral("/1")).get()), 200);
        // The first DELETE removed the notification, so the second finds nothing under that id.
        QCOMPARE(statusOf(send("DELETE", list + QStringLiteral("/1")).get()), 404);
        // The reply to a chat message is returned as the new message, with the text that was sent.
        const auto chat = send(
            "POST", QStringLiteral("ocs/v2.php/apps/chirra/api/v1/chat/token?format=json&message=hi&replyTo=123"));
        QCOMPARE(QJsonDocument::fromJson(
                     chat->readAll())[QLatin1String("ocs")][QLatin1String("data")][QLatin1String("message")]
                     .toString(),
            QStringLiteral("hi"));

        QVERIFY(server.control(QStringLiteral("notifications clear")));
        // After clearing, the request still succeeds with an empty list; the app itself stays
        // enabled.
        QCOMPARE(QJsonDocument::fromJson(send("GET", list + QStringLiteral("?format=json"))
                                             ->readAll())[QLatin1String("ocs")][QLatin1String("data")]
                     .toArray()
                     .size(),
            0);
        QString reason;
        QVERIFY(!server.control(QStringLiteral("notifications add nothing"), &reason));
        QCOMPARE(reason, QStringLiteral("invalid notifications command add nothing"));
    }

    void actsAsAProxyThatAsksForCredentials()
    {
        StandaloneServer server(program,
            {QStringLiteral("--quiet"), QStringLiteral("--proxy-user"), QStringLiteral("p"),
                QStringLiteral("--proxy-password"), QStringLiteral("q")});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        QNetworkAccessManager manager;
        // The server acts as the proxy on the same port on which it serves files.
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.url.port()));
        int asked = 0;
        // The signal is delivered while the manager waits, so the slot has to fill in the
        // authenticator before it returns.
        QObject::connect(&manager, &QNetworkAccessManager::proxyAuthenticationRequired,
            [&asked](const QNetworkProxy &, QAuthenticator *authenticator) {
                ++asked;
                authenticator->setUser(QStringLiteral("p"));
                authenticator->setPassword(QStringLiteral("q"));
            });
        // The host name does not have to exist: with an HTTP proxy the client passes the whole
        // address on and does not look the name up.
        const auto reply = waitFor(manager.get(QNetworkRequest(QUrl(QStringLiteral("http://server.test/status.php")))));
        QCOMPARE(statusOf(reply), 200);
        // Asked once: the credentials were accepted at the first attempt. A second call would mean
        // that they had been refused.
        QCOMPARE(asked, 1);
        delete reply;
    }

    void https()
    {
        StandaloneServer server(program, {QStringLiteral("--https"), QStringLiteral("--quiet")});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        QCOMPARE(server.url.scheme(), QStringLiteral("https"));
        QNetworkAccessManager manager;
        // Without this slot an error about the server's certificate would end the request before
        // there is a status to check.
        connect(&manager, &QNetworkAccessManager::sslErrors, this,
            [](QNetworkReply *reply, const QList<QSslError> &errors) { reply->ignoreSslErrors(errors); });
        auto reply = waitFor(manager.sendCustomRequest(server.request(QString()), "PROPFIND"));
        QCOMPARE(statusOf(reply), 207);
        delete reply;
        // The collection endpoint of the usage analytics, beside the file server.
        QNetworkRequest hit(server.request(QString()));
        // Only the address is replaced, so this goes to the same server and port as the file
        // requests.
        hit.setUrl(server.url.resolved(QUrl(QStringLiteral("/g/collect?v=2&en=login"))));
        std::unique_ptr<QNetworkReply> collected(waitFor(manager.post(hit, QByteArray())));
        QCOMPARE(statusOf(collected.get()), 204);
        QVERIFY(server.stop());
    }

    // The server that requires a client certificate writes one for the user, protected by the user's password.
    void httpsWithAClientCertificate()
    {
        QTemporaryDir dir;
        const QString bundlePath = dir.filePath(QStringLiteral("client.p12"));
        StandaloneServer server(program,
            {QStringLiteral("--https"), QStringLiteral("--quiet"), QStringLiteral("--client-certificate"), bundlePath});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        QFile bundle(bundlePath);
        QVERIFY(bundle.open(QIODevice::ReadOnly));
        QSslKey key;
        QSslCertificate certificate;
        // Fails when the password does not fit, so it also shows that the bundle is protected by
        // the user's password. The null pointer stands for further certificates that are not
        // wanted.
        QVERIFY(QSslCertificate::importPkcs12(&bundle, &key, &certificate, nullptr, server.password.toUtf8()));
        // The certificate is issued to the user by name.
        QCOMPARE(certificate.subjectInfo(QSslCertificate::CommonName), QStringList {server.user});

        QNetworkAccessManager manager;
        connect(&manager, &QNetworkAccessManager::sslErrors, this,
            [](QNetworkReply *reply, const QList<QSslError> &errors) { reply->ignoreSslErrors(errors); });
        // The request without a certificate carries valid credentials, so it is the missing
        // certificate that makes it fail.
        std::unique_ptr<QNetworkReply> refused(
            waitFor(manager.sendCustomRequest(server.request(QString()), "PROPFIND")));
        QVERIFY(refused->error() != QNetworkReply::NoError);
        // The connection ended before any HTTP answer, so there is no status such as 401 or 403.
        QCOMPARE(statusOf(refused.get()), 0);

        // A manager of its own: connections made for the refused request keep their TLS configuration.
        QNetworkAccessManager withCertificate;
        connect(&withCertificate, &QNetworkAccessManager::sslErrors, this,
            [](QNetworkReply *reply, const QList<QSslError> &errors) { reply->ignoreSslErrors(errors); });
        QNetworkRequest request = server.request(QString());
        // Starts from the request's own configuration, so only the certificate and its key are
        // added.
        QSslConfiguration configuration = request.sslConfiguration();
        configuration.setLocalCertificate(certificate);
        configuration.setPrivateKey(key);
        request.setSslConfiguration(configuration);
        std::unique_ptr<QNetworkReply> reply(waitFor(withCertificate.sendCustomRequest(request, "PROPFIND")));
        QCOMPARE(statusOf(reply.get()), 207);
        QVERIFY(server.stop());

        // A client certificate makes sense only over TLS, so the server refuses to start with this
        // option alone.
        StandaloneServer plain(program, {QStringLiteral("--client-certificate"), bundlePath});
        QVERIFY(!plain.isRunning());
    }

    void servesTheUpdateCheck()
    {
        QTemporaryDir work;
        const QString feedFile = work.filePath(QStringLiteral("feed.xml"));
        // The server hands out the file's bytes as they are, so the content only has to be
        // recognizable.
        const QByteArray feed = "<brivelclient><version>34.0.0.0</version></brivelclient>";
        QVERIFY(writeFile(feedFile, feed));
        StandaloneServer server(program, {QStringLiteral("--update-feed"), feedFile});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        QNetworkAccessManager manager;
        QUrl check = server.url.resolved(QUrl(QStringLiteral("/client/")));
        check.setQuery(QStringLiteral("version=33.0.7.0&channel=beta"));
        auto reply = waitFor(manager.get(QNetworkRequest(check)));
        QCOMPARE(statusOf(reply), 200);
        QCOMPARE(reply->readAll(), feed);
        delete reply;
        // The files are still served beside it.
        reply = waitFor(manager.sendCustomRequest(server.request(QString()), "PROPFIND"));
        QCOMPARE(statusOf(reply), 207);
        delete reply;
        // The request lines come through the output of another process and can arrive after the
        // answers, so the count is polled.
        QTRY_COMPARE(server.requests().size(), 2);
        // The line includes the query, so tests can see which version and channel a client
        // reported.
        QCOMPARE(server.requests().first(), QStringLiteral("GET /client/?version=33.0.7.0&channel=beta 200"));

        const QString moved = QStringLiteral("https://127.0.0.1:1/client/");
        StandaloneServer redirecting(program, {QStringLiteral("--update-redirect"), moved, QStringLiteral("--quiet")});
        QVERIFY2(redirecting.isRunning(), qPrintable(redirecting.firstLine));
        QNetworkRequest request(redirecting.url.resolved(QUrl(QStringLiteral("/client/"))));
        // Keeps the 302 visible. Followed, it would lead to a port where nothing is expected to
        // answer.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        reply = waitFor(manager.get(request));
        QCOMPARE(statusOf(reply), 302);
        QCOMPARE(reply->rawHeader("Location"), moved.toUtf8());
        delete reply;

        // A feed that cannot be read stops the server at the start and not at the first request.
        StandaloneServer unreadable(program, {QStringLiteral("--update-feed"), work.filePath(QStringLiteral("none"))});
        QVERIFY(!unreadable.isRunning());
    }

    void pushChannel()
    {
        StandaloneServer server(program, {QStringLiteral("--push"), QStringLiteral("--quiet")});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        // The channel's scheme follows that of the server: plain here, as it was started without
        // --https.
        QCOMPARE(server.pushUrl.scheme(), QStringLiteral("ws"));
        QCOMPARE(server.pushUrl.host(), server.url.host());

        // The capabilities name the channel.
        QNetworkAccessManager manager;
        QUrl capabilitiesUrl = server.url;
        capabilitiesUrl.setPath(QStringLiteral("/ocs/v2.php/cloud/capabilities"));
        capabilitiesUrl.setQuery(QStringLiteral("format=json"));
        QNetworkRequest request(capabilitiesUrl);
        request.setRawHeader("OCS-APIREQUEST", "true");
        // The address is built by hand, so the credentials are copied over from a regular request.
        request.setRawHeader("Authorization", server.request(QString()).rawHeader("Authorization"));
        auto reply = waitFor(manager.get(request));
        const QJsonObject capabilities = QJsonDocument::fromJson(reply->readAll())
                                             .object()
                                             .value(u"ocs")
                                             .toObject()
                                             .value(u"data")
                                             .toObject()
                                             .value(u"capabilities")
                                             .toObject();
        delete reply;
        // The capabilities must give exactly the address that the first line announced, since a
        // client knows only the capabilities.
        QCOMPARE(
            capabilities.value(u"notify_push").toObject().value(u"endpoints").toObject().value(u"websocket").toString(),
            server.pushUrl.toString());

        QWebSocket socket;
        QStringList received;
        connect(&socket, &QWebSocket::textMessageReceived, this,
            [&received](const QString &text) { received.append(text); });
        // The protocol expects the user first and the password second, each as a message of its
        // own, and only once the connection stands. The slot is connected before open() for that
        // reason.
        connect(&socket, &QWebSocket::connected, this, [&socket, &server] {
            socket.sendTextMessage(server.user);
            socket.sendTextMessage(server.password);
        });
        socket.open(server.pushUrl);
        // Compares the whole list, so nothing else may have arrived before the confirmation.
        QTRY_COMPARE_WITH_TIMEOUT(received, QStringList {QStringLiteral("authenticated")}, 60000);
        // The rest of the command is sent to the connected clients as it is.
        QVERIFY(server.control(QStringLiteral("push notify_file_id [7]")));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 60000);
        QCOMPARE(received.last(), QStringLiteral("notify_file_id [7]"));

        // A change of the served files is pushed.
        reply = waitFor(manager.put(server.request(QStringLiteral("new.txt")), QByteArray("content")));
        QCOMPARE(statusOf(reply), 201);
        delete reply;
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 3, 60000);
        // An upload made through the server triggers the general message by itself, without a
        // control command.
        QCOMPARE(received.last(), QStringLiteral("notify_file"));
        socket.close();
        QVERIFY(server.stop());
    }

    void streamsLargeFilesWithLittleMemory()
    {
        QTemporaryDir work;
        // 256 MiB, large enough that holding the content once would stand out clearly from the
        // server's usual memory use.
        const qint64 size = 256LL * 1024 * 1024;
        const QString source = work.filePath(QStringLiteral("source.bin"));
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file is written in blocks of 1 MiB, so the test does not hold it whole either.
            // The surrounding block closes it before it is read again.
            const QByteArray block(1024 * 1024, 'z');
            for (qint64 written = 0; written < size; written += block.size())
                QCOMPARE(file.write(block), block.size());
        }
        StandaloneServer server(program, {QStringLiteral("--quiet")});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));
        QNetworkAccessManager manager;
        // Taken after the start and before the first transfer, so that only what the transfers add
        // is counted.
        const qint64 baseline = server.peakMemoryKiB();
        QVERIFY(baseline > 0);

        QFile upload(source);
        // The manager reads from the file while it sends, so the file has to stay open until the
        // reply has finished.
        QVERIFY(upload.open(QIODevice::ReadOnly));
        auto put = waitFor(manager.put(server.request(QStringLiteral("big.bin")), &upload), 300000);
        QCOMPARE(statusOf(put), 201);
        delete put;
        QCOMPARE(QFileInfo(server.folder + QStringLiteral("/big.bin")).size(), size);

        // Not wrapped in waitFor() at once: the slot below has to be connected before the event
        // loop runs, or the first data could be missed.
        auto get = manager.get(server.request(QStringLiteral("big.bin")));
        qint64 received = 0;
        // Counts each piece and drops it, so the download does not pile up in the test process.
        connect(get, &QNetworkReply::readyRead, this, [get, &received] { received += get->readAll().size(); });
        waitFor(get, 300000);
        QCOMPARE(get->error(), QNetworkReply::NoError);
        QCOMPARE(received, size);
        delete get;

        // The content went through the server in pieces, never whole: its memory grew by less than
        // half the file's size, whatever the size of the pieces that a busy machine hands it.
        const qint64 growth = server.peakMemoryKiB() - baseline;
        // The limit is in KiB: 256 MiB are 262144 KiB, and half of that is 131072. The peak never
        // falls, so it covers the upload and the download together.
        QVERIFY2(growth < size / 1024 / 2, qPrintable(QStringLiteral("grew by %1 KiB").arg(growth)));
        QVERIFY(server.stop());
    }

    void litmus_data()
    {
        // Each row runs one group of litmus tests against a fresh server, so a failure names its
        // group.
        QTest::addColumn<QString>("suite");
        QTest::newRow("basic") << QStringLiteral("basic");
        QTest::newRow("copymove") << QStringLiteral("copymove");
        QTest::newRow("props") << QStringLiteral("props");
        QTest::newRow("http") << QStringLiteral("http");
    }

    void litmus()
    {
        QFETCH(QString, suite);
        const QString litmus = QStandardPaths::findExecutable(QStringLiteral("litmus"));
        // A missing litmus makes the test fail and not skip, so the suite cannot drop out
        // unnoticed.
        QVERIFY2(!litmus.isEmpty(), "litmus is missing: tools/install-deps installs it");
        StandaloneServer server(program, {QStringLiteral("--quiet")});
        QVERIFY2(server.isRunning(), qPrintable(server.firstLine));

        // litmus writes its logs into the working folder.
        QTemporaryDir work;
        QProcess process;
        process.setWorkingDirectory(work.path());
        auto environment = QProcessEnvironment::systemEnvironment();
        // litmus takes the groups to run from this variable; without it all of them would run for
        // each row.
        environment.insert(QStringLiteral("TESTS"), suite);
        process.setProcessEnvironment(environment);
        // Both output streams are joined, so the failure message shows the errors at the place
        // where they occurred.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(litmus,
            {server.url.resolved(QUrl(QStringLiteral("remote.php/dav/files/%1/").arg(server.user))).toString(),
                server.user, server.password});
        QVERIFY(process.waitForFinished(120000));
        const QString output = QString::fromUtf8(process.readAll());
        QVERIFY2(process.exitCode() == 0, qPrintable(output));
        // The space before the 0 matters: without it, a line with "10 failed." would match as
        // well.
        QVERIFY2(output.contains(QStringLiteral(" 0 failed.")), qPrintable(output));
        QVERIFY(server.stop());
    }
};

// A core application is enough for the network classes, so the tests run without a display.
QTEST_GUILESS_MAIN(TestStandaloneServer)
#include "teststandaloneserver.moc"
