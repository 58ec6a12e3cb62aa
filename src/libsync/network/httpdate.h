#pragma once

#include <QByteArrayView>
#include <QDateTime>

namespace Qiv {

/// The dates of HTTP header fields (Last-Modified), read as UTC by arithmetic alone: the local time
/// zone is never consulted, so reading one costs no look at the zone's file, and a time that falls
/// into a daylight-saving gap of the local zone is read like any other.
namespace HttpDate {

/// The time of a date in one of the three forms HTTP knows, exactly as written there:
/// "Sun, 06 Nov 1994 08:49:37 GMT" (the day may have one digit), the obsolete
/// "Sunday, 06-Nov-94 08:49:37 GMT" and asctime's "Sun Nov  6 08:49:37 1994". The weekday must be
/// a weekday's name, but is not compared with the date. A two-digit year is the one of this century
/// unless that is more than 50 years ahead, then of the one before. Invalid for any other text, and
/// for a date or time that does not exist.
[[nodiscard]] QDateTime parse(QByteArrayView text);

} // namespace HttpDate
} // namespace Qiv
