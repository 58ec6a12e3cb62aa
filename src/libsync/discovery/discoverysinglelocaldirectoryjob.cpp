#include "discovery/discoverysinglelocaldirectoryjob.h"

#include "discovery/discoveryphase.h"
#include "syncjournaldb.h"
#include "vio/tirvo_vio_local.h"

#include <QStringDecoder>
#include <cerrno>
#include <cstring>

namespace Qiv {

namespace {

/// The name decoded from UTF-8; none when the bytes are not valid UTF-8.
std::optional<QString> decodedName(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString name = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return name;
}

/// The process, not the folder, lacks what the system needs: every other folder would fail alike.
bool isShortOfResources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString childPath(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? name : folder + u'/' + name;
}

} // namespace

DiscoverySingleLocalDirectoryJob::DiscoverySingleLocalDirectoryJob(const QString &localPath,
    const QString &relativePath, Vfs *vfs, bool fileSystemReliablePermissions, QObject *parent)
    : QObject(parent)
    , _localPath(localPath)
    , _relativePath(relativePath)
    , _vfs(vfs)
    , _filesystemPermissionsReliable(fileSystemReliablePermissions)
{
    setAutoDelete(true);
    qRegisterMetaType<QList<LocalInfo>>();
    qRegisterMetaType<QList<SyncJournalFileRecord>>();
}

void DiscoverySingleLocalDirectoryJob::readRecordsFrom(SyncJournalDb *journal, const QByteArray &folderPath)
{
    _journal = journal;
    _folderPath = folderPath;
}

void DiscoverySingleLocalDirectoryJob::run()
{
    QString localPath = _localPath;
    if (localPath.endsWith(u'/'))
        localPath.chop(1);

    tirvo_vio_handle_t *handle = tirvo_vio_local_opendir(localPath);
    if (!handle) {
        const int error = errno;
        qCInfo(lcDiscovery) << "Error while opening directory" << localPath << "errno" << error;
        switch (error) {
        case EACCES:
            Q_EMIT finishedNonFatalError(tr("Directory not accessible on client, permission denied"));
            return;
        case ENOTDIR:
            // Replaced by a file since the folder above was listed: this folder cannot be listed,
            // which must not read as an empty folder.
            Q_EMIT replacedByFile();
            Q_EMIT finishedNonFatalError(tr("Not a directory: %1").arg(localPath));
            return;
        case ENOENT:
            Q_EMIT finishedFatalError(tr("Directory not found: %1").arg(localPath));
            return;
        default:
            if (isShortOfResources(error)) {
                Q_EMIT finishedFatalError(tr("Error while opening directory %1").arg(localPath));
                return;
            }
            // Whatever is wrong with this folder is its own error: the run goes on without it.
            Q_EMIT finishedWithFolderError(tr("Directory could not be opened: %1").arg(errorText(error)));
            return;
        }
    }

    QList<LocalInfo> results;
    for (;;) {
        errno = 0;
        const auto entry = tirvo_vio_local_readdir(handle, _vfs, _filesystemPermissionsReliable);
        if (!entry)
            break;

        const std::optional<QString> name = decodedName(entry->name);
        if (!name) {
            Q_EMIT childIgnored(true);
            auto item = SyncFileItemPtr::create();
            item->_file = childPath(_relativePath, QString::fromUtf8(entry->name));
            item->_originalFile = item->_file;
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::NormalError;
            item->setErrorString(tr("Filename encoding is not valid"));
            Q_EMIT itemDiscovered(item);
            continue;
        }

        LocalInfo info;
        info.name = *name;
        if (entry->type == TirvoEnums::ItemTypeSkip) {
            // Either a kind of entry that is never synced (a pipe, a device), or one gone since the
            // listing: both are left out. An entry that exists but could not be examined stays in
            // the listing, typed as skipped, so that the journal's record of it is not read as a
            // local deletion.
            tirvo_file_stat_t probe;
            if (tirvo_vio_local_statat(handle, entry->name, &probe, false) == 0 || errno == ENOENT)
                continue;
            qCWarning(lcDiscovery) << "Could not examine" << *name << "in" << localPath << "errno" << errno;
            results.append(info);
            continue;
        }
        info.modtime = entry->modtime;
        info.size = entry->size;
        info.inode = entry->inode;
        info.modtimeNsec = entry->modtime_nsec;
        info.changeTimeNsec = entry->ctime_nsec;
        info.type = static_cast<TirvoEnums::ItemType>(entry->type);
        info.isDirectory
            = info.type == TirvoEnums::ItemTypeDirectory || info.type == TirvoEnums::ItemTypeVirtualDirectory;
        info.isHidden = entry->is_hidden;
        info.isVirtualFile
            = info.type == TirvoEnums::ItemTypeVirtualFile || info.type == TirvoEnums::ItemTypeVirtualFileDownload;
        info.isSymLink = info.type == TirvoEnums::ItemTypeSoftLink;
        info.isMetadataMissing = entry->is_metadata_missing;
        info.isPermissionsInvalid = entry->is_permissions_invalid;
        results.append(info);
    }

    if (errno != 0) {
        const int error = errno;
        tirvo_vio_local_closedir(handle);
        qCWarning(lcDiscovery) << "readdir failed for file in" << localPath << " - errno: " << error;
        if (isShortOfResources(error))
            Q_EMIT finishedFatalError(tr("Error while reading directory %1").arg(localPath));
        else
            Q_EMIT finishedWithFolderError(tr("Directory could not be read: %1").arg(errorText(error)));
        return;
    }

    errno = 0;
    if (tirvo_vio_local_closedir(handle) != 0)
        qCWarning(lcDiscovery) << "closedir failed for file in" << localPath << " - errno: " << errno;

    if (_journal) {
        QList<SyncJournalFileRecord> records;
        // A folder mostly holds what the journal knows of it: the records are not moved as they come.
        records.reserve(results.size());
        const bool read = _journal->takeFilesInPath(
            _folderPath, [&records](SyncJournalFileRecord &&record) { records.append(std::move(record)); });
        Q_EMIT recordsRead(read, records);
    }
    Q_EMIT finished(results);
}

} // namespace Qiv

#include "moc_discoverysinglelocaldirectoryjob.cpp"
