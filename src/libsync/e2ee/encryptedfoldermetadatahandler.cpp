/*
 * Reads, locks, writes and unlocks the metadata of one encrypted folder as a chain of network
 * jobs. A fetch lists the folder to learn its id, gets the metadata, and keeps the decoded
 * document once the journal accepts it. An upload takes a lock unless a token was set, checks that
 * the server still has the document read before, sends the new one and releases its own lock
 * unless told to keep it. The steps share the token, the lock flags and the upload mode, so one
 * handler serves one operation at a time. Results arrive through fetchFinished, lockedAndVerified,
 * uploadFinished and folderUnlocked; -1 stands for failures found on this side.
 */
#include "e2ee/encryptedfoldermetadatahandler.h"

#include "e2ee/clientsideencryption.h"
#include "e2ee/foldermetadata.h"
#include "e2ee/getmetadataapijob.h"
#include "e2ee/lockencryptfolderapijob.h"
#include "e2ee/storemetadataapijob.h"
#include "e2ee/unlockencryptfolderapijob.h"
#include "e2ee/updatemetadataapijob.h"
#include "jobs/dav/davxml.h"
#include "jobs/dav/lscoljob.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <algorithm>
#include <utility>

namespace Qiv {

Q_LOGGING_CATEGORY(
    lcFetchAndUploadE2eeFolderMetadataJob, "corvyn.sync.propagator.encryptedfoldermetadatahandler", QtInfoMsg)

namespace {

// Both constructor paths pass through here, so the prefix test in fetchMetadata() compares two
// paths of the same form.
QString normalisedPath(const QString &path)
{
    return Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(path));
}

/// The text as the content of a JSON string, escaped the way this program's JSON writer does.
QByteArray jsonStringContent(const QString &text)
{
    // The array is only a vehicle to make Qt escape the text. For a"b it gives ["a\"b"], 8 bytes,
    // of which the 4 from offset 2 remain: a\"b. Qt leaves a slash as it is, so a server that
    // escapes slashes produces other bytes; such replies are compared by parsing instead.
    const QByteArray json = QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact);
    // Without the ["…"] around it.
    return json.mid(2, json.size() - 4);
}

} // namespace

EncryptedFolderMetadataHandler::EncryptedFolderMetadataHandler(const AccountPtr &account,
    const QString &folderFullRemotePath, const QString &remoteFolderRoot, SyncJournalDb *journalDb,
    const QString &pathForTopLevelFolder, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journalDb(journalDb)
    , _folderFullRemotePath(normalisedPath(folderFullRemotePath))
    , _remoteFolderRoot(normalisedPath(remoteFolderRoot))
{
    // This gives a usable root for a fetch that names only the mode; the overload taking a
    // RootEncryptedFolderInfo replaces it.
    const QString folderRelativePath
        = Utility::fullRemotePathToRemoteSyncRootRelative(_folderFullRemotePath, _remoteFolderRoot);
    _rootEncryptedFolderInfo = RootEncryptedFolderInfo(
        RootEncryptedFolderInfo::createRootPath(folderRelativePath, pathForTopLevelFolder), {}, {}, {}, 0);
}

void EncryptedFolderMetadataHandler::fetchMetadata(
    const RootEncryptedFolderInfo &rootEncryptedFolderInfo, FetchMode fetchMode)
{
    // Without a root path the folder could not be classed as root or nested in setupMetadata(), so
    // the fetch ends before any request is sent.
    if (rootEncryptedFolderInfo.path.isEmpty()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Error fetching metadata for" << _folderFullRemotePath << ". Invalid rootEncryptedFolderInfo!";
        Q_EMIT fetchFinished(-1, tr("Error fetching metadata."));
        return;
    }
    _rootEncryptedFolderInfo = rootEncryptedFolderInfo;
    if (_remoteFolderRoot != u"/" && !_folderFullRemotePath.startsWith(_remoteFolderRoot)) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Error fetching metadata for" << _folderFullRemotePath << " and remote root" << _remoteFolderRoot
            << ". Invalid _remoteFolderRoot or _folderFullRemotePath!";
        Q_EMIT fetchFinished(-1, tr("Error fetching metadata."));
        return;
    }
    fetchMetadata(fetchMode);
}

