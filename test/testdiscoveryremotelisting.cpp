// The server listing of the discovery: what it reports about the folder and its entries, and its
// failures, each of which ends the listing with an error rather than an empty folder.
#include "davtesthelpers.h"
#include "discovery/discoverysingledirectoryjob.h"
#include "e2ee/clientsideencryption.h"

#include <QRegularExpression>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

// A DiscoverySingleDirectoryJob lists one folder of a DavServer, and the tests compare what it
// reports with the server's tree. startListing connects the job's signals to a shared
// RemoteListing, starts the job and returns at once, so a test first waits for done and only then
// reads the other fields. The signal handlers share ownership of the record, which therefore stays
// valid even if a test returns early. Failures are brought about by faults added to the server's
// model before the listing starts.
struct RemoteListing
{
    // Set by the finished handler. Until then the other fields may be filled only in part.
    bool done = false;
    // Starts as an error, so a listing that never finished cannot be taken for a successful empty
    // one.
    HttpResult<QList<RemoteInfo>> result = HttpError {};
    /// The signals in the order they came.
    QStringList events;
    QByteArray etag;
    QDateTime serverTime;
    RemotePermissions permissions;
    qint64 fileId = 0;
    FolderQuota quota;
    QByteArray dataFingerprint;
    bool metadataRefused = false;

    // Call it only after checking that result holds a list, because it dereferences the result
    // without looking.
    [[nodiscard]] RemoteInfo entry(const QString &name) const
    {
        for (const auto &info : *result) {
            if (info.name == name)
                return info;
        }
        // An unknown name gives a default RemoteInfo, so the comparisons in the test fail with a
        // readable message.
        return {};
    }
};

// The default status is NotEncrypted and the default set of top-level encrypted folders is empty,
// so tests of plain folders pass just the account and the path.
std::shared_ptr<RemoteListing> startListing(const AccountPtr &account, const QString &path, bool isRoot = false,
    EncryptionStatusEnums::ItemEncryptionStatus status = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted,
    const QSet<QString> &topLevelEncryptedFolders = {})
{
    auto listing = std::make_shared<RemoteListing>();
    auto job = new DiscoverySingleDirectoryJob(account, path, QStringLiteral("/"), topLevelEncryptedFolders, status);
    job->setIsRootPath(isRoot);
    QObject::connect(job, &DiscoverySingleDirectoryJob::firstDirectoryPermissions, [listing](RemotePermissions p) {
        listing->permissions = p;
        listing->events.append(QStringLiteral("permissions"));
    });
    QObject::connect(job, &DiscoverySingleDirectoryJob::firstDirectoryFileId, [listing](qint64 fileId) {
        listing->fileId = fileId;
        listing->events.append(QStringLiteral("fileId"));
    });
    QObject::connect(job, &DiscoverySingleDirectoryJob::setfolderQuota, [listing](const FolderQuota &quota) {
        listing->quota = quota;
        listing->events.append(QStringLiteral("quota"));
    });
    QObject::connect(job, &DiscoverySingleDirectoryJob::etag, [listing](const QByteArray &etag, const QDateTime &time) {
        listing->etag = etag;
        listing->serverTime = time;
        listing->events.append(QStringLiteral("etag"));
    });
    // The job is captured as well, because the fingerprint and the refused flag are not arguments
    // of the signal. They are read while the job is still emitting it, and so still exists.
    QObject::connect(
        job, &DiscoverySingleDirectoryJob::finished, [listing, job](const HttpResult<QList<RemoteInfo>> &result) {
            listing->result = result;
            listing->dataFingerprint = job->dataFingerprint();
            listing->metadataRefused = job->isMetadataRefused();
            listing->done = true;
            listing->events.append(QStringLiteral("finished"));
        });
    // Started after all connections are made, so no signal can be missed.
    job->start();
    return listing;
}

} // namespace

