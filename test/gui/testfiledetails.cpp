// The file details of synced files on real files, a real journal and the test server: the age and
// lock texts against an injected clock, the tags with their overflow, the tag request of a
// placeholder, and paths outside every sync folder.
#include "filedetails/filedetails.h"
#include "filedetails/filetagmodel.h"
#include "folderfixture.h"
#include "guitestmain.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace FolderTest;

namespace {

/// Puts a clock in force that reads the given UTC second.
Timings clockAt(qint64 secondsSinceEpoch)
{
    // Copying the timings in force keeps every value but the clock. Nothing changes until the
    // caller puts the result into a Timings::Override.
    Timings timings = Timings::current();
    // The second is captured by value, so the clock outlives this call and stands still however
    // long a test runs.
    timings.utcClock = [secondsSinceEpoch] { return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::UTC); };
    return timings;
}

// Paths of the PROPFINDs with Depth 0, which ask about one resource and not its children, in the
// order the server lists them; callers compare their number or take the last.
QStringList propfindPaths(const TestServer &server)
{
    QStringList paths;
    for (const ServerRequest &request : server.requests()) {
        if (request.method == "PROPFIND" && request.header("Depth") == "0")
            paths.append(request.path);
    }
    return paths;
}

QStringList rowTexts(const QAbstractItemModel &model)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts.append(model.index(row, 0).data().toString());
    return texts;
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. The class has no fields: each test builds its own files, and what initTestCase sets
// holds for all of them.
class TestFileDetails : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The expected texts are English with a decimal point, as in "1.50 KiB", so the locale of
        // the machine must not decide them.
        QLocale::setDefault(QLocale(QLocale::English));
        // Qt searches this directory for plugins too; the placeholder test needs it for its
        // Vfs::WithSuffix folder.
        QCoreApplication::addLibraryPath(QStringLiteral(VFS_SUFFIX_PLUGIN_DIR));
    }

    // Ages on both sides of a unit's limit: the text takes the largest unit that fits and rounds
    // down, so 3599 s is 59 minutes and 3600 s is 1 hour.
    void ageOfTheLastChange_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<QString>("expected");
        QTest::newRow("59 s") << qint64(59) << "59 second(s) ago";
        QTest::newRow("60 s") << qint64(60) << "1 minute(s) ago";
        QTest::newRow("3599 s") << qint64(3599) << "59 minute(s) ago";
        QTest::newRow("3600 s") << qint64(3600) << "1 hour(s) ago";
        QTest::newRow("1 day") << qint64(86400) << "1 day(s) ago";
        QTest::newRow("45 days") << qint64(45 * 86400) << "1 month(s) ago";
        QTest::newRow("400 days") << qint64(400 * 86400) << "1 year(s) ago";
        // Here the clock stands five seconds before the file's modification time; the negative age
        // is kept and stays in seconds.
        QTest::newRow("future") << qint64(-5) << "-5 second(s) ago";
    }

    void ageOfTheLastChange()
    {
        QFETCH(qint64, age);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.txt"));
        // 1536 bytes are 1.5 times 1024, hence the "1.50 KiB" below.
        QVERIFY(FolderFixture::writeFile(path, QByteArray(1536, 'x')));
        FileDetails details;
        details.setLocalPath(path);
        // The clock comes into force only after the path is set, so lastChangedString must work
        // out the age when it is called.
        const Timings::Override clock(clockAt(FolderFixture::modificationTime + age));
        QCOMPARE(details.lastChangedString(), expected);
        QCOMPARE(details.sizeString(), QStringLiteral("1.50 KiB"));
        QCOMPARE(details.name(), QStringLiteral("a.txt"));
        QCOMPARE(details.iconUrl(), QStringLiteral("image://tray-image-provider/:/fileicon") + path);
    }

    // Seconds left until the lock expires, in whole minutes rounded down: 600 gives 10 and 59
    // gives 0. A lock 100 s past its end also reads 0, not a negative number.
    void syncedFileWithLockAndTags_data()
    {
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ten minutes") << qint64(600) << "Locked by Bob - Expires in 10 minute(s)";
        QTest::newRow("59 s") << qint64(59) << "Locked by Bob - Expires in 0 minute(s)";
        QTest::newRow("expired") << qint64(-100) << "Locked by Bob - Expires in 0 minute(s)";
    }

    void syncedFileWithLockAndTags()
    {
        QFETCH(qint64, remaining);
        QFETCH(QString, expected);
        FolderFixture fixture;
        fixture.dav.tree.addFolder(QStringLiteral("A"));
        fixture.dav.tree.addFile(QStringLiteral("A/doc.txt"), QByteArray("doc"));
        fixture.dav.tree.setLock(QStringLiteral("A/doc.txt"),
            {QStringLiteral("bob"), QStringLiteral("Bob"), DavItem::UserLock, {}, QStringLiteral("t"),
                QDateTime::currentSecsSinceEpoch(), 1800});
        fixture.dav.model.setTags(QStringLiteral("A/doc.txt"),
            {QStringLiteral("red"), QStringLiteral("blue"), QStringLiteral("green")},
            {QStringLiteral("urgent"), QStringLiteral("x & y")});
        fixture.dav.account->setCapabilities(
            {{QStringLiteral("files"), QVariantMap {{QStringLiteral("locking"), QStringLiteral("1.0")}}},
                {QStringLiteral("files_sharing"), QVariantMap {{QStringLiteral("api_enabled"), false}}}});
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));

        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb().getFileRecord("A/doc.txt", &record));
        QVERIFY(record._lockInfo->_locked);
        // The expiry comes from the journal record, so it need not be known beforehand. With 600
        // remaining the clock is set to 600 s before it, with -100 to 100 s after it.
        const qint64 expiry = record._lockInfo->_lockTime + record._lockInfo->_lockTimeout;

        // Pins the default of six seconds before the test replaces it; the interval of 7 checked
        // below then shows that the timer takes its value from the timings.
        QCOMPARE(Timings::current().fileLockTextRenewal, std::chrono::milliseconds(6000));
        Timings timings = clockAt(expiry - remaining);
        timings.fileLockTextRenewal = std::chrono::milliseconds(7);
        const Timings::Override clock(timings);
        FileDetails details;
        QSignalSpy changed(&details, &FileDetails::fileChanged);
        QSignalSpy tagModelChanged(&details, &FileDetails::fileTagModelChanged);
        details.setLocalPath(folder->path() + QStringLiteral("A/doc.txt"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(tagModelChanged.size(), 1);
        QCOMPARE(details.lockExpireString(), expected);
        // The timer is reached as a child object of the details. The pointer is used again after
        // the path changes, so the timer has to be stopped then, not deleted.
        auto lockTimer = details.findChild<QTimer *>();
        QVERIFY(lockTimer && lockTimer->isActive());
        QCOMPARE(lockTimer->interval(), 7);
        QVERIFY(!details.isFolder());
        QVERIFY(!details.sharingAvailable());

        FileTagModel *tags = details.fileTagModel();
        QVERIFY(tags);
        // The tester follows the model's signals from here on and reports any inconsistency as a
        // test failure.
        QAbstractItemModelTester tester(tags, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(tags->serverRelativePath(), QStringLiteral("/A/doc.txt"));
        // The tags arrive with the server's reply, so the event loop has to run before the rows
        // can be compared.
        QVERIFY(QTest::qWaitFor([tags] { return tags->totalTags() == 5; }));
        QCOMPARE(rowTexts(*tags),
            (QStringList {QStringLiteral("red"), QStringLiteral("blue"), QStringLiteral("green"),
                QStringLiteral("urgent"), QStringLiteral("x & y")}));
        QCOMPARE(propfindPaths(fixture.dav.server).constLast(), fixture.dav.davPath(QStringLiteral("A/doc.txt")));

        // The view shows three and names the rest.
        QSignalSpy reset(tags, &QAbstractItemModel::modelReset);
        // Three of the five tags stay as rows; the other two are joined with a comma, and the
        // ampersand stays as it is.
        tags->setMaxTags(3);
        QCOMPARE(reset.size(), 1);
        QCOMPARE(tags->rowCount(), 3);
        QCOMPARE(tags->overflowTagsString(), QStringLiteral("urgent, x & y"));
        // The reset count is still the one from the call before: raising the limit to the full
        // five brings the rows back without another reset.
        tags->setMaxTags(5);
        QCOMPARE(reset.size(), 1);
        QCOMPARE(tags->rowCount(), 5);
        QVERIFY(tags->overflowTagsString().isEmpty());

        // An unlocked file: no text, no timer.
        fixture.dav.tree.find(QStringLiteral("A/doc.txt"))->lock.reset();
        FolderFixture::writeFile(folder->path() + QStringLiteral("plain.txt"), "p");
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        details.setLocalPath(folder->path() + QStringLiteral("plain.txt"));
        QVERIFY(details.lockExpireString().isEmpty());
        QVERIFY(!lockTimer->isActive());
        // One signal for each of the two paths set on these details.
        QCOMPARE(tagModelChanged.size(), 2);
    }

    void fewTagsNeedNoReset()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("two.txt"), QByteArray("2"));
        fixture.dav.model.setTags(QStringLiteral("two.txt"), {QStringLiteral("a")}, {QStringLiteral("b")});
        // Constructing the model with a path and an account is enough to send the tag request; the
        // test makes no further call for it.
        FileTagModel tags(QStringLiteral("/two.txt"), fixture.dav.account);
        QAbstractItemModelTester tester(&tags, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(QTest::qWaitFor([&tags] { return tags.totalTags() == 2; }));
        QSignalSpy reset(&tags, &QAbstractItemModel::modelReset);
        tags.setMaxTags(3);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(tags.rowCount(), 2);

        // The same path again neither clears nor asks; another path does both.
        const auto requests = propfindPaths(fixture.dav.server).size();
        tags.setServerRelativePath(QStringLiteral("/two.txt"));
        QCOMPARE(tags.totalTags(), 2);
        QCOMPARE(propfindPaths(fixture.dav.server).size(), requests);
        // The old tags are gone as soon as the call returns, before any reply; the new request
        // reaches the server only once events are processed, hence the wait below.
        tags.setServerRelativePath(QStringLiteral("/missing.txt"));
        QCOMPARE(tags.totalTags(), 0);
        QVERIFY(QTest::qWaitFor([&] { return propfindPaths(fixture.dav.server).size() == requests + 1; }));

        // No account: no request.
        FileTagModel none(QStringLiteral("/two.txt"), AccountPtr());
        // Lets pending events run, so that a request wrongly sent without an account could show up
        // in the count.
        QTest::qWait(0);
        QCOMPARE(propfindPaths(fixture.dav.server).size(), requests + 1);
    }

    void placeholderTagsAreAskedWithoutTheSuffix()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("p.txt"), QByteArray("placeholder"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"), QStringLiteral("/"), Vfs::WithSuffix);
        // Set before the sync, so that the server's file arrives as a placeholder with the suffix
        // and not under its plain name.
        folder->vfsState()->setRootPinState(PinState::OnlineOnly);
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        const QString suffix = folder->vfs()->fileSuffix();
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("p.txt") + suffix));

        FileDetails details;
        // The local name carries the suffix, but the server knows the file as p.txt, so the tag
        // model's path must drop it.
        details.setLocalPath(folder->path() + QStringLiteral("p.txt") + suffix);
        QVERIFY(details.fileTagModel());
        QCOMPARE(details.fileTagModel()->serverRelativePath(), QStringLiteral("/p.txt"));
    }

    void pathOutsideEverySyncFolder()
    {
        FolderFixture fixture;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("loose.txt"));
        QVERIFY(FolderFixture::writeFile(path, "x"));
        FileDetails details;
        QSignalSpy changed(&details, &FileDetails::fileChanged);
        QSignalSpy pathChanged(&details, &FileDetails::localPathChanged);
        // The path is empty from the start, so setting an empty one is no change and emits
        // nothing.
        details.setLocalPath(QString());
        QCOMPARE(pathChanged.size(), 0);
        details.setLocalPath(path);
        QCOMPARE(pathChanged.size(), 1);
        // The path change is announced, but fileChanged, which fired for the synced file, stays
        // silent here.
        QCOMPARE(changed.size(), 0);
        QVERIFY(!details.fileTagModel());
        QVERIFY(details.lockExpireString().isEmpty());
        QVERIFY(propfindPaths(fixture.dav.server).isEmpty());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFileDetails)
#include "testfiledetails.moc"
