// The suffix mode of virtual files in sync runs: the plug-in as the loader delivers it, driven by the
// propagator's download job against the test server. A new server file becomes a placeholder without
// any download, hydrating one placeholder downloads that file alone, and dehydration turns a synced
// file back into a placeholder; the pin states follow the file both ways.
#include "networkjobtesthelpers.h"
#include "propagatortesthelpers.h"
#include "testserver.h"

#include <QCoreApplication>
#include <QTest>
#include <algorithm>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;
using PropagatorTest::makeItem;

namespace {
const QString suffix = QStringLiteral(".PalvorMerrix_virtual");
const QString davRoot = QStringLiteral("/remote.php/dav/files/alice/");
constexpr qint64 serverModtime = 1712345678;
const QByteArray serverContent = "the content of the file on the server";

/// A sync folder in the suffix mode with its journal, on a server that serves a.txt and b.txt.
struct SuffixFolder
{
    SuffixFolder()
    {
        listening = server.listen();
        account = makeAccount(server.url());
        for (const QString &file : {QStringLiteral("a.txt"), QStringLiteral("b.txt")}) {
            server.router().on("GET", davRoot + file,
                respond(ServerResponse(200, serverContent, "application/octet-stream").withHeader("ETag", "\"v1\"")));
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

    [[nodiscard]] bool ready() const { return listening && vfs; }

    SyncFileItem::Status run(SyncFileItemVector items)
    {
        BrivelPropagator propagator(account, localPath, QStringLiteral("/"), &journal, blockList);
        SyncOptions options;
        options._vfs = vfs;
        propagator.setSyncOptions(options);
        return PropagatorTest::runToEnd(propagator, std::move(items));
    }

    /// The item of a file new on the server, as discovery makes it in this mode.
    static SyncFileItemPtr newPlaceholder(const QString &file)
    {
        auto item = makeItem(file + suffix, TirvoEnums::TIRVO_INSTRUCTION_NEW, SyncFileItem::Down,
            TirvoEnums::ItemTypeVirtualFile, serverContent.size());
        item->_modtime = serverModtime;
        item->_etag = "v1";
        return item;
    }

    /// The item of a placeholder whose file is wanted locally.
    static SyncFileItemPtr hydration(const QString &file)
    {
        auto item = makeItem(file, TirvoEnums::TIRVO_INSTRUCTION_SYNC, SyncFileItem::Down,
            TirvoEnums::ItemTypeVirtualFileDownload, serverContent.size());
        item->_modtime = serverModtime;
        item->_etag = "v1";
        return item;
    }

    /// The item of a synced file to turn into a placeholder, with what discovery saw on disk.
    SyncFileItemPtr dehydration(const QString &file)
    {
        auto item = makeItem(file, TirvoEnums::TIRVO_INSTRUCTION_SYNC, SyncFileItem::Down,
            TirvoEnums::ItemTypeVirtualFileDehydration, serverContent.size());
        item->_modtime = serverModtime;
        item->_etag = "v1";
        item->_renameTarget = file + suffix;
        item->_originalFile = file;
        const QFileInfo local(localPath + file);
        item->_previousSize = local.size();
        item->_previousModtime = local.lastModified().toSecsSinceEpoch();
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
        return std::count_if(server.requests().cbegin(), server.requests().cend(),
            [](const ServerRequest &request) { return request.method == "GET"; });
    }

    TestServer server;
    bool listening = false;
    AccountPtr account;
    QTemporaryDir dir;
    QString localPath = dir.path() + QStringLiteral("/sync/");
    SyncJournalDb journal {dir.filePath(QStringLiteral(".sync_0123456789ab.db"))};
    QSet<QString> blockList;
    QSharedPointer<Vfs> vfs;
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
        QCOMPARE(folder.run({SuffixFolder::newPlaceholder(QStringLiteral("a.txt")),
                     SuffixFolder::newPlaceholder(QStringLiteral("b.txt"))}),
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
        QCOMPARE(folder.run({SuffixFolder::newPlaceholder(QStringLiteral("a.txt")),
                     SuffixFolder::newPlaceholder(QStringLiteral("b.txt"))}),
            SyncFileItem::Success);
        QVERIFY(folder.vfs->setPinState(QStringLiteral("a.txt") + suffix, PinState::AlwaysLocal));

        QCOMPARE(folder.run({SuffixFolder::hydration(QStringLiteral("a.txt"))}), SyncFileItem::Success);
        QCOMPARE(folder.server.requests("GET", davRoot + QStringLiteral("a.txt")).size(), 1);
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
        QCOMPARE(folder.run({SuffixFolder::newPlaceholder(QStringLiteral("a.txt"))}), SyncFileItem::Success);
        QCOMPARE(folder.run({SuffixFolder::hydration(QStringLiteral("a.txt"))}), SyncFileItem::Success);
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

    // A change that discovery saw but the journal does not know yet is never replaced by a placeholder.
    void dehydrationKeepsUnsyncedContent()
    {
        SuffixFolder folder;
        QVERIFY(folder.ready());
        QCOMPARE(folder.run({SuffixFolder::newPlaceholder(QStringLiteral("a.txt"))}), SyncFileItem::Success);
        QCOMPARE(folder.run({SuffixFolder::hydration(QStringLiteral("a.txt"))}), SyncFileItem::Success);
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
