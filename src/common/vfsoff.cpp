/*
 * Answers questions about placeholder files with fixed values and carries out no work on disk. The
 * arguments are left unnamed and nothing is remembered, so an answer does not depend on earlier
 * calls or on their order.
 */
#include "vfsoff.h"

namespace Qiv {

VfsOff::VfsOff(QObject *parent)
    : Vfs(parent)
{
}

VfsOff::~VfsOff() = default;

Vfs::Mode VfsOff::mode() const
{
    return Off;
}

QString VfsOff::fileSuffix() const
{
    return {};
}

void VfsOff::stop() { }

void VfsOff::unregisterFolder() { }

bool VfsOff::offersAvailabilityActions() const
{
    return false;
}

bool VfsOff::isHydrating() const
{
    return false;
}

Vfs::ConvertResult VfsOff::updateMetadata(const SyncFileItem &, const QString &, const QString &)
{
    return ConvertToPlaceholderResult::Ok;
}

Vfs::ConvertResult VfsOff::refreshPlaceholderState(const QString &, const SyncFileItem &)
{
    return QString();
}

bool VfsOff::placeholderUpToDate(const QString &)
{
    // With no placeholders kept, none can be out of date.
    return true;
}

Result<void, QString> VfsOff::createPlaceholder(const SyncFileItem &)
{
    return {};
}

Result<void, QString> VfsOff::createPlaceholders(const QList<SyncFileItemPtr> &)
{
    // An empty list and a full one get the same answer, as the items are not looked at.
    return {};
}

Result<void, QString> VfsOff::dehydratePlaceholder(const SyncFileItem &)
{
    return {};
}

bool VfsOff::itemNeedsMetadataRefresh(const SyncFileItem &)
{
    return false;
}

Vfs::ConvertResult VfsOff::convertToPlaceholder(
    const QString &, const SyncFileItem &, const QString &, UpdateMetadataTypes)
{
    return ConvertToPlaceholderResult::Ok;
}

bool VfsOff::isDehydratedPlaceholder(const QString &)
{
    return false;
}

bool VfsOff::statTypeVirtualFile(tirvo_file_stat_s *, void *)
{
    return false;
}

bool VfsOff::setPinState(const QString &, PinState)
{
    // Reports success but stores nothing: after PinState has been set to another value,
    // queryPinState() still answers AlwaysLocal.
    return true;
}

Optional<PinState> VfsOff::queryPinState(const QString &)
{
    // The same for each path, in line with availability().
    return PinState::AlwaysLocal;
}

Vfs::AvailabilityResult VfsOff::availability(const QString &, AvailabilityRecursivity)
{
    return VfsItemAvailability::AlwaysLocal;
}

void VfsOff::fileStatusChanged(const QString &, SyncFileStatus) { }

void VfsOff::startImpl(const VfsSetupParams &) { }

} // namespace Qiv

#include "moc_vfsoff.cpp"
