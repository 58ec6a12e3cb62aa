/*
 * Sends a LOCK or UNLOCK request and carries the answered lock state over to the journal record
 * and the local file. start() chooses the remote path, headers and verb; finished() sorts the
 * outcome by HTTP status. On success, 423 and 412 it calls handleReply() before it emits anything,
 * because that call fills the lock members which the later decisions and lockOwnerName() read.
 * Other failures leave the reply body unread and the journal as it was.
 */
#include "jobs/dav/lockfilejob.h"

#include "account/account.h"
#include "discovery/syncfileitem.h"
#include "filesystembase.h"
#include "platform/filesystem.h"
#include "syncjournaldb.h"

#include <QLoggingCategory>
#include <QXmlStreamReader>
#include <optional>

namespace Qiv {

Q_LOGGING_CATEGORY(lcLockFileJob, "corvyn.sync.networkjob.lockfile", QtInfoMsg)

namespace {
/// The text as a decimal 64-bit number; nothing when it is none.
std::optional<qint64> decimal(const QString &text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}
} // namespace

// The local root gets a trailing "/" when it has none, since handleReply() appends the relative
// path to it directly.
LockFileJob::LockFileJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path,
    const QString &remoteRootPath, const QString &localRootPath, const QString &etag,
    SyncFileItemEnums::LockStatus requestedLockState, SyncFileItemEnums::LockOwnerType requestedLockType,
    QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _journal(journal)
    , _requestedLock(requestedLockState)
    , _requestedLockType(requestedLockType)
    , _remoteRootPath(remoteRootPath)
    , _localRootPath(localRootPath.endsWith(QLatin1Char('/')) ? localRootPath : localRootPath + QLatin1Char('/'))
    , _ifMatchEtag(etag)
{
}

// Cuts by length without comparing the prefix, so the path must start with the remote root:
// "/Docs/a.txt" under "/Docs/" gives "a.txt".
QString LockFileJob::relativePath() const
{
    return path().mid(_remoteRootPath.size());
}

void LockFileJob::start()
{
    // An end-to-end-encrypted file is known to the server by its encrypted name only.
    QString targetPath = path();
    SyncJournalFileRecord record;
    // Without a journal, or without a valid record, the plain path is used. Only targetPath
    // changes for an encrypted file; path() keeps the readable name, by which the journal is
    // searched again when the reply arrives.
    if (_journal && _journal->getFileRecord(relativePath().toUtf8(), &record) && record.isValid()
        && record.isE2eEncrypted()) {
        targetPath = _remoteRootPath + QString::fromUtf8(*record._e2eMangledName);
        qCDebug(lcLockFileJob) << "will (un)lock e2ee file path=" << path() << " remotePath=" << targetPath;
    }

    qCInfo(lcLockFileJob) << "start with path:" << targetPath << "lock state:" << _requestedLock
                          << "lock owner type:" << _requestedLockType;

    QNetworkRequest request;
    request.setRawHeader("X-User-Lock", "1");
    // The lock type is sent only to a server that announces support for it, and only for user and
    // token locks; an app lock request carries no type header.
    if (account()->capabilities().filesLockTypeAvailable()) {
        if (_requestedLockType == SyncFileItemEnums::LockOwnerType::UserLock)
            request.setRawHeader("X-User-Lock-Type", "0");
        else if (_requestedLockType == SyncFileItemEnums::LockOwnerType::TokenLock)
            request.setRawHeader("X-User-Lock-Type", "2");
    }

    QByteArray verb = "UNLOCK";
    // The ETag is held without quotes, which If-Match requires around it: abc is sent as "abc".
    // UNLOCK has no such condition and so does not depend on the version the client knows.
    if (_requestedLock == SyncFileItemEnums::LockStatus::LockedItem) {
        verb = "LOCK";
        request.setRawHeader("If-Match", '"' + _ifMatchEtag.toLatin1() + '"');
    }
    sendRequest(verb, makeDavUrl(targetPath), request);
    AbstractNetworkJob::start();
}

bool LockFileJob::finished()
{
    if (reply()->error() == QNetworkReply::NoError) {
        qCInfo(lcLockFileJob) << "success" << path() << _requestedLock << _requestedLockType;
        handleReply();
        Q_EMIT finishedWithoutError();
        return true;
    }

    qCInfo(lcLockFileJob) << "finished with error" << reply()->error() << reply()->errorString() << _requestedLock
                          << _requestedLockType << _ifMatchEtag;
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The body of a 423 reply describes the existing lock. Reading it first supplies the owner's
    // name for the signal and also records the foreign lock in the journal.
    if (httpStatus == 423) {
        handleReply();
        Q_EMIT finishedWithError(httpStatus, QString(), lockOwnerName());
    } else if (httpStatus == 412) {
        // An unlock request that meets a file already unlocked has reached its goal and counts as
        // success. If the reply still describes a lock, or if a lock was requested, the 412 is
        // reported as an error.
        handleReply();
        // The server's own answer decides, also when the journal does not know the file.
        if (_requestedLock == SyncFileItemEnums::LockStatus::UnlockedItem
            && _lock != SyncFileItemEnums::LockStatus::LockedItem)
            Q_EMIT finishedWithoutError();
        else
            Q_EMIT finishedWithError(httpStatus, reply()->errorString(), QString());
    } else {
        Q_EMIT finishedWithError(httpStatus, reply()->errorString(), QString());
    }
    return true;
}

SyncJournalFileRecord LockFileJob::handleReply()
{
    // readAll() consumes the body, so this works once per reply. The members are reset before
    // parsing, so elements absent from this reply do not keep values of an earlier one. atEnd()
    // also becomes true on an XML error, which ends the loop.
    QXmlStreamReader reader(reply()->readAll());
    resetState();
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            decodeStartElement(reader.name(), reader);
    }

