// The variants and lists of byte arrays of a log line are written as a QDebug stream writes them, as
// the request lines of the network layer use them.
#include "logline.h"

#include <QTest>

using namespace Qiv;

namespace {

// A Qt message handler is a plain function pointer that can hold no state, so keepMessage hands
// the text on through this variable.
QString lastMessage;

void keepMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    lastMessage = message;
}

/// The message that the handler receives from the stream the function writes to.
QString handledMessage(const std::function<void(QDebug &&)> &write)
{
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    // The message goes to the handler when the temporary stream dies at the end of this statement.
    // The previous handler may therefore come back only after it, or the text would miss
    // keepMessage.
    write(QMessageLogger().info());
    qInstallMessageHandler(previous);
    return lastMessage;
}

} // namespace

class TestLogLineValues : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void variants_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("invalid") << QVariant();
        QTest::newRow("status") << QVariant(201);
        QTest::newRow("negative") << QVariant(-7);
        QTest::newRow("reason") << QVariant(QStringLiteral("Created"));
        QTest::newRow("empty string") << QVariant(QString());
        // A quoted stream writes the inner quotes and the line break as escapes, so LogLine has to
        // write the same ones.
        QTest::newRow("string with escapes") << QVariant(QStringLiteral("a \"quoted\"\nline"));
        QTest::newRow("non-ASCII string") << QVariant(QStringLiteral("Zoë ☃"));
        QTest::newRow("bytes") << QVariant(QByteArray("text/xml; charset=utf-8"));
        QTest::newRow("number") << QVariant(2.5);
        // The value is 1099511627776, more than 32 bits hold.
        QTest::newRow("long number") << QVariant(qint64(1) << 40);
        QTest::newRow("bool") << QVariant(true);
    }

    void variants()
    {
        QFETCH(QVariant, value);
        const QString streamed = handledMessage([&value](QDebug &&stream) { stream << "before" << value << "after"; });
        // LogLine has already quoted and escaped the value in its text. Without noquote the stream
        // would quote and escape that text a second time, and the two messages could not be equal.
        // The words before and after the value also bring the separating spaces into the
        // comparison.
        const QString built = handledMessage(
            [&value](QDebug &&stream) { stream.noquote() << (LogLine() << "before" << value << "after").text(); });
        QCOMPARE(built, streamed);
    }

    void byteArrayLists_data()
    {
        QTest::addColumn<QList<QByteArray>>("list");
        QTest::newRow("empty") << QList<QByteArray>();
        QTest::newRow("one") << QList<QByteArray> {"ETag: \"5f3a\""};
        QTest::newRow("several") << QList<QByteArray> {"Date: today", "Content-Length: 0", ""};
        QTest::newRow("escapes") << QList<QByteArray> {"tab\there", "caf\xc3\xa9", "back\\slash"};
    }

    void byteArrayLists()
    {
        QFETCH(QList<QByteArray>, list);
        // The number after the list shows that one separator follows the closing of the list, also
        // when the list is empty.
        const QString streamed = handledMessage([&list](QDebug &&stream) { stream << "headers" << list << 1; });
        const QString built = handledMessage(
            [&list](QDebug &&stream) { stream.noquote() << (LogLine() << "headers" << list << 1).text(); });
        QCOMPARE(built, streamed);
    }
};

QTEST_GUILESS_MAIN(TestLogLineValues)
#include "testloglinevalues.moc"
