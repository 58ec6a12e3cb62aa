#pragma once

#include "account/account.h"
#include "jobs/dav/remoteinfo.h"
#include "listingproperties.h"
#include "network/httperror.h"
#include "syncitemenums.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class QNetworkReply;

namespace Qiv {

class LsColJob;
class SyncJournalDb;

/// Lists one server folder for the discovery with a depth-1 PROPFIND: reports the folder's own
/// facts (permissions, file id, quota, ETag with the server's time) and then either its entries or
/// an error, exactly once. The entries of an end-to-end-encrypted folder carry their plain names.
/// Deletes itself after reporting, and its listing job with it at the latest.
class DiscoverySingleDirectoryJob : public QObject
{
    Q_OBJECT
public:
    /// path is the folder relative to remoteRootFolder (the sync folder's remote path, ending in "/");
    /// topLevelE2eeFolderPaths are the full remote paths of the top-level encrypted folders known so
    /// far; encryptionStatus is that of the folder's item.
    DiscoverySingleDirectoryJob(const AccountPtr &account, const QString &path, const QString &remoteRootFolder,
        const QSet<QString> &topLevelE2eeFolderPaths, EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus,
        QObject *parent = nullptr);

    /// The listing of the sync folder's root also asks for the data fingerprint. Set before start().
    void setIsRootPath(bool isRootPath) { _isRootFolder = isRootPath; }
    /// The journal that holds what was accepted before of each encrypted folder's metadata: a fetched
    /// document must continue it, and extends it. Set before start().
    void setJournal(SyncJournalDb *journal) { _journal = journal; }
    void start();
    /// Aborts the request; the listing then ends with an error.
    void abort();

    [[nodiscard]] bool isFileDropDetected() const { return _isFileDropDetected; }
    [[nodiscard]] bool encryptedMetadataNeedUpdate() const { return _encryptedMetadataNeedUpdate; }
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus currentEncryptionStatus() const
    {
        return _currentEncryptionStatus;
    }
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus requiredEncryptionStatus() const
    {
        return _requiredEncryptionStatus;
    }
    /// The listing failed because the folder's encrypted metadata could not be read or is not
    /// trusted: only this folder is affected.
    [[nodiscard]] bool isMetadataRefused() const { return _metadataRefused; }
    /// The listing failed because the server sent it too slowly, or stopped sending it for longer
    /// than the inactivity timeout: only this folder is affected.
    [[nodiscard]] bool isListingTooSlow() const { return _listingTooSlow; }
    /// The root folder's data fingerprint; "[empty]" when the server reported an empty one.
    [[nodiscard]] const QByteArray &dataFingerprint() const { return _dataFingerprint; }

Q_SIGNALS:
    void firstDirectoryPermissions(Qiv::RemotePermissions permissions);
    void etag(const QByteArray &etag, const QDateTime &time);
    void finished(const Qiv::HttpResult<QList<Qiv::RemoteInfo>> &result);
    void setfolderQuota(const Qiv::FolderQuota &folderQuota);
    void firstDirectoryFileId(qint64 fileId);
    /// The listing held an entry whose name is not valid UTF-8, left out of the result; `name` is
    /// its name as sent, percent-encoded.
    void invalidNameSkipped(const QString &name);

private Q_SLOTS:
    void directoryListingIteratedSlot(const QString &file, const ListingProperties &map);
    void lsJobFinishedWithoutErrorSlot();
    void lsJobFinishedWithErrorSlot(QNetworkReply *reply);
    void fetchE2eMetadata();
    void metadataReceived(const QJsonDocument &json, int statusCode);
    void metadataError(const QByteArray &fileId, int httpReturnCode);

private:
    [[nodiscard]] RemotePermissions::MountedPermissionAlgorithm mountedPermissionAlgorithm() const;
    void finish(const HttpResult<QList<RemoteInfo>> &result);
    /// Finishes with the entries gathered, handing them over.
    void finishWithResults();
    void refuseMetadata(const QString &message);

    QList<RemoteInfo> _results;
    QString _subPath;
    QString _remoteRootFolderPath;
    QByteArray _folderEtag;
    QByteArray _localFileId;
    AccountPtr _account;
    /// The listing held the folder's own entry.
    bool _folderEntrySeen = false;
    bool _isRootFolder = false;
    EncryptionStatusEnums::ItemEncryptionStatus _currentEncryptionStatus
        = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    bool _isFileDropDetected = false;
    bool _encryptedMetadataNeedUpdate = false;
    EncryptionStatusEnums::ItemEncryptionStatus _requiredEncryptionStatus
        = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    QPointer<LsColJob> _lsColJob;
    QSet<QString> _topLevelE2eeFolderPaths;
    QByteArray _dataFingerprint;
    FolderQuota _folderQuota;
    SyncJournalDb *_journal = nullptr;
    bool _metadataRefused = false;
    bool _listingTooSlow = false;
};

} // namespace Qiv
