// The suffix mode of virtual files in sync runs: the plug-in as the loader delivers it, driven by the
// propagator's download job against the server model. A new server file becomes a placeholder without
// any download, hydrating one placeholder downloads that file alone, and dehydration turns a synced
// file back into a placeholder; the pin states follow the file both ways.
#include "davtesthelpers.h"
#include "transfertesthelpers.h"

#include <QCoreApplication>
#include <QTest>
#include <algorithm>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;
using PropagatorTest::makeItem;

namespace {
const QString suffix = QStringLiteral(".PalvorMerrix_virtual");
constexpr qint64 serverModtime = 1712345678;
const QByteArray serverContent = "the content of the file on the server";

/// A sync folder in the suffix mode with its journal, on a server that serves a.txt and b.txt.
struct SuffixFolder
{
    SuffixFolder()
    {
        for (const QString &file : {QStringLiteral("a.txt"), QStringLiteral("b.txt")}) {
            dav.tree.addFile(file, serverContent);
            dav.tree.setModificationTime(file, serverModtime);
        }
        QDir().mkpath(localPath);
        QCoreApplication::setLibraryPaths({QStringLiteral(VFS_SUFFIX_PLUGIN_DIR)});
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Created VFS instance from plugin")));
        vfs = QSharedPointer<Vfs>(createVfsFromPlugin(Vfs::WithSuffix).release());
        if (vfs) {
            VfsSetupParams params;
            params.localRootPath = localPath;
            params.journal = &journal;
            vfs->start(params);
        }
    }

    [[nodiscard]] bool ready() const { return dav.listening && vfs; }

    SyncFileItem::Status run(SyncFileItemVector items)
    {
        BrivelPropagator propagator(dav.account, localPath, QStringLiteral("/"), &journal, blockList);
        SyncOptions options;
        options._vfs = vfs;
        propagator.setSyncOptions(options);
        if (aboutToChange)
            QObject::connect(&propagator, &BrivelPropagator::touchedFile, &propagator, aboutToChange);
        return PropagatorTest::runToEnd(propagator, std::move(items));
    }

    /// An item of a server file as discovery makes it in this mode, with the server's facts.
    SyncFileItemPtr serverItem(const QString &file, const QString &itemFile, TirvoEnums::SyncInstructions instruction,
        TirvoEnums::ItemType type)
    {
        auto item = makeItem(itemFile, instruction, SyncFileItem::Down, type, serverContent.size());
        item->_modtime = serverModtime;
        item->_etag = dav.tree.item(file).etag;
        return item;
    }

    /// The item of a file new on the server.
    SyncFileItemPtr newPlaceholder(const QString &file)
    {
        return serverItem(file, file + suffix, TirvoEnums::TIRVO_INSTRUCTION_NEW, TirvoEnums::ItemTypeVirtualFile);
    }

    /// The item of a placeholder whose file is wanted locally.
    SyncFileItemPtr hydration(const QString &file)
    {
        return serverItem(file, file, TirvoEnums::TIRVO_INSTRUCTION_SYNC, TirvoEnums::ItemTypeVirtualFileDownload);
    }

    /// The item of a synced file to turn into a placeholder, with what discovery saw on disk.
    SyncFileItemPtr dehydration(const QString &file)
    {
        auto item
            = serverItem(file, file, TirvoEnums::TIRVO_INSTRUCTION_SYNC, TirvoEnums::ItemTypeVirtualFileDehydration);
        item->setRenameTarget(file + suffix);
        item->_originalFile = file;
        const QFileInfo local(localPath + file);
        item->_previousSize = local.size();
        item->_previousModtime = local.lastModified().toSecsSinceEpoch();
        if (const auto look = FileSystem::regularFileStat(localPath + file))
            item->takeLocalLook(*look);
        return item;
    }

    [[nodiscard]] SyncJournalFileRecord record(const QString &path)
    {
        SyncJournalFileRecord found;
        journal.getFileRecord(path.toUtf8(), &found);
        return found;
    }