void EncryptedFolderMetadataHandler::fetchMetadata(FetchMode fetchMode)
{
    // Remembered for the error handler, which runs two requests later and decides there whether
    // missing metadata is acceptable.
    _fetchMode = fetchMode;
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Folder is encrypted, let's get the Id from it.";
    auto job = new LsColJob(_account, _folderFullRemotePath);
    job->setProperties({"resourcetype", DavXml::propertyNamespaces().vu + ":fileid"});
    // A second fetch with the same handler would otherwise add its names to those of the first.
    _listedFileNames.clear();
    connect(job, &LsColJob::directoryListingIterated, this,
        [this, job](const QString &name, const ListingProperties &properties) {
            // Collections are left out, and so is the folder itself. Only the last path section is
            // kept: /a/b/c.bin is stored as c.bin.
            if (!job->isListedFolder(name) && !properties.value(QStringLiteral("resourcetype")).contains(u"collection"))
                _listedFileNames.append(name.section(QLatin1Char('/'), -1));
        });
    connect(job, &LsColJob::directoryListingSubfolders, this,
        &EncryptedFolderMetadataHandler::slotFolderEncryptedIdReceived);
    connect(job, &LsColJob::finishedWithError, this, &EncryptedFolderMetadataHandler::slotFolderEncryptedIdError);
    job->start();
}

void EncryptedFolderMetadataHandler::slotFolderEncryptedIdReceived(const QStringList &list)
{
    // Works only when called through the job's signal. Any other call yields null, which leads to
    // the empty id and the error below.
    const auto job = qobject_cast<LsColJob *>(sender());
    // The listing reports once: a later error of the same reply is not a second answer.
    if (job)
        job->disconnect(this);
    // The folder itself may stand anywhere among the collections of the listing.
    const auto folder = job
        ? std::find_if(list.cbegin(), list.cend(), [job](const QString &href) { return job->isListedFolder(href); })
        : list.cend();
    // The id is looked up only when the folder was found, because the end iterator must not be
    // dereferenced.
    const QByteArray folderId = folder != list.cend() ? job->_folderInfos.value(*folder).fileId : QByteArray();
    if (folderId.isEmpty()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "The listing of" << _folderFullRemotePath << "named no folder id.";
        Q_EMIT fetchFinished(-1, tr("Error fetching encrypted folder ID."));
        return;
    }
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Received id of folder. Fetching metadata...";
    // Every later request, the lock and the journal records use this id, not the path.
    _folderId = folderId;
    startFetchMetadata();
}

void EncryptedFolderMetadataHandler::slotFolderEncryptedIdError(QNetworkReply *reply)
{
    // As for a listing that succeeded, the job is cut off so that one fetch gives one answer.
    if (sender())
        sender()->disconnect(this);
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error retrieving the Id of the encrypted folder.";
    if (!reply) {
        Q_EMIT fetchFinished(-1, tr("Error fetching encrypted folder ID."));
        return;
    }
    Q_EMIT fetchFinished(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->errorString());
}

void EncryptedFolderMetadataHandler::startFetchMetadata()
{
    auto job = new GetMetadataApiJob(_account, _folderId);
    // The raw bytes are kept next to the parsed document so that checkMetadataUnchanged() can
    // recognise an identical reply without parsing it.
    connect(job, &GetMetadataApiJob::replyReceived, this, [this](const QByteArray &reply) { _fetchedReply = reply; });
    connect(job, &GetMetadataApiJob::jsonReceived, this, &EncryptedFolderMetadataHandler::slotMetadataReceived);
    connect(job, &GetMetadataApiJob::error, this, &EncryptedFolderMetadataHandler::slotMetadataReceivedError);
    job->start();
}

