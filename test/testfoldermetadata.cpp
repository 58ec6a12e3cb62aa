// The encrypted folder metadata in both directions against an independent reader and writer
// (test/e2eereference.py on Python's cryptography package, signatures checked by the openssl
// program): version 2 and the legacy 1.x form, and the refusal of forged, replayed and downgraded
// documents and of names that leave the folder.
#include "checksums.h"
#include "e2ee/certificateinformation.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/foldermetadata.h"
#include "e2eetesthelpers.h"
#include "networkjobtesthelpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;
using namespace TestHelpers;

using Version = FolderMetadata::MetadataVersion;
using Status = EncryptionStatusEnums::ItemEncryptionStatus;

// QTest passes table columns around as QVariant, so the struct has to be a known metatype before
// trust_data() can use it as a column and trust() can fetch it.
Q_DECLARE_METATYPE(Qiv::EncryptedFolderTrust)

namespace {

// Thirty-two hex digits, so 16 bytes once decoded. The reference takes the key as this text, while
// the C++ side works on the bytes, which is why the tests wrap it in QByteArray::fromHex() for
// anything compared with or handed to FolderMetadata.
const QByteArray metadataKeyHex = QByteArrayLiteral("00112233445566778899aabbccddeeff");

// Describes one file entry for the reference writer. The key, iv and tag are hex texts of 16 bytes
// with three different patterns, so a reader that swaps two of them fails the byte comparisons in
// readsReferenceDocument().
QJsonObject fileSpec(const QString &filename, const QString &mimetype = QStringLiteral("text/plain"))
{
    return {{"key", "0f0e0d0c0b0a09080706050403020100"}, {"filename", filename}, {"mimetype", mimetype},
        {"iv", "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"}, {"tag", "b0b1b2b3b4b5b6b7b8b9babbbcbdbebf"}};
}

// Wraps a bare document the way the server's reply carries it: as a JSON string, not as a nested
// object. The string escaping keeps the document's exact text, which matters because a signature
// covers that text and because the counter tests need their digits untouched.
QByteArray ocsReply(const QByteArray &document)
{
    return QJsonDocument(
        QJsonObject {{"ocs", QJsonObject {{"data", QJsonObject {{"meta-data", QString::fromUtf8(document)}}}}}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

// Keys and certificates in _users are made once and then shared by all tests, while _dir is
// replaced before every test function and table row. Tests therefore don't see each other's
// documents. A helper that writes to _dir uses fixed file names, so a second call within one test
// overwrites what the first one left.
class TestFolderMetadata : public QObject
{
    Q_OBJECT

    QTemporaryDir _users;
    // Held by pointer so that init() can replace it; dropping the old QTemporaryDir removes that
    // directory with its files.
    std::unique_ptr<QTemporaryDir> _dir;

    // The files of a user share a stem and differ in suffix: ".pem" for the certificate and ".key"
    // for the private key. The stem need not be a real user, as trust() also asks for "server" and
    // "forged-bob".
    QString userFile(const QString &user, const char *suffix) const
    {
        return _users.filePath(user + QLatin1String(suffix));
    }
    QSslCertificate certificate(const QString &user) const
    {
        return QSslCertificate(readFile(userFile(user, ".pem")), QSsl::Pem);
    }

    /// An account of the user on a server of the end-to-end API version, with the user's keys.
    AccountPtr makeE2eeAccount(const QString &user, const QString &apiVersion = QStringLiteral("2.0")) const
    {
        // No server is started for these tests. The account exists to carry the capabilities, the
        // keys and the user's name, and the documents are handed over as byte arrays.
        AccountPtr account = makeAccount(QUrl(QStringLiteral("http://127.0.0.1:1")), new TestCredentials(user), user);
        // The api-version decides which form a new folder gets: with "2.0" the tests write version
        // 2 documents, with "1.2" the legacy form without users and signature.
        account->setCapabilities({{QStringLiteral("end-to-end-encryption"),
            QVariantMap {{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), apiVersion}}}});
        account->e2e()->setEncryptionCertificate(CertificateInformation(
            CertificateInformation::SoftwareCorvynCertificate, readFile(userFile(user, ".key")), certificate(user)));
        // This text has to stay equal to the one in legacyReadsReference(), where the rows with
        // the same mnemonic expect the account and the reference to agree on it.
        QMetaObject::invokeMethod(account->e2e(), "setMnemonic",
            Q_ARG(QString,
                QStringLiteral("abandon ability able about above absent absorb abstract absurd abuse "
                               "access accident")));
        return account;
    }

    /// A metadata object set up from the reply, after its setupComplete.
    static std::unique_ptr<FolderMetadata> readMetadata(const AccountPtr &account, const QByteArray &reply,
        const QByteArray &signature, FolderMetadata::FolderType type = FolderMetadata::FolderType::Root,
        const RootEncryptedFolderInfo &rootInfo = {})
    {
        // An empty reply is allowed and gives the metadata of a new folder, which is how the write
        // tests start without a document from the reference.
        auto metadata
            = std::make_unique<FolderMetadata>(account, QStringLiteral("/sync/"), reply, rootInfo, signature, type);
        // The spy is connected after the constructor has returned, so this relies on setupComplete
        // being sent later from the event loop. A signal sent during construction would be missed
        // and the wait would run into its timeout.
        QSignalSpy setupComplete(metadata.get(), &FolderMetadata::setupComplete);
        // A null result means that setup didn't finish in time, which is different from a refused
        // document: that one gives an object whose isValid() is false. Tests check the pointer
        // first to keep the two apart.
        if (!setupComplete.wait(TestTimeouts::wait))
            return {};
        return metadata;
    }

    /// The users listed in a description for the reference: each with the certificate of the named file.
    QJsonArray usersSpec(const QList<QPair<QString, QString>> &users) const
    {
        // The user id and the certificate's owner are given separately so that a test can list one
        // user with another's certificate. {"bob", "mallory"} lists bob with mallory's
        // certificate, as refusedDocuments_data() does.
        QJsonArray array;
        for (const auto &[userId, certificateOf] : users)
            array.append(QJsonObject {{"userId", userId}, {"certificate", userFile(certificateOf, ".pem")}});
        return array;
    }
    // Certificate and key come from the same user, so the signature itself is sound. Rows that
    // expect a refusal then fail on who signed and not on a broken signature.
    QJsonObject signerSpec(const QString &user) const
    {
        return {{"certificate", userFile(user, ".pem")}, {"key", userFile(user, ".key")}};
    }

    /// A version-2 reply and its signature written by the reference from the description.
    std::pair<QByteArray, QByteArray> referenceV2(const QJsonObject &spec) const
    {
        const QString specPath = _dir->filePath(QStringLiteral("spec.json"));
        const QString replyPath = _dir->filePath(QStringLiteral("reply.json"));
        const QString signaturePath = _dir->filePath(QStringLiteral("signature"));
        // If the reference writes no signature, as may happen when the description names no
        // signer, a file left by an earlier call in the same directory must not be returned as if
        // it belonged to this reply.
        QFile::remove(signaturePath);
        if (!writeFile(specPath, QJsonDocument(spec).toJson()))
            return {};
        const ReferenceRun run
            = runReference({QStringLiteral("metadata-v2-write"), specPath, replyPath, signaturePath});
        // The failure is logged and not asserted here, because the method returns a value and
        // can't end the calling test. It shows up there as an empty reply or as metadata that
        // isn't valid.
        if (!run.ok)
            qWarning() << run.errors;
        return {readFile(replyPath), readFile(signaturePath)};
    }

    /// A root folder's document with alice and bob, signed by bob, holding a file and a folder.
    QJsonObject rootSpec() const
    {
        // Other tests depend on these values. Counter 7 makes the next one 8 and sets the border
        // for the replay rows in trust_data(). The checksum is taken over the 16 decoded key
        // bytes, not over the hex text. Most tests change a single member of this description, so
        // a differing result can be put down to that member.
        return {{"key", QString::fromLatin1(metadataKeyHex)}, {"counter", 7},
            {"files", QJsonObject {{"0123456789abcdef0123456789abcdef", fileSpec(QStringLiteral("report.pdf"))}}},
            {"folders", QJsonObject {{"fedcba9876543210fedcba9876543210", "photos"}}},
            {"keyChecksums", QJsonArray {QString::fromLatin1(calcSha256(QByteArray::fromHex(metadataKeyHex)))}},
            {"users", usersSpec({{"alice", "alice"}, {"bob", "bob"}})}, {"signer", signerSpec(QStringLiteral("bob"))}};
    }

    /// The reference's reading of our version-2 reply as the user.
    QJsonObject referenceReadV2(const QByteArray &reply, const QByteArray &signature, const QString &user) const
    {
        // Named apart from the spec.json and reply.json of referenceV2(), so a test can read a
        // reference document and have its own document checked without one overwriting the other.
        const QString replyPath = _dir->filePath(QStringLiteral("ours.json"));
        const QString signaturePath = _dir->filePath(QStringLiteral("ours.signature"));
        if (!writeFile(replyPath, reply) || !writeFile(signaturePath, signature))
            return {};
        const ReferenceRun run = runReference({QStringLiteral("metadata-v2-read"), replyPath, signaturePath, user,
            userFile(user, ".key"), _users.path()});
        // An empty object stands for a reading that failed. writtenDocumentReadByReference()
        // relies on this to show that a removed user can no longer open the document.
        return run.ok ? QJsonDocument::fromJson(run.output).object() : QJsonObject();
    }

    /// A nested folder's reply whose encrypted part is the text, under the top-level key.
    static QByteArray nestedReply(const QByteArray &key, const QByteArray &innerText)
    {
        // A fixed nonce keeps the reply the same from run to run. It is sent along in the
        // document, so the reader doesn't need to know it beforehand.
        const QByteArray nonce = QByteArray(12, 'n');
        QByteArray tag;
        // The tag is an output of this call, so it must come before the document is put together
        // below.
        const QByteArray cipherText = EncryptionHelper::gzipThenEncryptData(key, innerText, nonce, tag);
        // There are no users and no signature in here. A nested folder gets its key and checksums
        // from the RootEncryptedFolderInfo given to the reader.
        return ocsReply(QJsonDocument(QJsonObject {{"version", "2.0"},
                                          {"metadata",
                                              QJsonObject {{"ciphertext", QString::fromLatin1(cipherText.toBase64())},
                                                  {"nonce", QString::fromLatin1(nonce.toBase64())},
                                                  {"authenticationTag", QString::fromLatin1(tag.toBase64())}}}})
                            .toJson(QJsonDocument::Compact));
    }

    /// The text of a written document's encrypted part.
    static QByteArray innerText(const QByteArray &document, const QByteArray &key)
    {
        // Expects the bare document as encryptedMetadata() returns it, not one wrapped by
        // ocsReply().
        const QJsonObject metadata = QJsonDocument::fromJson(document).object()["metadata"].toObject();
        // A written ciphertext has a second base64 part after a '|', as
        // entriesKeepTheirOrderBatchAfterBatch() checks. Decoding the whole text would add bytes
        // that aren't ciphertext, so the part before the separator is taken. Without a separator,
        // section() returns the full text.
        const QByteArray cipherText
            = QByteArray::fromBase64(metadata["ciphertext"].toString().section(QLatin1Char('|'), 0, 0).toLatin1());
        return EncryptionHelper::decryptThenUnGzipData(
            key, cipherText, QByteArray::fromBase64(metadata["nonce"].toString().toLatin1()));
    }

    /// A nested folder's metadata read from the encrypted part's text.
    std::unique_ptr<FolderMetadata> readNested(const QByteArray &innerText) const
    {
        // The nested form lets a test choose the encrypted text byte by byte: the key comes from
        // the root info and the signature isn't checked against a certificate. Going through
        // QJsonObject would merge duplicate members and lose the difference between 5 and 5.0.
        const QByteArray key = QByteArray::fromHex(metadataKeyHex);
        // The key serves for both decryption and encryption, so a document written from this
        // object can be opened again with the same key. Its checksum is listed as the matching one
        // for that key.
        const RootEncryptedFolderInfo rootInfo(QStringLiteral("top"), key, key, {calcSha256(key)}, 0);
        return readMetadata(makeE2eeAccount(QStringLiteral("alice")), nestedReply(key, innerText),
            QByteArrayLiteral("c2lnbmF0dXJl"), FolderMetadata::FolderType::Nested, rootInfo);
    }

    // Builds an entry with filler bytes: 'k' for the key, 'i' for the initialization vector and
    // 't' for the tag, 16 of each. The letters show up again in the checks of written documents.
    // The initializer follows the member order of EncryptedFile, with the encrypted name before
    // the plain one.
    static FolderMetadata::EncryptedFile entry(
        const QString &encryptedName, const QString &plainName, const QByteArray &mimetype = "text/plain")
    {
        return {QByteArray(16, 'k'), mimetype, QByteArray(16, 'i'), QByteArray(16, 't'), encryptedName, plainName};
    }

private Q_SLOTS:
    // Qt Test calls this once before the first test, and the rest depends on the key files it
    // leaves in _users. A failure here stops the whole run instead of producing a misleading
    // failure in each test.
    void initTestCase()
    {
        QVERIFY(_users.isValid());
        // Alice is the reading account in most tests, bob the usual signer, and mallory someone
        // missing from rootSpec(). The "server" and "forged-bob" files used by trust() aren't
        // named here but have to come from this call too, as nothing else writes into _users.
        QVERIFY_REFERENCE(runReference({QStringLiteral("users"), _users.path(), QStringLiteral("alice"),
            QStringLiteral("bob"), QStringLiteral("mallory")}));
    }

    // Qt Test calls this before each test function and again before each row of a table, so rows
    // start with an empty directory as well.
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
    }

    void versionDetection_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<Version>("version");
        // Both places hold a version and they disagree, 2.1 inside against 1.2 outside, which
        // shows that the one in "metadata" is looked at first.
        QTest::newRow("inside wins") << QByteArray(R"({"metadata":{"version":"2.1"},"version":"1.2"})")
                                     << Version::Version2_1;
        // The version may be a JSON number or a text. As a number, 2.0 and 2 are the same value,
        // so both spellings have to give Version2_0.
        QTest::newRow("top-level number 2.0") << QByteArray(R"({"version":2.0})") << Version::Version2_0;
        QTest::newRow("top-level number 1.2") << QByteArray(R"({"version":1.2})") << Version::Version1_2;
        QTest::newRow("inside number 2") << QByteArray(R"({"metadata":{"version":2}})") << Version::Version2_0;
        QTest::newRow("text 2") << QByteArray(R"({"version":"2"})") << Version::Version2_0;
        // Read as a number, "2.10" would equal 2.1 and pass for version 2.1. The row pins that
        // such a text isn't recognised and falls back to Version1.
        QTest::newRow("text 2.10") << QByteArray(R"({"version":"2.10"})") << Version::Version1;
        // A version newer than the known ones isn't treated as the newest known one; it falls back
        // to Version1 like a missing version or unreadable text.
        QTest::newRow("text 3.0") << QByteArray(R"({"version":"3.0"})") << Version::Version1;
        QTest::newRow("text 1.0") << QByteArray(R"({"version":"1.0"})") << Version::Version1;
        QTest::newRow("no version") << QByteArray(R"({"metadata":{}})") << Version::Version1;
        QTest::newRow("not JSON") << QByteArray("{") << Version::Version1;
    }

    void versionDetection()
    {
        QFETCH(QByteArray, document);
        QFETCH(Version, version);
        QCOMPARE(FolderMetadata::setupVersionFromExistingMetadata(ocsReply(document)), version);
        // A reply without any content and one with the wrapper but no document inside both count
        // as Version1, so callers get a usable value without checking the reply first.
        QCOMPARE(FolderMetadata::setupVersionFromExistingMetadata(QByteArray()), Version::Version1);
        QCOMPARE(
            FolderMetadata::setupVersionFromExistingMetadata(QByteArray(R"({"ocs":{"data":{}}})")), Version::Version1);
    }

    void plainNameRule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "report.pdf" << true;
        // Dots are harmful only as a whole name. "a..b", "..." and ".hidden" are ordinary file
        // names and must not be caught by a rule that merely searches for dots.
        QTest::newRow("two dots inside") << "a..b" << true;
        QTest::newRow("three dots") << "..." << true;
        QTest::newRow("leading dot") << ".hidden" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("slash") << "a/b" << false;
        // Refused whatever the platform, since a name synced from one system may be used on
        // another where the backslash separates directories.
        QTest::newRow("backslash") << "a\\b" << false;
        // Put together from pieces because a text built from a plain C string would end at the
        // NUL, and the row would then test the valid name "a".
        QTest::newRow("NUL") << QString(QStringLiteral("a") + QChar::Null + QStringLiteral("b")) << false;
    }

