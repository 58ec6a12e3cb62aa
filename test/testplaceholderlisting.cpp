// The listing of a remote folder for placeholders: which children are reported, with which paths
// and data, and how the promise starts and finishes.
#include "account/account.h"
#include "davtesthelpers.h"
#include "journaltestsupport.h"
#include "testtimeouts.h"

#include <QFuture>
#include <QPromise>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

// Stands in for credentials that are still being fetched: the answer is fixed to false, so an
// account holding them must refuse a listing before it asks the server.
class NotReadyCredentials : public TestCredentials
{
public:
    bool ready() const override { return false; }
};

// What a test needs of a finished listing, copied out of the future so that it stays usable after
// the promise is gone.
struct Listing
{
    QList<PlaceholderCreateInfo> results;
    bool started = false;
};

/// Lists the folder and waits until the promise is finished.
Listing list(const AccountPtr &account, const QString &remoteRoot, const QString &subPath, SyncJournalDb *journal)
{
    // The account is given only a pointer to this local promise, so the wait below also keeps the
    // promise in place while results are added to it.
    QPromise<PlaceholderCreateInfo> promise;
    QFuture<PlaceholderCreateInfo> future = promise.future();
    account->listRemoteFolder(&promise, remoteRoot, subPath, journal);
    // qWaitFor() runs the event loop, which the replies of the network requests need. Blocking on
    // the future instead would keep them from arriving in this thread. A timeout only warns here;
    // the test's own checks decide.
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, TestTimeouts::wait))
        qWarning("listing did not finish");
    return {future.results(), future.isStarted()};
}

// Keeps the order in which the children were reported, so a comparison with a list checks the
// order as well as the selection.
QStringList childPaths(const QList<PlaceholderCreateInfo> &results)
{
    QStringList paths;
    for (const auto &info : results)
        paths.append(info.relativePath);
    return paths;
}

/// Photos/2024 with a file, a folder, a file without content length, an unreadable file, a file
/// without permissions, and a file that the journal already knows.
struct PhotoServer
{
    PhotoServer()
    {
        dav.tree.addFolder(QStringLiteral("Photos"));
        // Has the same name as a file in 2024, one level higher. When Photos itself is listed, the
        // tests expect 2024 before it.
        dav.tree.addFile(QStringLiteral("Photos/a.jpg"), 3);
        dav.tree.addFolder(QStringLiteral("Photos/2024"));
        dav.tree.addFile(QStringLiteral("Photos/2024/a.jpg"), 10);
        dav.tree.addFolder(QStringLiteral("Photos/2024/trip"));
        dav.tree.addFile(QStringLiteral("Photos/2024/nolength.jpg"), 5);
        // Without this property the size is unknown, and the listing is expected to report -1
        // rather than 0 or to drop the file.
        dav.tree.removeProperty(QStringLiteral("Photos/2024/nolength.jpg"), "getcontentlength");
        dav.tree.addFile(QStringLiteral("Photos/2024/secret.jpg"), 5);
        // The value lacks the letter G, which the readable entries set elsewhere in this test
        // carry, so this file must not be reported.
        dav.tree.setProperty(QStringLiteral("Photos/2024/secret.jpg"), vuProperty("permissions"), "WDNV");
        dav.tree.addFile(QStringLiteral("Photos/2024/noperm.jpg"), 5);
        // No permissions at all is a different case from permissions without G: this file is still
        // reported, with its permissions unset.
        dav.tree.removeProperty(QStringLiteral("Photos/2024/noperm.jpg"), vuProperty("permissions"));
        dav.tree.addFile(QStringLiteral("Photos/2024/known.jpg"), 5);
        dav.tree.addFolder(QStringLiteral("Photos/empty"));

        // Journal paths are relative to the synced remote folder, here Photos, not to the account
        // root. The record therefore matches Photos/2024/known.jpg only when /Photos is given as
        // the remote root.
        auto record = makeRecord("2024/known.jpg");
        record._etag = "e";
        record._fileId = "00000099";
        record._remotePerm = RemotePermissions::fromDbValue("GW");
        // Kept as a member because a test that relies on the record has to verify it; if storing
        // failed, known.jpg would appear in the listing.
        recordStored = static_cast<bool>(journal.journal.setFileRecord(record));
    }

    DavServer dav;
    TemporaryJournal journal;
    bool recordStored = false;
};

} // namespace

