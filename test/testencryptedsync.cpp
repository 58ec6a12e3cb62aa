// Whole sync runs of the engine with end-to-end encryption on, against the server model: a file
// written into an encrypted folder reaches the server under an encrypted name and comes back into
// another sync folder in plain; an upload interrupted while the folder is locked leaves the lock to
// the next run, which releases it and uploads the file, losing nothing; metadata that the client
// cannot trust fails its folder alone and deletes nothing.
#include "checksums.h"
#include "e2eefoldertesthelpers.h"
#include "e2eetesthelpers.h"
#include "propagation/encrypted/encryptfolderjob.h"
#include "syncenginetesthelpers.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

const QString folder = QStringLiteral("Secret");
const QRegularExpression encryptedNamePattern(QStringLiteral("^[0-9a-f]{32}$"));

/// Alice's sync folder, her keys, and a folder of hers made encrypted as the settings window does.
struct EncryptedEngine : EngineFixture
{
    EncryptedEngine()
    {
        setEncryptionApiVersion(account, QStringLiteral("2.0"));
        useUserKeys(account, keys);
        tree.addFolder(folder);
        QVERIFY(runSucceeds());
        const SyncJournalFileRecord record = this->record(folder);
        QVERIFY(record.isValid());
        EncryptFolderJob job(account, &journal, folder, folder, QStringLiteral("/"), record._fileId);
        QSignalSpy finished(&job, &EncryptFolderJob::finished);
        job.start();
        QVERIFY(finished.wait(TestTimeouts::wait));
        QCOMPARE(finished.first().first().toInt(), int(EncryptFolderJob::Success));
        QVERIFY(tree.item(folder).isEncrypted);
    }

    /// The names of the server's encrypted folder.
    QStringList serverNames()
    {
        QStringList names;
        for (const auto &child : tree.item(folder).children)
            names.append(child.first);
        return names;
    }