// Each test and each row starts its own DavServer, so faults and folder contents do not carry
// over.
class TestDiscoveryRemoteListing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rootListing()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        // The two files add up to the used quota checked below: 12 + 3000 = 3012.
        dav.tree.addFile(QStringLiteral("a.txt"), 12);
        dav.tree.addFile(QStringLiteral("sub/b.txt"), 3000);
        dav.tree.setPermissions(QString(), "RGDNVCK");
        dav.tree.setDataFingerprint("print");

        auto listing = startListing(dav.account, QString(), true);
        QTRY_VERIFY(listing->done);
        QVERIFY(listing->result);
        // The facts about the folder itself come first, in this fixed order, and finished comes
        // last, so a receiver already has them when the entries arrive.
        QCOMPARE(listing->events,
            (QStringList {QStringLiteral("permissions"), QStringLiteral("fileId"), QStringLiteral("quota"),
                QStringLiteral("etag"), QStringLiteral("finished")}));

        const DavItem &root = dav.tree.root();
        QCOMPARE(listing->etag, root.etag);
        QVERIFY(listing->serverTime.isValid());
        // The server's clock is compared loosely, with an hour of tolerance. A wrongly converted
        // time zone would usually miss it, a slow test would not.
        QVERIFY(qAbs(listing->serverTime.secsTo(QDateTime::currentDateTimeUtc())) < 3600);
        // The same letters as were set above, in the order toString uses, which is not the order
        // the server sent.
        QCOMPARE(listing->permissions.toString(), QStringLiteral("GDNVCKR"));
        QCOMPARE(listing->fileId, root.fileId);
        QCOMPARE(listing->quota.bytesUsed, 3012);
        QCOMPARE(listing->dataFingerprint, QByteArray("print"));

        // The two entries are a.txt and sub. The root's own entry is left out, and sub/b.txt is
        // one level too deep.
        QCOMPARE(listing->result->size(), 2);
        const RemoteInfo file = listing->entry(QStringLiteral("a.txt"));
        QCOMPARE(file.size, 12);
        QCOMPARE(file.etag, dav.tree.item(QStringLiteral("a.txt")).etag);
        // An entry's file id is compared with the tree's remote id, while the listed folder's own
        // id above is a plain number.
        QCOMPARE(file.fileId, dav.tree.remoteId(dav.tree.item(QStringLiteral("a.txt"))));
        // A folder's own size is not a content length.
        const RemoteInfo folder = listing->entry(QStringLiteral("sub"));
        QVERIFY(folder.isDirectory);
        QCOMPARE(folder.size, 0);
        QCOMPARE(folder.details->sizeOfFolder, 3000);
    }

    void fingerprint_data()
    {
        QTest::addColumn<bool>("isRoot");
        QTest::addColumn<QByteArray>("fingerprint");
        QTest::addColumn<QByteArray>("expected");
        // An empty fingerprint on the root is reported as "[empty]", which keeps it apart from the
        // second row, where nothing was asked and nothing is reported.
        QTest::newRow("empty fingerprint of the root") << true << QByteArray() << QByteArray("[empty]");
        QTest::newRow("sub-folders are not asked") << false << QByteArray("print") << QByteArray();
    }
    void fingerprint()
    {
        QFETCH(bool, isRoot);
        QFETCH(QByteArray, fingerprint);
        QFETCH(QByteArray, expected);
        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFolder(QStringLiteral("sub"));
        dav.tree.setDataFingerprint(fingerprint);
        // The path and the root flag go together: the root is listed by a null path, and the flag
        // makes the job ask for the fingerprint.
        auto listing = startListing(dav.account, isRoot ? QString() : QStringLiteral("sub"), isRoot);
        QTRY_VERIFY(listing->done);
        QVERIFY(listing->result);
        QCOMPARE(listing->dataFingerprint, expected);
    }

    void folderWithoutEntries()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFolder(QStringLiteral("empty"));
        auto listing = startListing(dav.account, QStringLiteral("empty"));
        QTRY_VERIFY(listing->done);
        QVERIFY(listing->result);
        // A folder with nothing in it is a success with an empty list. Its own entry in the
        // server's answer is not counted.
        QVERIFY(listing->result->isEmpty());
        QCOMPARE(listing->events.mid(listing->events.size() - 2),
            (QStringList {QStringLiteral("etag"), QStringLiteral("finished")}));
    }

    void incompleteFolderFacts_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("missingEvent");
        QTest::newRow("file id that is no number")
            << vuProperty("fileid") << QByteArray("abc") << QStringLiteral("fileId");
        // The empty value stands for "remove this property" in the test below. The folder then
        // reports its used bytes but not its available ones, and half a quota is not announced.
        QTest::newRow("only one quota property")
            << QByteArray("quota-available-bytes") << QByteArray() << QStringLiteral("quota");
    }
    void incompleteFolderFacts()
    {
        QFETCH(QByteArray, property);
        QFETCH(QByteArray, value);
        QFETCH(QString, missingEvent);
        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFolder(QStringLiteral("sub"));
        if (value.isEmpty())
            dav.tree.removeProperty(QStringLiteral("sub"), property);
        else
            dav.tree.setProperty(QStringLiteral("sub"), property, value);
        // The expected warning must be registered before the listing starts, and only for this
        // row, as Qt Test fails a test whose expected message never comes.
        if (missingEvent == u"fileId")
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^conversion to qint64 failed")));
        auto listing = startListing(dav.account, QStringLiteral("sub"));
        QTRY_VERIFY(listing->done);
        // A missing fact drops just its own signal; the listing itself still succeeds.
        QVERIFY(listing->result);
        QVERIFY(!listing->events.contains(missingEvent));
    }

    // Every failure ends the listing with an error: none of them may read as an empty folder.
    void failures_data()
    {
        // Names the fault that the test sets up. Any value it does not compare with explicitly
        // ends in the last branch, the dropped connection.
        QTest::addColumn<QString>("spoil");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        const QString unreadable = QStringLiteral(
            "The server returned an unexpected response that couldn’t be read. Please reach out to your server "
            "administrator.”");
        QTest::newRow("not found") << QStringLiteral("404") << 404 << QString();
        QTest::newRow("server error") << QStringLiteral("500") << 500 << QString();
        // The error keeps the status of the reply, so a failure can carry the code 200. Callers
        // must look at the result and not at the code.
        QTest::newRow("HTML page with status 200") << QStringLiteral("html") << 200 << unreadable;
        QTest::newRow("multistatus without entries") << QStringLiteral(
            "no entries") << 0 << QStringLiteral("Server error: the folder's listing does not list the folder itself.");
        // The status line arrived before the body broke off, hence 207. A dropped connection
        // brings no status, and its code is 0.
        QTest::newRow("cut off") << QStringLiteral("cut") << 207 << QString();
        QTest::newRow("connection dropped") << QStringLiteral("drop") << 0 << QString();
    }
    void failures()
    {
        QFETCH(QString, spoil);
        QFETCH(int, code);
        QFETCH(QString, message);
        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFile(QStringLiteral("sub/a.txt"), 1);
        dav.tree.addFile(QStringLiteral("sub/b.txt"), 1);
        const QString path = DavServer::davPath(QStringLiteral("sub"));
        if (spoil == u"404" || spoil == u"500") {
            dav.model.addFault("PROPFIND", path, Fault::status(spoil.toInt()));
        } else if (spoil == u"html") {
            dav.model.addFault("PROPFIND", path, Fault::changed([](ServerResponse &response) {
                response.setStatus(200).setHeader("Content-Type", "text/html").setBody(Payload("<html></html>"));
            }));
        } else if (spoil == u"no entries") {
            // Well-formed XML without a single response element. The parser has nothing to object
            // to, so the missing entry of the folder itself is what must be noticed.
            dav.model.addFault("PROPFIND", path, Fault::editedBody([](const QByteArray &) {
                return QByteArray("<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"></d:multistatus>");
            }));
        } else if (spoil == u"cut") {
            // Cuts just before the last closing response tag. The entries before it are complete,
            // and the listing must still fail rather than report those alone.
            dav.model.addFault("PROPFIND", path,
                Fault::editedBody([](const QByteArray &body) { return body.left(body.lastIndexOf("</d:response>")); }));
        } else {
            dav.model.addFault("PROPFIND", path, Fault::dropConnection(), -1);
        }

        auto listing = startListing(dav.account, QStringLiteral("sub"));
        QTRY_VERIFY(listing->done);
        QVERIFY(!listing->result);
        QCOMPARE(listing->result.error().code, code);
        // The texts of the rows without a message are not fixed here, but some text must be there
        // to show.
        if (!message.isEmpty())
            QCOMPARE(listing->result.error().message, message);
        else
            QVERIFY(!listing->result.error().message.isEmpty());
        QCOMPARE(listing->events.count(QStringLiteral("finished")), 1);
        // An ETag belongs to a listing that was read completely, so a failed one must not announce
        // any.
        QVERIFY(!listing->events.contains(QStringLiteral("etag")));
    }

    // The entries of an encrypted folder carry encrypted names until its metadata gives their plain
    // names: without the metadata, or without the keys to read it, the listing fails, or every plain
    // name would look deleted.
    void unreadableEncryptedFolder_data()
    {
        QTest::addColumn<bool>("withKeys");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("metadataRefused");
        QTest::addColumn<QByteArray>("metadataReply");
        // With no reply given, no fault is added, and the 404 is the test server's own answer to
        // the metadata request.
        QTest::newRow("no metadata on the server")
            << true << 404 << "The encrypted folder's metadata could not be fetched." << false << QByteArray();
        // A top-level encrypted folder without metadata would be set up as a new one.
        QTest::newRow("metadata of a top-level folder that is no JSON")
            << true << 0 << "Encrypted metadata setup error!" << true << QByteArray("<html>not json</html>");
        // Here the listing gives up before asking for the metadata, so the code is 0 and the
        // request count at the end of the test is 0.
        QTest::newRow("no keys")
            << false << 0
            << "The folder is end-to-end encrypted and this client has no end-to-end encryption keys of the account: "
               "the folder is not synced."
            << true << QByteArray();
    }

    void unreadableEncryptedFolder()
    {
        QFETCH(bool, withKeys);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(bool, metadataRefused);
        QFETCH(QByteArray, metadataReply);
        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFile(QStringLiteral("enc/0a1b2c3d"), 40);
        dav.tree.setEncrypted(QStringLiteral("enc"), true);
        // The address contains the folder's numeric file id, so it can be built only after the
        // folder has been added to the tree.
        const QString metadataPath = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/meta-data/")
            + QString::fromUtf8(QByteArray::number(dav.tree.item(QStringLiteral("enc")).fileId));
        if (!metadataReply.isEmpty())
            dav.model.addFault("GET", metadataPath,
                Fault::reply(ServerResponse(200, metadataReply, "application/json; charset=utf-8")));
        // Switches end-to-end encryption on for the account. Without it the metadata would not be
        // requested, as the last test shows.
        dav.account->setCapabilities({{QStringLiteral("end-to-end-encryption"),
            QVariantMap {{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("2.0")}}}});
        if (withKeys)
            QMetaObject::invokeMethod(dav.account->e2e(), "setMnemonic", Q_ARG(QString, QStringLiteral("abandon")));

        // The caller passes NotEncrypted, so the job has to learn from the server's answer that
        // the folder is encrypted. The set names top-level folders with a leading slash, unlike
        // the path argument.
        auto listing = startListing(dav.account, QStringLiteral("enc"), false,
            EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted, {QStringLiteral("/enc")});
        QTRY_VERIFY(listing->done);
        QVERIFY(!listing->result);
        QCOMPARE(listing->result.error().code, code);
        QCOMPARE(listing->result.error().message, message);
        QCOMPARE(listing->metadataRefused, metadataRefused);
        // With keys the metadata is asked for exactly once, even when the answer is unusable.
        // Without keys it is not asked for at all.
        QCOMPARE(dav.server.requests("GET", metadataPath).size(), withKeys ? 1 : 0);
    }

    void encryptedFolderWithoutEncryptionOnTheServer()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFile(QStringLiteral("enc/0a1b2c3d"), 40);
        dav.tree.setEncrypted(QStringLiteral("enc"), true);
        // The folder is marked as encrypted, but the account has been given no encryption
        // capability. It is then listed like a plain one, with the entry under the name the server
        // has.
        auto listing = startListing(dav.account, QStringLiteral("enc"));
        QTRY_VERIFY(listing->done);
        QVERIFY(listing->result);
        QCOMPARE(listing->result->size(), 1);
        // The whole request log is searched: a GET of any kind would mean that metadata had been
        // asked for after all.
        const auto &requests = dav.server.requests();
        QVERIFY(
            std::none_of(requests.cbegin(), requests.cend(), [](const ServerRequest &r) { return r.method == "GET"; }));
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryRemoteListing)
#include "testdiscoveryremotelisting.moc"
