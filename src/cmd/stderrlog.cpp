#include "stderrlog.h"

#include "loglinestart.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDateTime>
#include <QStringEncoder>
#include <cstdio>
#include <iostream>
#include <mutex>

namespace Qiv {

namespace {

constexpr std::size_t bufferSize = 64 * 1024;

/// Whether QT_MESSAGE_PATTERN overrides the client's pattern, as it does for Qt's own handler.
bool s_patternFromEnvironment = false;

/// Room for the prefix without its category: "MM-dd hh:mm:ss:zzz [ ", the longest type name, " ]:\t".
constexpr qsizetype prefixRoom = 40;

/// Appends the text before the message (see StderrLog::prefix()) to `line`.
void appendPrefix(QByteArray &line, QtMsgType type, const char *category, qint64 msecsSinceEpoch)
{
    // Never destroyed, since messages may come while the program ends.
    static auto *const lineStart = new LogLineStart(QStringLiteral("MM-dd hh:mm:ss:"));
    lineStart->append(line, type, category, msecsSinceEpoch);
    line.append(" ]:\t", 4);
}

void writeMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The lines are built in one block, kept from one line to the next; never destroyed, since
    // messages may come while the program ends.
    static std::mutex mutex;
    static auto *const block = new QByteArray;
    const std::lock_guard lock(mutex);
    QByteArray &line = *block;
    line.resize(0);
    if (type == QtDebugMsg || s_patternFromEnvironment) {
        line = qFormatLogMessage(type, context, message).toLocal8Bit();
    } else {
        // The prefix, then the message encoded as toLocal8Bit() encodes it, straight into the block.
        QStringEncoder encoder(QStringConverter::System, QStringConverter::Flag::Stateless);
        const qsizetype room = encoder.requiredSpace(message.size());
        line.reserve(prefixRoom + qstrlen(context.category) + room + 1);
        appendPrefix(line, type, context.category, QDateTime::currentMSecsSinceEpoch());
        const qsizetype start = line.size();
        line.resize(start + room);
        line.truncate(encoder.appendToBuffer(line.data() + start, message) - line.constData());
    }
    // Qt's handler prints the text as a C string: it ends at a null character.
    if (const qsizetype end = line.indexOf('\0'); end >= 0)
        line.truncate(end);
    line += '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    if (type == QtFatalMsg)
        std::fflush(stderr);
}

} // namespace

QString StderrLog::messagePattern()
{
    return QStringLiteral(
        "%{time MM-dd hh:mm:ss:zzz} [ %{type} %{category} ]%{if-debug}\t[ %{function} ]%{endif}:\t%{message}");
}

void StderrLog::install()
{
    qSetMessagePattern(messagePattern());
    s_patternFromEnvironment = !qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN");
    std::setvbuf(stderr, nullptr, _IOFBF, bufferSize);
    // What the client prints on standard output comes after the lines logged before it, as when
    // standard error went out line by line. Standard error is no longer tied the other way (the
    // client flushes every line it prints on standard output at once).
    std::cerr.tie(nullptr);
    std::cout.tie(&std::cerr);
    qInstallMessageHandler(writeMessage);
    // Whatever was logged goes out before the client waits for anything.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, qApp,
        [] { std::fflush(stderr); });
}

QByteArray StderrLog::prefix(QtMsgType type, const char *category, qint64 msecsSinceEpoch)
{
    QByteArray text;
    appendPrefix(text, type, category, msecsSinceEpoch);
    return text;
}

} // namespace Qiv
