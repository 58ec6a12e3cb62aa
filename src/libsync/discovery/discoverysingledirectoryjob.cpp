/*
 * Turns a server folder's listing into a list of entries in three stages. While the listing is
 * read, the folder's own entry fills the members that later stages need (file id, ETag, encryption
 * status), and the others are collected in _results. When it ends without error, a plain folder
 * hands these over at once; an encrypted one first goes through a metadata request keyed by the
 * file id, whose document filters and renames the entries. Errors of either request and refused
 * metadata take the same exit, finish(), so the flags that receivers read must be set before it is
 * called.
 */
#include "discovery/discoverysingledirectoryjob.h"

#include "discovery/discoveryphase.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/foldermetadata.h"
#include "e2ee/getmetadataapijob.h"
#include "e2ee/rootencryptedfolderinfo.h"
#include "jobs/dav/davxml.h"
#include "jobs/dav/lscoljob.h"
#include "network/accessmanager.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QHash>
#include <QNetworkReply>
#include <algorithm>
#include <array>
#include <utility>

namespace Qiv {

namespace {

/// The content types of a listing reply that the server meant as a multistatus document.
constexpr std::array<const char *, 4> xmlContentTypes = {
    "application/xml; charset=utf-8",
    "application/xml; charset=\"utf-8\"",
    "text/xml; charset=utf-8",
    "text/xml; charset=\"utf-8\"",
};

} // namespace

// _subPath is joined without a separator, so the root has to bring its trailing slash: "/Docs/"
// and "a/b" give "/Docs/a/b". The result is compared later with the top-level encrypted paths,
// which must therefore be written in the same full form.
DiscoverySingleDirectoryJob::DiscoverySingleDirectoryJob(const AccountPtr &account, const QString &path,
    const QString &remoteRootFolder, const QSet<QString> &topLevelE2eeFolderPaths,
    EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus, QObject *parent)
    : QObject(parent)
    , _subPath(remoteRootFolder + path)
    , _remoteRootFolderPath(remoteRootFolder)
    , _account(account)
    , _currentEncryptionStatus(encryptionStatus)
    , _topLevelE2eeFolderPaths(topLevelE2eeFolderPaths)
{
}

void DiscoverySingleDirectoryJob::start()
{
    auto lsColJob = new LsColJob(_account, _subPath);
    // The listing goes with this job at the latest.
    lsColJob->setParent(this);
    lsColJob->setProperties(
        LsColJob::defaultProperties(_isRootFolder ? LsColJob::RootFolder : LsColJob::ChildFolder, _account));
    // The entries' file ids and sizes come with their properties.
    lsColJob->setFillFolderInfos(false);
    // The signals are connected before start(), so none that the listing emits from then on is
    // missed.
    connect(lsColJob, &LsColJob::directoryListingIterated, this,
        &DiscoverySingleDirectoryJob::directoryListingIteratedSlot);
    connect(lsColJob, &LsColJob::invalidNameSkipped, this, &DiscoverySingleDirectoryJob::invalidNameSkipped);
    connect(lsColJob, &LsColJob::finishedWithError, this, &DiscoverySingleDirectoryJob::lsJobFinishedWithErrorSlot);
    connect(
        lsColJob, &LsColJob::finishedWithoutError, this, &DiscoverySingleDirectoryJob::lsJobFinishedWithoutErrorSlot);
    lsColJob->start();
    _lsColJob = lsColJob;
}

// Does nothing before start(), or when the listing job is gone or has no reply. The abort itself
// reports nothing here: the result still comes through the listing's own signals.
void DiscoverySingleDirectoryJob::abort()
{
    if (_lsColJob && _lsColJob->reply())
        _lsColJob->reply()->abort();
}

// The folder's own permissions and those of its entries are both read with this choice, so the two
// can be compared with each other.
RemotePermissions::MountedPermissionAlgorithm DiscoverySingleDirectoryJob::mountedPermissionAlgorithm() const
{
    return _account->serverHasMountRootProperty() ? RemotePermissions::MountedPermissionAlgorithm::ConsultMountRoot
                                                  : RemotePermissions::MountedPermissionAlgorithm::LettersAsSent;
}

void DiscoverySingleDirectoryJob::directoryListingIteratedSlot(const QString &file, const ListingProperties &map)
{
    // The folder's own entry is known by its address: a multistatus may list it anywhere.
    if (_lsColJob && _lsColJob->isListedFolder(file)) {
        _folderEntrySeen = true;
        if (const auto permissions = map.constFind(QStringLiteral("permissions")); permissions != map.cend()) {
            Q_EMIT firstDirectoryPermissions(
                RemotePermissions::fromServerString(*permissions, mountedPermissionAlgorithm(), map));
        }
        // The placeholder keeps two cases apart: a property sent with no value gives "[empty]",
        // while a property not sent at all leaves _dataFingerprint empty.
        if (const auto fingerprint = map.constFind(QStringLiteral("data-fingerprint")); fingerprint != map.cend()) {
            _dataFingerprint = fingerprint->toUtf8();
            if (_dataFingerprint.isEmpty())
                _dataFingerprint = "[empty]";
        }
        // The id is kept as the bytes the server sent, even when it is no number, because the
        // metadata request and the journal use it in that form. Only the signal needs the number,
        // so it is left out when the conversion fails.
        if (const auto fileId = map.constFind(QStringLiteral("fileid")); fileId != map.cend()) {
            _localFileId = fileId->toUtf8();
            bool isNumber = false;
            const qint64 numericFileId = _localFileId.toLongLong(&isNumber);
            if (isNumber) {
                qCDebug(lcDiscovery) << "received numericFileId=" << numericFileId;
                Q_EMIT firstDirectoryFileId(numericFileId);
            } else {
                qCWarning(lcDiscovery) << "conversion to qint64 failed _localFileId=" << _localFileId;
            }
        }
        if (const auto etag = map.constFind(QStringLiteral("getetag")); etag != map.cend())
            _folderEtag = parseEtag(etag->toUtf8().constData());
        // This can only raise the status the job was created with: a folder whose item was not
        // known as encrypted still takes the metadata path. The value is provisional, since the
        // status found in the metadata replaces it once that is accepted.
        if (map.value(QStringLiteral("is-encrypted")) == u"1")
            _currentEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        const auto used = map.constFind(QLatin1String(FolderQuota::usedBytesC));
        const auto available = map.constFind(QLatin1String(FolderQuota::availableBytesC));
        // The quota is reported only when both values were sent; one alone would be paired with a
        // default for the other.
        if (used != map.cend() && available != map.cend()) {
            _folderQuota.bytesUsed = DavXml::parseQuotaBytes(*used);
            _folderQuota.bytesAvailable = DavXml::parseQuotaBytes(*available);
            qCDebug(lcDiscovery) << "Setting quota for" << file << "bytesUsed:" << _folderQuota.bytesUsed
                                 << "bytesAvailable:" << _folderQuota.bytesAvailable
                                 << "ok:" << (_folderQuota.bytesAvailable != -1);
            Q_EMIT setfolderQuota(_folderQuota);
        }
    } else {
        RemoteInfo result;
        // Keeps what follows the last slash: "/Docs/a/b.txt" gives "b.txt". Without a slash
        // lastIndexOf() returns -1, so mid(0) keeps the whole string.
        result.name = file.mid(file.lastIndexOf(u'/') + 1);
        // Set before the properties are applied, so that -1 remains for a file whose size they do
        // not give. A folder gets 0 afterwards, because isDirectory is known only then.
        result.size = -1;
        LsColJob::propertyMapToRemoteInfo(map, mountedPermissionAlgorithm(), result);
        if (result.isDirectory)
            result.size = 0;
        _results.append(result);
    }
}

void DiscoverySingleDirectoryJob::lsJobFinishedWithoutErrorSlot()
{
    if (!_folderEntrySeen) {
        // Without it nothing tells what the folder is; its entries are not taken on trust either.
        finish(HttpError {0, tr("Server error: the folder's listing does not list the folder itself.")});
        return;
    }

    const QDateTime serverTime = DavXml::parseHttpDate(QString::fromUtf8(_lsColJob->responseTimestamp()));
    // Emitted before any metadata is fetched, so receivers get the ETag even if the encrypted
    // folder then ends with an error. It is empty when the folder's entry had none.
    Q_EMIT etag(_folderEtag, serverTime);
    if (_currentEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted
        && _account->capabilities().clientSideEncryptionAvailable()) {
        // Without the user's keys nothing of the folder can be read: its entries would only show
        // their encrypted names, and files written into it would go up in plain.
        if (!_account->e2e()->canDecrypt()) {
            refuseMetadata(tr("The folder is end-to-end encrypted and this client has no end-to-end encryption "
                              "keys of the account: the folder is not synced."));
            return;
        }
        fetchE2eMetadata();
        return;
    }
    finishWithResults();
}

void DiscoverySingleDirectoryJob::lsJobFinishedWithErrorSlot(QNetworkReply *reply)
{
    const QByteArray contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    const bool isXml = std::any_of(xmlContentTypes.begin(), xmlContentTypes.end(),
        [&contentType](const char *accepted) { return contentType.contains(accepted); });
    // The code is 0 when no HTTP response arrived, since the attribute is then unset.
    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString message = _lsColJob->errorString();
    _listingTooSlow = _lsColJob->transferTooSlow() || _lsColJob->timedOut();

    qCWarning(lcDiscovery) << "LSCOL job error" << reply->errorString() << httpCode << reply->error();

    // Only a transfer that went well but brought something else, such as an HTML page, gets this
    // text. After a network error the listing's own message says more and is kept.
    if (!isXml && reply->error() == QNetworkReply::NoError) {
        message = tr("The server returned an unexpected response that couldn’t be read. Please reach out to your "
                     "server administrator.”");
        qCWarning(lcDiscovery) << "Server error: PROPFIND reply is not XML formatted!";
    }
    if (reply->error() == QNetworkReply::ContentAccessDenied)
        Q_EMIT _account->termsOfServiceNeedToBeChecked();
    finish(HttpError {httpCode, message});
}

void DiscoverySingleDirectoryJob::fetchE2eMetadata()
{
    auto metadataJob = new GetMetadataApiJob(_account, _localFileId);
    connect(metadataJob, &GetMetadataApiJob::jsonReceived, this, &DiscoverySingleDirectoryJob::metadataReceived);
    connect(metadataJob, &GetMetadataApiJob::error, this, &DiscoverySingleDirectoryJob::metadataError);
    metadataJob->start();
}

void DiscoverySingleDirectoryJob::metadataReceived(const QJsonDocument &json, int statusCode)
{
    Q_UNUSED(statusCode)
    qCDebug(lcDiscovery) << "Metadata received, applying it to the result list";

    // The signature is not part of the signal and is read from the sending job, so this slot works
    // only when called through that job's signal.
    const auto job = qobject_cast<GetMetadataApiJob *>(sender());
    if (!job) {
        qCDebug(lcDiscovery) << "metadataReceived must be called from GetMetadataApiJob's signal";
        finish(HttpError {0, tr("Encrypted metadata setup error!")});
        return;
    }

    // Finds the top-level encrypted folder above this one. With "/Docs/Enc" known, "/Docs/Enc/sub"
    // gives "/Docs/Enc"; the added slash stops "/Docs/Enc2" from matching. "/" remains when the
    // folder is itself a top-level one or when none lies above it.
    QString topLevelFolderPath = QStringLiteral("/");
    for (const QString &topLevelPath : std::as_const(_topLevelE2eeFolderPaths)) {
        if (_subPath == topLevelPath)
            break;
        if (_subPath.startsWith(topLevelPath + u'/')) {
            topLevelFolderPath = topLevelPath;
            break;
        }
    }

    const auto version = FolderMetadata::setupVersionFromExistingMetadata(json.toJson(QJsonDocument::Compact));
    // Only versions 2.0 and 2.1 are required to come with a signature; metadata of other versions
    // goes on without one.
    if ((version == FolderMetadata::MetadataVersion::Version2_0
            || version == FolderMetadata::MetadataVersion::Version2_1)
        && job->signature().isEmpty()) {
        qCDebug(lcDiscovery) << "Initial signature is empty.";
        _account->reportClientStatus(ClientStatusReportingStatus::E2EeErrorGeneral);
        refuseMetadata(tr("Encrypted metadata setup error: initial signature from server is empty."));
        return;
    }

    const RootEncryptedFolderInfo rootInfo(
        Utility::fullRemotePathToRemoteSyncRootRelative(topLevelFolderPath, _remoteRootFolderPath), {}, {}, {}, 0);
    // A child of the listing, so that it goes with the listing if that is deleted first. The reply
    // came with status 200, so there is a document: one that is no JSON is unreadable, never a
    // folder without metadata (whose plain names would all look deleted).
    auto folderMetadata = new FolderMetadata(_account, _remoteRootFolderPath, json, rootInfo, job->signature(),
        _topLevelE2eeFolderPaths.contains(_subPath) ? FolderMetadata::FolderType::Root
                                                    : FolderMetadata::FolderType::Nested,
        this);
    // The checks come before any member is changed, so a refused document leaves the encryption
    // status and the flags as they were. The metadata object is the sender of this signal, hence
    // deleteLater(): it is still used below.
    connect(folderMetadata, &FolderMetadata::setupComplete, this, [this, folderMetadata] {
        folderMetadata->deleteLater();
        if (!folderMetadata->isValid()) {
            refuseMetadata(tr("Encrypted metadata setup error!"));
            return;
        }
        // The journal is asked only about a valid document, as accepting it also extends what is
        // recorded for this file id. Without a journal this step is skipped.
        if (_journal && !folderMetadata->acceptInJournal(*_journal, _localFileId)) {
            refuseMetadata(folderMetadata->errorString());
            return;
        }
        _isFileDropDetected = folderMetadata->isFileDropPresent();
        _encryptedMetadataNeedUpdate = folderMetadata->encryptedMetadataNeedUpdate();
        _requiredEncryptionStatus = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
            _account->capabilities().clientSideEncryptionVersion());
        _currentEncryptionStatus = folderMetadata->existingMetadataEncryptionStatus();

        // The hash stores pointers into this list, so the list must stay alive and unchanged until
        // the renaming is done.
        const QList<FolderMetadata::EncryptedFile> files = folderMetadata->files();
        QHash<QString, const FolderMetadata::EncryptedFile *> entries;
        entries.reserve(files.size());
        for (const FolderMetadata::EncryptedFile &file : files)
            entries.insert(file.encryptedFilename, &file);
        // Content without an entry cannot be read: it is what an upload sent before the entry that
        // names it was stored, and is not there for anyone until then.
        _results.removeIf([&entries](const RemoteInfo &result) { return !entries.contains(result.name); });
        // Every lookup succeeds, because entries without a match were removed just before. The
        // server-side path has to be built before the name is overwritten: "/Docs/Enc" with entry
        // "8f3a" gives "Docs/Enc/8f3a", without the leading slash.
        for (RemoteInfo &result : _results) {
            const FolderMetadata::EncryptedFile *file = entries.value(result.name);
            result.isE2eEncrypted = true;
            result.details.edit().e2eMangledName = _subPath.mid(1) + u'/' + result.name;
            result.name = file->originalFilename;
        }
        finishWithResults();
    });
}

