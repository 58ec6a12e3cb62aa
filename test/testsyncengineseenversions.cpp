// Whole sync runs where the server's item changes after the run listed it and before the run's
// DELETE or MOVE of it reaches the server: the request takes nothing the client has not seen, and a
// later run brings the server's new content down. The run's own changes below a folder do not stop
// the folder's deletion.
#include "syncenginetesthelpers.h"

#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

/// What the user did here while another device changed the server's file.
enum class LocalChange {
    /// The file deleted.
    DeletedFile,
    /// The folder holding the file deleted with everything in it.
    DeletedFolder,
    /// The file renamed.
    RenamedFile,
};

} // namespace

Q_DECLARE_METATYPE(LocalChange)

class TestSyncEngineSeenVersions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The server's file is edited after the run's listing, just before the run's request for the
    // local change arrives. The edit stays on the server and comes down; a renamed file gets its
    // old name back for it.
    void serverEditAfterTheListingOutlivesTheLocalChange_data()
    {
        QTest::addColumn<LocalChange>("localChange");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("requestPath");
        QTest::newRow("file deleted here")
            << LocalChange::DeletedFile << QByteArray("DELETE") << QStringLiteral("A/f.txt");
        QTest::newRow("its folder deleted here")
            << LocalChange::DeletedFolder << QByteArray("DELETE") << QStringLiteral("A");
        QTest::newRow("file renamed here")
            << LocalChange::RenamedFile << QByteArray("MOVE") << QStringLiteral("A/f.txt");
    }
    void serverEditAfterTheListingOutlivesTheLocalChange()
    {
        QFETCH(LocalChange, localChange);
        QFETCH(QByteArray, method);
        QFETCH(QString, requestPath);
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        const QString path = QStringLiteral("A/f.txt");
        const QByteArray synced("the synced version\n");
        fixture.tree.addFile(path, synced);
        fixture.tree.addFile(QStringLiteral("A/g.txt"), QByteArray("beside it\n"));
        // Not every file goes: the run needs nobody's consent.
        fixture.tree.addFile(QStringLiteral("kept.txt"), QByteArray("kept"));
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.readLocalFile(path), synced);

        const QString renamed = QStringLiteral("A/renamed.txt");
        switch (localChange) {
        case LocalChange::DeletedFile:
            QVERIFY(QFile::remove(fixture.localPath(path)));
            break;
        case LocalChange::DeletedFolder:
            QVERIFY(QDir(fixture.localPath(QStringLiteral("A"))).removeRecursively());
            break;
        case LocalChange::RenamedFile:
            QVERIFY(QFile::rename(fixture.localPath(path), fixture.localPath(renamed)));
            break;
        }
        const QByteArray serverEdit("another device's edit, made after the listing\n");
        bool edited = false;
        fixture.model.onRequest(method, fixture.davPath(requestPath), [&](const ServerRequest &) {
            fixture.tree.setScriptTime(EngineFixture::defaultModificationTime + 3600);
            fixture.tree.addFile(path, serverEdit);
            edited = true;
        });

        QVERIFY(fixture.runUntilSettled());
        QVERIFY(edited);
        QVERIFY(fixture.tree.contains(path));
        QCOMPARE(fixture.tree.content(path).bytes(), serverEdit);
        QCOMPARE(fixture.readLocalFile(path), serverEdit);
        QVERIFY(!fixture.tree.contains(renamed));
        QVERIFY(!QFileInfo::exists(fixture.localPath(renamed)));
    }

    // A file moved out of a folder and the folder deleted: the move changes the folder on the
    // server before the folder's deletion, which still goes through in the same run.
    void folderDeletedAfterTheRunMovedAFileOutOfIt()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("A/f.txt"), QByteArray("moved out\n"));
        fixture.tree.addFile(QStringLiteral("A/g.txt"), QByteArray("deleted\n"));
        fixture.tree.addFile(QStringLiteral("kept.txt"), QByteArray("kept"));
        QVERIFY(fixture.runSucceeds());

        QVERIFY(
            QFile::rename(fixture.localPath(QStringLiteral("A/f.txt")), fixture.localPath(QStringLiteral("f.txt"))));
        QVERIFY(QDir(fixture.localPath(QStringLiteral("A"))).removeRecursively());

        QVERIFY(fixture.runSucceeds());
        QVERIFY(!fixture.tree.contains(QStringLiteral("A")));
        QVERIFY(!QFileInfo::exists(fixture.localPath(QStringLiteral("A"))));
        QCOMPARE(fixture.tree.content(QStringLiteral("f.txt")).bytes(), QByteArray("moved out\n"));
        QCOMPARE(fixture.readLocalFile(QStringLiteral("f.txt")), QByteArray("moved out\n"));
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineSeenVersions)
#include "testsyncengineseenversions.moc"
