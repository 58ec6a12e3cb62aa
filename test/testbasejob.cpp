// The job base: one completion per job, the outcome it carries to every re-emitted signal, and the
// deletion that follows it.
#include "network/basejob.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;

namespace {

/// A job kind with completion signals of its own, as the jobs that moved onto the base have.
class ExampleJob : public BaseJob
{
    Q_OBJECT
public:
    using BaseJob::BaseJob;

    // These wrappers open the base's completion and error calls to the tests, which then play the
    // part of a job's own network code.
    void succeed() { emitResult(); }
    void fail(int code, const QString &message)
    {
        // The error has to be recorded first, because receivers read the outcome while emitResult
        // is still running.
        setError(code, message);
        emitResult();
    }
    // Records an error without completing the job, so that startOver can still take it back.
    void recordFailure(int code, const QString &message) { setError(code, message); }
    void startOver() { clearError(); }

Q_SIGNALS:
    void finished(int code, const QString &message);
    void succeeded();

private:
    // The base calls this during emitResult, after its own result signal. A failure emits finished
    // alone and returns early; a success emits finished and then succeeded.
    void emitFinishedSignals() override
    {
        const HttpResult<void> result = outcome();
        if (!result) {
            Q_EMIT finished(result.error().code, result.error().message);
            return;
        }
        // A successful outcome carries no status of its own, so a fixed 200 is reported.
        Q_EMIT finished(200, QString());
        Q_EMIT succeeded();
    }
};

// Deletes at once everything that deleteLater has queued, for any object. Tests can thus check the
// state before and after deletion without running an event loop.
void processDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TestBaseJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Code 0 stands for success and is reported as 200; other codes must pass through unchanged,
    // negative ones included.
    void outcomeReachesEverySignal_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("reportedCode");
        QTest::newRow("success") << 0 << QString() << 200;
        QTest::newRow("failure") << 404 << QStringLiteral("not there") << 404;
        // A failure without an HTTP status is a failure all the same.
        QTest::newRow("failure without status") << -1 << QStringLiteral("broken") << -1;
    }

    void outcomeReachesEverySignal()
    {
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(int, reportedCode);

        auto *job = new ExampleJob;
        QStringList order;
        HttpResult<void> seenInResult;
        // A check that fails in here leaves just the lambda. The entry "result" is then missing
        // from the order list, so the comparison at the end fails too.
        connect(job, &BaseJob::result, this, [&](BaseJob *finishedJob) {
            QCOMPARE(finishedJob, job);
            QVERIFY(finishedJob->isFinished());
            seenInResult = finishedJob->outcome();
            order.append(QStringLiteral("result"));
        });
        QSignalSpy finished(job, &ExampleJob::finished);
        connect(job, &ExampleJob::finished, this, [&order] { order.append(QStringLiteral("finished")); });
        connect(job, &ExampleJob::succeeded, this, [&order] { order.append(QStringLiteral("succeeded")); });

        QVERIFY(!job->isFinished());
        if (code == 0)
            job->succeed();
        else
            job->fail(code, message);

        QCOMPARE(bool(seenInResult), code == 0);
        if (code != 0) {
            QCOMPARE(seenInResult.error().code, code);
            QCOMPARE(seenInResult.error().message, message);
        }
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(0).toInt(), reportedCode);
        QCOMPARE(finished.first().at(1).toString(), message);
        // The general signal comes before the job's own ones, and succeeded is absent after a
        // failure.
        QCOMPARE(order,
            code == 0 ? QStringList({QStringLiteral("result"), QStringLiteral("finished"), QStringLiteral("succeeded")})
                      : QStringList({QStringLiteral("result"), QStringLiteral("finished")}));
        processDeferredDeletes();
    }

    void secondResultIsRefused()
    {
        QPointer<ExampleJob> job = new ExampleJob;
        QSignalSpy result(job.data(), &BaseJob::result);
        QSignalSpy finished(job.data(), &ExampleJob::finished);
        job->fail(500, QStringLiteral("first"));

        // Announced before the call that triggers it. The refusal is a logged critical message
        // naming the concrete class, and the test fails if it does not appear.
        QTest::ignoreMessage(
            QtCriticalMsg, QRegularExpression(QStringLiteral("^ASSERT: .* with message: ExampleJob finished twice$")));
        job->fail(403, QStringLiteral("second"));
        // The second failure reaches no receiver: the counts stay at one and the reported code
        // stays 500 instead of 403.
        QCOMPARE(result.size(), 1);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(0).toInt(), 500);

        processDeferredDeletes();
        QVERIFY(job.isNull());
    }

    // Completion only queues the deletion. The job is alive right after succeed returns and goes
    // when the deferred deletes are processed.
    void deletedOnceFromTheEventLoop()
    {
        QPointer<ExampleJob> job = new ExampleJob;
        int destroyed = 0;
        connect(job.data(), &QObject::destroyed, this, [&destroyed] { ++destroyed; });
        // Receivers may still use the job inside its signals and right after them.
        connect(job.data(), &ExampleJob::finished, this, [&job] { QVERIFY(!job.isNull()); });
        job->succeed();
        QVERIFY(!job.isNull());
        QCOMPARE(destroyed, 0);
        processDeferredDeletes();
        QVERIFY(job.isNull());
        QCOMPARE(destroyed, 1);
    }

    void withoutAutoDeleteTheOwnerDeletes()
    {
        ExampleJob job;
        // Needed before completion because this job lives on the stack, where a queued deletion
        // would free memory that was never allocated with new.
        job.setAutoDelete(false);
        QVERIFY(!job.autoDelete());
        job.fail(409, QStringLiteral("conflict"));
        processDeferredDeletes();
        // Still there to read.
        QVERIFY(job.isFinished());
        QVERIFY(job.hasError());
        QCOMPARE(job.errorCode(), 409);
        QCOMPARE(job.errorText(), QStringLiteral("conflict"));
    }

    void clearedErrorIsSuccess()
    {
        auto *job = new ExampleJob;
        QSignalSpy succeeded(job, &ExampleJob::succeeded);
        // The error goes from 0 to 503 and back to 0 before the job completes. Success is judged
        // by the error held at completion, so an earlier attempt's failure leaves no trace.
        job->recordFailure(503, QStringLiteral("busy"));
        QVERIFY(job->hasError());
        job->startOver();
        QVERIFY(!job->hasError());
        QCOMPARE(job->errorCode(), 0);
        job->succeed();
        QCOMPARE(succeeded.size(), 1);
        processDeferredDeletes();
    }
};

QTEST_GUILESS_MAIN(TestBaseJob)
#include "testbasejob.moc"