void EncryptedFolderMetadataHandler::slotMetadataReceived(const QJsonDocument &json, int statusCode)
{
    // The signature is not an argument of the signal and has to be read from the sending job.
    const auto job = qobject_cast<GetMetadataApiJob *>(sender());
    if (!job) {
        qCDebug(lcFetchAndUploadE2eeFolderMetadataJob)
            << "slotMetadataReceived must be called from GetMetadataApiJob's signal";
        Q_EMIT fetchFinished(statusCode, tr("Error fetching metadata."));
        return;
    }
    // Permission for empty metadata lasts for one fetch only; here and in the error handler the
    // mode falls back to the strict one.
    _fetchMode = FetchMode::NonEmptyMetadata;
    setupMetadata(json, job->signature(), statusCode);
}

// Turns an error into an empty document when the caller allowed that. Only 404 gets through:
// setupMetadata() reports any other status as a failure.
void EncryptedFolderMetadataHandler::slotMetadataReceivedError(const QByteArray &folderId, int httpReturnCode)
{
    Q_UNUSED(folderId)
    if (_fetchMode != FetchMode::AllowEmptyMetadata) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error Getting the encrypted metadata.";
        Q_EMIT fetchFinished(httpReturnCode, tr("Error fetching metadata."));
        return;
    }
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error Getting the encrypted metadata. Pretend we got empty "
                                                        "metadata. In case when posting it for the first time.";
    _fetchMode = FetchMode::NonEmptyMetadata;
    if (httpReturnCode == 404 && _journalDb) {
        // Metadata accepted before does not vanish: a server that says so would have the folder
        // written anew without its entries.
        EncryptedFolderTrust seen;
        // A record that cannot be read is treated like one that exists. Only a successful read
        // that returns the default value lets the folder pass as new.
        if (!_journalDb->getE2EeFolderTrust(_folderId, &seen) || seen != EncryptedFolderTrust {}) {
            qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
                << "The server has no metadata for" << _folderFullRemotePath << "which had metadata before";
            Q_EMIT fetchFinished(-1, tr("The server no longer has the metadata of the encrypted folder."));
            return;
        }
    }
    // Decides later between the two requests: true creates a document with StoreMetaDataApiJob,
    // false replaces one with UpdateMetadataApiJob.
    _isNewMetadataCreated = httpReturnCode == 404;
    setupMetadata(std::nullopt, {}, httpReturnCode);
}

void EncryptedFolderMetadataHandler::setupMetadata(
    const std::optional<QJsonDocument> &reply, const QByteArray &signature, int statusCode)
{
    // 200 brings a document and 404 stands for a folder without one; nothing else can be turned
    // into metadata.
    if (statusCode != 200 && statusCode != 404) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Error fetching metadata for folder" << _folderFullRemotePath;
        Q_EMIT fetchFinished(statusCode, tr("Error fetching metadata."));
        return;
    }
    const auto folderType
        = _rootEncryptedFolderInfo.path == u"/" ? FolderMetadata::FolderType::Root : FolderMetadata::FolderType::Nested;
    // A reply with status 200 holds a document, readable or not.
    const QSharedPointer<FolderMetadata> folderMetadata(reply && statusCode == 200
            ? new FolderMetadata(_account, _remoteFolderRoot, *reply, _rootEncryptedFolderInfo, signature, folderType)
            : new FolderMetadata(
                _account, _remoteFolderRoot, QByteArray(), _rootEncryptedFolderInfo, signature, folderType));
    // The connection lives in the metadata object: it holds the object weakly, the call below keeps
    // it alive until the set-up has ended.
    connect(folderMetadata.data(), &FolderMetadata::setupComplete, this,
        [this, weakMetadata = folderMetadata.toWeakRef(), keepAlive = folderMetadata]() mutable {
            // Taken before the reset below, so that the object survives until the end of this
            // lambda.
            const QSharedPointer<FolderMetadata> metadata = weakMetadata.toStrongRef();
            // The lambda is stored in the object's own connection, so a strong pointer left in it
            // would be a cycle and the object would never be freed.
            keepAlive.reset();
            if (!metadata || !metadata->isValid()) {
                qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
                    << "Error parsing or decrypting metadata for folder" << _folderFullRemotePath;
                Q_EMIT fetchFinished(-1, tr("Error parsing or decrypting metadata."));
                return;
            }
            // Without a journal every valid document is taken.
            if (_journalDb && !metadata->acceptInJournal(*_journalDb, _folderId)) {
                Q_EMIT fetchFinished(-1, metadata->errorString());
                return;
            }
            // Assigned only after validation and the journal's consent. A failed fetch therefore
            // leaves the earlier metadata, if there was one, untouched.
            _folderMetadata = metadata;
            Q_EMIT fetchFinished(200);
        });
}

