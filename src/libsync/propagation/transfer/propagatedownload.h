#pragma once

#include "conflictrecord.h"
#include "platform/filesystem.h"
#include "propagation/propagateitemjob.h"
#include "propagation/transfer/temporaryfilefolder.h"
#include "validatechecksumheader.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace Qiv {

class BodyFileWriter;
class GETFileJob;
class PropagateDownloadEncrypted;
class SyncJournalDb;

/// Brings one file's content from the server to the local disk: a ranged, resumable GET into a
/// hidden temporary file beside the target, validation against the server's checksum, then one
/// rename over the target and the journal record. The target never holds partial or unvalidated
/// content. Also creates, hydrates and dehydrates placeholders of the virtual-files mode, and keeps
/// both versions when the local file changed too (a conflict copy, unless both are equal). A small
/// file downloaded from the start comes whole into memory, and a worker writes its temporary file;
/// when nothing but the rename is left to do, the same worker moves it into place after its own
/// look at the folders and the file. The decisions and the record stay with the job.
class PropagateDownloadFile : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateDownloadFile(BrivelPropagator *propagator, const SyncFileItemPtr &item);

    void start() override;
    bool isLikelyFinishedQuickly() override;
    [[nodiscard]] qint64 committedDiskSpace() const override;
    /// A local folder of the item's name is removed when it is empty or unchanged since the last
    /// sync, else moved aside.
    void setDeleteExistingFolder(bool enabled) { _deleteExistingFolder = enabled; }
    void done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category) override;

public Q_SLOTS:
    void abort(Qiv::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    void conflictChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void startDownload();
    void slotGetFinished();
    void transmissionChecksumValidated(const QByteArray &checksumType, const QByteArray &checksum);
    void contentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    /// The local file's content checksum, read after `lookBeforeTheRead`: when it is the server's,
    /// the record takes that look and nothing is placed.
    void localFileContentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum,
        const std::optional<FileSystem::RegularFileStat> &lookBeforeTheRead);
    /// Moves the validated temporary file to the item's place, after the checks of what is there.
    void placeDownloadedFile();
    /// targetExists tells whether a file is at the item's place, when it was looked at in the
    /// same event-loop turn.
    void finalizeDownload(std::optional<bool> targetExists = std::nullopt);
    void downloadFinished(std::optional<bool> targetExists);
    /// Stores the checksum of the content about to take the item's place in its resume entry and
    /// calls downloadFinished() again once that is committed; false when there is nothing to note.
    bool notePlacementFirst(std::optional<bool> targetExists);
    /// Whether the file at path holds the content that an earlier download of the item placed
    /// there and the run ended before its record (see notePlacementFirst()).
    [[nodiscard]] bool holdsPlacedVersion(const QString &path) const;
    /// The record of the item, its local file as it is now, permissions set first.
    void updateMetadata(bool isConflict);
    /// The same for the file this job has just moved into place from the temporary file, which
    /// had its permissions and time; `placed` is the look at the temporary file before the move.
    void updatePlacedFileMetadata(bool isConflict, const std::optional<FileSystem::RegularFileStat> &placed);
    /// The record of the placed file from `look`, a look at its place after the rename, when that is
    /// the file that was `placed` with the same size and time and, if its status change time moved,
    /// still the downloaded content; else from `placed`.
    void recordPlacedFile(bool isConflict, const std::optional<FileSystem::RegularFileStat> &placed,
        const std::optional<FileSystem::RegularFileStat> &look);
    /// Writes the record of the placed file as `stillPlaced` shows it, or else as `placed` was
    /// before the move (the next run looks at it).
    void writePlacedFileRecord(bool isConflict, const std::optional<FileSystem::RegularFileStat> &placed,
        const std::optional<FileSystem::RegularFileStat> &stillPlaced);
    /// Writes the item's record and ends the job once it is committed.
    void recordMetadata(bool isConflict, SyncFileItem::LocalLook look);
    // Steps of downloadFinished(); each one that returns false has ended the job.
    /// The item's modification time on the temporary file (read back only when it could not be set),
    /// unless the file has it from its writing.
    [[nodiscard]] bool setDownloadedModTime();
    /// The permissions, group and placeholder state of the file the download replaces.
    [[nodiscard]] bool takeOverPreviousFileMetadata(const QString &fn);
    /// A case-clash conflict (which always ends the job) or a conflict copy of the local file.
    [[nodiscard]] bool createDownloadConflict(bool isCaseClash);
    /// Puts the temporary file in the place of the file that the last look saw as `previous` by
    /// swapping the two, then removes what was swapped out when it still is that file. An edit made
    /// since is swapped back into place, and the job ends as when the last look had found it.
    /// Unsupported where the file system cannot swap (nothing changed); Failed when the job ended.
    [[nodiscard]] FileSystem::Exchange exchangeWithPreviousFile(
        const QString &fn, const FileSystem::RegularFileStat &previous);
    /// With suffixed virtual files: the virtual file the download replaces goes, with its pin state.
    [[nodiscard]] bool settleSuffixVirtualFile(bool isVirtualDownload);
    /// What follows the rename before the record: the folder's permissions back, the server's
    /// conflict data, the suffixed virtual file.
    [[nodiscard]] bool filePlaced(bool isVirtualDownload);
    /// Whether the writer's worker moves the temporary file into place: it wrote the file with its
    /// time, the place of the new file was empty at discovery, and nothing else is to be done to the
    /// file or its place before the rename (no permissions to change, no name that clashes).
    [[nodiscard]] bool placesOnWriterThread() const;
    void placeOnWriterThread();
    void temporaryFilePlaced();
    /// Something came to the place of the new file since discovery: the place is looked at as usual.
    void targetTaken();
    /// The temporary file is not the one written at its path: it is removed when the folder it was
    /// written in moved away with it, and kept for the next run otherwise.
    void temporaryFileChanged();
    /// The download ends for this run: the folder of its file moved before the file took its place.
    void folderMovedBeforePlacing();
    void slotDownloadProgress(qint64 received, qint64 total);
    void slotChecksumFail(const QString &errorMessage, const QByteArray &calculatedType,
        const QByteArray &calculatedChecksum, Qiv::ValidateChecksumHeader::FailureReason reason);
    void processChecksumRecalculate(
        QNetworkReply *reply, const QByteArray &calculatedHeader, const QString &errorMessage);
    void checksumValidateFailedAbortDownload(const QString &errorMessage);

