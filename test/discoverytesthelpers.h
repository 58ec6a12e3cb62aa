#pragma once

// One discovery against the server model: a local tree in a temporary folder on disk, a real journal
// in it, the server model on 127.0.0.1 with an account, and a driver that runs one discovery and
// collects what it reports. The tests of the discovery and of what builds on it share it.

#include "davtesthelpers.h"
#include "discovery/discoveryphase.h"
#include "discovery/processdirectoryjob.h"
#include "eventloopwait.h"
#include "excludedfiles.h"
#include "propagation/brivelpropagator.h"
#include "syncjournaldb.h"
#include "vfsoff.h"
#include "vio/tirvo_vio_local.h"

#include <QDir>
#include <QFile>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <functional>
#include <sys/stat.h>
#include <utime.h>

namespace TestHelpers {

/// A virtual-files object of the suffix mode as the listing sees it: names with its suffix are
/// placeholders.
class SuffixModeVfs : public Qiv::VfsOff
{
public:
    static inline const QString suffix = QStringLiteral(".mdvirt");

    [[nodiscard]] Mode mode() const override { return WithSuffix; }
    [[nodiscard]] QString fileSuffix() const override { return suffix; }
    bool statTypeVirtualFile(tirvo_file_stat_s *stat, void *) override
    {
        if (!stat->name.endsWith(suffix.toUtf8()))
            return false;
        stat->type = TirvoEnums::ItemTypeVirtualFile;
        return true;
    }
};

/// What one discovery reported.
struct DiscoveryResult
{
    /// The items in the order in which they were reported.
    QList<Qiv::SyncFileItemPtr> items;
    bool finished = false;
    /// The first fatal error, and how many there were.
    QString fatalError;
    Qiv::ErrorCategory fatalErrorCategory = Qiv::ErrorCategory::NoError;
    int fatalErrorCount = 0;
    QStringList silentlyExcluded;
    /// Folders new on the server kept out of sync, with whether they are external storage.
    QList<QPair<QString, bool>> newBigFolders;
    QStringList existingFoldersNowBig;
    QByteArray rootEtag;
    Qiv::FolderQuota rootQuota;
    QByteArray dataFingerprint;
    bool anotherSyncNeeded = false;

    /// The item whose path is path, or null.
    [[nodiscard]] Qiv::SyncFileItemPtr item(const QString &path) const
    {
        for (const auto &item : items) {
            if (item->_file == path)
                return item;
        }
        return {};
    }
    [[nodiscard]] QStringList paths() const
    {
        QStringList result;
        for (const auto &item : items)
            result.append(item->_file);
        return result;
    }
    /// How many items have that path.
    [[nodiscard]] qsizetype count(const QString &path) const { return paths().count(path); }
    /// "INSTRUCTION Direction" of the item whose path is path (the instruction without its common
    /// prefix), or "no item".
    [[nodiscard]] QString decision(const QString &path) const
    {
        const Qiv::SyncFileItemPtr found = item(path);
        return found ? describe(*found) : QStringLiteral("no item");
    }
    /// Every item as "original path[ > rename target] INSTRUCTION Direction", in the order reported.
    [[nodiscard]] QStringList decisions() const
    {
        QStringList result;
        for (const auto &item : items) {
            QString entry = item->_originalFile;
            if (!item->renameTarget().isEmpty())
                entry += QStringLiteral(" > ") + item->renameTarget();
            result.append(entry + u' ' + describe(*item));
        }
        return result;
    }
    [[nodiscard]] static QString describe(const Qiv::SyncFileItem &item)
    {
        const QString instruction
            = QString::fromLatin1(QMetaEnum::fromType<TirvoEnums::SyncInstructions>().valueToKey(item._instruction))
                  .remove(QStringLiteral("TIRVO_INSTRUCTION_"));
        return instruction + u' '
            + QString::fromLatin1(QMetaEnum::fromType<Qiv::SyncFileItem::Direction>().valueToKey(item._direction));
    }