void EncryptedFolderMetadataHandler::setPrefetchedMetadataAndId(
    const QSharedPointer<FolderMetadata> &metadata, const QByteArray &id)
{
    // Arguments are checked before anything is assigned: a rejected call changes nothing and is
    // only logged, so the caller gets no signal.
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "invalid metadata argument";
        return;
    }
    if (id.isEmpty()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "invalid id argument";
        return;
    }
    _folderId = id;
    _folderMetadata = metadata;
    // The kept reply belongs to a document fetched by this handler, not to the one handed in;
    // keeping it could make a stale reply count as unchanged.
    _fetchedReply.clear();
    _isNewMetadataCreated = !metadata->hasInitialMetadata();
}

void EncryptedFolderMetadataHandler::setFolderToken(const QByteArray &token)
{
    // For a lock taken elsewhere. _isFolderLocked stays as it is, so the handler uses the token
    // but does not release a lock it did not take.
    _folderToken = token;
}

void EncryptedFolderMetadataHandler::uploadMetadata(UploadMode uploadMode)
{
    _uploadMode = uploadMode;
    // A token means that a lock exists already, either from setFolderToken() or from an earlier
    // lock that was kept.
    if (!_folderToken.isEmpty()) {
        startUploadMetadata();
        return;
    }
    lockFolder();
}

void EncryptedFolderMetadataHandler::lockAndVerify()
{
    // The lock must outlive this call, since its purpose is to let the caller change the metadata
    // and then call uploadMetadata() under the same lock.
    _uploadMode = UploadMode::KeepLock;
    // Steers the shared steps: while it is set, results go to lockedAndVerified instead of
    // uploadFinished. It has to be set before the first step, which may fail at once.
    _lockingToVerify = true;
    if (!_folderToken.isEmpty()) {
        checkMetadataUnchanged();
        return;
    }
    lockFolder();
}

void EncryptedFolderMetadataHandler::lockFolder()
{
    // Both callers come here only with an empty token, so this catches a lock that is held while
    // its token is not known.
    if (_isFolderLocked) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error locking folder" << _folderId << "already locked";
        slotFolderLockedError(_folderId, -1);
        return;
    }
    if (!_folderMetadata || !_folderMetadata->isValid()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Error locking folder" << _folderId << "invalid or null metadata";
        slotFolderLockedError(_folderId, -1);
        return;
    }
    // From API version 2.0 on, the lock request carries the counter of the document about to be
    // written. Without a next counter the folder is not locked at all; for older servers the
    // missing value does not matter.
    const bool announcesCounter = _account->capabilities().clientSideEncryptionVersion() >= 2.0;
    const std::optional<quint64> counter = _folderMetadata->newCounter();
    if (announcesCounter && !counter) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Error locking folder" << _folderId << "its metadata counter is the largest one";
        failLocking(-1,
            tr("The metadata of the encrypted folder cannot be changed any more: its counter has reached the largest "
               "value."));
        return;
    }
    ClientSideEncryption *e2e = _account->e2e();
    auto job = new LockEncryptFolderApiJob(
        _account, _folderId, e2e->certificateSha256Fingerprint(), _journalDb.data(), e2e->getPublicKey(), this);
    connect(
        job, &LockEncryptFolderApiJob::success, this, &EncryptedFolderMetadataHandler::slotFolderLockedSuccessfully);
    connect(job, &LockEncryptFolderApiJob::error, this, &EncryptedFolderMetadataHandler::slotFolderLockedError);
    // Set before start(), which sends the request.
    if (announcesCounter)
        job->setCounter(*counter);
    job->start();
}