private:
    void startAfterIsEncryptedIsChecked();
    // Steps of startDownload(); each one that returns false has ended the job.
    /// The item clashes with a local name that differs only in case: it becomes a case-clash conflict.
    void markCaseClashConflict();
    /// The temporary file of a download of the same version to resume (with that version's ETag in
    /// expectedEtagForResume), else a new name (and _freshTmpFileName is set); a stale one is removed.
    QString temporaryFileName(SyncJournalDb *journal, QByteArray *expectedEtagForResume);
    [[nodiscard]] bool checkDiskSpaceForDownload();
    /// Creates and starts the GET into the temporary file, which it opens once the reply's headers
    /// passed their checks.
    void startGetJob(const QByteArray &expectedEtagForResume);
    /// Opens the temporary file for appending once its resume entry is committed (with one commit
    /// for the downloads whose answers arrive together), then tells the GET.
    void prepareTemporaryFile(std::function<void(const QString &errorString)> prepared);
    bool openTemporaryFile(QString *error);
    /// A body held in memory goes to its temporary file on a worker, made in the folder that the
    /// worker's walk down from the sync folder reaches, and is validated against
    /// expectedChecksumHeader once written.
    void writeBodyToTemporaryFile(const QByteArray &expectedChecksumHeader);
    void temporaryFileWritten(const QByteArray &expectedChecksumHeader);
    /// Ends an asynchronous abort that waited for the writer's worker, once its piece is handled.
    void endPendingAbort();
    /// Whether the temporary file, looked at right before it is moved into place, is the file the
    /// worker wrote: the same inode, size and modification time, and the same status change time
    /// unless this job changed the file's metadata since.
    [[nodiscard]] bool isWrittenTemporaryFile(const std::optional<FileSystem::RegularFileStat> &look) const;
    /// Removes the temporary file by its path; a body still in memory has none.
    void removeTemporaryFile();
    /// The remote path of the item: its encrypted name inside an encrypted folder.
    [[nodiscard]] QString remoteFileName() const;
    /// Whether the server's version is the content the journal recorded for the local file, which is
    /// still as recorded: a new ETag over the same size, time and checksum (a server may renew
    /// ETags on its own).
    [[nodiscard]] bool serverContentIsRecorded() const;
    /// The local file already holds the server's content: its time and the record follow the
    /// server, the content stays, and the item counts as no change.
    void keepLocalContent();
    /// True when the job goes on; false when it ended.
    bool deleteExistingFolder();
    /// Whether everything in the local folder at path is as the journal records it (same kind,
    /// size and modification time) and nothing in it changed since discovery.
    [[nodiscard]] bool existingFolderIsAsRecorded(const QString &path) const;
    /// Lets the owner write the folder of the file at path, and notes to take that back later.
    /// parentReadOnly: whether the folder is read-only, when that is known already.
    void makeParentFolderModifiable(const QString &path, std::optional<bool> parentReadOnly = std::nullopt);
    void restoreParentReadOnly();
    /// Validates the temporary file against the expected checksum header, then goes on with the
    /// content checksum.
    void validateTemporaryFile(const QByteArray &expectedChecksumHeader);
    void handleFailedRequest(GETFileJob *job, QNetworkReply *reply);
    // Steps of slotGetFinished() for a reply without error.
    /// The body received (the temporary file's size) against the reply's length, the listing's size
    /// and emptiness; false when it has ended the job.
    [[nodiscard]] bool checkReceivedSize(GETFileJob *job, QNetworkReply *reply, bool listedVersion, qint64 received);
    /// The base of a conflict the server reports, recorded once the file is in place.
    void readServerConflictHeaders(QNetworkReply *reply);
    /// The checksum to validate the body against: the reply's, else the listing's for the listed version.
    [[nodiscard]] QByteArray receivedChecksumHeader(QNetworkReply *reply, bool listedVersion) const;
    /// The item is locked by someone other than the account's user (the own lock of a user lock
    /// only, or also of a token lock).
    [[nodiscard]] bool isLockedAgainstUser(bool tokenLockIsOwn) const;
    /// Deletes the item's download resume entry.
    void forgetResumeEntry();
    /// The server's permissions are known and lack "W".
    [[nodiscard]] bool isReadOnlyByPermission() const;
    /// Read-only when the server's permissions are known and lack "W", or the file is locked;
    /// whether the file's permissions may have changed.
    bool applyReadOnlyState(const QString &path, bool tokenLockIsOwn);
    [[nodiscard]] QString invalidModificationTimeMessage() const;

    qint64 _resumeOffset = 0;
    qint64 _receivedBytes = 0;
    QPointer<GETFileJob> _getJob;
    QFile _tmpFile;
    /// The folder the temporary file was opened in (a body in memory has its writer's): when the
    /// job ends and that folder moved away with the file, the file goes from there with its resume
    /// entry, as nothing would find it by its path again.
    TemporaryFileFolder _tmpFileFolder;
    /// A small download from the start keeps its body here until it is whole, then a worker
    /// writes it to the temporary file: _bodyWriter, held until the file is placed or the job ends.
    /// While _writerWorking, the writer's results belong to its worker.
    bool _bodyInMemory = false;
    QBuffer _body;
    std::shared_ptr<BodyFileWriter> _bodyWriter;
    bool _writerWorking = false;
    /// An asynchronous abort waits for the worker.
    bool _abortFinishPending = false;
    /// The temporary file as the worker left it, and whether this job changed its metadata since.
    std::optional<FileSystem::RegularFileStat> _writtenIdentity;
    bool _tmpFileMetadataChanged = false;
    bool _tmpFileTimeSet = false;
    /// The checksum type computed over the body as it is written.
    QByteArray _bodyChecksumType;
    /// The propagator's journal commits when the resume entry of the download was written.
    quint64 _downloadInfoCommits = 0;
    /// The checksum header of the content an earlier download placed, from the resume entry;
    /// empty when there is none.
    QByteArray _placedChecksum;
    bool _placementNoted = false;
    /// The temporary file's name was made for this download: no file was looked for there, its
    /// exclusive creation tells whether one is in the way.
    bool _freshTmpFileName = false;
    /// A file this download did not make holds the fresh name: it is left as it is.
    bool _tmpFileNameTaken = false;
    /// A new file whose place discovery found empty is moved there without a look, by a rename
    /// that replaces nothing; when something came meanwhile, the place is looked at as usual.
    bool _targetUnseen = false;
    bool _targetMustBeLookedAt = false;
    bool _deleteExistingFolder = false;
    /// The checksum header of the temporary file computed while it was written; empty when unknown.
    QByteArray _writtenChecksumHeader;
    ConflictRecord _serverConflictRecord;
    QElapsedTimer _elapsedTimer;
    std::filesystem::path _parentFolderPath;
    bool _restoreParentReadOnly = false;
    /// The item lies in an end-to-end-encrypted folder whose metadata entry for it was found.
    bool _encryptedDownload = false;
    PropagateDownloadEncrypted *_encryptedHelper = nullptr;
};

} // namespace Qiv