    /// Files to sync again after that many seconds.
    QHash<QString, qint64> filesNeedingScheduledSync;
    /// The messages of the errors reported to the user.
    QStringList errorsToGui;
};

class DiscoveryFixture
{
public:
    /// Server and local scripted items get this modification time unless told otherwise.
    static constexpr qint64 defaultModificationTime = 1709296200; // 1 March 2024, 12:30 UTC

    DiscoveryFixture()
        : localRoot(dir.path() + QStringLiteral("/root/"))
        , journal(localRoot + QStringLiteral(".sync_0123456789ab.db"))
        , excludedFiles(localRoot)
    {
        QDir().mkpath(localRoot);
        server.tree.setScriptTime(defaultModificationTime);
    }

    [[nodiscard]] QString localPath(const QString &relativePath) const { return localRoot + relativePath; }

    // The local side.

    bool makeLocalFolder(const QString &relativePath) { return QDir().mkpath(localPath(relativePath)); }
    /// Writes a file of that size (filled with 'x') with that modification time.
    bool writeLocalFile(const QString &relativePath, qint64 size, qint64 modificationTime = defaultModificationTime)
    {
        const QString path = localPath(relativePath);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(size, 'x')) != size)
            return false;
        file.close();
        return setLocalModificationTime(relativePath, modificationTime);
    }
    bool setLocalModificationTime(const QString &relativePath, qint64 modificationTime)
    {
        const struct utimbuf times = {modificationTime, modificationTime};
        return ::utime(QFile::encodeName(localPath(relativePath)).constData(), &times) == 0;
    }

    // Both sides and the journal.

    /// A folder on the server and locally; recordSynced() records it.
    void addFolder(const QString &relativePath)
    {
        server.tree.addFolder(relativePath);
        QVERIFY(makeLocalFolder(relativePath));
    }
    /// A file of that size on the server and locally with the same modification time; recordSynced()
    /// records it.
    void addFile(const QString &relativePath, qint64 size)
    {
        server.tree.addFile(relativePath, size);
        QVERIFY(writeLocalFile(relativePath, size));
    }

    /// The journal record of a path as a sync leaves it: the server's data of the item and the local
    /// file's inode and times.
    [[nodiscard]] Qiv::SyncJournalFileRecord syncedRecord(const QString &relativePath)
    {
        const Qiv::Testing::DavItem &item = server.tree.item(relativePath);
        Qiv::SyncJournalFileRecord record;
        record._path = relativePath.toUtf8();
        record._type = item.isCollection ? TirvoEnums::ItemTypeDirectory : TirvoEnums::ItemTypeFile;
        record._etag = item.etag;
        record._fileId = server.tree.remoteId(item);
        record._remotePerm = Qiv::RemotePermissions::fromServerString(QString::fromLatin1(item.permissions),
            Qiv::RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, QMap<QString, QString> {});
        record._modtime = item.modificationTime;
        record._fileSize = item.isCollection ? 0 : item.size;
        struct stat local = {};
        if (::lstat(QFile::encodeName(localPath(relativePath)).constData(), &local) == 0) {
            record._inode = local.st_ino;
            record._modtimeNsec = qint64(local.st_mtim.tv_sec) * 1000000000 + local.st_mtim.tv_nsec;
            record._changeTimeNsec = qint64(local.st_ctim.tv_sec) * 1000000000 + local.st_ctim.tv_nsec;
        }
        return record;
    }
    /// The inode of a local path; 0 when there is none.
    [[nodiscard]] quint64 localInode(const QString &relativePath) const
    {
        struct stat local;
        if (::lstat(QFile::encodeName(localPath(relativePath)).constData(), &local) != 0)
            return 0;
        return local.st_ino;
    }
    /// Records every item that is on the server and locally as synced. Call it after the last change
    /// of the server tree: each change gives the folders above the item new ETags.
    void recordSynced()
    {
        const std::function<void(const Qiv::Testing::DavItem &)> visit = [&](const Qiv::Testing::DavItem &folder) {
            for (const auto &[name, child] : folder.children) {
                const QString path = child->path();
                if (QFileInfo::exists(localPath(path)))
                    QVERIFY(journal.setFileRecord(syncedRecord(path)));
                visit(*child);
            }
        };
        visit(server.tree.root());
        journal.commit(QStringLiteral("recordSynced"));
    }

    /// Runs one discovery to its end (finished or a fatal error) and returns what it reported.
    /// configure may change the phase's inputs before the root job starts.
    DiscoveryResult discover(const std::function<void(Qiv::DiscoveryPhase &)> &configure = {})
    {
        DiscoveryResult result;
        // The records discovery settles are written as in a run: by the run's propagator.
        QSet<QString> bulkUploadBlockList;
        const auto propagator = QSharedPointer<Qiv::BrivelPropagator>::create(
            server.account, localRoot, QStringLiteral("/"), &journal, bulkUploadBlockList);
        Qiv::DiscoveryPhase phase;
        phase._localRootPath = localRoot;
        phase._remoteRootPath = QStringLiteral("/");
        phase._journal = &journal;
        phase._recordWriter = propagator;
        phase._account = server.account;
        phase._syncOptions = options;
        phase._excludedFiles = &excludedFiles;
        phase._shouldDiscoverLocally = [](const QString &) { return true; };
        if (configure)
            configure(phase);

        QObject::connect(&phase, &Qiv::DiscoveryPhase::itemDiscovered,
            [&result](const Qiv::SyncFileItemPtr &item) { result.items.append(item); });
        QObject::connect(&phase, &Qiv::DiscoveryPhase::finished, [&result] { result.finished = true; });
        QObject::connect(
            &phase, &Qiv::DiscoveryPhase::fatalError, [&result](const QString &error, Qiv::ErrorCategory category) {
                if (result.fatalErrorCount++ == 0) {
                    result.fatalError = error;
                    result.fatalErrorCategory = category;
                }
            });
        QObject::connect(&phase, &Qiv::DiscoveryPhase::silentlyExcluded,
            [&result](const QString &path) { result.silentlyExcluded.append(path); });
        QObject::connect(&phase, &Qiv::DiscoveryPhase::newBigFolder, [&result](const QString &folder, bool isExternal) {
            result.newBigFolders.append({folder, isExternal});
        });
        QObject::connect(&phase, &Qiv::DiscoveryPhase::existingFolderNowBig,
            [&result](const QString &folder) { result.existingFoldersNowBig.append(folder); });
        QObject::connect(&phase, &Qiv::DiscoveryPhase::addErrorToGui,
            [&result](Qiv::SyncFileItem::Status, const QString &message, const QString &, Qiv::ErrorCategory) {
                result.errorsToGui.append(message);
            });

        auto root = new Qiv::ProcessDirectoryJob(
            &phase, Qiv::PinState::AlwaysLocal, journal.keyValueStoreGetInt(QStringLiteral("last_sync"), 0), &phase);
        QObject::connect(root, &Qiv::ProcessDirectoryJob::etag,
            [&result](const QByteArray &etag, const QDateTime &) { result.rootEtag = etag; });
        QObject::connect(
            root, &Qiv::ProcessDirectoryJob::updatedRootFolderQuota, [&result](qint64 used, qint64 available) {
                result.rootQuota = {used, available};
            });
        phase.startJob(root);
        [[maybe_unused]] const bool ended
            = TestHelpers::waitUntil([&result] { return result.finished || result.fatalErrorCount > 0; }, 120000);
        result.dataFingerprint = phase._dataFingerprint;
        result.anotherSyncNeeded = phase._anotherSyncNeeded;
        result.filesNeedingScheduledSync = phase._filesNeedingScheduledSync;
        // Local listings that a fatal error left running still read the journal and the folder.
        QThreadPool::globalInstance()->waitForDone();
        return result;
    }

    QTemporaryDir dir;
    /// The local sync folder, ending with "/".
    QString localRoot;
    DavServer server;
    Qiv::SyncJournalDb journal;
    ExcludedFiles excludedFiles;
    Qiv::SyncOptions options;
};

} // namespace TestHelpers
