// The decision for each entry of a discovery over real files, a real journal and the server model:
// the instruction and direction that its journal record, local file and server entry (with the
// server's permission letters) give, conflicts, folders removed on one side while their contents
// changed on the other, stale records, quota, modification times and locks.
#include "checksums.h"
#include "computechecksum.h"
#include "discoverytesthelpers.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

enum State { Absent, Same, Changed, Folder };

constexpr qint64 t0 = DiscoveryFixture::defaultModificationTime;

/// The checksum header of a local file's content.
QByteArray localChecksumHeader(const DiscoveryFixture &fixture, const QString &path)
{
    return makeChecksumHeader(
        QByteArrayLiteral("SHA1"), ComputeChecksum::computeNowOnFile(fixture.localPath(path), "SHA1"));
}

/// A synced file of 10 bytes whose journal record holds the checksum of its content.
bool addFileWithChecksum(DiscoveryFixture &fixture, const QString &path)
{
    fixture.addFile(path, 10);
    SyncJournalFileRecord record = fixture.syncedRecord(path);
    record._checksumHeader = localChecksumHeader(fixture, path);
    return bool(fixture.journal.setFileRecord(record));
}

/// Puts the server's side of a synced file in that state: removed, a new version of 20 bytes and a
/// later time, a folder in its place, or as it is.
void changeOnServer(DiscoveryFixture &fixture, const QString &path, State state)
{
    switch (state) {
    case Absent:
        fixture.server.tree.remove(path);
        break;
    case Changed:
        fixture.server.tree.addFile(path, 20);
        fixture.server.tree.setModificationTime(path, t0 + 200);
        break;
    case Folder:
        fixture.server.tree.remove(path);
        fixture.server.tree.addFolder(path);
        break;
    case Same:
        break;
    }
}

} // namespace

