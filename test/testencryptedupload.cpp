// Uploads into end-to-end-encrypted folders in sync runs against the server model: what reaches the
// server decrypts with the key of the folder's metadata as an independent reference reads it, the
// order of the requests under the folder lock (the content before the entry that names it), a
// second upload of a file under a new name, the encrypted copy that is sent, another client's
// change read before anything is written, content without an entry deleted under the lock,
// failures of the metadata store and of the upload, also half-way through a batch, batches that
// grow with the folder up to a bound in bytes, and a client process killed at each step of a batch: what it leaves on
// the server is readable or not there for anyone, and the next start of the client completes it.
#include "e2ee/encryptionhelper.h"
#include "e2ee/foldermetadata.h"
#include "encryptedsynctesthelpers.h"
#include "propagation/encrypted/encrypteduploadbatch.h"
#include "propagation/encrypted/propagateuploadencrypted.h"
#include "syncjournaldb.h"
#include "timingstesthelpers.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

const QString folder = QStringLiteral("Secret");
/// The size of each file of batchFiles().
constexpr int batchFileSize = 100;
const QRegularExpression encryptedNamePattern(QStringLiteral("^[0-9a-f]{32}$"));

/// The files of a batch that the killed run uploads: three new ones and a changed one.
const QStringList newFiles {
    QStringLiteral("Secret/n1.txt"), QStringLiteral("Secret/n2.txt"), QStringLiteral("Secret/n3.txt")};
const QString changedFile = QStringLiteral("Secret/old.txt");

QByteArray contentOf(const QString &path, bool changed)
{
    return (changed ? "new content of " : "first content of ") + path.toUtf8();
}

/// The items of the batch, as discovery makes them from the journal's records.
SyncFileItemVector batchItems(SyncFolder &sync)
{
    SyncFileItemVector items;
    for (const QString &path : newFiles + QStringList {changedFile}) {
        const QByteArray content = contentOf(path, true);
        SyncJournalFileRecord record;
        const bool known = sync.journal.getFileRecord(path.toUtf8(), &record) && record.isValid();
        auto item = PropagatorTest::makeItem(path,
            known ? TirvoEnums::TIRVO_INSTRUCTION_SYNC : TirvoEnums::TIRVO_INSTRUCTION_NEW, SyncFileItem::Up,
            TirvoEnums::ItemTypeFile, content.size());
        item->_modtime = settledModtime;
        item->_etag = known ? record._etag : QByteArray();
        item->setEncryptedFileName(known ? QString::fromUtf8(*record._e2eMangledName) : QString());
        item->_checksumHeader.clear();
        items.append(item);
    }
    return items;
}

/// Alice's other device adds subfolders under the encrypted names to the folder's document as
/// the server holds it now.
bool addFoldersAsAnotherDevice(EncryptedSync &sync, const QStringList &encryptedNames)
{
    auto &serverFolder = sync.server.folder(folder);
    FolderMetadata metadata(sync.server.account(), QStringLiteral("/"), sync.server.metadataReply(folder),
        RootEncryptedFolderInfo::makeDefault(), serverFolder.signature, FolderMetadata::FolderType::Root);
    QSignalSpy setUp(&metadata, &FolderMetadata::setupComplete);
    if (!setUp.wait(TestTimeouts::wait) || !metadata.isValid())
        return false;
    for (qsizetype i = 0; i < encryptedNames.size(); ++i) {
        const QString &encryptedName = encryptedNames.at(i);
        FolderMetadata::EncryptedFile entry;
        entry.encryptedFilename = encryptedName;
        entry.originalFilename = QStringLiteral("theirs%1").arg(i);
        entry.mimetype = QByteArrayLiteral("httpd/unix-directory");
        if (!metadata.addEncryptedFile(entry))
            return false;
        sync.server.dav.tree.addFolder(folder + QLatin1Char('/') + encryptedName);
    }
    const QByteArray document = metadata.encryptedMetadata();
    if (document.isEmpty())
        return false;
    serverFolder.metadata = document;
    serverFolder.signature = metadata.metadataSignature();
    return true;
}

/// The folder's document names "mine.txt", uploaded by a run of the client, and as many folders of
/// another device as make the entries given.
bool fillFolder(EncryptedSync &sync, int entries)
{
    if (sync.run({sync.uploadItem(QStringLiteral("Secret/mine.txt"), "mine")}) != SyncFileItem::Success)
        return false;
    QStringList theirs;
    for (int i = 1; i < entries; ++i)
        theirs.append(QString::fromLatin1(EncryptionHelper::generateRandomFilename()));
    return addFoldersAsAnotherDevice(sync, theirs);
}

/// New files "f000.txt", "f001.txt"… of batchFileSize bytes in the folder.
SyncFileItemVector batchFiles(EncryptedSync &sync, int files)
{
    SyncFileItemVector items;
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
        items.append(
            sync.uploadItem(folder + QLatin1Char('/') + name, name.toUtf8().leftJustified(batchFileSize, '.')));
    }
    return items;
}

