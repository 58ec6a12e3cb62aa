// The journal's side records after discovery and propagation: stale download, upload and blacklist
// entries, and the conflict and case-clash records.
#include "account/account.h"
#include "account/capabilities.h"
#include "engine/syncengine.h"
#include "engine/syncengine_p.h"
#include "filesystembase.h"
#include "jobs/dav/deletejob.h"
#include "platform/filesystem.h"
#include "propagation/brivelpropagator.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <optional>

namespace Qiv {

namespace {
/// A download or upload of a whole file.
bool isFileTransfer(const SyncFileItem &item)
{
    switch (item._instruction) {
    case TirvoEnums::TIRVO_INSTRUCTION_NEW:
    case TirvoEnums::TIRVO_INSTRUCTION_CONFLICT:
    case TirvoEnums::TIRVO_INSTRUCTION_SYNC:
    case TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE:
        return item._type == TirvoEnums::ItemTypeFile;
    default:
        return false;
    }
}

QSet<QString> transferredFiles(const SyncFileItemVector &items, SyncFileItem::Direction direction)
{
    QSet<QString> files;
    for (const SyncFileItemPtr &item : items) {
        // A conflict has no direction yet: its server version is downloaded.
        const bool downloaded = item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_CONFLICT;
        const SyncFileItem::Direction itemDirection = downloaded ? SyncFileItem::Down : item->_direction;
        if (itemDirection == direction && isFileTransfer(*item))
            files.insert(item->_file);
    }
    return files;
}

/// The folders below which the run compared nothing: their listing failed, or they are ignored.
QStringList foldersNotCompared(const SyncFileItemVector &items)
{
    QStringList folders;
    for (const SyncFileItemPtr &item : items) {
        if (item->isDirectory()
            && (item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_IGNORE
                || item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_ERROR))
            folders.append(item->_file);
    }
    return folders;
}

/// A folder moved away (or swapped for a link) while a download in it was under way took the
/// temporary file along: the folder is found again by its recorded inode, under its name of this run.
/// The folders by inode are gathered only when a download entry asks, which is rare.
class TemporaryFileLocator
{
public:
    TemporaryFileLocator(SyncJournalDb &journal, const SyncFileItemVector &items)
        : _journal(journal)
        , _items(items)
    {
    }

