// How an item job ends: the item's final status and text, the error blacklist with its growing ignore
// times and its release, client status events, aborts, the free-space limits and check, the journal
// and placeholder update, the small item jobs, and what a folder job does once its content is done.
#include "childtestrun.h"
#include "journaltestsupport.h"
#include "platform/filesystem.h"
#include "propagation/errorblacklist.h"
#include "propagatortesthelpers.h"
#include "timingstesthelpers.h"
#include "vfsoff.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace PropagatorTest;
using namespace TirvoEnums;
using Category = SyncJournalErrorBlacklistRecord::Category;

namespace {

/// The "off" mode, with a chosen answer to placeholder conversions.
class ScriptedVfs : public VfsOff
{
public:
    // Ignores all its arguments and hands back the stored answer, so a test can play a locked file
    // or a refused conversion without a real placeholder mode. No file is touched.
    ConvertResult convertToPlaceholder(
        const QString &, const SyncFileItem &, const QString &, UpdateMetadataTypes) override
    {
        return answer;
    }

    // Holds either a ConvertToPlaceholderResult or, when a QString is assigned, an error with that
    // text. It is read at the moment of the conversion, so a test has to set it before it runs the
    // item or updates the metadata.
    ConvertResult answer = ConvertToPlaceholderResult::Ok;
};

// Builds a failed item for the path "a/x", the same path storedEntry uses, so that blacklistUpdate
// meets the entry a test stored before. The etag "e1" differs from the "e0" of storedEntry, which
// keeps data of the new attempt apart from that of the old one.
SyncFileItem failedItem(SyncFileItem::Status status, quint16 httpCode)
{
    SyncFileItem item;
    item._file = QStringLiteral("a/x");
    item._status = status;
    item._httpErrorCode = httpCode;
    item._modtime = 1712345678;
    item._etag = "e1";
    item.setErrorString(QStringLiteral("Server replied with an error"));
    return item;
}

// An entry as an earlier failure would have left it. The path has to stay equal to the one in
// failedItem; otherwise the update would start a new entry instead of continuing this one.
SyncJournalErrorBlacklistRecord storedEntry(qint64 ignoreDuration, int retryCount)
{
    SyncJournalErrorBlacklistRecord entry;
    entry._path = QStringLiteral("a/x");
    entry._lastTryEtag = "e0";
    entry._lastTryTime = 1700000000;
    entry._ignoreDuration = ignoreDuration;
    entry._retryCount = retryCount;
    return entry;
}

/// The folder "old", moved to "new" in this run, with its new local folder in place.
SyncFileItemPtr movedFolder(Fixture &fixture, const QString &originalFile = QStringLiteral("old"))
{
    // Passing "new" as originalFile makes the old and the new path equal, the case
    // folderMoveDropsOldRows uses for a folder that needs no clean-up. Only "new" can be relied on
    // to exist locally afterwards: folderPermissions creates "old" itself.
    const auto folder = makeFolder(QStringLiteral("old"), TIRVO_INSTRUCTION_RENAME, SyncFileItem::Up);
    folder->_originalFile = originalFile;
    folder->setRenameTarget(QStringLiteral("new"));
    fixture.makeLocalFolders({folder});
    return folder;
}

// Writes one minimal record per path and stops at the first that fails, leaving the earlier ones
// in the journal. Callers wrap it in QVERIFY, so a half-filled journal ends the test before it can
// mislead.
bool storeRecords(SyncJournalDb &journal, const QList<QByteArray> &paths)
{
    for (const QByteArray &path : paths) {
        SyncJournalFileRecord record;
        record._path = path;
        record._modtime = 1712345678;
        if (!journal.setFileRecord(record))
            return false;
    }
    return true;
}

/// Whether the owner may write the path (the mode bit, also for root).
bool ownerWritable(const QString &path)
{
    return QFileInfo(path).permissions().testFlag(QFileDevice::WriteOwner);
}

} // namespace

