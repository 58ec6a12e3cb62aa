#include "network/httpdate.h"

#include <array>

namespace Qiv::HttpDate {

namespace {
constexpr std::array<QByteArrayView, 7> shortWeekdays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<QByteArrayView, 7> longWeekdays
    = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<QByteArrayView, 12> months
    = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

/// Reads a date's text from its start to its end, one piece at a time; a piece that is not there
/// fails the reading for good.
class Reader
{
public:
    explicit Reader(QByteArrayView text)
        : _rest(text)
    {
    }

    [[nodiscard]] bool ok() const { return _ok; }
    [[nodiscard]] bool atEnd() const { return _ok && _rest.isEmpty(); }
    [[nodiscard]] bool startsWith(QByteArrayView text) const { return _ok && _rest.startsWith(text); }

    void skip(QByteArrayView text)
    {
        _ok = _ok && _rest.startsWith(text);
        if (_ok)
            _rest = _rest.sliced(text.size());
    }

    /// One of the names; its index.
    template<std::size_t count>
    int name(const std::array<QByteArrayView, count> &names)
    {
        for (std::size_t i = 0; _ok && i < count; ++i) {
            if (_rest.startsWith(names[i])) {
                _rest = _rest.sliced(names[i].size());
                return int(i);
            }
        }
        _ok = false;
        return -1;
    }

    /// A number of at least minDigits and at most maxDigits decimal digits.
    int number(qsizetype minDigits, qsizetype maxDigits)
    {
        int value = 0;
        qsizetype length = 0;
        while (_ok && length < maxDigits && length < _rest.size() && _rest[length] >= '0' && _rest[length] <= '9')
            value = value * 10 + (_rest[length++] - '0');
        _ok = _ok && length >= minDigits;
        if (_ok)
            _rest = _rest.sliced(length);
        return value;
    }

    /// "hh:mm:ss".
    QTime time()
    {
        const int hours = number(2, 2);
        skip(":");
        const int minutes = number(2, 2);
        skip(":");
        const int seconds = number(2, 2);
        return _ok ? QTime(hours, minutes, seconds) : QTime();
    }

private:
    QByteArrayView _rest;
    bool _ok = true;
};

/// The year of a two-digit one (RFC 9110, 5.6.7).
int fullYear(int twoDigits)
{
    const int thisYear = QDateTime::currentDateTimeUtc().date().year();
    const int year = thisYear - thisYear % 100 + twoDigits;
    return year > thisYear + 50 ? year - 100 : year;
}

QDateTime utc(int year, int month, int day, QTime time, bool complete)
{
    const QDate date(year, month + 1, day);
    if (!complete || !date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

/// The two forms with a comma after the weekday, which differ in the weekday's names, the separator
/// of the date's parts and the digits of the day and the year.
struct CommaForm
{
    const std::array<QByteArrayView, 7> &weekdays;
    QByteArrayView separator;
    qsizetype minDayDigits;
    qsizetype yearDigits;
};

QDateTime commaDate(QByteArrayView text, const CommaForm &form)
{
    Reader reader(text);
    reader.name(form.weekdays);
    reader.skip(", ");
    const int day = reader.number(form.minDayDigits, 2);
    reader.skip(form.separator);
    const int month = reader.name(months);
    reader.skip(form.separator);
    const int year = reader.number(form.yearDigits, form.yearDigits);
    reader.skip(" ");
    const QTime time = reader.time();
    reader.skip(" GMT");
    return utc(form.yearDigits == 2 ? fullYear(year) : year, month, day, time, reader.atEnd());
}
} // namespace

QDateTime parse(QByteArrayView text)
{
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    if (text.size() > 3 && text[3] == ',')
        return commaDate(text, {shortWeekdays, " ", 1, 4});
    // "Sunday, 06-Nov-94 08:49:37 GMT"
    if (text.contains(','))
        return commaDate(text, {longWeekdays, "-", 2, 2});
    Reader reader(text);
    // "Sun Nov  6 08:49:37 1994"
    reader.name(shortWeekdays);
    reader.skip(" ");
    const int month = reader.name(months);
    reader.skip(" ");
    if (reader.startsWith(" "))
        reader.skip(" ");
    const int day = reader.number(1, 2);
    reader.skip(" ");
    const QTime time = reader.time();
    reader.skip(" ");
    const int year = reader.number(4, 4);
    return utc(year, month, day, time, reader.atEnd());
}

} // namespace Qiv::HttpDate