    // An incomplete lock description leaves both the journal and the local file untouched, but the
    // lock members keep what was read.
    if (!replyDataUsable())
        return {};

    const QString filePath = relativePath();
    SyncJournalFileRecord record;
    if (!_journal || !_journal->getFileRecord(filePath.toUtf8(), &record) || !record.isValid())
        return {};

    setFileRecordLocked(record);
    // An app lock makes the file read-only even when the account's own user is its owner; a user
    // or token lock does so only when the owner id differs from the account's user.
    if (_lock == SyncFileItemEnums::LockStatus::LockedItem
        && (_lockType == SyncFileItemEnums::LockOwnerType::AppLock || _lockOwnerId != account()->davUser())) {
        // Making the file read-only moves its change time: the record follows when the file was the
        // recorded one just before, and otherwise leaves it to the next run to examine.
        const QString localFile = _localRootPath + filePath;
        const auto before = FileSystem::regularFileStat(localFile);
        FileSystem::setFileReadOnly(localFile, true);
        const auto after = FileSystem::regularFileStat(localFile);
        if (before && after && SyncFileItem::showsRecordedLook(*before, record)) {
            record._modtimeNsec = after->modTimeNsec;
            record._changeTimeNsec = after->changeTimeNsec;
        }
    }

    if (const auto stored = _journal->setFileRecord(record); !stored)
        qCWarning(lcLockFileJob) << "Error when setting the file record to the database" << record._path
                                 << stored.error();
    _journal->commit(QStringLiteral("lock file job"));
    return record;
}

// An unlocked state needs no further data. A lock needs an owner id and a time above 0, plus the
// editor for an app lock or the display name for a user lock; a token lock passes without either
// name.
bool LockFileJob::replyDataUsable() const
{
    if (_lock != SyncFileItemEnums::LockStatus::LockedItem)
        return true;
    if (_lockType == SyncFileItemEnums::LockOwnerType::AppLock && _lockOwnerEditor.isEmpty())
        return false;
    if (_lockType == SyncFileItemEnums::LockOwnerType::UserLock && _lockOwnerDisplayName.isEmpty())
        return false;
    return !_lockOwnerId.isEmpty() && _lockTime > 0;
}

void LockFileJob::setFileRecordLocked(SyncJournalFileRecord &record) const
{
    // The lock info is replaced as a whole, so no owner or token of a former lock remains. The
    // values are matched by position, and several neighbours are strings: swapping two of them
    // would still compile.
    record._lockInfo = SyncJournalFileLockInfo {_lock == SyncFileItemEnums::LockStatus::LockedItem,
        _lockOwnerDisplayName, _lockOwnerId, qint64(_lockType), _lockOwnerEditor, _lockTime, _lockTimeout, _lockToken};
    // A reply without an ETag must not wipe out the one already recorded.
    if (!_etag.isEmpty())
        record._etag = _etag;
}

// The checks rely on these defaults: a missing lock element reads as unlocked, and a missing lock
// time stays 0, which replyDataUsable() refuses for a lock.
void LockFileJob::resetState()
{
    _lock = SyncFileItemEnums::LockStatus::UnlockedItem;
    _lockType = SyncFileItemEnums::LockOwnerType::UserLock;
    _lockOwnerDisplayName.clear();
    _lockOwnerEditor.clear();
    _lockOwnerId.clear();
    _lockTime = 0;
    _lockTimeout = 0;
    _lockToken.clear();
}

// Elements are matched by local name alone, whatever their namespace or position in the reply.
// readElementText() moves the reader on to the end tag, so each element's text can be read only
// once.
void LockFileJob::decodeStartElement(QStringView name, QXmlStreamReader &reader)
{
    // Numbers that do not parse leave the value of the reset.
    if (name == u"lock") {
        bool ok = false;
        const int value = reader.readElementText().toInt(&ok);
        if (ok)
            _lock = SyncFileItemEnums::LockStatus(value);
    } else if (name == u"lock-owner-type") {
        _lockType = SyncFileItemEnums::LockOwnerType(reader.readElementText().toInt());
    } else if (name == u"lock-owner-displayname") {
        _lockOwnerDisplayName = reader.readElementText();
    } else if (name == u"lock-owner") {
        _lockOwnerId = reader.readElementText();
    } else if (name == u"lock-owner-editor") {
        _lockOwnerEditor = reader.readElementText();
    } else if (name == u"lock-time") {
        // For a lock with the time "12x", decimal() yields nothing, _lockTime stays 0 and
        // handleReply() then stores nothing.
        _lockTime = decimal(reader.readElementText()).value_or(_lockTime);
    } else if (name == u"lock-timeout") {
        _lockTimeout = decimal(reader.readElementText()).value_or(_lockTimeout);
    } else if (name == u"lock-token") {
        _lockToken = reader.readElementText();
    } else if (name == u"getetag") {
        _etag = reader.readElementText().toUtf8();
    }
}

// Meaningful only after handleReply() has parsed a reply. For a token lock it returns the editor,
// which may be empty.
QString LockFileJob::lockOwnerName() const
{
    return _lockType == SyncFileItemEnums::LockOwnerType::UserLock ? _lockOwnerDisplayName : _lockOwnerEditor;
}

} // namespace Qiv

#include "moc_lockfilejob.cpp"
