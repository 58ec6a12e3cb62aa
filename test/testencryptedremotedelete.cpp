// Deletes in end-to-end-encrypted folders in sync runs against the server model: a file or a nested
// folder leaves the folder's metadata, which is kept by releasing the lock, before its encrypted
// name is deleted under one more lock; a whole top-level encrypted folder is emptied the same way,
// its children deleted, its flag cleared and then it is deleted. Only what the server confirmed
// leaves the journal, a failed step unlocks the folder, no DELETE ever names the sync folder
// itself, and a client killed at any step leaves every entry with its content.
#include "encryptedsynctesthelpers.h"
#include "syncjournaldb.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

const QString folder = QStringLiteral("Secret");

/// The removal item of discovery for a path the journal knows.
SyncFileItemPtr removalOf(SyncJournalDb &journal, const QString &path)
{
    SyncJournalFileRecord known;
    journal.getFileRecord(path.toUtf8(), &known);
    auto item = PropagatorTest::removal(path, SyncFileItem::Up, known._type);
    item->setEncryptedFileName(QString::fromUtf8(*known._e2eMangledName));
    item->_e2eEncryptionStatus = EncryptionStatusEnums::fromDbEncryptionStatus(known._encryptionStatus);
    item->_fileId = known._fileId;
    return item;
}

/// An encrypted folder with two files and a nested encrypted folder holding a third, all made by
/// sync runs of the client.
struct DeleteFixture : EncryptedSync
{
    DeleteFixture()
    {
        makeEncryptedFolder(folder);
        QVERIFY(QDir().mkpath(sync.localPath + QStringLiteral("Secret/Sub")));
        auto sub = PropagatorTest::folderCreation(QStringLiteral("Secret/Sub"), SyncFileItem::Up);
        QCOMPARE(run({uploadItem(QStringLiteral("Secret/a.txt"), "alpha"),
                     uploadItem(QStringLiteral("Secret/b.txt"), "beta"), sub,
                     uploadItem(QStringLiteral("Secret/Sub/c.txt"), "gamma")}),
            SyncFileItem::Success);
        QCOMPARE(serverNames(folder).size(), 3);
    }

    [[nodiscard]] SyncJournalFileRecord record(const QString &path)
    {
        SyncJournalFileRecord result;
        sync.journal.getFileRecord(path.toUtf8(), &result);
        return result;
    }

    SyncFileItemPtr removal(const QString &path) { return removalOf(sync.journal, path); }

    /// The plain names the reference reads in the folder's metadata.
    QStringList metadataNames(const QString &path)
    {
        QStringList names;
        const QJsonObject inner = referenceMetadata(path)[QStringLiteral("inner")].toObject();
        for (const auto &file : inner[QStringLiteral("files")].toObject())
            names.append(file.toObject()[QStringLiteral("filename")].toString());
        for (const auto &name : inner[QStringLiteral("folders")].toObject())
            names.append(name.toString());
        names.sort();
        return names;
    }

    /// The server path of an item known to the journal, below the WebDAV root.
    QString serverPath(const QString &path) { return QString::fromUtf8(*record(path)._e2eMangledName); }

    void expectUnlocked(const QString &path)
    {
        QVERIFY(server.folder(path).lockToken.isEmpty());
        QVERIFY(sync.journal.e2EeLockedFolders().isEmpty());
    }
};

} // namespace