    /// What another sync folder of alice's gets from the server in `runs` successful runs: the
    /// content of the path; empty when a run failed.
    QByteArray contentInFreshSyncFolder(const QString &path, int runs = 1)
    {
        QTemporaryDir other;
        SyncJournalDb otherJournal(other.filePath(QStringLiteral(".sync_0123456789ab.db")));
        SyncEngine otherEngine(account, other.path() + QLatin1Char('/'), options, QStringLiteral("/"), &otherJournal);
        for (int run = 0; run < runs; ++run) {
            QSignalSpy finished(&otherEngine, &SyncEngine::finished);
            otherEngine.startSync();
            if (!finished.wait(TestTimeouts::wait) || !finished.first().first().toBool())
                return {};
        }
        QFile file(other.filePath(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    /// A version-2 document of the folder without entries, as a server could hand it out: for
    /// alice and a user with a certificate of its own making, under a new metadata key, signed
    /// by that user. Stored as the folder's metadata with its signature.
    bool storeForgedMetadata()
    {
        QTemporaryDir dir;
        const E2eeModel::UserKeys mallory = E2eeModel::makeUserKeys(QStringLiteral("mallory"),
            QDateTime::currentDateTimeUtc().addDays(-1), QDateTime::currentDateTimeUtc().addDays(365), false);
        const auto path = [&dir](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
        const QByteArray key = QByteArrayLiteral("00112233445566778899aabbccddeeff");
        const QJsonObject spec {{"key", QString::fromLatin1(key)}, {"counter", 1000}, {"files", QJsonObject {}},
            {"keyChecksums", QJsonArray {QString::fromLatin1(calcSha256(QByteArray::fromHex(key)))}},
            {"users",
                QJsonArray {QJsonObject {{"userId", "alice"}, {"certificate", path("alice.pem")}},
                    QJsonObject {{"userId", "mallory"}, {"certificate", path("mallory.pem")}}}},
            {"signer", QJsonObject {{"certificate", path("mallory.pem")}, {"key", path("mallory.key")}}}};
        if (!writeFile(path("alice.pem"), keys.certificate) || !writeFile(path("mallory.pem"), mallory.certificate)
            || !writeFile(path("mallory.key"), mallory.privateKey)
            || !writeFile(path("spec.json"), QJsonDocument(spec).toJson()))
            return false;
        const ReferenceRun run = runReference(
            {QStringLiteral("metadata-v2-write"), path("spec.json"), path("reply.json"), path("signature")});
        if (!run.ok) {
            qWarning() << run.errors;
            return false;
        }
        const QJsonObject reply = QJsonDocument::fromJson(readFile(path("reply.json"))).object();
        E2eeModel::Folder &serverFolder = model.e2ee().folders()[QByteArray::number(tree.item(folder).fileId)];
        serverFolder.metadata
            = reply[QStringLiteral("ocs")][QStringLiteral("data")][QStringLiteral("meta-data")].toString().toUtf8();
        serverFolder.signature = readFile(path("signature"));
        return !serverFolder.metadata.isEmpty() && !serverFolder.signature.isEmpty();
    }

    E2eeModel::UserKeys keys = E2eeModel::makeUserKeys(QStringLiteral("alice"));
};

} // namespace

class TestEncryptedSync : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fileGoesUpAndComesBack()
    {
        EncryptedEngine fixture;
        QVERIFY(fixture.writeLocalFile(QStringLiteral("Secret/report.txt"), "the report"));

        QVERIFY(fixture.runSucceeds());

        const QStringList names = fixture.serverNames();
        QCOMPARE(names.size(), 1);
        QVERIFY2(encryptedNamePattern.match(names.first()).hasMatch(), qPrintable(names.first()));
        QVERIFY(fixture.tree.content(folder + QLatin1Char('/') + names.first()).bytes() != "the report");
        QCOMPARE(fixture.contentInFreshSyncFolder(QStringLiteral("Secret/report.txt")), QByteArray("the report"));
        // The next run transfers nothing (it only records what the server says of the new file).
        const qsizetype puts = fixture.requestCount("PUT");
        const qsizetype gets = fixture.requestCount("GET");
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.requestCount("PUT"), puts);
        QCOMPARE(fixture.requestCount("GET"), gets);
        const auto again = fixture.log.item(QStringLiteral("Secret/report.txt"));
        QVERIFY(!again || again->_instruction == TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA);
    }

    // A file that came down into an encrypted folder is recorded as the file placed: the runs after
    // the download send nothing back.
    void downloadedFileStaysDown()
    {
        EncryptedEngine fixture;
        QVERIFY(fixture.writeLocalFile(QStringLiteral("Secret/report.txt"), "the report"));
        QVERIFY(fixture.runSucceeds());
        const qsizetype puts = fixture.requestCount("PUT");

        QCOMPARE(fixture.contentInFreshSyncFolder(QStringLiteral("Secret/report.txt"), 3), QByteArray("the report"));
        QCOMPARE(fixture.requestCount("PUT"), puts);
    }

    void interruptedUploadIsUnlockedByTheNextRun()
    {
        EncryptedEngine fixture;
        QVERIFY(fixture.writeLocalFile(QStringLiteral("Secret/report.txt"), "the report"));
        // The run is stopped while the file is sent under the folder's lock.
        fixture.model.addFault("PUT", DavServer::davPath(QStringLiteral("Secret/*")), Fault::hang());
        fixture.model.onRequest("PUT", DavServer::davPath(QStringLiteral("Secret/*")),
            [&fixture](const ServerRequest &) { QTimer::singleShot(0, fixture.engine.get(), &SyncEngine::abort); });

        QVERIFY(fixture.run());
        QVERIFY(!fixture.log.finished.last());
        const QByteArray fileId = QByteArray::number(fixture.tree.item(folder).fileId);
        QVERIFY(!fixture.model.e2ee().folders()[fileId].lockToken.isEmpty());
        QCOMPARE(fixture.journal.e2EeLockedFolders().size(), 1);

        fixture.makeEngine();
        QVERIFY(fixture.runSucceeds());

        QVERIFY(fixture.model.e2ee().folders()[fileId].lockToken.isEmpty());
        QVERIFY(fixture.journal.e2EeLockedFolders().isEmpty());
        QCOMPARE(fixture.readLocalFile(QStringLiteral("Secret/report.txt")), QByteArray("the report"));
        QCOMPARE(fixture.serverNames().size(), 1);
        QCOMPARE(fixture.contentInFreshSyncFolder(QStringLiteral("Secret/report.txt")), QByteArray("the report"));
    }

    void lockLeftBehindIsReleasedBeforeDiscovery()
    {
        EncryptedEngine fixture;
        QVERIFY(fixture.writeLocalFile(QStringLiteral("Secret/report.txt"), "the report"));
        QVERIFY(fixture.runSucceeds());
        // A run stops after it stored the metadata naming a second file, before its unlock.
        const QString lockPath = fixture.model.e2ee().apiPath(2) + QStringLiteral("lock/*");
        QVERIFY(fixture.writeLocalFile(QStringLiteral("Secret/notes.txt"), "the notes"));
        fixture.model.addFault("DELETE", lockPath, Fault::hang());
        fixture.model.onRequest("DELETE", lockPath,
            [&fixture](const ServerRequest &) { QTimer::singleShot(0, fixture.engine.get(), &SyncEngine::abort); });
        QVERIFY(fixture.run());
        QVERIFY(!fixture.log.finished.last());
        E2eeModel::Folder &serverFolder
            = fixture.model.e2ee().folders()[QByteArray::number(fixture.tree.item(folder).fileId)];
        QVERIFY(!serverFolder.lockToken.isEmpty());
        QVERIFY(serverFolder.metadata != serverFolder.metadataAtLock);
        QCOMPARE(fixture.journal.e2EeLockedFolders().size(), 1);
        const auto discoveryRequests = [&fixture](qsizetype from) {
            qsizetype count = 0;
            for (const auto &request : fixture.server.requests().mid(from))
                count += request.method == "PROPFIND" || request.path.contains(u"/meta-data/");
            return count;
        };

        // The next start waits for the unlock, which rolls the metadata back, before discovery
        // reads anything: stopped meanwhile, it ends without reading.
        fixture.model.clearFaults();
        fixture.model.addFault("DELETE", lockPath, Fault::hang());
        fixture.model.onRequest("DELETE", lockPath,
            [&fixture](const ServerRequest &) { QTimer::singleShot(0, fixture.engine.get(), &SyncEngine::abort); });
        fixture.makeEngine();
        qsizetype before = fixture.server.requests().size();
        QVERIFY(fixture.run());
        QVERIFY(!fixture.log.finished.last());
        QCOMPARE(discoveryRequests(before), 0);

        // An unlock without an answer ends the run before discovery.
        fixture.model.clearFaults();
        fixture.model.addFault("DELETE", lockPath, Fault::dropConnection(), -1);
        fixture.makeEngine();
        before = fixture.server.requests().size();
        QVERIFY(fixture.run());
        QVERIFY(!fixture.log.finished.last());
        QCOMPARE(fixture.log.syncErrors.last(),
            QStringLiteral(
                "An encrypted folder locked by an earlier sync could not be unlocked: the server did not answer."));
        QCOMPARE(discoveryRequests(before), 0);
        QVERIFY(!serverFolder.lockToken.isEmpty());
        QCOMPARE(fixture.journal.e2EeLockedFolders().size(), 1);

        // Answered, the unlock restores the document of before the lock; discovery reads that one,
        // the file goes up again, and the folder's metadata is accepted by every later run.
        fixture.model.clearFaults();
        fixture.makeEngine();
        QVERIFY(fixture.runSucceeds());
        QVERIFY(serverFolder.lockToken.isEmpty());
        QVERIFY(fixture.journal.e2EeLockedFolders().isEmpty());
        QCOMPARE(fixture.contentInFreshSyncFolder(QStringLiteral("Secret/notes.txt")), QByteArray("the notes"));
        QVERIFY(fixture.writeLocalFile(QStringLiteral("Secret/later.txt"), "later"));
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.contentInFreshSyncFolder(QStringLiteral("Secret/later.txt")), QByteArray("later"));
    }

