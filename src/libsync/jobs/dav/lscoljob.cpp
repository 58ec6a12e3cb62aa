#include "jobs/dav/lscoljob.h"

#include "account/account.h"
#include "checksums.h"
#include "jobs/dav/davxml.h"
#include "network/accessmanager.h"
#include "network/httplogger.h"
#include "platform/filesystem.h"
#include "utility.h"

#include <QBuffer>
#include <QDateTime>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <algorithm>
#include <array>
#include <atomic>

namespace Qiv {

Q_LOGGING_CATEGORY(lcLsColJob, "corvyn.sync.networkjob.lscol", QtInfoMsg)

namespace {
/// The bytes in no more memory than they need: a listing keeps them for each of its entries, and a
/// conversion to UTF-8 reserves room for three bytes per character.
QByteArray compact(QByteArray bytes)
{
    bytes.squeeze();
    return bytes;
}

/// Decompressed bytes of a listing reply beyond which Qt's check against compression bombs applies.
/// Listings of large folders compress far beyond the check's ratio, so that it starts late; a reply
/// of a few megabytes still cannot inflate to gigabytes.
constexpr qint64 decompressedSafetyCheckThreshold = 256 * 1024 * 1024;

/// Unread bytes a listing reply may hold: when the parse falls behind, the connection waits for it.
constexpr qint64 listingReadBufferSize = 1024 * 1024;
/// The most that is read from a listing reply at once: a compressed reply inflates as it is read,
/// and only this much of it is held at a time. The XML reader keeps each piece and a decoded copy
/// of twice its size until the next one, for every listing in flight.
constexpr qint64 listingReadPieceSize = 16 * 1024;

/// The largest listing, as read (decoded when compressed): far above the hundreds of bytes per entry
/// of a folder with a few hundred thousand entries.
constexpr qint64 maxListingSize = 256 * 1024 * 1024;

/// The jobs made and not yet deleted, on any thread.
std::atomic<int> aliveJobs {0};

/// 10.0.0 in the form of Account::serverVersionInt.
constexpr int shareTypesMinServerVersion = 10 << 16;

/// The content types of a listing reply that is parsed; searched as substrings.
constexpr std::array<const char *, 4> acceptedContentTypes = {
    "application/xml; charset=utf-8",
    "application/xml; charset=\"utf-8\"",
    "text/xml; charset=utf-8",
    "text/xml; charset=\"utf-8\"",
};

bool isAcceptedListingReply(const QNetworkReply &reply)
{
    if (reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 207)
        return false;
    const QByteArray contentType = reply.header(QNetworkRequest::ContentTypeHeader).toByteArray();
    return std::any_of(acceptedContentTypes.begin(), acceptedContentTypes.end(),
        [&contentType](const char *accepted) { return contentType.contains(accepted); });
}

QByteArray serverNamespaceProperty(const QByteArray &namespaceUri, const char *localName)
{
    return namespaceUri + ':' + localName;
}

/// A decimal number of the text, or `fallback` when it is none.
qint64 toInt64(const QString &text, qint64 fallback)
{
    bool isNumber = false;
    const qint64 value = text.toLongLong(&isNumber);
    return isNumber ? value : fallback;
}

quint64 toUInt64(const QString &text)
{
    bool isNumber = false;
    const quint64 value = text.toULongLong(&isNumber);
    return isNumber ? value : 0;
}

qint64 modtimeFromHttpDate(const QString &text)
{
    const QDateTime time = DavXml::parseHttpDate(text);
    if (!time.isValid())
        return 0;
    return FileSystem::nearestSyncedModTime(time.toSecsSinceEpoch());
}
} // namespace

LsColJob::LsColJob(const AccountPtr &account, const QString &path)
    : AbstractNetworkJob(account, path)
{
    ++aliveJobs;
    setMaxReplySize(maxListingSize);
}

LsColJob::LsColJob(const AccountPtr &account, const QUrl &url)
    : AbstractNetworkJob(account, QString())
    , _url(url)
{
    ++aliveJobs;
    setMaxReplySize(maxListingSize);
}

LsColJob::~LsColJob()
{
    --aliveJobs;
}

int LsColJob::aliveCount()
{
    return aliveJobs;
}

void LsColJob::setProperties(const QList<QByteArray> &properties)
{
    _properties = properties;
}

QList<QByteArray> LsColJob::properties() const
{
    return _properties;
}

QList<QByteArray> LsColJob::defaultProperties(FolderType folderType, const AccountPtr &account)
{
    const auto [vuNamespace, kuvNamespace] = DavXml::propertyNamespaces();

    QList<QByteArray> properties = {
        "resourcetype",
        "getlastmodified",
        "getcontentlength",
        "getetag",
        FolderQuota::availableBytesC,
        FolderQuota::usedBytesC,
    };
    for (const char *name : {"size", "id", "fileid", "downloadURL", "dDC", "permissions", "checksums"})
        properties.append(serverNamespaceProperty(vuNamespace, name));
    for (const char *name : {"is-encrypted", "metadata-files-live-photo", "share-attributes"})
        properties.append(serverNamespaceProperty(kuvNamespace, name));

    if (folderType == RootFolder)
        properties.append(serverNamespaceProperty(vuNamespace, "data-fingerprint"));
    // Servers before 10.0.0 do not know the property; no version yet (0) is treated the same.
    if (account->serverVersionInt() >= shareTypesMinServerVersion)
        properties.append(serverNamespaceProperty(vuNamespace, "share-types"));
    if (account->capabilities().filesLockAvailable()) {
        for (const char *name : {"lock", "lock-owner-displayname", "lock-owner", "lock-owner-type", "lock-owner-editor",
                 "lock-time", "lock-timeout", "lock-token"})
            properties.append(serverNamespaceProperty(kuvNamespace, name));
    }
    properties.append(serverNamespaceProperty(kuvNamespace, "is-mount-root"));
    return properties;
}

void LsColJob::start()
{
    if (_properties.isEmpty())
        qCWarning(lcLsColJob) << "Propfind with no properties!";

    QNetworkRequest request;
    request.setDecompressedSafetyCheckThreshold(decompressedSafetyCheckThreshold);
    request.setRawHeader("Depth", "1");
    // Read in blocks as it arrives on a connection of the transfer thread, where that can send it.
    request.setAttribute(AccessManager::ListingAttribute, true);

    auto buffer = new QBuffer(this);
    buffer->setData(DavXml::propfindBody(_properties, DavXml::VuPrefix::Declared));
    buffer->open(QIODevice::ReadOnly);

    sendRequest("PROPFIND", _url.isValid() ? _url : makeDavUrl(path()), request, buffer);
    AbstractNetworkJob::start();
}

void LsColJob::newReplyHook(QNetworkReply *reply)
{
    // A request sent again (nothing of its first reply was reported) is parsed from its start.
    _parser.reset();
    reply->setReadBufferSize(listingReadBufferSize);
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply] {
        // Any other reply (a redirect, an error) is read whole by its receivers once it has finished.
        if (!isAcceptedListingReply(*reply))
            reply->setReadBufferSize(0);
    });
    connect(reply, &QNetworkReply::readyRead, this, &LsColJob::readListing);
}

