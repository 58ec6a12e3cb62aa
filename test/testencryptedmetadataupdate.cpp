// Metadata updates of end-to-end-encrypted folders in sync runs against the server model: an old
// document is written again in the version the server supports (1.0 becomes 1.2, and on a server
// of version 2.0 the folder migrates to a version-2 document), and the current user's file-drop
// entries become entries of the folder. Documents are written and read back by an independent
// reference.
#include "checksums.h"
#include "encryptedsynctesthelpers.h"
#include "syncjournaldb.h"

#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

const QString folder = QStringLiteral("Secret");
// Hex text of a 16-byte key. The reference gets it in this form, while fileDropMerged decodes it
// first, because the key checksum there is taken over the 16 raw bytes and not over the 32
// characters.
const QByteArray metadataKeyHex = "000102030405060708090a0b0c0d0e0f";

// Key, iv and tag are the same for every entry, so two entries built here differ in their filename
// alone. Given the same name twice, as in fileDropMerged, they differ just by the identifier they
// are listed under.
QJsonObject fileSpec(const QString &filename)
{
    return {{"key", "0f0e0d0c0b0a09080706050403020100"}, {"filename", filename}, {"mimetype", "text/plain"},
        {"iv", "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"}, {"tag", "b0b1b2b3b4b5b6b7b8b9babbbcbdbebf"}};
}

/// An encrypted folder whose metadata the reference wrote, in alice's sync folder.
struct UpdateFixture : EncryptedSync
{
    // The certificate and private key are written out as files because the reference takes paths:
    // the certificate when a document is made, the key to sign a version-2 document or to read a
    // 1.x one.
    UpdateFixture()
    {
        makeEncryptedFolder(folder);
        QVERIFY(writeFile(certificatePath, server.userKeys.certificate));
        QVERIFY(writeFile(keyPath, server.userKeys.privateKey));
    }

    /// Stores the reference's document of that kind ("metadata-legacy-write" or
    /// "metadata-v2-write") made from the description as the folder's metadata.
    void storeReferenceDocument(const QString &command, const QJsonObject &spec)
    {
        const QString specPath = sync.dir.filePath(QStringLiteral("spec.json"));
        const QString replyPath = sync.dir.filePath(QStringLiteral("written.json"));
        const QString signaturePath = sync.dir.filePath(QStringLiteral("written.signature"));
        QVERIFY(writeFile(specPath, QJsonDocument(spec).toJson()));
        QStringList arguments {command, specPath, replyPath};
        // Only the version-2 command takes a third path, where it leaves the signature apart from
        // the document. A 1.x run is given the spec and reply paths alone.
        if (command == u"metadata-v2-write")
            arguments.append(signaturePath);
        const ReferenceRun run = runReference(arguments);
        QVERIFY2(run.ok, run.errors.constData());
        // The reference answers in the shape of a server reply: the document is itself a string
        // under ocs, data, meta-data, so it is unwrapped here and stored as bytes.
        const QJsonObject reply = QJsonDocument::fromJson(readFile(replyPath)).object();
        // Must be a reference: assigning to a copy would leave the server's folder without the new
        // document.
        auto &state = server.folder(folder);
        state.metadata
            = reply[QStringLiteral("ocs")][QStringLiteral("data")][QStringLiteral("meta-data")].toString().toUtf8();
        state.signature = readFile(signaturePath);
    }

    /// A 1.x document listing the file notes.txt, as the reference writes it.
    void storeLegacyDocument(double version)
    {
        // The version goes in as a JSON number, and the tests compare it as one. The mnemonic is
        // the account's own, the same one referenceLegacy passes to read the document back. The
        // fixed identifier of notes.txt lets migrationChain find the entry again after each
        // rewrite.
        storeReferenceDocument(QStringLiteral("metadata-legacy-write"),
            {{"version", version}, {"key", QString::fromLatin1(metadataKeyHex)},
                {"mnemonic", server.account()->e2e()->getMnemonic()}, {"certificate", certificatePath},
                {"files", QJsonObject {{"0123456789abcdef0123456789abcdef", fileSpec(QStringLiteral("notes.txt"))}}}});
    }

