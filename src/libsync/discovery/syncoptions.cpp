#include "discovery/syncoptions.h"

#include "utility.h"
#include "vfsoff.h"

#include <QLoggingCategory>
#include <algorithm>
#include <optional>

namespace Qiv {

Q_LOGGING_CATEGORY(lcSyncOptions, "corvyn.sync.options", QtInfoMsg)

namespace {

enum class ZeroAllowed { No, Yes };

/// The unsigned 32-bit decimal value of an environment variable; none when it is unset or empty,
/// and none with a warning when it is no such number (or 0 where 0 is not allowed).
std::optional<quint32> environmentValue(const char *name, ZeroAllowed zero)
{
    const QByteArray text = qgetenv(name);
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    const quint32 value = text.toUInt(&ok);
    if (!ok || (value == 0 && zero == ZeroAllowed::No)) {
        qCWarning(lcSyncOptions) << "Ignoring the invalid value of" << name << ":" << text;
        return std::nullopt;
    }
    return value;
}

} // namespace

SyncOptions::SyncOptions()
    : _vfs(new VfsOff)
{
}

void SyncOptions::setMinChunkSize(qint64 value)
{
    // qBound stays defined should the environment have crossed the bounds: the minimum wins.
    _minChunkSize = qBound(_minChunkSize, value, _maxChunkSize);
}

void SyncOptions::setMaxChunkSize(qint64 value)
{
    _maxChunkSize = qBound(_minChunkSize, value, _maxChunkSize);
}

void SyncOptions::fillFromEnvironmentVariables()
{
    // A chunk size of 0 would send every file in empty chunks; a duration of 0 keeps the size fixed.
    if (const auto value = environmentValue("BRIVEL_CHUNK_SIZE", ZeroAllowed::No))
        _initialChunkSize = *value;
    if (const auto value = environmentValue("BRIVEL_MIN_CHUNK_SIZE", ZeroAllowed::No))
        _minChunkSize = *value;
    if (const auto value = environmentValue("BRIVEL_MAX_CHUNK_SIZE", ZeroAllowed::No))
        _maxChunkSize = *value;
    if (const auto value = environmentValue("BRIVEL_TARGET_CHUNK_UPLOAD_DURATION", ZeroAllowed::Yes))
        _targetChunkUploadDuration = std::chrono::milliseconds(*value);

    bool ok = false;
    const int maxParallel = qgetenv("BRIVEL_MAX_PARALLEL").toInt(&ok);
    if (ok && maxParallel > 0)
        _parallelNetworkJobs = maxParallel;
}

void SyncOptions::verifyChunkSizes()
{
    _minChunkSize = std::min(_minChunkSize, _initialChunkSize);
    _maxChunkSize = std::max(_maxChunkSize, _initialChunkSize);
}

void SyncOptions::setFilePattern(const QString &pattern)
{
    // The name must match completely, after the start of the path or a separator.
    setPathPattern(QStringLiteral("(^|/|\\\\)") + pattern + QLatin1Char('$'));
}

void SyncOptions::setPathPattern(const QString &pattern)
{
    _fileRegex.setPatternOptions(
        Utility::fsCasePreserving() ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption);
    _fileRegex.setPattern(pattern);
}

} // namespace Qiv
