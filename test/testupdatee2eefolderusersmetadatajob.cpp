// Adding and removing users of an encrypted folder tree against the test server: one lock for the
// tree, the top-level document with the new key, every nested folder written again under that lock
// with the new key, one unlock; failures reported as such; concurrent changes never lost.
#include "checksums.h"
#include "e2ee/encryptedfoldermetadatahandler.h"
#include "e2ee/foldermetadata.h"
#include "e2eefoldertesthelpers.h"
#include "propagation/encrypted/updatee2eefolderusersmetadatajob.h"
#include "syncjournaldb.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

using Handler = EncryptedFolderMetadataHandler;
using Job = UpdateE2eeFolderUsersMetadataJob;
using DbStatus = EncryptionStatusEnums::JournalDbEncryptionStatus;

namespace {

// enc/sub and enc/sub/deeper as the server stores them.
const QString nestedPath = QStringLiteral("enc/0123456789abcdef0123456789abcdef");
// The path extends nestedPath, which makes this folder a child of enc/sub on the server, two
// levels below enc.
const QString deeperPath = QStringLiteral("enc/0123456789abcdef0123456789abcdef/fedcba9876543210fedcba9876543210");

} // namespace

// Each test starts from a tree of three encrypted folders that init builds on a local test server
// and mirrors in a sync journal. A job is then run against it and judged from outside: by its
// finished signal, by the documents the server holds afterwards and by the order of the requests
// it received.
class TestUpdateE2eeFolderUsersMetadataJob : public QObject
{
    Q_OBJECT

    std::unique_ptr<E2eeFolderServer> _s;
    // Filled once in initTestCase and shared by the tests. The server object is new for each test,
    // but the users keep their keys.
    QMap<QString, E2eeModel::UserKeys> _keys;

    QSslCertificate certificate(const QString &user) const { return QSslCertificate(_keys.value(user).certificate); }

    void record(const QString &path, const QString &mangledName)
    {
        SyncJournalFileRecord record = makeRecord(path.toUtf8(), TirvoEnums::ItemTypeDirectory);
        // The server knows a nested folder by its random name, so its file id is looked up under
        // that name. The top-level folder has none and is looked up under its plain path.
        record._fileId = _s->fileIdOf(mangledName.isEmpty() ? path : mangledName);
        record._e2eMangledName = mangledName.toUtf8();
        record._encryptionStatus = DbStatus::EncryptedMigratedV2_0;
        QVERIFY(_s->journal.journal.setFileRecord(record));
    }

    /// New metadata for the folder, stored by a handler (under the top-level folder's keys when nested).
    void storeNewMetadata(const QString &folder)
    {
        // The last argument names the top-level folder in every case. For enc it equals the folder
        // itself; for the others it tells the handler whose keys to use.
        Handler handler(_s->account(), folder, QStringLiteral("/"), &_s->journal.journal, QStringLiteral("enc"));
        QSignalSpy fetched(&handler, &Handler::fetchFinished);
        // The folder has just been created and has no document yet, so an empty answer must count
        // as success. The upload may start only after this fetch has finished.
        handler.fetchMetadata(Handler::FetchMode::AllowEmptyMetadata);
        QVERIFY(fetched.wait(TestTimeouts::wait));
        QCOMPARE(fetched.first().first().toInt(), 200);
        QSignalSpy uploaded(&handler, &Handler::uploadFinished);
        handler.uploadMetadata();
        QVERIFY(uploaded.wait(TestTimeouts::wait));
        QCOMPARE(uploaded.first().first().toInt(), 200);
    }

    /// The users listed in the folder's document on the server.
    QStringList serverUsers(const QString &folder)
    {
        // The user list is read straight from the stored JSON, without a key, so this check does
        // not depend on the decryption code.
        QStringList users;
        const QJsonObject document = QJsonDocument::fromJson(_s->folder(folder).metadata).object();
        for (const QJsonValue &user : document[QStringLiteral("users")].toArray())
            users.append(user[QStringLiteral("userId")].toString());
        // Sorted so that the tests can compare whole lists whatever order the document has.
        users.sort();
        return users;
    }

