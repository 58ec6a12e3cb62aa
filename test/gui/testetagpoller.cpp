// The polling through the poller alone, with items and an owner of the test's: which items ask for
// their ETag at a tick; the requests one at a time, the first waiting in the owner's order, the next
// once a request is gone (also one deleted while it runs), and idle only when no request runs or
// waits.
#include "folderfixture.h"
#include "folders/etagpoller.h"
#include "folders/etagpollerowner.h"
#include "folders/etagpollitem.h"
#include "guitestmain.h"
#include "jobs/dav/requestetagjob.h"

using namespace Qiv;
using namespace FolderTest;

namespace {

/// An item whose state the test sets; it holds the request it asked for and counts its askings.
struct FakeItem final : public EtagPollItem
{
    explicit FakeItem(const QString &name)
        : name(name)
    {
    }

    QString alias() const override { return name; }
    bool isSyncRunning() const override { return running; }
    bool isBusy() const override { return busy; }
    bool canSync() const override { return ready; }
    qint64 msecSinceLastSync() const override { return since; }
    bool getsFilePushes() const override { return pushes; }
    RequestEtagJob *etagRequest() const override { return request.data(); }
    void requestEtag() override { ++asked; }

    QString name;
    bool running = false;
    bool busy = false;
    bool ready = true;
    qint64 since = std::chrono::milliseconds(std::chrono::hours(1)).count();
    bool pushes = false;
    QPointer<RequestEtagJob> request;
    int asked = 0;
};

/// The poller's owner with items by name, as the folder manager with its folders by alias; a
/// finished request deletes itself and leaves its item without one.
struct WaitingRequests : public EtagPollerOwner
{
    FolderFixture fixture;
    std::map<QString, std::unique_ptr<FakeItem>> items;
    QSet<QString> queued;
    EtagPoller poller {std::chrono::hours(1), this};
    /// For each idle: whether a request still waited or ran.
    QList<bool> idleWithRequests;

    WaitingRequests()
    {
        QObject::connect(&poller, &EtagPoller::idle, [this] { idleWithRequests.append(!allGone()); });
    }

    QList<EtagPollItem *> pollItems() const override
    {
        QList<EtagPollItem *> list;
        for (const auto &[name, item] : items)
            list.append(item.get());
        return list;
    }
    bool isQueuedForSync(EtagPollItem *item) const override { return queued.contains(item->alias()); }

    FakeItem *item(const QString &name)
    {
        auto &item = items[name];
        if (!item)
            item = std::make_unique<FakeItem>(name);
        return item.get();
    }

    /// A request of the item of the name for its folder on the server, handed to the poller.
    RequestEtagJob *add(const QString &name)
    {
        fixture.dav.tree.addFile(name + QStringLiteral("/x.txt"), QByteArray("x"));
        auto job = new RequestEtagJob(fixture.accountState->account(), QLatin1Char('/') + name);
        item(name)->request = job;
        poller.accept(job);
        return job;
    }

    [[nodiscard]] bool allGone() const
    {
        return std::all_of(items.cbegin(), items.cend(), [](const auto &entry) { return !entry.second->request; });
    }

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
    void whichItemsAsk_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("asks");
        QTest::newRow("idle, synced an interval ago") << QString() << true;
        QTest::newRow("its sync runs") << QStringLiteral("running") << false;
        QTest::newRow("queued by the owner") << QStringLiteral("queued") << false;
        QTest::newRow("disabled") << QStringLiteral("disabled") << false;
        QTest::newRow("disabled, then let go") << QStringLiteral("enabled again") << true;
        QTest::newRow("busy") << QStringLiteral("busy") << false;
        QTest::newRow("with a request") << QStringLiteral("request") << false;
        QTest::newRow("cannot sync") << QStringLiteral("not ready") << false;
        QTest::newRow("synced just now") << QStringLiteral("recent") << false;
        QTest::newRow("synced just now, with file pushes") << QStringLiteral("recent pushes") << true;
    }

    // An item asks for its ETag only when idle, not held back, and synced a poll interval ago
    // unless the server pushes its changes.
    void whichItemsAsk()
    {
        QFETCH(QString, state);
        QFETCH(bool, asks);
        WaitingRequests requests;
        FakeItem *item = requests.item(QStringLiteral("a"));
        item->running = state == QLatin1String("running");
        item->busy = state == QLatin1String("busy");
        item->ready = state != QLatin1String("not ready");
        if (state.startsWith(QLatin1String("recent")))
            item->since = 0;
        item->pushes = state.endsWith(QLatin1String("pushes"));
        if (state == QLatin1String("queued"))
            requests.queued.insert(item->name);
        if (state == QLatin1String("disabled") || state == QLatin1String("enabled again"))
            requests.poller.setPollDisabled(item, true);
        if (state == QLatin1String("enabled again"))
            requests.poller.setPollDisabled(item, false);
        if (state == QLatin1String("request"))
            item->request = new RequestEtagJob(requests.fixture.accountState->account(), QStringLiteral("/"), this);
        requests.poller.pollIfPossible(item);
        QCOMPARE(item->asked, asks ? 1 : 0);
        delete item->request;
    }

    // The tick polls the items the server does not push to, each as pollIfPossible decides.
    void theTickPollsItemsWithoutPushes()
    {
        WaitingRequests requests;
        requests.item(QStringLiteral("a"))->pushes = true;
        requests.item(QStringLiteral("b"));
        requests.item(QStringLiteral("c"))->since = 0;
        requests.item(QStringLiteral("d"));
        requests.poller.pollItems();
        QList<int> asked;
        for (const auto &[name, item] : requests.items)
            asked.append(item->asked);
        QCOMPARE(asked, (QList<int> {0, 1, 0, 1}));
    }

    void oneRequestAtATimeInTheOwnersOrder()
    {
        WaitingRequests requests;
        requests.fixture.dav.server.clearRequests();
        for (const QString &name : {QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("B")})
            requests.add(name);
        QVERIFY(!requests.poller.currentRequest());
        QCoreApplication::processEvents();
        QCOMPARE(requests.poller.currentRequest(), requests.item(QStringLiteral("A"))->request.data());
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
        QCOMPARE(requests.poller.currentRequest(), requests.item(QStringLiteral("B"))->request.data());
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
        WaitingRequests requests;
        EtagPoller poller(std::chrono::milliseconds(5), &requests);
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