    void plainNameRule()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(FolderMetadata::isOriginalFilenameValid(name), valid);
    }

    // File drops can be added by someone who has no signing key of the folder, so they have to
    // stay outside what is signed. Two documents that differ just in their drop parts must give
    // the same signature input.
    void signatureInputIgnoresFileDrops()
    {
        const QJsonObject user {{"userId", "alice"}, {"certificate", "pem"}, {"encryptedMetadataKey", "key"}};
        QJsonObject withDrops {{"metadata", QJsonObject {{"nonce", "n"}}}, {"version", "2.0"}};
        // Copied before the drop members are inserted, so both objects share the metadata and
        // version and differ in nothing but the drops.
        QJsonObject withoutDrops = withDrops;
        QJsonObject userWithDropKey = user;
        // Drops leave traces in two places: a key in the user's entry and the "filedrop" member at
        // the top. Both must be left out, or adding a drop would break the existing signature.
        userWithDropKey.insert("encryptedFiledropKey", "drop");
        withDrops.insert("users", QJsonArray {userWithDropKey});
        withDrops.insert("filedrop", QJsonObject {{"x", QJsonObject()}});
        withoutDrops.insert("users", QJsonArray {user});
        QCOMPARE(FolderMetadata::prepareMetadataForSignature(QJsonDocument(withDrops)),
            FolderMetadata::prepareMetadataForSignature(QJsonDocument(withoutDrops)));
        // Guards against leaving out too much: a document without drops must come through whole,
        // as compact JSON. Without this check the comparison above would pass even if both results
        // were empty.
        QCOMPARE(FolderMetadata::prepareMetadataForSignature(QJsonDocument(withoutDrops)),
            QJsonDocument(withoutDrops).toJson(QJsonDocument::Compact));
    }

    // The reading direction in full: alice opens a document that bob signed, and the values are
    // compared with those that rootSpec() and fileSpec() gave to the reference.
    void readsReferenceDocument()
    {
        const auto [reply, signature] = referenceV2(rootSpec());
        QVERIFY(!reply.isEmpty() && !signature.isEmpty());
        const auto metadata = readMetadata(makeE2eeAccount(QStringLiteral("alice")), reply, signature);
        QVERIFY(metadata);
        QVERIFY(metadata->isValid());
        QCOMPARE(metadata->signerUserId(), QStringLiteral("bob"));
        QCOMPARE(metadata->binaryMetadataKeyForDecryption(), QByteArray::fromHex(metadataKeyHex));
        QCOMPARE(metadata->binaryMetadataKeyForEncryption(), QByteArray::fromHex(metadataKeyHex));
        // The document holds 7, so the next one to be written gets 8.
        QCOMPARE(metadata->newCounter(), std::optional<quint64>(8));
        QCOMPARE(metadata->existingMetadataEncryptionStatus(), Status::EncryptedMigratedV2_0);
        // The document is already version 2, so no rewrite is asked for. The legacy documents in
        // legacyReadsReference() expect the opposite.
        QVERIFY(!metadata->encryptedMetadataNeedUpdate());
        const QList<FolderMetadata::EncryptedFile> files = metadata->files();
        // Folders are entries of the same list. The checks below count on the file coming first
        // and the folder second.
        QCOMPARE(files.size(), 2);
        QCOMPARE(files[0].originalFilename, QStringLiteral("report.pdf"));
        QCOMPARE(files[0].encryptedFilename, QStringLiteral("0123456789abcdef0123456789abcdef"));
        QCOMPARE(files[0].encryptionKey, QByteArray::fromHex("0f0e0d0c0b0a09080706050403020100"));
        QCOMPARE(files[0].initializationVector, QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"));
        QCOMPARE(files[0].authenticationTag, QByteArray::fromHex("b0b1b2b3b4b5b6b7b8b9babbbcbdbebf"));
        QVERIFY(!files[0].isDirectory());
        QCOMPARE(files[1].originalFilename, QStringLiteral("photos"));
        QVERIFY(files[1].isDirectory());
    }

    void refusedDocuments_data()
    {
        QTest::addColumn<QJsonObject>("spec");
        QTest::addColumn<bool>("dropSignature");
        QJsonObject spec = rootSpec();
        // The control row: it shows that the unchanged description is accepted, so the other rows
        // are refused because of their one change. refusedDocuments() recognises it by this exact
        // name, so renaming it here alone makes the test expect a refusal.
        QTest::newRow("reference document") << spec << false;
        QTest::newRow("no signature") << spec << true;

        spec = rootSpec();
        // Mallory signs correctly with her own key, but the document lists just alice and bob, so
        // there is no listed certificate the signature fits.
        spec["signer"] = signerSpec(QStringLiteral("mallory"));
        QTest::newRow("signed by a user not listed") << spec << false;

        spec = rootSpec();
        // Here the signature does fit the certificate listed for bob. What gives it away is the
        // certificate itself, which was issued to mallory, so matching the signature against the
        // listed certificates isn't enough.
        spec["users"] = usersSpec({{"alice", "alice"}, {"bob", "mallory"}});
        spec["signer"] = signerSpec(QStringLiteral("mallory"));
        QTest::newRow("signer's certificate names another user") << spec << false;

        spec = rootSpec();
        // Without an entry for alice there is no copy of the metadata key that her private key
        // could open. The signature by bob is still sound.
        spec["users"] = usersSpec({{"bob", "bob"}});
        QTest::newRow("current user not listed") << spec << false;

        spec = rootSpec();
        // Sixty-four hex digits have the form of a SHA-256 checksum, so the row tests the
        // comparison with the key and not the parsing.
        spec["keyChecksums"] = QJsonArray {QString(64, QLatin1Char('a'))};
        QTest::newRow("key not among the checksums") << spec << false;

        // The same five names are tried as a file and as a folder, because the two are stored in
        // different forms. In each row the other entry stays good, which shows that one bad name
        // refuses the whole document and isn't just skipped.
        const QList<std::pair<const char *, QString>> badNames {{"empty", QString()}, {"dot dot", ".."},
            {"slash", "../etc/passwd"}, {"backslash", "a\\b"}, {"NUL", QStringLiteral("a") + QChar::Null}};
        for (const auto &[row, name] : badNames) {
            spec = rootSpec();
            spec["files"] = QJsonObject {{"0123456789abcdef0123456789abcdef", fileSpec(name)}};
            QTest::addRow("file named %s", row) << spec << false;
            spec = rootSpec();
            spec["folders"] = QJsonObject {{"fedcba9876543210fedcba9876543210", name}};
            QTest::addRow("folder named %s", row) << spec << false;
        }
        spec = rootSpec();
        // The plain name is harmless in this row and the encrypted one points to the parent
        // directory. Both names end up in paths, so both have to pass the check.
        spec["files"] = QJsonObject {{"../0123456789abcdef", fileSpec(QStringLiteral("a.txt"))}};
        QTest::newRow("encrypted name leaving the folder") << spec << false;
    }

    void refusedDocuments()
    {
        QFETCH(QJsonObject, spec);
        QFETCH(bool, dropSignature);
        const auto [reply, signature] = referenceV2(spec);
        QVERIFY(!reply.isEmpty());
        // One row is expected to be accepted and it is told by its name, which saves a further
        // column.
        const bool accepted = QByteArray(QTest::currentDataTag()) == "reference document";
        const auto metadata
            = readMetadata(makeE2eeAccount(QStringLiteral("alice")), reply, dropSignature ? QByteArray() : signature);
        // Setup finishes for a refused document too, so an object is expected in all rows and the
        // verdict is read from isValid().
        QVERIFY(metadata);
        QCOMPARE(metadata->isValid(), accepted);
        // Nothing of a refused document reaches the entries.
        QCOMPARE(metadata->files().isEmpty(), !accepted);
    }

    void nestedFolders_data()
    {
        QTest::addColumn<bool>("withUsers");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<bool>("valid");
        // A nested folder's signature isn't verified in this step, but it must be there: any text
        // passes, while the row without one is refused.
        QTest::newRow("any signature text") << false << QByteArray("c2lnbmF0dXJl") << true;
        QTest::newRow("no signature") << false << QByteArray() << false;
        // Users belong to the root folder. A nested document with its own list is refused even
        // though its signature text is the one accepted above.
        QTest::newRow("with users") << true << QByteArray("c2lnbmF0dXJl") << false;
    }

    void nestedFolders()
    {
        QFETCH(bool, withUsers);
        QFETCH(QByteArray, signature);
        QFETCH(bool, valid);
        QJsonObject spec = rootSpec();
        // A nested document has neither checksums nor a signer of its own. They are taken out so
        // that the "users" member is the one thing that varies between the rows.
        spec.remove("keyChecksums");
        spec.remove("signer");
        if (!withUsers)
            spec.remove("users");
        const QByteArray reply = referenceV2(spec).first;
        const QByteArray key = QByteArray::fromHex(metadataKeyHex);
        const RootEncryptedFolderInfo rootInfo(QStringLiteral("top"), key, key, {calcSha256(key)}, 0);
        // Besides keeping the expected message out of the log, ignoreMessage() fails the test if
        // the message doesn't appear, so the row also checks that the refusal has this reason.
        if (withUsers)
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("is child encrypted folder.*")));
        const auto metadata = readMetadata(
            makeE2eeAccount(QStringLiteral("alice")), reply, signature, FolderMetadata::FolderType::Nested, rootInfo);
        QVERIFY(metadata);
        QCOMPARE(metadata->isValid(), valid);
        if (valid) {
            QCOMPARE(metadata->files().size(), 2);
            // The document carries no checksums, so these must have come from the root info.
            QCOMPARE(metadata->keyChecksums(), QSet<QByteArray> {calcSha256(key)});
        }
    }

    // The counter is taken from a JSON integer from 0 to 2^63 - 1 only, digit for digit; anything else
    // leaves the counter held, 0 for a new object.
    void counterReadOnlyAsAnInteger_data()
    {
        QTest::addColumn<QByteArray>("members");
        QTest::addColumn<quint64>("counter");
        QTest::newRow("integer") << QByteArray(R"("counter":3)") << quint64(3);
        QTest::newRow("zero") << QByteArray(R"("counter":0)") << quint64(0);
        // 2^53 + 1 is the first integer a double can't hold. Read through a double it would turn
        // into 9007199254740992, so this row fails unless the digits themselves are parsed.
        QTest::newRow("2^53 + 1") << QByteArray(R"("counter":9007199254740993)") << quint64(9007199254740993ULL);
        // The largest counter accepted. The blank after the colon is deliberate: whitespace is
        // allowed there in JSON and must not hide the number.
        QTest::newRow("2^63 - 1") << QByteArray(R"("counter": 9223372036854775807)") << FolderMetadata::maxCounter;
        // QJsonObject keeps the last of two members with the same name, and the counter has to
        // agree with that or the two views of one document would differ.
        QTest::newRow("the last of two") << QByteArray(R"("counter":3,"counter":4)") << quint64(4);
        // A plain search for the text "counter" would find the 9 first. The member has to be the
        // one at the top level of the encrypted part.
        QTest::newRow("not the one of a nested object")
            << QByteArray(R"("extra":{"counter":9},"counter":2)") << quint64(2);
        // The value of an object that has not read a counter yet. These rows show that an unusable
        // number is passed over without refusing the document.
        const quint64 kept = 0;
        // One more than the largest value accepted, so the limit is tested from both sides.
        QTest::newRow("2^63") << QByteArray(R"("counter":9223372036854775808)") << kept;
        QTest::newRow("2^64 - 1") << QByteArray(R"("counter":18446744073709551615)") << kept;
        QTest::newRow("2^64 - 1 as text") << QByteArray(R"("counter":"18446744073709551615")") << kept;
        QTest::newRow("text") << QByteArray(R"("counter":"5")") << kept;
        QTest::newRow("-1") << QByteArray(R"("counter":-1)") << kept;
        QTest::newRow("1e300") << QByteArray(R"("counter":1e300)") << kept;
        // Has the value 1000, but the form with an exponent isn't a JSON integer. The same goes
        // for "5.0" in the next row: the notation counts and not the value.
        QTest::newRow("1e3") << QByteArray(R"("counter":1e3)") << kept;
        QTest::newRow("5.0") << QByteArray(R"("counter":5.0)") << kept;
        // The number is 2^62 + 1.5. Doubles of that size are hundreds apart, so it would be
        // rounded to exactly 2^62 and look like an integer after a conversion. Looking at the text
        // is what exposes the fraction.
        QTest::newRow("a fraction that rounds to an integer")
            << QByteArray(R"("counter":4611686018427387905.5)") << kept;
        QTest::newRow("true") << QByteArray(R"("counter":true)") << kept;
        QTest::newRow("only nested") << QByteArray(R"("extra":{"counter":9})") << kept;
    }

    void counterReadOnlyAsAnInteger()
    {
        QFETCH(QByteArray, members);
        QFETCH(quint64, counter);
        // The members are pasted in as raw text, since building them with QJsonObject would change
        // the very notation under test.
        const auto metadata = readNested("{" + members + R"(,"files":{},"folders":{}})");
        // The object must be valid in the rows with an unusable counter too; it keeps 0 and the
        // entries are still read.
        QVERIFY(metadata && metadata->isValid());
        QCOMPARE(metadata->counter(), counter);
    }

    // The next counter is written as an integer with every digit; past 2^63 - 1 no document is written.
    void counterWrittenAsAnInteger_data()
    {
        QTest::addColumn<QByteArray>("read");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("small") << QByteArray("41") << QByteArray("42");
        // The counter read is beyond the exact range of a double. If it were rounded to
        // 9007199254740992 on the way, the document would hold ...993 in place of ...994.
        QTest::newRow("beyond a double's integers") << QByteArray("9007199254740993") << QByteArray("9007199254740994");
        QTest::newRow("the largest") << QByteArray("9223372036854775806") << QByteArray("9223372036854775807");
        // An empty expected value stands for "no document". The counter can't be raised past its
        // limit, and wrapping around or repeating it would make a new document look old.
        QTest::newRow("past the largest") << QByteArray("9223372036854775807") << QByteArray();
    }

    void counterWrittenAsAnInteger()
    {
        QFETCH(QByteArray, read);
        QFETCH(QByteArray, written);
        const auto metadata = readNested(R"({"counter":)" + read + R"(,"files":{},"folders":{}})");
        QVERIFY(metadata && metadata->isValid());
        const QByteArray document = metadata->encryptedMetadata();
        if (written.isEmpty()) {
            QVERIFY(document.isEmpty());
            // There is no next counter at the limit, and the empty optional says so where a number
            // could be mistaken for a usable value.
            QCOMPARE(metadata->newCounter(), std::nullopt);
            return;
        }
        const QByteArray inner = innerText(document, QByteArray::fromHex(metadataKeyHex));
        // The encrypted part is checked as text, because parsing it could hide a rounded or
        // exponent form. The counter stands first, as "counter" sorts before "files" and
        // "folders", and the comma makes sure that no further digits or a fraction follow.
        const QByteArray head = R"({"counter":)" + written + ',';
        QVERIFY2(inner.startsWith(head), inner.constData());
        // Writing doesn't move the next counter on: with 41 read and 42 written, it still gives 42
        // and not 43.
        QCOMPARE(metadata->newCounter(), std::optional<quint64>(written.toULongLong()));
    }

    // The writing direction in full: a new folder gets two entries and a second user, the
    // reference opens it as either user, our own reader opens it as the other one, and finally bob
    // is removed again.
    void writtenDocumentReadByReference()
    {
        const AccountPtr alice = makeE2eeAccount(QStringLiteral("alice"));
        const auto metadata = readMetadata(alice, {}, {});
        QVERIFY(metadata && metadata->isValid());
        // The creator of a new folder is its first user without any call to addUser().
        QCOMPARE(metadata->folderUsers().keys(), QStringList {QStringLiteral("alice")});
        QCOMPARE(metadata->binaryMetadataKeyForEncryption().size(), 16);
        QCOMPARE(metadata->binaryMetadataKeyForDecryption(), metadata->binaryMetadataKeyForEncryption());
        QVERIFY(metadata->addEncryptedFile(entry(QStringLiteral("11111111111111111111111111111111"), "a.txt")));
        QVERIFY(metadata->addEncryptedFile(
            entry(QStringLiteral("22222222222222222222222222222222"), "sub", "inode/directory")));
        QVERIFY(metadata->addUser(QStringLiteral("bob"), certificate(QStringLiteral("bob")),
            FolderMetadata::CertificateType::SoftwareCorvynCertificate));
        // A new folder starts with the checksum of one key. Adding a user brings in another key,
        // and the older checksum stays in the set.
        QCOMPARE(metadata->keyChecksums().size(), 2);

        const QByteArray document = metadata->encryptedMetadata();
        QVERIFY(!document.isEmpty());
        QCOMPARE(metadata->encryptedMetadataEncryptionStatus(), Status::EncryptedMigratedV2_0);
        // Fetched after addUser(), as the key from before that call is no longer the one the
        // document is encrypted with.
        const QByteArray key = metadata->binaryMetadataKeyForEncryption();
        // The key is encrypted separately for the two users, so the reading is repeated with each
        // private key and must yield the same metadata key and content.
        for (const QString &user : {QStringLiteral("alice"), QStringLiteral("bob")}) {
            const QJsonObject read = referenceReadV2(ocsReply(document), metadata->metadataSignature(), user);
            QCOMPARE(read["signer"].toString(), QStringLiteral("alice"));
            QCOMPARE(read["key"].toString().toLatin1(), key.toHex());
            QCOMPARE(read["version"].toString(), QStringLiteral("2.0"));
            const QJsonObject inner = read["inner"].toObject();
            // A new folder has counter 0, so its first document carries 1.
            QCOMPARE(inner["counter"].toInt(), 1);
            QCOMPARE(
                inner["files"]["11111111111111111111111111111111"]["filename"].toString(), QStringLiteral("a.txt"));
            // The initialization vector is stored under the name "nonce", in base64.
            QCOMPARE(inner["files"]["11111111111111111111111111111111"]["nonce"].toString(),
                QString::fromLatin1(QByteArray(16, 'i').toBase64()));
            // A folder is stored as just its encrypted and plain names, without key, vector or
            // tag, so the "inode/directory" type given above doesn't appear in the document.
            QCOMPARE(inner["folders"].toObject(), (QJsonObject {{"22222222222222222222222222222222", "sub"}}));
            QVERIFY(inner["keyChecksums"].toArray().contains(QString::fromLatin1(calcSha256(key))));
        }

        // The document reads back for the other user, whose signature check names alice.
        const auto readBack
            = readMetadata(makeE2eeAccount(QStringLiteral("bob")), ocsReply(document), metadata->metadataSignature());
        QVERIFY(readBack && readBack->isValid());
        QCOMPARE(readBack->signerUserId(), QStringLiteral("alice"));
        QCOMPARE(readBack->files().size(), 2);
        // The first document holds 1, which bob's reader continues with 2.
        QCOMPARE(readBack->newCounter(), std::optional<quint64>(2));

        // A removed user gets no copy of the new key.
        QVERIFY(metadata->removeUser(QStringLiteral("bob")));
        const QByteArray withoutBob = metadata->encryptedMetadata();
        QVERIFY(!withoutBob.isEmpty());
        // The document is opened with bob's own private key, and the failed reading comes back as
        // an empty object.
        QVERIFY(referenceReadV2(ocsReply(withoutBob), metadata->metadataSignature(), QStringLiteral("bob")).isEmpty());
        // Removal brings in a third key. The checksums of the two older ones stay, since a reader
        // that has seen them would take a missing one for a dropped checksum, as the matching row
        // in trust_data() shows.
        QCOMPARE(metadata->keyChecksums().size(), 3);
    }

    // The account's own entry that opened the key read is written again as it was, which keeps its
    // decryption known; another certificate or another key encrypts it anew, and every other
    // user's entry is encrypted anew each time.
    void ownKeyEntryKeptWhileKeyAndCertificateStay()
    {
        const AccountPtr alice = makeE2eeAccount(QStringLiteral("alice"));
        const auto [reply, signature] = referenceV2(rootSpec());
        const auto metadata = readMetadata(alice, reply, signature);
        QVERIFY(metadata && metadata->isValid());
        // Finds a user's encrypted copy of the metadata key in a bare document. An unlisted user
        // gives an empty result.
        const auto entryOf = [](const QByteArray &document, const QString &userId) {
            for (const QJsonValue &user : QJsonDocument::fromJson(document)["users"].toArray()) {
                if (user["userId"].toString() == userId)
                    return user["encryptedMetadataKey"].toString().toLatin1();
            }
            return QByteArray();
        };
        // Decrypts such a copy with the private key of the named owner, through the reference and
        // not through the code under test. A key that doesn't fit gives an empty result.
        const auto keyIn = [this](const QString &keyOwner, const QByteArray &entry) {
            const ReferenceRun run = runReference({QStringLiteral("rsa-decrypt"), QStringLiteral("oaep"),
                userFile(keyOwner, ".key"), QString::fromLatin1(entry)});
            return run.ok ? QByteArray::fromHex(run.output.trimmed()) : QByteArray();
        };
        // The reply is unwrapped so that the document read can be searched with the same helper as
        // the documents written.
        const QByteArray read = FolderMetadata::metadataTextOfReply(QJsonDocument::fromJson(reply)).toUtf8();
        const QByteArray key = QByteArray::fromHex(metadataKeyHex);

        const QByteArray first = metadata->encryptedMetadata();
        // RSA with OAEP padding uses fresh random bytes, so encrypting the same key again gives
        // other bytes. Equal texts therefore prove that the entry was carried over and not made
        // anew.
        QCOMPARE(entryOf(first, QStringLiteral("alice")), entryOf(read, QStringLiteral("alice")));
        QVERIFY(entryOf(first, QStringLiteral("bob")) != entryOf(read, QStringLiteral("bob")));
        // For the same reason, a differing text for bob says nothing about its content. Decrypting
        // it shows that it still holds the unchanged key.
        QCOMPARE(keyIn(QStringLiteral("bob"), entryOf(first, QStringLiteral("bob"))), key);
        QCOMPARE(
            referenceReadV2(ocsReply(first), metadata->metadataSignature(), QStringLiteral("alice"))["key"].toString(),
            QString::fromLatin1(metadataKeyHex));

        // The account's certificate changes: its entry is for the new certificate's key.
        alice->e2e()->setEncryptionCertificate(CertificateInformation(CertificateInformation::SoftwareCorvynCertificate,
            readFile(userFile(QStringLiteral("mallory"), ".key")), certificate(QStringLiteral("mallory"))));
        const QByteArray second = metadata->encryptedMetadata();
        QVERIFY(entryOf(second, QStringLiteral("alice")) != entryOf(first, QStringLiteral("alice")));
        // Alice's entry now opens with mallory's private key, since that is the pair the account
        // was just given. The user id in the document remains alice.
        QCOMPARE(keyIn(QStringLiteral("mallory"), entryOf(second, QStringLiteral("alice"))), key);

        // A new metadata key: every entry carries it.
        QVERIFY(metadata->removeUser(QStringLiteral("bob")));
        const QByteArray third = metadata->encryptedMetadata();
        const QByteArray newKey = metadata->binaryMetadataKeyForEncryption();
        // Guards the last check: if removeUser() left the key as it was, an old entry would pass
        // for a new one.
        QVERIFY(newKey != key);
        QCOMPARE(keyIn(QStringLiteral("mallory"), entryOf(third, QStringLiteral("alice"))), newKey);
    }

    // Entries read are written again as read unless they changed; one read in another form than
    // ours is written in ours.
    void entriesWrittenAgain()
    {
        QJsonObject spec = rootSpec();
        QJsonObject specFiles = spec["files"].toObject();
        // A directory written as a file entry with a directory mimetype, which is the other form
        // meant above. It must come out among the folders.
        specFiles.insert("abababababababababababababababab", fileSpec("old-style", "inode/directory"));
        specFiles.insert("55555555555555555555555555555555", fileSpec("same.txt"));
        spec["files"] = specFiles;
        const auto [reply, signature] = referenceV2(spec);
        const auto metadata = readMetadata(makeE2eeAccount(QStringLiteral("alice")), reply, signature);
        QVERIFY(metadata && metadata->isValid());
        const QList<FolderMetadata::EncryptedFile> files = metadata->files();
        const auto report = std::find_if(files.cbegin(), files.cend(),
            [](const FolderMetadata::EncryptedFile &file) { return file.originalFilename == u"report.pdf"; });
        QVERIFY(report != files.cend());
        // Just the vector differs from the entry read, so the stored text of this entry can't be
        // used again. Its names stay the same, which makes the call below replace the entry and
        // not add a second one.
        FolderMetadata::EncryptedFile changed = *report;
        changed.initializationVector = QByteArray(16, 'n');
        QVERIFY(metadata->addEncryptedFile(changed));
        QVERIFY(metadata->addEncryptedFile(entry(QStringLiteral("cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd"), "new.txt")));

        const QByteArray document = metadata->encryptedMetadata();
        QVERIFY(!document.isEmpty());
        const QJsonObject inner
            = referenceReadV2(ocsReply(document), metadata->metadataSignature(), QStringLiteral("alice"))["inner"]
                  .toObject();
        const QJsonObject reportEntry = inner["files"]["0123456789abcdef0123456789abcdef"].toObject();
        // Pins the exact members of a written entry, in the sorted order in which QJsonObject
        // lists them. An extra member carried over from the text read would show up here.
        QCOMPARE(reportEntry.keys(), (QStringList {"authenticationTag", "filename", "key", "mimetype", "nonce"}));
        QCOMPARE(reportEntry["nonce"].toString(), QString::fromLatin1(QByteArray(16, 'n').toBase64()));
        QCOMPARE(reportEntry["authenticationTag"].toString(),
            QString::fromLatin1(QByteArray::fromHex("b0b1b2b3b4b5b6b7b8b9babbbcbdbebf").toBase64()));
        QCOMPARE(inner["files"]["cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd"]["filename"].toString(), QStringLiteral("new.txt"));
        const QJsonObject same = inner["files"]["55555555555555555555555555555555"].toObject();
        QCOMPARE(same["filename"].toString(), QStringLiteral("same.txt"));
        QCOMPARE(same["nonce"].toString(),
            QString::fromLatin1(QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf").toBase64()));
        // The untouched entry must have the same five members as the changed one.
        QCOMPARE(same.size(), 5);
        // The three are report.pdf, same.txt and new.txt. The old-style directory was read from
        // "files" but is no longer written there.
        QCOMPARE(inner["files"].toObject().size(), 3);
        QCOMPARE(inner["folders"].toObject(),
            (QJsonObject {
                {"abababababababababababababababab", "old-style"}, {"fedcba9876543210fedcba9876543210", "photos"}}));
    }

    void documentWrittenAgainAfterChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("an entry replaced under a new name") << QStringLiteral("replaced");
        QTest::newRow("an entry changed under its name") << QStringLiteral("changed");
        QTest::newRow("the first entry removed") << QStringLiteral("removed");
        QTest::newRow("every entry removed, one added") << QStringLiteral("emptied");
        QTest::newRow("a new metadata key") << QStringLiteral("new key");
    }

    // A folder written batch after batch keeps each entry's text from one write to the next: what
    // the next document holds is still exactly its entries, whatever changed in between.
    void documentWrittenAgainAfterChanges()
    {
        QFETCH(QString, change);
        const auto [reply, signature] = referenceV2(rootSpec());
        const auto metadata = readMetadata(makeE2eeAccount(QStringLiteral("alice")), reply, signature);
        QVERIFY(metadata && metadata->isValid());
        QVERIFY(metadata->addEncryptedFile(entry(QStringLiteral("33333333333333333333333333333333"), "a.txt")));
        QVERIFY(metadata->addEncryptedFile(entry(QStringLiteral("44444444444444444444444444444444"), "b.txt")));
        // This first write matters although its result is thrown away: it gives the entries a
        // stored text that the next write could wrongly use after the change.
        QVERIFY(!metadata->encryptedMetadata().isEmpty());

        if (change == u"replaced") {
            // The plain name a.txt is in use under another encrypted name. The new entry takes its
            // place, so the 3333... name must disappear from the document.
            QVERIFY(metadata->addEncryptedFile(entry(QStringLiteral("55555555555555555555555555555555"), "a.txt")));
        } else if (change == u"changed") {
            // Both names stay and just the key and the tag differ, so a stored text looked up by
            // name alone would be out of date.
            auto changed = entry(QStringLiteral("33333333333333333333333333333333"), "a.txt");
            changed.encryptionKey = QByteArray(16, 'K');
            changed.authenticationTag = QByteArray(16, 'T');
            QVERIFY(metadata->addEncryptedFile(changed));
        } else if (change == u"removed") {
            QVERIFY(metadata->removeEncryptedFile(QStringLiteral("report.pdf")));
        } else if (change == u"emptied") {
            metadata->removeAllEncryptedFiles();
            QVERIFY(metadata->addEncryptedFile(entry(QStringLiteral("66666666666666666666666666666666"), "c.txt")));
        } else {
            // The entries stay as they are here, but the metadata key is replaced, so the whole
            // encrypted part has to be encrypted again under the new key.
            QVERIFY(metadata->removeUser(QStringLiteral("bob")));
        }
        const QByteArray document = metadata->encryptedMetadata();
        QVERIFY(!document.isEmpty());

        // The expectation is built from the entries the object holds now, and is then compared
        // with what the reference reads from the document.
        QJsonObject files;
        QJsonObject folders;
        for (const FolderMetadata::EncryptedFile &file : metadata->files()) {
            if (file.isDirectory())
                folders.insert(file.encryptedFilename, file.originalFilename);
            else
                files.insert(file.encryptedFilename, metadata->convertFileToJsonObject(&file));
        }
        const QJsonObject read
            = referenceReadV2(ocsReply(document), metadata->metadataSignature(), QStringLiteral("alice"));
        QCOMPARE(read["key"].toString().toLatin1(), metadata->binaryMetadataKeyForEncryption().toHex());
        QCOMPARE(read["inner"]["files"].toObject(), files);
        QCOMPARE(read["inner"]["folders"].toObject(), folders);
        // The comparison above would also pass if files() itself were wrong, so the outcome of
        // each change is stated on its own here.
        QCOMPARE(files.contains(u"33333333333333333333333333333333"), change != u"replaced" && change != u"emptied");
        QCOMPARE(files.contains(u"0123456789abcdef0123456789abcdef"), change != u"removed" && change != u"emptied");
        // Before the change there are three files: report.pdf, a.txt and b.txt. Replacing or
        // changing one keeps three, removing one leaves two, and emptying leaves just c.txt. The
        // folder "photos" isn't counted.
        QCOMPARE(files.size(), change == u"emptied" ? 1 : change == u"removed" ? 2 : 3);
        if (change == u"changed")
            QCOMPARE(files["33333333333333333333333333333333"].toObject()["key"].toString(),
                QString::fromLatin1(QByteArray(16, 'K').toBase64()));
    }

    // Written batch after batch, with entries whose names go before, between and after those
    // written already, another one under a name in use, and a removal: each document's entries
    // stand in the order a JSON object keeps its members, as a document written in one go.
    void entriesKeepTheirOrderBatchAfterBatch()
    {
        const auto [reply, signature] = referenceV2(rootSpec());
        const auto metadata = readMetadata(makeE2eeAccount(QStringLiteral("alice")), reply, signature);
        QVERIFY(metadata && metadata->isValid());
        const QList<QStringList> batches {
            {QStringLiteral("88888888888888888888888888888888"), QStringLiteral("22222222222222222222222222222222")},
            {QStringLiteral("ffffffffffffffffffffffffffffffff"), QStringLiteral("00000000000000000000000000000000"),
                QStringLiteral("55555555555555555555555555555555")},
            // The name of the first batch's a0.txt, for a new plain name: the later entry wins.
            {QStringLiteral("88888888888888888888888888888888"), QStringLiteral("44444444444444444444444444444444")},
            {QStringLiteral("removal"), QStringLiteral("33333333333333333333333333333333")},
        };
        // Numbers the plain names across batches: a0 and a1 in the first, a2 to a4 in the second,
        // a5 and a6 in the third, a7 in the last. The word "removal" uses up no number.
        int entries = 0;
        for (qsizetype batch = 0; batch < batches.size(); ++batch) {
            for (const QString &name : batches.at(batch)) {
                // Stands for a step and not for a name: it takes out a1.txt, the 2222... entry of
                // the first batch, between two writes.
                if (name == u"removal") {
                    QVERIFY(metadata->removeEncryptedFile(QStringLiteral("a1.txt")));
                    continue;
                }
                // The second batch consists of folders, so both the "files" and the "folders" part
                // get entries inserted among existing ones.
                QVERIFY(metadata->addEncryptedFile(entry(
                    name, QStringLiteral("a%1.txt").arg(entries++), batch == 1 ? "inode/directory" : "text/plain")));
            }
            const QByteArray document = metadata->encryptedMetadata();
            QVERIFY(!document.isEmpty());
            const QStringList cipherText
                = QJsonDocument::fromJson(document)["metadata"]["ciphertext"].toString().split(u'|');
            // The ciphertext text has two base64 parts joined by '|'. The second is used as the
            // nonce below.
            QCOMPARE(cipherText.size(), 2);
            const QByteArray inner = EncryptionHelper::decryptThenUnGzipData(metadata->binaryMetadataKeyForEncryption(),
                QByteArray::fromBase64(cipherText.first().toLatin1()),
                QByteArray::fromBase64(cipherText.last().toLatin1()));
            QVERIFY(!inner.isEmpty());
            const QJsonDocument read = QJsonDocument::fromJson(inner);
            // Qt writes the members of a parsed object in sorted order and without repeats. Equal
            // bytes therefore mean that the text was already sorted, compact and free of duplicate
            // names.
            QCOMPARE(inner, read.toJson(QJsonDocument::Compact));
            // Files after each batch: report.pdf and two more make 3; the second batch adds
            // folders, still 3; the third replaces 8888... and adds 4444..., giving 4; the last
            // removes 2222... and adds 3333..., again 4. The folders go from "photos" alone to 4
            // in the second batch.
            QCOMPARE(read["files"].toObject().size(), (QList<qsizetype> {3, 3, 4, 4}).at(batch));
            QCOMPARE(read["folders"].toObject().size(), (QList<qsizetype> {1, 4, 4, 4}).at(batch));
            // From the third batch on, the name 8888... belongs to a5.txt, and a0.txt must not
            // come back in a later document.
            if (batch >= 2)
                QCOMPARE(
                    read["files"]["88888888888888888888888888888888"]["filename"].toString(), QStringLiteral("a5.txt"));
        }
    }

    void writeFailures()
    {
        const AccountPtr alice = makeE2eeAccount(QStringLiteral("alice"));
        const auto [reply, signature] = referenceV2(rootSpec());
        const auto metadata = readMetadata(alice, reply, signature);
        QVERIFY(metadata && metadata->isValid());
        // One successful write comes first so that there is a signature to compare with after the
        // failed one.
        QVERIFY(!metadata->encryptedMetadata().isEmpty());
        const QByteArray lastSignature = metadata->metadataSignature();

        // Without the private key nothing can be signed: no document, the last signature stays.
        alice->e2e()->setEncryptionCertificate(CertificateInformation());
        // The certificate is alice's own but the private key is left empty, so the account can
        // still be recognised while signing is impossible.
        alice->e2e()->setEncryptionCertificate(CertificateInformation(
            CertificateInformation::SoftwareCorvynCertificate, {}, certificate(QStringLiteral("alice"))));
        QVERIFY(metadata->encryptedMetadata().isEmpty());
        QCOMPARE(metadata->metadataSignature(), lastSignature);

        // A version-2 folder is never written in the legacy form.
        const AccountPtr oldServer = makeE2eeAccount(QStringLiteral("alice"), QStringLiteral("1.2"));
        const auto onOldServer = readMetadata(oldServer, reply, signature);
        // Reading isn't held back by the server's older api-version; the refusal concerns writing
        // alone. Falling back to the legacy form would lose the users and the signature.
        QVERIFY(onOldServer && onOldServer->isValid());
        QVERIFY(onOldServer->encryptedMetadata().isEmpty());
    }

    // A dropped file may have the same plain name as a file of the folder, because whoever drops
    // it can't read the names in use. Moving it in must keep both files.
    void fileDropKeepsExistingFiles()
    {
        QJsonObject spec = rootSpec();
        // Two drops with different aims: the first is for alice and clashes with report.pdf, the
        // second is for bob and can't be opened by her.
        spec["filedrop"] = QJsonObject {
            {"33333333333333333333333333333333",
                QJsonObject {{"key", "55555555555555555555555555555555"}, {"file", fileSpec("report.pdf")},
                    {"users", usersSpec({{"alice", "alice"}})}}},
            {"44444444444444444444444444444444",
                QJsonObject {{"key", "66666666666666666666666666666666"}, {"file", fileSpec("for-bob.txt")},
                    {"users", usersSpec({{"bob", "bob"}})}}},
        };
        const auto [reply, signature] = referenceV2(spec);
        const auto metadata = readMetadata(makeE2eeAccount(QStringLiteral("alice")), reply, signature);
        QVERIFY(metadata && metadata->isValid());
        QVERIFY(metadata->isFileDropPresent());
        // The names of dropped files are in use, whoever they are dropped for.
        const QSet<QString> inUse = metadata->encryptedNamesInUse();
        // Two entries of the folder and two drops make four. The drop for bob counts too, because
        // its encrypted name is taken on the server even if alice can't read it.
        QCOMPARE(inUse.size(), metadata->files().size() + 2);
        QVERIFY(inUse.contains(QStringLiteral("33333333333333333333333333333333")));
        QVERIFY(inUse.contains(QStringLiteral("44444444444444444444444444444444")));
        for (const auto &file : metadata->files())
            QVERIFY(inUse.contains(file.encryptedFilename));
        QVERIFY(metadata->moveFromFileDropToFiles());
        QVERIFY(!metadata->isFileDropPresent());
        QStringList names;
        for (const auto &file : metadata->files())
            names.append(file.originalFilename + QLatin1Char('=') + file.encryptedFilename.left(4));
        // The dropped file gets an addition before its extension and keeps its encrypted name,
        // while the existing report.pdf stays as it was. The four characters after '=' show which
        // entry is which. The drop for bob doesn't become an entry of alice's.
        QCOMPARE(names, (QStringList {"report.pdf=0123", "photos=fedc", "report (file drop).pdf=3333"}));

        const QByteArray document = metadata->encryptedMetadata();
        QVERIFY(!document.isEmpty());
        const QJsonObject read = referenceReadV2(ocsReply(document), metadata->metadataSignature(), "alice");
        QVERIFY(!read["hasFiledrop"].toBool());
        // These are report.pdf and the file moved in; "photos" is written among the folders.
        QCOMPARE(read["inner"]["files"].toObject().size(), 2);
    }

    void trust_data()
    {
        // The certificate that speaks for bob, and whether the account knows the server's key.
        QTest::addColumn<QString>("signer");
        QTest::addColumn<QString>("bobCertificate");
        QTest::addColumn<bool>("serverKeyKnown");
        QTest::addColumn<EncryptedFolderTrust>("seen");
        QTest::addColumn<bool>("trusted");
        const QByteArray checksum = calcSha256(QByteArray::fromHex(metadataKeyHex));
        // The hex text of the certificate's SHA-256 digest, the form in which
        // trustAfterAcceptance() records it.
        const auto fingerprint
            = [this](const QString &stem) { return certificate(stem).digest(QCryptographicHash::Sha256).toHex(); };
        // What an earlier acceptance of rootSpec() would have left: both users, the key's
        // checksum, counter 7, the version 2 status and the two certificates' fingerprints.
        const EncryptedFolderTrust bobPinned {{"alice", "bob"}, {checksum}, 7, Status::EncryptedMigratedV2_0,
            {{"alice", fingerprint("alice")}, {"bob", fingerprint("bob")}}};
        EncryptedFolderTrust forgedPinned = bobPinned;
        // Turns the situation round: bob's real certificate is now the one that differs from the
        // record, as after a change of his certificate.
        forgedPinned.certificateFingerprints["bob"] = fingerprint("forged-bob");

        // An empty record has nothing to compare with, so the first document seen is accepted as
        // long as the server's key isn't known.
        QTest::newRow("first sight") << "bob"
                                     << "bob" << false << EncryptedFolderTrust {} << true;
        // The same document may be read again, so a counter equal to the recorded 7 is fine. The
        // replay row below has 8 recorded and is refused.
        QTest::newRow("known signer, same counter")
            << "bob"
            << "bob" << false << EncryptedFolderTrust {{"alice", "bob"}, {checksum}, 7, Status::EncryptedMigratedV2_0}
            << true;
        // The record knows just carol, yet the document is trusted, because the account's own user
        // signed it.
        QTest::newRow("own signature") << "alice"
                                       << "bob" << false << EncryptedFolderTrust {{"carol"}, {}, 0, Status::Encrypted}
                                       << true;
        // Bob is listed in the new document, but the record counts: a user missing there can't
        // vouch for the document by listing himself.
        QTest::newRow("signer unknown before")
            << "bob"
            << "bob" << false << EncryptedFolderTrust {{"alice"}, {}, 0, Status::Encrypted} << false;
        QTest::newRow("replayed counter")
            << "bob"
            << "bob" << false << EncryptedFolderTrust {{"bob"}, {checksum}, 8, Status::EncryptedMigratedV2_0} << false;
        // The record holds a second checksum that the document lacks. Its counter of 0 and its
        // known signer rule out the other reasons, so the refusal is due to the checksum.
        QTest::newRow("key checksum dropped")
            << "bob"
            << "bob" << false << EncryptedFolderTrust {{"bob"}, {checksum, QByteArray(64, 'c')}, 0, Status::Encrypted}
            << false;
        // A server that makes a certificate named like a user of the folder, signs the document with
        // it and lists it for that user.
        QTest::newRow("first sight, certificates signed by the server's key")
            << "bob"
            << "bob" << true << EncryptedFolderTrust {} << true;
        // With the server's key known, a first document isn't simply accepted: the listed
        // certificate must be signed by that key. The name in the certificate alone proves
        // nothing.
        QTest::newRow("first sight, a certificate the server's key did not sign")
            << "forged-bob"
            << "forged-bob" << true << EncryptedFolderTrust {} << false;
        QTest::newRow("known signer, the certificate accepted before") << "bob"
                                                                       << "bob" << false << bobPinned << true;
        QTest::newRow("known signer with a certificate of another key") << "forged-bob"
                                                                        << "forged-bob" << false << bobPinned << false;
        // This certificate is bob's real one, but it isn't the recorded one and there is no server
        // key to confirm the change, so it is refused. The next row has the key and accepts it.
        QTest::newRow("known signer with another certificate, the server's key unknown")
            << "bob"
            << "bob" << false << forgedPinned << false;
        QTest::newRow("known signer with a new certificate that the server's key signed")
            << "bob"
            << "bob" << true << forgedPinned << true;
    }

    void trust()
    {
        QFETCH(QString, signer);
        QFETCH(QString, bobCertificate);
        QFETCH(bool, serverKeyKnown);
        QFETCH(EncryptedFolderTrust, seen);
        QFETCH(bool, trusted);
        QJsonObject spec = rootSpec();
        spec["signer"] = signerSpec(signer);
        // Signer and listed certificate come from the same stem in these rows, so the document
        // itself is consistent even with the forged certificate.
        spec["users"] = usersSpec({{"alice", "alice"}, {"bob", bobCertificate}});
        const auto [reply, signature] = referenceV2(spec);
        const AccountPtr account = makeE2eeAccount(QStringLiteral("alice"));
        if (serverKeyKnown)
            account->e2e()->setServerPublicKey(certificate(QStringLiteral("server")).publicKey().toPem());
        const auto metadata = readMetadata(account, reply, signature);
        // Valid and trusted are separate questions. The refused rows pass this check too, since
        // the document can be read and fits its own signature; what fails is the comparison with
        // the record.
        QVERIFY(metadata && metadata->isValid());
        QCOMPARE(metadata->isTrustedAfter(seen), trusted);
        // A refusal has to come with a message, and an accepted document must leave none behind.
        QCOMPARE(metadata->errorString().isEmpty(), trusted);
        // The new record is worked out in the refused rows as well, so this call makes no decision
        // itself. A caller must ask isTrustedAfter() first.
        const EncryptedFolderTrust after = metadata->trustAfterAcceptance(seen);
        // The users are taken from the document and not added to the old ones: carol from the "own
        // signature" row is gone.
        QCOMPARE(after.userIds, (QSet<QString> {"alice", "bob"}));
        QCOMPARE(after.certificateFingerprints.value("bob"),
            certificate(bobCertificate).digest(QCryptographicHash::Sha256).toHex());
        QVERIFY(after.keyChecksums.contains(calcSha256(QByteArray::fromHex(metadataKeyHex))));
        // The recorded counter doesn't go down. With 8 seen and 7 in the document, it stays at 8.
        QCOMPARE(after.counter, std::max<quint64>(7, seen.counter));
        QCOMPARE(after.encryptionStatus, Status::EncryptedMigratedV2_0);

        // Once written, the record follows the new document.
        QVERIFY(!metadata->encryptedMetadata().isEmpty());
        // Writing raises the document's counter from 7 to 8, and the record must take that over,
        // or our own document would later be compared with an outdated number.
        QCOMPARE(metadata->trustAfterAcceptance(seen).counter, std::max<quint64>(8, seen.counter));
    }

    void legacyReadsReference_data()
    {
        QTest::addColumn<double>("version");
        QTest::addColumn<bool>("sameMnemonic");
        QTest::addColumn<QJsonObject>("oldKeys");
        QTest::addColumn<bool>("valid");
        QTest::newRow("1.2") << 1.2 << true << QJsonObject() << true;
        // In version 1.2 the checksum depends on the mnemonic, so a different one makes the
        // document invalid. The next row shows that 1.0 has no such check.
        QTest::newRow("1.2, other mnemonic") << 1.2 << false << QJsonObject() << false;
        QTest::newRow("1.0, other mnemonic") << 1.0 << false << QJsonObject() << true;
        // The right key stands under "9" and a different one under "10". Compared as text, "9"
        // comes after "10", so the key taken is the last in text order and not the one with the
        // highest number.
        QTest::newRow("1.0, only metadataKeys 9 and 10")
            << 1.0 << true << QJsonObject {{"9", QString::fromLatin1(metadataKeyHex)}, {"10", QString(32, '7')}}
            << true;
        // The old map of keys is accepted for 1.0 but not for 1.2, even when it holds the right
        // key.
        QTest::newRow("1.2, only metadataKeys")
            << 1.2 << true << QJsonObject {{"1", QString::fromLatin1(metadataKeyHex)}} << false;
    }

    void legacyReadsReference()
    {
        QFETCH(double, version);
        QFETCH(bool, sameMnemonic);
        QFETCH(QJsonObject, oldKeys);
        QFETCH(bool, valid);
        const QString mnemonic = sameMnemonic ? QStringLiteral("abandon ability able about above absent absorb "
                                                               "abstract absurd abuse access accident")
                                              : QStringLiteral("zoo zoo zoo");
        QJsonObject spec {{"version", version}, {"key", QString::fromLatin1(metadataKeyHex)}, {"mnemonic", mnemonic},
            {"certificate", userFile("alice", ".pem")},
            {"files",
                QJsonObject {{"0123456789abcdef0123456789abcdef", fileSpec("notes.txt")},
                    {"fedcba9876543210fedcba9876543210", fileSpec("sub", "inode/directory")}}}};
        // Leaves the single key out of the document, so the map is the one place where a key can
        // be found.
        if (!oldKeys.isEmpty()) {
            spec["metadataKey"] = false;
            spec["metadataKeys"] = oldKeys;
        }
        const QString specPath = _dir->filePath(QStringLiteral("spec.json"));
        const QString replyPath = _dir->filePath(QStringLiteral("reply.json"));
        QVERIFY(writeFile(specPath, QJsonDocument(spec).toJson()));
        QVERIFY_REFERENCE(runReference({QStringLiteral("metadata-legacy-write"), specPath, replyPath}));
        // Legacy documents are read without a signature, whose absence would refuse a version 2
        // document.
        const auto metadata = readMetadata(
            makeE2eeAccount(QStringLiteral("alice")), readFile(replyPath), {}, FolderMetadata::FolderType::Root);
        QVERIFY(metadata);
        QCOMPARE(metadata->isValid(), valid);
        if (!valid)
            return;
        QCOMPARE(metadata->binaryMetadataKeyForDecryption(), QByteArray::fromHex(metadataKeyHex));
        // A legacy document that was read well is still marked for rewriting, on this account
        // whose server offers version 2.
        QVERIFY(metadata->encryptedMetadataNeedUpdate());
        const QList<FolderMetadata::EncryptedFile> files = metadata->files();
        QCOMPARE(files.size(), 2);
        QCOMPARE(files[0].originalFilename, QStringLiteral("notes.txt"));
        QCOMPARE(files[0].encryptionKey, QByteArray::fromHex("0f0e0d0c0b0a09080706050403020100"));
        // The document holds "inode/directory" and the reader turns it into
        // "httpd/unix-directory". Code that compares mimetypes of entries read has to expect the
        // second form.
        QCOMPARE(files[1].mimetype, QByteArray("httpd/unix-directory"));
    }

    void legacyWrittenReadByReference()
    {
        // The older api-version makes a new folder use the legacy form, which has no users and no
        // signature, as the checks below confirm.
        const AccountPtr alice = makeE2eeAccount(QStringLiteral("alice"), QStringLiteral("1.2"));
        const auto metadata = readMetadata(alice, {}, {});
        QVERIFY(metadata && metadata->isValid());
        QVERIFY(metadata->folderUsers().isEmpty());
        QVERIFY(metadata->addEncryptedFile(entry(QStringLiteral("11111111111111111111111111111111"), "a.txt")));
        QVERIFY(metadata->addEncryptedFile(
            entry(QStringLiteral("22222222222222222222222222222222"), "sub", "inode/directory")));
        const QByteArray document = metadata->encryptedMetadata();
        QVERIFY(!document.isEmpty());
        QVERIFY(metadata->metadataSignature().isEmpty());
        QCOMPARE(metadata->encryptedMetadataEncryptionStatus(), Status::EncryptedMigratedV1_2);

        const QString replyPath = _dir->filePath(QStringLiteral("ours.json"));
        QVERIFY(writeFile(replyPath, ocsReply(document)));
        // The mnemonic is handed over because the checksum checked below can't be worked out
        // without it.
        const ReferenceRun run = runReference({QStringLiteral("metadata-legacy-read"), replyPath,
            userFile("alice", ".key"), alice->e2e()->getMnemonic()});
        QVERIFY_REFERENCE(run);
        const QJsonObject read = QJsonDocument::fromJson(run.output).object();
        QCOMPARE(read["key"].toString().toLatin1(), metadata->binaryMetadataKeyForEncryption().toHex());
        QVERIFY(read["checksumValid"].toBool());
        QCOMPARE(read["version"].toDouble(), 1.2);
        QCOMPARE(read["files"]["11111111111111111111111111111111"]["filename"].toString(), QStringLiteral("a.txt"));
        // The legacy form has no separate place for folders: the directory is a file entry told by
        // its mimetype. It was added as "inode/directory" and is written that way.
        QCOMPARE(read["files"]["22222222222222222222222222222222"]["mimetype"].toString(),
            QStringLiteral("inode/directory"));

        // And our own reader takes it back.
        const auto readBack = readMetadata(alice, ocsReply(document), {});
        QVERIFY(readBack && readBack->isValid());
        QCOMPARE(readBack->files().size(), 2);
        // The same entry comes back with the other directory mimetype, so a round trip doesn't
        // return exactly the text that was put in.
        QCOMPARE(readBack->files()[1].mimetype, QByteArray("httpd/unix-directory"));
    }

    // A legacy document has no signature, so on its own it can't show that the folder was once
    // version 2. The recorded status has to do that.
    void legacyDowngradeRefused()
    {
        const AccountPtr alice = makeE2eeAccount(QStringLiteral("alice"), QStringLiteral("1.2"));
        const auto written = readMetadata(alice, {}, {});
        QVERIFY(written && written->isValid());
        const QByteArray document = written->encryptedMetadata();
        const auto metadata = readMetadata(alice, ocsReply(document), {});
        QVERIFY(metadata && metadata->isValid());
        // The same valid document is tried against two records that differ in nothing but the
        // status, so the refusal in the next line is due to the downgrade alone.
        QVERIFY(metadata->isTrustedAfter({{}, {}, 0, Status::EncryptedMigratedV1_2}));
        QVERIFY(!metadata->isTrustedAfter({{}, {}, 0, Status::EncryptedMigratedV2_0}));
    }
};

// Runs the tests under a QCoreApplication, without a display. The application object is needed for
// the event loop that readMetadata() waits in.
QTEST_GUILESS_MAIN(TestFolderMetadata)
#include "testfoldermetadata.moc"