    /// Runs a job of the operation for the top-level folder "enc"; its finished code and message.
    std::pair<int, QString> run(Job::Operation operation, const QString &user, const QSslCertificate &userCertificate)
    {
        // The folder is given with a leading slash, unlike the journal paths. The display name is
        // built as "bob (display)", which lets missingCertificate see that the error message uses
        // it and not the bare user id.
        auto job = new Job(_s->account(), &_s->journal.journal, QStringLiteral("/"), operation, QStringLiteral("/enc"),
            user, user + QStringLiteral(" (display)"), userCertificate, this);
        QSignalSpy finished(job, &Job::finished);
        job->start();
        // The job can finish inside start(), as folderWithoutJournalRecord shows. wait() looks for
        // a further emission and would then run into its timeout, so the spy is checked first. -2
        // marks the timeout and stays distinct from the job's own -1.
        if (finished.isEmpty() && !finished.wait(TestTimeouts::wait))
            return {-2, QString()};
        return {finished.first().at(0).toInt(), finished.first().at(1).toString()};
    }

    /// A metadata object that reads the folder's document on the server as the account's user.
    std::unique_ptr<FolderMetadata> readServerDocument(
        const QString &folder, const RootEncryptedFolderInfo &rootInfo, FolderMetadata::FolderType type)
    {
        // The spy can be attached only once the object exists, so this helper depends on
        // setupComplete being emitted later, from the event loop. A null result means that it did
        // not arrive in time; whether the document could be read is a separate question, answered
        // by isValid().
        auto metadata = std::make_unique<FolderMetadata>(_s->account(), QStringLiteral("/"), _s->metadataReply(folder),
            rootInfo, _s->folder(folder).signature, type);
        QSignalSpy setUp(metadata.get(), &FolderMetadata::setupComplete);
        return setUp.wait(TestTimeouts::wait) ? std::move(metadata) : nullptr;
    }