    /// Where \a temporaryFile (relative to the sync folder) lies now; empty where its folder did not move.
    QString movedTo(const QString &temporaryFile)
    {
        const QFileInfo temporary(temporaryFile);
        const QString folder = temporary.path();
        SyncJournalFileRecord record;
        if (folder == QLatin1String(".") || !_journal.getFileRecord(folder.toUtf8(), &record) || !record.isValid()
            || !record.isDirectory() || record._inode == 0)
            return QString();
        if (!_folderOfInode) {
            _folderOfInode.emplace();
            for (const SyncFileItemPtr &item : _items) {
                if (item->isDirectory() && item->_inode != 0)
                    _folderOfInode->insert(item->_inode, item->_file);
            }
        }
        const QString movedTo = _folderOfInode->value(record._inode);
        if (movedTo.isEmpty() || movedTo == folder)
            return QString();
        qCInfo(lcEngine) << "The temporary file" << temporaryFile << "of a download is in" << movedTo << "where"
                         << folder << "went";
        return movedTo + u'/' + temporary.fileName();
    }

private:
    SyncJournalDb &_journal;
    const SyncFileItemVector &_items;
    std::optional<QHash<quint64, QString>> _folderOfInode;
};
} // namespace

void SyncEngine::deleteStaleDownloadInfos(const SyncFileItemVector &items)
{
    // Without entries nothing is stale: the set of the run's downloads (an entry per file, made while
    // every item of the run exists) is not needed.
    if (_d->_journal->downloadInfoCount() == 0)
        return;
    TemporaryFileLocator locator(*_d->_journal, items);
    const auto moved = [&locator](const QString &temporaryFile) { return locator.movedTo(temporaryFile); };
    const auto staleInfos
        = _d->_journal->getAndDeleteStaleDownloadInfos(transferredFiles(items, SyncFileItem::Down), moved);
    for (const auto &info : staleInfos)
        FileSystem::remove(_d->_propagator->fullLocalPath(info._tmpfile));
}

void SyncEngine::deleteDownloadInfosOfItemsNotDownloaded(const SyncFileItemVector &items)
{
    if (_d->_journal->downloadInfoCount() == 0)
        return;
    // A download given up for now (the file changed here at its last look, say) keeps its temporary
    // file for the next try; when that run does something else at the path, nothing else would ever
    // remove it.
    const QSet<QString> downloads = transferredFiles(items, SyncFileItem::Down);
    TemporaryFileLocator locator(*_d->_journal, items);
    for (const SyncFileItemPtr &item : items) {
        // A moved item's entry, and the one of an item in a moved folder, is still at its path before
        // the move; its temporary file went along with the folder.
        const QStringList paths = item->_originalFile == item->_file ? QStringList {item->_file}
                                                                     : QStringList {item->_file, item->_originalFile};
        for (const QString &path : paths) {
            if (downloads.contains(path))
                continue;
            const SyncJournalDb::DownloadInfo info = _d->_journal->getDownloadInfo(path);
            if (!info._valid)
                continue;
            if (!_d->_journal->setDownloadInfo(path, {})) {
                qCWarning(lcEngine) << "Could not delete the download record of" << path;
                continue;
            }
            const QString movedTo = locator.movedTo(info._tmpfile);
            const QString temporaryFile = movedTo.isEmpty() ? info._tmpfile : movedTo;
            qCInfo(lcEngine) << "The download of" << path << "is not this run's: removing its temporary file"
                             << temporaryFile;
            FileSystem::remove(_d->_propagator->fullLocalPath(temporaryFile));
        }
    }
}

void SyncEngine::deleteStaleUploadInfos(const SyncFileItemVector &items)
{
    // As for downloads: a first upload has no entry, and needs no set of its files.
    if (_d->_journal->uploadInfoCount() == 0)
        return;
    // A file below a folder that the run did not compare was not seen: its entry may be the only
    // trace of an upload that reached the server unrecorded, which a later run recognises by it.
    const QList<uint> transferIds
        = _d->_journal->deleteStaleUploadInfos(transferredFiles(items, SyncFileItem::Up), foldersNotCompared(items));
    if (!_d->_account->capabilities().chunkingNg())
        return;
    for (const uint transferId : transferIds) {
        if (transferId == 0)
            continue;
        const QUrl url = Utility::concatUrlPath(_d->_account->url(),
            QStringLiteral("remote.php/dav/uploads/") + _d->_account->davUser() + u'/' + QString::number(transferId));
        (new DeleteJob(_d->_account, url, {}, this))->start();
    }
}

void SyncEngine::deleteStaleErrorBlacklistEntries(const SyncFileItemVector &items)
{
    QSet<QString> blacklisted;
    for (const SyncFileItemPtr &item : items) {
        if (item->_hasBlacklistEntry)
            blacklisted.insert(item->_file);
    }
    if (!_d->_journal->deleteStaleErrorBlacklistEntries(blacklisted))
        qCWarning(lcEngine) << "Could not delete StaleErrorBlacklistEntries from DB";
}

void SyncEngine::conflictRecordMaintenance()
{
    const QByteArrayList conflictRecordPaths = _d->_journal->conflictRecordPaths();
    for (const QByteArray &path : conflictRecordPaths) {
        if (!FileSystem::fileExists(_d->_propagator->fullLocalPath(QString::fromUtf8(path)))
            && !_d->_journal->deleteConflictRecord(path))
            qCWarning(lcEngine) << "Could not delete the conflict record of" << path;
    }

    for (const QString &path : std::as_const(_d->_conflictFilesSeen)) {
        if (!Utility::isConflictFile(path))
            qCCritical(lcEngine) << "A seen conflict file is not a conflict file" << path;
        const QByteArray encodedPath = path.toUtf8();
        if (conflictRecordPaths.contains(encodedPath))
            continue;
        ConflictRecord record;
        record._path = encodedPath;
        record._initialBasePath = Utility::conflictFileBaseNameFromPattern(encodedPath);
        SyncJournalFileRecord baseRecord;
        if (_d->_journal->getFileRecord(record._initialBasePath, &baseRecord) && baseRecord.isValid())
            record._baseFileId = baseRecord._fileId;
        if (!_d->_journal->setConflictRecord(record))
            qCWarning(lcEngine) << "Could not record the conflict file" << path;
    }
}

void SyncEngine::caseClashConflictRecordMaintenance()
{
    const QByteArrayList paths = _d->_journal->caseClashConflictRecordPaths();
    for (const QByteArray &path : paths) {
        const QString decodedPath = QString::fromUtf8(path);
        if (!FileSystem::fileExists(_d->_propagator->fullLocalPath(decodedPath))
            && !_d->_journal->deleteCaseClashConflictByPathRecord(decodedPath))
            qCWarning(lcEngine) << "Could not delete the case clash record of" << decodedPath;
    }
}

} // namespace Qiv