void EncryptedFolderMetadataHandler::slotFolderLockedSuccessfully(const QByteArray &folderId, const QByteArray &token)
{
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob)
        << "Folder" << folderId << "Locked Successfully for Upload, Fetching Metadata";
    // Token and flag are set before the next step, which needs the token for sending and the flag
    // to know that this lock is its own to release.
    _folderToken = token;
    _isFolderLocked = true;
    if (_lockingToVerify) {
        checkMetadataUnchanged();
        return;
    }
    startUploadMetadata();
}

void EncryptedFolderMetadataHandler::slotFolderLockedError(const QByteArray &folderId, int httpErrorCode)
{
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error locking folder" << folderId;
    failLocking(httpErrorCode, tr("Error locking folder."));
}

void EncryptedFolderMetadataHandler::failLocking(int code, const QString &message)
{
    // Reads and clears the flag in one go, so that a slot which starts an upload right away gets
    // its answer through uploadFinished. The message is dropped in this case because
    // lockedAndVerified carries only a code.
    if (std::exchange(_lockingToVerify, false)) {
        Q_EMIT lockedAndVerified(code);
        return;
    }
    Q_EMIT uploadFinished(code, message);
}

void EncryptedFolderMetadataHandler::startUploadMetadata()
{
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Metadata created, sending to the server.";
    // Assumes success; slotUploadMetadataError() overwrites it. The value is kept because
    // uploadFinished may have to wait for the unlock.
    _uploadErrorCode = 200;
    if (!_folderMetadata || !_folderMetadata->isValid()) {
        slotUploadMetadataError(_folderId, -1);
        return;
    }
    // A new folder has no earlier document to compare, and lockAndVerify() has already compared
    // under this lock, so a second download is spared. In all other cases the check comes first
    // and sends the metadata itself.
    if (_isNewMetadataCreated || _verifiedUnderLock) {
        sendMetadata();
        return;
    }
    checkMetadataUnchanged();
}

void EncryptedFolderMetadataHandler::checkMetadataUnchanged()
{
    // A folder without metadata yet has nothing to compare: the store request refuses to create a
    // second document.
    if (_lockingToVerify && _isNewMetadataCreated) {
        reportVerification(200);
        return;
    }
    // Fetched again under the lock because another client may have written between the first read
    // and the lock; uploading over that would lose its changes.
    auto job = new GetMetadataApiJob(_account, _folderId);
    connect(job, &GetMetadataApiJob::replyReceived, this, [this](const QByteArray &reply) {
        // A reply that differs from one read before only in the text it holds needs no reading, nor
        // the very reply read before; another one may still carry the same document. The reply's
        // shape is learned here, under the lock, where it is used: a handler that only reads never
        // pays for it.
        const QString &read = _folderMetadata->initialMetadataText();
        bool unchanged = replyHoldsText(reply, read);
        // The comparisons run from cheap to costly: known frame around the text, identical bytes,
        // and only then a full parse of the reply.
        if (!unchanged) {
            unchanged = (!_fetchedReply.isEmpty() && reply == _fetchedReply)
                || FolderMetadata::metadataTextOfReply(QJsonDocument::fromJson(reply)) == read;
            if (unchanged)
                learnReplyForm(reply, read);
        }
        if (!unchanged) {
            // 409, the HTTP code for a conflict, is set here and does not come from the server. It
            // tells the caller to fetch anew and repeat its change.
            qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
                << "The metadata of" << _folderFullRemotePath << "changed on the server since it was read";
            if (_lockingToVerify)
                reportVerification(409);
            else
                slotUploadMetadataError(_folderId, 409);
            return;
        }
        if (_lockingToVerify)
            reportVerification(200);
        else
            sendMetadata();
    });
    // If the current document cannot be read, nothing is sent: an unanswered comparison counts as
    // a failure with the status of the request.
    connect(job, &GetMetadataApiJob::error, this, [this](const QByteArray &folderId, int httpReturnCode) {
        if (_lockingToVerify)
            reportVerification(httpReturnCode);
        else
            slotUploadMetadataError(folderId, httpReturnCode);
    });
    job->start();
}

