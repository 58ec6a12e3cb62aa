// The socket API's cost per status query, on a folder whose journal holds 100,000 records, over the
// real local socket. Two figures, each beside a reference measured in the same run:
//  - 10,000 RETRIEVE_FILE_STATUS requests sent at once (pipelined) and their replies, against
//    10,000 bare journal look-ups of the same paths; the ratio per query should stay below 3;
//  - the same paths asked one at a time (request, then wait for the reply), against as many VERSION
//    round trips over the same socket; the ratio should stay below 1.5.
// Usage: benchsocketapi [records, default 100000]
#include "engine/syncfilestatustracker.h"
#include "folderfixture.h"
#include "socketapi/socketapi.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <cstdio>

using namespace Qiv;
using namespace FolderTest;

namespace {

constexpr int queries = 10000;

QString relativePath(int i)
{
    return QStringLiteral("d%1/f%2.txt").arg(i / 100).arg(i);
}

qint64 pipelined(QLocalSocket &socket, const QByteArray &requests)
{
    QElapsedTimer timer;
    timer.start();
    socket.write(requests);
    socket.flush();
    // The server answers on this thread: events are processed until every reply is in.
    for (qsizetype lines = 0; lines < queries;) {
        QCoreApplication::processEvents();
        while (socket.canReadLine()) {
            socket.readLine();
            ++lines;
        }
    }
    return timer.nsecsElapsed();
}

qint64 oneByOne(QLocalSocket &socket, const QList<QByteArray> &requests)
{
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray &request : requests) {
        socket.write(request);
        socket.flush();
        while (!socket.canReadLine())
            QCoreApplication::processEvents();
        socket.readLine();
    }
    return timer.nsecsElapsed();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir runtimeDir;
    QFile::setPermissions(runtimeDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("corvyn.*.info=false\ncorvyn.*.debug=false\n*.warning=false"));
    const int records = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    if (records < queries) {
        std::fprintf(stderr, "usage: %s [records, at least %d]\n", argv[0], queries);
        return 2;
    }

    FolderFixture fixture;
    Folder *folder = fixture.addFolder(QStringLiteral("f"));
    SyncJournalDb &journal = folder->journalDb();
    for (int i = 0; i < records; ++i) {
        SyncJournalFileRecord record;
        record._path = relativePath(i).toUtf8();
        record._type = TirvoEnums::ItemTypeFile;
        record._etag = "etag";
        record._fileId = QByteArray::number(i);
        record._remotePerm = RemotePermissions::fromDbValue("RDNVW");
        record._modtime = FolderFixture::modificationTime;
        if (!journal.setFileRecord(record))
            qFatal("cannot write the journal");
    }
    journal.commit(QStringLiteral("benchmark"));

    // The paths asked about: spread over the journal.
    QList<QByteArray> statusRequests;
    QList<QByteArray> paths;
    QByteArray allRequests;
    const int step = records / queries;
    for (int i = 0; i < queries; ++i) {
        const QString path = relativePath(i * step);
        paths.append(path.toUtf8());
        statusRequests.append("RETRIEVE_FILE_STATUS:" + (folder->path() + path).toUtf8() + '\n');
        allRequests += statusRequests.last();
    }

    QElapsedTimer lookupTimer;
    lookupTimer.start();
    for (const QByteArray &path : std::as_const(paths)) {
        SyncJournalFileRecord record;
        journal.getFileRecord(path, &record);
    }
    const qint64 lookups = lookupTimer.nsecsElapsed();

    // What the status tracker alone costs, without the socket: where the rest of the time goes.
    SyncFileStatusTracker &tracker = folder->syncEngine().syncFileStatusTracker();
    QElapsedTimer trackerTimer;
    trackerTimer.start();
    for (const QByteArray &path : std::as_const(paths))
        tracker.fileStatus(QString::fromUtf8(path));
    const qint64 trackerStatuses = trackerTimer.nsecsElapsed();

    QLocalSocket socket;
    socket.connectToServer(fixture.manager->socketApi()->serverPath());
    if (!socket.waitForConnected(10000) || !QTest::qWaitFor([&] { return socket.canReadLine(); }, 10000))
        qFatal("no connection to the socket API");
    socket.readLine(); // REGISTER_PATH

    const qint64 pipelinedQueries = pipelined(socket, allRequests);
    const qint64 strictQueries = oneByOne(socket, statusRequests);
    const qint64 versions = oneByOne(socket, QList<QByteArray>(queries, QByteArrayLiteral("VERSION\n")));

    const auto micro = [](qint64 nanos) { return double(nanos) / queries / 1000.0; };
    std::printf("journal of %d records, %d queries\n", records, queries);
    std::printf(
        "pipelined RETRIEVE_FILE_STATUS: %.2f us/query; bare getFileRecord: %.2f us/query; ratio %.2f (limit 3)\n",
        micro(pipelinedQueries), micro(lookups), double(pipelinedQueries) / double(lookups));
    std::printf("of a query, the status tracker alone: %.2f us\n", micro(trackerStatuses));
    std::printf(
        "strict RETRIEVE_FILE_STATUS: %.2f us/round trip; VERSION: %.2f us/round trip; ratio %.2f (limit 1.5)\n",
        micro(strictQueries), micro(versions), double(strictQueries) / double(versions));
    return 0;
}