void LsColJob::readListing()
{
    if (!_parser) {
        if (!isAcceptedListingReply(*reply()))
            return;
        _parser = std::make_unique<LsColXMLParser>();
        connect(
            _parser.get(), &LsColXMLParser::directoryListingSubfolders, this, &LsColJob::directoryListingSubfolders);
        connect(_parser.get(), &LsColXMLParser::directoryListingIterated, this, &LsColJob::directoryListingIterated);
        connect(_parser.get(), &LsColXMLParser::invalidNameSkipped, this, &LsColJob::invalidNameSkipped);
        connect(_parser.get(), &LsColXMLParser::finishedWithError, this, &LsColJob::finishedWithError);
        connect(_parser.get(), &LsColXMLParser::finishedWithoutError, this, &LsColJob::finishedWithoutError);
        const QString expectedPath = reply()->request().url().path(QUrl::FullyDecoded);
        _listedPath = Utility::noTrailingSlashPath(expectedPath);
        _parser->start(_fillFolderInfos ? &_folderInfos : nullptr, expectedPath);
    }
    // Parsed as it arrives, the reply is never held whole. After a failed parse the rest is dropped.
    while (reply()->bytesAvailable() > 0) {
        const QByteArray piece = reply()->read(listingReadPieceSize);
        if (piece.isEmpty())
            break;
        _parser->addData(piece);
    }
    if (_parser->hasReported())
        setReplyHandedOn();
}

