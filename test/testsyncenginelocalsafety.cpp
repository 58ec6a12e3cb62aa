// Whole sync runs whose local folder changes under them: a folder swapped for a link to a folder
// outside while the run writes into it. Every local write, new folder, rename and removal stays
// inside the sync folder.
#include "syncenginetesthelpers.h"

#include <QDir>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

class TestSyncEngineLocalSafety : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void folderSwappedForALinkDuringARun()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        fixture.tree.addFile(QStringLiteral("A/kept.txt"), QByteArray("kept"));
        QVERIFY(fixture.runSucceeds());
        for (int i = 0; i < 12; ++i)
            fixture.tree.addFile(QStringLiteral("A/n%1.txt").arg(i, 2, 10, QLatin1Char('0')), QByteArray("new"));

        // At the first download the folder goes, and a link to a folder outside takes its place.
        const QString outside = fixture.dir.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        const QString folder = fixture.localPath(QStringLiteral("A"));
        bool swapped = false;
        fixture.model.onRequest("GET", DavServer::davPath(QStringLiteral("A/")) + u'*', [&](const ServerRequest &) {
            swapped
                = QFile::rename(folder, fixture.dir.filePath(QStringLiteral("moved"))) && QFile::link(outside, folder);
        });

        QVERIFY(fixture.run());
        QVERIFY(swapped);
        QCOMPARE(fixture.log.finished.last(), false);
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        // Downloads under way lose their temporary file with the folder; those that start later
        // find the link.
        int refused = 0;
        for (int i = 0; i < 12; ++i) {
            const QString name = QStringLiteral("A/n%1.txt").arg(i, 2, 10, QLatin1Char('0'));
            const SyncFileItemPtr item = fixture.log.item(name);
            QVERIFY2(item, qPrintable(name));
            QVERIFY2(item->_status == SyncFileItem::NormalError || item->_status == SyncFileItem::SoftError,
                qPrintable(name));
            if (item->_errorString.contains(QStringLiteral("is no longer a folder")))
                ++refused;
            QVERIFY(!fixture.record(name).isValid());
        }
        QVERIFY(refused > 0);
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineLocalSafety)
#include "testsyncenginelocalsafety.moc"
