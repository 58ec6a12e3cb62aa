// The dates of HTTP header fields: the three forms HTTP knows, the century of a two-digit year, and
// the texts that are no date.
#include "network/httpdate.h"

#include <QTest>

using namespace Qiv;

// Feeds header texts to HttpDate::parse and checks either the moment it returns or that the result
// is invalid. Qt Test runs a slot whose name ends in _data first and then calls its namesake once
// for each row, so the column names and types declared there must match the QFETCH lines. The
// accepted forms are compared with a time in UTC, the refused ones only through isValid(). Rows
// share no state and may be added or reordered freely.
class TestHttpDate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsTheFormsOfHttp_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QDateTime>("time");

        // The first five rows are spellings of this one moment.
        const QDateTime time(QDate(1994, 11, 6), QTime(8, 49, 37), Qt::UTC);
        QTest::newRow("IMF-fixdate") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT") << time;
        QTest::newRow("one-digit day") << QByteArray("Sun, 6 Nov 1994 08:49:37 GMT") << time;
        // 6 November 1994 was a Sunday, so a weekday name that contradicts the date does not make
        // parse refuse the text.
        QTest::newRow("weekday of another date") << QByteArray("Mon, 06 Nov 1994 08:49:37 GMT") << time;
        QTest::newRow("RFC 850") << QByteArray("Sunday, 06-Nov-94 08:49:37 GMT") << time;
        // This form pads a one-digit day with a space, hence the two spaces before the 6.
        QTest::newRow("asctime") << QByteArray("Sun Nov  6 08:49:37 1994") << time;
        QTest::newRow("asctime, two-digit day")
            << QByteArray("Fri Dec 31 23:59:59 1999") << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59), Qt::UTC);
        QTest::newRow("leap day") << QByteArray("Thu, 29 Feb 2024 00:00:00 GMT")
                                  << QDateTime(QDate(2024, 2, 29), QTime(0, 0), Qt::UTC);
        // The lowest year accepted; the same form with year 0000 is among the refused texts.
        QTest::newRow("first year") << QByteArray("Mon, 01 Jan 0001 00:00:00 GMT")
                                    << QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);

        // A two-digit year is at most 50 years ahead.
        const int thisYear = QDateTime::currentDateTimeUtc().date().year();
        // The rows are computed from today's year because the century chosen depends on it. 50 is
        // the last distance that stays in the future, 51 the first that falls back a century.
        for (const int ahead : {0, 50, 51, 99}) {
            // With 2024 as this year, 50 gives 2074, while 51 gives 2075, which is past 2074 and
            // becomes 1975; 99 becomes 2023.
            const int year = thisYear + ahead > thisYear + 50 ? thisYear + ahead - 100 : thisYear + ahead;
            // The year is padded to two digits, so 2005 is written 05. "Monday" stands in each row
            // whatever the real weekday, which works only because the weekday is not checked
            // against the date.
            QTest::addRow("two-digit year %d ahead", ahead)
                << QStringLiteral("Monday, 01-Mar-%1 12:00:00 GMT").arg(year % 100, 2, 10, QLatin1Char('0')).toLatin1()
                << QDateTime(QDate(year, 3, 1), QTime(12, 0), Qt::UTC);
        }
    }

    void readsTheFormsOfHttp()
    {
        QFETCH(QByteArray, text);
        QFETCH(QDateTime, time);

        const QDateTime read = HttpDate::parse(text);
        QCOMPARE(read, time);
        // QDateTime compares moments, so a result in local time could equal the expected one; the
        // time spec needs a check of its own.
        QCOMPARE(read.timeSpec(), Qt::UTC);
    }

    void refusesWhatIsNoDate_data()
    {
        QTest::addColumn<QByteArray>("text");

        QTest::newRow("empty") << QByteArray();
        QTest::newRow("words") << QByteArray("yesterday");
        QTest::newRow("no zone") << QByteArray("Sun, 06 Nov 1994 08:49:37");
        QTest::newRow("another zone") << QByteArray("Sun, 06 Nov 1994 08:49:37 UTC");
        QTest::newRow("numeric zone") << QByteArray("Sun, 06 Nov 1994 08:49:37 +0000");
        QTest::newRow("text after it") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMTx");
        QTest::newRow("space before it") << QByteArray(" Sun, 06 Nov 1994 08:49:37 GMT");
        QTest::newRow("two of them") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT, Mon, 07 Nov 1994 08:49:37 GMT");
        QTest::newRow("no weekday") << QByteArray("Xyz, 06 Nov 1994 08:49:37 GMT");
        QTest::newRow("month in lower case") << QByteArray("Sun, 06 nov 1994 08:49:37 GMT");
        QTest::newRow("two-digit year") << QByteArray("Sun, 06 Nov 94 08:49:37 GMT");
        QTest::newRow("five-digit year") << QByteArray("Sun, 06 Nov 19940 08:49:37 GMT");
        QTest::newRow("year 0") << QByteArray("Sun, 06 Nov 0000 08:49:37 GMT");
        QTest::newRow("signed day") << QByteArray("Sun, +6 Nov 1994 08:49:37 GMT");
        QTest::newRow("one-digit hour") << QByteArray("Sun, 06 Nov 1994 8:49:37 GMT");
        QTest::newRow("31 February") << QByteArray("Sun, 31 Feb 1994 08:49:37 GMT");
        // 2023 is no leap year; 29 February 2024 is among the accepted rows.
        QTest::newRow("29 February of a common year") << QByteArray("Wed, 29 Feb 2023 08:49:37 GMT");
        QTest::newRow("hour 24") << QByteArray("Sun, 06 Nov 1994 24:00:00 GMT");
        // QTime holds seconds from 0 to 59, so a leap second has no value that could be returned.
        QTest::newRow("second 60") << QByteArray("Sun, 06 Nov 1994 23:59:60 GMT");
        QTest::newRow("RFC 850, four-digit year") << QByteArray("Sunday, 06-Nov-1994 08:49:37 GMT");
        // A one-digit day is accepted in the form with spaces but not in this one with hyphens.
        QTest::newRow("RFC 850, one-digit day") << QByteArray("Sunday, 6-Nov-94 08:49:37 GMT");
        QTest::newRow("RFC 850, short weekday") << QByteArray("Sun, 06-Nov-94 08:49:37 GMT");
        QTest::newRow("asctime, zone") << QByteArray("Sun Nov  6 08:49:37 1994 GMT");
        QTest::newRow("asctime, fraction") << QByteArray("Sun Nov  6 08:49:37.123 1994");
        QTest::newRow("asctime, no seconds") << QByteArray("Sun Nov  6 08:49 1994");
        // The 3 stands in the column that holds a space for a one-digit day; a reader that skipped
        // this column would return the 6th.
        QTest::newRow("asctime, day 36") << QByteArray("Sun Nov 36 08:49:37 1994");
        QTest::newRow("asctime, no weekday") << QByteArray("Nov  6 08:49:37 1994");
        QTest::newRow("cut short") << QByteArray("Sun, 06 Nov 1994 08:4");
    }

    void refusesWhatIsNoDate()
    {
        QFETCH(QByteArray, text);

        QVERIFY(!HttpDate::parse(text).isValid());
    }
};

QTEST_GUILESS_MAIN(TestHttpDate)
#include "testhttpdate.moc"
