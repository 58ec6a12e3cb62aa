#pragma once

// Shared by the transfer tests: a sync folder with its journal in a fresh temporary folder, and
// sync runs of a propagator over it against a server.
#include "platform/filesystem.h"
#include "propagatortesthelpers.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

namespace TestHelpers {

/// Bytes of a recognisable pattern.
inline QByteArray patternBytes(qint64 size, char seed = 'a')
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char(seed + (i * 7) % 23);
    return data;
}

inline QByteArray sha1Header(const QByteArray &data)
{
    return "SHA1:" + QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

constexpr qint64 nsecPerSec = 1000000000;

/// The file's modification time in nanoseconds since the epoch; -1 when it cannot be read.
inline qint64 modificationTimeNsec(const QString &path)
{
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return qint64(status.st_mtim.tv_sec) * nsecPerSec + status.st_mtim.tv_nsec;
}

/// Sets the file's modification time to the nanosecond, as `cp -p` and `touch -d` do.
inline bool setModificationTimeNsec(const QString &path, qint64 nsec)
{
    const struct timespec time = {time_t(nsec / nsecPerSec), long(nsec % nsecPerSec)};
    const struct timespec times[2] = {time, time};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

/// Writes the content into the file, which keeps its inode (a rewrite in place), and dates it to
/// the nanosecond.
inline bool rewriteFile(const QString &path, const QByteArray &content, qint64 modificationTimeNsec)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    return setModificationTimeNsec(path, modificationTimeNsec);
}

/// Moves a new file with the content over the path, as an editor's save or a restore does: the
/// file there gets another inode. The new file is written at `scratch` first (outside the sync
/// folder, on the same disk).
inline bool replaceFile(
    const QString &path, const QByteArray &content, qint64 modificationTimeNsec, const QString &scratch)
{
    return rewriteFile(scratch, content, modificationTimeNsec)
        && ::rename(QFile::encodeName(scratch).constData(), QFile::encodeName(path).constData()) == 0;
}

struct SyncFolder
{
    /// Keeps the sync folder and the journal in folder, or in a fresh temporary folder.
    explicit SyncFolder(const QString &folder = QString())
        : root(folder.isEmpty() ? dir.path() : folder)
    {
        QDir().mkpath(localPath);
    }

    /// Runs the items through a propagator; the run's status, or NoStatus when it did not end.
    Qiv::SyncFileItem::Status run(const Qiv::AccountPtr &account, Qiv::SyncFileItemVector items)
    {
        Qiv::BrivelPropagator propagator(account, localPath, remoteFolder, &journal, blockList);
        propagator.setSyncOptions(options);
        propagator._discoveryStartTime = discoveryStartTime;
        QSignalSpy finished(&propagator, &Qiv::BrivelPropagator::finished);
        QSignalSpy touched(&propagator, &Qiv::BrivelPropagator::touchedFile);
        propagator.start(PropagatorTest::sorted(std::move(items)));
        if (whileRunning)
            whileRunning(propagator);
        if (!TestHelpers::waitUntil([&finished] { return finished.count() > 0; }))
            return Qiv::SyncFileItem::NoStatus;
        anotherSyncNeeded = propagator.needsAnotherSync();
        youngFilesOldEnoughAt = propagator.youngFilesOldEnoughAt();
        renamedFolders = propagator._renamedFolders;
        touchedFiles.clear();
        for (const auto &arguments : std::as_const(touched))
            touchedFiles.append(arguments.first().toString());
        return finished.first().first().value<Qiv::SyncFileItem::Status>();
    }

    /// Writes a local file; with an item, records the file as discovery saw it (previous size and
    /// time, and its inode).
    bool write(const QString &path, const QByteArray &data, const Qiv::SyncFileItemPtr &item = {})
    {
        QFile file(localPath + path);
        QDir().mkpath(QFileInfo(file).path());
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            return false;
        file.close();
        if (item) {
            // What discovery sees of the file.
            const auto look = Qiv::FileSystem::regularFileStat(file.fileName());
            if (!look)
                return false;
            item->_previousSize = look->size;
            item->_previousModtime = look->modTime;
            item->takeLocalLook(*look);
        }
        return true;
    }

    QByteArray read(const QString &path) const
    {
        QFile file(localPath + path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    /// The names in a folder of the sync folder, hidden ones included.
    QStringList entries(const QString &folder = QString()) const
    {
        return QDir(localPath + folder)
            .entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir dir;
    QString root;
    QString localPath = root + QStringLiteral("/sync/");
    Qiv::SyncJournalDb journal {root + QStringLiteral("/.sync_0123456789ab.db")};
    QSet<QString> blockList;
    Qiv::SyncOptions options;
    /// The server folder of the sync folder.
    QString remoteFolder = QStringLiteral("/");
    /// What the propagator takes for the start of discovery: by default after everything a test
    /// wrote before its run.
    QDateTime discoveryStartTime = QDateTime::currentDateTimeUtc().addSecs(3600);
    /// Runs once the propagation has started, before the test waits for its end.
    std::function<void(Qiv::BrivelPropagator &)> whileRunning;

    // What the last run left.
    bool anotherSyncNeeded = false;
    QDateTime youngFilesOldEnoughAt;
    QMap<QString, QString> renamedFolders;
    QStringList touchedFiles;
};

/// The files below the folder (the journal's excepted), relative to it and sorted.
inline QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir(folder).relativeFilePath(it.next());
        if (!path.startsWith(QLatin1String(".sync_")))
            files.append(path);
    }
    files.sort();
    return files;
}

/// Sets the minimum age of a file to upload for the lifetime of the guard.
struct MinimumFileAge
{
    explicit MinimumFileAge(std::chrono::milliseconds age) { Qiv::SyncOptions::minimumFileAgeForUpload = age; }
    ~MinimumFileAge() { Qiv::SyncOptions::minimumFileAgeForUpload = _previous; }
    MinimumFileAge(const MinimumFileAge &) = delete;
    MinimumFileAge &operator=(const MinimumFileAge &) = delete;
    std::chrono::milliseconds _previous = Qiv::SyncOptions::minimumFileAgeForUpload;
};

} // namespace TestHelpers
