/*
 * Declares a Vfs whose overrides need no state of their own. The class adds no fields to its base,
 * so its code sets no order between starting, asking and stopping.
 */
#pragma once

#include "vfs.h"

namespace Qiv {

/// The mode "off": no placeholders; every operation answers a constant and touches nothing.
class VfsOff : public Vfs
{
    Q_OBJECT

public:
    // The parent is passed on to Vfs; as with other QObjects, a parent deletes the object along
    // with itself.
    explicit VfsOff(QObject *parent = nullptr);
    ~VfsOff() override;

    [[nodiscard]] Mode mode() const override;
    [[nodiscard]] QString fileSuffix() const override;
    void stop() override;
    void unregisterFolder() override;
    [[nodiscard]] bool offersAvailabilityActions() const override;
    [[nodiscard]] bool isHydrating() const override;

    // Answers Ok without reading the item or either path.
    ConvertResult updateMetadata(
        const SyncFileItem &item, const QString &filePath, const QString &replacesFile) override;
    ConvertResult refreshPlaceholderState(const QString &filePath, const SyncFileItem &item) override;
    bool placeholderUpToDate(const QString &filePath) override;
    Result<void, QString> createPlaceholder(const SyncFileItem &item) override;
    Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) override;
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) override;
    bool itemNeedsMetadataRefresh(const SyncFileItem &item) override;
    ConvertResult convertToPlaceholder(const QString &filename, const SyncFileItem &item, const QString &replacesFile,
        UpdateMetadataTypes updateType) override;
    bool isDehydratedPlaceholder(const QString &filePath) override;
    // Leaves both stat and statData untouched, so a caller's stat result stays as it was.
    bool statTypeVirtualFile(tirvo_file_stat_s *stat, void *statData) override;

    // True for each state passed, although none is kept.
    bool setPinState(const QString &folderPath, PinState state) override;
    Optional<PinState> queryPinState(const QString &folderPath) override;
    AvailabilityResult availability(const QString &folderPath, AvailabilityRecursivity recursivity) override;

public Q_SLOTS:
    // The status is dropped here; no signal follows from it.
    void fileStatusChanged(const QString &systemFileName, Qiv::SyncFileStatus fileStatus) override;

protected:
    void startImpl(const VfsSetupParams &params) override;
};

} // namespace Qiv