    /// The folder's item as discovery hands it over with the flags it found.
    SyncFileItemPtr folderItem(EncryptionStatusEnums::ItemEncryptionStatus serverStatus)
    {
        // The item has no instruction of its own, so the work expected of the run comes from the
        // flags set below.
        auto item = PropagatorTest::makeFolder(folder, TirvoEnums::TIRVO_INSTRUCTION_NONE, SyncFileItem::None);
        item->_fileId = server.fileIdOf(folder);
        item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::Encrypted;
        // The version the server supports is what tells the cases apart; the item's own status
        // starts as plain Encrypted in every test, even over a 1.2 document.
        item->_e2eEncryptionServerCapability = serverStatus;
        item->_encryptedMetadataNeedUpdate = true;
        return item;
    }

    /// The reference's reading of the folder's 1.x document.
    QJsonObject referenceLegacy()
    {
        const QString replyPath = sync.dir.filePath(QStringLiteral("stored.json"));
        if (!writeFile(replyPath, server.metadataReply(folder)))
            return {};
        const ReferenceRun run = runReference(
            {QStringLiteral("metadata-legacy-read"), replyPath, keyPath, server.account()->e2e()->getMnemonic()});
        // A failed run gives an empty object, whose version reads as 0.0, so a comparison with 1.0
        // or 1.2 fails instead of passing by accident.
        return run.ok ? QJsonDocument::fromJson(run.output).object() : QJsonObject();
    }

    // Both paths are initialised after the base class, which owns sync.dir, and before the
    // constructor body, which writes to them.
    QString certificatePath = sync.dir.filePath(QStringLiteral("alice.pem"));
    QString keyPath = sync.dir.filePath(QStringLiteral("alice-own.key"));
};

} // namespace