class TestPlaceholderListing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void childrenAndTheirData()
    {
        PhotoServer photos;
        QVERIFY(photos.dav.listening && photos.recordStored);

        const Listing listing = list(
            photos.dav.account, QStringLiteral("/Photos"), QStringLiteral("Photos/2024"), &photos.journal.journal);
        QVERIFY(listing.started);
        // The folder itself, the unreadable file and the file the journal knows are left out.
        QCOMPARE(childPaths(listing.results),
            (QStringList {QStringLiteral("2024/a.jpg"), QStringLiteral("2024/nolength.jpg"),
                QStringLiteral("2024/noperm.jpg"), QStringLiteral("2024/trip")}));

        // The fixed positions below rely on the list of paths compared above: 0 is a.jpg, 1
        // nolength.jpg, 2 noperm.jpg and 3 trip.
        const auto &file = listing.results.at(0);
        QCOMPARE(file.name, QStringLiteral("a.jpg"));
        QCOMPARE(file.wideName, std::wstring(L"a.jpg"));
        QCOMPARE(file.remoteInfo.name, QStringLiteral("a.jpg"));
        QCOMPARE(file.remoteInfo.size, 10);
        QVERIFY(!file.remoteInfo.isDirectory);
        QVERIFY(!file.remoteInfo.etag.isEmpty());
        QCOMPARE(listing.results.at(1).remoteInfo.size, -1);
        QVERIFY(listing.results.at(2).remoteInfo.remotePerm.isUnset());
        const auto &folder = listing.results.at(3);
        QVERIFY(folder.remoteInfo.isDirectory);
        // A folder has size 0, while a file whose length is unknown has -1, so the two cases stay
        // distinguishable.
        QCOMPARE(folder.remoteInfo.size, 0);
    }

    void relativePaths_data()
    {
        QTest::addColumn<QString>("remoteRoot");
        QTest::addColumn<QString>("subPath");
        QTest::addColumn<QString>("firstChild");

        // With the root Photos, the child Photos/2024/a.jpg loses the leading "Photos/" and
        // becomes 2024/a.jpg.
        QTest::newRow("below the root") << QStringLiteral("/Photos") << QStringLiteral("Photos/2024")
                                        << QStringLiteral("2024/a.jpg");
        QTest::newRow("the root with a slash")
            << QStringLiteral("/Photos") << QStringLiteral("Photos/") << QStringLiteral("2024");
        // The same folder as in the row above, but the missing slash matters: the child keeps its
        // Photos part.
        QTest::newRow("the root without a slash")
            << QStringLiteral("/Photos") << QStringLiteral("Photos") << QStringLiteral("Photos/2024");
        // A slash at the end of the remote root changes nothing compared with the first row.
        QTest::newRow("root given with a slash")
            << QStringLiteral("/Photos/") << QStringLiteral("Photos/2024") << QStringLiteral("2024/a.jpg");
        // A folder that is not below the root has no part to cut off, so its children keep the
        // path from the account root.
        QTest::newRow("outside the root")
            << QStringLiteral("/Other") << QStringLiteral("Photos/2024") << QStringLiteral("Photos/2024/a.jpg");
        QTest::newRow("account root") << QStringLiteral("/") << QStringLiteral("Photos/2024")
                                      << QStringLiteral("Photos/2024/a.jpg");
    }

    void relativePaths()
    {
        QFETCH(QString, remoteRoot);
        QFETCH(QString, subPath);
        QFETCH(QString, firstChild);
        PhotoServer photos;
        QVERIFY(photos.dav.listening);
        // An empty journal keeps known children out of the picture, so only the two path arguments
        // differ between the rows.
        TemporaryJournal emptyJournal;

        const Listing listing = list(photos.dav.account, remoteRoot, subPath, &emptyJournal.journal);
        QVERIFY(!listing.results.isEmpty());
        QCOMPARE(listing.results.first().relativePath, firstChild);
    }

    void emptyFolder()
    {
        PhotoServer photos;
        QVERIFY(photos.dav.listening);
        const Listing listing = list(
            photos.dav.account, QStringLiteral("/Photos"), QStringLiteral("Photos/empty"), &photos.journal.journal);
        QVERIFY(listing.started);
        QVERIFY(listing.results.isEmpty());
        // An empty result is accepted as it is: the folder's own entry is not reported as a child,
        // and the server is not asked a second time.
        QCOMPARE(photos.dav.server.requests().size(), 1);
    }

    void permissionAlgorithmByVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("keepsMountLetter");
        QTest::newRow("no version") << QString() << true;
        QTest::newRow("28.0.2") << QStringLiteral("28.0.2") << true;
        // The meaning of the letter M changes exactly between 28.0.2 and 28.0.3; an account
        // without a version counts as older.
        QTest::newRow("28.0.3") << QStringLiteral("28.0.3") << false;
    }

    void permissionAlgorithmByVersion()
    {
        QFETCH(QString, version);
        QFETCH(bool, keepsMountLetter);
        PhotoServer photos;
        QVERIFY(photos.dav.listening);
        // G keeps the file in the listing and M is the letter under test. The file a.jpg is chosen
        // because it is reported first, which is where the check below looks.
        photos.dav.tree.setProperty(QStringLiteral("Photos/2024/a.jpg"), vuProperty("permissions"), "GM");
        photos.dav.account->setServerVersion(version);

        const Listing listing = list(
            photos.dav.account, QStringLiteral("/Photos"), QStringLiteral("Photos/2024"), &photos.journal.journal);
        QVERIFY(!listing.results.isEmpty());
        const auto permissions = listing.results.first().remoteInfo.remotePerm;
        // The same "GM" must set exactly one of the two flags: MountedFlag up to 28.0.2,
        // MountedSubFlag from 28.0.3 on.
        QCOMPARE(permissions.testBit(RemotePermissions::MountedFlag), keepsMountLetter);
        QCOMPARE(permissions.testBit(RemotePermissions::MountedSubFlag), !keepsMountLetter);
    }

    void failedListings_data()
    {
        QTest::addColumn<QString>("subPath");
        QTest::addColumn<int>("listingStatus");
        QTest::newRow("missing folder") << QStringLiteral("Photos/none") << 207;
        QTest::newRow("server error") << QStringLiteral("Photos/2024") << 500;
    }

    void failedListings()
    {
        QFETCH(QString, subPath);
        QFETCH(int, listingStatus);
        PhotoServer photos;
        QVERIFY(photos.dav.listening);
        photos.dav.model.addFault(
            "PROPFIND", DavServer::davRoot + QLatin1Char('*'), Fault::withStatus(listingStatus), -1);
        const Listing listing = list(photos.dav.account, QStringLiteral("/Photos"), subPath, &photos.journal.journal);
        // A listing that fails at the server still starts its promise and finishes it without
        // results, unlike one refused for its credentials, which never starts it.
        QVERIFY(listing.started);
        QVERIFY(listing.results.isEmpty());
    }

    void credentialsNotReady()
    {
        PhotoServer photos;
        QVERIFY(photos.dav.listening);
        photos.dav.account->setCredentials(new NotReadyCredentials);

        // list() is not used here because it would run the event loop; the promise has to be
        // finished as soon as the call returns.
        QPromise<PlaceholderCreateInfo> promise;
        QFuture<PlaceholderCreateInfo> future = promise.future();
        // Has to come before the call that warns. QTest also fails the test if the announced
        // message never appears.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("credentials are not ready")));
        photos.dav.account->listRemoteFolder(
            &promise, QStringLiteral("/Photos"), QStringLiteral("Photos/2024"), &photos.journal.journal);
        QVERIFY(future.isFinished());
        QVERIFY(!future.isStarted());
        QVERIFY(future.results().isEmpty());
        // Gives a request sent by mistake the chance to reach the server before the list of
        // requests is checked.
        QVERIFY(waitForRepliesHandled(photos.dav.account));
        QVERIFY(photos.dav.server.requests().isEmpty());
    }

    void invokableByName()
    {
        PhotoServer photos;
        QVERIFY(photos.dav.listening);
        QPromise<PlaceholderCreateInfo> promise;
        QFuture<PlaceholderCreateInfo> future = promise.future();
        // A call by name is matched at run time, so a renamed method or changed parameter type
        // would still compile and only fail here. The queued call copies the two pointers, not
        // what they point to, so promise and journal must live until it has run.
        QVERIFY(QMetaObject::invokeMethod(photos.dav.account.data(), "listRemoteFolder", Qt::QueuedConnection,
            Q_ARG(QPromise<Qiv::PlaceholderCreateInfo> *, &promise), Q_ARG(QString, QStringLiteral("/Photos")),
            Q_ARG(QString, QStringLiteral("Photos/2024")), Q_ARG(Qiv::SyncJournalDb *, &photos.journal.journal)));
        QTRY_VERIFY(future.isFinished());
        // The same four children that childrenAndTheirData() names.
        QCOMPARE(future.resultCount(), 4);
    }
};

QTEST_GUILESS_MAIN(TestPlaceholderListing)
#include "testplaceholderlisting.moc"
