#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <limits>
#include <mutex>

namespace Qiv {

/// The start of a log line as a message pattern beginning with "%{time FORMAT} [ %{type} %{category}"
/// writes it, for a FORMAT that ends with the milliseconds ("...zzz"); made without parsing the
/// pattern and without converting the time for every line: the local time changes its offset on
/// whole seconds only, so the text of each second is made once. Used from any thread.
class LogLineStart
{
public:
    /// secondFormat: FORMAT without its final "zzz", such as "MM-dd hh:mm:ss:" (QDateTime's format).
    explicit LogLineStart(const QString &secondFormat);
    LogLineStart(const LogLineStart &) = delete;
    LogLineStart &operator=(const LogLineStart &) = delete;

    /// Appends the start of the line of a message of that type and category made at that time
    /// (milliseconds since the epoch, shown in local time).
    void append(QByteArray &line, QtMsgType type, const char *category, qint64 msecsSinceEpoch);
    void append(QString &line, QtMsgType type, const char *category, qint64 msecsSinceEpoch);

private:
    /// The text up to the category (the time, " [ ", the type's name, " ") in one piece.
    struct Text
    {
        char characters[64];
        qsizetype length = 0;
    };
    Text timeAndType(QtMsgType type, qint64 msecsSinceEpoch);

    const QString _secondFormat;
    std::mutex _mutex;
    qint64 _cachedSecond = std::numeric_limits<qint64>::min();
    Text _cachedSecondText;
};

} // namespace Qiv