    // Reduces the recorded requests to lines such as "PUT meta-data sub", with file ids replaced
    // by short names so that the expected lists can be written down in the tests. Requests outside
    // /ocs/ are left out.
    QStringList requestLog() const
    {
        QStringList lines;
        for (const ServerRequest &request : _s->dav.server.requests()) {
            if (!request.path.startsWith(QStringLiteral("/ocs/")))
                continue;
            // The path begins with a slash, so field 0 is empty and "ocs" is field 1. From field 7
            // on there remain the resource and, for folder requests, the file id, as in
            // "meta-data/" followed by the id.
            const QString resource = request.path.section(QLatin1Char('/'), 7);
            // Empty when the resource has no id after it. That is why a certificate request is
            // logged as "GET public-key " with a trailing space.
            QString folder = resource.section(QLatin1Char('/'), 1);
            const QMap<QByteArray, QString> names {
                {_s->fileIdOf(QStringLiteral("enc")), QStringLiteral("enc")},
                {_s->fileIdOf(nestedPath), QStringLiteral("sub")},
                {_s->fileIdOf(deeperPath), QStringLiteral("deeper")},
            };
            // An id that is not in the map is kept as it is, so an unexpected folder shows up in
            // the log.
            folder = names.value(folder.toLatin1(), folder);
            lines.append(QString::fromLatin1(request.method) + QLatin1Char(' ')
                + resource.section(QLatin1Char('/'), 0, 0) + QLatin1Char(' ') + folder);
        }
        return lines;
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const QString &user : {QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("carol")})
            _keys.insert(user, E2eeModel::makeUserKeys(user));
    }

    void init()
    {
        // The account belongs to alice, who is therefore the first user of the documents stored
        // below.
        _s = std::make_unique<E2eeFolderServer>(_keys.value(QStringLiteral("alice")));
        QVERIFY(_s->dav.listening);

        // enc, with the nested encrypted folders enc/sub and enc/sub/deeper stored under random names.
        _s->dav.tree.addFolder(QStringLiteral("enc"));
        _s->dav.tree.addFolder(nestedPath);
        _s->dav.tree.addFolder(deeperPath);
        record(QStringLiteral("enc"), {});
        record(QStringLiteral("enc/sub"), nestedPath);
        record(QStringLiteral("enc/sub/deeper"), deeperPath);

        // A lock on the top-level folder covers the folders below it, as on the server.
        const QByteArray topId = _s->fileIdOf(QStringLiteral("enc"));
        // The ids are copied into the lambda, since the router calls it long after init has
        // returned.
        const QList<QByteArray> nestedIds {_s->fileIdOf(nestedPath), _s->fileIdOf(deeperPath)};
        // The model handles the request first, then the resulting token of the top-level folder is
        // copied to the nested ones. A POST thus hands them the new token, and a DELETE clears
        // theirs as well.
        const auto treeLock = [this, topId, nestedIds](const ServerRequest &request) {
            const ServerResponse response = _s->dav.model.handle(request);
            for (const QByteArray &id : nestedIds)
                _s->e2ee.folders()[id].lockToken = _s->e2ee.folders()[topId].lockToken;
            return response;
        };
        const QString lockPath = _s->e2ee.apiPath(2) + QStringLiteral("lock/") + QString::fromLatin1(topId);
        _s->dav.server.router().on("POST", lockPath, treeLock);
        _s->dav.server.router().on("DELETE", lockPath, treeLock);

        // The order matters: the nested documents are written under the keys of the top-level one,
        // so that one has to exist first.
        storeNewMetadata(QStringLiteral("enc"));
        storeNewMetadata(nestedPath);
        storeNewMetadata(deeperPath);
        // The setup requests are dropped because the tests compare the log from its beginning.
        _s->dav.server.clearRequests();
    }

    void cleanup() { _s.reset(); }

    void addThenRemoveUser()
    {
        QCOMPARE(
            run(Job::Add, QStringLiteral("bob"), certificate(QStringLiteral("bob"))), std::make_pair(200, QString()));
        QCOMPARE(serverUsers(QStringLiteral("enc")), (QStringList {"alice", "bob"}));
        // The top-level document is fetched again after the lock is taken, so the change is based
        // on a state that nobody else can alter. The nested folders are written one after the
        // other, parent before child, without a lock request of their own, and the single unlock
        // comes last.
        QCOMPARE(requestLog(),
            (QStringList {"GET meta-data enc", "POST lock enc", "GET meta-data enc", "PUT meta-data enc",
                "GET meta-data sub", "GET meta-data sub", "PUT meta-data sub", "GET meta-data deeper",
                "GET meta-data deeper", "PUT meta-data deeper", "DELETE lock enc"}));
        QVERIFY(_s->folder("enc").lockToken.isEmpty());

        // Every folder of the tree opens with the new key, which bob can read.
        auto top = readServerDocument(QStringLiteral("enc"), {}, FolderMetadata::FolderType::Root);
        QVERIFY(top && top->isValid());
        // Kept to open the nested documents below and to compare with the key after the removal.
        const QByteArray key = top->binaryMetadataKeyForDecryption();
        QCOMPARE(top->keyChecksums().size(), 2);
        for (const QString &folder : {nestedPath, deeperPath}) {
            // Only the new key: a document still under the old one fails the key checksum.
            auto nestedMetadata = readServerDocument(folder,
                RootEncryptedFolderInfo(QStringLiteral("enc"), key, key, {calcSha256(key)}, 0),
                FolderMetadata::FolderType::Nested);
            QVERIFY2(nestedMetadata && nestedMetadata->isValid(), qPrintable(folder));
        }

        _s->dav.server.clearRequests();
        QCOMPARE(run(Job::Remove, QStringLiteral("bob"), QSslCertificate()), std::make_pair(200, QString()));
        QCOMPARE(serverUsers(QStringLiteral("enc")), QStringList {"alice"});
        top = readServerDocument(QStringLiteral("enc"), {}, FolderMetadata::FolderType::Root);
        QVERIFY(top && top->isValid());
        // Removing a user has to change the key; otherwise bob could still read what is written
        // afterwards with the one he knows.
        QVERIFY(top->binaryMetadataKeyForDecryption() != key);
        // Another checksum has been added: two after the Add, three after the Remove. The earlier
        // ones stay in the document.
        QCOMPARE(top->keyChecksums().size(), 3);
    }

    void folderWithoutEncryptedNameSkipped()
    {
        // A plain record below the encrypted folder gets no job of its own.
        SyncJournalFileRecord plain = makeRecord("enc/plain", TirvoEnums::ItemTypeDirectory);
        QVERIFY(_s->journal.journal.setFileRecord(plain));
        // Bob was never added to this tree. The removal still succeeds and writes the three
        // documents again.
        QCOMPARE(run(Job::Remove, QStringLiteral("bob"), QSslCertificate()), std::make_pair(200, QString()));
        QCOMPARE(requestLog().filter(QStringLiteral("PUT")),
            (QStringList {"PUT meta-data enc", "PUT meta-data sub", "PUT meta-data deeper"}));
    }

    void missingCertificate()
    {
        // Neither in the keychain nor on the server.
        QCOMPARE(run(Job::Add, QStringLiteral("dave"), QSslCertificate()),
            std::make_pair(404, QStringLiteral("Could not fetch public key for user dave (display)")));
        // The certificate is looked up before the tree is touched: the failed lookup is the only
        // request, with no lock and no metadata.
        QCOMPARE(requestLog(), QStringList {"GET public-key "});
        QCOMPARE(serverUsers(QStringLiteral("enc")), QStringList {"alice"});
    }

    void certificateFromServerThenKeychain()
    {
        // Not given by the caller: the server's certificate, cached in the keychain.
        _s->e2ee.setPublicKey(QStringLiteral("carol"), _keys.value(QStringLiteral("carol")).certificate);
        QCOMPARE(run(Job::Add, QStringLiteral("carol"), QSslCertificate()), std::make_pair(200, QString()));
        QCOMPARE(serverUsers(QStringLiteral("enc")), (QStringList {"alice", "carol"}));
        QCOMPARE(requestLog().first(), QStringLiteral("GET public-key "));

        // Once cached, the keychain answers without asking the server.
        QCOMPARE(run(Job::Remove, QStringLiteral("carol"), QSslCertificate()), std::make_pair(200, QString()));
        // Takes the certificate off the server, so the Add below can succeed only with the cached
        // copy.
        _s->e2ee.setPublicKey(QStringLiteral("carol"), {});
        _s->dav.server.clearRequests();
        QCOMPARE(run(Job::Add, QStringLiteral("carol"), QSslCertificate()), std::make_pair(200, QString()));
        QCOMPARE(serverUsers(QStringLiteral("enc")), (QStringList {"alice", "carol"}));
        QVERIFY(requestLog().filter(QStringLiteral("public-key")).isEmpty());
    }

    void folderWithoutJournalRecord()
    {
        auto job = new Job(_s->account(), &_s->journal.journal, QStringLiteral("/"), Job::Remove,
            QStringLiteral("/other"), QStringLiteral("bob"), {}, QSslCertificate(), this);
        QSignalSpy finished(job, &Job::finished);
        job->start();
        // No event loop runs between start() and this check, so the job has to report the missing
        // record at once, within start().
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), -1);
    }

    void nestedFailureStopsAndUnlocks()
    {
        // The top-level document is written before this request, so the failure hits a change that
        // is already half done.
        _s->fail("PUT", QStringLiteral("meta-data/") + QString::fromLatin1(_s->fileIdOf(nestedPath)), 500);
        const auto [code, message] = run(Job::Add, QStringLiteral("bob"), certificate(QStringLiteral("bob")));
        // The unlock succeeded, but the change did not: the caller must not share the folder.
        QCOMPARE(code, 500);
        QVERIFY(!message.isEmpty());
        QVERIFY(_s->folder("enc").lockToken.isEmpty());
        // The job stops at the first nested folder that fails; nothing is requested for the one
        // below it.
        for (const QString &line : requestLog())
            QVERIFY2(!line.endsWith(QStringLiteral("deeper")), qPrintable(line));
    }

    void concurrentAddsLoseNothing()
    {
        auto bob = new Job(_s->account(), &_s->journal.journal, QStringLiteral("/"), Job::Add, QStringLiteral("/enc"),
            QStringLiteral("bob"), QStringLiteral("Bob"), certificate(QStringLiteral("bob")), this);
        auto carol = new Job(_s->account(), &_s->journal.journal, QStringLiteral("/"), Job::Add, QStringLiteral("/enc"),
            QStringLiteral("carol"), QStringLiteral("Carol"), certificate(QStringLiteral("carol")), this);
        QSignalSpy bobFinished(bob, &Job::finished);
        QSignalSpy carolFinished(carol, &Job::finished);
        // Both jobs are started before the event loop gets to run, so their requests overlap and
        // they compete for the same lock.
        bob->start();
        carol->start();
        QVERIFY(
            QTest::qWaitFor([&] { return !bobFinished.isEmpty() && !carolFinished.isEmpty(); }, TestTimeouts::wait));
        const QStringList users = serverUsers(QStringLiteral("enc"));
        // One of the two may lose the lock and fail, and which one is left open. At least one has
        // to get through.
        QVERIFY(bobFinished.first().first().toInt() == 200 || carolFinished.first().first().toInt() == 200);
        // The implication goes one way: whoever was told 200 must be in the document. If bob gets
        // 200 and carol an error, a list of alice and bob is correct.
        if (bobFinished.first().first().toInt() == 200)
            QVERIFY2(users.contains(QStringLiteral("bob")), qPrintable(users.join(u',')));
        if (carolFinished.first().first().toInt() == 200)
            QVERIFY2(users.contains(QStringLiteral("carol")), qPrintable(users.join(u',')));
        QVERIFY(_s->folder("enc").lockToken.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestUpdateE2eeFolderUsersMetadataJob)
#include "testupdatee2eefolderusersmetadatajob.moc"