bool LsColJob::finished()
{
    qCInfo(lcLsColJob) << "LSCOL of" << HttpLogger::loggableUrl(reply()->request().url()) << "FINISHED WITH STATUS"
                       << replyStatusString();

    readListing();
    // A reply that failed (cut short, aborted for its size or time) is no listing, however well its
    // bytes so far parse.
    if (!_parser || reply()->error() != QNetworkReply::NoError || !_parser->finish())
        Q_EMIT finishedWithError(reply());
    // Deleted once the event loop that delivered the end goes on, after what the receivers posted
    // meanwhile; a receiver that lets the job go as well (deleteLater) changes nothing of that.
    return true;
}

bool LsColJob::isListedFolder(const QString &name) const
{
    return Utility::noTrailingSlashPath(name) == _listedPath;
}

void LsColJob::propertyMapToRemoteInfo(
    const ListingProperties &map, RemotePermissions::MountedPermissionAlgorithm algorithm, RemoteInfo &result)
{
    // Collected apart, so that an entry whose details all have their defaults allocates none.
    RemoteInfoDetails details = *result.details;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QString &property = it.key();
        const QString &value = it.value();
        if (property == u"getetag") {
            result.etag = compact(Utility::normalizeEtag(value.toUtf8()));
        } else if (property == u"id") {
            result.fileId = compact(value.toUtf8());
        } else if (property == u"checksums") {
            result.checksumHeader = compact(findBestChecksum(value.toUtf8()));
        } else if (property == u"permissions") {
            result.remotePerm = RemotePermissions::fromServerString(value, algorithm, map);
        } else if (property == u"share-types") {
            if (value.isEmpty())
                continue;
            // "permissions" sorts before "share-types": the letters are already parsed.
            if (result.remotePerm.isUnset()) {
                qCWarning(lcLsColJob) << "Server returned a share type, but no permissions?";
                continue;
            }
            result.remotePerm.setBit(RemotePermissions::SharedFlag);
            result.sharedByMe = true;
        } else if (property == u"resourcetype") {
            result.isDirectory = value.contains(u"collection");
        } else if (property == u"is-encrypted") {
            if (value == u"1")
                result.isE2eEncrypted = true;
        } else if (property == u"getlastmodified") {
            result.modtime = modtimeFromHttpDate(value);
        } else if (property == u"getcontentlength") {
            result.size = std::max<qint64>(toInt64(value, 0), 0);
        } else if (property == u"downloadURL") {
            details.directDownloadUrl = value;
        } else if (property == u"dDC") {
            details.directDownloadCookies = value;
        } else if (property == u"lock") {
            result.locked = value == u"1" ? SyncFileItemEnums::LockStatus::LockedItem
                                          : SyncFileItemEnums::LockStatus::UnlockedItem;
        } else if (property == u"lock-owner") {
            details.lockOwnerId = value;
        } else if (property == u"lock-owner-displayname") {
            details.lockOwnerDisplayName = value;
        } else if (property == u"lock-owner-type") {
            details.lockOwnerType = static_cast<SyncFileItemEnums::LockOwnerType>(value.toUInt());
        } else if (property == u"lock-owner-editor") {
            details.lockEditorApp = value;
        } else if (property == u"lock-time") {
            details.lockTime = static_cast<qint64>(toUInt64(value));
        } else if (property == u"lock-timeout") {
            details.lockTimeout = static_cast<qint64>(toUInt64(value));
        } else if (property == u"lock-token") {
            details.lockToken = value;
        } else if (property == u"metadata-files-live-photo") {
            details.livePhotoFile = value;
            result.isLivePhoto = true;
        }
    }

    if (result.isDirectory) {
        if (const auto size = map.constFind(QStringLiteral("size")); size != map.cend())
            details.sizeOfFolder = toInt64(*size, 0);
        const auto used = map.constFind(QLatin1String(FolderQuota::usedBytesC));
        const auto available = map.constFind(QLatin1String(FolderQuota::availableBytesC));
        if (used != map.cend() && available != map.cend()) {
            details.folderQuota.bytesUsed = DavXml::parseQuotaBytes(*used);
            details.folderQuota.bytesAvailable = DavXml::parseQuotaBytes(*available);
        }
    }
    result.details = details;
}

} // namespace Qiv

#include "moc_lscoljob.cpp"