// Splits a reply into the bytes before and after the metadata text, so that later replies can be
// compared without parsing. With the text abc, the reply {"m":"abc"} has the head {"m":" and the
// tail "}, provided that m is where the metadata stands.
void EncryptedFolderMetadataHandler::learnReplyForm(const QByteArray &reply, const QString &text)
{
    // One attempt per handler: a reply that does not fit would cost the search and the parse each
    // time. An empty text does not use up the attempt, since it would match at any position.
    if (text.isEmpty() || std::exchange(_replyFormTried, true))
        return;
    const QByteArray content = jsonStringContent(text);
    // The first match may lie in another field or inside a longer string; the probe with x below
    // rules that out.
    const qsizetype at = reply.indexOf(content);
    if (at < 0)
        return;
    const QByteArray head = reply.left(at);
    const QByteArray tail = reply.mid(at + content.size());
    // Only when the match is the whole document string: with another text in its place the reply
    // holds that text. Any text fits there, escaped as a JSON string.
    if (FolderMetadata::metadataTextOfReply(QJsonDocument::fromJson(head + "x" + tail)) != u"x")
        return;
    _replyHead = head;
    _replyTail = tail;
}

bool EncryptedFolderMetadataHandler::replyHoldsText(const QByteArray &reply, const QString &text) const
{
    // An empty head means that no form was learned. The size test keeps head and tail from
    // overlapping and the length below from going negative.
    if (_replyHead.isEmpty() || reply.size() < _replyHead.size() + _replyTail.size() || !reply.startsWith(_replyHead)
        || !reply.endsWith(_replyTail))
        return false;
    // In the example of learnReplyForm() the reply has 11 bytes, the head 6 and the tail 2, so the
    // 3 bytes from offset 6 are compared: abc.
    return QByteArrayView(reply).sliced(_replyHead.size(), reply.size() - _replyHead.size() - _replyTail.size())
        == jsonStringContent(text);
}

void EncryptedFolderMetadataHandler::reportVerification(int code)
{
    // Both flags are settled before the signal, so a slot may call uploadMetadata() directly and
    // have the metadata sent without another check.
    _lockingToVerify = false;
    _verifiedUnderLock = code == 200;
    Q_EMIT lockedAndVerified(code);
}