class TestEncryptedRemoteDelete : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deleteItem_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("faultMethod");
        QTest::addColumn<QString>("faultResource");
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<bool>("contentStays");
        QTest::newRow("file") << QStringLiteral("Secret/a.txt") << QByteArray() << QString() << 0 << true << false;
        QTest::newRow("nested folder") << QStringLiteral("Secret/Sub") << QByteArray() << QString() << 0 << true
                                       << false;
        QTest::newRow("file, DELETE answered 404")
            << QStringLiteral("Secret/a.txt") << QByteArray("DELETE") << QStringLiteral("dav") << 404 << true << true;
        // The metadata keeps listing the file: it is not deleted, and the folder is unlocked.
        QTest::newRow("file, metadata store refused") << QStringLiteral("Secret/a.txt") << QByteArray("PUT")
                                                      << QStringLiteral("meta-data/*") << 500 << false << true;
        // The entry is gone before the content is deleted: the item is deleted, and its content
        // stays without an entry, invisible, for a later upload to delete.
        QTest::newRow("file, DELETE refused")
            << QStringLiteral("Secret/a.txt") << QByteArray("DELETE") << QStringLiteral("dav") << 403 << true << true;
        QTest::newRow("nested folder, DELETE refused")
            << QStringLiteral("Secret/Sub") << QByteArray("DELETE") << QStringLiteral("dav") << 403 << true << true;
        QTest::newRow("file, lock for the DELETE refused") << QStringLiteral("Secret/a.txt") << QByteArray("POST")
                                                           << QStringLiteral("second lock") << 423 << true << true;
    }

    void deleteItem()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, faultMethod);
        QFETCH(QString, faultResource);
        QFETCH(int, faultStatus);
        QFETCH(bool, deleted);
        QFETCH(bool, contentStays);
        DeleteFixture fixture;
        const QString serverPath = fixture.serverPath(path);
        QVERIFY(!serverPath.isEmpty());
        const QStringList before = fixture.metadataNames(folder);
        if (faultResource == u"dav") {
            fixture.server.dav.model.addFault(faultMethod, DavServer::davPath(serverPath), Fault::status(faultStatus));
        } else if (faultResource == u"second lock") {
            // Once the metadata without the entry is kept.
            fixture.server.dav.model.afterRequest("DELETE", fixture.server.e2ee.apiPath(2) + QStringLiteral("lock/*"),
                [&fixture, faultMethod, faultStatus](const ServerRequest &) {
                    fixture.server.fail(faultMethod, QStringLiteral("lock/*"), faultStatus);
                });
        } else if (!faultResource.isEmpty()) {
            fixture.server.fail(faultMethod, faultResource, faultStatus);
        }
        auto item = fixture.removal(path);

        QCOMPARE(fixture.run({item}) == SyncFileItem::Success, deleted);

        QCOMPARE(fixture.server.dav.tree.contains(serverPath), contentStays);
        QCOMPARE(fixture.record(path).isValid(), !deleted);
        QStringList expectedNames = before;
        if (deleted)
            expectedNames.removeOne(path.section(QLatin1Char('/'), -1));
        QCOMPARE(fixture.metadataNames(folder), expectedNames);
        fixture.expectUnlocked(folder);
        if (path == u"Secret/Sub")
            QCOMPARE(fixture.record(QStringLiteral("Secret/Sub/c.txt")).isValid(), !deleted);
    }

    void deleteTopLevelFolder_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("with its children") << QString() << true;
        // Without metadata nothing can be locked: the folder's own DELETE takes its children along.
        QTest::newRow("no metadata on the server") << QStringLiteral("no metadata") << true;
        QTest::newRow("a child without an encrypted name") << QStringLiteral("plain child") << true;
        QTest::newRow("a child's DELETE refused") << QStringLiteral("child refused") << false;
        QTest::newRow("metadata store refused") << QStringLiteral("store refused") << false;
    }

    void deleteTopLevelFolder()
    {
        QFETCH(QString, fault);
        QFETCH(bool, deleted);
        DeleteFixture fixture;
        const QString refusedChild = fixture.serverPath(QStringLiteral("Secret/b.txt"));
        if (fault == u"no metadata") {
            fixture.server.folder(folder).metadata.clear();
            fixture.server.folder(folder).signature.clear();
        } else if (fault == u"plain child") {
            QVERIFY(fixture.sync.journal.setFileRecord(makeRecord("Secret/plain.txt")));
        } else if (fault == u"child refused") {
            fixture.server.dav.model.addFault("DELETE", DavServer::davPath(refusedChild), Fault::status(403));
            QTest::ignoreMessage(
                QtCriticalMsg, QRegularExpression(QStringLiteral("^Delete of nested items finished with error")));
        } else if (fault == u"store refused") {
            fixture.server.fail("PUT", QStringLiteral("meta-data/*"), 500);
        }
        const qsizetype requestsBefore = fixture.server.dav.server.requests().size();
        auto item = fixture.removal(folder);
        QVERIFY(item->isEncrypted());

        QCOMPARE(fixture.run({item}) == SyncFileItem::Success, deleted);

        // No request ever addressed the sync folder itself.
        for (const auto &request : fixture.server.dav.server.requests().mid(requestsBefore)) {
            if (request.method == "DELETE")
                QVERIFY2(request.path != DavServer::davRoot && request.path != DavServer::davRoot + u'/',
                    qPrintable(request.path));
        }
        QCOMPARE(fixture.server.dav.tree.contains(folder), !deleted);
        if (deleted) {
            QCOMPARE(fixture.record(folder).isValid(), false);
            fixture.sync.journal.getFilesBelowPath(
                folder.toUtf8(), [](const SyncJournalFileRecord &record) { QFAIL(record._path.constData()); });
            return;
        }
        // The folder stays as it was: flagged, unlocked, recorded.
        QVERIFY(fixture.server.folder(folder).encrypted);
        fixture.expectUnlocked(folder);
        QVERIFY(fixture.record(folder).isValid());
        if (fault == u"child refused") {
            // Only the refused child keeps its record and its file.
            QVERIFY(fixture.record(QStringLiteral("Secret/b.txt")).isValid());
            QVERIFY(!fixture.record(QStringLiteral("Secret/a.txt")).isValid());
            QVERIFY(fixture.server.dav.tree.contains(refusedChild));
        } else {
            QCOMPARE(fixture.serverNames(folder).size(), 3);
            QVERIFY(fixture.record(QStringLiteral("Secret/a.txt")).isValid());
        }
    }

    void topLevelFolderRequestOrder()
    {
        DeleteFixture fixture;
        const QString fileId = QString::fromLatin1(fixture.server.fileIdOf(folder));
        const QStringList children {fixture.serverPath(QStringLiteral("Secret/a.txt")),
            fixture.serverPath(QStringLiteral("Secret/b.txt")), fixture.serverPath(QStringLiteral("Secret/Sub"))};
        const qsizetype before = fixture.requestLog().size();

        QCOMPARE(fixture.run({fixture.removal(folder)}), SyncFileItem::Success);

        QStringList log = fixture.requestLog().mid(before);
        log.removeIf(
            [](const QString &request) { return request.startsWith(u"PROPFIND") || request.startsWith(u"GET"); });
        // Children are deleted in parallel: their order among themselves is free.
        std::sort(log.begin() + 4, log.begin() + 7);
        QStringList childDeletes;
        for (const QString &child : children)
            childDeletes.append(QStringLiteral("DELETE /") + child);
        childDeletes.sort();
        // The emptied metadata is kept before any child is deleted.
        const QStringList expected
            = QStringList {QStringLiteral("POST api:lock/%1").arg(fileId),
                  QStringLiteral("PUT api:meta-data/%1").arg(fileId), QStringLiteral("DELETE api:lock/%1").arg(fileId),
                  QStringLiteral("POST api:lock/%1").arg(fileId)}
            + childDeletes
            + QStringList {QStringLiteral("DELETE api:lock/%1").arg(fileId),
                QStringLiteral("DELETE api:encrypted/%1").arg(fileId), QStringLiteral("DELETE /Secret")};
        QCOMPARE(log, expected);
    }

    void fileRequestOrder()
    {
        DeleteFixture fixture;
        const QString fileId = QString::fromLatin1(fixture.server.fileIdOf(folder));
        const QString content = fixture.serverPath(QStringLiteral("Secret/a.txt"));
        const qsizetype before = fixture.requestLog().size();

        QCOMPARE(fixture.run({fixture.removal(QStringLiteral("Secret/a.txt"))}), SyncFileItem::Success);

        // The metadata without the entry is kept (the lock released) before the content is deleted
        // under a lock of its own, which finds the document still the one stored.
        const QStringList expected {
            QStringLiteral("GET api:meta-data/%1").arg(fileId),
            QStringLiteral("POST api:lock/%1").arg(fileId),
            QStringLiteral("GET api:meta-data/%1").arg(fileId),
            QStringLiteral("PUT api:meta-data/%1").arg(fileId),
            QStringLiteral("DELETE api:lock/%1").arg(fileId),
            QStringLiteral("POST api:lock/%1").arg(fileId),
            QStringLiteral("GET api:meta-data/%1").arg(fileId),
            QStringLiteral("DELETE /%1").arg(content),
            QStringLiteral("DELETE api:lock/%1").arg(fileId),
        };
        QStringList log = fixture.requestLog().mid(before);
        log.removeIf([](const QString &request) { return request.startsWith(u"PROPFIND"); });
        QCOMPARE(log, expected);
    }

    void killedDeleteLeavesEveryEntryWithItsContent_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("resource");
        QTest::addColumn<int>("nth");
        QTest::addColumn<bool>("applied");
        // After the metadata without the entry was stored under the lock; after the unlock that kept
        // it; at the lock for the deletion of the content; after the content's deletion.
        QTest::newRow("after the metadata store") << QByteArray("PUT") << QStringLiteral("api:meta-data") << 1 << true;
        QTest::newRow("after the unlock") << QByteArray("DELETE") << QStringLiteral("api:lock") << 1 << true;
        QTest::newRow("at the second lock") << QByteArray("POST") << QStringLiteral("api:lock") << 2 << false;
        QTest::newRow("after the content's deletion") << QByteArray("DELETE") << QStringLiteral("Secret/") << 1 << true;
    }

    void killedDeleteLeavesEveryEntryWithItsContent()
    {
        if (isChildRun()) {
            // The run that is killed: alice's client deletes a.txt on the server.
            ChildSync child;
            child.sync.run(child.account, {removalOf(child.sync.journal, QStringLiteral("Secret/a.txt"))});
            QFAIL("the run was not killed");
        }
        QFETCH(QByteArray, method);
        QFETCH(QString, resource);
        QFETCH(int, nth);
        QFETCH(bool, applied);
        DeleteFixture fixture;
        QVERIFY(QFile::remove(fixture.sync.localPath + QStringLiteral("Secret/a.txt")));

        QVERIFY(fixture.runChildKilledAt(method, resource, nth, applied));

        const QString unreadable = fixture.entryWithoutReadableContentEvenRolledBack(folder);
        QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable));

        // The next start of the client deletes a.txt on the server, if it is still there, and keeps
        // the rest; a later upload into the folder deletes what the killed run left without an entry.
        QVERIFY(fixture.runEngine());
        QCOMPARE(fixture.metadataNames(folder), (QStringList {QStringLiteral("Sub"), QStringLiteral("b.txt")}));
        QVERIFY(!fixture.record(QStringLiteral("Secret/a.txt")).isValid());
        QVERIFY(!QFileInfo::exists(fixture.sync.localPath + QStringLiteral("Secret/a.txt")));
        fixture.expectUnlocked(folder);
        fixture.uploadItem(QStringLiteral("Secret/later.txt"), "later");
        QVERIFY(fixture.runEngine());
        QCOMPARE(fixture.namesWithoutEntry(folder), QStringList());
        QCOMPARE(fixture.entryWithoutReadableContent(folder), QString());
    }
};

QTEST_GUILESS_MAIN(TestEncryptedRemoteDelete)
#include "testencryptedremotedelete.moc"
