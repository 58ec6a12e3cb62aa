// The socket API's cost per status query, on a folder whose journal holds 100,000 records, over the
// real local socket. Two figures, each beside a reference measured in the same run:
//  - 10,000 RETRIEVE_FILE_STATUS requests sent at once (pipelined) and their replies, against
//    10,000 bare journal look-ups of the same paths; the ratio per query should stay below 3;
//  - the same paths asked one at a time (request, then wait for the reply), against as many VERSION
//    round trips over the same socket; the ratio should stay below 1.5. It is measured twice: for
//    paths asked for the first time (each round takes other paths of the journal), and for the same
//    paths asked again, as a file manager does on each redraw.
// The measurements are taken in rounds, the order rotating from one round to the next; within a
// round the one-at-a-time queries and the VERSION round trips alternate in small blocks, so that a
// change of the machine's load meets both. Each ratio is the median of the rounds' ratios, printed
// with its smallest and largest value.
// Usage: benchsocketapi [records, default 100000] [rounds, default 11]
#include "engine/syncfilestatustracker.h"
#include "folderfixture.h"
#include "socketapi/socketapi.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>

using namespace Qiv;
using namespace FolderTest;

namespace {

constexpr int queries = 10000;

QString relativePath(int i)
{
    return QStringLiteral("d%1/f%2.txt").arg(i / 100).arg(i);
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readLine() : QByteArrayLiteral("unknown\n");
}

/// Lines that the server sends on its own when a folder's state changes: they are not replies.
int pushes = 0;

bool isPush(const QByteArray &line)
{
    return line.startsWith("UPDATE_VIEW:") || line.startsWith("REGISTER_PATH:");
}

qint64 pipelined(QLocalSocket &socket, const QByteArray &requests, qsizetype count)
{
    QElapsedTimer timer;
    timer.start();
    socket.write(requests);
    socket.flush();
    // The server answers on this thread: events are processed until every reply is in.
    for (qsizetype lines = 0; lines < count;) {
        QCoreApplication::processEvents();
        while (socket.canReadLine()) {
            if (isPush(socket.readLine()))
                ++pushes;
            else
                ++lines;
        }
    }
    return timer.nsecsElapsed();
}

/// The time from sending the request to reading its reply, which must end with replyEnd; pushes
/// that arrive meanwhile are counted and passed over, so that each request waits for its own reply.
qint64 roundTrip(QLocalSocket &socket, const QByteArray &request, QByteArrayView replyEnd)
{
    QElapsedTimer timer;
    timer.start();
    socket.write(request);
    socket.flush();
    forever
    {
        while (!socket.canReadLine())
            QCoreApplication::processEvents();
        const QByteArray line = socket.readLine();
        if (line.endsWith(replyEnd))
            return timer.nsecsElapsed();
        // A folder's state may also change the status of its root, which is pushed.
        if (!isPush(line) && !line.startsWith("STATUS:"))
            qFatal("The reply to %s is %s", request.trimmed().constData(), line.trimmed().constData());
        ++pushes;
    }
}

/// The median, smallest and largest of the values.
struct Spread
{
    explicit Spread(QList<double> values)
    {
        std::sort(values.begin(), values.end());
        median = values.at(values.size() / 2);
        smallest = values.first();
        largest = values.last();
    }
    double median;
    double smallest;
    double largest;
};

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
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 11;
    if (records < queries || rounds < 1) {
        std::fprintf(stderr, "usage: %s [records, at least %d] [rounds, at least 1]\n", argv[0], queries);
        return 2;
    }

    FolderFixture fixture;
    // Nothing but the queries happens while they are measured: a sync run would take turns with
    // them on this thread and push messages to the connection.
    fixture.manager->setSyncEnabled(false);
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
    QList<QByteArray> paths;
    QByteArray allRequests;
    const int step = records / queries;
    for (int i = 0; i < queries; ++i) {
        const QString path = relativePath(i * step);
        paths.append(path.toUtf8());
        allRequests += "RETRIEVE_FILE_STATUS:" + (folder->path() + path).toUtf8() + '\n';
    }

    const auto lookAllUp = [&] {
        QElapsedTimer timer;
        timer.start();
        for (const QByteArray &path : std::as_const(paths)) {
            SyncJournalFileRecord record;
            journal.getFileRecord(path, &record);
        }
        return timer.nsecsElapsed();
    };
    // What the status tracker alone costs, without the socket: where the rest of the time goes.
    SyncFileStatusTracker &tracker = folder->syncEngine().syncFileStatusTracker();
    const auto trackAll = [&] {
        QElapsedTimer timer;
        timer.start();
        for (const QByteArray &path : std::as_const(paths))
            tracker.fileStatus(QString::fromUtf8(path));
        return timer.nsecsElapsed();
    };