void EncryptedFolderMetadataHandler::sendMetadata()
{
    // Done before the document is built, so that the change is part of what gets encrypted.
    _folderMetadata->updateSelfCertificate();
    const QByteArray encryptedMetadata = _folderMetadata->encryptedMetadata();
    // A document that could not be encrypted or signed is never sent.
    if (encryptedMetadata.isEmpty()) {
        slotUploadMetadataError(_folderId, -1);
        return;
    }
    // Read after encryptedMetadata(), so that it belongs to the document just built.
    const QByteArray signature = _folderMetadata->metadataSignature();
    // The exact bytes sent are kept: under a kept lock the metadata object may change again before
    // the unlock, when this text becomes the reference for the next comparison.
    _storedMetadata = encryptedMetadata;
    // The two jobs take token and document in opposite order. Both are byte arrays, so a swap
    // would still compile.
    if (_isNewMetadataCreated) {
        auto job = new StoreMetaDataApiJob(_account, _folderId, _folderToken, encryptedMetadata, signature);
        connect(job, &StoreMetaDataApiJob::success, this, &EncryptedFolderMetadataHandler::slotUploadMetadataSuccess);
        connect(job, &StoreMetaDataApiJob::error, this, &EncryptedFolderMetadataHandler::slotUploadMetadataError);
        job->start();
        return;
    }
    auto job = new UpdateMetadataApiJob(_account, _folderId, encryptedMetadata, _folderToken, signature);
    connect(job, &UpdateMetadataApiJob::success, this, &EncryptedFolderMetadataHandler::slotUploadMetadataSuccess);
    connect(job, &UpdateMetadataApiJob::error, this, &EncryptedFolderMetadataHandler::slotUploadMetadataError);
    job->start();
}

void EncryptedFolderMetadataHandler::recordUploadedMetadata()
{
    EncryptedFolderTrust seen;
    // The new record is derived from the old one, so a failed read also skips the write. A failure
    // is only logged, because the server already has the document. Without a journal nothing is
    // recorded.
    if (_journalDb
        && (!_journalDb->getE2EeFolderTrust(_folderId, &seen)
            || !_journalDb->setE2EeFolderTrust(_folderId, _folderMetadata->trustAfterAcceptance(seen)))) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Could not record the metadata of" << _folderFullRemotePath;
    }
}

void EncryptedFolderMetadataHandler::slotUploadMetadataSuccess(const QByteArray &folderId)
{
    Q_UNUSED(folderId)
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Uploading of the metadata success.";
    // Under a lock of its own the document counts once the lock is released without rolling it
    // back: until then the server may still return to the one before (an interrupted run's lock is
    // released with a roll-back by the next run).
    if (_isFolderLocked)
        _uploadedMetadataPending = true;
    else
        recordUploadedMetadata();
    // With a kept lock, or one taken elsewhere, the result is reported at once and unlocking is
    // left to the caller.
    if (_uploadMode == UploadMode::KeepLock || !_isFolderLocked) {
        Q_EMIT uploadFinished(_uploadErrorCode);
        return;
    }
    // unlockFolder() makes the same connection in this mode. The unique connection turns the
    // second one into nothing, so uploadFinished comes once.
    connect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &EncryptedFolderMetadataHandler::slotEmitUploadSuccess, Qt::UniqueConnection);
    unlockFolder(UnlockFolderWithResult::Success);
}

void EncryptedFolderMetadataHandler::slotUploadMetadataError(const QByteArray &folderId, int httpReturnCode)
{
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
        << "Update metadata error for folder" << folderId << "with error" << httpReturnCode;
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Unlocking the folder.";
    // Stored before unlocking, because the unlock reports its own status through folderUnlocked
    // and the caller needs the code of the failed upload.
    _uploadErrorCode = httpReturnCode;
    // No unlock here even though the upload failed: the lock either belongs to someone else or was
    // to be kept, and the caller decides about it.
    if (!_isFolderLocked || _uploadMode == UploadMode::KeepLock) {
        Q_EMIT uploadFinished(httpReturnCode);
        return;
    }
    connect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &EncryptedFolderMetadataHandler::slotEmitUploadError, Qt::UniqueConnection);
    unlockFolder(UnlockFolderWithResult::Failure);
}

void EncryptedFolderMetadataHandler::slotEmitUploadSuccess()
{
    // The connection serves one upload. Left in place, it would announce this upload again at the
    // next unlock.
    disconnect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &EncryptedFolderMetadataHandler::slotEmitUploadSuccess);
    Q_EMIT uploadFinished(_uploadErrorCode);
}

