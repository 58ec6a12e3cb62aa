// The activity list of one synced file on a real journal and the test server's activity filter:
// what is asked (64-bit ids, nothing without a record or a numeric id) and that a file's old
// activities are all shown.
#include "filedetails/fileactivitylistmodel.h"
#include "folderfixture.h"
#include "guitestmain.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace FolderTest;

namespace {

const QString filterPath = QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity/filter");

/// A synced file "doc.txt" of folder "f" with activities enabled on the server.
struct ActivityFixture : FolderFixture
{
    // The order matters: activities are switched on before the capabilities are copied into the
    // account, since the copy is a snapshot, and doc.txt is on the server before a test's first
    // sync brings it into the journal.
    ActivityFixture()
    {
        dav.model.setActivitiesEnabled(true);
        accountState->account()->setCapabilities(dav.model.capabilities().toVariantMap());
        dav.tree.addFile(QStringLiteral("doc.txt"), QByteArray("doc"));
        folder = addFolder(QStringLiteral("f"));
    }

    // Settling is tried only after a successful sync, because && stops at the first false.
    bool syncAll() { return FolderFixture::sync(folder) && FolderFixture::settle(folder); }

    /// Gives the journal record of doc.txt another file id.
    bool setFileId(const QByteArray &fileId)
    {
        // Reads the whole record, changes the id alone and writes it back, so the other fields
        // keep their synced values. It returns false when doc.txt has no record yet, so syncAll()
        // has to come first.
        SyncJournalFileRecord record;
        if (!folder->journalDb().getFileRecord("doc.txt", &record) || !record.isValid())
            return false;
        record._fileId = fileId;
        return bool(folder->journalDb().setFileRecord(record));
    }

    // Numbers the activities from 1 in every call, each a minute newer than the one before: count
    // 3 and daysOld 100 give ids 1, 2 and 3 at 100 days ago plus 0, 60 and 120 seconds. Two calls
    // therefore reuse the same ids and differ in object_id.
    void addActivities(qint64 objectId, int count, int daysOld)
    {
        for (int i = 0; i < count; ++i) {
            QJsonObject activity = dav.model.activities().fileActivity(i + 1, QStringLiteral("/doc.txt"),
                QDateTime::currentDateTimeUtc().addDays(-daysOld).addSecs(i * 60), dav.model.options().user);
            activity.insert(QStringLiteral("object_id"), QJsonValue(objectId));
            dav.model.activities().activities().append(activity);
        }
    }

    Folder *folder = nullptr;
};

} // namespace

class TestFileActivityList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oneFilesActivitiesOldestFirst_data()
    {
        QTest::addColumn<QByteArray>("fileId");
        QTest::addColumn<qint64>("objectId");
        QTest::newRow("small") << QByteArray("42ocinstance") << qint64(42);
        // 3000000000 is above 2147483647, the largest signed 32-bit value, so an id that passed
        // through an int would not reach the query unchanged.
        QTest::newRow("beyond 32 bits") << QByteArray("3000000000ocinstance") << qint64(3000000000);
    }

    void oneFilesActivitiesOldestFirst()
    {
        QFETCH(QByteArray, fileId);
        QFETCH(qint64, objectId);
        ActivityFixture fixture;
        QVERIFY(fixture.syncAll());
        QVERIFY(fixture.setFileId(fileId));
        // Older than a month: all of them are shown all the same.
        fixture.addActivities(objectId, 3, 100);
        // Recent activities of the neighbouring id, numbered 1 and 2 again. If they were let
        // through, the list of ids below would no longer be 1, 2, 3.
        fixture.addActivities(objectId + 1, 2, 1);

        FileActivityListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The spy is connected before the account state is set, so the reply's signal cannot be
        // missed.
        QSignalSpy replied(&model, &ActivityListModel::activityJobStatusCode);
        model.setLocalPath(fixture.folder->path() + QStringLiteral("doc.txt"));
        // The path alone sends nothing; the request follows once the account state is known too.
        QVERIFY(fixture.dav.server.requests({}, filterPath).isEmpty());
        model.setAccountState(fixture.accountState.data());
        QVERIFY(replied.wait());

        const auto requests = fixture.dav.server.requests({}, filterPath);
        QCOMPARE(requests.size(), 1);
        // The reference stays valid because the list of requests is a const local that lives to
        // the end of the test.
        const QUrlQuery &query = requests.first().query;
        QCOMPARE(query.queryItemValue(QStringLiteral("sort")), QStringLiteral("asc"));
        QCOMPARE(query.queryItemValue(QStringLiteral("object_type")), QStringLiteral("files"));
        QCOMPARE(query.queryItemValue(QStringLiteral("object_id")), QString::number(objectId));
        QVERIFY(!query.hasQueryItem(QStringLiteral("since")));
        QVERIFY(!query.hasQueryItem(QStringLiteral("limit")));

        QList<qlonglong> ids;
        for (int row = 0; row < model.rowCount(); ++row)
            ids.append(model.index(row).data(ActivityListModel::ActivityRole).value<Activity>()._id);
        // Id 1 is the oldest activity, so rising ids mean the oldest comes first.
        QCOMPARE(ids, (QList<qlonglong> {1, 2, 3}));
        QVERIFY(model.doneFetching());
        QVERIFY(!model.canFetchMore({}));
    }

    void nothingIsAskedWithoutAFileId_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("fileId");
        // An empty id leaves the journal as the sync made it.
        QTest::newRow("not in the journal") << "local-only.txt" << QByteArray();
        QTest::newRow("no numeric id") << "doc.txt" << QByteArray("ocinstance");
        QTest::newRow("outside the folder") << "../elsewhere.txt" << QByteArray();
    }

    void nothingIsAskedWithoutAFileId()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, fileId);
        ActivityFixture fixture;
        QVERIFY(fixture.syncAll());
        if (!fileId.isEmpty())
            QVERIFY(fixture.setFileId(fileId));
        FolderFixture::writeFile(QDir::cleanPath(fixture.folder->path() + file), "x");

        FileActivityListModel model;
        // The account state comes first here and the path second, the reverse of the test above,
        // so setting the path is the step that could start a request.
        model.setAccountState(fixture.accountState.data());
        model.setLocalPath(QDir::cleanPath(fixture.folder->path() + file));
        // Lets events that are already queued run, so that a request put off to the event loop
        // would have its chance before the checks.
        QTest::qWait(0);
        QVERIFY(!model.currentlyFetching());
        QVERIFY(fixture.dav.server.requests({}, filterPath).isEmpty());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFileActivityList)
#include "testfileactivitylist.moc"