    QLocalSocket socket;
    socket.connectToServer(fixture.socketApi.get()->serverPath());
    if (!socket.waitForConnected(10000) || !QTest::qWaitFor([&] { return socket.canReadLine(); }, 10000))
        qFatal("no connection to the socket API");
    socket.readLine(); // REGISTER_PATH
    socket.write("VERSION\n");
    if (!socket.waitForBytesWritten(10000) || !QTest::qWaitFor([&] { return socket.canReadLine(); }, 10000))
        qFatal("no reply to VERSION");
    const QByteArray versionReply = socket.readLine();

    // One at a time, on paths that no other step asks about, a different set in each round (the
    // sets repeat after step - 1 rounds): a block of paths asked for the first time, then blocks of
    // the same paths asked again and of VERSION round trips, in alternating order.
    const auto strictAll = [&](int round, qint64 *firstAsks, qint64 *statuses, qint64 *versions) {
        const int offset = step > 1 ? 1 + round % (step - 1) : 0;
        QList<QByteArray> requests;
        QList<QByteArray> replyEnds;
        for (int i = 0; i < queries; ++i) {
            const QByteArray path = (folder->path() + relativePath(i * step + offset)).toUtf8();
            requests.append("RETRIEVE_FILE_STATUS:" + path + '\n');
            replyEnds.append(':' + path + '\n');
        }
        constexpr int block = 100;
        *firstAsks = *statuses = *versions = 0;
        for (int first = 0; first < queries; first += block) {
            for (int i = first; i < first + block; ++i)
                *firstAsks += roundTrip(socket, requests.at(i), replyEnds.at(i));
            const bool versionFirst = (first / block) % 2;
            for (int side = 0; side < 2; ++side) {
                if ((side == 0) != versionFirst) {
                    for (int i = first; i < first + block; ++i)
                        *statuses += roundTrip(socket, requests.at(i), replyEnds.at(i));
                } else {
                    for (int i = first; i < first + block; ++i)
                        *versions += roundTrip(socket, QByteArrayLiteral("VERSION\n"), versionReply);
                }
            }
        }
    };

    QList<double> lookupTimes, pipelinedTimes, trackerTimes, firstAskTimes, strictTimes, versionTimes, pipelinedRatios,
        firstAskRatios, strictRatios;
    for (int round = 0; round < rounds; ++round) {
        qint64 lookups = 0, pipelinedQueries = 0, trackerStatuses = 0, firstAsks = 0, strictQueries = 0, versions = 0;
        const std::function<void()> steps[] = {
            [&] { lookups = lookAllUp(); },
            [&] { pipelinedQueries = pipelined(socket, allRequests, queries); },
            [&] { trackerStatuses = trackAll(); },
            [&] { strictAll(round, &firstAsks, &strictQueries, &versions); },
        };
        constexpr int stepCount = std::size(steps);
        for (int i = 0; i < stepCount; ++i)
            steps[(round + i) % stepCount]();
        const auto micro = [](qint64 nanos) { return double(nanos) / queries / 1000.0; };
        lookupTimes.append(micro(lookups));
        pipelinedTimes.append(micro(pipelinedQueries));
        trackerTimes.append(micro(trackerStatuses));
        firstAskTimes.append(micro(firstAsks));
        strictTimes.append(micro(strictQueries));
        versionTimes.append(micro(versions));
        pipelinedRatios.append(double(pipelinedQueries) / double(lookups));
        firstAskRatios.append(double(firstAsks) / double(versions));
        strictRatios.append(double(strictQueries) / double(versions));
    }

    const auto print = [](const char *what, const QList<double> &values, const char *unit) {
        const Spread spread(values);
        std::printf(
            "  %-48s median %7.2f%s (%.2f to %.2f)\n", what, spread.median, unit, spread.smallest, spread.largest);
    };
    std::printf("journal of %d records, %d queries per round, %d rounds; load average %s", records, queries, rounds,
        loadAverage().constData());
    print("pipelined RETRIEVE_FILE_STATUS, per query:", pipelinedTimes, " us");
    print("bare getFileRecord, per look-up:", lookupTimes, " us");
    print("ratio pipelined / getFileRecord (limit 3):", pipelinedRatios, "");
    print("status tracker alone, per path:", trackerTimes, " us");
    print("strict RETRIEVE_FILE_STATUS, asked first:", firstAskTimes, " us");
    print("strict RETRIEVE_FILE_STATUS asked again:", strictTimes, " us");
    print("VERSION, per round trip:", versionTimes, " us");
    print("ratio strict asked first / VERSION (limit 1.5):", firstAskRatios, "");
    print("ratio strict asked again / VERSION (limit 1.5):", strictRatios, "");
    std::printf("  pushes passed over while waiting for a reply: %d\n", pushes);
    return 0;
}
