/*
 * Builds the text in front of a log message: time, type and category. Both append() overloads take
 * a fixed-size Text by value from timeAndType() and then add the category themselves. The text up
 * to the second sits in a cache shared by all calls and guarded by a mutex; milliseconds and type
 * name go into the caller's own copy once the lock is released.
 */
#include "loglinestart.h"

#include <QDateTime>
#include <QLatin1StringView>
#include <algorithm>
#include <cstring>
#include <iterator>

namespace Qiv {

namespace {
/// The type's name as %{type} writes it.
QLatin1StringView typeName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QLatin1StringView("debug");
    case QtInfoMsg:
        return QLatin1StringView("info");
    case QtWarningMsg:
        return QLatin1StringView("warning");
    case QtCriticalMsg:
        return QLatin1StringView("critical");
    case QtFatalMsg:
        return QLatin1StringView("fatal");
    }
    return {};
}

/// Room after the second's text: the milliseconds, " [ ", the longest type name and a space.
constexpr qsizetype roomAfterTheSecond = 3 + 3 + 8 + 1;
} // namespace

LogLineStart::LogLineStart(const QString &secondFormat)
    : _secondFormat(secondFormat)
{
}

LogLineStart::Text LogLineStart::timeAndType(QtMsgType type, qint64 msecsSinceEpoch)
{
    // Integer division rounds toward zero, so a time before the epoch may need one second less: -1
    // gives second -1 and millisecond 999. This keeps millisecond within 0 to 999, as the three
    // digits below require.
    const qint64 second = msecsSinceEpoch / 1000 - (msecsSinceEpoch % 1000 < 0 ? 1 : 0);
    const int millisecond = int(msecsSinceEpoch - second * 1000);
    Text text;
    {
        const std::lock_guard lock(_mutex);
        // The cache starts at the smallest qint64, which no time divided by 1000 can reach, so the
        // first call formats.
        if (second != _cachedSecond) {
            const QByteArray formatted
                = QDateTime::fromMSecsSinceEpoch(second * 1000).toString(_secondFormat).toLatin1();
            // A longer text is cut at 64 - 15 = 49 characters, which leaves room for what follows:
            // 49 + 6 + 8 + 1 = 64.
            _cachedSecondText.length
                = std::min(formatted.size(), qsizetype(std::size(_cachedSecondText.characters)) - roomAfterTheSecond);
            std::memcpy(_cachedSecondText.characters, formatted.constData(), std::size_t(_cachedSecondText.length));
            _cachedSecond = second;
        }
        text = _cachedSecondText;
    }
    const char digits[] = {
        char('0' + millisecond / 100), char('0' + millisecond / 10 % 10), char('0' + millisecond % 10), ' ', '[', ' '};
    std::memcpy(text.characters + text.length, digits, sizeof digits);
    text.length += qsizetype(sizeof digits);
    const QLatin1StringView name = typeName(type);
    std::memcpy(text.characters + text.length, name.data(), std::size_t(name.size()));
    text.length += name.size();
    text.characters[text.length++] = ' ';
    return text;
}

void LogLineStart::append(QByteArray &line, QtMsgType type, const char *category, qint64 msecsSinceEpoch)
{
    const Text text = timeAndType(type, msecsSinceEpoch);
    line.append(text.characters, text.length);
    line.append(category);
}

void LogLineStart::append(QString &line, QtMsgType type, const char *category, qint64 msecsSinceEpoch)
{
    const Text text = timeAndType(type, msecsSinceEpoch);
    line.append(QLatin1StringView(text.characters, text.length));
    line.append(QLatin1StringView(category));
}

} // namespace Qiv
