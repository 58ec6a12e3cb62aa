#pragma once

// Sync runs of a real propagator against the server model of the test server, with a sync folder
// and its journal, and a virtual-files mode whose pin states live in memory.
#include "davtesthelpers.h"
#include "journaltestsupport.h"
#include "propagatortesthelpers.h"
#include "transfertesthelpers.h"
#include "vfsoff.h"

#include <QDir>

namespace PropagatorTest {

/// The placeholder suffix of the suffix mode.
inline const QString placeholderSuffix = QStringLiteral(".PalvorMerrix_virtual");

/// A virtual-files mode for tests: "off", or placeholders with the suffix mode's suffix; pin states
/// are kept in memory.
class TestVfs : public Qiv::VfsOff
{
public:
    explicit TestVfs(Mode mode = Off)
        : _mode(mode)
    {
    }

    [[nodiscard]] Mode mode() const override { return _mode; }
    [[nodiscard]] QString fileSuffix() const override { return _mode == WithSuffix ? placeholderSuffix : QString(); }
    bool setPinState(const QString &folderPath, Qiv::PinState state) override
    {
        pinStates.insert(folderPath, state);
        return true;
    }
    Qiv::Optional<Qiv::PinState> queryPinState(const QString &folderPath) override
    {
        if (!pinStates.contains(folderPath))
            return {};
        return pinStates.value(folderPath);
    }

    QHash<QString, Qiv::PinState> pinStates;

private:
    Mode _mode;
};

/// Sync runs of real propagators against the server model: alice's files on the test server, an
/// account on it, and a sync folder with its journal.
struct ServerFixture : TestHelpers::DavServer, TestHelpers::SyncFolder
{
    using SyncFolder::SyncFolder;

    SyncFileItem::Status run(SyncFileItemVector items) { return SyncFolder::run(account, std::move(items)); }

    /// Writes the local file, dated an hour before the test began so that it counts as settled,
    /// and makes the upload item that discovery would make for it.
    SyncFileItemPtr uploadItem(const QString &path, const QByteArray &data,
        TirvoEnums::SyncInstructions instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW)
    {
        static const qint64 settled = QDateTime::currentSecsSinceEpoch() - 3600;
        write(path, data);
        Qiv::FileSystem::setModTime(localPath + path, settled);
        auto item = makeItem(path, instruction, SyncFileItem::Up, TirvoEnums::ItemTypeFile, data.size());
        item->_modtime = settled;
        item->_etag.clear();
        item->_checksumHeader.clear();
        return item;
    }

    /// The requests of the method, in order.
    [[nodiscard]] QList<Qiv::Testing::ServerRequest> requests(const QByteArray &method) const
    {
        QList<Qiv::Testing::ServerRequest> found;
        for (const auto &request : server.requests()) {
            if (request.method == method)
                found.append(request);
        }
        return found;
    }

    /// The journal record of the path; invalid when there is none.
    [[nodiscard]] Qiv::SyncJournalFileRecord record(const QString &path)
    {
        Qiv::SyncJournalFileRecord result;
        journal.getFileRecord(path.toUtf8(), &result);
        return result;
    }

    /// Stores a journal record as an earlier run would have left it.
    bool storeRecord(const QString &path, TirvoEnums::ItemType type)
    {
        return bool(journal.setFileRecord(makeRecord(path.toUtf8(), type)));
    }
};

} // namespace PropagatorTest
