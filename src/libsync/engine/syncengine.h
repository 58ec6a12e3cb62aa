#pragma once

#include "discovery/syncfileitem.h"
#include "discovery/syncoptions.h"
#include "engine/localdiscoveryenums.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMultiMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <set>

class ExcludedFiles;

namespace Qiv {

class Account;
using AccountPtr = QSharedPointer<Account>;
class ProgressInfo;
class SyncFileStatusTracker;
class SyncJournalDb;
class Vfs;

/// Runs the sync runs of one sync folder, one at a time, and keeps the folder's file-manager status
/// and exclusion rules. The folder or the command-line client creates it and deletes it; everything
/// runs on the thread that owns it.
class SyncEngine : public QObject
{
    Q_OBJECT

public:
    SyncEngine(AccountPtr account, const QString &localPath, const SyncOptions &syncOptions, const QString &remotePath,
        SyncJournalDb *journal);
    ~SyncEngine() override;

    [[nodiscard]] AccountPtr account() const { return _account; }
    /// The local root, ending with "/".
    [[nodiscard]] const QString &localPath() const { return _localPath; }
    [[nodiscard]] const QString &remotePath() const { return _remotePath; }
    [[nodiscard]] SyncJournalDb *journal() const { return _journal; }
    [[nodiscard]] const SyncOptions &syncOptions() const { return _syncOptions; }
    [[nodiscard]] ExcludedFiles &excludedFiles() const { return *_excludedFiles; }
    [[nodiscard]] bool ignoreHiddenFiles() const { return _ignoreHiddenFiles; }
    [[nodiscard]] SyncFileStatusTracker &syncFileStatusTracker() const { return *_syncFileStatusTracker; }

    /// How long ago a local file must have changed before it is uploaded: one that changed more
    /// recently may still be written to. The command-line client sets it to 0.
    static inline std::chrono::milliseconds minimumFileAgeForUpload {2000};

    /// Whether the coming run reads the local side of a folder (a path relative to the sync root,
    /// "" for the root) from disk rather than trusting the journal.
    [[nodiscard]] bool shouldDiscoverLocally(const QString &path) const;
    /// Whether the engine itself changed that local path in the last few seconds.
    [[nodiscard]] bool wasFileTouched(const QString &fileName) const;
    /// Takes effect for the next run.
    void setFilesystemPermissionsReliable(bool reliable) { _filesystemPermissionsAreReliable = reliable; }

    /// Undoes the virtual files of a sync folder (localPath ends with "/") whose mode vfs was: forgets
    /// the journal records of virtual items, deletes the placeholders that hold no data, and makes the
    /// next run list the whole server tree. Failures are logged and skipped.
    static void wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);
    /// Hands every synced file of a sync folder to the new virtual-files mode vfs to be managed as a
    /// placeholder. Failures are logged and skipped.
    static void switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);

public Q_SLOTS:
    /// Takes effect for the next run.
    void setSyncOptions(const Qiv::SyncOptions &options) { _syncOptions = options; }
    void setIgnoreHiddenFiles(bool ignore) { _ignoreHiddenFiles = ignore; }
    /// How the coming run reads the local tree; with DatabaseAndFilesystem it walks only the paths
    /// given (relative to the sync root), everything inside them and the folders leading to them.
    void setLocalDiscoveryOptions(
        Qiv::LocalDiscoveryEnums::LocalDiscoveryStyle style, std::set<QString> paths = std::set<QString>());
    /// Records a local path that the engine is about to change.
    void slotAddTouchedFile(const QString &fileName);
    void slotClearTouchedFiles();
    /// Takes effect for the next run.
    void setLocalDiscoveryEnforceWindowsFileNameCompatibility(bool enforce)
    {
        _enforceWindowsFileNameCompatibility = enforce;
    }

Q_SIGNALS:
    void rootEtag(const QByteArray &etag, const QDateTime &time);
    void rootFileIdReceived(qint64 fileId);
    /// After discovery, before propagation; receivers may change the items.
    void aboutToPropagate(Qiv::SyncFileItemVector &items);
    void itemCompleted(const Qiv::SyncFileItemPtr &item, Qiv::ErrorCategory category);
    void transmissionProgress(const Qiv::ProgressInfo &progress);
    void itemDiscovered(const Qiv::SyncFileItemPtr &item);
    void syncError(const QString &message, Qiv::ErrorCategory category);
    void addErrorToGui(Qiv::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
        Qiv::ErrorCategory category);
    /// At the end of every run that passed the start checks.
    void finished(bool success);
    /// Propagation starts, and discovery found work.
    void started();
    void aboutToRemoveAllFiles(Qiv::SyncFileItem::Direction direction, std::function<void(bool)> callback);
    void newBigFolder(const QString &folder, bool isExternal);
    void existingFolderNowBig(const QString &folder);
    void seenLockedFile(const QString &fileName);
    void lockFileDetected(const QString &lockFile);

private:
    AccountPtr _account;
    QString _localPath;
    QString _remotePath;
    SyncJournalDb *_journal;
    std::unique_ptr<ExcludedFiles> _excludedFiles;
    std::unique_ptr<SyncFileStatusTracker> _syncFileStatusTracker;
    bool _ignoreHiddenFiles = false;
    SyncOptions _syncOptions;
    LocalDiscoveryEnums::LocalDiscoveryStyle _discoveryStyle = LocalDiscoveryEnums::FilesystemOnly;
    /// No element lies inside another one.
    std::set<QString> _pathsToDiscoverLocally;
    /// When the engine changed a local path (cleaned), oldest first.
    QMultiMap<QElapsedTimer, QString> _touchedFilesByTime;
    /// Empties the touched-file list some time after a run.
    QTimer _touchedFilesClearTimer;
    bool _enforceWindowsFileNameCompatibility = false;
    bool _filesystemPermissionsAreReliable = true;
};

} // namespace Qiv
