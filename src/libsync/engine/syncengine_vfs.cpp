// Switching a folder's virtual files off (wiping the placeholders) and on (converting its files).
#include "engine/syncengine.h"
#include "filesystembase.h"
#include "platform/filesystem.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QFile>
#include <QLoggingCategory>

namespace Qiv {

namespace {
/// Every file record of the journal; false when the journal could not be read to its end.
bool allFileRecords(const QString &localPath, SyncJournalDb &journal, QList<SyncJournalFileRecord> &records)
{
    if (journal.getFilesBelowPath({}, [&records](const SyncJournalFileRecord &record) { records.append(record); }))
        return true;
    qCWarning(lcEngine) << "Failed to get files below path" << localPath;
    return false;
}
} // namespace

void SyncEngine::wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngine) << "Wiping virtual files inside" << localPath;
    // The records are read before any is deleted, so that the walk never sees its own changes.
    QList<SyncJournalFileRecord> records;
    allFileRecords(localPath, journal, records);
    for (const auto &record : std::as_const(records)) {
        if (record._type != TirvoEnums::ItemTypeVirtualFile && record._type != TirvoEnums::ItemTypeVirtualFileDownload
            && record._type != TirvoEnums::ItemTypeVirtualDirectory)
            continue;
        qCDebug(lcEngine) << "Removing db record for" << record.path();
        if (!journal.deleteFileRecord(record.path())) {
            // Without its placeholder the remaining record would read as a file deleted locally.
            qCWarning(lcEngine) << "Could not update delete file record" << record.path();
            continue;
        }

        // A placeholder without data goes; one that holds its data, or any other file, stays.
        const QString localFile = localPath + record.path();
        if (FileSystem::fileExists(localFile) && vfs.isDehydratedPlaceholder(localFile)) {
            qCDebug(lcEngine) << "Removing local dehydrated placeholder" << record.path();
            QFile::remove(localFile);
        }
    }
    journal.forceRemoteDiscoveryNextSync();
}

void SyncEngine::switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngine) << "Convert to virtual files inside" << localPath;
    QList<SyncJournalFileRecord> records;
    allFileRecords(localPath, journal, records);
    for (const auto &record : std::as_const(records)) {
        if (FileSystem::isExcludeFile(record.path()))
            continue;
        const QString localFile = localPath + record.path();
        const auto result = vfs.convertToPlaceholder(localFile, SyncFileItem(), localFile, Vfs::AllMetadata);
        if (!result)
            qCWarning(lcEngine) << "Could not convert file to placeholder" << result.error();
    }
}

} // namespace Qiv
