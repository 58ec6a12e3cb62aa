// Making a folder encrypted outside a sync run, against the test server and a real journal: the
// flag, the journal record (its status follows the server's end-to-end API), new metadata stored
// under a lock, nested folders under the keys of their top-level folder, and the failure paths.
#include "davtesthelpers.h"
#include "e2ee/certificateinformation.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptfolderjob.h"
#include "e2ee/foldermetadata.h"
#include "e2eemodel.h"
#include "journaltestsupport.h"
#include "syncjournaldb.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

using Status = EncryptionStatusEnums::ItemEncryptionStatus;
using DbStatus = EncryptionStatusEnums::JournalDbEncryptionStatus;

class TestEncryptFolderJob : public QObject
{
    Q_OBJECT

    std::unique_ptr<DavServer> _server;
    E2eeModel *_e2ee = nullptr;
    std::unique_ptr<TemporaryJournal> _journal;

    AccountPtr account() const { return _server->account; }
    QByteArray fileIdOf(const QString &path) const { return QByteArray::number(_server->tree.item(path).fileId); }
    E2eeModel::Folder &serverFolder(const QString &path) { return _e2ee->folders()[fileIdOf(path)]; }

    void setApiVersion(const QString &version)
    {
        account()->setCapabilities({{QStringLiteral("end-to-end-encryption"),
            QVariantMap {{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), version}}}});
    }

    /// A journal record of a plain folder at the path.
    void recordFolder(const QString &path, DbStatus status = DbStatus::NotEncrypted)
    {
        SyncJournalFileRecord record = makeRecord(path.toUtf8(), TirvoEnums::ItemTypeDirectory);
        record._fileId = fileIdOf(path);
        record._encryptionStatus = status;
        QVERIFY(_journal->journal.setFileRecord(record));
    }

    DbStatus recordedStatus(const QString &path) const
    {
        SyncJournalFileRecord record;
        return _journal->journal.getFileRecord(path.toUtf8(), &record) ? record._encryptionStatus
                                                                       : DbStatus::EncryptedMigratedV1_2Invalid;
    }

    /// Runs the job for the folder, as the settings window does; its status and encryption status.
    std::pair<int, Status> encrypt(const QString &path, QString *errorString = nullptr)
    {
        EncryptFolderJob job(account(), &_journal->journal, path, path, QStringLiteral("/"), fileIdOf(path));
        QSignalSpy finished(&job, &EncryptFolderJob::finished);
        job.start();
        if (!finished.wait(TestTimeouts::wait))
            return {-2, Status::NotEncrypted};
        if (errorString)
            *errorString = job.errorString();
        return {finished.first().at(0).toInt(), finished.first().at(1).value<Status>()};
    }

    QStringList lockRequests() const
    {
        QStringList lines;
        for (const ServerRequest &request : _server->server.requests()) {
            if (request.path.contains(QStringLiteral("/lock/")))
                lines.append(QString::fromLatin1(request.method));
        }
        return lines;
    }

