// Whole sync runs in which a folder moves while an edited file in it cannot go up in the same run:
// its upload fails, or it was saved too short a time ago. The file's record moves with its folder,
// and a later run takes the edit up at the new path, with no conflict copy on either side; the
// record of a file of the folder deleted meanwhile goes with the file. A file that the server moved
// out of a folder that moved here before the server's move came down is not left in the folder here.
// A file that the server put in the place of a folder inside a folder moved here comes down once the
// folder's MOVE went through, onto the folder here with no conflict copy. A folder deleted here
// that the server moved away with a folder above it before the DELETE comes down at its new place.
// A folder whose files went up into a new folder, one MOVE's answer lost, stays on the server until
// the next run, which then deletes the new folder deleted here meanwhile.
#include "syncenginetesthelpers.h"
#include "transfertesthelpers.h"

#include <QDateTime>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

enum class Hold {
    /// The server answers the file's PUT with 500.
    FailingUpload,
    /// The file was saved right now, younger than the age at which files go up.
    TooYoung,
};

/// The files of the server tree below the path, relative to the root and sorted.
QStringList serverFilesBelow(DavTree &tree, const QString &path)
{
    QStringList files;
    for (const auto &[name, child] : tree.item(path).children) {
        const QString childPath = path + u'/' + name;
        if (child->isCollection)
            files += serverFilesBelow(tree, childPath);
        else
            files.append(childPath);
    }
    files.sort();
    return files;
}

/// Puts the files, path and content, on the server and syncs them down; whether the run succeeded.
bool syncedFromServer(EngineFixture &fixture, const QList<std::pair<QString, QByteArray>> &files)
{
    if (!fixture.listening)
        return false;
    for (const auto &[path, content] : files)
        fixture.tree.addFile(path, content);
    return fixture.runSucceeds();
}

} // namespace

Q_DECLARE_METATYPE(Hold)

