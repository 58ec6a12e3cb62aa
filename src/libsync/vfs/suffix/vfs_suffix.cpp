#include "vfs_suffix.h"

#include "asserts.h"
#include "discovery/syncfileitem.h"
#include "platform/filesystem.h"
#include "syncjournaldb.h"
#include "vio/tirvo_vio_local.h"

#include <QFile>
#include <QFileInfo>
#include <utility>

namespace Qiv {

Q_LOGGING_CATEGORY(lcVfsSuffix, "corvyn.sync.vfs.suffix", QtInfoMsg)

namespace {
// Plain characters, so that the suffix can be compared from any thread without shared objects.
constexpr char placeholderSuffixText[] = ".PalvorMerrix_virtual";
constexpr QLatin1StringView placeholderSuffix(placeholderSuffixText);
} // namespace

VfsSuffix::VfsSuffix(QObject *parent)
    : Vfs(parent)
{
}

VfsSuffix::~VfsSuffix() = default;

Vfs::Mode VfsSuffix::mode() const
{
    return WithSuffix;
}

QString VfsSuffix::fileSuffix() const
{
    return placeholderSuffix;
}

void VfsSuffix::stop() { }

void VfsSuffix::unregisterFolder() { }

bool VfsSuffix::offersAvailabilityActions() const
{
    return true;
}

bool VfsSuffix::isHydrating() const
{
    return false;
}

void VfsSuffix::startImpl(const VfsSetupParams &params)
{
    QIV_ENFORCE(params.journal);
    // A plain file recorded under a placeholder name would keep discovery from seeing the
    // placeholder there as one.
    QList<QByteArray> stalePaths;
    const bool listed = params.journal->getFilesBelowPath({}, [&stalePaths](const SyncJournalFileRecord &record) {
        if (record._path.endsWith(QByteArrayView(placeholderSuffixText)) && !record.isVirtualFile())
            stalePaths.append(record._path);
    });
    if (!listed)
        qWarning() << "Could not get files below path \"\" from local DB";

    for (const auto &path : std::as_const(stalePaths)) {
        if (!params.journal->deleteFileRecord(QString::fromUtf8(path)))
            qWarning() << "Failed to delete file record from local DB" << path;
    }
}

QString VfsSuffix::localPath(const QString &relativePath) const
{
    return setupParams().localRootPath + relativePath;
}

Vfs::ConvertResult VfsSuffix::updateMetadata(const SyncFileItem &item, const QString &filePath, const QString &)
{
    if (item._modtime <= 0)
        return tr("Error updating metadata due to invalid modification time");
    qCDebug(lcVfsSuffix) << "setModTime" << filePath << item._modtime;
    FileSystem::setModTime(filePath, item._modtime);
    return ConvertToPlaceholderResult::Ok;
}

Vfs::ConvertResult VfsSuffix::refreshPlaceholderState(const QString &, const SyncFileItem &)
{
    // A placeholder of this mode has no state of its own to refresh.
    return QString();
}

bool VfsSuffix::placeholderUpToDate(const QString &)
{
    return true;
}

Result<void, QString> VfsSuffix::createPlaceholder(const SyncFileItem &item)
{
    if (item._modtime <= 0)
        return tr("Error updating metadata due to invalid modification time");

    const QString path = localPath(item._file);
    if (!path.endsWith(placeholderSuffix)) {
        const QString message = QStringLiteral("vfs file isn't ending with suffix");
        QIV_ASSERT_X(false, message);
        return message;
    }

    // An empty or one-byte file holds nothing a placeholder could lose; a larger one is replaced
    // only while it is the item's version.
    const QFileInfo existing(path);
    if (existing.exists() && existing.size() > 1 && FileSystem::fileChanged(path, item._size, item._modtime))
        return QStringLiteral("Cannot create a placeholder because a file with the placeholder name already exist");

    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return file.errorString();
    if (file.write(" ") != 1 || !file.flush())
        return file.errorString();
    file.close();

    qCDebug(lcVfsSuffix) << "setModTime" << path << item._modtime;
    FileSystem::setModTime(path, item._modtime);
    return {};
}

Result<void, QString> VfsSuffix::createPlaceholders(const QList<SyncFileItemPtr> &items)
{
    for (const auto &item : items) {
        if (auto created = createPlaceholder(*item); !created)
            return created;
    }
    return {};
}

Result<void, QString> VfsSuffix::checkUnchangedSinceSync(const QString &relativePath)
{
    QIV_ENFORCE(setupParams().journal);
    // The journal keeps a hydrated file under its name without the suffix, also when the user
    // asked for dehydration by adding the suffix to the name.
    QString recordPath = relativePath;
    if (recordPath.endsWith(placeholderSuffix))
        recordPath.chop(placeholderSuffix.size());

    SyncJournalFileRecord record;
    if (!setupParams().journal->getFileRecord(recordPath.toUtf8(), &record))
        return tr("Could not read the record of %1 from the local database").arg(recordPath);

    // The look right before the file goes: the full rule of "unchanged", since a file replaced or
    // rewritten with its size and time kept is another version.
    const QString path = localPath(relativePath);
    const QFileInfo info(path);
    if (!record.isValid() || record.isDirectory() || !info.isFile() || FileSystem::fileChanged(path, record)) {
        qCInfo(lcVfsSuffix) << "Not dehydrating" << path << "which differs from its record: size" << info.size()
                            << "<->" << record._fileSize << ", valid record:" << record.isValid();
        return tr("%1 has changes that are not synchronized yet; it is not replaced by a virtual file")
            .arg(relativePath);
    }
    return {};
}

Result<void, QString> VfsSuffix::dehydratePlaceholder(const SyncFileItem &item)
{
    if (auto unchanged = checkUnchangedSinceSync(item._file); !unchanged)
        return unchanged;

    SyncFileItem placeholder(item);
    placeholder._file = item.renameTarget();
    if (auto created = createPlaceholder(placeholder); !created)
        return created;

    if (item._file != item.renameTarget())
        FileSystem::remove(localPath(item._file));

    // The user's explicit choice for the file stays with it under its new name.
    const auto pinState = setupParams().journal->internalPinStates().rawForPath(item._file.toUtf8());
    if (pinState && *pinState != PinState::Inherited) {
        if (!setPinState(item.renameTarget(), *pinState) || !setPinState(item._file, PinState::Inherited))
            qCWarning(lcVfsSuffix) << "Could not move the pin state of" << item._file << "to" << item.renameTarget();
    }
    // A placeholder below an always-local folder would be downloaded again by the next sync.
    const auto effective = queryPinState(item.renameTarget());
    if (effective && *effective == PinState::AlwaysLocal && !setPinState(item.renameTarget(), PinState::Unspecified))
        qCWarning(lcVfsSuffix) << "Could not set the pin state of" << item.renameTarget() << "to unspecified";
    return {};
}

bool VfsSuffix::itemNeedsMetadataRefresh(const SyncFileItem &)
{
    return false;
}

Vfs::ConvertResult VfsSuffix::convertToPlaceholder(
    const QString &, const SyncFileItem &, const QString &, UpdateMetadataTypes)
{
    // Any file counts as hydrated in this mode: there is nothing to convert.
    return ConvertToPlaceholderResult::Ok;
}

bool VfsSuffix::isDehydratedPlaceholder(const QString &filePath)
{
    if (!filePath.endsWith(placeholderSuffix))
        return false;
    return FileSystem::fileExists(filePath) && FileSystem::getSize(filePath) == 1;
}

bool VfsSuffix::statTypeVirtualFile(tirvo_file_stat_s *stat, void *)
{
    if (!stat->name.endsWith(QByteArrayView(placeholderSuffixText)))
        return false;
    stat->type = TirvoEnums::ItemTypeVirtualFile;
    return true;
}

bool VfsSuffix::setPinState(const QString &folderPath, PinState state)
{
    qCDebug(lcVfsSuffix) << "setPinState" << folderPath << state;
    return setPinStateInDb(folderPath, state);
}

Optional<PinState> VfsSuffix::queryPinState(const QString &folderPath)
{
    return pinStateInDb(folderPath);
}

Vfs::AvailabilityResult VfsSuffix::availability(const QString &folderPath, AvailabilityRecursivity)
{
    return availabilityInDb(folderPath);
}

void VfsSuffix::fileStatusChanged(const QString &, SyncFileStatus) { }

} // namespace Qiv

#include "moc_vfs_suffix.cpp"
