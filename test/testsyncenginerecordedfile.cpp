// Whole sync runs where the local file is, or only looks like, the one its journal record names:
// edits that kept the file's size and time (cp -p, a rewrite with the time put back) meet the
// server's deletion, a folder in the file's place, or the server's new version on its way in; an
// edit lands between a download's move into place and its record; a file only touched; files new on
// both sides with the same size and time. No version is lost, and no conflict copy is made of the
// recorded content.
#include "syncenginetesthelpers.h"
#include "transfertesthelpers.h"

#include <QDirIterator>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

/// How the local file changed behind the program's back, its size and time to the nanosecond kept.
enum class Edit {
    /// Another file moved over it (cp -p of another version, a restore): a new inode.
    Replaced,
    /// Written in place and its time put back (the same inode).
    Rewritten,
};

/// What the server did meanwhile.
enum class ServerChange { DeletedFile, DeletedFolder, FolderInItsPlace };

/// When the local file changes while the server's new version comes in.
enum class Moment {
    /// While the download runs, before the server answers it, size and time kept.
    DuringTheDownload,
    /// Right after the download was moved into place, before its record: an editor's save.
    AfterThePlacing,
    /// The same, with the placed file's size and time kept.
    AfterThePlacingKeepingTime,
};

/// What happens on the server to a file only touched here.
enum class ServerSide { Unchanged, Edited, Deleted };

constexpr qint64 fileSize = 1000;

/// The local files below the folder (the journal's excepted) whose content is `content`,
/// relative to the folder and sorted.
QStringList localFilesHolding(const QString &folder, const QByteArray &content)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.readAll() == content)
            found.append(QDir(folder).relativeFilePath(path));
    }
    found.sort();
    return found;
}

/// The local conflict copies below the folder, relative to it.
QStringList conflictCopies(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QLatin1String("conflicted copy")))
            found.append(QDir(folder).relativeFilePath(path));
    }
    return found;
}

/// Whether the content is in one local file alone, the only conflict copy below the folder.
bool inTheOnlyConflictCopy(const QString &folder, const QByteArray &content)
{
    const QStringList copies = conflictCopies(folder);
    return copies.size() == 1 && localFilesHolding(folder, content) == copies;
}

/// Changes the local file as `edit` says, to `content` with its time to the nanosecond kept.
bool editKeepingTime(EngineFixture &fixture, const QString &path, Edit edit, const QByteArray &content)
{
    const QString local = fixture.localPath(path);
    const qint64 time = modificationTimeNsec(local);
    return edit == Edit::Replaced ? replaceFile(local, content, time, fixture.dir.filePath(QStringLiteral("scratch")))
                                  : rewriteFile(local, content, time);
}

} // namespace

Q_DECLARE_METATYPE(Edit)
Q_DECLARE_METATYPE(ServerChange)
Q_DECLARE_METATYPE(Moment)
Q_DECLARE_METATYPE(ServerSide)

class TestSyncEngineRecordedFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An edit that kept the file's size and time is an edit: the server's deletion of the file or of
    // its folder, or a folder put in its place, does not take it away.
    void editKeepingSizeAndTimeOutlivesTheServersChange_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<ServerChange>("serverChange");
        for (const auto &[edit, editName] : {std::pair {Edit::Replaced, "replaced (cp -p)"},
                 std::pair {Edit::Rewritten, "rewritten in place, time put back"}}) {
            QTest::addRow("%s, file deleted on the server", editName) << edit << ServerChange::DeletedFile;
            QTest::addRow("%s, folder deleted on the server", editName) << edit << ServerChange::DeletedFolder;
            QTest::addRow("%s, a folder in its place on the server", editName)
                << edit << ServerChange::FolderInItsPlace;
        }
    }
    void editKeepingSizeAndTimeOutlivesTheServersChange()
    {
        QFETCH(Edit, edit);
        QFETCH(ServerChange, serverChange);
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        const QString path = QStringLiteral("A/f.bin");
        fixture.tree.addFile(path, patternBytes(fileSize, 'a'));
        // Not every file goes: the run needs nobody's consent.
        fixture.tree.addFile(QStringLiteral("kept.txt"), QByteArray("kept"));
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.readLocalFile(path), patternBytes(fileSize, 'a'));

        const QByteArray edited = patternBytes(fileSize, 'q');
        QVERIFY(editKeepingTime(fixture, path, edit, edited));
        switch (serverChange) {
        case ServerChange::DeletedFile:
            fixture.tree.remove(path);
            break;
        case ServerChange::DeletedFolder:
            fixture.tree.remove(QStringLiteral("A"));
            break;
        case ServerChange::FolderInItsPlace:
            fixture.tree.remove(path);
            fixture.tree.addFile(path + QStringLiteral("/inner.txt"), QByteArray("inner"));
            break;
        }

        QVERIFY(fixture.runUntilSettled());
        if (serverChange == ServerChange::FolderInItsPlace) {
            // The edit moves aside as a conflict copy; the server's folder takes the name.
            QVERIFY(QFileInfo(fixture.localPath(path)).isDir());
            QCOMPARE(fixture.readLocalFile(path + QStringLiteral("/inner.txt")), QByteArray("inner"));
            QVERIFY(inTheOnlyConflictCopy(fixture.localRoot, edited));
            return;
        }
        // The edit stays, and goes up again.
        QCOMPARE(fixture.readLocalFile(path), edited);
        QCOMPARE(fixture.tree.content(path).bytes(), edited);
        QCOMPARE(conflictCopies(fixture.localRoot), QStringList());
    }

    // A local edit while the server's new version comes in is never overwritten, nor recorded as
    // the downloaded version: during the download (size and time kept) it becomes a conflict copy
    // beside the server's version; right after the download was placed it goes up.
    void editWhileTheServersVersionComesIn_data()
    {
        QTest::addColumn<Moment>("moment");
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<qint64>("size");
        QTest::newRow("during the download, replaced (cp -p)")
            << Moment::DuringTheDownload << Edit::Replaced << fileSize;
        QTest::newRow("during the download, rewritten in place, time put back")
            << Moment::DuringTheDownload << Edit::Rewritten << fileSize;
        QTest::newRow("after the placing, replaced") << Moment::AfterThePlacing << Edit::Replaced << fileSize;
        QTest::newRow("after the placing, rewritten in place")
            << Moment::AfterThePlacing << Edit::Rewritten << fileSize;
        QTest::newRow("after the placing, replaced keeping size and time")
            << Moment::AfterThePlacingKeepingTime << Edit::Replaced << fileSize;
        QTest::newRow("after the placing, rewritten in place keeping size and time")
            << Moment::AfterThePlacingKeepingTime << Edit::Rewritten << fileSize;
        // Read again behind the move, not at once.
        QTest::newRow("after the placing, a large file rewritten in place keeping size and time")
            << Moment::AfterThePlacingKeepingTime << Edit::Rewritten << qint64(3 * 1024 * 1024);
    }
    void editWhileTheServersVersionComesIn()
    {
        QFETCH(Moment, moment);
        QFETCH(Edit, edit);
        QFETCH(qint64, size);
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        const QString path = QStringLiteral("f.bin");
        fixture.tree.addFile(path, patternBytes(size, 'a'));
        QVERIFY(fixture.runSucceeds());

        const QByteArray serverVersion = patternBytes(size + 10, 'n');
        fixture.tree.setScriptTime(EngineFixture::defaultModificationTime + 3600);
        fixture.tree.addFile(path, serverVersion);
        const QByteArray edited = patternBytes(moment == Moment::DuringTheDownload ? size : size + 10, 'q');
        bool edits = false;
        if (moment == Moment::DuringTheDownload) {
            fixture.model.onRequest("GET", fixture.davPath(path),
                [&](const ServerRequest &) { edits = editKeepingTime(fixture, path, edit, edited); });
        } else {
            // An editor that reloads the file and saves it at once, a second later.
            QObject::connect(fixture.engine.get(), &SyncEngine::placedFile, [&](const QString &placed) {
                const QString local = fixture.localPath(path);
                if (placed != local || edits)
                    return;
                const qint64 later = modificationTimeNsec(local) + (moment == Moment::AfterThePlacing ? nsecPerSec : 0);
                edits = edit == Edit::Replaced
                    ? replaceFile(local, edited, later, fixture.dir.filePath(QStringLiteral("scratch")))
                    : rewriteFile(local, edited, later);
            });
        }

        QVERIFY(fixture.runUntilSettled());
        QVERIFY(edits);
        if (moment == Moment::DuringTheDownload) {
            QCOMPARE(fixture.readLocalFile(path), serverVersion);
            QCOMPARE(fixture.tree.content(path).bytes(), serverVersion);
            QVERIFY(inTheOnlyConflictCopy(fixture.localRoot, edited));
            return;
        }
        // The run that placed the file did not see the edit: the next one sends it.
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.readLocalFile(path), edited);
        QCOMPARE(fixture.tree.content(path).bytes(), edited);
        QCOMPARE(conflictCopies(fixture.localRoot), QStringList());
    }

    // A file whose content is the recorded one, only its time moved (touch, a checkout there and
    // back), is no local change: nothing goes up, the server's edit comes down without a conflict
    // copy, the server's deletion is carried out, and the record takes the new time.
    void touchedFileIsTheRecordedOne_data()
    {
        QTest::addColumn<ServerSide>("serverSide");
        QTest::newRow("unchanged on the server") << ServerSide::Unchanged;
        QTest::newRow("edited on the server") << ServerSide::Edited;
        QTest::newRow("deleted on the server") << ServerSide::Deleted;
    }
    void touchedFileIsTheRecordedOne()
    {
        QFETCH(ServerSide, serverSide);
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        const QString path = QStringLiteral("A/f.bin");
        const QByteArray synced = patternBytes(fileSize, 'a');
        fixture.tree.addFile(path, synced);
        fixture.tree.addFile(QStringLiteral("kept.txt"), QByteArray("kept"));
        QVERIFY(fixture.runSucceeds());

        const qint64 touched = EngineFixture::defaultModificationTime + 7200;
        QVERIFY(setModificationTimeNsec(fixture.localPath(path), touched * nsecPerSec + 5));
        const QByteArray serverVersion = patternBytes(fileSize, 'n');
        if (serverSide == ServerSide::Edited)
            fixture.tree.addFile(path, serverVersion);
        else if (serverSide == ServerSide::Deleted)
            fixture.tree.remove(path);
        fixture.server.clearRequests();

        QVERIFY(fixture.runUntilSettled());
        QCOMPARE(fixture.requestCount("PUT"), 0);
        QCOMPARE(conflictCopies(fixture.localRoot), QStringList());
        switch (serverSide) {
        case ServerSide::Unchanged:
            QCOMPARE(fixture.requestCount("GET"), 0);
            QCOMPARE(fixture.readLocalFile(path), synced);
            QCOMPARE(fixture.record(path)._modtime, touched);
            QCOMPARE(fixture.record(path)._checksumHeader, sha1Header(synced));
            break;
        case ServerSide::Edited:
            QCOMPARE(fixture.readLocalFile(path), serverVersion);
            QCOMPARE(fixture.tree.content(path).bytes(), serverVersion);
            break;
        case ServerSide::Deleted:
            QVERIFY(!QFileInfo::exists(fixture.localPath(path)));
            QVERIFY(!fixture.tree.contains(path));
            QVERIFY(!fixture.record(path).isValid());
            break;
        }
    }

    // Two files new on both sides with the same size and time, the server listing no checksum, are
    // the same only when their contents are: other content gives a conflict copy of the local one,
    // the same content none.
    void newOnBothSidesWithTheSameSizeAndTime_data()
    {
        QTest::addColumn<bool>("sameContent");
        QTest::newRow("other content") << false;
        QTest::newRow("the same content") << true;
    }
    void newOnBothSidesWithTheSameSizeAndTime()
    {
        QFETCH(bool, sameContent);
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        const QString path = QStringLiteral("f.bin");
        const QByteArray serverVersion = patternBytes(fileSize, 'n');
        const QByteArray localVersion = sameContent ? serverVersion : patternBytes(fileSize, 'q');
        fixture.tree.addFile(path, serverVersion).checksums.clear();
        QVERIFY(fixture.writeLocalFile(path, localVersion));
        QCOMPARE(QFileInfo(fixture.localPath(path)).lastModified().toSecsSinceEpoch(),
            fixture.tree.item(path).modificationTime);

        QVERIFY(fixture.runUntilSettled());
        QCOMPARE(fixture.readLocalFile(path), serverVersion);
        QCOMPARE(fixture.tree.content(path).bytes(), serverVersion);
        if (sameContent)
            QCOMPARE(conflictCopies(fixture.localRoot), QStringList());
        else
            QVERIFY(inTheOnlyConflictCopy(fixture.localRoot, localVersion));
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineRecordedFile)
#include "testsyncenginerecordedfile.moc"
