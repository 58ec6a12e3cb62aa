// The date field's backend: its formats from the system short format, the UTC day of millisecond
// values in several time zones, the bounds, and the signals of its setters.
#include "filedetails/datefieldbackend.h"
#include "guitestmain.h"

#include <QSignalSpy>
#include <QTest>
#include <ctime>

using namespace Qiv::Quick;

namespace {

/// Puts the process in the time zone for its lifetime.
struct TimeZoneScope
{
    // The old value is read in the initialisers, before the body overwrites it. tzset() then makes
    // the C library take up the new zone, as changing the variable alone need not reach zone data
    // it has already loaded.
    explicit TimeZoneScope(const QByteArray &zone)
        : _previous(qgetenv("TZ"))
        , _hadZone(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    // Restores the earlier state exactly: a variable that was not set is removed again, not left
    // behind empty.
    ~TimeZoneScope()
    {
        if (_hadZone)
            qputenv("TZ", _previous);
        else
            qunsetenv("TZ");
        tzset();
    }
    QByteArray _previous;
    // qgetenv() returns an empty array both for an unset and for an empty variable, so this flag
    // is needed to tell them apart.
    bool _hadZone;
};

// Reads date and time as UTC whatever zone the process is in. For example, 1 January 1970 at 00:00
// gives 0, and 1 March 2024 at 23:30 gives 1709335800000.
qint64 utcMsecs(const QDate &date, const QTime &time)
{
    return QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
}

} // namespace

// Each case builds its own backend, so no date, bound or signal carries over. The zone case also
// changes the process environment, which its scope object puts back.
class TestDateField : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formats_data()
    {
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        // The two steps in turn: "yy" becomes "yyyy", then the lone "M" becomes "MM". The day
        // keeps its single "d".
        QTest::newRow("M/d/yy") << "M/d/yy"
                                << "M/d/yyyy"
                                << "MM/d/yyyy";
        QTest::newRow("dd.MM.yy") << "dd.MM.yy"
                                  << "dd.MM.yyyy"
                                  << "dd.MM.yyyy";
        QTest::newRow("four-letter year") << "yyyy-MM-dd"
                                          << "yyyy-MM-dd"
                                          << "yyyy-MM-dd";
        // Only a lone "M" gains a zero; a month written as a name stays as it is.
        QTest::newRow("three-letter month") << "d MMM yy"
                                            << "d MMM yyyy"
                                            << "d MMM yyyy";
    }

    void formats()
    {
        QFETCH(QString, system);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QCOMPARE(DateFieldBackend::widenedDateFormat(system), first);
        // The second step starts from the widened format, not from the system's own.
        QCOMPARE(DateFieldBackend::leadingZeroFormat(first), second);
    }

    void textIsReadInEitherFormatAndShownInTheFirst()
    {
        DateFieldBackend backend;
        // A single-digit month makes the two formats differ. With "M/d/yy" as the system format,
        // "03/7/2024" goes in and "3/7/2024" comes out.
        const QDate date(2024, 3, 7);
        backend.setDateString(QLocale::system().toString(date, backend.leadingZeroDateFormat()));
        QCOMPARE(backend.date(), date);
        QCOMPARE(backend.dateString(), QLocale::system().toString(date, backend.dateFormat()));
        QVERIFY(backend.validDate());

        // Text that cannot be read clears the date; the earlier one is not kept.
        backend.setDateString(QStringLiteral("not a date"));
        QVERIFY(!backend.date().isValid());
        QVERIFY(!backend.validDate());
    }

    // One zone ahead of UTC and one behind it, so that a mix-up with local time shows in either
    // direction.
    void millisecondsAreUtcDays_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("UTC") << QByteArray("UTC");
        QTest::newRow("Auckland") << QByteArray("Pacific/Auckland");
        QTest::newRow("Los Angeles") << QByteArray("America/Los_Angeles");
    }

    void millisecondsAreUtcDays()
    {
        QFETCH(QByteArray, zone);
        const TimeZoneScope scope(zone);
        DateFieldBackend backend;
        // In Auckland this moment is already 2 March, yet the day must be 1 March. The time of day
        // is dropped: the value reads back as midnight UTC, which in Los Angeles is still 29
        // February.
        backend.setDateMsecs(utcMsecs(QDate(2024, 3, 1), QTime(23, 30)));
        QCOMPARE(backend.date(), QDate(2024, 3, 1));
        QCOMPARE(backend.dateMsecs(), utcMsecs(QDate(2024, 3, 1), QTime(0, 0)));

        const QDate today = QDate::currentDate();
        backend.setDate(today);
        // A minimum of tomorrow rules out today but admits tomorrow itself, since the bound is
        // inclusive.
        backend.setMinimumDateMsecs(utcMsecs(today.addDays(1), QTime(0, 0)));
        QCOMPARE(backend.minimumDate(), today.addDays(1));
        QVERIFY(!backend.validDate());
        backend.setDate(today.addDays(1));
        QVERIFY(backend.validDate());
    }

    void bounds()
    {
        DateFieldBackend backend;
        backend.setDate(QDate(2024, 3, 10));
        // A maximum of 0 means no upper bound; taken as a date in 1970 it would make 2024 invalid.
        backend.setMaximumDateMsecs(0);
        QVERIFY(backend.validDate());
        backend.setMaximumDate(QDate(2024, 3, 9));
        QVERIFY(!backend.validDate());
        backend.setMaximumDate(QDate(2024, 3, 10));
        QVERIFY(backend.validDate());
        // The minimum 1 January 1970 is also 0 in milliseconds and so sets no lower bound, which
        // is why a date in 1960 is valid.
        backend.setMinimumDate(QDate(1970, 1, 1));
        backend.setDate(QDate(1960, 1, 1));
        QVERIFY(backend.validDate());
    }

    void settersSignalInOrderAndOnlyOnChange()
    {
        DateFieldBackend backend;
        QStringList emitted;
        for (const auto &[name, signal] : std::initializer_list<std::pair<QString, void (DateFieldBackend::*)()>> {
                 {QStringLiteral("date"), &DateFieldBackend::dateChanged},
                 {QStringLiteral("msecs"), &DateFieldBackend::dateMsecsChanged},
                 {QStringLiteral("string"), &DateFieldBackend::dateStringChanged},
                 {QStringLiteral("valid"), &DateFieldBackend::validDateChanged},
                 {QStringLiteral("minimum"), &DateFieldBackend::minimumDateChanged},
                 {QStringLiteral("minimumMsecs"), &DateFieldBackend::minimumDateMsecsChanged}}) {
            // The name is copied into the lambda because the list it comes from is gone once the
            // loop ends.
            connect(&backend, signal, this, [&emitted, name = name] { emitted.append(name); });
        }
        backend.setDate(QDate(2030, 1, 2));
        QCOMPARE(emitted,
            (QStringList {
                QStringLiteral("date"), QStringLiteral("msecs"), QStringLiteral("string"), QStringLiteral("valid")}));
        emitted.clear();
        backend.setDate(QDate(2030, 1, 2));
        // Feeding the backend its own milliseconds and text leads back to the same day, so none of
        // the three setters may signal.
        backend.setDateMsecs(backend.dateMsecs());
        backend.setDateString(backend.dateString());
        QVERIFY(emitted.isEmpty());
        // The date itself stays, so its signals are silent; the validity signal follows both
        // signals of the minimum.
        backend.setMinimumDate(QDate(2030, 1, 1));
        QCOMPARE(emitted,
            (QStringList {QStringLiteral("minimum"), QStringLiteral("minimumMsecs"), QStringLiteral("valid")}));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestDateField)
#include "testdatefield.moc"
