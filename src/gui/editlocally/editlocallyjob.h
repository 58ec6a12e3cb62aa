#pragma once

#include "accounts/accountstate.h"
#include "discovery/syncfileitem.h"
#include "editlocally/editlocallycontext.h"
#include "listingproperties.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class QNetworkReply;

namespace Qiv {

class Folder;
class FolderMan;

/// Opens one file of a sync folder for editing, on behalf of a request that the server confirmed:
/// finds the sync folder that holds the file (the path stays inside it), reads the state of the
/// file's parent folder from the server, brings the file up to date with a sync of that one file
/// when needed, locks it when the server offers file locking, and hands it to the desktop's opener.
/// The tray's loading dialog is shown while it works. The folder and the tray are those of the
/// context the job is handed.
///
/// Started with startSetup(); ends exactly once, with finished() when the file was handed to the
/// desktop, or with error() after the loading dialog was closed and the error shown to the user
/// (EditLocallyManager::showError). A failed lock is no error: it is reported and the file opens.
/// Every wait for a sync or the server (an aborted sync to end, the file's sync, the lock outcome)
/// is bounded by Timings::editLocallyWaitBound. A sync of the folder that the job aborted is queued
/// again on every way out. The job never deletes itself. GUI thread only.
class EditLocallyJob : public QObject
{
    Q_OBJECT
public:
    /// `relPath`: the file's path relative to the account's root, without leading slash, already
    /// checked to hold no "." or ".." segment.
    EditLocallyJob(const AccountStatePtr &accountState, const QString &relPath, const EditLocallyContext &context,
        QObject *parent = nullptr);
    ~EditLocallyJob() override;

    /// The first sync folder of the account `userId`, in alias order, that holds `relPath` (relative
    /// to the account's root) and does not keep it out of sync; null when there is none. The folders
    /// are those of `folderManager`, or of the program's folder manager.
    [[nodiscard]] static Folder *findFolderForFile(const QString &relPath, const QString &userId);
    [[nodiscard]] static Folder *findFolderForFile(
        const FolderMan *folderManager, const QString &relPath, const QString &userId);
    [[nodiscard]] static QString prefixSlashToPath(const QString &path);
    /// Whole minutes from now until a lock taken at `lockTime` (seconds since the epoch) for
    /// `lockTimeout` seconds expires; 0 when it has.
    [[nodiscard]] static int fileLockTimeRemainingMinutes(qint64 lockTime, qint64 lockTimeout);
    /// Whether the desktop may be asked to open the local file: not a program, script or launcher
    /// (by its content type, or an execute bit on a file). `reason` tells why not.
    [[nodiscard]] static bool isSafeToOpen(const QString &localPath, QString *reason = nullptr);

    /// Valid once the folder was found.
    [[nodiscard]] QString relativePathToRemoteRoot() const { return _relativePathToRemoteRoot; }
    /// "/" for a file in the folder's root.
    [[nodiscard]] QString relativePathParent() const { return _relativePathParent; }
    [[nodiscard]] QString localFilePath() const { return _localFilePath; }

public Q_SLOTS:
    void startSetup();

Q_SIGNALS:
    void error(const QString &message, const QString &informativeText);
    void finished();

private:
    void showError(const QString &message, const QString &informativeText);
    void findAfolderAndConstructPaths();
    void fetchRemoteFileParentInfo();
    void slotDirectoryListingIterated(const QString &name, const ListingProperties &properties);
    void slotLsColJobFinishedWithError(QNetworkReply *reply);
    void proceedWithSetup();
    void startEditLocally();
    void startSyncBeforeOpening();
    [[nodiscard]] bool eraseBlacklistRecordForItem();
    [[nodiscard]] bool checkIfFileParentSyncIsNeeded();
    [[nodiscard]] bool isFileParentItemValid() const;
    [[nodiscard]] QString getRelativePathToRemoteRootForFile() const;
    [[nodiscard]] QString getRelativePathParent() const;
    void slotItemDiscovered(const SyncFileItemPtr &item);
    void slotItemCompleted(const SyncFileItemPtr &item);
    void processLocalItem();
    void lockFile(const QString &etag);
    void fileAlreadyLocked();
    void fileLockSuccess(qint64 lockTime, qint64 lockTimeout);
    void fileLockError(const QString &errorMessage);
    void fileLockProcedureComplete(const QString &notificationTitle, const QString &notificationMessage, bool success);
    void disconnectFolderSignals();
    void openFile();
    /// Starts the bound of the next wait; its end is an error with `informativeText`.
    void startWait(const char *what);
    void resumeInterruptedSync();

    bool _resumeSyncAfterOpen = false;
    bool _ended = false;
    AccountStatePtr _accountState;
    QString _relPath;
    EditLocallyContext _context;
    QString _relativePathToRemoteRoot;
    QString _relativePathParent;
    SyncFileItemPtr _fileParentItem;
    QString _fileName;
    QString _localFilePath;
    QPointer<Folder> _folderForFile;
    QMetaObject::Connection _syncFinishedConnection;
    QList<QMetaObject::Connection> _syncConnections;
    QList<QMetaObject::Connection> _lockConnections;
    QTimer _waitBound;
};

} // namespace Qiv
