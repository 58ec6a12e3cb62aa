// Downloads from end-to-end-encrypted folders in sync runs against the server model: a file the
// client stored decrypts into place; a blob that does not match its key and tag ends the item with
// an error, leaves the local file as it was and no plaintext anywhere, also when a complete
// temporary file of an earlier run is used; a file the metadata does not list is not downloaded.
#include "encryptedsynctesthelpers.h"
#include "propagation/encrypted/propagatedownloadencrypted.h"
#include "syncjournaldb.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

const QString folder = QStringLiteral("Secret");
const QString file = QStringLiteral("Secret/report.txt");
const QByteArray content
    = QByteArrayLiteral("the plaintext that must never be seen half-checked ") + QByteArray(3000, 'p');

/// A sync folder with the file uploaded into the encrypted folder; then the local file and its
/// record are gone, as for a file new on the server.
struct DownloadFixture : EncryptedSync
{
    DownloadFixture()
    {
        makeEncryptedFolder(folder);
        QCOMPARE(run({uploadItem(file, content)}), SyncFileItem::Success);
        encryptedName = serverNames(folder).value(0);
        QVERIFY(QFile::remove(sync.localPath + file));
        QVERIFY(sync.journal.deleteFileRecord(file));
    }

    [[nodiscard]] QString encryptedPath() const { return folder + QLatin1Char('/') + encryptedName; }

    /// The download item that discovery makes for the server's file.
    SyncFileItemPtr downloadItem()
    {
        const DavItem &blob = server.dav.tree.item(encryptedPath());
        auto item = PropagatorTest::makeItem(
            file, TirvoEnums::TIRVO_INSTRUCTION_NEW, SyncFileItem::Down, TirvoEnums::ItemTypeFile, blob.size);
        item->_etag = blob.etag;
        item->setEncryptedFileName(encryptedPath());
        item->_checksumHeader.clear();
        return item;
    }

    void replaceBlob(const QByteArray &blob) { server.dav.tree.addFile(encryptedPath(), blob); }

    /// Whether a file below the test's folder (sync folder, journal, copies) holds any of the plaintext.
    bool plaintextAnywhere() const
    {
        QDirIterator it(sync.dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            if (readFile(it.next()).contains(content.left(40)))
                return true;
        }
        return false;
    }

    QString encryptedName;
};

} // namespace

class TestEncryptedDownload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void downloadDecrypts()
    {
        DownloadFixture fixture;
        QCOMPARE(fixture.run({fixture.downloadItem()}), SyncFileItem::Success);

        QCOMPARE(fixture.sync.read(file), content);
        QCOMPARE(fixture.sync.entries(folder), QStringList {QStringLiteral("report.txt")});
        SyncJournalFileRecord record;
        QVERIFY(fixture.sync.journal.getFileRecord(file.toUtf8(), &record));
        QCOMPARE(QString::fromUtf8(*record._e2eMangledName), fixture.encryptedPath());
        QVERIFY(!fixture.sync.journal.getDownloadInfo(file)._valid);
        QVERIFY(!fixture.sync.journal.getDownloadInfo(PropagateDownloadEncrypted::decryptionRecordPath(file))._valid);
        // A download only reads the metadata: the folder was never locked.
        QVERIFY(fixture.server.folder(folder).lockToken.isEmpty());
    }

    void tamperedBlob_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("localFileExists");
        enum Change { CipherByte, TagByte, Truncated };
        QTest::newRow("a byte of the cipher text") << int(CipherByte) << false;
        QTest::newRow("a byte of the tag") << int(TagByte) << false;
        QTest::newRow("tag cut off") << int(Truncated) << false;
        QTest::newRow("a byte of the cipher text, over a local file") << int(CipherByte) << true;
    }

    void tamperedBlob()
    {
        QFETCH(int, change);
        QFETCH(bool, localFileExists);
        DownloadFixture fixture;
        const QByteArray blob = fixture.server.dav.tree.content(fixture.encryptedPath()).bytes();
        const QByteArray tampered = change == 0
            ? flipped(blob, 10)
            : (change == 1 ? flipped(blob, blob.size() - 3) : blob.left(blob.size() - 16));
        fixture.replaceBlob(tampered);
        const QByteArray localContent = QByteArrayLiteral("what the user has");
        auto item = fixture.downloadItem();
        if (localFileExists) {
            QVERIFY(fixture.sync.write(file, localContent, item));
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_SYNC;
        }

        QCOMPARE(fixture.run({item}), SyncFileItem::NormalError);

        // Nothing of the download is left; the target is untouched.
        const QStringList expected = localFileExists ? QStringList {QStringLiteral("report.txt")} : QStringList();
        QCOMPARE(fixture.sync.entries(folder), expected);
        if (localFileExists)
            QCOMPARE(fixture.sync.read(file), localContent);
        QVERIFY(!fixture.plaintextAnywhere());
        QVERIFY(!fixture.sync.journal.getDownloadInfo(file)._valid);
        QVERIFY(!fixture.sync.journal.getDownloadInfo(PropagateDownloadEncrypted::decryptionRecordPath(file))._valid);
        SyncJournalFileRecord record;
        QVERIFY(fixture.sync.journal.getFileRecord(file.toUtf8(), &record));
        QVERIFY(!record.isValid());
    }

    void completeTemporaryFile_data()
    {
        QTest::addColumn<bool>("tampered");
        QTest::newRow("intact") << false;
        QTest::newRow("tampered") << true;
    }

    void completeTemporaryFile()
    {
        QFETCH(bool, tampered);
        DownloadFixture fixture;
        auto item = fixture.downloadItem();
        // An earlier run left the whole blob in its temporary file.
        const QByteArray blob = fixture.server.dav.tree.content(fixture.encryptedPath()).bytes();
        const QString tmpFile = folder + QStringLiteral("/.report.txt.~1234");
        QVERIFY(fixture.sync.write(tmpFile, tampered ? flipped(blob, 20) : blob));
        SyncJournalDb::DownloadInfo info;
        info._etag = item->_etag;
        info._tmpfile = tmpFile;
        info._valid = true;
        QVERIFY(fixture.sync.journal.setDownloadInfo(file, info));
        const qsizetype requestsBefore = fixture.server.dav.server.requests().size();

        QCOMPARE(fixture.run({item}), tampered ? SyncFileItem::NormalError : SyncFileItem::Success);

        // It was not fetched again, but decrypted and checked like a download.
        for (const auto &request : fixture.server.dav.server.requests().mid(requestsBefore))
            QVERIFY(!(request.method == "GET" && request.path.contains(fixture.encryptedName)));
        QCOMPARE(fixture.sync.entries(folder), tampered ? QStringList() : QStringList {QStringLiteral("report.txt")});
        if (!tampered)
            QCOMPARE(fixture.sync.read(file), content);
        else
            QVERIFY(!fixture.plaintextAnywhere());
    }

    void entryMissingFromMetadata()
    {
        DownloadFixture fixture;
        auto item = fixture.downloadItem();
        item->setEncryptedFileName(folder + QStringLiteral("/0123456789abcdef0123456789abcdef"));
        QTest::ignoreMessage(
            QtCriticalMsg, QRegularExpression(QStringLiteral("^Failed to find matching encrypted metadata for file")));

        QCOMPARE(fixture.run({item}), SyncFileItem::NormalError);
        QCOMPARE(item->errorString(),
            QStringLiteral("File %1 cannot be downloaded because encryption information is missing.").arg(file));
        QVERIFY(fixture.sync.entries(folder).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestEncryptedDownload)
#include "testencrypteddownload.moc"
