// Fails the running test function on every critical message that the test did not declare with
// QTest::ignoreMessage: failed soft assertions (QIV_ASSERT) and other critical reports otherwise pass
// silently in a test that checks something else.
//
// Qt Test hands its loggers only the messages that no ignoreMessage() declaration consumed, so a
// logger of our own sees exactly the unexpected ones. It is added when the application object is
// made, before the test functions run, in every test executable that links this file.

#include <QCoreApplication>
#include <QMutex>
#include <QTest>
#include <QtTest/private/qabstracttestlogger_p.h>
#include <QtTest/private/qtestlog_p.h>

namespace {

class UnexpectedMessageGuard : public QAbstractTestLogger
{
public:
    // Writes nothing itself: the output stays with Qt Test's own loggers.
    UnexpectedMessageGuard()
        : QAbstractTestLogger("/dev/null")
    {
    }

    void enterTestFunction(const char *) override { }
    void leaveTestFunction() override { }
    void addIncident(IncidentTypes, const char *, const char *, int) override { }
    void addBenchmarkResult(const QBenchmarkResult &) override { }
    void addMessage(MessageTypes, const QString &, const char *, int) override { }

    void addMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) override
    {
        if (type != QtCriticalMsg)
            return;
        // Messages may come from any thread; Qt Test records one failure at a time.
        const QMutexLocker lock(&_mutex);
        const QByteArray text = "Unexpected critical message: " + message.toUtf8();
        QTest::qFail(text.constData(), context.file ? context.file : "", context.line);
    }

private:
    QMutex _mutex;
};

void addUnexpectedMessageGuard()
{
    QTestLog::addLogger(new UnexpectedMessageGuard);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(addUnexpectedMessageGuard)