private Q_SLOTS:
    void init()
    {
        _server = std::make_unique<DavServer>();
        QVERIFY(_server->listening);
        _e2ee = &_server->model.e2ee();
        _journal = std::make_unique<TemporaryJournal>();
        _server->tree.addFolder(QStringLiteral("enc"));
        _server->tree.addFolder(QStringLiteral("enc/sub"));
        setApiVersion(QStringLiteral("2.0"));
        const E2eeModel::UserKeys keys = E2eeModel::makeUserKeys(QStringLiteral("alice"));
        account()->setDavUser(QStringLiteral("alice"));
        account()->e2e()->setEncryptionCertificate(CertificateInformation(
            CertificateInformation::SoftwareCorvynCertificate, keys.privateKey, QSslCertificate(keys.certificate)));
        QMetaObject::invokeMethod(account()->e2e(), "setMnemonic", Q_ARG(QString, QStringLiteral("abandon ability")));
    }

    void cleanup()
    {
        _journal.reset();
        _e2ee = nullptr;
        _server.reset();
    }

    void encryptsTopLevelFolder_data()
    {
        QTest::addColumn<QString>("apiVersion");
        QTest::addColumn<Status>("status");
        QTest::addColumn<DbStatus>("recorded");
        QTest::newRow("version 2.0") << "2.0" << Status::EncryptedMigratedV2_0 << DbStatus::EncryptedMigratedV2_0;
        QTest::newRow("version 1.2") << "1.2" << Status::EncryptedMigratedV1_2 << DbStatus::EncryptedMigratedV1_2;
    }

    void encryptsTopLevelFolder()
    {
        QFETCH(QString, apiVersion);
        QFETCH(Status, status);
        QFETCH(DbStatus, recorded);
        setApiVersion(apiVersion);
        recordFolder(QStringLiteral("enc"));
        QCOMPARE(encrypt(QStringLiteral("enc")), std::make_pair(int(EncryptFolderJob::Success), status));
        QCOMPARE(recordedStatus(QStringLiteral("enc")), recorded);
        QVERIFY(serverFolder("enc").encrypted);
        QVERIFY(serverFolder("enc").lockToken.isEmpty());
        QCOMPARE(lockRequests(), (QStringList {"POST", "DELETE"}));

        // The stored document reads back as the folder's first metadata.
        const QByteArray reply = QJsonDocument(
            QJsonObject {{"ocs",
                QJsonObject {{"data", QJsonObject {{"meta-data", QString::fromUtf8(serverFolder("enc").metadata)}}}}}})
                                     .toJson(QJsonDocument::Compact);
        FolderMetadata metadata(account(), QStringLiteral("/"), reply, RootEncryptedFolderInfo(),
            apiVersion == u"2.0" ? serverFolder("enc").signature : QByteArray(), FolderMetadata::FolderType::Root);
        QSignalSpy setUp(&metadata, &FolderMetadata::setupComplete);
        QVERIFY(setUp.wait(TestTimeouts::wait));
        QVERIFY(metadata.isValid());
        QCOMPARE(metadata.existingMetadataEncryptionStatus(), status);
        QVERIFY(metadata.files().isEmpty());
    }

    void alreadyEncryptedRecordKept()
    {
        setApiVersion(QStringLiteral("1.2"));
        recordFolder(QStringLiteral("enc"), DbStatus::EncryptedMigratedV2_0);
        QCOMPARE(encrypt(QStringLiteral("enc")).first, int(EncryptFolderJob::Success));
        QCOMPARE(recordedStatus(QStringLiteral("enc")), DbStatus::EncryptedMigratedV2_0);
    }

    void nestedFolderUnderEncryptedFolder()
    {
        recordFolder(QStringLiteral("enc"));
        QCOMPARE(encrypt(QStringLiteral("enc")).first, int(EncryptFolderJob::Success));
        // The nested folder's record carries its name on the server.
        SyncJournalFileRecord sub = makeRecord("enc/sub", TirvoEnums::ItemTypeDirectory);
        sub._fileId = fileIdOf(QStringLiteral("enc/sub"));
        sub._e2eMangledName = "enc/0123456789abcdef0123456789abcdef";
        QVERIFY(_journal->journal.setFileRecord(sub));

        QCOMPARE(encrypt(QStringLiteral("enc/sub")),
            std::make_pair(int(EncryptFolderJob::Success), Status::EncryptedMigratedV2_0));
        const QJsonObject document = QJsonDocument::fromJson(serverFolder("enc/sub").metadata).object();
        QVERIFY(!document.isEmpty());
        QVERIFY(!document.contains(QStringLiteral("users")));
        QVERIFY(serverFolder("enc/sub").encrypted);
    }

    void flagRefused()
    {
        recordFolder(QStringLiteral("enc"));
        _server->model.addFault(
            "PUT", _e2ee->apiPath(2) + QStringLiteral("encrypted/*"), Fault::reply(E2eeModel::failure(409)));
        QString errorString;
        QCOMPARE(encrypt(QStringLiteral("enc"), &errorString),
            std::make_pair(int(EncryptFolderJob::Error), Status::NotEncrypted));
        QVERIFY(!errorString.isEmpty());
        QCOMPARE(recordedStatus(QStringLiteral("enc")), DbStatus::NotEncrypted);
        QVERIFY(lockRequests().isEmpty());
    }

    void storeRefused()
    {
        recordFolder(QStringLiteral("enc"));
        _server->model.addFault(
            "POST", _e2ee->apiPath(2) + QStringLiteral("meta-data/*"), Fault::reply(E2eeModel::failure(500)));
        QString errorString;
        QCOMPARE(encrypt(QStringLiteral("enc"), &errorString),
            std::make_pair(int(EncryptFolderJob::Error), Status::NotEncrypted));
        QCOMPARE(errorString, QStringLiteral("Failed to upload metadata"));
        // The folder stays flagged, and the lock was released.
        QVERIFY(serverFolder("enc").encrypted);
        QVERIFY(serverFolder("enc").lockToken.isEmpty());
        QCOMPARE(lockRequests(), (QStringList {"POST", "DELETE"}));
    }

    void missingRecord()
    {
        QString errorString;
        QCOMPARE(encrypt(QStringLiteral("enc"), &errorString).first, int(EncryptFolderJob::Error));
        SyncJournalFileRecord record;
        QVERIFY(_journal->journal.getFileRecord("enc", &record));
        QVERIFY(!record.isValid());
        QVERIFY(lockRequests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestEncryptFolderJob)
#include "testencryptfolderjob.moc"
