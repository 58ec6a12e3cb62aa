#pragma once

#include "account/account.h"
#include "e2ee/rootencryptedfolderinfo.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <optional>

class QNetworkReply;

namespace Qiv {

class FolderMetadata;
class SyncJournalDb;

/// Fetches, locks, writes and unlocks the metadata of one encrypted folder for one job: finds the
/// folder's id, fetches and reads its document (fetchFinished), locks the folder and stores or
/// updates the document, then unlocks unless the caller keeps the lock (uploadFinished). With a
/// journal, a fetched document is accepted only when it continues what was accepted before for
/// that folder (signer, key checksums, counter, version), and what was accepted is recorded.
class EncryptedFolderMetadataHandler : public QObject
{
    Q_OBJECT
public:
    enum class FetchMode { NonEmptyMetadata = 0, AllowEmptyMetadata = 1 };
    Q_ENUM(FetchMode)
    enum class UploadMode { DoNotKeepLock = 0, KeepLock = 1 };
    Q_ENUM(UploadMode)
    enum class UnlockFolderWithResult { Success = 0, Failure = 1 };
    Q_ENUM(UnlockFolderWithResult)
    /// Whether the unlock asks the server to restore the metadata it had when the lock was taken.
    enum class RollBack { Nothing = 0, MetadataChanges = 1 };
    Q_ENUM(RollBack)

    /// folderFullRemotePath and remoteFolderRoot are server paths; pathForTopLevelFolder is the
    /// top-level encrypted folder above the folder, relative to the sync root (may be empty).
    EncryptedFolderMetadataHandler(const AccountPtr &account, const QString &folderFullRemotePath,
        const QString &remoteFolderRoot, SyncJournalDb *journalDb, const QString &pathForTopLevelFolder,
        QObject *parent = nullptr);

    void fetchMetadata(FetchMode fetchMode = FetchMode::NonEmptyMetadata);
    void fetchMetadata(
        const RootEncryptedFolderInfo &rootEncryptedFolderInfo, FetchMode fetchMode = FetchMode::NonEmptyMetadata);
    /// Takes metadata the caller built and the folder's id; nothing is sent.
    void setPrefetchedMetadataAndId(const QSharedPointer<FolderMetadata> &metadata, const QByteArray &id);
    void uploadMetadata(UploadMode uploadMode = UploadMode::DoNotKeepLock);
    /// Locks the folder (unless a token is known) and checks under the lock that the server still
    /// has the document this handler read or stored last: lockedAndVerified with 200, with 409 when
    /// it changed (the lock is held then), or with the code of the failed request. A following
    /// uploadMetadata() sends the document without checking again. A document stored under the
    /// lock is the one read once the lock is released without rolling it back.
    void lockAndVerify();
    void unlockFolder(
        UnlockFolderWithResult result = UnlockFolderWithResult::Success, RollBack rollBack = RollBack::Nothing);

    [[nodiscard]] QSharedPointer<FolderMetadata> folderMetadata() const { return _folderMetadata; }
    /// The names of the files (not the folders) in the folder's listing that fetchMetadata() read
    /// to find the folder's id.
    [[nodiscard]] const QStringList &listedFileNames() const { return _listedFileNames; }
    [[nodiscard]] const QByteArray &folderId() const { return _folderId; }
    [[nodiscard]] const QByteArray &folderToken() const { return _folderToken; }
    /// A lock token obtained elsewhere: uploadMetadata() then sends no lock request.
    void setFolderToken(const QByteArray &token);
    [[nodiscard]] bool isFolderLocked() const { return _isFolderLocked; }
    [[nodiscard]] bool isUnlockRunning() const { return _isUnlockRunning; }

    /// Lets go of a handler that its owner replaces: its signals reach nobody any more, and it is
    /// deleted from the event loop, as the owner may be inside one of them. Accepts null.
    static void discardLater(EncryptedFolderMetadataHandler *handler);

Q_SIGNALS:
    void fetchFinished(int code, const QString &message = QString());
    void uploadFinished(int code, const QString &message = QString());
    void folderUnlocked(const QByteArray &folderId, int httpStatus);
    void lockedAndVerified(int code);

private Q_SLOTS:
    void slotFolderEncryptedIdReceived(const QStringList &list);
    void slotFolderEncryptedIdError(QNetworkReply *reply);
    void slotMetadataReceived(const QJsonDocument &json, int statusCode);
    void slotMetadataReceivedError(const QByteArray &folderId, int httpReturnCode);
    void slotFolderLockedSuccessfully(const QByteArray &folderId, const QByteArray &token);
    void slotFolderLockedError(const QByteArray &folderId, int httpErrorCode);
    void slotUploadMetadataSuccess(const QByteArray &folderId);
    void slotUploadMetadataError(const QByteArray &folderId, int httpReturnCode);
    void slotEmitUploadSuccess();
    void slotEmitUploadError();

private:
    void startFetchMetadata();
    /// reply: the fetched OCS reply; none when the folder has no metadata yet.
    void setupMetadata(const std::optional<QJsonDocument> &reply, const QByteArray &signature, int statusCode);
    void lockFolder();
    /// The end of a lock that was not taken: lockedAndVerified() for a check under the lock,
    /// uploadFinished() with the message otherwise.
    void failLocking(int code, const QString &message);
    void startUploadMetadata();
    /// Under the lock, before writing: the document on the server must still be the one read, or
    /// writing would drop what another client changed since.
    void checkMetadataUnchanged();
    /// Ends lockAndVerify() with the code.
    void reportVerification(int code);
    void sendMetadata();
    /// Extends what the journal accepted for the folder by the document this handler stored.
    void recordUploadedMetadata();
    /// Takes note of where the document's text stands in a reply whose document is that text,
    /// when the rest of the reply holds it as one JSON string; tried once per handler.
    void learnReplyForm(const QByteArray &reply, const QString &text);
    /// Whether the reply is one like the reply learned, holding the text in its place.
    [[nodiscard]] bool replyHoldsText(const QByteArray &reply, const QString &text) const;

    AccountPtr _account;
    QPointer<SyncJournalDb> _journalDb;
    QString _folderFullRemotePath;
    QString _remoteFolderRoot;
    QByteArray _folderId;
    QByteArray _folderToken;
    QSharedPointer<FolderMetadata> _folderMetadata;
    QStringList _listedFileNames;
    /// The reply _folderMetadata was read from, when this handler fetched it.
    QByteArray _fetchedReply;
    /// The bytes of the server's reply before and after the document's text (learnReplyForm());
    /// empty while not known. A reply that is these around a text needs no parsing to be read.
    QByteArray _replyHead;
    QByteArray _replyTail;
    bool _replyFormTried = false;
    RootEncryptedFolderInfo _rootEncryptedFolderInfo;
    int _uploadErrorCode = 200;
    FetchMode _fetchMode = FetchMode::NonEmptyMetadata;
    bool _isFolderLocked = false;
    bool _isUnlockRunning = false;
    bool _isNewMetadataCreated = false;
    bool _idLookupReported = false;
    /// A document was stored under this handler's lock and is recorded once the lock is released.
    bool _uploadedMetadataPending = false;
    /// The document last stored.
    QByteArray _storedMetadata;
    /// The lock was taken by lockAndVerify(), which reports instead of storing.
    bool _lockingToVerify = false;
    /// Under the lock held, the server's document was found to be the one read.
    bool _verifiedUnderLock = false;
    UploadMode _uploadMode = UploadMode::DoNotKeepLock;
};

} // namespace Qiv
