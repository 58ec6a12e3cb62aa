// The folders' ETag requests through the poller alone: one at a time, the first waiting in its
// owner's order, the next once a request is gone (also one deleted while it runs), and idle only
// when no request runs or waits.
#include "folderfixture.h"
#include "folders/etagpoller.h"
#include "guitestmain.h"
#include "jobs/dav/requestetagjob.h"

using namespace Qiv;
using namespace FolderTest;

namespace {

/// The requests waiting by name, as the folder manager's folders by alias; a finished request
/// deletes itself and leaves its entry null.
struct WaitingRequests
{
    FolderFixture fixture;
    QMap<QString, QPointer<RequestEtagJob>> waiting;
    EtagPoller poller {std::chrono::hours(1), [this] { return first(); }};
    /// For each idle: whether a request still waited or ran.
    QList<bool> idleWithRequests;

    WaitingRequests()
    {
        QObject::connect(&poller, &EtagPoller::idle, [this] {
            idleWithRequests.append(std::any_of(
                waiting.cbegin(), waiting.cend(), [](const QPointer<RequestEtagJob> &job) { return !job.isNull(); }));
        });
    }

    RequestEtagJob *first() const
    {
        for (const auto &job : waiting) {
            if (job)
                return job.data();
        }
        return nullptr;
    }

    /// A request for the folder of the name on the server, handed to the poller.
    RequestEtagJob *add(const QString &name)
    {
        fixture.dav.tree.addFile(name + QStringLiteral("/x.txt"), QByteArray("x"));
        auto job = new RequestEtagJob(fixture.accountState->account(), QLatin1Char('/') + name);
        waiting.insert(name, job);
        poller.accept(job);
        return job;
    }

    [[nodiscard]] bool allGone() const { return first() == nullptr; }

    QStringList askedPaths(const QStringList &names) const
    {
        QStringList paths;
        for (const QString &name : names)
            paths.append(TestHelpers::DavServer::davPath(name));
        QStringList asked;
        for (const auto &request : fixture.dav.server.requests()) {
            if (request.method == "PROPFIND" && paths.contains(request.path))
                asked.append(request.path);
        }
        return asked;
    }
};

} // namespace

class TestEtagPoller : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oneRequestAtATimeInTheOwnersOrder()
    {
        WaitingRequests requests;
        requests.fixture.dav.server.clearRequests();
        for (const QString &name : {QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("B")})
            requests.add(name);
        QVERIFY(!requests.poller.currentRequest());
        QCoreApplication::processEvents();
        QCOMPARE(requests.poller.currentRequest(), requests.waiting.value(QStringLiteral("A")).data());
        QTRY_VERIFY(requests.allGone());
        QTRY_VERIFY(!requests.idleWithRequests.isEmpty());
        const QStringList names {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
        QStringList expected;
        for (const QString &name : names)
            expected.append(TestHelpers::DavServer::davPath(name));
        QCOMPARE(requests.askedPaths(names), expected);
        QCOMPARE(requests.fixture.dav.server.maxInFlight("PROPFIND"), 1);
        QVERIFY(!requests.idleWithRequests.contains(true));
        QVERIFY(!requests.poller.currentRequest());
    }

    // A request deleted while it runs (its folder went) lets the next one start.
    void aRequestGoneMidPollLetsTheNextStart()
    {
        WaitingRequests requests;
        RequestEtagJob *first = requests.add(QStringLiteral("A"));
        requests.add(QStringLiteral("B"));
        QCoreApplication::processEvents();
        QCOMPARE(requests.poller.currentRequest(), first);
        requests.fixture.dav.server.clearRequests();
        delete first;
        QVERIFY(!requests.poller.currentRequest());
        QCoreApplication::processEvents();
        QCOMPARE(requests.poller.currentRequest(), requests.waiting.value(QStringLiteral("B")).data());
        QTRY_VERIFY(requests.allGone());
        QCOMPARE(requests.askedPaths({QStringLiteral("B")}),
            QStringList {TestHelpers::DavServer::davPath(QStringLiteral("B"))});
        QTRY_VERIFY(!requests.idleWithRequests.isEmpty());
        QVERIFY(!requests.idleWithRequests.contains(true));
    }

    // Nothing waiting: runNext starts nothing and says so; the poll tick repeats at its interval.
    void idleWithoutRequestsAndTheTick()
    {
        int idles = 0;
        int ticks = 0;
        EtagPoller poller(std::chrono::milliseconds(5), [] { return static_cast<RequestEtagJob *>(nullptr); });
        connect(&poller, &EtagPoller::idle, this, [&idles] { ++idles; });
        connect(&poller, &EtagPoller::pollDue, this, [&ticks] { ++ticks; });
        QVERIFY(poller.pollTimer().isActive());
        QVERIFY(!poller.pollTimer().isSingleShot());
        poller.runNext();
        QCOMPARE(idles, 1);
        QTRY_VERIFY(ticks >= 2);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestEtagPoller)
#include "testetagpoller.moc"
