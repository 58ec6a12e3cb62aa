#pragma once

#include "vfs.h"

#include <QRegularExpression>
#include <QSharedPointer>
#include <QString>
#include <chrono>

namespace Qiv {

/// How one sync engine runs: discovery limits, the virtual-files object, chunk sizes, parallelism,
/// an optional restriction of propagation to matching paths, and whether the command-line client
/// runs it. Copies share the virtual-files object.
class SyncOptions
{
public:
    SyncOptions();

    /// Size limit in bytes for folders new on the server before they need confirmation; -1 switches
    /// the check off.
    qint64 _newBigFolderSizeLimit = -1;
    /// New folders on external storage need confirmation.
    bool _confirmExternalStorage = false;
    /// The user prefers the trash to deletion for local removals.
    bool _moveFilesToTrash = false;
    QSharedPointer<Vfs> _vfs;
    /// Size in bytes of the first chunk of a chunked upload.
    qint64 _initialChunkSize = 100 * 1024 * 1024;
    /// How long one chunk upload should take; 0 or less keeps the chunk size fixed.
    std::chrono::milliseconds _targetChunkUploadDuration = std::chrono::minutes(1);
    /// How many network jobs may run at once.
    int _parallelNetworkJobs = 6;

    /// How long ago a local file must have changed before it is uploaded: one that changed more
    /// recently may still be written to. Process-wide; the engine names it too
    /// (SyncEngine::minimumFileAgeForUpload), and the command-line client sets it to 0.
    static inline std::chrono::milliseconds minimumFileAgeForUpload {2000};

    [[nodiscard]] qint64 minChunkSize() const { return _minChunkSize; }
    [[nodiscard]] qint64 maxChunkSize() const { return _maxChunkSize; }
    /// Raises the minimum chunk size, at most up to the maximum; it is never lowered.
    void setMinChunkSize(qint64 value);
    /// Lowers the maximum chunk size, at least down to the minimum; it is never raised.
    void setMaxChunkSize(qint64 value);

    /// Applies the BRIVEL_ environment overrides of chunk sizes, chunk upload duration and
    /// parallelism. A value that is not a usable number is ignored with a warning.
    void fillFromEnvironmentVariables();

    /// Widens the chunk size bounds so that they hold the initial chunk size.
    void verifyChunkSizes();

    /// The expression that propagated paths must match; restricts nothing while it is not valid.
    [[nodiscard]] QRegularExpression fileRegex() const { return _fileRegex; }
    /// Restricts propagation to files whose name matches the pattern completely.
    void setFilePattern(const QString &pattern);
    /// Restricts propagation to paths that match the pattern.
    void setPathPattern(const QString &pattern);

    void setIsCmd(bool isCmd) { _isCmd = isCmd; }
    [[nodiscard]] bool isCmd() const { return _isCmd; }

private:
    qint64 _minChunkSize = 5000 * 1000;
    qint64 _maxChunkSize = 5000 * 1000 * 1000LL;
    /// Not a valid expression: nothing is restricted.
    QRegularExpression _fileRegex = QRegularExpression(QStringLiteral("("));
    bool _isCmd = false;
};

} // namespace Qiv