    [[nodiscard]] QByteArray local(const QString &path) const
    {
        QFile file(localPath + path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    [[nodiscard]] bool exists(const QString &path) const { return QFileInfo::exists(localPath + path); }

    [[nodiscard]] Optional<PinState> rawPinState(const QString &path)
    {
        return journal.internalPinStates().rawForPath(path.toUtf8());
    }

    [[nodiscard]] qsizetype downloads() const
    {
        const auto &requests = dav.server.requests();
        return std::count_if(
            requests.cbegin(), requests.cend(), [](const ServerRequest &request) { return request.method == "GET"; });
    }

    DavServer dav;
    QTemporaryDir dir;
    QString localPath = dir.path() + QStringLiteral("/sync/");
    SyncJournalDb journal {dir.filePath(QStringLiteral(".sync_0123456789ab.db"))};
    QSet<QString> blockList;
    QSharedPointer<Vfs> vfs;
    /// Called in the job's own step with every local path a run is about to change, after the
    /// checks of what is there.
    std::function<void(const QString &fileName)> aboutToChange;
};
} // namespace

class TestVfsSuffixPropagation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newServerFilesBecomePlaceholders()
    {
        SuffixFolder folder;
        QVERIFY(folder.ready());
        QCOMPARE(folder.run(
                     {folder.newPlaceholder(QStringLiteral("a.txt")), folder.newPlaceholder(QStringLiteral("b.txt"))}),
            SyncFileItem::Success);

        QCOMPARE(folder.downloads(), 0);
        for (const QString &file : {QStringLiteral("a.txt"), QStringLiteral("b.txt")}) {
            QVERIFY(!folder.exists(file));
            QCOMPARE(folder.local(file + suffix), QByteArray(" "));
            QVERIFY(folder.vfs->isDehydratedPlaceholder(folder.localPath + file + suffix));
            const auto record = folder.record(file + suffix);
            QVERIFY(record.isValid());
            QCOMPARE(record._type, TirvoEnums::ItemTypeVirtualFile);
            QCOMPARE(record._fileSize, qint64(serverContent.size()));
        }
    }

    void hydrationDownloadsThatFileAlone()
    {
        SuffixFolder folder;
        QVERIFY(folder.ready());
        QCOMPARE(folder.run(
                     {folder.newPlaceholder(QStringLiteral("a.txt")), folder.newPlaceholder(QStringLiteral("b.txt"))}),
            SyncFileItem::Success);
        QVERIFY(folder.vfs->setPinState(QStringLiteral("a.txt") + suffix, PinState::AlwaysLocal));

        QCOMPARE(folder.run({folder.hydration(QStringLiteral("a.txt"))}), SyncFileItem::Success);
        QCOMPARE(folder.dav.server.requests("GET", DavServer::davPath(QStringLiteral("a.txt"))).size(), 1);
        QCOMPARE(folder.downloads(), 1);
        QCOMPARE(folder.local(QStringLiteral("a.txt")), serverContent);
        QVERIFY(!folder.exists(QStringLiteral("a.txt") + suffix));
        QVERIFY(!folder.record(QStringLiteral("a.txt") + suffix).isValid());
        QCOMPARE(folder.record(QStringLiteral("a.txt"))._type, TirvoEnums::ItemTypeFile);
        // The user's choice went with the file.
        QCOMPARE(*folder.rawPinState(QStringLiteral("a.txt")), PinState::AlwaysLocal);
        QCOMPARE(*folder.rawPinState(QStringLiteral("a.txt") + suffix), PinState::Inherited);
        // The other placeholder stays one.
        QVERIFY(folder.vfs->isDehydratedPlaceholder(folder.localPath + QStringLiteral("b.txt") + suffix));
    }

