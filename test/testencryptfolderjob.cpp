// Making a folder encrypted outside a sync run, against the test server and a real journal: the
// flag, the journal record (its status follows the server's end-to-end API), new metadata stored
// under a lock, nested folders under the keys of their top-level folder, and the failure paths.
#include "e2ee/foldermetadata.h"
#include "e2eefoldertesthelpers.h"
#include "propagation/encrypted/encryptfolderjob.h"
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

    std::unique_ptr<E2eeFolderServer> _s;

    /// A journal record of a plain folder at the path.
    void recordFolder(const QString &path, DbStatus status = DbStatus::NotEncrypted)
    {
        SyncJournalFileRecord record = makeRecord(path.toUtf8(), TirvoEnums::ItemTypeDirectory);
        record._fileId = _s->fileIdOf(path);
        record._encryptionStatus = status;
        QVERIFY(_s->journal.journal.setFileRecord(record));
    }

    DbStatus recordedStatus(const QString &path) const
    {
        SyncJournalFileRecord record;
        return _s->journal.journal.getFileRecord(path.toUtf8(), &record) ? record._encryptionStatus
                                                                         : DbStatus::EncryptedMigratedV1_2Invalid;
    }

    /// Runs the job for the folder, as the settings window does; its status and encryption status.
    std::pair<int, Status> encrypt(const QString &path, QString *errorString = nullptr)
    {
        EncryptFolderJob job(_s->account(), &_s->journal.journal, path, path, QStringLiteral("/"), _s->fileIdOf(path));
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
        for (const ServerRequest &request : _s->dav.server.requests()) {
            if (request.path.contains(QStringLiteral("/lock/")))
                lines.append(QString::fromLatin1(request.method));
        }
        return lines;
    }

private Q_SLOTS:
    void init()
    {
        _s = std::make_unique<E2eeFolderServer>();
        QVERIFY(_s->dav.listening);
        _s->dav.tree.addFolder(QStringLiteral("enc"));
        _s->dav.tree.addFolder(QStringLiteral("enc/sub"));
    }

    void cleanup() { _s.reset(); }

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
        _s->setApiVersion(apiVersion);
        recordFolder(QStringLiteral("enc"));
        QCOMPARE(encrypt(QStringLiteral("enc")), std::make_pair(int(EncryptFolderJob::Success), status));
        QCOMPARE(recordedStatus(QStringLiteral("enc")), recorded);
        QVERIFY(_s->folder("enc").encrypted);
        QVERIFY(_s->folder("enc").lockToken.isEmpty());
        QCOMPARE(lockRequests(), (QStringList {"POST", "DELETE"}));

        // The stored document reads back as the folder's first metadata.
        FolderMetadata metadata(_s->account(), QStringLiteral("/"), _s->metadataReply(QStringLiteral("enc")),
            RootEncryptedFolderInfo(), apiVersion == u"2.0" ? _s->folder("enc").signature : QByteArray(),
            FolderMetadata::FolderType::Root);
        QSignalSpy setUp(&metadata, &FolderMetadata::setupComplete);
        QVERIFY(setUp.wait(TestTimeouts::wait));
        QVERIFY(metadata.isValid());
        QCOMPARE(metadata.existingMetadataEncryptionStatus(), status);
        QVERIFY(metadata.files().isEmpty());
    }

    void alreadyEncryptedRecordKept()
    {
        _s->setApiVersion(QStringLiteral("1.2"));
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
        sub._fileId = _s->fileIdOf(QStringLiteral("enc/sub"));
        sub._e2eMangledName = "enc/0123456789abcdef0123456789abcdef";
        QVERIFY(_s->journal.journal.setFileRecord(sub));

        QCOMPARE(encrypt(QStringLiteral("enc/sub")),
            std::make_pair(int(EncryptFolderJob::Success), Status::EncryptedMigratedV2_0));
        const QJsonObject document = QJsonDocument::fromJson(_s->folder("enc/sub").metadata).object();
        QVERIFY(!document.isEmpty());
        QVERIFY(!document.contains(QStringLiteral("users")));
        QVERIFY(_s->folder("enc/sub").encrypted);
    }

    void flagRefused()
    {
        recordFolder(QStringLiteral("enc"));
        _s->fail("PUT", QStringLiteral("encrypted/*"), 409);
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
        _s->fail("POST", QStringLiteral("meta-data/*"), 500);
        QString errorString;
        QCOMPARE(encrypt(QStringLiteral("enc"), &errorString),
            std::make_pair(int(EncryptFolderJob::Error), Status::NotEncrypted));
        QCOMPARE(errorString, QStringLiteral("Failed to upload metadata"));
        // The folder stays flagged, and the lock was released.
        QVERIFY(_s->folder("enc").encrypted);
        QVERIFY(_s->folder("enc").lockToken.isEmpty());
        QCOMPARE(lockRequests(), (QStringList {"POST", "DELETE"}));
    }

    void missingRecord()
    {
        QString errorString;
        QCOMPARE(encrypt(QStringLiteral("enc"), &errorString).first, int(EncryptFolderJob::Error));
        SyncJournalFileRecord record;
        QVERIFY(_s->journal.journal.getFileRecord("enc", &record));
        QVERIFY(!record.isValid());
        QVERIFY(lockRequests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestEncryptFolderJob)
#include "testencryptfolderjob.moc"
