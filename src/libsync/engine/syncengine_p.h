#pragma once

// The state of a SyncEngine, which only the engine's own files include.

#include "engine/syncengine.h"
#include "utility.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <set>

namespace Qiv {

/// What a SyncEngine holds: its inputs, the current run's state and what it keeps from one run to
/// the next. The engine owns it and alone reads and writes it.
class SyncEnginePrivate
{
public:
    SyncEnginePrivate(SyncEngine &engine, AccountPtr account, const QString &localPath, const SyncOptions &syncOptions,
        const QString &remotePath, SyncJournalDb *journal);

    /// Sorted, after discovery, by the items' order.
    SyncFileItemVector _discoveredItems;
    bool _needsPropagation = false;
    bool _isSyncRunning = false;
    AccountPtr _account;
    QString _localPath;
    SyncRootIdentity _localRootIdentity;
    /// The current or last run did not start because its root is not the folder synced.
    bool _localRootRefused = false;
    QString _remotePath;
    SyncJournalDb *_journal;
    /// The first root ETag of the current run; cleared when a run starts.
    QByteArray _rootEtag;
    bool _rootFileIdKnown = false;
    qint64 _rootFileId = 0;
    std::unique_ptr<DiscoveryPhase> _discoveryPhase;
    QSharedPointer<BrivelPropagator> _propagator;
    /// The poll cleanup of the run being started.
    QPointer<CleanupPollsJob> _cleanupPollsJob;
    /// The unlocks of folders left locked by an earlier run, which discovery waits for.
    QList<QPointer<UnlockEncryptFolderApiJob>> _encryptedFolderUnlocks;
    /// This run has unlocked the folders left locked: any still locked got no answer.
    bool _encryptedFoldersUnlocked = false;
    QSet<QString> _bulkUploadBlockList;
    QSet<QString> _conflictFilesSeen;
    std::unique_ptr<ProgressInfo> _progressInfo;
    std::unique_ptr<ExcludedFiles> _excludedFiles;
    std::unique_ptr<SyncFileStatusTracker> _syncFileStatusTracker;
    Utility::StopWatch _stopWatch;
    /// When the discovery of the current run began.
    QDateTime _discoveryStartTime;
    bool _hasRemovals = false;
    /// A file that the journal knew before this run stays on both sides, unchanged or with new
    /// metadata only.
    bool _hasKeptSyncedFiles = false;
    bool _ignoreHiddenFiles = false;
    int _uploadLimit = 0;
    int _downloadLimit = 0;
    SyncOptions _syncOptions;
    SyncEngine::FollowUpSync _followUpSync = SyncEngine::FollowUpNone;
    QDateTime _youngFilesOldEnoughAt;
    bool _restartedAfterIncompleteDiscovery = false;
    /// The run's discovery looked at the whole tree: it was not restricted to some paths and listed
    /// every folder it met.
    bool _wholeTreeDiscovered = false;
    QElapsedTimer _lastFolderProgressTime;
    QSet<QString> _reportedSummaryErrors;
    LocalDiscoveryEnums::LocalDiscoveryStyle _lastDiscoveryStyle = LocalDiscoveryEnums::FilesystemOnly;
    LocalDiscoveryEnums::LocalDiscoveryStyle _discoveryStyle = LocalDiscoveryEnums::FilesystemOnly;
    /// No element lies inside another one.
    std::set<QString> _pathsToDiscoverLocally;
    TouchedFileLog _touchedFiles;
    /// Empties the touched-file list some time after a run.
    QTimer _touchedFilesClearTimer;
    QStringList _acceptedInvalidFileNames;
    bool _enforceWindowsFileNameCompatibility = false;
    SyncEngine::SingleItemDiscoveryOptions _singleItemDiscoveryOptions;
    SyncFileItemVector _remnantReadOnlyItems;
    bool _filesystemPermissionsAreReliable = true;
    /// Waits, while another engine runs, for a run this one may start.
    DelayedSyncTimers _delayedSync;
    /// Set while the run waits for the owner's answer to a question.
    std::unique_ptr<QObject> _pendingQuestion;
};

} // namespace Qiv