    void dehydrationMakesAPlaceholderAgain()
    {
        SuffixFolder folder;
        QVERIFY(folder.ready());
        QCOMPARE(folder.run({folder.newPlaceholder(QStringLiteral("a.txt"))}), SyncFileItem::Success);
        QCOMPARE(folder.run({folder.hydration(QStringLiteral("a.txt"))}), SyncFileItem::Success);
        QVERIFY(folder.vfs->setPinState(QStringLiteral("a.txt"), PinState::OnlineOnly));

        QCOMPARE(folder.run({folder.dehydration(QStringLiteral("a.txt"))}), SyncFileItem::Success);
        QCOMPARE(folder.downloads(), 1);
        QVERIFY(!folder.exists(QStringLiteral("a.txt")));
        QVERIFY(folder.vfs->isDehydratedPlaceholder(folder.localPath + QStringLiteral("a.txt") + suffix));
        QVERIFY(!folder.record(QStringLiteral("a.txt")).isValid());
        QCOMPARE(folder.record(QStringLiteral("a.txt") + suffix)._type, TirvoEnums::ItemTypeVirtualFile);
        QCOMPARE(*folder.rawPinState(QStringLiteral("a.txt") + suffix), PinState::OnlineOnly);
        QCOMPARE(*folder.rawPinState(QStringLiteral("a.txt")), PinState::Inherited);
    }

    // A file changed with its size and time kept is never replaced by a placeholder: rewritten in
    // place since discovery saw it (the run leaves it for the next one), or replaced by another file
    // (cp -p) in the moment between the last look at it and its dehydration.
    void dehydrationKeepsAFileChangedKeepingSizeAndTime_data()
    {
        QTest::addColumn<bool>("afterTheLastLook");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::newRow("rewritten since discovery") << false << SyncFileItem::SoftError;
        QTest::newRow("replaced after the last look") << true << SyncFileItem::NormalError;
    }
    void dehydrationKeepsAFileChangedKeepingSizeAndTime()
    {
        QFETCH(bool, afterTheLastLook);
        QFETCH(SyncFileItem::Status, status);
        SuffixFolder folder;
        QVERIFY(folder.ready());
        QCOMPARE(folder.run({folder.newPlaceholder(QStringLiteral("a.txt"))}), SyncFileItem::Success);
        QCOMPARE(folder.run({folder.hydration(QStringLiteral("a.txt"))}), SyncFileItem::Success);
        const SyncFileItemPtr item = folder.dehydration(QStringLiteral("a.txt"));
        const QString local = folder.localPath + QStringLiteral("a.txt");
        QByteArray edited = serverContent;
        edited[0] = 'T';
        bool changed = false;
        if (afterTheLastLook) {
            folder.aboutToChange = [&](const QString &fileName) {
                if (fileName == local && !changed)
                    changed = replaceFile(local, edited, modificationTimeNsec(local), folder.dir.filePath("scratch"));
            };
        } else {
            changed = rewriteFile(local, edited, modificationTimeNsec(local));
        }

        QCOMPARE(folder.run({item}), status);
        QVERIFY(changed);
        if (!afterTheLastLook)
            QCOMPARE(item->errorString(), QStringLiteral("File has changed since discovery"));
        QCOMPARE(folder.local(QStringLiteral("a.txt")), edited);
        QVERIFY(!folder.exists(QStringLiteral("a.txt") + suffix));
        QCOMPARE(folder.record(QStringLiteral("a.txt"))._type, TirvoEnums::ItemTypeFile);
    }

    // A change that discovery saw but the journal does not know yet is never replaced by a placeholder.
    void dehydrationKeepsUnsyncedContent()
    {
        SuffixFolder folder;
        QVERIFY(folder.ready());
        QCOMPARE(folder.run({folder.newPlaceholder(QStringLiteral("a.txt"))}), SyncFileItem::Success);
        QCOMPARE(folder.run({folder.hydration(QStringLiteral("a.txt"))}), SyncFileItem::Success);
        const QByteArray edited = "edited locally, not uploaded yet";
        QFile file(folder.localPath + QStringLiteral("a.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(edited), edited.size());
        file.close();

        QCOMPARE(folder.run({folder.dehydration(QStringLiteral("a.txt"))}), SyncFileItem::NormalError);
        QCOMPARE(folder.local(QStringLiteral("a.txt")), edited);
        QVERIFY(!folder.exists(QStringLiteral("a.txt") + suffix));
        QCOMPARE(folder.record(QStringLiteral("a.txt"))._type, TirvoEnums::ItemTypeFile);
    }
};

QTEST_GUILESS_MAIN(TestVfsSuffixPropagation)
#include "testvfssuffixpropagation.moc"