/// The contents sent into the folder before each store of its document, from the requests given.
QList<int> contentsPerStore(EncryptedSync &sync, const QStringList &log)
{
    const QString fileId = QString::fromLatin1(sync.server.fileIdOf(folder));
    QList<int> sent;
    int sentSinceStore = 0;
    for (const QString &request : log) {
        if (request.startsWith(u"PUT /Secret/")) {
            ++sentSinceStore;
        } else if (request == QStringLiteral("POST api:meta-data/%1").arg(fileId)
            || request == QStringLiteral("PUT api:meta-data/%1").arg(fileId)) {
            sent.append(std::exchange(sentSinceStore, 0));
        }
    }
    return sent;
}

/// An encrypted folder with one file, "mine.txt" holding "mine", uploaded by a run of the client.
struct FolderWithAFile : EncryptedSync
{
    FolderWithAFile()
    {
        makeEncryptedFolder(folder);
        QCOMPARE(run({uploadItem(QStringLiteral("Secret/mine.txt"), "mine")}), SyncFileItem::Success);
    }
};

} // namespace

class TestEncryptedUpload : public QObject
{
    Q_OBJECT

private:
    /// The encrypted copies of the sync folder's uploads.
    static QString copiesFolder(const EncryptedSync &sync)
    {
        return PropagateUploadEncrypted::encryptedCopiesFolder(sync.sync.journal.databaseFilePath());
    }

private Q_SLOTS:
    void uploadDecryptsWithReference_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one byte") << QByteArray("x");
        QTest::newRow("3 MiB and 7 bytes") << patternBytes(qint64(3 * 1024 * 1024 + 7), 's');
    }

    void uploadDecryptsWithReference()
    {
        QFETCH(QByteArray, content);
        EncryptedSync sync;
        sync.makeEncryptedFolder(folder);
        const auto item = sync.uploadItem(QStringLiteral("Secret/report.txt"), content);

        QCOMPARE(sync.run({item}), SyncFileItem::Success);

        // Only the encrypted name reaches the server, and only the metadata knows the plain one.
        const QStringList names = sync.serverNames(folder);
        QCOMPARE(names.size(), 1);
        QVERIFY2(encryptedNamePattern.match(names.first()).hasMatch(), qPrintable(names.first()));
        const QJsonObject metadata = sync.referenceMetadata(folder);
        QCOMPARE(metadata[QStringLiteral("signer")].toString(), QStringLiteral("alice"));
        const QJsonObject entry = metadata[QStringLiteral("inner")][QStringLiteral("files")][names.first()].toObject();
        QCOMPARE(entry[QStringLiteral("filename")].toString(), QStringLiteral("report.txt"));
        QCOMPARE(entry[QStringLiteral("mimetype")].toString(), QStringLiteral("text/plain"));
        const auto plain = sync.referencePlainContent(folder, names.first());
        QVERIFY(plain);
        QCOMPARE(*plain, content);
        // The metadata's tag is the one at the end of the blob.
        QCOMPARE(QByteArray::fromBase64(entry[QStringLiteral("authenticationTag")].toString().toLatin1()),
            sync.server.dav.tree.content(folder + QLatin1Char('/') + names.first()).bytes().right(16));

        // The journal knows the file under both names; the lock is gone on both sides.
        SyncJournalFileRecord record;
        QVERIFY(sync.sync.journal.getFileRecord(QByteArrayLiteral("Secret/report.txt"), &record));
        QVERIFY(record.isValid());
        QCOMPARE(QString::fromUtf8(*record._e2eMangledName), folder + QLatin1Char('/') + names.first());
        QVERIFY(record.isE2eEncrypted());
        QVERIFY(sync.server.folder(folder).lockToken.isEmpty());
        QVERIFY(sync.sync.journal.e2EeLockedFolders().isEmpty());
        // The encrypted copy is gone.
        QVERIFY(QDir(copiesFolder(sync)).isEmpty());
    }

    void requestOrder()
    {
        EncryptedSync sync;
        sync.makeEncryptedFolder(folder);
        const auto item = sync.uploadItem(QStringLiteral("Secret/report.txt"), QByteArrayLiteral("secret words"));
        // The copy that is sent lies in the private folder beside the journal while it is sent.
        QStringList copiesWhileSending;
        QFile::Permissions copiesPermissions;
        sync.server.dav.model.onRequest("PUT", QStringLiteral("*"), [&](const ServerRequest &) {
            copiesWhileSending = QDir(copiesFolder(sync)).entryList(QDir::Files);
            copiesPermissions = QFileInfo(copiesFolder(sync)).permissions();
        });

        QCOMPARE(sync.run({item}), SyncFileItem::Success);

        const QString name = sync.serverNames(folder).value(0);
        const QString fileId = QString::fromLatin1(sync.server.fileIdOf(folder));
        QStringList interesting;
        for (const QString &request : sync.requestLog()) {
            if (!request.startsWith(u"PROPFIND"))
                interesting.append(request);
        }
        // The content goes up before the entry that names it, so that no entry is ever without it.
        const QStringList expected {
            QStringLiteral("GET api:meta-data/%1").arg(fileId),
            QStringLiteral("POST api:lock/%1").arg(fileId),
            QStringLiteral("PUT /Secret/%1").arg(name),
            QStringLiteral("POST api:meta-data/%1").arg(fileId),
            QStringLiteral("DELETE api:lock/%1").arg(fileId),
        };
        QCOMPARE(interesting, expected);

        // The server takes uploads into the folder only with its lock token; the unlock sent the same.
        QByteArray putToken;
        QByteArray unlockToken;
        for (const auto &request : sync.server.dav.server.requests()) {
            if (request.method == "PUT")
                putToken = request.header("e2e-token");
            if (request.method == "DELETE" && request.path.contains(u"/lock/"))
                unlockToken = request.header("e2e-token");
        }
        QVERIFY(!putToken.isEmpty());
        QCOMPARE(putToken, unlockToken);
        QCOMPARE(copiesWhileSending, QStringList {name});
        QCOMPARE(copiesPermissions & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
            QFile::Permissions());
        QVERIFY(!QFileInfo::exists(QDir::tempPath() + QLatin1Char('/') + name));
    }

    void secondUploadGetsANewEntry()
    {
        EncryptedSync sync;
        sync.makeEncryptedFolder(folder);
        QCOMPARE(sync.run({sync.uploadItem(QStringLiteral("Secret/notes.md"), QByteArrayLiteral("first"))}),
            SyncFileItem::Success);
        const QString name = sync.serverNames(folder).value(0);
        const QJsonObject first
            = sync.referenceMetadata(folder)[QStringLiteral("inner")][QStringLiteral("files")][name].toObject();

        auto item = sync.uploadItem(
            QStringLiteral("Secret/notes.md"), QByteArrayLiteral("second version"), TirvoEnums::TIRVO_INSTRUCTION_SYNC);
        SyncJournalFileRecord record;
        QVERIFY(sync.sync.journal.getFileRecord(QByteArrayLiteral("Secret/notes.md"), &record));
        item->_etag = record._etag;
        item->setEncryptedFileName(QString::fromUtf8(*record._e2eMangledName));
        const qsizetype before = sync.requestLog().size();
        QCOMPARE(sync.run({item}), SyncFileItem::Success);

        // The new content has a name, key and IV of its own; the old content is deleted once the
        // entry naming the new one is stored and the lock released, under a lock of its own.
        const QStringList names = sync.serverNames(folder);
        QCOMPARE(names.size(), 1);
        const QString newName = names.first();
        QVERIFY(newName != name);
        const QJsonObject files
            = sync.referenceMetadata(folder)[QStringLiteral("inner")][QStringLiteral("files")].toObject();
        QCOMPARE(files.keys(), QStringList {newName});
        const QJsonObject second = files[newName].toObject();
        QCOMPARE(second[QStringLiteral("filename")].toString(), QStringLiteral("notes.md"));
        QVERIFY(second[QStringLiteral("key")] != first[QStringLiteral("key")]);
        QVERIFY(second[QStringLiteral("nonce")] != first[QStringLiteral("nonce")]);
        QCOMPARE(
            sync.referencePlainContent(folder, newName).value_or(QByteArray()), QByteArrayLiteral("second version"));
        QVERIFY(sync.sync.journal.getFileRecord(QByteArrayLiteral("Secret/notes.md"), &record));
        QCOMPARE(QString::fromUtf8(*record._e2eMangledName), folder + QLatin1Char('/') + newName);
        const QString fileId = QString::fromLatin1(sync.server.fileIdOf(folder));
        QStringList interesting;
        for (const QString &request : sync.requestLog().mid(before)) {
            if (!request.startsWith(u"PROPFIND"))
                interesting.append(request);
        }
        const QStringList expected {
            QStringLiteral("GET api:meta-data/%1").arg(fileId),
            QStringLiteral("POST api:lock/%1").arg(fileId),
            QStringLiteral("GET api:meta-data/%1").arg(fileId),
            QStringLiteral("PUT /Secret/%1").arg(newName),
            QStringLiteral("PUT api:meta-data/%1").arg(fileId),
            QStringLiteral("DELETE api:lock/%1").arg(fileId),
            QStringLiteral("POST api:lock/%1").arg(fileId),
            QStringLiteral("GET api:meta-data/%1").arg(fileId),
            QStringLiteral("DELETE /Secret/%1").arg(name),
            QStringLiteral("DELETE api:lock/%1").arg(fileId),
        };
        QCOMPARE(interesting, expected);
        QVERIFY(sync.server.folder(folder).lockToken.isEmpty());
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("resource");
        QTest::addColumn<bool>("lockStays");
        QTest::addColumn<bool>("entryStored");
        // The metadata store fails under the lock after the content went up: the lock is released
        // rolling the metadata back, and the content without an entry is deleted under a new lock.
        QTest::newRow("metadata store refused")
            << QByteArray("POST") << QStringLiteral("meta-data/*") << false << false;
        // The upload fails: no entry is stored, and the folder is unlocked.
        QTest::newRow("upload refused") << QByteArray("PUT") << QString() << false << false;
    }

    void failures()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, resource);
        QFETCH(bool, lockStays);
        QFETCH(bool, entryStored);
        EncryptedSync sync;
        sync.makeEncryptedFolder(folder);
        const auto item = sync.uploadItem(QStringLiteral("Secret/report.txt"), QByteArrayLiteral("secret words"));
        if (resource.isEmpty())
            sync.server.dav.model.addFault(method, DavServer::davPath(QStringLiteral("Secret/*")), Fault::status(500));
        else
            sync.server.fail(method, resource, 500);

        QCOMPARE_NE(sync.run({item}), SyncFileItem::Success);

        QVERIFY(sync.serverNames(folder).isEmpty());
        QVERIFY(QDir(copiesFolder(sync)).isEmpty());
        QCOMPARE(!sync.server.folder(folder).lockToken.isEmpty(), lockStays);
        QCOMPARE(sync.sync.journal.e2EeLockedFolders().size(), lockStays ? 1 : 0);
        QCOMPARE(!sync.server.folder(folder).metadata.isEmpty(), entryStored);
        SyncJournalFileRecord record;
        QVERIFY(sync.sync.journal.getFileRecord(QByteArrayLiteral("Secret/report.txt"), &record));
        QVERIFY(!record.isValid());
    }

    void anotherClientsChangeIsReadFirst_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("locks");
        QTest::addColumn<bool>("uploaded");
        // Another client stores a document between this client's read and its lock: found under the
        // lock, it is read, and the folder locked anew with its counter.
        QTest::newRow("stored between the read and the lock") << QStringLiteral("stored") << 2 << true;
        // The server refuses a lock whose counter is not above its document's: read again.
        QTest::newRow("lock refused with 409") << QStringLiteral("409") << 2 << true;
        QTest::newRow("lock refused with 412") << QStringLiteral("412") << 2 << true;
        // A folder whose document keeps changing is given up after a few reads: nothing is written.
        QTest::newRow("lock refused with 409 every time") << QStringLiteral("409 always") << 4 << false;
    }

    void anotherClientsChangeIsReadFirst()
    {
        QFETCH(QString, change);
        QFETCH(int, locks);
        QFETCH(bool, uploaded);
        FolderWithAFile sync;
        auto &serverFolder = sync.server.folder(folder);
        if (change == u"stored") {
            // Alice's other device adds a file: its document follows the one this client read.
            const QByteArray read = serverFolder.metadata;
            const QByteArray readSignature = serverFolder.signature;
            SyncFolder otherDevice;
            SyncJournalFileRecord record;
            QVERIFY(sync.sync.journal.getFileRecord(folder.toUtf8(), &record));
            QVERIFY(otherDevice.journal.setFileRecord(record));
            QCOMPARE(otherDevice.run(sync.server.account(),
                         {uploadItem(otherDevice, QStringLiteral("Secret/theirs.txt"), "theirs")}),
                SyncFileItem::Success);
            const QByteArray stored = std::exchange(serverFolder.metadata, read);
            const QByteArray storedSignature = std::exchange(serverFolder.signature, readSignature);
            sync.server.dav.model.onRequest("POST", sync.server.e2ee.apiPath(2) + QStringLiteral("lock/*"),
                [&serverFolder, stored, storedSignature](const ServerRequest &) {
                    serverFolder.metadata = stored;
                    serverFolder.signature = storedSignature;
                });
        } else {
            sync.server.fail(
                "POST", QStringLiteral("lock/*"), change.left(3).toInt(), change.endsWith(u"always") ? -1 : 1);
        }
        const qsizetype before = sync.requestLog().size();

        QCOMPARE(
            sync.run({sync.uploadItem(QStringLiteral("Secret/new.txt"), "new")}) == SyncFileItem::Success, uploaded);

        QCOMPARE(sync.requestLog().mid(before).count(
                     QStringLiteral("POST api:lock/%1").arg(QString::fromLatin1(sync.server.fileIdOf(folder)))),
            locks);
        QVERIFY(serverFolder.lockToken.isEmpty());
        QVERIFY(sync.sync.journal.e2EeLockedFolders().isEmpty());
        QStringList names;
        const QJsonObject files
            = sync.referenceMetadata(folder)[QStringLiteral("inner")][QStringLiteral("files")].toObject();
        for (auto it = files.begin(); it != files.end(); ++it) {
            const QString name = it.value()[QStringLiteral("filename")].toString();
            names.append(name);
            QCOMPARE(sync.referencePlainContent(folder, it.key(), it.value().toObject()).value_or(QByteArray()),
                name.section(u'.', 0, 0).toUtf8());
        }
        names.sort();
        QStringList expected {QStringLiteral("mine.txt")};
        if (change == u"stored")
            expected.append(QStringLiteral("theirs.txt"));
        if (uploaded)
            expected.append(QStringLiteral("new.txt"));
        expected.sort();
        QCOMPARE(names, expected);
        QCOMPARE(sync.namesWithoutEntry(folder), QStringList());
    }

    void contentWithoutEntryIsDeletedUnderTheLock()
    {
        FolderWithAFile sync;
        // What an upload killed before its entry was stored leaves; beside it a file dropped for
        // bob, named only in the document's file drop; a name of another form; a folder.
        const QString leftover = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        const QString dropped = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        const QString folderName = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        sync.server.dav.tree.addFile(folder + QLatin1Char('/') + leftover, QByteArrayLiteral("sent before its entry"));
        sync.server.dav.tree.addFile(folder + QLatin1Char('/') + dropped, QByteArrayLiteral("dropped for bob"));
        sync.server.dav.tree.addFile(folder + QStringLiteral("/notes.bin"), QByteArrayLiteral("another client's name"));
        sync.server.dav.tree.addFolder(folder + QLatin1Char('/') + folderName);
        auto &serverFolder = sync.server.folder(folder);
        QJsonObject document = QJsonDocument::fromJson(serverFolder.metadata).object();
        const QString opaque = QString::fromLatin1(QByteArray("opaque").toBase64());
        document[QStringLiteral("filedrop")] = QJsonObject {{dropped,
            QJsonObject {{QStringLiteral("ciphertext"), opaque}, {QStringLiteral("nonce"), opaque},
                {QStringLiteral("authenticationTag"), opaque},
                {QStringLiteral("users"),
                    QJsonArray {QJsonObject {{QStringLiteral("userId"), QStringLiteral("bob")},
                        {QStringLiteral("encryptedFiledropKey"), opaque}}}}}}};
        serverFolder.metadata = QJsonDocument(document).toJson();
        const qsizetype before = sync.server.dav.server.requests().size();

        QCOMPARE(sync.run({sync.uploadItem(QStringLiteral("Secret/new.txt"), "new")}), SyncFileItem::Success);

        QStringList names = sync.serverNames(folder);
        QVERIFY(!names.contains(leftover));
        QVERIFY(names.contains(dropped));
        QVERIFY(names.contains(QStringLiteral("notes.bin")));
        QVERIFY(names.contains(folderName));
        QCOMPARE(QJsonDocument::fromJson(serverFolder.metadata)[QStringLiteral("filedrop")].toObject().keys(),
            QStringList {dropped});
        // Deleted while the batch held the lock, with its token.
        QByteArray lockToken;
        bool locked = false;
        bool deletedUnderLock = false;
        for (const auto &request : sync.server.dav.server.requests().mid(before)) {
            if (request.path.contains(u"/api/v2/lock/")) {
                locked = request.method == "POST";
                continue;
            }
            if (request.method == "PUT" && locked)
                lockToken = request.header("e2e-token");
            if (request.method == "DELETE" && request.path.endsWith(leftover))
                deletedUnderLock = locked && !request.header("e2e-token").isEmpty();
        }
        QVERIFY(deletedUnderLock);
        QVERIFY(!lockToken.isEmpty());
    }

    void batchFailingHalfWay_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("otherEntered");
        // The server stores the content but answers with an error: the file has no entry, and its
        // content is deleted under a later lock.
        QTest::newRow("an upload stored but failed") << QStringLiteral("stored but failed") << true;
        // The lock ends on the server after one file went up (it expired, say): the others are
        // refused, the metadata store too, nothing is entered, and what went up is deleted under a
        // later lock.
        QTest::newRow("lock lost after the first upload") << QStringLiteral("lock lost") << false;
        // The server refuses the document (its counter, say): nothing is entered.
        QTest::newRow("metadata store answered 409") << QStringLiteral("409") << false;
    }

    void batchFailingHalfWay()
    {
        QFETCH(QString, failure);
        QFETCH(bool, otherEntered);
        FolderWithAFile sync;
        auto &serverFolder = sync.server.folder(folder);
        if (failure == u"stored but failed") {
            sync.server.dav.model.addFault(
                "PUT", DavServer::davPath(QStringLiteral("Secret/*")), Fault::withStatus(500));
        } else if (failure == u"lock lost") {
            sync.server.dav.model.afterRequest("PUT", DavServer::davPath(QStringLiteral("Secret/*")),
                [&serverFolder](const ServerRequest &) { serverFolder.lockToken.clear(); });
        } else {
            sync.server.fail("PUT", QStringLiteral("meta-data/*"), 409);
        }

        QCOMPARE_NE(sync.run({sync.uploadItem(QStringLiteral("Secret/one.txt"), "one"),
                        sync.uploadItem(QStringLiteral("Secret/two.txt"), "two")}),
            SyncFileItem::Success);

        QVERIFY(serverFolder.lockToken.isEmpty());
        QVERIFY(sync.sync.journal.e2EeLockedFolders().isEmpty());
        const QString unreadable = sync.entryWithoutReadableContent(folder);
        QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable));
        const QJsonObject files
            = sync.referenceMetadata(folder)[QStringLiteral("inner")][QStringLiteral("files")].toObject();
        QCOMPARE(files.size(), otherEntered ? 2 : 1);
        QCOMPARE(sync.namesWithoutEntry(folder), QStringList());

        // The next run uploads what has no entry, and deletes what was left without one.
        sync.server.dav.model.clearFaults();
        SyncFileItemVector again;
        for (const QString &path : {QStringLiteral("Secret/one.txt"), QStringLiteral("Secret/two.txt")}) {
            SyncJournalFileRecord record;
            QVERIFY(sync.sync.journal.getFileRecord(path.toUtf8(), &record));
            if (!record.isValid())
                again.append(sync.uploadItem(path, path.section(u'/', 1).section(u'.', 0, 0).toUtf8()));
        }
        QCOMPARE(again.size(), otherEntered ? 1 : 2);
        QCOMPARE(sync.run(again), SyncFileItem::Success);
        QCOMPARE(sync.referenceMetadata(folder)[QStringLiteral("inner")][QStringLiteral("files")].toObject().size(), 3);
        QCOMPARE(sync.namesWithoutEntry(folder), QStringList());
    }

    void batchesBoundedInFiles_data()
    {
        // Entries of the folder's document before the run (none: no document yet), the files
        // uploaded, the bound on a grown batch's content, the files of each batch.
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("files");
        QTest::addColumn<qint64>("grownBatchBytes");
        QTest::addColumn<QList<int>>("batches");
        const qint64 bound = EncryptedUploadBatch::maxGrownBatchBytes;
        QTest::newRow("a folder without a document") << 0 << 101 << bound << QList<int> {100, 1};
        // The first batch learns the folder's size once it read the document, before the lock: the
        // files waiting for the next batch join it, and as many again are started for it.
        QTest::newRow("an eighth of a large folder") << 1700 << 213 << bound << QList<int> {212, 1};
        // 800 entries take 100 files, the 900 after the first batch take 112.
        QTest::newRow("growing with the folder") << 800 << 213 << bound << QList<int> {100, 112, 1};
        // Past 100 files a batch grows only while its content is below the bound.
        QTest::newRow("grown up to the bytes bound")
            << 1600 << 121 << qint64(120 * batchFileSize) << QList<int> {120, 1};
    }

    void batchesBoundedInFiles()
    {
        QFETCH(int, entries);
        QFETCH(int, files);
        QFETCH(qint64, grownBatchBytes);
        QFETCH(QList<int>, batches);
        // Only the size of a batch closes it here, or the end of the files.
        const Timings::Override longWindow(withInterval(&Timings::encryptedUploadBatchWindow, std::chrono::hours(1)));
        const qint64 savedBound = std::exchange(EncryptedUploadBatch::maxGrownBatchBytes, grownBatchBytes);
        const auto restoreBound = qScopeGuard([savedBound] { EncryptedUploadBatch::maxGrownBatchBytes = savedBound; });
        EncryptedSync sync;
        sync.makeEncryptedFolder(folder);
        if (entries > 0)
            QVERIFY(fillFolder(sync, entries));
        const qsizetype before = sync.requestLog().size();
        const SyncFileItemVector items = batchFiles(sync, files);

        QCOMPARE(sync.run(items), SyncFileItem::Success);

        // Each document stored names the files of its batch, all of them sent before it.
        const QStringList log = sync.requestLog().mid(before);
        QCOMPARE(contentsPerStore(sync, log), batches);
        QCOMPARE(log.count(QStringLiteral("POST api:lock/%1").arg(QString::fromLatin1(sync.server.fileIdOf(folder)))),
            batches.size());
        const QJsonObject inner = sync.referenceMetadata(folder)[QStringLiteral("inner")].toObject();
        QCOMPARE(inner[QStringLiteral("files")].toObject().size(), (entries > 0 ? 1 : 0) + files);
        QCOMPARE(inner[QStringLiteral("folders")].toObject().size(), qMax(0, entries - 1));
    }

    void grownBatchFailingIsSentAgain()
    {
        // A batch grown with a large folder fails at its store, after all its contents went up:
        // none of its files is entered or recorded, the next batch deletes under its lock what it
        // sent, and the next run sends those files again, as one batch as large.
        const Timings::Override longWindow(withInterval(&Timings::encryptedUploadBatchWindow, std::chrono::hours(1)));
        EncryptedSync sync;
        sync.makeEncryptedFolder(folder);
        QVERIFY(fillFolder(sync, 900));
        const SyncFileItemVector items = batchFiles(sync, 113);
        sync.server.fail("PUT", QStringLiteral("meta-data/*"), 409);
        qsizetype before = sync.requestLog().size();

        QCOMPARE_NE(sync.run(items), SyncFileItem::Success);

        QCOMPARE(contentsPerStore(sync, sync.requestLog().mid(before)), (QList<int> {112, 1}));
        SyncFileItemVector again;
        for (const auto &item : items) {
            SyncJournalFileRecord record;
            QVERIFY(sync.sync.journal.getFileRecord(item->_file.toUtf8(), &record));
            if (!record.isValid())
                again.append(sync.uploadItem(item->_file, sync.sync.read(item->_file)));
        }
        QCOMPARE(again.size(), 112);
        QCOMPARE(sync.referenceMetadata(folder)[QStringLiteral("inner")][QStringLiteral("files")].toObject().size(), 2);
        QCOMPARE(sync.namesWithoutEntry(folder), QStringList());
        QVERIFY(sync.server.folder(folder).lockToken.isEmpty());

        before = sync.requestLog().size();
        QCOMPARE(sync.run(again), SyncFileItem::Success);

        QCOMPARE(contentsPerStore(sync, sync.requestLog().mid(before)), QList<int> {112});
        QCOMPARE(sync.referenceMetadata(folder)[QStringLiteral("inner")][QStringLiteral("files")].toObject().size(),
            1 + items.size());
        const QString unreadable = sync.entryWithoutReadableContent(
            folder, [&sync](const QString &path, const QByteArray &plain) { return plain == sync.sync.read(path); });
        QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable));
        QCOMPARE(sync.namesWithoutEntry(folder), QStringList());
    }

    void nextBatchWritesTheServersDocument_data()
    {
        QTest::addColumn<QString>("change");
        // Alice's other device adds a folder between the first and the second batch: the second
        // batch finds the document changed under its lock, reads it again and adds its entries to it.
        QTest::newRow("another client's document between the batches") << QStringLiteral("stored");
        // The second batch's metadata store is refused after its content went up: it is rolled
        // back, and the third batch writes the entries of the first and its own, not the second's.
        QTest::newRow("a batch failing half-way") << QStringLiteral("failed");
    }

    void nextBatchWritesTheServersDocument()
    {
        QFETCH(QString, change);
        // Only the number of files closes a batch here, or the end of the files.
        const Timings::Override longWindow(withInterval(&Timings::encryptedUploadBatchWindow, std::chrono::hours(1)));
        FolderWithAFile sync;
        auto &serverFolder = sync.server.folder(folder);
        const int batches = change == u"stored" ? 2 : 3;
        SyncFileItemVector items;
        for (int i = 0; i <= (batches - 1) * EncryptedUploadBatch::minFilesPerBatch; ++i) {
            const QString name = QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
            items.append(sync.uploadItem(folder + QLatin1Char('/') + name, name.toUtf8()));
        }
        const QString theirs = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        bool theirsStored = false;
        int locks = 0;
        if (change == u"stored") {
            sync.server.dav.model.onRequest(
                "POST", sync.server.e2ee.apiPath(2) + QStringLiteral("lock/*"),
                [&](const ServerRequest &) {
                    if (++locks == 2)
                        theirsStored = addFoldersAsAnotherDevice(sync, {theirs});
                },
                2);
        } else {
            sync.server.dav.model.afterRequest("PUT", sync.server.e2ee.apiPath(2) + QStringLiteral("meta-data/*"),
                [&sync](const ServerRequest &) { sync.server.fail("PUT", QStringLiteral("meta-data/*"), 500); });
        }

        QCOMPARE(sync.run(items) == SyncFileItem::Success, change == u"stored");

        QCOMPARE(theirsStored, change == u"stored");
        QVERIFY(serverFolder.lockToken.isEmpty());
        // Every file the journal counts as uploaded has its entry, whose content decrypts; no
        // other file has one.
        const QJsonObject inner = sync.referenceMetadata(folder)[QStringLiteral("inner")].toObject();
        const QJsonObject files = inner[QStringLiteral("files")].toObject();
        QStringList entered;
        for (auto it = files.begin(); it != files.end(); ++it) {
            const QString name = it.value()[QStringLiteral("filename")].toString();
            entered.append(name);
            const auto plain
                = referenceDecrypt(QByteArray::fromBase64(it.value()[QStringLiteral("key")].toString().toLatin1()),
                    QByteArray::fromBase64(it.value()[QStringLiteral("nonce")].toString().toLatin1()),
                    sync.server.dav.tree.content(folder + QLatin1Char('/') + it.key()).bytes());
            QCOMPARE(plain.value_or(QByteArray()), name == u"mine.txt" ? QByteArray("mine") : name.toUtf8());
        }
        QStringList uploaded {QStringLiteral("mine.txt")};
        for (const auto &item : std::as_const(items)) {
            SyncJournalFileRecord record;
            QVERIFY(sync.sync.journal.getFileRecord(item->_file.toUtf8(), &record));
            if (record.isValid())
                uploaded.append(item->_file.section(QLatin1Char('/'), -1));
        }
        uploaded.sort();
        entered.sort();
        QCOMPARE(entered, uploaded);
        QCOMPARE(entered.size(),
            1 + (change == u"stored" ? items.size() : items.size() - EncryptedUploadBatch::minFilesPerBatch));
        QCOMPARE(inner[QStringLiteral("folders")].toObject().keys(),
            change == u"stored" ? QStringList {theirs} : QStringList());
        QCOMPARE(sync.namesWithoutEntry(folder), QStringList());
    }

    void killedRunLeavesEveryFileReadableOrAbsent_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("resource");
        QTest::addColumn<int>("nth");
        QTest::addColumn<bool>("applied");
        // Before the lock is taken; after the second content went up; after the document naming
        // the new contents was stored under the lock; after the unlock; after the old content of the
        // changed file was deleted.
        QTest::newRow("at the lock") << QByteArray("POST") << QStringLiteral("api:lock") << 1 << false;
        QTest::newRow("between the contents") << QByteArray("PUT") << QStringLiteral("Secret/") << 2 << true;
        QTest::newRow("after the metadata store") << QByteArray("PUT") << QStringLiteral("api:meta-data") << 1 << true;
        QTest::newRow("after the unlock") << QByteArray("DELETE") << QStringLiteral("api:lock") << 1 << true;
        QTest::newRow("after the old content's deletion")
            << QByteArray("DELETE") << QStringLiteral("Secret/") << 1 << true;
    }

    void killedRunLeavesEveryFileReadableOrAbsent()
    {
        if (isChildRun()) {
            // The run that is killed: alice's client against the parent's server and sync folder.
            ChildSync child;
            child.sync.run(child.account, batchItems(child.sync));
            QFAIL("the run was not killed");
        }
        QFETCH(QByteArray, method);
        QFETCH(QString, resource);
        QFETCH(int, nth);
        QFETCH(bool, applied);
        EncryptedSync sync;
        sync.makeEncryptedFolder(folder);
        QCOMPARE(sync.run({sync.uploadItem(changedFile, contentOf(changedFile, false))}), SyncFileItem::Success);
        for (const QString &path : newFiles + QStringList {changedFile}) {
            QVERIFY(sync.sync.write(path, contentOf(path, true)));
            QVERIFY(FileSystem::setModTime(sync.sync.localPath + path, settledModtime));
        }

        QVERIFY(sync.runChildKilledAt(method, resource, nth, applied));

        // What the server keeps, and what it returns to when the next run releases the lock rolling
        // the metadata back: every entry's content is there and decrypts; names without an entry are
        // no file for anyone.
        auto &serverFolder = sync.server.folder(folder);
        const QString unreadable
            = sync.entryWithoutReadableContentEvenRolledBack(folder, [](const QString &path, const QByteArray &plain) {
                  return plain == contentOf(path, false) || plain == contentOf(path, true);
              });
        QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable));
        QVERIFY(!sync.referenceMetadata(folder)[QStringLiteral("inner")][QStringLiteral("files")].toObject().isEmpty());
        const bool serverFolderWasLocked = !serverFolder.lockToken.isEmpty();

        // The next start of the client: its engine first releases the lock left behind, rolling the
        // metadata back, and only then does discovery read the folder; whatever has no entry with
        // its content goes up again.
        const bool lockTokenLeft = !sync.sync.journal.e2EeLockedFolders().isEmpty();
        QVERIFY(lockTokenLeft || !serverFolderWasLocked);
        const qsizetype before = sync.requestLog().size();
        QVERIFY(sync.runEngine());
        if (lockTokenLeft) {
            const QStringList requests = sync.requestLog().mid(before);
            const qsizetype unlock = requests.indexOf(QRegularExpression(QStringLiteral("DELETE api:lock/.*")));
            QVERIFY(unlock >= 0);
            QVERIFY(unlock < requests.indexOf(QRegularExpression(QStringLiteral("GET api:meta-data/.*"))));
        }
        QVERIFY(serverFolder.lockToken.isEmpty());
        QVERIFY(sync.sync.journal.e2EeLockedFolders().isEmpty());
        const auto everyFileUploaded = [&sync](const QStringList &paths) {
            const QJsonObject files
                = sync.referenceMetadata(folder)[QStringLiteral("inner")][QStringLiteral("files")].toObject();
            QCOMPARE(files.size(), paths.size());
            for (auto it = files.begin(); it != files.end(); ++it) {
                const QString path = folder + QLatin1Char('/') + it.value()[QStringLiteral("filename")].toString();
                QVERIFY2(paths.contains(path), qPrintable(path));
                QCOMPARE(sync.referencePlainContent(folder, it.key(), it.value().toObject()).value_or(QByteArray()),
                    contentOf(path, true));
            }
        };
        everyFileUploaded(newFiles + QStringList {changedFile});

        // A later upload into the folder deletes, under its lock, every content the killed run left
        // without an entry.
        const QString later = QStringLiteral("Secret/later.txt");
        QVERIFY(sync.sync.write(later, contentOf(later, true)));
        QVERIFY(FileSystem::setModTime(sync.sync.localPath + later, settledModtime));
        QVERIFY(sync.runEngine());
        everyFileUploaded(newFiles + QStringList {changedFile, later});
        QCOMPARE(sync.namesWithoutEntry(folder), QStringList());
    }

    void lockTokenNeverLogged()
    {
        EncryptedSync sync;
        sync.makeEncryptedFolder(folder);
        const auto item = sync.uploadItem(QStringLiteral("Secret/report.txt"), QByteArrayLiteral("secret words"));
        QStringList messages;
        {
            const CryptoLogCapture capture("corvyn.");
            QCOMPARE(sync.run({item}), SyncFileItem::Success);
            messages = capture.all();
        }
        QByteArray token;
        for (const auto &request : sync.server.dav.server.requests()) {
            if (request.method == "PUT")
                token = request.header("e2e-token");
        }
        QVERIFY(!token.isEmpty());
        QVERIFY(!messages.isEmpty());
        for (const QString &message : std::as_const(messages))
            QVERIFY2(!message.contains(QString::fromLatin1(token)), qPrintable(message));
    }
};

QTEST_GUILESS_MAIN(TestEncryptedUpload)
#include "testencryptedupload.moc"
