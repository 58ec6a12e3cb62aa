/*
 * Builds responses through chained setters and turns status and headers into the bytes of an
 * HTTP/1.1 head. Delay, trickling, truncation and the delivery kind are only recorded here, for
 * the sender to read through the getters. The body is not part of the serialized head, which takes
 * just its size for the Content-Length.
 */
#include "serverresponse.h"

#include <QDateTime>
#include <QHash>

namespace Qiv::Testing {

QByteArray reasonPhrase(int status)
{
    static const QHash<int, QByteArray> phrases = {
        {100, "Continue"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {204, "No Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {409, "Conflict"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {507, "Insufficient Storage"},
    };
    return phrases.value(status, QByteArrayLiteral("Status"));
}

// Works on days and seconds since 1 January 1970, UTC. For 1709296200 the day number is 19783 and
// the second of the day 45000, which gives "Fri, 01 Mar 2024 12:30:00 GMT".
QByteArray httpDate(qint64 secondsSinceEpoch)
{
    // Listings write one date per entry: computed by hand (days to civil date, as in the proleptic
    // Gregorian calendar), without the date and locale machinery.
    static const char days[][4] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    // The weekday table above starts with Thursday because day 0, 1 January 1970, was one.
    static const char months[][4]
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Rounds down for times before 1970 too, where plain division would round towards zero: second
    // -1 is day -1, second 86399 of that day.
    const qint64 dayNumber = secondsSinceEpoch >= 0 ? secondsSinceEpoch / 86400 : (secondsSinceEpoch - 86399) / 86400;
    const qint64 secondOfDay = secondsSinceEpoch - dayNumber * 86400;
    // Counts from 1 March of year 0, so that a leap day is the last day of its year and does not
    // shift the months before it.
    const qint64 shifted = dayNumber + 719468;
    // An era is 400 years, or 146097 days, after which the calendar repeats. Day 19783 is shifted
    // to 739251, which is era 5, day 8766, and then year 24 of the era, day 0.
    const qint64 era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const qint64 dayOfEra = shifted - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March (0) to February (11); each run of five from March has 153 days. Day
    // 31 gives (155 + 2) / 153 = 1, which is April, and the next line gives day 1.
    const qint64 monthIndex = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    const int month = int(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    const qint64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    const int weekday = int(((dayNumber % 7) + 7) % 7);
    const auto twoDigits = [](int value) {
        // Holds no terminating zero, hence the explicit length; values must lie between 0 and 99.
        const char digits[] = {char('0' + value / 10), char('0' + value % 10)};
        return QByteArray(digits, 2);
    };
    // The parentheses make a QByteArray first, since two character pointers cannot be added.
    return days[weekday] + (", " + twoDigits(day)) + ' ' + months[month - 1] + ' '
        + QByteArray::number(year).rightJustified(4, '0') + ' ' + twoDigits(int(secondOfDay / 3600)) + ':'
        + twoDigits(int(secondOfDay / 60 % 60)) + ':' + twoDigits(int(secondOfDay % 60)) + " GMT";
}

ServerResponse::ServerResponse(int status, const QByteArray &body, const QByteArray &contentType)
    : _status(status)
    , _body(body)
{
    if (!contentType.isEmpty())
        withHeader("Content-Type", contentType);
}

ServerResponse ServerResponse::redirect(int status, const QByteArray &location)
{
    return ServerResponse(status).withHeader("Location", location);
}

ServerResponse ServerResponse::hang()
{
    // The status stays at its default of 200; only the delivery kind tells that nothing is sent.
    ServerResponse response;
    response._delivery = Delivery::Hang;
    return response;
}

ServerResponse ServerResponse::closeConnection()
{
    ServerResponse response;
    response._delivery = Delivery::CloseBeforeReply;
    return response;
}

ServerResponse &ServerResponse::withHeader(const QByteArray &name, const QByteArray &value)
{
    _headers.append({name, value});
    return *this;
}

ServerResponse &ServerResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    // Spellings that differ in case are removed as well, and the new header goes to the end of the
    // list.
    _headers.removeIf([&name](const Header &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
    if (!value.isEmpty())
        _headers.append({name, value});
    return *this;
}

ServerResponse &ServerResponse::setStatus(int status)
{
    _status = status;
    return *this;
}

ServerResponse &ServerResponse::setBody(const Payload &body)
{
    _body = body;
    return *this;
}

ServerResponse &ServerResponse::withDelay(int msec)
{
    _delayMsec = msec;
    return *this;
}

ServerResponse &ServerResponse::trickled(int chunkSize, int intervalMsec)
{
    _trickleChunkSize = chunkSize;
    _trickleIntervalMsec = intervalMsec;
    return *this;
}

ServerResponse &ServerResponse::truncated(qint64 bytes)
{
    _truncatedAt = bytes;
    return *this;
}

QByteArray ServerResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : _headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool ServerResponse::mayHaveBody() const
{
    // Informational (1xx), 204 and 304 responses have no body in HTTP, so serializedHead adds no
    // Content-Length to them.
    return _status >= 200 && _status != 204 && _status != 304;
}

QByteArray ServerResponse::serializedHead() const
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(_status) + ' ' + reasonPhrase(_status) + "\r\n";
    for (const auto &[name, value] : _headers)
        head += name + ": " + value + "\r\n";
    // header() returns a null array for an absent header, so a Content-Length set by the test is
    // kept, even a wrong one. The size is that of the whole body, also for a truncated response.
    if (mayHaveBody() && header("Content-Length").isNull())
        head += "Content-Length: " + QByteArray::number(_body.size()) + "\r\n";
    head += "\r\n";
    return head;
}

bool ServerResponse::closesConnection() const
{
    // A missing header compares as empty and so leaves the connection open.
    return header("Connection").compare("close", Qt::CaseInsensitive) == 0;
}

} // namespace Qiv::Testing