void EncryptedFolderMetadataHandler::slotEmitUploadError()
{
    disconnect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &EncryptedFolderMetadataHandler::slotEmitUploadError);
    Q_EMIT uploadFinished(_uploadErrorCode, tr("Failed to upload metadata"));
}

void EncryptedFolderMetadataHandler::unlockFolder(UnlockFolderWithResult result, RollBack rollBack)
{
    // Only one request may be under way. The second caller gets no answer of its own; the
    // folderUnlocked of the first request serves both.
    if (_isUnlockRunning) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Double-call to unlockFolder.";
        return;
    }
    // Still answered with a signal, so a caller waiting for folderUnlocked goes on. 204 sets this
    // apart from the 200 of a real unlock.
    if (!_isFolderLocked) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Folder is not locked.";
        Q_EMIT folderUnlocked(_folderId, 204);
        return;
    }
    // For callers that unlock by themselves in this mode: the end of the unlock also ends the
    // upload, as failed or as done according to `result`. With KeepLock, uploadFinished has
    // already been sent and is not tied to the unlock.
    if (_uploadMode == UploadMode::DoNotKeepLock) {
        if (result == UnlockFolderWithResult::Failure)
            connect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
                &EncryptedFolderMetadataHandler::slotEmitUploadError, Qt::UniqueConnection);
        else
            connect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
                &EncryptedFolderMetadataHandler::slotEmitUploadSuccess, Qt::UniqueConnection);
    }
    if (_folderToken.isEmpty()) {
        Q_EMIT folderUnlocked(_folderId, 200);
        return;
    }

    _isUnlockRunning = true;
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Calling Unlock";
    auto job = new UnlockEncryptFolderApiJob(_account, _folderId, _folderToken, _journalDb.data(), this);
    // Asks the server to go back to the metadata from before this lock, for a caller whose later
    // steps failed.
    job->setShouldRollbackMetadataChanges(rollBack == RollBack::MetadataChanges);
    connect(job, &UnlockEncryptFolderApiJob::success, job, [this, rollBack](const QByteArray &folderId) {
        qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Successfully Unlocked";
        // Only an upload that the unlock did not roll back is final. The journal then learns the
        // new document, and the folder no longer counts as new, so the next upload updates instead
        // of creating.
        if (_uploadedMetadataPending && rollBack == RollBack::Nothing) {
            recordUploadedMetadata();
            // What was stored is what the server has now: the next lock compares with it.
            _folderMetadata->takeWrittenAsRead(_storedMetadata);
            _fetchedReply.clear();
            _isNewMetadataCreated = false;
        }
        // Cleared after a roll-back too: the document is gone from the server then and must not be
        // recorded by a later unlock.
        _uploadedMetadataPending = false;
        // The check was valid only under this lock; once it is released others may write, so the
        // next upload compares again.
        _verifiedUnderLock = false;
        _isFolderLocked = false;
        // The token died with the lock: a later upload locks again.
        _folderToken.clear();
        Q_EMIT folderUnlocked(folderId, 200);
        // Falls only after the signal, so an unlockFolder() called directly from a folderUnlocked
        // slot is turned away as a double call.
        _isUnlockRunning = false;
    });
    connect(job, &UnlockEncryptFolderApiJob::error, job, [this](const QByteArray &folderId, int httpStatus) {
        qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Unlock Error";
        // Lock flag, token and pending upload are left as they are, so the unlock can be tried
        // again with the same token.
        Q_EMIT folderUnlocked(folderId, httpStatus);
        _isUnlockRunning = false;
    });
    job->start();
}

void EncryptedFolderMetadataHandler::discardLater(EncryptedFolderMetadataHandler *handler)
{
    if (!handler)
        return;
    // Cutting the handler's signals first means that no result reaches the former owner any more.
    // The deletion waits for the event loop, so this may be called from a slot of one of the
    // handler's own signals.
    handler->disconnect();
    handler->deleteLater();
}

} // namespace Qiv

#include "moc_encryptedfoldermetadatahandler.cpp"
