// The command-line client's log lines: the text before each message is what Qt's own formatting
// with the client's pattern gives, for every message type and at any instant.
#include "stderrlog.h"

#include <QDateTime>
#include <QTest>

using namespace Qiv;

class TestStderrLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qSetMessagePattern(StderrLog::messagePattern()); }

    void prefixAsQtFormatsIt_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("category");
        QTest::newRow("info") << int(QtInfoMsg) << QByteArray("corvyn.sync.engine");
        QTest::newRow("warning") << int(QtWarningMsg) << QByteArray("corvyn.sync.database");
        QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("default");
    }

    void prefixAsQtFormatsIt()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, category);
        const auto messageType = QtMsgType(type);
        const QMessageLogContext context("file.cpp", 12, "void f()", category.constData());
        const QString message = QStringLiteral("Uploaded \"ä/b.txt\"\tin 3 ms");

        // Qt's line starts with the time it was formatted at: the rest must be the same.
        const QString qtLine = qFormatLogMessage(messageType, context, message);
        const QByteArray ours
            = StderrLog::prefix(messageType, context.category, QDateTime::currentMSecsSinceEpoch()) + message.toUtf8();
        constexpr int timeLength = 18; // "MM-dd hh:mm:ss:zzz"
        QCOMPARE(ours.mid(timeLength), qtLine.mid(timeLength).toUtf8());
    }

    void timeOfTheMessage_data()
    {
        QTest::addColumn<QDateTime>("time");
        const QDateTime base(QDate(2026, 3, 29), QTime(0, 59, 59, 999));
        QTest::newRow("last millisecond of a second") << base;
        QTest::newRow("first millisecond of the next") << base.addMSecs(1);
        QTest::newRow("a few milliseconds in") << base.addMSecs(8);
        QTest::newRow("hours later") << base.addSecs(3 * 3600 + 17).addMSecs(120);
        QTest::newRow("back again") << base.addMSecs(-400);
        QTest::newRow("new year") << QDateTime(QDate(2027, 1, 1), QTime(0, 0, 0, 42));
    }

    void timeOfTheMessage()
    {
        QFETCH(QDateTime, time);
        const QByteArray prefix = StderrLog::prefix(QtInfoMsg, "c", time.toMSecsSinceEpoch());
        QCOMPARE(prefix, time.toString(u"MM-dd hh:mm:ss:zzz").toLatin1() + " [ info c ]:\t");
    }
};

QTEST_GUILESS_MAIN(TestStderrLog)
#include "teststderrlog.moc"