class TestDiscoveryDecisions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One file d/f on some of the three sides, unchanged or changed, with the server's permission
    // letters of the file (as synced, and changed since) and of its folder.
    void decisionTable_data()
    {
        QTest::addColumn<bool>("journal");
        QTest::addColumn<int>("local");
        QTest::addColumn<int>("server");
        QTest::addColumn<QByteArray>("filePermissions");
        QTest::addColumn<QByteArray>("laterFilePermissions");
        QTest::addColumn<QByteArray>("folderPermissions");
        QTest::addColumn<QString>("decision");
        QTest::addColumn<QString>("error");

        const QByteArray file = DavTree::defaultFilePermissions;
        const QByteArray folder = DavTree::defaultFolderPermissions;
        const auto row = [&](const char *name, bool journal, State local, State server, const QByteArray &filePerms,
                             const QByteArray &folderPerms, const char *decision, const QString &error = {},
                             const QByteArray &laterFilePerms = {}) {
            QTest::newRow(name) << journal << int(local) << int(server) << filePerms << laterFilePerms << folderPerms
                                << QString::fromLatin1(decision) << error;
        };
        row("unchanged", true, Same, Same, file, folder, "NONE None");
        row("changed locally", true, Changed, Same, file, folder, "SYNC Up");
        row("changed on the server", true, Same, Changed, file, folder, "SYNC Down");
        row("changed on both sides", true, Changed, Changed, file, folder, "CONFLICT None");
        row("deleted locally", true, Absent, Same, file, folder, "REMOVE Up");
        row("deleted on the server", true, Same, Absent, file, folder, "REMOVE Down");
        row("deleted locally, changed on the server", true, Absent, Changed, file, folder, "NEW Down");
        row("changed locally, deleted on the server", true, Changed, Absent, file, folder, "NEW Up");
        row("a folder locally", true, Folder, Same, file, folder, "TYPE_CHANGE Up");
        row("a folder on the server", true, Same, Folder, file, folder, "TYPE_CHANGE Down");
        row("new locally", false, Same, Absent, file, folder, "NEW Up");
        row("new on the server", false, Absent, Same, file, folder, "NEW Down");
        row("new on both sides", false, Changed, Same, file, folder, "CONFLICT None");
        row("new folder locally", false, Folder, Absent, file, folder, "NEW Up");
        // Permissions of the file.
        row("changed locally, read-only on the server", true, Changed, Same, "RGDNV", folder, "CONFLICT Down",
            QStringLiteral("Not allowed to upload this file because it is read-only on the server, restoring"));
        row("changed on the server, read-only", true, Same, Changed, "RGDNV", folder, "SYNC Down");
        row("deleted locally, not deletable", true, Absent, Same, "RGNVW", folder, "NEW Down",
            QStringLiteral("Not allowed to remove, restoring"));
        row("no longer readable", true, Same, Same, file, folder, "REMOVE Down", {}, "DNVW");
        row("new on the server, not readable", false, Absent, Same, "DNVW", folder, "IGNORE Down");
        // Permissions of the folder.
        row("new locally, no files may be added", false, Same, Absent, file, "RGDNVK", "IGNORE Up",
            QStringLiteral("Not allowed because you don't have permission to add files in that folder"));
        row("new folder locally, no folders may be added", false, Folder, Absent, file, "RGDNVC", "IGNORE Up",
            QStringLiteral("Not allowed because you don't have permission to add subfolders to that folder"));
        row("new locally, only folders may not be added", false, Same, Absent, file, "RGDNVC", "NEW Up");
        row("changed locally, no files may be added", true, Changed, Same, file, "RGDNVK", "SYNC Up");
    }
    void decisionTable()
    {
        QFETCH(bool, journal);
        QFETCH(int, local);
        QFETCH(int, server);
        QFETCH(QByteArray, filePermissions);
        QFETCH(QByteArray, laterFilePermissions);
        QFETCH(QByteArray, folderPermissions);
        QFETCH(QString, decision);
        QFETCH(QString, error);

        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        const QString path = QStringLiteral("d/f");
        fixture.addFile(path, 10);
        fixture.server.tree.setPermissions(path, filePermissions);
        fixture.server.tree.setPermissions(QStringLiteral("d"), folderPermissions);
        fixture.recordSynced();
        if (!journal) {
            QVERIFY(fixture.journal.deleteFileRecord(path));
            // What is new on the server changed its folder.
            fixture.server.tree.touch(QStringLiteral("d"));
        }
        if (!laterFilePermissions.isEmpty())
            fixture.server.tree.setPermissions(path, laterFilePermissions);

        switch (State(local)) {
        case Absent:
            QVERIFY(QFile::remove(fixture.localPath(path)));
            break;
        case Changed:
            QVERIFY(fixture.writeLocalFile(path, 30, t0 + 100));
            break;
        case Folder:
            QVERIFY(QFile::remove(fixture.localPath(path)));
            QVERIFY(fixture.makeLocalFolder(path));
            break;
        case Same:
            break;
        }
        changeOnServer(fixture, path, State(server));

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(result.fatalErrorCount, 0);
        QCOMPARE(result.count(path), 1);
        QCOMPARE(result.decision(path), decision);
        const SyncFileItemPtr item = result.item(path);
        QCOMPARE(item->errorString(), error);
        QCOMPARE(item->_isRestoration, error.contains(u"restoring"));
        if (decision == u"CONFLICT Down") {
            // The server's version comes back: the item carries the recorded size and time.
            QCOMPARE(item->_size, 10);
            QCOMPARE(item->_modtime, t0);
            QCOMPARE(item->_previousSize, 30);
        } else if (State(local) == Changed && decision.endsWith(u"Up")) {
            QCOMPARE(item->_size, 30);
            QCOMPARE(item->_modtime, t0 + 100);
            QVERIFY(item->_checksumHeader.isEmpty());
        }
        if (State(server) == Changed && decision.endsWith(u"Down")) {
            QCOMPARE(item->_size, 20);
            QCOMPARE(item->_modtime, t0 + 200);
        }
    }

    // A record whose file is gone on both sides is dropped from the journal, and gets no item.
    void staleRecord()
    {
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.addFile(QStringLiteral("d/sub/f"), 1);
        fixture.addFile(QStringLiteral("d/g"), 1);
        fixture.recordSynced();
        fixture.server.tree.remove(QStringLiteral("d/sub"));
        QVERIFY(QDir(fixture.localPath(QStringLiteral("d/sub"))).removeRecursively());

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(result.count(QStringLiteral("d/sub")), 0);
        QCOMPARE(result.count(QStringLiteral("d/sub/f")), 0);
        QCOMPARE(result.decision(QStringLiteral("d/g")), QStringLiteral("NONE None"));
        for (const char *path : {"d/sub", "d/sub/f"}) {
            SyncJournalFileRecord record;
            QVERIFY(fixture.journal.getFileRecord(QByteArray(path), &record));
            QVERIFY2(!record.isValid(), path);
        }
    }

    // A file changed on both sides without a journal record: the server's checksum, and an upload
    // of the local content that reached the server without being recorded, decide whether it is a
    // conflict. Whether the file still holds the uploaded content its content tells, not its time.
    void conflicts_data()
    {
        QTest::addColumn<bool>("serverChecksum");
        QTest::addColumn<bool>("sameSizeAndTime");
        QTest::addColumn<QString>("upload");
        QTest::addColumn<QString>("decision");
        // Without the server's checksum only the downloaded bytes tell the two files apart.
        QTest::newRow("no checksum, same size and time")
            << false << true << QString() << QStringLiteral("CONFLICT None");
        QTest::newRow("no checksum, different") << false << false << QString() << QStringLiteral("CONFLICT None");
        QTest::newRow("checksum, no upload") << true << true << QString() << QStringLiteral("CONFLICT None");
        QTest::newRow("checksum of an earlier upload")
            << true << true << QStringLiteral("this content") << QStringLiteral("UPDATE_METADATA Down");
        QTest::newRow("checksum of an earlier upload, touched since")
            << true << true << QStringLiteral("this content, touched since") << QStringLiteral("UPDATE_METADATA Down");
        QTest::newRow("checksum of an earlier upload, changed since")
            << true << true << QStringLiteral("changed since") << QStringLiteral("SYNC Up");
        QTest::newRow("checksum of an earlier upload, replaced keeping size and time since")
            << true << true << QStringLiteral("replaced since") << QStringLiteral("SYNC Up");
        QTest::newRow("checksum of another upload")
            << true << true << QStringLiteral("other content") << QStringLiteral("CONFLICT None");
    }
    void conflicts()
    {
        QFETCH(bool, serverChecksum);
        QFETCH(bool, sameSizeAndTime);
        QFETCH(QString, upload);
        QFETCH(QString, decision);

        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        const QString path = QStringLiteral("f");
        // The server holds the local file's bytes, or others of the same size.
        if (upload.startsWith(u"this content"))
            fixture.server.tree.addFile(path, QByteArray(10, 'x'));
        else
            fixture.server.tree.addFile(path, 10);
        QVERIFY(fixture.writeLocalFile(path, sameSizeAndTime ? 10 : 11));
        DavItem &served = fixture.server.tree.item(path);
        if (!serverChecksum)
            served.checksums.clear();
        if (!upload.isEmpty()) {
            SyncJournalDb::UploadInfo info;
            info._valid = true;
            info._contentChecksum = upload == u"other content" ? QByteArrayLiteral("SHA1:0123") : served.checksums;
            info._size = 10;
            info._modtime = upload.endsWith(u"changed since") || upload.endsWith(u"touched since") ? t0 - 50 : t0;
            QVERIFY(fixture.journal.setUploadInfo(path, info));
        }

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(result.decision(path), decision);
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal.getFileRecord(path.toUtf8(), &record));
        if (!decision.startsWith(u"CONFLICT")) {
            // The server's state of the earlier upload is taken into the journal.
            QVERIFY(record.isValid());
            QCOMPARE(record._etag, served.etag);
            QCOMPARE(record._fileId, fixture.server.tree.remoteId(served));
            QCOMPARE(record._fileSize, 10);
            QCOMPARE(record._modtime, t0);
            QCOMPARE(record._checksumHeader, served.checksums);
        } else {
            QVERIFY(!record.isValid());
        }
    }

    // A download that put the server's newer version in place of a synced file and ended before its
    // record: the download's entry names the placed content. A file holding it is no change here,
    // whatever its size, and the server's change since stands; a file edited after it is one.
    void placedDownload_data()
    {
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<int>("placedSize");
        QTest::addColumn<bool>("editedSince");
        QTest::addColumn<bool>("noted");
        QTest::addColumn<int>("server");
        QTest::addColumn<QString>("decision");
        QTest::newRow("replaced by a folder on the server")
            << true << 10 << false << true << int(Folder) << QStringLiteral("TYPE_CHANGE Down");
        QTest::newRow("deleted on the server")
            << true << 10 << false << true << int(Absent) << QStringLiteral("REMOVE Down");
        QTest::newRow("of another size, deleted on the server")
            << true << 20 << false << true << int(Absent) << QStringLiteral("REMOVE Down");
        QTest::newRow("changed on the server again")
            << true << 20 << false << true << int(Changed) << QStringLiteral("SYNC Down");
        // The server holds the recorded version again: the sides differ, and the local one goes up.
        QTest::newRow("the server at the recorded version")
            << true << 10 << false << true << int(Same) << QStringLiteral("SYNC Up");
        QTest::newRow("edited since, replaced by a folder on the server")
            << true << 10 << true << true << int(Folder) << QStringLiteral("CONFLICT None");
        QTest::newRow("not noted, replaced by a folder on the server")
            << true << 10 << false << false << int(Folder) << QStringLiteral("CONFLICT None");
        // A file new on the server, placed without its first record: the placed version stands in
        // for the record.
        QTest::newRow("new, replaced by a folder on the server")
            << false << 10 << false << true << int(Folder) << QStringLiteral("TYPE_CHANGE Down");
        QTest::newRow("new, deleted on the server")
            << false << 10 << false << true << int(Absent) << QStringLiteral("REMOVE Down");
        QTest::newRow("new, changed on the server again")
            << false << 10 << false << true << int(Changed) << QStringLiteral("SYNC Down");
        QTest::newRow("new, as placed on the server")
            << false << 10 << false << true << int(Same) << QStringLiteral("UPDATE_METADATA Down");
        QTest::newRow("new, edited since, replaced by a folder on the server")
            << false << 10 << true << true << int(Folder) << QStringLiteral("CONFLICT None");
        QTest::newRow("new, edited since, deleted on the server")
            << false << 10 << true << true << int(Absent) << QStringLiteral("NEW Up");
        QTest::newRow("new, edited since, as placed on the server")
            << false << 10 << true << true << int(Same) << QStringLiteral("CONFLICT None");
        QTest::newRow("new, not noted, deleted on the server")
            << false << 10 << false << false << int(Absent) << QStringLiteral("NEW Up");
    }
    void placedDownload()
    {
        QFETCH(bool, recorded);
        QFETCH(int, placedSize);
        QFETCH(bool, editedSince);
        QFETCH(bool, noted);
        QFETCH(int, server);
        QFETCH(QString, decision);

        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        const QString path = QStringLiteral("f");
        if (recorded)
            QVERIFY(addFileWithChecksum(fixture, path));
        else
            fixture.server.tree.addFile(path, QByteArray(placedSize, 'p'));
        // The download's temporary file renamed over the file (or into its place), with the server's
        // time.
        const QString temporary = QStringLiteral(".f.~placed");
        {
            QFile file(fixture.localPath(temporary));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(QByteArray(placedSize, 'p')), placedSize);
        }
        QVERIFY(fixture.setLocalModificationTime(temporary, t0));
        SyncJournalDb::DownloadInfo info;
        info._valid = true;
        info._tmpfile = temporary;
        info._etag = "placed";
        info._placedChecksum = noted ? localChecksumHeader(fixture, temporary) : QByteArray();
        QVERIFY(fixture.journal.setDownloadInfo(path, info));
        QVERIFY(::rename(QFile::encodeName(fixture.localPath(temporary)).constData(),
                    QFile::encodeName(fixture.localPath(path)).constData())
            == 0);
        if (editedSince) {
            QFile file(fixture.localPath(path));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write("e"), 1);
            file.close();
            QVERIFY(fixture.setLocalModificationTime(path, t0));
        }
        changeOnServer(fixture, path, State(server));

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(result.decision(path), decision);
        // The last look before the server's change is made compares with the file as it is.
        if (decision.endsWith(u"Down"))
            QCOMPARE(result.item(path)->_previousSize, placedSize);
    }

    // A folder made on both sides is no conflict.
    void folderNewOnBothSides()
    {
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.server.tree.addFolder(QStringLiteral("d"));
        QVERIFY(fixture.makeLocalFolder(QStringLiteral("d")));

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(result.decision(QStringLiteral("d")), QStringLiteral("UPDATE_METADATA Down"));
    }

    // A folder removed on one side while something inside it changed on the other side is created
    // again on the side that removed it: the change is kept, never deleted with the folder. What
    // did not change inside goes as the removal says.
    void removedFolderWithChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("decisions");
        QTest::newRow("removed on the server, nothing changed locally")
            << QStringLiteral("server removes d")
            << QStringList {QStringLiteral("d REMOVE Down"), QStringLiteral("d/f REMOVE Down"),
                   QStringLiteral("d/sub REMOVE Down"), QStringLiteral("d/sub/g REMOVE Down")};
        QTest::newRow("removed on the server, a file new locally")
            << QStringLiteral("local d/new")
            << QStringList {QStringLiteral("d NEW Up"), QStringLiteral("d/new NEW Up"),
                   QStringLiteral("d/f REMOVE Down"), QStringLiteral("d/sub REMOVE Down")};
        QTest::newRow("removed on the server, a file changed locally")
            << QStringLiteral("local d/f")
            << QStringList {QStringLiteral("d NEW Up"), QStringLiteral("d/f NEW Up"),
                   QStringLiteral("d/sub REMOVE Down"), QStringLiteral("d/sub/g REMOVE Down")};
        QTest::newRow("removed on the server, a file new locally further down")
            << QStringLiteral("local d/sub/new")
            << QStringList {QStringLiteral("d NEW Up"), QStringLiteral("d/sub NEW Up"),
                   QStringLiteral("d/sub/new NEW Up"), QStringLiteral("d/f REMOVE Down"),
                   QStringLiteral("d/sub/g REMOVE Down")};
        QTest::newRow("removed locally, nothing changed on the server")
            << QStringLiteral("local removes d")
            << QStringList {
                   QStringLiteral("d REMOVE Up"), QStringLiteral("d/f REMOVE Up"), QStringLiteral("d/sub REMOVE Up")};
        QTest::newRow("removed locally, a file new on the server")
            << QStringLiteral("server d/new")
            << QStringList {QStringLiteral("d NEW Down"), QStringLiteral("d/new NEW Down"),
                   QStringLiteral("d/f REMOVE Up"), QStringLiteral("d/sub REMOVE Up")};
        QTest::newRow("removed locally, a file changed on the server")
            << QStringLiteral("server d/f")
            << QStringList {
                   QStringLiteral("d NEW Down"), QStringLiteral("d/f NEW Down"), QStringLiteral("d/sub REMOVE Up")};
        QTest::newRow("removed locally, a file changed on the server further down")
            << QStringLiteral("server d/sub/g")
            << QStringList {QStringLiteral("d NEW Down"), QStringLiteral("d/sub NEW Down"),
                   QStringLiteral("d/sub/g NEW Down"), QStringLiteral("d/f REMOVE Up")};
    }
    void removedFolderWithChanges()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, decisions);

        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.addFile(QStringLiteral("d/f"), 10);
        fixture.addFile(QStringLiteral("d/sub/g"), 10);
        fixture.recordSynced();
        const bool removedOnServer
            = change == u"server removes d" || (change.startsWith(u"local ") && change != u"local removes d");
        if (removedOnServer) {
            fixture.server.tree.remove(QStringLiteral("d"));
            if (change != u"server removes d")
                QVERIFY(fixture.writeLocalFile(change.section(u' ', 1), 30, t0 + 100));
        } else {
            QVERIFY(QDir(fixture.localPath(QStringLiteral("d"))).removeRecursively());
            if (change != u"local removes d")
                fixture.server.tree.addFile(change.section(u' ', 1), 20);
        }

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(result.fatalErrorCount, 0);
        for (const QString &expected : std::as_const(decisions)) {
            const QString path = expected.section(u' ', 0, 0);
            QCOMPARE(path + u' ' + result.decision(path), expected);
        }
        // Nothing inside is moved to the trash or dropped: each entry has its item.
        for (const auto &item : result.items)
            QCOMPARE(item->_synchronizationOptions, SyncFileItem::SynchronizationOptions::NormalSynchronization);
        const SyncFileItemPtr folder = result.item(QStringLiteral("d"));
        QCOMPARE(folder->_isRestoration, folder->_instruction == TirvoEnums::TIRVO_INSTRUCTION_NEW);
    }

    // A folder removed on one side that holds entries set aside on the other is not removed.
    void removedFolderWithIgnoredEntries()
    {
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.addFile(QStringLiteral("d/f"), 10);
        fixture.addFile(QStringLiteral("d/sub/g"), 10);
        fixture.recordSynced();
        fixture.server.tree.addFile(QStringLiteral("d/sub/x.tmp"), 1);
        fixture.excludedFiles.addManualExclude(QStringLiteral("*.tmp"));
        QVERIFY(fixture.excludedFiles.reloadExcludeFiles());
        QVERIFY(QDir(fixture.localPath(QStringLiteral("d"))).removeRecursively());

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(result.decision(QStringLiteral("d/sub")), QStringLiteral("NONE Up"));
        QCOMPARE(result.decision(QStringLiteral("d")), QStringLiteral("NONE Up"));
        QCOMPARE(result.decision(QStringLiteral("d/f")), QStringLiteral("REMOVE Up"));
    }

    // A file touched without a change of content, a mail file or any other, is not uploaded; a file
    // whose content changed is. Its content is read off the engine's thread.
    void mailFileTouched_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("contentChanged");
        QTest::addColumn<QString>("decision");
        QTest::newRow("mail, same content") << QStringLiteral("m.EML") << false << QStringLiteral("UPDATE_METADATA Up");
        QTest::newRow("mail, changed content") << QStringLiteral("m.eml") << true << QStringLiteral("SYNC Up");
        QTest::newRow("text, same content") << QStringLiteral("m.txt") << false << QStringLiteral("UPDATE_METADATA Up");
        QTest::newRow("text, changed content") << QStringLiteral("m.txt") << true << QStringLiteral("SYNC Up");
    }
    void mailFileTouched()
    {
        QFETCH(QString, name);
        QFETCH(bool, contentChanged);
        QFETCH(QString, decision);

        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        QVERIFY(addFileWithChecksum(fixture, name));
        if (contentChanged) {
            QFile file(fixture.localPath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(QByteArray(10, 'y')), 10);
        }
        QVERIFY(fixture.setLocalModificationTime(name, t0 + 60));

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(result.decision(name), decision);
        QCOMPARE(result.item(name)->_modtime, t0 + 60);
    }

    // The description of an entry's three sides goes with removals, whose deletion log lines carry
    // it, and with the items whose decision waited for a checksum (the sides are gone after the
    // wait); an item decided at once that is no removal carries none, unchanged or not.
    void discoveryTrace_data()
    {
        QTest::addColumn<int>("local");
        QTest::addColumn<int>("server");
        QTest::addColumn<QString>("decision");
        QTest::addColumn<QString>("trace");
        const QString time = QString::number(t0);
        QTest::newRow("removed locally") << int(Absent) << int(Same) << QStringLiteral("REMOVE Up")
                                         << QStringLiteral(
                                                "Processing m.eml | (db/local/remote) | valid: true/false/true"
                                                " | mtime: %1//%1 | size: 10//10")
                                                .arg(time);
        QTest::newRow("removed on the server") << int(Same) << int(Absent) << QStringLiteral("REMOVE Down")
                                               << QStringLiteral("Processing m.eml | (db/local/remote) | valid: "
                                                                 "true/true/false | mtime: %1/%1/ | size: 10/10/")
                                                      .arg(time);
        QTest::newRow("touched, checksum compared")
            << int(Changed) << int(Same) << QStringLiteral("UPDATE_METADATA Up")
            << QStringLiteral("Processing m.eml | (db/local/remote) | valid: true/true/true | mtime: %1/%2/%1 | size: "
                              "10/10/10")
                   .arg(time, QString::number(t0 + 60));
        QTest::newRow("changed on the server") << int(Same) << int(Changed) << QStringLiteral("SYNC Down") << QString();
        QTest::newRow("unchanged") << int(Same) << int(Same) << QStringLiteral("NONE None") << QString();
    }
    void discoveryTrace()
    {
        QFETCH(int, local);
        QFETCH(int, server);
        QFETCH(QString, decision);
        QFETCH(QString, trace);

        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        const QString name = QStringLiteral("m.eml");
        QVERIFY(addFileWithChecksum(fixture, name));
        if (State(local) == Absent)
            QVERIFY(QFile::remove(fixture.localPath(name)));
        else if (State(local) == Changed)
            QVERIFY(fixture.setLocalModificationTime(name, t0 + 60));
        if (State(server) == Absent) {
            fixture.server.tree.remove(name);
        } else if (State(server) == Changed) {
            fixture.server.tree.addFile(name, 20);
            fixture.server.tree.setModificationTime(name, t0 + 200);
        }

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(result.decision(name), decision);
        const QString itemTrace = QString::fromUtf8(result.item(name)->discoveryTrace());
        if (trace.isEmpty())
            QVERIFY2(itemTrace.isEmpty(), qPrintable(itemTrace));
        else
            QVERIFY2(itemTrace.startsWith(trace + QStringLiteral(" | etag: ")), qPrintable(itemTrace));
    }

    // An upload larger than the space left in its folder fails with the folder's message and is
    // tried again later: a new file is measured against the quota recorded for its folder, a file
    // that the server lists against the quota the listing of its folder reported. An unknown quota
    // never stops an upload.
    void quota_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("recordedQuota");
        QTest::addColumn<qint64>("rootLimit");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("new file, little space recorded")
            << QStringLiteral("d/big") << qint64(1000000) << qint64(-1) << true;
        QTest::newRow("new file, enough space recorded")
            << QStringLiteral("d/big") << qint64(3000000) << qint64(-1) << false;
        QTest::newRow("new file, unknown quota") << QStringLiteral("d/big") << qint64(-1) << qint64(-1) << false;
        QTest::newRow("changed file, little space listed")
            << QStringLiteral("big") << qint64(-1) << qint64(1000000) << true;
        QTest::newRow("changed file, enough space listed")
            << QStringLiteral("big") << qint64(-1) << qint64(3000000) << false;
    }
    void quota()
    {
        QFETCH(QString, path);
        QFETCH(qint64, recordedQuota);
        QFETCH(qint64, rootLimit);
        QFETCH(bool, stopped);

        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.addFolder(QStringLiteral("d"));
        const bool listed = !path.contains(u'/');
        if (listed)
            fixture.addFile(path, 1);
        fixture.recordSynced();
        SyncJournalFileRecord folder = fixture.syncedRecord(QStringLiteral("d"));
        folder._folderQuota.edit().bytesAvailable = recordedQuota;
        QVERIFY(fixture.journal.setFileRecord(folder));
        if (rootLimit >= 0)
            fixture.server.tree.setQuotaLimit(QString(), rootLimit);
        const qint64 size = 2 * 1024 * 1024;
        QVERIFY(fixture.writeLocalFile(path, size, t0 + 10));

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        const QString upload = listed ? QStringLiteral("SYNC Up") : QStringLiteral("NEW Up");
        if (!stopped) {
            QCOMPARE(result.decision(path), upload);
            QVERIFY(!result.filesNeedingScheduledSync.contains(path));
            return;
        }
        const SyncFileItemPtr item = result.item(path);
        QCOMPARE(result.decision(path), QStringLiteral("ERROR Up"));
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        const QString expected = listed
            ? QStringLiteral("Upload of %1 exceeds %2 of space left in personal files.")
                  .arg(Utility::octetsToString(size), Utility::octetsToString(result.rootQuota.bytesAvailable))
            : QStringLiteral("Upload of %1 exceeds %2 of space left in folder d.")
                  .arg(Utility::octetsToString(size), Utility::octetsToString(recordedQuota));
        QCOMPARE(item->errorString(), expected);
        QVERIFY(result.anotherSyncNeeded);
        QCOMPARE(result.filesNeedingScheduledSync.value(path), 60);
    }

    // A download needs a usable modification time: a server time outside the synced range is the
    // nearest inside it, a date that cannot be read none. An upload is not stopped by its local one.
    void invalidModificationTime()
    {
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.server.tree.addFile(QStringLiteral("down"), 1);
        fixture.server.tree.setProperty(QStringLiteral("down"), "DAV::getlastmodified", "yesterday");
        fixture.server.tree.addFile(QStringLiteral("1970"), 1);
        fixture.server.tree.setModificationTime(QStringLiteral("1970"), 0);
        QVERIFY(fixture.writeLocalFile(QStringLiteral("up"), 1, 0));

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(result.decision(QStringLiteral("down")), QStringLiteral("ERROR Down"));
        QCOMPARE(result.item(QStringLiteral("down"))->errorString(),
            QStringLiteral("Cannot sync due to invalid modification time"));
        QCOMPARE(result.decision(QStringLiteral("1970")), QStringLiteral("NEW Down"));
        QCOMPARE(result.item(QStringLiteral("1970"))->_modtime, 1);
        QCOMPARE(result.decision(QStringLiteral("up")), QStringLiteral("NEW Up"));
    }

    // A file whose local time was lost but whose size is unchanged keeps the recorded time.
    void lostModificationTime()
    {
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.addFile(QStringLiteral("f"), 10);
        fixture.recordSynced();
        QVERIFY(fixture.setLocalModificationTime(QStringLiteral("f"), 0));

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(result.decision(QStringLiteral("f")), QStringLiteral("UPDATE_METADATA Down"));
        QCOMPARE(result.item(QStringLiteral("f"))->_modtime, t0);
    }

    // Another file under the name, with the recorded size and time (moved here from another disk,
    // restored from a backup): its content, compared with the recorded checksum, tells whether it
    // is the recorded file (the journal is updated, or the server's change comes down) or a local
    // change (it goes up, or with the server's change it is a conflict).
    void newInode_data()
    {
        QTest::addColumn<bool>("checksumRecorded");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("serverChanged");
        QTest::addColumn<QString>("decision");
        const QByteArray recorded(10, 'x');
        const QByteArray other("0123456789");
        QTest::newRow("same content") << true << recorded << false << QStringLiteral("UPDATE_METADATA Down");
        QTest::newRow("other content") << true << other << false << QStringLiteral("SYNC Up");
        QTest::newRow("no checksum recorded") << false << recorded << false << QStringLiteral("SYNC Up");
        QTest::newRow("same content, changed on the server") << true << recorded << true << QStringLiteral("SYNC Down");
        QTest::newRow("other content, changed on the server")
            << true << other << true << QStringLiteral("CONFLICT None");
    }

    void newInode()
    {
        QFETCH(bool, checksumRecorded);
        QFETCH(QByteArray, content);
        QFETCH(bool, serverChanged);
        QFETCH(QString, decision);
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.addFile(QStringLiteral("f"), 10);
        SyncJournalFileRecord record = fixture.syncedRecord(QStringLiteral("f"));
        if (checksumRecorded)
            record._checksumHeader
                = "SHA1:" + QCryptographicHash::hash(QByteArray(10, 'x'), QCryptographicHash::Sha1).toHex();
        QVERIFY(fixture.journal.setFileRecord(record));
        const quint64 recordedInode = record._inode;
        // The old file is kept outside the sync folder while the new one is written, so that the
        // file system cannot hand its inode out again.
        const QString held = fixture.dir.filePath(QStringLiteral("held"));
        QVERIFY(QFile::rename(fixture.localPath(QStringLiteral("f")), held));
        QFile file(fixture.localPath(QStringLiteral("f")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        file.close();
        QVERIFY(fixture.setLocalModificationTime(QStringLiteral("f"), record._modtime));
        QVERIFY(QFile::remove(held));
        QVERIFY(fixture.localInode(QStringLiteral("f")) != recordedInode);
        if (serverChanged) {
            fixture.server.tree.addFile(QStringLiteral("f"), 20);
            fixture.server.tree.setModificationTime(QStringLiteral("f"), t0 + 200);
        }

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(result.decision(QStringLiteral("f")), decision);
        QCOMPARE(result.item(QStringLiteral("f"))->_inode, fixture.localInode(QStringLiteral("f")));
    }

    // A server entry that lacks data the decision needs is an error of that entry only.
    void incompleteServerEntry()
    {
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.server.tree.addFile(QStringLiteral("f"), 1);
        fixture.server.tree.addFile(QStringLiteral("g"), 1);
        fixture.server.tree.removeProperty(QStringLiteral("f"), vuProperty("permissions"));

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(result.decision(QStringLiteral("f")), QStringLiteral("ERROR None"));
        QCOMPARE(
            result.item(QStringLiteral("f"))->errorString(), QStringLiteral("File is not accessible on the server."));
        QCOMPARE(result.decision(QStringLiteral("g")), QStringLiteral("NEW Down"));
    }

    // A file locked on the server is synced again when its lock expires: five seconds at least,
    // one second after the expiry otherwise.
    void lockedFile_data()
    {
        QTest::addColumn<qint64>("timeout");
        QTest::addColumn<qint64>("delay");
        QTest::newRow("expires soon") << qint64(3) << qint64(5);
        QTest::newRow("expires in a minute") << qint64(60) << qint64(61);
    }
    void lockedFile()
    {
        QFETCH(qint64, timeout);
        QFETCH(qint64, delay);
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.server.account->setCapabilities(
            {{QStringLiteral("files"), QVariantMap {{QStringLiteral("locking"), QStringLiteral("1.0")}}}});
        fixture.addFile(QStringLiteral("f"), 1);
        DavItem::Lock lock;
        lock.ownerId = QStringLiteral("bob");
        lock.time = QDateTime::currentSecsSinceEpoch();
        lock.timeout = timeout;
        fixture.server.tree.setLock(QStringLiteral("f"), lock);
        fixture.recordSynced();

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        const qint64 elapsed = QDateTime::currentSecsSinceEpoch() - lock.time;
        if (!result.anotherSyncNeeded) {
            // Only a lock that expired before the server listed the file (on a loaded machine the
            // listing can come seconds after the lock was taken) is not synced again.
            QVERIFY2(elapsed >= timeout, qPrintable(QStringLiteral("nothing scheduled after %1 s").arg(elapsed)));
            QVERIFY(!result.filesNeedingScheduledSync.contains(QStringLiteral("f")));
            return;
        }
        // The remaining time is counted when the entry is reached: the seconds spent since the lock
        // was taken (many on a loaded machine) come off the delay, down to its floor of five.
        const qint64 scheduled = result.filesNeedingScheduledSync.value(QStringLiteral("f"));
        QVERIFY2(scheduled <= delay && scheduled >= std::max<qint64>(5, delay - elapsed),
            qPrintable(QStringLiteral("%1 after %2 s").arg(scheduled).arg(elapsed)));
    }

    // Names from the journal that would lead out of their folder are left out with an error.
    void unusableJournalName()
    {
        DiscoveryFixture fixture;
        QVERIFY(fixture.server.listening);
        fixture.addFile(QStringLiteral("d/f"), 1);
        fixture.recordSynced();
        SyncJournalFileRecord record = fixture.syncedRecord(QStringLiteral("d/f"));
        record._path = "d/..";
        QVERIFY(fixture.journal.setFileRecord(record));

        const DiscoveryResult result = fixture.discover();
        QVERIFY(result.finished);
        QCOMPARE(result.count(QStringLiteral("d/..")), 0);
        QCOMPARE(result.decision(QStringLiteral("d/f")), QStringLiteral("NONE None"));
        QCOMPARE(result.errorsToGui.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryDecisions)
#include "testdiscoverydecisions.moc"
