#pragma once

#include "discovery/localinfo.h"
#include "discovery/syncfileitem.h"
#include "syncjournalfilerecord.h"

#include <QList>
#include <QObject>
#include <QRunnable>
#include <QString>

namespace Qiv {

class SyncJournalDb;
class Vfs;

/// Lists one local directory on a thread of the global pool and reports the entries, or why the
/// directory could not be listed, through queued signals. Ends with exactly one of finished,
/// finishedFatalError, finishedNonFatalError and finishedWithFolderError; the pool deletes the job
/// after run() returns.
/// Given a journal, it also reads the journal's records of the directory's entries once the
/// directory is listed, off the thread that processes them.
class DiscoverySingleLocalDirectoryJob : public QObject, public QRunnable
{
    Q_OBJECT
public:
    /// localPath is absolute; relativePath is the same directory relative to the sync root (empty
    /// for the root), used for the items of entries that cannot be listed.
    DiscoverySingleLocalDirectoryJob(const QString &localPath, const QString &relativePath, Vfs *vfs,
        bool fileSystemReliablePermissions, QObject *parent = nullptr);

    /// Read before finished is emitted, and reported through recordsRead right before it; the
    /// journal must outlive the job.
    void readRecordsFrom(SyncJournalDb *journal, const QByteArray &folderPath);

    void run() override;

Q_SIGNALS:
    /// read is false when the journal could not be read.
    void recordsRead(bool read, const QList<Qiv::SyncJournalFileRecord> &records);
    void finished(const QList<Qiv::LocalInfo> &result);
    /// The directory is gone, or the process lacks the resources to list any directory; the
    /// discovery cannot go on.
    void finishedFatalError(const QString &errorString);
    /// The directory may not be read (permissions), or a file stands where it was; the discovery
    /// goes on without it.
    void finishedNonFatalError(const QString &errorString);
    /// Comes just before finishedNonFatalError when a file stands where the directory was when the
    /// folder above was listed.
    void replacedByFile();
    /// The directory could not be opened or read for a reason of its own (a broken disk, a link
    /// where it was, a name too long): that is the directory's error, and the discovery goes on
    /// without it.
    void finishedWithFolderError(const QString &errorString);
    /// An entry whose name is not valid UTF-8: an ignored item with an error.
    void itemDiscovered(const Qiv::SyncFileItemPtr &item);
    void childIgnored(bool b);

private:
    QString _localPath;
    QString _relativePath;
    Vfs *_vfs = nullptr;
    bool _filesystemPermissionsReliable = false;
    SyncJournalDb *_journal = nullptr;
    QByteArray _folderPath;
};

} // namespace Qiv