// Each test builds its own fixture, puts a reference document straight into the server model, runs
// a single folder item, and then judges the outcome by what the server holds, mostly through the
// reference's reading, as well as by the item's status. The fault, if there is one, is set before
// the run.
class TestEncryptedMetadataUpdate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Both steps share one fixture, so the second migrates the 1.2 document the client itself
    // wrote in the first, not one from the reference.
    void migrationChain()
    {
        UpdateFixture fixture;
        fixture.server.setApiVersion(QStringLiteral("1.2"));
        fixture.storeLegacyDocument(1.0);
        // Pins the starting point, so that the 1.2 found later can only come from the run.
        QCOMPARE(fixture.referenceLegacy()[QStringLiteral("version")].toDouble(), 1.0);

        // 1.0 on a server of version 1.2: the document is written again as 1.2.
        auto item = fixture.folderItem(EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV1_2);
        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QCOMPARE(item->_status, SyncFileItem::Success);
        const QJsonObject legacy = fixture.referenceLegacy();
        QCOMPARE(legacy[QStringLiteral("version")].toDouble(), 1.2);
        QVERIFY(legacy[QStringLiteral("checksumValid")].toBool());
        QCOMPARE(legacy[QStringLiteral("files")][QStringLiteral("0123456789abcdef0123456789abcdef")]
                       [QStringLiteral("filename")]
                           .toString(),
            QStringLiteral("notes.txt"));
        QVERIFY(fixture.sync.anotherSyncNeeded);
        QVERIFY(fixture.server.folder(folder).lockToken.isEmpty());

        // 1.2 on a server of version 2.0: the folder migrates to a signed version-2 document.
        fixture.server.setApiVersion(QStringLiteral("2.0"));
        // A fresh item is needed, since the first one already carries the results of its run.
        item = fixture.folderItem(EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);
        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        const QJsonObject migrated = fixture.referenceMetadata(folder);
        // Version 2 documents hold their version as a string, unlike the number in 1.x, and are
        // read by referenceMetadata instead of referenceLegacy.
        QCOMPARE(migrated[QStringLiteral("version")].toString(), QStringLiteral("2.0"));
        QCOMPARE(migrated[QStringLiteral("signer")].toString(), QStringLiteral("alice"));
        QCOMPARE(migrated[QStringLiteral("inner")][QStringLiteral("files")]
                         [QStringLiteral("0123456789abcdef0123456789abcdef")][QStringLiteral("filename")]
                             .toString(),
            QStringLiteral("notes.txt"));
        QCOMPARE(item->_e2eEncryptionStatus, EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);
        SyncJournalFileRecord record;
        QVERIFY(fixture.sync.journal.getFileRecord(folder.toUtf8(), &record));
        // The journal has to record the new state as well as the item, in its own enum.
        QCOMPARE(record._encryptionStatus, EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);
        QVERIFY(fixture.server.folder(folder).lockToken.isEmpty());
    }

    // The item is flagged for an update although its document is already at the server's 1.2. The
    // run must then report an error and leave the stored bytes as they were.
    void nothingToUpdate()
    {
        UpdateFixture fixture;
        fixture.server.setApiVersion(QStringLiteral("1.2"));
        fixture.storeLegacyDocument(1.2);
        const QByteArray before = fixture.server.folder(folder).metadata;
        auto item = fixture.folderItem(EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV1_2);

        QCOMPARE_NE(fixture.run({item}), SyncFileItem::Success);
        QCOMPARE(item->errorString(), QStringLiteral("Failed to update folder metadata."));
        QCOMPARE(fixture.server.folder(folder).metadata, before);
    }

    void fileDropMerged()
    {
        UpdateFixture fixture;
        // Serves twice below: as the users of the folder and as the users the dropped file is
        // meant for.
        const QJsonArray alice {QJsonObject {{"userId", "alice"}, {"certificate", fixture.certificatePath}}};
        fixture.storeReferenceDocument(QStringLiteral("metadata-v2-write"),
            {{"key", QString::fromLatin1(metadataKeyHex)}, {"counter", 3},
                {"files", QJsonObject {{"0123456789abcdef0123456789abcdef", fileSpec(QStringLiteral("report.pdf"))}}},
                {"keyChecksums", QJsonArray {QString::fromLatin1(calcSha256(QByteArray::fromHex(metadataKeyHex)))}},
                {"users", alice},
                {"signer", QJsonObject {{"certificate", fixture.certificatePath}, {"key", fixture.keyPath}}},
                {"filedrop",
                    QJsonObject {{"33333333333333333333333333333333",
                        QJsonObject {{"key", "55555555555555555555555555555555"},
                            {"file", fileSpec(QStringLiteral("report.pdf"))}, {"users", alice}}}}}});
        auto item = fixture.folderItem(EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);
        // Switches off the update flag that folderItem sets, leaving the detected file drop as the
        // one reason for the run to rewrite the metadata.
        item->_encryptedMetadataNeedUpdate = false;
        item->_isFileDropDetected = true;

        QCOMPARE(fixture.run({item}), SyncFileItem::Success);

        // The dropped file is an entry now, beside the one whose name it had.
        const QJsonObject read = fixture.referenceMetadata(folder);
        QVERIFY(!read[QStringLiteral("hasFiledrop")].toBool());
        QCOMPARE(read[QStringLiteral("signer")].toString(), QStringLiteral("alice"));
        QStringList names;
        for (const auto &file : read[QStringLiteral("inner")][QStringLiteral("files")].toObject())
            names.append(file.toObject()[QStringLiteral("filename")].toString());
        // Entries come in the order of their identifiers, which says nothing about names. Sorted,
        // "report (file drop).pdf" comes first, because the space after "report" orders before the
        // dot. Comparing whole lists also catches a lost or doubled entry.
        names.sort();
        QCOMPARE(names, (QStringList {QStringLiteral("report (file drop).pdf"), QStringLiteral("report.pdf")}));
        QVERIFY(fixture.sync.anotherSyncNeeded);
        QVERIFY(fixture.server.folder(folder).lockToken.isEmpty());
    }

    // One row breaks the reading of the metadata, the other its storing; each has its own error
    // text, while the checks after the run are shared.
    void updateFailures_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QString>("error");
        QTest::newRow("fetch refused") << QByteArray("GET") << QStringLiteral("meta-data/*")
                                       << QStringLiteral("Error fetching metadata.");
        QTest::newRow("store refused") << QByteArray("PUT") << QStringLiteral("meta-data/*")
                                       << QStringLiteral("Failed to upload metadata");
    }

    void updateFailures()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, resource);
        QFETCH(QString, error);
        UpdateFixture fixture;
        fixture.server.setApiVersion(QStringLiteral("1.2"));
        fixture.storeLegacyDocument(1.0);
        fixture.server.fail(method, resource, 500);
        auto item = fixture.folderItem(EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV1_2);

        QCOMPARE_NE(fixture.run({item}), SyncFileItem::Success);
        QCOMPARE(item->_status, SyncFileItem::FatalError);
        QCOMPARE(item->errorString(), error);
        // Whichever request was refused, the old 1.0 document must survive and the folder must end
        // up unlocked.
        QCOMPARE(fixture.referenceLegacy()[QStringLiteral("version")].toDouble(), 1.0);
        QVERIFY(fixture.server.folder(folder).lockToken.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestEncryptedMetadataUpdate)
#include "testencryptedmetadataupdate.moc"
