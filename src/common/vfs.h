#pragma once

#include "pinstate.h"
#include "result.h"
#include "syncfilestatus.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <memory>

struct tirvo_file_stat_s;

namespace Qiv {

class Account;
using AccountPtr = QSharedPointer<Account>;
class SyncFileItem;
using SyncFileItemPtr = QSharedPointer<SyncFileItem>;
class SyncJournalDb;

/// What a sync folder hands its Vfs when starting it.
struct VfsSetupParams
{
    QString localRootPath;
    /// The name under which the folder appears in the file browser's sidebar.
    QString folderDisplayName;
    /// The folder's identifier in the settings.
    QString folderAlias;
    /// Navigation-pane class identifier ("{uuid}"); only the other desktop platform's mode uses it.
    QString sidebarClassId;
    /// The folder's path on the server, ending with "/".
    QString remoteRootPath;
    AccountPtr account;
    /// Not owned; must outlive the Vfs.
    SyncJournalDb *journal = nullptr;
    QString clientName;
    QString clientVersion;
    bool severalAccounts = false;
};

/// The virtual-files layer of one sync folder: how placeholders for remote files are made, typed,
/// hydrated and dehydrated. The mode "off" is built in (VfsOff); every other mode comes from a plug-in.
///
/// Every operation runs on the main thread except statTypeVirtualFile, which the local directory
/// reader calls on discovery worker threads.
class Vfs : public QObject
{
    Q_OBJECT

public:
    /// The texts are the names under which a folder's settings store its mode. The fixed underlying
    /// type keeps numbers read from elsewhere that lie outside the table well-defined.
    enum Mode : int {
        Off = 0,
        WithSuffix = 1,
        WindowsCfApi = 2,
        XAttr = 3,
    };
    Q_ENUM(Mode)

    enum class ConvertToPlaceholderResult {
        Error = 0,
        Ok = 1,
        Locked = 2,
    };
    Q_ENUM(ConvertToPlaceholderResult)

    enum UpdateMetadataType {
        DatabaseMetadata = 1,
        FileMetadata = 2,
        AllMetadata = DatabaseMetadata | FileMetadata,
    };
    Q_DECLARE_FLAGS(UpdateMetadataTypes, UpdateMetadataType)
    Q_FLAG(UpdateMetadataTypes)

    enum class AvailabilityError {
        /// Reading the journal failed.
        DbError = 0,
        /// No item at or below the path.
        NoSuchItem = 1,
    };
    Q_ENUM(AvailabilityError)

    enum class AvailabilityRecursivity {
        RecursiveAvailability = 0,
        NotRecursiveAvailability = 1,
    };
    Q_ENUM(AvailabilityRecursivity)

    using AvailabilityResult = Result<VfsItemAvailability, AvailabilityError>;
    using ConvertResult = Result<ConvertToPlaceholderResult, QString>;

    explicit Vfs(QObject *parent = nullptr);
    ~Vfs() override;

    /// The text of a mode; "off" for a value outside the table.
    static QString modeToString(Mode mode);
    /// The mode named exactly (case-sensitively) "off", "suffix" or "wincfapi"; nothing for any other text.
    static Optional<Mode> modeFromString(const QString &text);
    /// Whether the mode can be used for the folder at path; always possible on this platform.
    static Result<void, QString> checkAvailability(const QString &path, Mode mode);

    /// Keeps a copy of the parameters, then starts the mode's own work.
    void start(const VfsSetupParams &params);
    [[nodiscard]] const VfsSetupParams &setupParams() const;

    [[nodiscard]] virtual Mode mode() const = 0;
    /// The suffix that marks placeholder files; empty when the mode uses none.
    [[nodiscard]] virtual QString fileSuffix() const = 0;
    virtual void stop() = 0;
    /// Removes any registration of the folder with the operating system.
    virtual void unregisterFolder() = 0;
    /// Whether the file manager offers the availability (pin state) actions for this folder.
    [[nodiscard]] virtual bool offersAvailabilityActions() const = 0;
    [[nodiscard]] virtual bool isHydrating() const = 0;

    /// Updates the placeholder data of an existing local file after the item was synchronised.
    virtual ConvertResult updateMetadata(const SyncFileItem &item, const QString &filePath, const QString &replacesFile)
        = 0;
    /// Renews the placeholder's own metadata for the item.
    virtual ConvertResult refreshPlaceholderState(const QString &filePath, const SyncFileItem &item) = 0;
    /// Whether the placeholder data of the file already match its journal record.
    virtual bool placeholderUpToDate(const QString &filePath) = 0;
    virtual Result<void, QString> createPlaceholder(const SyncFileItem &item) = 0;
    virtual Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) = 0;
    /// Turns a hydrated file into a placeholder.
    virtual Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) = 0;
    /// Whether discovery must refresh the metadata of an otherwise unchanged local item.
    virtual bool itemNeedsMetadataRefresh(const SyncFileItem &item) = 0;
    /// Makes a freshly written local file placeholder-aware and updates the metadata kinds asked for.
    virtual ConvertResult convertToPlaceholder(
        const QString &filename, const SyncFileItem &item, const QString &replacesFile, UpdateMetadataTypes updateType)
        = 0;
    virtual bool isDehydratedPlaceholder(const QString &filePath) = 0;
    /// During local discovery: sets the entry's item type when it is a placeholder; true when it did.
    virtual bool statTypeVirtualFile(tirvo_file_stat_s *stat, void *statData) = 0;

    virtual bool setPinState(const QString &folderPath, PinState state) = 0;
    /// The effective pin state of a path.
    virtual Optional<PinState> queryPinState(const QString &folderPath) = 0;
    /// What the user can expect of the content of a folder.
    virtual AvailabilityResult availability(const QString &folderPath, AvailabilityRecursivity recursivity) = 0;

public Q_SLOTS:
    virtual void fileStatusChanged(const QString &systemFileName, Qiv::SyncFileStatus fileStatus) = 0;

Q_SIGNALS:
    void beginHydrating();
    void doneHydrating();
    void failureHydrating(int errorCode, int statusCode, const QString &errorString, const QString &fileName);

protected:
    virtual void startImpl(const VfsSetupParams &params) = 0;

    // Pin states and availability kept in the folder's journal, for implementations.
    /// Replaces the stored states of the path and everything below it; Inherited stores none.
    /// False when the journal could not store the change.
    [[nodiscard]] bool setPinStateInDb(const QString &folderPath, PinState state);
    Optional<PinState> pinStateInDb(const QString &folderPath);
    AvailabilityResult availabilityInDb(const QString &folderPath);

private:
    VfsSetupParams _setupParams;
};

/// Whether the plug-in of a mode can be loaded; "off" always can. Checks the plug-in's metadata
/// (interface identifier, type "vfs", this client's version) before loading it; nothing is cached.
bool isVfsPluginAvailable(Vfs::Mode mode);

/// The preferred mode whose plug-in is available, else Off.
Vfs::Mode bestAvailableVfsMode();

/// A new Vfs for the mode, without parent; null when its plug-in is missing, unfit or makes no Vfs.
std::unique_ptr<Vfs> createVfsFromPlugin(Vfs::Mode mode);

} // namespace Qiv

Q_DECLARE_OPERATORS_FOR_FLAGS(Qiv::Vfs::UpdateMetadataTypes)
