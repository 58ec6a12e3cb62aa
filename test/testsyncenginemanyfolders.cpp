// Whole sync runs of the engine over a server tree of many folders, with real files, a real journal
// and the test server answering every listing at once: a first sync of hundreds of folders (already
// enough for listings that end faster than they are taken in to pile up by the hundred) takes in
// each listing as it ends, so that no more listings are alive than run at once, and brings every
// file down.
#include "manyfolderstree.h"
#include "syncenginetesthelpers.h"

#include <QTest>

using namespace Qiv;
using namespace TestHelpers;

class TestSyncEngineManyFolders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A listing that ended is gone before the next ones go out: whenever the server receives a
    // listing, at most those the discovery runs at once and the one that ended are alive.
    void firstSyncKeepsFewListingsAlive()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        ManyFoldersTree tree(fixture, 300);

        QVERIFY(fixture.runSucceeds());
        QCOMPARE(tree.listings, 1 + tree.folderCount);
        QVERIFY2(tree.mostListingsAlive <= fixture.options._parallelNetworkJobs + 1,
            qPrintable(QStringLiteral("%1 listings alive at once").arg(tree.mostListingsAlive)));
        QCOMPARE(tree.missingBelow(fixture.localRoot), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineManyFolders)
#include "testsyncenginemanyfolders.moc"
