#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace Qiv {

/// The command-line client's log on standard error. Each message is formatted once, as Qt's default
/// handler formats it with the pattern "%{time MM-dd hh:mm:ss:zzz} [ %{type} %{category} ]..."
/// (debug messages, which carry the function, and any pattern from QT_MESSAGE_PATTERN go through
/// qFormatLogMessage()), and added to standard error's buffer, which goes out in large writes:
/// when it is full, whenever the main thread's event loop is about to wait, before a fatal message
/// ends the program, before anything is written to std::cout, and at exit. Whatever the program
/// writes to standard error itself (std::cerr) shares that buffer, so the order of all lines stays.
class StderrLog
{
public:
    /// Sets Qt's message pattern, makes standard error fully buffered and installs the handler.
    /// Call after the QCoreApplication is made and before anything is written to standard error.
    static void install();

    /// The pattern of the client's log lines, for qSetMessagePattern().
    static QString messagePattern();

    /// The text before the message for a message of that type and category at that time
    /// (milliseconds since the epoch, shown in local time).
    static QByteArray prefix(QtMsgType type, const char *category, qint64 msecsSinceEpoch);
};

} // namespace Qiv
