#include "propagation/encrypted/encrypteduploadbatch.h"

#include "account/account.h"
#include "e2ee/encryptedfoldermetadatahandler.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/foldermetadata.h"
#include "jobs/dav/deletejob.h"
#include "propagation/brivelpropagator.h"
#include "propagation/encrypted/propagateuploadencrypted.h"
#include "timings.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QSet>
#include <utility>

namespace Qiv {

Q_LOGGING_CATEGORY(lcEncryptedUploadBatch, "corvyn.sync.propagator.upload.encrypted.batch", QtInfoMsg)

namespace {
/// How often one batch reads the document again after another client changed it under the lock.
constexpr int maxChangesUnderLock = 3;
} // namespace

EncryptedUploadBatch::EncryptedUploadBatch(BrivelPropagator *propagator, bool deletesLeftoversAtEnd, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _deletesLeftoversAtEnd(deletesLeftoversAtEnd)
{
    _window.setSingleShot(true);
    connect(&_window, &QTimer::timeout, this, &EncryptedUploadBatch::stopAdmitting);
}

// A batch still under way when the propagation ends keeps its lock: the journal holds the token,
// and the next run releases it rolling the metadata back.
EncryptedUploadBatch::~EncryptedUploadBatch()
{
    discardHandler();
}

void EncryptedUploadBatch::join(PropagateUploadEncrypted *member)
{
    if (_remoteFolderPath.isEmpty()) {
        _remoteFolderPath = member->remoteFolderPath();
        _topLevelFolderPath = member->topLevelFolderPath();
    }
    if (_state == State::Idle) {
        addMember(member);
        startBatch();
        return;
    }
    if (!_admitting || !takesMore(_members.size(), _memberBytes)) {
        _waiting.append(member);
        _waitingBytes += member->contentSize();
        return;
    }
    addMember(member);
    if (!takesMore(_members.size(), _memberBytes))
        stopAdmitting();
}

void EncryptedUploadBatch::addMember(PropagateUploadEncrypted *member)
{
    _members.append(member);
    _memberSet.insert(member);
    _memberBytes += member->contentSize();
}

void EncryptedUploadBatch::memberReady(PropagateUploadEncrypted *member)
{
    _ready.insert(member);
    if (_state == State::Locked && _memberSet.contains(member))
        member->lockHeld(*_handler->folderMetadata());
}

void EncryptedUploadBatch::memberStored(PropagateUploadEncrypted *member)
{
    if (!_memberSet.contains(member) || _storedSet.contains(member))
        return;
    _stored.append(member);
    _storedSet.insert(member);
    commitIfComplete();
}

void EncryptedUploadBatch::memberLeft(PropagateUploadEncrypted *member)
{
    if (_waiting.removeAll(member))
        _waitingBytes -= member->contentSize();
    const bool wasReady = _ready.remove(member);
    const bool mayHaveSent = _state == State::Locked && wasReady;
    if (!_memberSet.remove(member))
        return;
    _members.removeAll(member);
    _memberBytes -= member->contentSize();
    const bool stored = _storedSet.remove(member);
    if (stored)
        _stored.removeAll(member);
    // Whatever it may have sent under the lock has no entry.
    if (mayHaveSent || stored)
        _unenteredNames.append(member->entry().encryptedFilename);
    commitIfComplete();
}

void EncryptedUploadBatch::closeAdmission()
{
    _moreMayJoin = false;
    stopAdmitting();
    if (_state == State::Idle)
        finishBatch();
}

bool EncryptedUploadBatch::hasRoom() const
{
    // While one batch is sent the next one gathers, no further.
    return _admitting || takesMore(_waiting.size(), _waitingBytes);
}

bool EncryptedUploadBatch::takesMore(qsizetype files, qint64 bytes) const
{
    if (files < minFilesPerBatch)
        return true;
    const QSharedPointer<FolderMetadata> metadata = _handler ? _handler->folderMetadata() : nullptr;
    const qsizetype entries = metadata ? metadata->files().size() : 0;
    return files < entries / entriesPerGrownBatchFile && bytes < maxGrownBatchBytes;
}

bool EncryptedUploadBatch::isIdle() const
{
    return _state == State::Idle && _members.isEmpty() && _waiting.isEmpty();
}

QByteArray EncryptedUploadBatch::folderToken() const
{
    return _handler ? _handler->folderToken() : QByteArray();
}

void EncryptedUploadBatch::startBatch()
{
    _admitting = _moreMayJoin && takesMore(_members.size(), _memberBytes);
    _changedUnderLock = 0;
    if (_handler && _handler->folderMetadata()) {
        lock();
        return;
    }
    fetchMetadata();
}

void EncryptedUploadBatch::fetchMetadata()
{
    if (_state != State::CleanUpFetching)
        _state = State::Fetching;
    discardHandler();
    _handler = new EncryptedFolderMetadataHandler(_propagator->account(), _remoteFolderPath, _propagator->remotePath(),
        _propagator->journal(), _topLevelFolderPath, this);
    connect(_handler, &EncryptedFolderMetadataHandler::fetchFinished, this, [this](int code, const QString &message) {
        const bool read = code == 200 && _handler->folderMetadata() && _handler->folderMetadata()->isValid();
        if (!read)
            qCWarning(lcEncryptedUploadBatch)
                << "Could not read the metadata of" << _remoteFolderPath << code << message;
        if (read)
            takeLeftoversOfListing();
        if (_state == State::CleanUpFetching) {
            if (read) {
                startCleanUp();
                return;
            }
            _leftoverNames.clear();
            endCleanUp();
            return;
        }
        if (!read) {
            failBatch(message);
            return;
        }
        admitMore();
        lock();
    });
    connect(_handler, &EncryptedFolderMetadataHandler::lockedAndVerified, this,
        &EncryptedUploadBatch::slotLockedAndVerified);
    connect(_handler, &EncryptedFolderMetadataHandler::uploadFinished, this, &EncryptedUploadBatch::slotMetadataStored);
    connect(_handler, &EncryptedFolderMetadataHandler::folderUnlocked, this,
        [this](const QByteArray &, int httpStatus) { slotUnlocked(httpStatus); });
    _handler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void EncryptedUploadBatch::takeLeftoversOfListing()
{
    // Content is sent before the entry that names it, under the lock, with the lock's token, and
    // only under that same lock may it get its entry: content that has none is what a lock holder
    // left when it ended without storing the entry (a run killed, a failed store rolled back). It
    // is deleted under this batch's lock, and only if the document found there does not name it.
    const QSet<QString> named = _handler->folderMetadata()->encryptedNamesInUse();
    QSet<QString> known(_leftoverNames.cbegin(), _leftoverNames.cend());
    for (const QString &name : _handler->listedFileNames()) {
        if (EncryptionHelper::isRandomFilename(name) && !named.contains(name) && !known.contains(name)) {
            _leftoverNames.append(name);
            known.insert(name);
        }
    }
}

void EncryptedUploadBatch::admitMore()
{
    // Nothing is sent before the lock: the batch may still take members. The job of the batches
    // may have stopped making members while the batch was full at its size before the document.
    takeWaitingMembers();
    _admitting = _moreMayJoin && takesMore(_members.size(), _memberBytes);
    if (hasRoom())
        Q_EMIT roomMade();
}

void EncryptedUploadBatch::takeWaitingMembers()
{
    while (!_waiting.isEmpty() && takesMore(_members.size(), _memberBytes)) {
        const QPointer<PropagateUploadEncrypted> member = _waiting.takeFirst();
        if (!member)
            continue;
        _waitingBytes -= member->contentSize();
        addMember(member);
    }
}

void EncryptedUploadBatch::lock()
{
    _state = State::Locking;
    _handler->lockAndVerify();
}

void EncryptedUploadBatch::slotLockedAndVerified(int code)
{
    if (_state == State::CleanUpLocking) {
        if (code != 200) {
            // Left for a later run, which finds them without an entry as well.
            qCInfo(lcEncryptedUploadBatch) << "Could not lock" << _remoteFolderPath << "to delete names without entry";
            _leftoverNames.clear();
            endCleanUp();
            return;
        }
        _state = State::CleaningUp;
        deleteLeftoverNames();
        return;
    }
    if (_state != State::Locking)
        return;
    const bool locked = _handler->isFolderLocked();
    // 409 under the lock: another client stored a document since it was read. A lock refused with
    // 409 or 412: the server holds a later document than the one whose counter the lock announced.
    // Either way that document is read, and the folder locked anew with its counter.
    const bool newerDocument = locked ? code == 409 : code == 409 || code == 412;
    if (newerDocument && ++_changedUnderLock <= maxChangesUnderLock) {
        qCInfo(lcEncryptedUploadBatch) << "The metadata of" << _remoteFolderPath << "changed; reading it again";
        if (!locked) {
            fetchMetadata();
            return;
        }
        _state = State::Relocking;
        unlock(false);
        return;
    }
    if (code != 200) {
        failBatch(tr("The encrypted folder could not be locked."));
        return;
    }
    _state = State::Locked;
    if (_admitting)
        _window.start(Timings::current().encryptedUploadBatchWindow);
    deleteLeftoverNames();
    const auto members = _members;
    for (const auto &member : members) {
        if (member && _ready.contains(member) && _memberSet.contains(member) && _state == State::Locked)
            member->lockHeld(*_handler->folderMetadata());
    }
    commitIfComplete();
}

void EncryptedUploadBatch::deleteLeftoverNames()
{
    QStringList names = std::exchange(_leftoverNames, {});
    if (!names.isEmpty()) {
        // Only what the document under the lock does not name: a document stored by a batch that
        // failed may have been kept after all.
        const QSet<QString> named = _handler->folderMetadata()->encryptedNamesInUse();
        names.removeIf([&named](const QString &name) { return named.contains(name); });
    }
    for (const QString &name : std::as_const(names)) {
        auto job = new DeleteJob(_propagator->account(),
            Utility::noLeadingSlashPath(Utility::trailingSlashPath(_remoteFolderPath) + name), {}, this);
        job->setFolderToken(_handler->folderToken());
        ++_deletionsRunning;
        connect(job, &DeleteJob::finishedSignal, this, [this, job, name] {
            const int status = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status != 204 && status != 404) {
                qCWarning(lcEncryptedUploadBatch) << "Could not delete" << name << "without an entry:" << status;
                _leftoverNames.append(name);
            }
            slotLeftoverNameDeleted();
        });
        job->start();
    }
    if (_state == State::CleaningUp && _deletionsRunning == 0)
        slotLeftoverNameDeleted();
}

void EncryptedUploadBatch::slotLeftoverNameDeleted()
{
    if (_deletionsRunning > 0)
        --_deletionsRunning;
    if (_deletionsRunning > 0)
        return;
    if (_state == State::CleaningUp) {
        // What could not be deleted now is left to a later run.
        _leftoverNames.clear();
        _state = State::CleanUpUnlocking;
        unlock(false);
        return;
    }
    commitIfComplete();
}

void EncryptedUploadBatch::startCleanUp()
{
    _admitting = false;
    if (!_handler || !_handler->folderMetadata()) {
        _state = State::CleanUpFetching;
        fetchMetadata();
        return;
    }
    _state = State::CleanUpLocking;
    _handler->lockAndVerify();
}

void EncryptedUploadBatch::endCleanUp()
{
    _state = State::Idle;
    if (_handler && _handler->isFolderLocked()) {
        _state = State::CleanUpUnlocking;
        unlock(false);
        return;
    }
    finishBatch();
}

void EncryptedUploadBatch::stopAdmitting()
{
    _window.stop();
    if (!std::exchange(_admitting, false))
        return;
    commitIfComplete();
}

bool EncryptedUploadBatch::allMembersSettled() const
{
    // The stored members are members: all are stored when there are as many.
    return _storedSet.size() == _memberSet.size();
}

void EncryptedUploadBatch::commitIfComplete()
{
    if (_state != State::Locked || _admitting || _deletionsRunning > 0 || !allMembersSettled())
        return;
    commit();
}

void EncryptedUploadBatch::commit()
{
    const QSharedPointer<FolderMetadata> metadata = _handler->folderMetadata();
    bool changed = false;
    for (const auto &member : std::as_const(_stored)) {
        if (!member)
            continue;
        const FolderMetadata::EncryptedFile &entry = member->entry();
        const auto current = metadata->fileNamed(entry.originalFilename);
        // An entry that discovery did not see is another client's change: never written over.
        if (current ? current->encryptedFilename != member->entryNameSeen() : false) {
            _unenteredNames.append(entry.encryptedFilename);
            continue;
        }
        if (current && !current->isDirectory())
            _supersededNames.append(current->encryptedFilename);
        if (!metadata->addEncryptedFile(entry)) {
            _unenteredNames.append(entry.encryptedFilename);
            continue;
        }
        changed = true;
    }
    if (!changed) {
        // Nothing to store: the document stays as it is.
        _supersededNames.clear();
        _state = State::Unlocking;
        unlock(false);
        return;
    }
    _state = State::Committing;
    _handler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void EncryptedUploadBatch::slotMetadataStored(int code)
{
    if (_state != State::Committing)
        return;
    if (code != 200) {
        qCWarning(lcEncryptedUploadBatch) << "Could not store the metadata of" << _remoteFolderPath << code;
        failBatch(tr("The metadata of the encrypted folder could not be stored."));
        return;
    }
    _state = State::Unlocking;
    unlock(false);
}

void EncryptedUploadBatch::unlock(bool rollBack)
{
    _handler->unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success,
        rollBack ? EncryptedFolderMetadataHandler::RollBack::MetadataChanges
                 : EncryptedFolderMetadataHandler::RollBack::Nothing);
}

void EncryptedUploadBatch::slotUnlocked(int httpStatus)
{
    if (_state == State::FailUnlocking) {
        // Unanswered, the token stays in the journal: the next lock lifts it first.
        discardHandler();
        _state = State::Idle;
        finishBatch();
        return;
    }
    if (_state == State::CleanUpUnlocking) {
        if (httpStatus != 200)
            discardHandler();
        _state = State::Idle;
        finishBatch();
        return;
    }
    if (_state == State::Relocking) {
        if (httpStatus != 200) {
            failBatch(tr("The encrypted folder could not be unlocked."));
            return;
        }
        fetchMetadata();
        return;
    }
    if (_state != State::Unlocking)
        return;
    const bool committed = httpStatus == 200;
    if (!committed) {
        // The stored document may still be rolled back by the next run: nothing counts as uploaded.
        qCWarning(lcEncryptedUploadBatch) << "Could not unlock" << _remoteFolderPath << httpStatus;
        discardHandler();
    }
    const auto stored = std::exchange(_stored, {});
    const QStringList unenteredNames = std::exchange(_unenteredNames, {});
    const QSet<QString> unentered(unenteredNames.cbegin(), unenteredNames.cend());
    const QStringList superseded = std::exchange(_supersededNames, {});
    _leftoverNames += unenteredNames;
    if (committed)
        _leftoverNames += superseded;
    clearMembers();
    _state = State::Idle;
    // The next batch, or the clean-up, is under way before the members hear of the end: the job
    // of the batches waits for it.
    finishBatch();
    for (const auto &member : stored) {
        if (!member)
            continue;
        if (unentered.contains(member->entry().encryptedFilename))
            member->batchCommitted(false, tr("The file changed on the server meanwhile; it is synced again."));
        else if (!committed)
            member->batchCommitted(false, tr("The encrypted folder could not be unlocked."));
        else
            member->batchCommitted(true, QString());
    }
}

void EncryptedUploadBatch::failBatch(const QString &message)
{
    qCWarning(lcEncryptedUploadBatch) << "The batch of uploads into" << _remoteFolderPath << "failed:" << message;
    const bool mayHaveSent = _state == State::Committing;
    const auto members = _members;
    const QSet<const PropagateUploadEncrypted *> stored = _storedSet;
    clearMembers();
    _leftoverNames += std::exchange(_unenteredNames, {});
    _supersededNames.clear();
    _admitting = false;
    _window.stop();
    for (const auto &member : members) {
        // What the members sent has no entry once the lock is rolled back.
        if (member && (mayHaveSent || stored.contains(member)))
            _leftoverNames.append(member->entry().encryptedFilename);
    }
    if (_handler && _handler->isFolderLocked()) {
        // Whatever was stored under the lock is rolled back; the next batch reads the metadata again.
        _state = State::FailUnlocking;
        _handler->unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure,
            EncryptedFolderMetadataHandler::RollBack::MetadataChanges);
    } else {
        _state = State::Idle;
        discardHandler();
        finishBatch();
    }
    for (const auto &member : members) {
        if (!member)
            continue;
        if (stored.contains(member))
            member->batchCommitted(false, message);
        else
            member->batchFailed();
    }
}

void EncryptedUploadBatch::clearMembers()
{
    for (const auto &member : std::as_const(_members))
        _ready.remove(member);
    _members.clear();
    _memberSet.clear();
    _stored.clear();
    _storedSet.clear();
    _memberBytes = 0;
}

void EncryptedUploadBatch::finishBatch()
{
    if (_state != State::Idle)
        return;
    takeWaitingMembers();
    if (!_members.isEmpty()) {
        startBatch();
        return;
    }
    if (_deletesLeftoversAtEnd && !_moreMayJoin && !_leftoverNames.isEmpty()) {
        // The last batch left names without an entry: they are deleted under one more lock.
        startCleanUp();
        return;
    }
    if (isIdle())
        Q_EMIT idle();
}

void EncryptedUploadBatch::discardHandler()
{
    EncryptedFolderMetadataHandler::discardLater(std::exchange(_handler, nullptr));
}

} // namespace Qiv

#include "moc_encrypteduploadbatch.cpp"
