// Whole sync runs of the engine in the suffix mode of virtual files, with the plug-in as the loader
// delivers it, against the test server: server files become placeholders without downloads, a
// hydration request downloads that file alone, and later runs keep the other files placeholders.
#include "syncenginetesthelpers.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QTest>

using namespace Qiv;
using namespace TestHelpers;

namespace {

const QString suffix = QStringLiteral(".PalvorMerrix_virtual");
const QByteArray contentA = "the content of a on the server";
const QByteArray contentB = "the content of b on the server";
const QByteArray contentC = "c, in a sub-folder";

/// The engine fixture with a folder in the suffix mode, on a server that serves a.txt, b.txt and
/// Sub/c.txt.
struct SuffixEngineFixture : EngineFixture
{
    SuffixEngineFixture()
    {
        tree.addFile(QStringLiteral("a.txt"), contentA);
        tree.addFile(QStringLiteral("b.txt"), contentB);
        tree.addFile(QStringLiteral("Sub/c.txt"), contentC);
        QCoreApplication::setLibraryPaths({QStringLiteral(VFS_SUFFIX_PLUGIN_DIR)});
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Created VFS instance from plugin")));
        options._vfs = QSharedPointer<Vfs>(createVfsFromPlugin(Vfs::WithSuffix).release());
        if (!options._vfs)
            return;
        VfsSetupParams params;
        params.localRootPath = localRoot;
        params.remoteRootPath = QStringLiteral("/");
        params.account = account;
        params.journal = &journal;
        options._vfs->start(params);
        // As the folder sets it up when it turns to virtual files: new files arrive as placeholders.
        options._vfs->setPinState(QString(), PinState::OnlineOnly);
        makeEngine();
    }

    ~SuffixEngineFixture()
    {
        // The engine and its local listings use the plug-in.
        engine.reset();
        QThreadPool::globalInstance()->waitForDone();
        if (options._vfs)
            options._vfs->stop();
    }

    [[nodiscard]] bool ready() const { return listening && options._vfs; }

    [[nodiscard]] bool isPlaceholder(const QString &file) const
    {
        return !QFileInfo::exists(localPath(file)) && options._vfs->isDehydratedPlaceholder(localPath(file + suffix));
    }

    /// The GET requests of the run so far, by path below the user's files.
    [[nodiscard]] QStringList downloads() const
    {
        QStringList paths;
        for (const auto &request : server.requests()) {
            if (request.method == "GET" && request.path.startsWith(davRoot))
                paths.append(request.path.mid(davRoot.size() + 1));
        }
        return paths;
    }
};

} // namespace

class TestSyncEngineVfs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void placeholdersHydrationAndLaterRuns_data()
    {
        QTest::addColumn<bool>("byPinState");
        // As the file manager's "always keep on this device" asks for it.
        QTest::newRow("pin state") << true;
        // As a user who takes the suffix off the placeholder's name asks for it.
        QTest::newRow("suffix removed") << false;
    }

    void placeholdersHydrationAndLaterRuns()
    {
        QFETCH(bool, byPinState);
        SuffixEngineFixture fixture;
        QVERIFY(fixture.ready());

        // The first run makes a placeholder of every server file and downloads nothing.
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.downloads(), QStringList());
        for (const QString &file : {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("Sub/c.txt")}) {
            QVERIFY2(fixture.isPlaceholder(file), qPrintable(file));
            const SyncJournalFileRecord record = fixture.record(file + suffix);
            QVERIFY2(record.isValid(), qPrintable(file));
            QCOMPARE(record._type, TirvoEnums::ItemTypeVirtualFile);
            QCOMPARE(record._fileSize, qint64(fixture.tree.content(file).bytes().size()));
        }
        QVERIFY(QFileInfo(fixture.localPath(QStringLiteral("Sub"))).isDir());

        // The user wants a.txt on disk: the next run downloads that file alone.
        const QString placeholderA = QStringLiteral("a.txt") + suffix;
        if (byPinState) {
            QVERIFY(fixture.options._vfs->setPinState(placeholderA, PinState::AlwaysLocal));
        } else {
            QVERIFY(QFile::rename(fixture.localPath(placeholderA), fixture.localPath(QStringLiteral("a.txt"))));
        }
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.downloads(), QStringList {QStringLiteral("a.txt")});
        QCOMPARE(fixture.readLocalFile(QStringLiteral("a.txt")), contentA);
        QVERIFY(!QFileInfo::exists(fixture.localPath(placeholderA)));
        QCOMPARE(fixture.record(QStringLiteral("a.txt"))._type, TirvoEnums::ItemTypeFile);
        QVERIFY(!fixture.record(placeholderA).isValid());
        QVERIFY(fixture.isPlaceholder(QStringLiteral("b.txt")));
        QVERIFY(fixture.isPlaceholder(QStringLiteral("Sub/c.txt")));

        // Later runs, also one that sees changes on the server, keep the other files placeholders
        // and the hydrated file as it is.
        QVERIFY(fixture.runSucceeds());
        fixture.tree.addFile(QStringLiteral("b.txt"), QByteArray("b, changed on the server"));
        fixture.tree.addFile(QStringLiteral("Sub/d.txt"), QByteArray("d, new on the server"));
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.downloads(), QStringList {QStringLiteral("a.txt")});
        QCOMPARE(fixture.readLocalFile(QStringLiteral("a.txt")), contentA);
        for (const QString &file : {QStringLiteral("b.txt"), QStringLiteral("Sub/c.txt"), QStringLiteral("Sub/d.txt")})
            QVERIFY2(fixture.isPlaceholder(file), qPrintable(file));
        QCOMPARE(fixture.record(QStringLiteral("b.txt") + suffix)._fileSize, qint64(24));
        QCOMPARE(fixture.log.finished, (QList<bool> {true, true, true, true}));
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineVfs)
#include "testsyncenginevfs.moc"
