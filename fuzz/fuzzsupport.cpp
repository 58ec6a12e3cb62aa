/*
 * Gives the fuzz targets a quiet Qt process, access to their input and a scratch folder. One-time
 * state lives in function-local statics, so setUp can be called for every input. The message
 * handler and fail both print to stderr and abort, which is how a finding stops the run.
 */
#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace Qiv::Fuzz {

namespace {
// Malformed input is logged at length by the code under test; only what points to a fault counts.
void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    const bool assertion
        = message.startsWith(QLatin1String("ASSERT:")) || message.startsWith(QLatin1String("ENFORCE:"));
    if (type == QtFatalMsg || assertion) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(message));
        std::abort();
    }
}
} // namespace

void setUp()
{
    // QCoreApplication keeps references to argc and argv, so they must outlive this call.
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static const bool done = [] {
        QStandardPaths::setTestModeEnabled(true);
        new QCoreApplication(argc, argv); // lives as long as the process
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
        qInstallMessageHandler(messageHandler);
        return true;
    }();
    (void)done;
}

QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
}

std::pair<QByteArray, QByteArray> splitFirstLine(const QByteArray &input)
{
    const auto lineFeed = input.indexOf('\n');
    if (lineFeed < 0)
        return {input, QByteArray()};
    // "a\nb\nc" gives "a" and "b\nc"; the line feed itself is in neither part.
    return {input.left(lineFeed), input.mid(lineFeed + 1)};
}

QString scratchFolder()
{
    // Its destructor removes the folder at a normal exit; an abort skips that.
    static QTemporaryDir folder;
    return folder.path();
}

void fail(const char *condition, const char *file, int line)
{
    std::fprintf(stderr, "FUZZ CHECK FAILED: %s in file %s, line %d\n", condition, file, line);
    std::abort();
}

} // namespace Qiv::Fuzz