class TestSyncEngineFolderMoves : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void editLeftBehindByItsFolder_data()
    {
        QTest::addColumn<bool>("movedOnServer");
        QTest::addColumn<Hold>("hold");
        QTest::newRow("moved here, upload fails") << false << Hold::FailingUpload;
        QTest::newRow("moved here, file too young") << false << Hold::TooYoung;
        QTest::newRow("moved on the server, upload fails") << true << Hold::FailingUpload;
    }

    void editLeftBehindByItsFolder()
    {
        QFETCH(bool, movedOnServer);
        QFETCH(Hold, hold);
        // Files go up at once, as the command-line client sends them, but in the first run of the
        // file saved right now.
        const MinimumFileAge noMinimumAge(std::chrono::hours(0));
        EngineFixture fixture;
        QVERIFY(syncedFromServer(fixture,
            {{QStringLiteral("d/c.txt"), QByteArray("gamma")}, {QStringLiteral("d/sub/other.txt"), QByteArray("other")},
                {QStringLiteral("d/gone.txt"), QByteArray("gone")}}));

        const QByteArray edit("gamma, edited here");
        {
            const MinimumFileAge minimumAge(std::chrono::hours(hold == Hold::TooYoung ? 1 : 0));
            QVERIFY(fixture.writeLocalFile(QStringLiteral("d/c.txt"), edit,
                hold == Hold::TooYoung ? QDateTime::currentSecsSinceEpoch()
                                       : EngineFixture::defaultModificationTime + 60));
            // Another file of the folder is deleted here.
            QVERIFY(QFile::remove(fixture.localPath(QStringLiteral("d/gone.txt"))));
            if (movedOnServer) {
                QString error;
                QVERIFY2(fixture.tree.move(QStringLiteral("d"), QStringLiteral("e"), &error), qPrintable(error));
            } else {
                QVERIFY(QDir().rename(fixture.localPath(QStringLiteral("d")), fixture.localPath(QStringLiteral("e"))));
            }
            if (hold == Hold::FailingUpload)
                fixture.model.addFault("PUT", DavServer::davPath(QStringLiteral("e/c.txt")), Fault::status(500), -1);

            QVERIFY(fixture.run());
            QVERIFY(fixture.tree.item(QStringLiteral("e")).isCollection);
            QCOMPARE(fixture.tree.content(QStringLiteral("e/c.txt")).bytes(), QByteArray("gamma"));
            // The edit is retried at the folder's new path.
            QVERIFY(fixture.record(QStringLiteral("e/c.txt")).isValid());
            QVERIFY(!fixture.record(QStringLiteral("d/c.txt")).isValid());
            QVERIFY(!fixture.tree.contains(QStringLiteral("e/gone.txt")));
            for (const QString &path : {QStringLiteral("d/gone.txt"), QStringLiteral("e/gone.txt")})
                QVERIFY2(!fixture.record(path).isValid(), qPrintable(path));
        }

        fixture.model.clearFaults();
        fixture.journal.wipeErrorBlacklist();
        // Another device adds a file to the folder, so that the next run lists it on the server.
        fixture.tree.addFile(QStringLiteral("e/new.txt"), QByteArray("new"));
        QVERIFY(fixture.runSucceeds());
        const QStringList expected
            = {QStringLiteral("e/c.txt"), QStringLiteral("e/new.txt"), QStringLiteral("e/sub/other.txt")};
        QCOMPARE(filesBelow(fixture.localRoot), expected);
        QCOMPARE(serverFilesBelow(fixture.tree, QStringLiteral("e")), expected);
        QVERIFY(!fixture.tree.contains(QStringLiteral("d")));
        QCOMPARE(fixture.readLocalFile(QStringLiteral("e/c.txt")), edit);
        QCOMPARE(fixture.tree.content(QStringLiteral("e/c.txt")).bytes(), edit);
        QCOMPARE(fixture.readLocalFile(QStringLiteral("e/sub/other.txt")), QByteArray("other"));
    }

    void serverMoveOutOfAFolderMovedHere()
    {
        EngineFixture fixture;
        QVERIFY(syncedFromServer(fixture,
            {{QStringLiteral("d/e/f.txt"), QByteArray("moved out on the server")},
                {QStringLiteral("d/e/g.txt"), QByteArray("stays")}}));

        QString error;
        QVERIFY2(fixture.tree.move(QStringLiteral("d/e/f.txt"), QStringLiteral("f.txt"), &error), qPrintable(error));
        // The folder moves here once the run has decided to carry the server's move over, so that
        // the local rename finds no file.
        bool movedHere = false;
        QObject::connect(fixture.engine.get(), &SyncEngine::aboutToPropagate, [&](SyncFileItemVector &) {
            if (!movedHere)
                movedHere
                    = QDir().rename(fixture.localPath(QStringLiteral("d/e")), fixture.localPath(QStringLiteral("d/x")));
        });
        QVERIFY(fixture.run());
        QVERIFY(movedHere);
        QVERIFY(!fixture.log.finished.last());

        fixture.journal.wipeErrorBlacklist();
        QVERIFY(fixture.runSucceeds());
        QVERIFY(fixture.runSucceeds());
        const QStringList expected = {QStringLiteral("d/x/g.txt"), QStringLiteral("f.txt")};
        QCOMPARE(filesBelow(fixture.localRoot), expected);
        QCOMPARE(serverFilesBelow(fixture.tree, QStringLiteral("d")), QStringList {QStringLiteral("d/x/g.txt")});
        QCOMPARE(fixture.readLocalFile(QStringLiteral("f.txt")), QByteArray("moved out on the server"));
        QVERIFY(!fixture.record(QStringLiteral("d/x/f.txt")).isValid());
    }

    // The file's download waits for the folder deletions at the end of the run: it did not run at
    // the new path while the MOVE failed, where the server had no file and the entries of the
    // folder here had no records yet, which made a conflict copy of the folder.
    void serverFolderReplacedInAFolderWhoseMoveFails()
    {
        EngineFixture fixture;
        QVERIFY(syncedFromServer(fixture,
            {{QStringLiteral("d/e/f.txt"), QByteArray("in the folder")},
                {QStringLiteral("d/g.txt"), QByteArray("beside")}}));

        QVERIFY(QDir().rename(fixture.localPath(QStringLiteral("d")), fixture.localPath(QStringLiteral("p"))));
        fixture.tree.remove(QStringLiteral("d/e"));
        fixture.tree.addFile(QStringLiteral("d/e"), QByteArray("the server's file in the folder's place"));
        fixture.model.addFault("MOVE", DavServer::davPath(QStringLiteral("d")), Fault::status(503), -1);
        QVERIFY(fixture.run());
        QVERIFY(!fixture.log.finished.last());
        QVERIFY(fixture.run());
        QCOMPARE(fixture.readLocalFile(QStringLiteral("p/e/f.txt")), QByteArray("in the folder"));

        fixture.model.clearFaults();
        fixture.journal.wipeErrorBlacklist();
        QVERIFY(fixture.runUntilSettled());
        const QStringList expected = {QStringLiteral("p/e"), QStringLiteral("p/g.txt")};
        QCOMPARE(filesBelow(fixture.localRoot), expected);
        QCOMPARE(serverFilesBelow(fixture.tree, QStringLiteral("p")), expected);
        QVERIFY(!fixture.tree.contains(QStringLiteral("d")));
        QCOMPARE(fixture.readLocalFile(QStringLiteral("p/e")), QByteArray("the server's file in the folder's place"));
    }

    // The DELETE finds nothing (404): the server moved the folder two above between the run's
    // listing and the request, and the folders on the way keep their etags. Nothing says that the
    // folder was deleted there, so it comes down at its new place.
    void folderDeletedHereMovedAwayOnTheServerAtItsDelete()
    {
        EngineFixture fixture;
        QVERIFY(syncedFromServer(fixture,
            {{QStringLiteral("d/e/g/h.txt"), QByteArray("below")},
                {QStringLiteral("d/e/f.txt"), QByteArray("beside")}}));

        QVERIFY(QDir(fixture.localPath(QStringLiteral("d/e/g"))).removeRecursively());
        DavTree *tree = &fixture.tree;
        fixture.model.addFault("DELETE", DavServer::davPath(QStringLiteral("d/e/g")),
            Fault([tree](const ServerRequest &, const std::function<ServerResponse()> &model) {
                QString error;
                if (!tree->move(QStringLiteral("d"), QStringLiteral("p"), &error))
                    qFatal("%s", qPrintable(error));
                return model();
            }));
        QVERIFY(fixture.run());
        QVERIFY(fixture.runUntilSettled());
        const QStringList expected = {QStringLiteral("p/e/f.txt"), QStringLiteral("p/e/g/h.txt")};
        QCOMPARE(filesBelow(fixture.localRoot), expected);
        QCOMPARE(serverFilesBelow(fixture.tree, QStringLiteral("p")), expected);
        QCOMPARE(fixture.readLocalFile(QStringLiteral("p/e/g/h.txt")), QByteArray("below"));
    }

    // The files of a folder go up into a new folder here, the answer to one MOVE lost: the old
    // folder stays on the server until the next run has taken the moved file for this client's
    // move, so the new folder deleted here afterwards is deleted on the server, not brought back.
    void folderDeletedHereAfterItsFilesMovedOutOneMoveUnanswered()
    {
        EngineFixture fixture;
        QVERIFY(syncedFromServer(fixture,
            {{QStringLiteral("src/a.txt"), QByteArray("first")}, {QStringLiteral("src/b.txt"), QByteArray("second")},
                {QStringLiteral("kept.txt"), QByteArray("kept")}}));

        QVERIFY(QDir().mkdir(fixture.localPath(QStringLiteral("lib"))));
        for (const QString name : {QStringLiteral("a.txt"), QStringLiteral("b.txt")})
            QVERIFY(QDir().rename(fixture.localPath(u"src/" + name), fixture.localPath(u"lib/" + name)));
        QVERIFY(QDir().rmdir(fixture.localPath(QStringLiteral("src"))));
        fixture.model.addFault("MOVE", DavServer::davPath(QStringLiteral("src/b.txt")), Fault::lostReply(), 1);
        QVERIFY(fixture.run());
        QVERIFY(!fixture.log.finished.last());
        QVERIFY(fixture.tree.contains(QStringLiteral("lib/b.txt")));
        QVERIFY(fixture.tree.contains(QStringLiteral("src")));

        QVERIFY(QDir(fixture.localPath(QStringLiteral("lib"))).removeRecursively());
        fixture.journal.wipeErrorBlacklist();
        QVERIFY(fixture.runUntilSettled());
        QCOMPARE(filesBelow(fixture.localRoot), QStringList {QStringLiteral("kept.txt")});
        QVERIFY(!fixture.tree.contains(QStringLiteral("lib")));
        QVERIFY(!fixture.tree.contains(QStringLiteral("src")));
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineFolderMoves)
#include "testsyncenginefoldermoves.moc"