// Qt Test calls each private slot once, or once per row when a slot of the same name with the
// suffix _data exists. The class has no fields: a slot that needs a journal or a propagator builds
// its own, so what slots and rows can pass on to one another is the process environment, which
// some of them change.
class TestPropagatorCompletion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void blacklistTimesGrow()
    {
        TemporaryJournal tmp;
        // The first failure is ignored for 25 seconds and each further one five times as long, up
        // to a limit of 86400, one day. The seventh step shows the cut: 78125 * 5 = 390625 becomes
        // 86400, and the eighth stays there.
        const QList<qint64> durations {25, 125, 625, 3125, 15625, 78125, 86400, 86400};
        for (int attempt = 0; attempt < durations.size(); ++attempt) {
            // Each round starts from a fresh item, so the growing time and retry count can come
            // only from the entry the previous round left in the journal.
            SyncFileItem item = failedItem(SyncFileItem::NormalError, 500);
            item._hasBlacklistEntry = attempt > 0;
            blacklistUpdate(&tmp.journal, item);
            const auto entry = tmp.journal.errorBlacklistEntry(item._file);
            QCOMPARE(entry._ignoreDuration, durations.at(attempt));
            QCOMPARE(entry._retryCount, attempt + 1);
            QCOMPARE(entry._errorString, item.errorString());
            QCOMPARE(entry._lastTryEtag, QByteArray("e1"));
            QCOMPARE(entry._lastTryModtime, 1712345678);
            // The first failure is shown to the user as the error it is. From the second on the
            // item is reported as blacklisted, while the entry still keeps the text of the latest
            // error.
            QCOMPARE(item._status, attempt == 0 ? SyncFileItem::NormalError : SyncFileItem::BlacklistedError);
        }
    }

    void blacklistRules_data()
    {
        // Each row gives a failed item, the entry it may already have, and the outcome. Where
        // "stored" is false the columns "ignore" and "category" are fillers, because
        // blacklistRules does not look at them then.
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<bool>("mayBeBlacklisted");
        QTest::addColumn<qint64>("oldIgnore"); // -1: no entry before
        QTest::addColumn<int>("oldRetries");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<qint64>("ignore");
        QTest::addColumn<int>("finalStatus");
        QTest::addColumn<int>("category");

        const int normal = SyncFileItem::NormalError;
        const int soft = SyncFileItem::SoftError;
        const int blacklisted = SyncFileItem::BlacklistedError;
        // A soft error is counted but gets an ignore time of 0, so the item may be tried again in
        // the next run.
        QTest::newRow("soft error") << soft << 500 << false << qint64(-1) << 0 << true << qint64(0) << soft
                                    << int(Category::Normal);
        // The entry left by the row above, with time 0 and one retry, is the starting point here.
        // The second soft error in a row turns the status into a normal error, while the ignore
        // time stays 0.
        QTest::newRow("soft error again becomes normal")
            << soft << 500 << false << qint64(0) << 1 << true << qint64(0) << normal << int(Category::Normal);
        // This answer and the next one, 415, skip the growing steps: the very first failure is
        // already ignored for 86400 seconds, the full day.
        QTest::newRow("request too large")
            << normal << 413 << false << qint64(-1) << 0 << true << qint64(86400) << normal << int(Category::Normal);
        QTest::newRow("unsupported media type")
            << normal << 415 << false << qint64(-1) << 0 << true << qint64(86400) << normal << int(Category::Normal);
        // The usual step would be 3125 * 5 = 15625 seconds. For 403 it is cut to 3600, so a
        // permission granted later on the server takes effect within the hour. As there was an
        // entry before, the status ends as blacklisted.
        QTest::newRow("forbidden for an hour at most") << normal << 403 << false << qint64(3125) << 4 << true
                                                       << qint64(3600) << blacklisted << int(Category::Normal);
        // The ignore time starts at 25 like that of an ordinary error. What differs is the
        // category, which lets such entries be told apart from the others later.
        QTest::newRow("insufficient storage") << normal << 507 << false << qint64(-1) << 0 << true << qint64(25)
                                              << normal << int(Category::InsufficientRemoteStorage);
        QTest::newRow("detail error") << int(SyncFileItem::DetailError) << 500 << false << qint64(-1) << 0 << true
                                      << qint64(25) << int(SyncFileItem::DetailError) << int(Category::Normal);
        // With HTTP code 0 it is the _errorMayBeBlacklisted flag alone that gets the item stored.
        // The next row has the same status and code but no flag, and ends without an entry.
        QTest::newRow("flagged without HTTP code")
            << normal << 0 << true << qint64(-1) << 0 << true << qint64(25) << normal << int(Category::Normal);
        // An error that does not qualify for the blacklist does more than skip the update: it
        // removes the existing entry, so the 125 seconds and two retries are forgotten and a later
        // failure starts over.
        QTest::newRow("no HTTP code clears the entry")
            << normal << 0 << false << qint64(125) << 2 << false << qint64(0) << normal << int(Category::Normal);
        QTest::newRow("fatal error clears the entry")
            << int(SyncFileItem::FatalError) << 500 << false << qint64(125) << 2 << false << qint64(0)
            << int(SyncFileItem::FatalError) << int(Category::Normal);
    }

    void blacklistRules()
    {
        QFETCH(int, status);
        QFETCH(int, httpCode);
        QFETCH(bool, mayBeBlacklisted);
        QFETCH(qint64, oldIgnore);
        QFETCH(int, oldRetries);
        QFETCH(bool, stored);
        QFETCH(qint64, ignore);
        QFETCH(int, finalStatus);
        QFETCH(int, category);

        TemporaryJournal tmp;
        // The value -1 stands for no earlier entry. A time of 0 is a real entry, the trace of a
        // soft error, so the comparison has to include it.
        if (oldIgnore >= 0)
            QVERIFY(tmp.journal.setErrorBlacklistEntry(storedEntry(oldIgnore, oldRetries)));
        SyncFileItem item = failedItem(SyncFileItem::Status(status), quint16(httpCode));
        item._errorMayBeBlacklisted = mayBeBlacklisted;
        item._hasBlacklistEntry = oldIgnore >= 0;

        blacklistUpdate(&tmp.journal, item);
        const auto entry = tmp.journal.errorBlacklistEntry(item._file);
        QCOMPARE(entry.isValid(), stored);
        QCOMPARE(int(item._status), finalStatus);
        if (stored) {
            QCOMPARE(entry._ignoreDuration, ignore);
            // The count goes on from the stored entry. Rows without one have oldRetries 0 and so
            // expect 1, and the 403 row goes from 4 to 5.
            QCOMPARE(entry._retryCount, oldRetries + 1);
            QCOMPARE(int(entry._errorCategory), category);
        }
    }

    void blacklistWriteFailure()
    {
        // The item keeps its outcome; only the bookkeeping is lost, and said so.
        TemporaryJournal tmp;
        // A trigger can only be attached to an existing table, so the journal is opened by hand
        // before the statement runs on its database.
        QVERIFY(tmp.journal.open());
        // RAISE(ABORT) makes every insert into the blacklist table fail with the text "refused"
        // and undoes that statement. Reading still works, which the last check of this test needs.
        QVERIFY(JournalTestAccess::run(JournalTestAccess::database(tmp.journal),
            "CREATE TRIGGER refuse BEFORE INSERT ON blacklist BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        SyncFileItem item = failedItem(SyncFileItem::NormalError, 500);
        // The SQL layer and the journal say why.
        for (int i = 0; i < 2; ++i)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("\"refused\"")));
        // An expected message that does not arrive fails the test as well. These lines therefore
        // demand the warnings, and do not merely keep them out of the output.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Could not record the error blacklist entry of \"a/x\"")));
        blacklistUpdate(&tmp.journal, item);
        QCOMPARE(item._status, SyncFileItem::NormalError);
        QVERIFY(!tmp.journal.errorBlacklistEntry(item._file).isValid());
    }

    void blacklistTimeLimits_data()
    {
        QTest::addColumn<QByteArray>("minimum");
        QTest::addColumn<QByteArray>("maximum");
        QTest::addColumn<QList<qint64>>("durations");

        // A minimum of 60 is the first time, and the factor of five applies to it too: 60, then
        // 300.
        QTest::newRow("longer minimum") << QByteArray("60") << QByteArray() << QList<qint64> {60, 300};
        QTest::newRow("minimum below 26 ignored") << QByteArray("10") << QByteArray() << QList<qint64> {25, 125};
        // The second step would be 125 and is cut to 100; the third shows that the time then stays
        // at the limit.
        QTest::newRow("shorter maximum") << QByteArray() << QByteArray("100") << QList<qint64> {25, 100, 100};
        // When the two limits contradict each other, the minimum wins: 60 * 5 = 300 is cut, but to
        // 60 and not to 30.
        QTest::newRow("maximum below the minimum") << QByteArray("60") << QByteArray("30") << QList<qint64> {60, 60};
        // A negative maximum is dropped in favour of the default, so the second step of 125 passes
        // uncut. Taken literally, it would have held the time at the minimum of 25.
        QTest::newRow("unusable maximum") << QByteArray() << QByteArray("-5") << QList<qint64> {25, 125};
    }

    void blacklistTimeLimits()
    {
        QFETCH(QByteArray, minimum);
        QFETCH(QByteArray, maximum);
        QFETCH(QList<qint64>, durations);

        // The limits are read once per process: each row runs in a fresh one.
        if (!TestHelpers::isChildRun()) {
            // The macro below sets one variable, so the other travels through the environment of
            // this process, which the child inherits. A null value has to unset it, or the minimum
            // of an earlier row, such as 10, would still be there in the next one. In the child
            // the value has already arrived and is left alone.
            if (minimum.isNull())
                qunsetenv("BRIVEL_BLACKLIST_TIME_MIN");
            else
                qputenv("BRIVEL_BLACKLIST_TIME_MIN", minimum);
        }
        MERRIXDESK_RUN_IN_CHILD_PROCESS(QStringLiteral("BRIVEL_BLACKLIST_TIME_MAX"), maximum);

        // From here on the code relies on running in the child, where the limits have not been
        // read yet.
        TemporaryJournal tmp;
        for (int attempt = 0; attempt < durations.size(); ++attempt) {
            SyncFileItem item = failedItem(SyncFileItem::NormalError, 500);
            item._hasBlacklistEntry = attempt > 0;
            blacklistUpdate(&tmp.journal, item);
            QCOMPARE(tmp.journal.errorBlacklistEntry(item._file)._ignoreDuration, durations.at(attempt));
        }
    }

    void successReleasesTheBlacklist()
    {
        // A moved item that succeeds clears the entries of its new and its old path.
        Fixture fixture;
        for (const QString &path : {QStringLiteral("a/x"), QStringLiteral("b/x")}) {
            auto entry = storedEntry(25, 1);
            entry._path = path;
            QVERIFY(fixture.journal.setErrorBlacklistEntry(entry));
        }
        // The item carries its new path in _file and its old one in _originalFile. An entry left
        // under either would go on counting against a file that is in order again.
        const auto item = makeItem(QStringLiteral("b/x"), TIRVO_INSTRUCTION_SYNC, SyncFileItem::Up);
        item->_originalFile = QStringLiteral("a/x");
        item->_hasBlacklistEntry = true;

        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QVERIFY(!fixture.journal.errorBlacklistEntry(QStringLiteral("a/x")).isValid());
        QVERIFY(!fixture.journal.errorBlacklistEntry(QStringLiteral("b/x")).isValid());
    }

    void finalStatusAndText_data()
    {
        // The job is ended with the text "boom" in every row, so "finalText" shows whether that
        // text was used, joined to an earlier one or dropped.
        QTest::addColumn<bool>("restoration");
        QTest::addColumn<QString>("earlierText");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("finalStatus");
        QTest::addColumn<QString>("finalText");

        // A restoration that works ends with its own status in place of Success, and the text
        // given to done is dropped: nothing is left to explain to the user.
        QTest::newRow("restored") << true << QString() << int(SyncFileItem::Success) << int(SyncFileItem::Restoration)
                                  << QString();
        QTest::newRow("restored after a conflict")
            << true << QString() << int(SyncFileItem::Conflict) << int(SyncFileItem::Restoration) << QString();
        // Both reasons matter here: the earlier text says why the change had to be undone, and the
        // new one why undoing it failed. They are joined as the earlier text, "; Restoration
        // Failed: " and "boom".
        QTest::newRow("restoration failed")
            << true << QStringLiteral("Not allowed") << int(SyncFileItem::NormalError) << int(SyncFileItem::NormalError)
            << QStringLiteral("Not allowed; Restoration Failed: boom");
        QTest::newRow("plain failure") << false << QString() << int(SyncFileItem::NormalError)
                                       << int(SyncFileItem::NormalError) << QStringLiteral("boom");
        // Outside a restoration the texts are not joined. One that is already set on the item
        // stays, since it was recorded closer to the cause.
        QTest::newRow("an earlier text wins") << false << QStringLiteral("earlier") << int(SyncFileItem::NormalError)
                                              << int(SyncFileItem::NormalError) << QStringLiteral("earlier");
    }

    void finalStatusAndText()
    {
        QFETCH(bool, restoration);
        QFETCH(QString, earlierText);
        QFETCH(int, status);
        QFETCH(int, finalStatus);
        QFETCH(QString, finalText);

        Fixture fixture;
        const auto item = makeItem(QStringLiteral("f"), TIRVO_INSTRUCTION_SYNC, SyncFileItem::Down);
        item->_isRestoration = restoration;
        item->setErrorString(earlierText);
        // The job is created but not started; the test calls done itself. That keeps the outcome
        // free of whatever the job would do, and leaves done as the sole source of the signals
        // counted below.
        std::unique_ptr<PropagateItemJob> job(fixture.propagator->createJob(item));
        QSignalSpy completed(fixture.propagator.get(), &BrivelPropagator::itemCompleted);
        QSignalSpy finished(job.get(), &PropagatorJob::finished);

        job->done(SyncFileItem::Status(status), QStringLiteral("boom"), ErrorCategory::GenericError);
        QCOMPARE(int(item->_status), finalStatus);
        QCOMPARE(item->errorString(), finalText);
        QCOMPARE(completed.count(), 1);
        QCOMPARE(completed.first().at(1).value<ErrorCategory>(), ErrorCategory::GenericError);
        QCOMPARE(finished.count(), 1);
        // The finished signal carries the status that done settled on, not the one passed in: the
        // first row passes Success and expects Restoration here. A parent job that listens to this
        // signal thus sees the same status as the item.
        QCOMPARE(int(finished.first().first().value<SyncFileItem::Status>()), finalStatus);
    }

    void doneReportsOnce()
    {
        Fixture fixture;
        const auto item = makeItem(QStringLiteral("f"), TIRVO_INSTRUCTION_SYNC, SyncFileItem::Down);
        std::unique_ptr<PropagateItemJob> job(fixture.propagator->createJob(item));
        QSignalSpy completed(fixture.propagator.get(), &BrivelPropagator::itemCompleted);
        job->done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
        // The second call is logged and otherwise has no effect: no second signal, no changed
        // status and no text. Without that guard a late network reply could turn a finished
        // success into an error and have the item counted twice.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("done called twice for f")));
        job->done(SyncFileItem::NormalError, QStringLiteral("late"), ErrorCategory::GenericError);
        QCOMPARE(completed.count(), 1);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QVERIFY(item->errorString().isEmpty());
    }

    void confirmedTransfersReportedOnceCommitted_data()
    {
        QTest::addColumn<QStringList>("failing");
        // 3600000 milliseconds are one hour, far beyond the length of the test, so in those rows
        // the wait has to end for another reason. With 0 the wait is over as soon as the event
        // loop runs.
        QTest::addColumn<int>("delayMsec");
        // The items reported after each of the three jobs, which run at once, ended in turn.
        QTest::addColumn<QList<QStringList>>("reported");
        // Confirmed jobs wait while requests are in flight; the last one ends them all after one
        // commit.
        QTest::newRow("confirmations share a commit")
            << QStringList() << 3600000 << QList<QStringList> {{}, {}, {"a", "b", "c"}};
        // The report of another item commits the waiting records first; the confirmed jobs wait on.
        QTest::newRow("a failure reported meanwhile")
            << QStringList {"b"} << 3600000 << QList<QStringList> {{}, {"b"}, {"b", "a", "c"}};
        // The delay ends the wait while requests are still in flight.
        QTest::newRow("the wait has a limit")
            << QStringList() << 0 << QList<QStringList> {{"a"}, {"a", "b"}, {"a", "b", "c"}};
    }

    void confirmedTransfersReportedOnceCommitted()
    {
        QFETCH(QStringList, failing);
        QFETCH(int, delayMsec);
        QFETCH(QList<QStringList>, reported);
        const Timings::Override delay(
            TestHelpers::withInterval(&Timings::confirmedTransferReportDelay, std::chrono::milliseconds(delayMsec)));
        Fixture fixture;
        // Jobs stay in flight until finishOldest ends them, so the test decides how many are still
        // running when each confirmation comes in.
        fixture.log.finish = JobLog::Finish::Manual;
        fixture.log.confirmsTransfers = true;
        const QStringList names {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        SyncFileItemVector items;
        for (const QString &name : names) {
            items.append(makeItem(name, TIRVO_INSTRUCTION_NEW, SyncFileItem::Up));
            if (failing.contains(name))
                fixture.log.outcomes.insert(name, SyncFileItem::NormalError);
        }
        // Whenever an item is reported, the record of every job confirmed so far is committed: a
        // kill at that moment would keep it.
        QStringList reports;
        // The record is looked up through the path of the database file and not through the
        // journal object, whose own connection would also see rows that are not committed yet. A
        // failing QVERIFY2 leaves only this lambda: the failure is recorded, but the test function
        // runs on.
        connect(fixture.propagator.get(), &BrivelPropagator::itemCompleted, this, [&](const SyncFileItemPtr &item) {
            reports.append(item->_file);
            for (const QString &name : std::as_const(fixture.log.completed)) {
                if (!failing.contains(name))
                    QVERIFY2(committedRecord(fixture.journal.databaseFilePath(), name).isValid(), qPrintable(name));
            }
        });
        QSignalSpy finished(fixture.propagator.get(), &BrivelPropagator::finished);
        fixture.propagator->start(sorted(items));
        // All three jobs have to be in flight before the first one ends. With fewer, the first
        // confirmation could already be the last job running and be reported at once.
        QVERIFY(TestHelpers::waitUntil([&] { return fixture.log.running.size() == names.size(); }));

        for (qsizetype i = 0; i < names.size(); ++i) {
            fixture.log.finishOldest();
            // QTRY_COMPARE is content with the first match, and after the first job the expected
            // list is often still empty. The passes of the event loop give a report that comes too
            // early the chance to show up before the lists are compared.
            for (int pass = 0; pass < 3; ++pass)
                QCoreApplication::processEvents();
            QTRY_COMPARE(reports, reported.at(i));
        }
        QVERIFY(TestHelpers::waitUntil([&finished] { return finished.count() > 0; }));
        // The confirmed items have a committed record by the end of the run, and the failed one
        // has none, so the next run will see it as still to be done.
        for (const QString &name : names)
            QCOMPARE(committedRecord(fixture.journal.databaseFilePath(), name).isValid(), !failing.contains(name));
    }

    void jobsWaitingForACommitShareIt_data()
    {
        // "called" lists, after each job has asked, the jobs answered so far. In the first row "a"
        // waits alone against two others. With "b" two wait against one, so both are answered. "c"
        // is then alone against "a" and "b", which are still in flight, and stays out of the third
        // list. That makes two commits, against three when each job is answered on its own.
        QTest::addColumn<int>("delayMsec");
        QTest::addColumn<QList<QStringList>>("called");
        QTest::addColumn<int>("commits");

        // The first job waits while the other two are in flight; once the waiting jobs are as many
        // as those in flight, one commit answers them, in the order they asked. The last waits
        // until a job in flight ends.
        QTest::newRow("waiting jobs share a commit") << 3600000 << QList<QStringList> {{}, {"a", "b"}, {"a", "b"}} << 2;
        // The delay ends the wait while other jobs are still in flight.
        QTest::newRow("the wait has a limit") << 0 << QList<QStringList> {{"a"}, {"a", "b"}, {"a", "b", "c"}} << 3;
    }

    void jobsWaitingForACommitShareIt()
    {
        QFETCH(int, delayMsec);
        QFETCH(QList<QStringList>, called);
        QFETCH(int, commits);
        const Timings::Override delay(
            TestHelpers::withInterval(&Timings::confirmedTransferReportDelay, std::chrono::milliseconds(delayMsec)));
        Fixture fixture;
        fixture.log.finish = JobLog::Finish::Manual;
        SyncFileItemVector items;
        for (const QString &name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
            items.append(makeItem(name, TIRVO_INSTRUCTION_NEW, SyncFileItem::Up));
        fixture.propagator->start(sorted(items));
        QVERIFY(TestHelpers::waitUntil([&] { return fixture.log.running.size() == items.size(); }));
        // This is a copy, because log.running changes as jobs end. The QPointer entries become
        // null when a job is deleted, and the loop below uses them before the first job is ended.
        const QList<QPointer<ScriptedJob>> jobs = fixture.log.running;
        // Starting the run may already have committed something, so the test compares the
        // difference to this count and not the total.
        const quint64 commitsBefore = fixture.propagator->journalCommits();

        // Each job writes its item's record, then asks to go on once it is committed.
        QStringList answered;
        for (qsizetype i = 0; i < jobs.size(); ++i) {
            const SyncFileItemPtr item = jobs.at(i)->_item;
            QVERIFY(bool(fixture.propagator->updateMetadata(*item)));
            // The commit count is read after the record has been written. Any commit that raises
            // it therefore includes that record, while a count taken before the write could be
            // passed by a commit without it. The item is captured by value, since the callback may
            // run after this round of the loop has ended.
            fixture.propagator->whenCommittedSince(fixture.propagator->journalCommits(), jobs.at(i), [&, item] {
                QVERIFY2(committedRecord(fixture.journal.databaseFilePath(), item->_file).isValid(),
                    qPrintable(item->_file));
                answered.append(item->_file);
            });
            for (int pass = 0; pass < 3; ++pass)
                QCoreApplication::processEvents();
            QCOMPARE(answered, called.at(i));
        }
        // In the first row "c" is still waiting here. Ending "a" leaves one other job in flight
        // against one waiting, which brings the second commit. The check for running jobs keeps
        // the loop from spinning for ever if an answer never comes; the comparison below then
        // fails instead.
        while (!fixture.log.running.isEmpty() && answered.size() < jobs.size()) {
            fixture.log.finishOldest();
            for (int pass = 0; pass < 3; ++pass)
                QCoreApplication::processEvents();
        }
        QCOMPARE(answered, QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        // Compared before the remaining jobs are ended, since their end may cause further commits
        // that do not belong to the waiting jobs.
        QCOMPARE(fixture.propagator->journalCommits() - commitsBefore, quint64(commits));
        while (!fixture.log.running.isEmpty())
            fixture.log.finishOldest();
    }

    void errorsDuringAnAbortAreSoft_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("normal error") << int(SyncFileItem::NormalError);
        QTest::newRow("fatal error") << int(SyncFileItem::FatalError);
    }

    void errorsDuringAnAbortAreSoft()
    {
        QFETCH(int, status);
        Fixture fixture;
        const auto item = makeItem(QStringLiteral("f"), TIRVO_INSTRUCTION_SYNC, SyncFileItem::Down);
        item->_httpErrorCode = 500;
        std::unique_ptr<PropagateItemJob> job(fixture.propagator->createJob(item));
        QSignalSpy finished(fixture.propagator.get(), &BrivelPropagator::finished);
        // The flag is set directly instead of calling abort, so nothing else has happened to the
        // propagator and a finished signal could come only from the way done treats the error.
        fixture.propagator->_abortRequested = true;

        job->done(SyncFileItem::Status(status), QStringLiteral("aborted"), ErrorCategory::GenericError);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        // Counted, not held back, and no second abort.
        const auto entry = fixture.journal.errorBlacklistEntry(item->_file);
        QCOMPARE(entry._retryCount, 1);
        // Outside an abort a first error with HTTP code 500 would be ignored for 25 seconds. An
        // error caused by stopping says nothing about the file, so it is handled as the soft error
        // of blacklistRules, with a time of 0, and the item can be tried again at once.
        QCOMPARE(entry._ignoreDuration, 0);
        QVERIFY(finished.isEmpty());
    }

    void clientStatusEvents_data()
    {
        // Status, direction and HTTP code together pick the event, and for uploads also the
        // exception named by the server. The value -1 stands for no event and is compared as a
        // plain number in the test.
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<QString>("exceptionName");
        QTest::addColumn<QString>("exceptionMessage");
        QTest::addColumn<int>("event"); // -1: none

        const int up = SyncFileItem::Up;
        const int down = SyncFileItem::Down;
        const int normal = SyncFileItem::NormalError;
        // The backslashes are doubled for the C++ literal; the string itself has single ones, as
        // in the class name a server sends.
        const QString mediaType = QStringLiteral("Qiv\\DAV\\Exception\\UnsupportedMediaType");
        QTest::newRow("success") << int(SyncFileItem::Success) << down << 200 << QString() << QString() << -1;
        QTest::newRow("no content") << int(SyncFileItem::Success) << up << 204 << QString() << QString() << -1;
        QTest::newRow("invalid name") << int(SyncFileItem::FileNameInvalid) << down << 0 << QString() << QString()
                                      << int(ClientStatusReportingStatus::DownloadErrorConflictInvalidCharacters);
        // A clash of names is reported for a download, under the same event as an invalid name.
        // The next row has the same status for an upload and gives no event.
        QTest::newRow("name clash, download")
            << int(SyncFileItem::FileNameClash) << down << 0 << QString() << QString()
            << int(ClientStatusReportingStatus::DownloadErrorConflictInvalidCharacters);
        QTest::newRow("name clash, upload")
            << int(SyncFileItem::FileNameClash) << up << 0 << QString() << QString() << -1;
        QTest::newRow("download failed") << normal << down << 500 << QString() << QString()
                                         << int(ClientStatusReportingStatus::DownloadErrorServerError);
        // The HTTP code counts even though the item's status is Success: 200 and 204 pass without
        // an event, while 202 is reported as a server error.
        QTest::newRow("accepted is no success") << int(SyncFileItem::Success) << down << 202 << QString() << QString()
                                                << int(ClientStatusReportingStatus::DownloadErrorServerError);
        QTest::newRow("upload failed") << normal << up << 500 << QString() << QString()
                                       << int(ClientStatusReportingStatus::UploadErrorServerError);
        // A virus is reported when all of these agree: an upload, the code 415 or 400, the
        // exception for an unsupported media type, and the word "virus" in the message, in upper
        // or lower case. The rows below change one of them at a time and fall back to the general
        // upload error.
        QTest::newRow("virus found") << normal << up << 415 << mediaType << QStringLiteral("A VIRUS was found")
                                     << int(ClientStatusReportingStatus::UploadResultVirusDetected);
        QTest::newRow("virus found, bad request") << normal << up << 400 << mediaType << QStringLiteral("virus")
                                                  << int(ClientStatusReportingStatus::UploadResultVirusDetected);
        QTest::newRow("other exception") << normal << up << 415 << QStringLiteral("Qiv\\DAV\\Exception\\Forbidden")
                                         << QStringLiteral("virus")
                                         << int(ClientStatusReportingStatus::UploadErrorServerError);
        QTest::newRow("no virus") << normal << up << 415 << mediaType << QStringLiteral("wrong type")
                                  << int(ClientStatusReportingStatus::UploadErrorServerError);
        QTest::newRow("virus, other status") << normal << up << 403 << mediaType << QStringLiteral("virus")
                                             << int(ClientStatusReportingStatus::UploadErrorServerError);
    }

    void clientStatusEvents()
    {
        QFETCH(int, status);
        QFETCH(int, direction);
        QFETCH(int, httpCode);
        QFETCH(QString, exceptionName);
        QFETCH(QString, exceptionMessage);
        QFETCH(int, event);

        SyncFileItem item;
        item._status = SyncFileItem::Status(status);
        item._direction = SyncFileItem::Direction(direction);
        item._httpErrorCode = quint16(httpCode);
        item.setErrorExceptionName(exceptionName);
        item.setErrorExceptionMessage(exceptionMessage);
        // The function is static and works on the item alone, so neither a propagator nor a
        // journal is needed. It returns something like an optional, empty when there is nothing to
        // report.
        const auto reported = PropagateItemJob::clientStatusFor(item);
        QCOMPARE(reported ? int(*reported) : -1, event);
    }

    void freeSpaceLimits_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("freeLimit");
        QTest::addColumn<qint64>("criticalLimit");

        const QString free = QStringLiteral("BRIVEL_FREE_SPACE_BYTES");
        const QString critical = QStringLiteral("BRIVEL_CRITICAL_FREE_SPACE_BYTES");
        // The free space limit is 1000000000 bytes by default and the critical one 512000000. The
        // rule to keep is that the critical limit lies between 0 and the free space limit.
        QTest::newRow("defaults") << free << QByteArray() << qint64(1000000000) << qint64(512000000);
        // Lowering one limit moves the other: the default critical limit of 512000000 would lie
        // above 2000, so it is cut to 2000 as well.
        QTest::newRow("free space set") << free << QByteArray("2000") << qint64(2000) << qint64(2000);
        QTest::newRow("unusable value") << free << QByteArray("lots") << qint64(1000000000) << qint64(512000000);
        QTest::newRow("critical space set") << critical << QByteArray("7000") << qint64(1000000000) << qint64(7000);
        // The critical limit gives way, not the free space limit: 5000000000 is cut to 1000000000.
        QTest::newRow("critical above free space")
            << critical << QByteArray("5000000000") << qint64(1000000000) << qint64(1000000000);
        QTest::newRow("negative critical space") << critical << QByteArray("-5") << qint64(1000000000) << qint64(0);
    }

    void freeSpaceLimits()
    {
        QFETCH(QString, variable);
        QFETCH(QByteArray, value);
        QFETCH(qint64, freeLimit);
        QFETCH(qint64, criticalLimit);

        MERRIXDESK_RUN_IN_CHILD_PROCESS(variable, value);
        QCOMPARE(freeSpaceLimit(), freeLimit);
        QCOMPARE(criticalFreeSpaceLimit(), criticalLimit);
    }

    void diskSpaceCheck_data()
    {
        QTest::addColumn<QByteArray>("freeLimit");
        QTest::addColumn<QByteArray>("criticalLimit");
        QTest::addColumn<bool>("localFolderExists");
        QTest::addColumn<qint64>("download"); // bytes a running download will still write; 0: none
        QTest::addColumn<int>("state");

        // Two to the power of 62 still fits into a qint64 and exceeds the free space of any real
        // disk. The rows therefore give the same result on every machine, whatever its disk holds.
        const QByteArray huge = QByteArray::number(qint64(1) << 62);
        QTest::newRow("enough") << QByteArray("0") << QByteArray("0") << true << qint64(0)
                                << int(BrivelPropagator::DiskSpaceEnough);
        QTest::newRow("below critical") << huge << huge << true << qint64(0)
                                        << int(BrivelPropagator::DiskSpaceBelowCritical);
        // The disk itself has more than one byte free, but the running download will still write
        // 2^62 bytes. What would be left is far below the limit, so the state is low. It is not
        // critical, as that limit is 0.
        QTest::newRow("low after running downloads")
            << QByteArray("1") << QByteArray("0") << true << (qint64(1) << 62) << int(BrivelPropagator::DiskSpaceLow);
        QTest::newRow("small running download")
            << QByteArray("1") << QByteArray("0") << true << qint64(1000) << int(BrivelPropagator::DiskSpaceEnough);
        // With these limits any known amount of free space would count as below critical. As the
        // folder is gone the amount cannot be found out, and the check then answers "enough"
        // rather than stopping every download.
        QTest::newRow("free space unknown")
            << huge << huge << false << qint64(0) << int(BrivelPropagator::DiskSpaceEnough);
    }

    void diskSpaceCheck()
    {
        QFETCH(QByteArray, freeLimit);
        QFETCH(QByteArray, criticalLimit);
        QFETCH(bool, localFolderExists);
        QFETCH(qint64, download);
        QFETCH(int, state);

        // The check needs both limits, and the macro sets one of them. The other goes through the
        // environment the child inherits; in the child it is already there.
        if (!TestHelpers::isChildRun())
            qputenv("BRIVEL_FREE_SPACE_BYTES", freeLimit);
        MERRIXDESK_RUN_IN_CHILD_PROCESS(QStringLiteral("BRIVEL_CRITICAL_FREE_SPACE_BYTES"), criticalLimit);

        Fixture fixture;
        if (!localFolderExists)
            QVERIFY(QDir(fixture.localPath).removeRecursively());
        // Ended by hand, the download stays in flight during the check. A finished one would have
        // no bytes left to write, and the rows with a download would test nothing.
        fixture.log.finish = JobLog::Finish::Manual;
        if (download > 0) {
            fixture.propagator->start(
                {makeItem(QStringLiteral("big"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Down, ItemTypeFile, download)});
            // The job starts from the event loop, so the test waits for it before it asks for the
            // disk space.
            QTRY_COMPARE(fixture.log.started.size(), 1);
        }
        QCOMPARE(int(fixture.propagator->diskSpaceCheck()), state);
    }

    void metadataUpdate_data()
    {
        // -1 makes the placeholder step fail with a text; other values are passed on as its
        // result. A locked file is still a success here: the caller gets "Locked" and decides what
        // that means for the item. In the error row "result" is a filler.
        QTest::addColumn<int>("answer"); // -1: an error
        QTest::addColumn<bool>("success");
        QTest::addColumn<int>("result");

        QTest::newRow("converted") << int(Vfs::ConvertToPlaceholderResult::Ok) << true
                                   << int(Vfs::ConvertToPlaceholderResult::Ok);
        QTest::newRow("locked") << int(Vfs::ConvertToPlaceholderResult::Locked) << true
                                << int(Vfs::ConvertToPlaceholderResult::Locked);
        QTest::newRow("placeholder error") << -1 << false << 0;
    }

    void metadataUpdate()
    {
        QFETCH(int, answer);
        QFETCH(bool, success);
        QFETCH(int, result);

        Fixture fixture;
        const QString path = fixture.localPath + QStringLiteral("f.txt");
        QFile file(path);
        // The file has to exist, even if empty, because the record also holds its inode, which is
        // compared below.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        quint64 inode = 0;
        QVERIFY(FileSystem::getInode(path, &inode));

        ScriptedVfs vfs;
        if (answer < 0)
            vfs.answer = QStringLiteral("placeholder refused");
        else
            vfs.answer = Vfs::ConvertToPlaceholderResult(answer);
        const auto item = makeItem(QStringLiteral("f.txt"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Down);
        // The static form takes the folder, the mode and the journal as arguments, so the scripted
        // mode can be passed in without changing the options of the fixture's propagator.
        const auto updated = BrivelPropagator::staticUpdateMetadata(
            *item, fixture.localPath, &vfs, &fixture.journal, Vfs::AllMetadata);
        QCOMPARE(bool(updated), success);
        if (success)
            QCOMPARE(int(*updated), result);
        else
            QCOMPARE(updated.error(), QStringLiteral("placeholder refused"));

        // The journal row is written first, whatever the placeholder says.
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal.getFileRecord(QByteArray("f.txt"), &record));
        QVERIFY(record.isValid());
        // The inode comes from the local file, while etag and modification time come from the
        // item. Together they show that the row was filled from both sources.
        QCOMPARE(record._inode, inode);
        QCOMPARE(record._etag, item->_etag);
        QCOMPARE(record._modtime, item->_modtime);
    }

    void metadataUpdateJournalFailure()
    {
        Fixture fixture;
        QVERIFY(fixture.journal.open());
        QVERIFY(JournalTestAccess::run(JournalTestAccess::database(fixture.journal),
            "CREATE TRIGGER refuse BEFORE INSERT ON metadata BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        const auto item = makeItem(QStringLiteral("f.txt"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Down);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("refused")));
        const auto updated = fixture.propagator->updateMetadata(*item);
        QVERIFY(!updated);
        // The text is checked as well, because the test creates no f.txt: a failure for some other
        // reason must not pass for the refused insert.
        QVERIFY(updated.error().contains(QStringLiteral("refused")));
    }

    void ignoredItems_data()
    {
        // The rows show that the blacklist needs both an error instruction and the flag. The
        // ignored item has the flag too, yet leaves no entry.
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("mayBeBlacklisted");
        QTest::addColumn<int>("finalStatus");
        QTest::addColumn<bool>("blacklisted");

        QTest::newRow("ignored") << int(TIRVO_INSTRUCTION_IGNORE) << int(SyncFileItem::NoStatus) << true
                                 << int(SyncFileItem::FileIgnored) << false;
        QTest::newRow("error") << int(TIRVO_INSTRUCTION_ERROR) << int(SyncFileItem::NoStatus) << false
                               << int(SyncFileItem::NormalError) << false;
        QTest::newRow("error that may be blacklisted") << int(TIRVO_INSTRUCTION_ERROR) << int(SyncFileItem::NoStatus)
                                                       << true << int(SyncFileItem::NormalError) << true;
        // A status set before the run is more precise than the general one and is kept; the
        // defaults apply to items that still have NoStatus.
        QTest::newRow("status kept") << int(TIRVO_INSTRUCTION_IGNORE) << int(SyncFileItem::FileLocked) << false
                                     << int(SyncFileItem::FileLocked) << false;
    }

    void ignoredItems()
    {
        QFETCH(int, instruction);
        QFETCH(int, status);
        QFETCH(bool, mayBeBlacklisted);
        QFETCH(int, finalStatus);
        QFETCH(bool, blacklisted);

        Fixture fixture;
        const auto item = makeItem(QStringLiteral("x"), SyncInstructions(instruction), SyncFileItem::None);
        item->_status = SyncFileItem::Status(status);
        item->setErrorString(QStringLiteral("Reason"));
        item->_errorMayBeBlacklisted = mayBeBlacklisted;
        QSignalSpy completed(fixture.propagator.get(), &BrivelPropagator::itemCompleted);
        fixture.run({item});

        QCOMPARE(completed.count(), 1);
        QCOMPARE(int(item->_status), finalStatus);
        QCOMPARE(item->errorString(), QStringLiteral("Reason"));
        QCOMPARE(fixture.journal.errorBlacklistEntry(QStringLiteral("x")).isValid(), blacklisted);
    }

    void caseClashReportsTheServerName()
    {
        Fixture fixture;
        ConflictRecord clash;
        clash._path = "docs/Notes (case clash from 2024-04-05 101010).txt";
        clash._initialBasePath = "docs/notes.txt";
        // The record ties the local name of the clashing file to the name it has on the server.
        // The run finds it by the item's path and puts the server's name into _file, so the user
        // is told about the file they know and not about the local substitute.
        QVERIFY(fixture.journal.setCaseConflictRecord(clash));
        const auto item = makeItem(QString::fromUtf8(clash._path), TIRVO_INSTRUCTION_IGNORE, SyncFileItem::None);
        item->_status = SyncFileItem::FileNameClash;

        fixture.run({item});
        QCOMPARE(item->_status, SyncFileItem::FileNameClash);
        QCOMPARE(item->_file, QStringLiteral("docs/notes.txt"));
    }

    void placeholderStateRefresh()
    {
        Fixture fixture;
        const auto item = makeItem(QStringLiteral("p"), TIRVO_INSTRUCTION_UPDATE_VFS_METADATA, SyncFileItem::None);
        QSignalSpy touched(fixture.propagator.get(), &BrivelPropagator::touchedFile);
        // The "off" mode has no placeholders to refresh: logged, and the item still succeeds.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^error when updating VFS metadata")));
        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QCOMPARE(item->_status, SyncFileItem::Success);
        // The path is announced once even though the refresh itself fails, and as a full local
        // path rather than relative to the sync folder.
        QCOMPARE(touched.count(), 1);
        QCOMPARE(touched.first().first().toString(), fixture.localPath + QStringLiteral("p"));
    }

    void newLocalFolder_data()
    {
        QTest::addColumn<qint64>("modtime");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("error");

        QTest::newRow("with time") << qint64(1600000000) << int(SyncFileItem::Success) << QString();
        // A time of 0 is reported as an error but does not stop the work. The checks on the
        // folder's time and its record hold for this row too, both with 0.
        QTest::newRow("without time") << qint64(0) << int(SyncFileItem::NormalError)
                                      << QStringLiteral("Error updating metadata due to invalid modification time");
    }

    void newLocalFolder()
    {
        QFETCH(qint64, modtime);
        QFETCH(int, result);
        QFETCH(QString, error);

        Fixture fixture;
        const auto folder = makeFolder(QStringLiteral("L"), TIRVO_INSTRUCTION_NEW, SyncFileItem::Down);
        folder->_modtime = modtime;
        // The folder is put in place before the run, so that finishing it, which means setting its
        // time and writing its record, has something to act on.
        fixture.makeLocalFolders({folder});
        if (modtime == 0)
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^invalid modification time")));

        QCOMPARE(int(fixture.run({folder})), result);
        QCOMPARE(folder->errorString(), error);
        // The time is set and the record written in both cases.
        QCOMPARE(FileSystem::getModTime(fixture.localPath + QStringLiteral("L")), modtime);
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal.getFileRecord(QByteArray("L"), &record));
        QVERIFY(record.isValid());
        QCOMPARE(record._modtime, modtime);
        QCOMPARE(record._type, ItemTypeDirectory);
    }

    void folderPermissions_data()
    {
        // One letter out of W, D, N, V, C or K is enough to leave the folder writable. G, R and S
        // alone make it read only. When the permissions are unknown the folder is not locked, as
        // there is nothing to base that on.
        QTest::addColumn<QByteArray>("permissions");
        QTest::addColumn<bool>("writable");

        QTest::newRow("read only") << QByteArray("G") << false;
        QTest::newRow("read and reshare only") << QByteArray("GRS") << false;
        QTest::newRow("unknown permissions") << QByteArray() << true;
        QTest::newRow("may write") << QByteArray("GW") << true;
        QTest::newRow("may delete") << QByteArray("GD") << true;
        QTest::newRow("may rename") << QByteArray("GN") << true;
        QTest::newRow("may move") << QByteArray("GV") << true;
        QTest::newRow("may add files") << QByteArray("GC") << true;
        QTest::newRow("may add folders") << QByteArray("GK") << true;
    }

    void folderPermissions()
    {
        QFETCH(QByteArray, permissions);
        QFETCH(bool, writable);

        // A renamed folder: its old and its new path get the server's permissions.
        Fixture fixture;
        const auto folder = movedFolder(fixture);
        folder->_remotePerm = RemotePermissions::fromDbValue(permissions);
        const QString oldPath = fixture.localPath + QStringLiteral("old");
        const QString newPath = fixture.localPath + QStringLiteral("new");
        QVERIFY(QDir().mkpath(oldPath));
        // Both folders start in the opposite state of the one expected. Otherwise the comparison
        // would also pass if the run did not touch the permissions at all.
        for (const QString &path : {oldPath, newPath})
            QVERIFY(FileSystem::setFolderPermissions(
                path, writable ? FileSystem::FolderPermissions::ReadOnly : FileSystem::FolderPermissions::ReadWrite));
        QSignalSpy touched(fixture.propagator.get(), &BrivelPropagator::touchedFile);

        QCOMPARE(fixture.run({folder}), SyncFileItem::Success);
        QCOMPARE(ownerWritable(oldPath), writable);
        QCOMPARE(ownerWritable(newPath), writable);
        QVERIFY(touched.contains(QVariantList {oldPath}));
        QVERIFY(touched.contains(QVariantList {newPath}));
        // A read-only folder could keep the temporary directory from being removed, so both are
        // made writable again.
        for (const QString &path : {oldPath, newPath})
            FileSystem::setFolderPermissions(path, FileSystem::FolderPermissions::ReadWrite);
    }

    void folderMoveDropsOldRows_data()
    {
        QTest::addColumn<QString>("originalFile");
        QTest::addColumn<QStringList>("remaining");

        // "old" and "old/x" go, while "older" stays: the rows below a folder are matched with the
        // slash, not by the bare beginning of the name. "new" is the record the folder writes for
        // itself.
        QTest::newRow("moved") << QStringLiteral("old")
                               << QStringList({QStringLiteral("new"), QStringLiteral("older")});
        // Here the original path equals the target, so nothing has moved and no rows are dropped.
        // Deleting below the original path in this case would hit the folder's own current rows.
        QTest::newRow("same path") << QStringLiteral("new")
                                   << QStringList({QStringLiteral("new"), QStringLiteral("old"),
                                          QStringLiteral("old/x"), QStringLiteral("older")});
    }

    void folderMoveDropsOldRows()
    {
        QFETCH(QString, originalFile);
        QFETCH(QStringList, remaining);

        Fixture fixture;
        QVERIFY(storeRecords(fixture.journal, {"old", "old/x", "older"}));
        const auto folder = movedFolder(fixture, originalFile);

        QCOMPARE(fixture.run({folder}), SyncFileItem::Success);
        QStringList paths;
        fixture.journal.getFilesBelowPath(QByteArray(),
            [&paths](const SyncJournalFileRecord &record) { paths.append(QString::fromUtf8(record._path)); });
        // The journal returns the rows in its own order. Sorted, "old/x" comes before "older",
        // since the slash sorts before letters, and the expected lists are written in that order.
        paths.sort();
        QCOMPARE(paths, remaining);
    }

    void folderJournalFailures_data()
    {
        QTest::addColumn<QByteArray>("trigger");
        QTest::addColumn<QString>("error");

        // Each trigger breaks one of the two steps after a move: dropping the old rows, then
        // writing the new record. In the second row the deletion still works, so the error has to
        // come from the insert.
        QTest::newRow("old rows stay") << QByteArray("BEFORE DELETE ON metadata")
                                       << QStringLiteral("Could not delete file old from local DB");
        QTest::newRow("record not written")
            << QByteArray("BEFORE INSERT ON metadata") << QStringLiteral("Error updating metadata: ");
    }

    void folderJournalFailures()
    {
        QFETCH(QByteArray, trigger);
        QFETCH(QString, error);

        Fixture fixture;
        const auto folder = movedFolder(fixture);
        const auto later = makeFolder(QStringLiteral("z"), TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Up);
        // The row has to be stored before the trigger exists, or the insert trigger would refuse
        // it. It is needed as well: a delete trigger fires per row, so without "old" in the table
        // nothing would fail.
        QVERIFY(storeRecords(fixture.journal, {"old"}));
        QVERIFY(JournalTestAccess::run(JournalTestAccess::database(fixture.journal),
            "CREATE TRIGGER refuse " + trigger + " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("refused")));

        // A journal that cannot record the folder ends the run at once: no folder deletion follows.
        QCOMPARE(fixture.run({folder, later}), SyncFileItem::FatalError);
        QCOMPARE(folder->_status, SyncFileItem::FatalError);
        // Only the beginning is compared, since the text may go on with the reason given by the
        // database.
        QVERIFY2(folder->errorString().startsWith(error), qPrintable(folder->errorString()));
        QVERIFY(!fixture.log.started.contains(QStringLiteral("z")));
    }

    void lockedFolderMetadata()
    {
        Fixture fixture;
        auto vfs = QSharedPointer<ScriptedVfs>::create();
        vfs->answer = Vfs::ConvertToPlaceholderResult::Locked;
        SyncOptions options;
        options._vfs = vfs;
        // Set before the run, so that the folder job converts its placeholder through the scripted
        // mode and gets "Locked" back.
        fixture.propagator->setSyncOptions(options);
        const auto folder = makeFolder(QStringLiteral("d"), TIRVO_INSTRUCTION_UPDATE_METADATA, SyncFileItem::None);
        fixture.makeLocalFolders({folder});

        QCOMPARE(fixture.run({folder}), SyncFileItem::Success);
        // The locked folder ends as a soft error on the item, so it is tried again, while the run
        // as a whole still counts as a success.
        QCOMPARE(folder->_status, SyncFileItem::SoftError);
        QCOMPARE(folder->errorString(), QStringLiteral("File is currently in use"));
    }

    void unsyncedChildKeepsFolderRecords()
    {
        // A case clash inside a/b: neither a/b nor a records its new state, so the next run lists them
        // again; the sibling c does.
        Fixture fixture;
        const auto top = makeFolder(QStringLiteral("a"), TIRVO_INSTRUCTION_UPDATE_METADATA, SyncFileItem::None);
        const auto inner = makeFolder(QStringLiteral("a/b"), TIRVO_INSTRUCTION_UPDATE_METADATA, SyncFileItem::None);
        const auto clash = makeItem(QStringLiteral("a/b/X"), TIRVO_INSTRUCTION_IGNORE, SyncFileItem::None);
        clash->_status = SyncFileItem::FileNameClash;
        const auto sibling = makeFolder(QStringLiteral("c"), TIRVO_INSTRUCTION_UPDATE_METADATA, SyncFileItem::None);
        fixture.makeLocalFolders({top, inner, sibling});

        QCOMPARE(fixture.run({top, inner, clash, sibling}), SyncFileItem::Success);
        // The mark climbs from the file to a/b and on to a. It has to reach every folder above the
        // clash: if a were recorded as up to date, the next run could skip it and not get down to
        // a/b any more.
        QVERIFY(inner->_hasNameClashChild);
        QVERIFY(top->_hasNameClashChild);
        for (const char *path : {"a", "a/b"}) {
            SyncJournalFileRecord record;
            QVERIFY(fixture.journal.getFileRecord(QByteArray(path), &record));
            QVERIFY2(!record.isValid(), path);
        }
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal.getFileRecord(QByteArray("c"), &record));
        // The sibling proves that records are normally written in this run, so the missing ones
        // for a and a/b are due to the clash.
        QVERIFY(record.isValid());
    }

    void rootResult_data()
    {
        // "deletionRuns" tells whether the removal of the folder "gone" is started after the file
        // has ended. Folder deletions come last, and an ordinary error does not hold them back; a
        // fatal one does.
        QTest::addColumn<int>("fileStatus");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("deletionRuns");

        QTest::newRow("all fine") << int(SyncFileItem::Success) << int(SyncFileItem::Success) << true;
        QTest::newRow("an error, then the deletions")
            << int(SyncFileItem::NormalError) << int(SyncFileItem::NormalError) << true;
        QTest::newRow("a fatal error ends the run")
            << int(SyncFileItem::FatalError) << int(SyncFileItem::FatalError) << false;
    }

    void rootResult()
    {
        QFETCH(int, fileStatus);
        QFETCH(int, result);
        QFETCH(bool, deletionRuns);

        Fixture fixture;
        // The scripted job of "f" ends with this status, and the status of the whole run has to
        // follow from it.
        fixture.log.outcomes.insert(QStringLiteral("f"), SyncFileItem::Status(fileStatus));
        QCOMPARE(int(fixture.run({makeItem(QStringLiteral("f"), TIRVO_INSTRUCTION_SYNC, SyncFileItem::Up),
                     makeFolder(QStringLiteral("gone"), TIRVO_INSTRUCTION_REMOVE, SyncFileItem::Up)})),
            result);
        QCOMPARE(fixture.log.started.contains(QStringLiteral("gone")), deletionRuns);
    }
};

// The main function creates a QCoreApplication, which is enough for the timers and queued signals
// used here and needs no display. The include below it is required because the class with Q_OBJECT
// is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestPropagatorCompletion)
#include "testpropagatorcompletion.moc"
