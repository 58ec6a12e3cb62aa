// OpenSSL work on the global thread pool: the result, and the pooled thread's OpenSSL state freed
// when a task ends.
#include "openssltask.h"

#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <openssl/err.h>
#include <utility>

using namespace Qiv;

class TestOpenSslTask : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void result()
    {
        QCOMPARE(runOpenSslTask([] { return QByteArrayLiteral("digest"); }).result(), QByteArrayLiteral("digest"));
        bool ran = false;
        runOpenSslTask([&ran] { ran = true; }).waitForFinished();
        QVERIFY(ran);
    }

    // An error that a task leaves in OpenSSL's queue is gone when the next task runs on the same
    // pooled thread; after a plain task of the pool it is still there (so the check can fail).
    void threadStateFreed_data()
    {
        QTest::addColumn<bool>("openSslTask");
        QTest::newRow("plain task") << false;
        QTest::newRow("OpenSSL task") << true;
    }

    void threadStateFreed()
    {
        QFETCH(bool, openSslTask);
        QThreadPool *pool = QThreadPool::globalInstance();
        const int maxThreads = pool->maxThreadCount();
        const int expiry = pool->expiryTimeout();
        // One thread, which does not expire between the tasks, runs both: the threads of earlier
        // tasks end first.
        pool->setMaxThreadCount(1);
        pool->setExpiryTimeout(-1);
        pool->waitForDone();
        const auto restore = qScopeGuard([=] {
            pool->setMaxThreadCount(maxThreads);
            pool->setExpiryTimeout(expiry);
        });

        const auto leaveError = [] {
            ERR_raise(ERR_LIB_USER, ERR_R_INTERNAL_ERROR);
            return QThread::currentThreadId();
        };
        // Waiting for result() would run a task that has not started yet on this thread.
        const QFuture<Qt::HANDLE> firstTask = openSslTask ? runOpenSslTask(leaveError) : QtConcurrent::run(leaveError);
        QTRY_VERIFY(firstTask.isFinished());
        const auto secondTask = runOpenSslTask([] { return std::pair(QThread::currentThreadId(), ERR_peek_error()); });
        QTRY_VERIFY(secondTask.isFinished());
        const Qt::HANDLE first = firstTask.result();
        const auto [second, pending] = secondTask.result();
        QVERIFY(first != QThread::currentThreadId());
        QCOMPARE(second, first);
        QCOMPARE(pending == 0, openSslTask);
    }
};

QTEST_GUILESS_MAIN(TestOpenSslTask)
#include "testopenssltask.moc"