// Unlike a refusal, this leaves isMetadataRefused() false and passes the HTTP code on, so the
// receiver can tell a failed request from metadata that was rejected.
void DiscoverySingleDirectoryJob::metadataError(const QByteArray &fileId, int httpReturnCode)
{
    qCWarning(lcDiscovery) << "E2EE Metadata job error" << fileId << httpReturnCode;
    // Without the metadata the entries carry their encrypted names only: listed like that they
    // would look as if every plain name had been deleted on the server.
    finish(HttpError {httpReturnCode, tr("The encrypted folder's metadata could not be fetched.")});
}

// The flag is set first because receivers of finished() may ask for it. The code is 0, as no HTTP
// error is behind the refusal.
void DiscoverySingleDirectoryJob::refuseMetadata(const QString &message)
{
    qCWarning(lcDiscovery) << "Refusing the encrypted metadata of" << _subPath << message;
    _metadataRefused = true;
    finish(HttpError {0, message});
}

void DiscoverySingleDirectoryJob::finishWithResults()
{
    // Handed over: the job keeps no copy of the entries.
    finish(std::exchange(_results, {}));
}

// Deletion waits for the event loop, so receivers can still query the job while they handle the
// signal. Callers must return right after this call, or a second result could be reported.
void DiscoverySingleDirectoryJob::finish(const HttpResult<QList<RemoteInfo>> &result)
{
    Q_EMIT finished(result);
    deleteLater();
}

} // namespace Qiv

#include "moc_discoverysingledirectoryjob.cpp"
