#pragma once

#include "plugin.h"
#include "vfs.h"

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcVfsSuffix)

/// The suffix mode of virtual files. A file that is known on the server but not downloaded is a
/// placeholder: a file of one byte (a space) named like the file followed by fileSuffix(), carrying
/// the file's modification time. The ordinary sync downloads a placeholder's content; this class
/// never hydrates by itself. It keeps no state beyond the setup parameters: every answer comes from
/// the file system and the folder's journal at the moment it is asked.
class VfsSuffix : public Vfs
{
    Q_OBJECT

public:
    explicit VfsSuffix(QObject *parent = nullptr);
    ~VfsSuffix() override;

    [[nodiscard]] Mode mode() const override;
    [[nodiscard]] QString fileSuffix() const override;
    void stop() override;
    void unregisterFolder() override;
    [[nodiscard]] bool offersAvailabilityActions() const override;
    [[nodiscard]] bool isHydrating() const override;

    /// Gives the file the item's modification time.
    ConvertResult updateMetadata(
        const SyncFileItem &item, const QString &filePath, const QString &replacesFile) override;
    ConvertResult refreshPlaceholderState(const QString &filePath, const SyncFileItem &item) override;
    bool placeholderUpToDate(const QString &filePath) override;
    /// Writes the placeholder at the item's path, which carries the suffix. A file of more than one
    /// byte already there is replaced only when it still has the item's size and modification time.
    Result<void, QString> createPlaceholder(const SyncFileItem &item) override;
    /// Creates the placeholders in order and stops at the first failure.
    Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) override;
    /// Replaces the file at the item's path by the placeholder at its rename target, and moves the
    /// file's pin state with it. Only a file that still holds what the journal recorded for it is
    /// replaced: local changes not synced yet are never lost.
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) override;
    bool itemNeedsMetadataRefresh(const SyncFileItem &item) override;
    ConvertResult convertToPlaceholder(const QString &filename, const SyncFileItem &item, const QString &replacesFile,
        UpdateMetadataTypes updateType) override;
    /// A path with the suffix naming an existing file of exactly one byte.
    bool isDehydratedPlaceholder(const QString &filePath) override;
    /// Types an entry whose name ends with the suffix as a virtual file; only the name decides.
    /// Safe to call from any thread.
    bool statTypeVirtualFile(tirvo_file_stat_s *stat, void *statData) override;

    /// Replaces the pin states of the path and everything below it; false when the journal could
    /// not store the change.
    bool setPinState(const QString &folderPath, PinState state) override;
    Optional<PinState> queryPinState(const QString &folderPath) override;
    AvailabilityResult availability(const QString &folderPath, AvailabilityRecursivity recursivity) override;

public Q_SLOTS:
    void fileStatusChanged(const QString &systemFileName, Qiv::SyncFileStatus fileStatus) override;

protected:
    /// Forgets the journal records of plain files that carry the placeholder suffix.
    void startImpl(const VfsSetupParams &params) override;

private:
    /// The absolute path of a path relative to the sync folder.
    [[nodiscard]] QString localPath(const QString &relativePath) const;
    /// Whether the hydrated file at the path is unchanged since the journal recorded it.
    Result<void, QString> checkUnchangedSinceSync(const QString &relativePath);
};

/// The plug-in's root object: it makes VfsSuffix objects for the loader.
class SuffixVfsPluginFactory : public QObject, public DefaultPluginFactory<VfsSuffix>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID MERRIXDESK_PLUGIN_IID FILE "vfs_suffix.json")
    Q_INTERFACES(Qiv::PluginFactory)
};

} // namespace Qiv
