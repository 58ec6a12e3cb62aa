/*
 * Keeps one date and two optional bounds as QDate values and derives the millisecond, text and
 * validity views from them on each read. The millisecond and text setters convert their input and
 * hand it to the QDate setters, which compare, store and emit. An out-of-range or unreadable date
 * is still stored; validDate() is what reports it.
 */
#include "filedetails/datefieldbackend.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

namespace Qiv::Quick {

namespace {

qint64 utcMidnightMsecs(const QDate &date)
{
    return date.startOfDay(QTimeZone::utc()).toMSecsSinceEpoch();
}

QDate utcDate(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc()).date();
}

/// A bound that is set and after the epoch.
bool isBound(const QDate &bound)
{
    // The day 1970-01-01 gives 0 and is no bound; 1970-01-02 gives 86400000 and is one.
    return bound.isValid() && utcMidnightMsecs(bound) > 0;
}

} // namespace

// The second format is derived from the first, so _dateFormat must stay declared before
// _leadingZeroDateFormat: members are initialised in declaration order.
DateFieldBackend::DateFieldBackend(QObject *parent)
    : QObject(parent)
    , _dateFormat(widenedDateFormat(QLocale::system().dateFormat(QLocale::ShortFormat)))
    , _leadingZeroDateFormat(leadingZeroFormat(_dateFormat))
{
}

QString DateFieldBackend::widenedDateFormat(const QString &shortFormat)
{
    // The lookarounds match a pair of y standing alone: "M/d/yy" becomes "M/d/yyyy", while "yyyy"
    // is left as it is.
    static const QRegularExpression twoLetterYear(QStringLiteral("(?<!y)y{2}(?!y)"));
    QString format = shortFormat;
    const auto match = twoLetterYear.match(format);
    if (match.hasMatch())
        format.replace(match.capturedStart(), match.capturedLength(), QStringLiteral("yyyy"));
    return format;
}

QString DateFieldBackend::leadingZeroFormat(const QString &dateFormat)
{
    // Matches a lone M only: "M/d/yyyy" becomes "MM/d/yyyy", while "MM" and "MMM" stay.
    static const QRegularExpression oneLetterMonth(QStringLiteral("(?<!M)M{1}(?!M)"));
    QString format = dateFormat;
    const auto match = oneLetterMonth.match(format);
    if (match.hasMatch())
        format.replace(match.capturedStart(), match.capturedLength(), QStringLiteral("MM"));
    return format;
}

qint64 DateFieldBackend::dateMsecs() const
{
    return utcMidnightMsecs(_date);
}

QString DateFieldBackend::dateString() const
{
    return _date.toString(_dateFormat);
}

qint64 DateFieldBackend::minimumDateMsecs() const
{
    return utcMidnightMsecs(_minimumDate);
}

qint64 DateFieldBackend::maximumDateMsecs() const
{
    return utcMidnightMsecs(_maximumDate);
}

bool DateFieldBackend::validDate() const
{
    if (!_date.isValid())
        return false;
    // Bounds are inclusive and not checked against each other, so with a set minimum after a set
    // maximum no date is valid.
    if (isBound(_minimumDate) && _date < _minimumDate)
        return false;
    if (isBound(_maximumDate) && _date > _maximumDate)
        return false;
    return true;
}

void DateFieldBackend::setDate(const QDate &date)
{
    if (date == _date)
        return;
    _date = date;
    // The other three values depend on _date, so all are announced, and only after it is stored.
    Q_EMIT dateChanged();
    Q_EMIT dateMsecsChanged();
    Q_EMIT dateStringChanged();
    Q_EMIT validDateChanged();
}

void DateFieldBackend::setDateMsecs(qint64 dateMsecs)
{
    // Compares with midnight only: when the date is 1970-01-02, 86400001 passes this test, but
    // utcDate() yields the same day and setDate() then returns without a signal.
    if (dateMsecs == this->dateMsecs())
        return;
    setDate(utcDate(dateMsecs));
}

void DateFieldBackend::setDateString(const QString &dateString)
{
    const QLocale locale = QLocale::system();
    QDate date = locale.toDate(dateString, _dateFormat);
    if (!date.isValid())
        date = locale.toDate(dateString, _leadingZeroDateFormat);
    setDate(date);
}

void DateFieldBackend::setMinimumDate(const QDate &minimumDate)
{
    if (minimumDate == _minimumDate)
        return;
    _minimumDate = minimumDate;
    Q_EMIT minimumDateChanged();
    Q_EMIT minimumDateMsecsChanged();
    Q_EMIT validDateChanged();
}

void DateFieldBackend::setMinimumDateMsecs(qint64 minimumDateMsecs)
{
    if (minimumDateMsecs == this->minimumDateMsecs())
        return;
    setMinimumDate(utcDate(minimumDateMsecs));
}

void DateFieldBackend::setMaximumDate(const QDate &maximumDate)
{
    if (maximumDate == _maximumDate)
        return;
    _maximumDate = maximumDate;
    Q_EMIT maximumDateChanged();
    Q_EMIT maximumDateMsecsChanged();
    Q_EMIT validDateChanged();
}

void DateFieldBackend::setMaximumDateMsecs(qint64 maximumDateMsecs)
{
    if (maximumDateMsecs == this->maximumDateMsecs())
        return;
    setMaximumDate(utcDate(maximumDateMsecs));
}

} // namespace Qiv::Quick