    void untrustedMetadataFailsItsFolder_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("error");
        QTest::newRow("signature of another document") << "signature"
                                                       << "Encrypted metadata setup error!";
        QTest::newRow("signed by a user with a certificate of its own")
            << "forged"
            << "The folder's metadata was signed by a user who had no access to it before.";
        QTest::newRow("earlier document")
            << "rollback"
            << "The server sent an older copy of the folder's metadata than the one seen before.";
    }

    void untrustedMetadataFailsItsFolder()
    {
        QFETCH(QString, change);
        QFETCH(QString, error);
        EncryptedEngine fixture;
        QVERIFY(fixture.writeLocalFile(QStringLiteral("Secret/report.txt"), "the report"));
        QVERIFY(fixture.runSucceeds());
        E2eeModel::Folder &serverFolder
            = fixture.model.e2ee().folders()[QByteArray::number(fixture.tree.item(folder).fileId)];
        const E2eeModel::Folder earlier = serverFolder;
        QVERIFY(fixture.writeLocalFile(QStringLiteral("Secret/notes.txt"), "the notes"));
        QVERIFY(fixture.runSucceeds());
        const E2eeModel::Folder current = serverFolder;
        const QStringList namesBefore = fixture.serverNames();
        QCOMPARE(namesBefore.size(), 2);

        if (change == u"signature") {
            serverFolder.signature = earlier.signature;
        } else if (change == u"forged") {
            QVERIFY(fixture.storeForgedMetadata());
        } else {
            serverFolder.metadata = earlier.metadata;
            serverFolder.signature = earlier.signature;
        }
        // As for every change of an encrypted folder's metadata, the server gives the folder a new ETag.
        fixture.tree.touch(folder);
        // The rest of the sync folder goes on.
        QVERIFY(fixture.writeLocalFile(QStringLiteral("Plain/list.txt"), "the list"));
        const qsizetype deletes = fixture.requestCount("DELETE");

        QVERIFY(fixture.run());

        const auto folderItem = fixture.log.item(folder);
        QVERIFY(folderItem);
        QCOMPARE(folderItem->errorString(), error);
        QCOMPARE(fixture.readLocalFile(QStringLiteral("Secret/report.txt")), QByteArray("the report"));
        QCOMPARE(fixture.readLocalFile(QStringLiteral("Secret/notes.txt")), QByteArray("the notes"));
        QVERIFY(fixture.record(QStringLiteral("Secret/notes.txt")).isValid());
        QCOMPARE(fixture.requestCount("DELETE"), deletes);
        QCOMPARE(fixture.serverNames(), namesBefore);
        QCOMPARE(fixture.tree.content(QStringLiteral("Plain/list.txt")).bytes(), QByteArray("the list"));

        // Once the server hands out the folder's metadata again, the folder syncs.
        serverFolder.metadata = current.metadata;
        serverFolder.signature = current.signature;
        fixture.tree.touch(folder);
        QVERIFY(fixture.writeLocalFile(QStringLiteral("Secret/later.txt"), "later"));
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.serverNames().size(), 3);
        QCOMPARE(fixture.contentInFreshSyncFolder(QStringLiteral("Secret/later.txt")), QByteArray("later"));
        QCOMPARE(fixture.readLocalFile(QStringLiteral("Secret/notes.txt")), QByteArray("the notes"));
    }
};

QTEST_GUILESS_MAIN(TestEncryptedSync)
#include "testencryptedsync.moc"
