// Delayed sync runs of the engine against the test server: a file locked on the server for a short
// time is synced by a run that the engine starts by itself once the lock has expired, also when the
// timer fires while a run goes on, when a run of another engine goes on, and after the file was
// taken off its timer once.
#include "config/configfile.h"
#include "configfolders.h"
#include "syncenginetesthelpers.h"

#include <QTest>

using namespace Qiv;
using namespace TestHelpers;

namespace {

const QString lockedFile = QStringLiteral("locked.txt");

/// Locks the file on the server for bob for that many seconds, counted from the next listing the
/// server is asked for: on a loaded machine that listing can come seconds after the test asks, and a
/// lock counted from the test's time would have expired unseen. Discovery then wants the file synced
/// again once the lock has expired, and at least five seconds later.
void lockOnServer(EngineFixture &fixture, qint64 seconds)
{
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(&fixture.server, &Qiv::Testing::TestServer::requestReceived,
        [&fixture, seconds, connection](const Qiv::Testing::ServerRequest &request) {
            if (request.method != "PROPFIND")
                return;
            QObject::disconnect(*connection);
            Qiv::Testing::DavItem::Lock lock;
            lock.ownerId = QStringLiteral("bob");
            lock.time = QDateTime::currentSecsSinceEpoch();
            lock.timeout = seconds;
            fixture.tree.setLock(lockedFile, lock);
        });
}

/// A fixture whose server has file locks, with the locked file on the server.
void addLockedFile(EngineFixture &fixture, qint64 seconds)
{
    fixture.account->setCapabilities({{QStringLiteral("files"), QVariantMap {{QStringLiteral("locking"), "1.0"}}}});
    fixture.tree.addFile(lockedFile, QByteArray("server"));
    lockOnServer(fixture, seconds);
}

/// The owner's answer to the engine's question before deleting files; set when the engine asks.
using Answer = std::function<void(bool)>;

/// Makes every run of the fixture's engine that deletes a file wait for an answer to the question
/// before propagation: a run held on purpose for as long as the test wants.
void askBeforeEveryDeletion(EngineFixture &fixture, Answer &answer)
{
    ConfigFile config;
    config.setPromptDeleteFiles(true);
    config.setDeleteFilesThreshold(0);
    fixture.options.setIsCmd(false);
    fixture.makeEngine();
    QObject::connect(fixture.engine.get(), &SyncEngine::aboutToRemoveAllFiles,
        [&answer](SyncFileItem::Direction, const Answer &callback) { answer = callback; });
}

const QByteArray editedContent = "edited while the file was locked";

/// Changes the locked file locally; the server refuses its upload while the lock holds.
bool editLockedFile(EngineFixture &fixture)
{
    return fixture.writeLocalFile(lockedFile, editedContent, EngineFixture::defaultModificationTime + 60);
}

/// Whether the local change of the locked file reached the server.
bool editUploaded(EngineFixture &fixture)
{
    return fixture.tree.content(lockedFile).bytes() == editedContent;
}

} // namespace

class TestSyncEngineDelayed : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runStartsWhenALockExpires()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        addLockedFile(fixture, 3);

        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.readLocalFile(lockedFile), QByteArray("server"));
        // No immediate follow-up: a timer starts the next run once the lock has expired.
        QCOMPARE(fixture.engine->isAnotherSyncNeeded(), SyncEngine::FollowUpNone);
        QVERIFY(editLockedFile(fixture));
        QTRY_COMPARE(fixture.log.finished.size(), 2);
        QCOMPARE(fixture.log.finished.last(), true);
        QVERIFY(editUploaded(fixture));
    }

    void timerDuringARunAsksForAnotherRun()
    {
        TemporaryConfigFolders configFolders;
        QVERIFY(configFolders.isValid());
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        Answer answer;
        askBeforeEveryDeletion(fixture, answer);
        addLockedFile(fixture, 3);
        fixture.tree.addFile(QStringLiteral("gone.txt"), QByteArray("gone"));
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.engine->isAnotherSyncNeeded(), SyncEngine::FollowUpNone);

        // The next run waits for the answer to its question until the timer has fired.
        QVERIFY(QFile::remove(fixture.localPath(QStringLiteral("gone.txt"))));
        fixture.engine->startSync();
        QTRY_VERIFY(answer);
        QTRY_COMPARE(fixture.engine->isAnotherSyncNeeded(), SyncEngine::FollowUpImmediate);
        // Too late for the run going on, which has looked at the local files already.
        QVERIFY(editLockedFile(fixture));
        answer(false);
        QTRY_COMPARE(fixture.log.finished.size(), 2);
        QCOMPARE(fixture.log.finished.last(), true);
        QVERIFY(!fixture.tree.contains(QStringLiteral("gone.txt")));
        QVERIFY(!editUploaded(fixture));
        QCOMPARE(fixture.engine->isAnotherSyncNeeded(), SyncEngine::FollowUpImmediate);

        // The owner starts the run asked for, which syncs the file.
        QVERIFY(fixture.runSucceeds());
        QVERIFY(editUploaded(fixture));
        QCOMPARE(fixture.log.finished, (QList<bool> {true, true, true}));
    }

    void timerDuringAnotherEnginesRunWaitsForIt()
    {
        TemporaryConfigFolders configFolders;
        QVERIFY(configFolders.isValid());
        EngineFixture other;
        QVERIFY(other.listening);
        Answer answer;
        askBeforeEveryDeletion(other, answer);
        other.tree.addFile(QStringLiteral("gone.txt"), QByteArray("gone"));
        QVERIFY(other.runSucceeds());

        EngineFixture fixture;
        QVERIFY(fixture.listening);
        addLockedFile(fixture, 3);
        QVERIFY(fixture.runSucceeds());
        // The timer fires five seconds after the end of discovery at the latest.
        QDeadlineTimer timerDue(5000);
        QVERIFY(editLockedFile(fixture));

        // The other engine's run goes on until the timer has fired.
        QVERIFY(QFile::remove(other.localPath(QStringLiteral("gone.txt"))));
        other.engine->startSync();
        QTRY_VERIFY(answer);
        QTest::qWait(int(timerDue.remainingTime()) + 1000);
        answer(false);
        QTRY_COMPARE(other.log.finished.size(), 2);

        // Then the engine starts the delayed run by itself.
        QTRY_COMPARE(fixture.log.finished.size(), 2);
        QCOMPARE(fixture.log.finished.last(), true);
        QVERIFY(editUploaded(fixture));
    }

    void fileUnscheduledThenLockedAgain()
    {
        EngineFixture fixture;
        QVERIFY(fixture.listening);
        addLockedFile(fixture, 3);
        QVERIFY(fixture.runSucceeds());

        // Unlocked on the server: the file is taken off its timer, which is then dropped.
        fixture.tree.clearLock(lockedFile);
        QVERIFY(fixture.runSucceeds());

        // Locked again: the file gets a timer again, whose run syncs it.
        lockOnServer(fixture, 3);
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.engine->isAnotherSyncNeeded(), SyncEngine::FollowUpNone);
        QVERIFY(editLockedFile(fixture));
        QTRY_COMPARE(fixture.log.finished.size(), 4);
        QCOMPARE(fixture.log.finished.last(), true);
        QVERIFY(editUploaded(fixture));
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineDelayed)
#include "testsyncenginedelayed.moc"
