// The debug archive: what it holds and in which order, the command line with its secrets
// redacted, the target replaced only by a complete archive, and each failure; also through the
// general page's button and file dialog.
#include "app/commandlineoptions.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"
#include "filesizelimit.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "settings/debugarchive.h"
#include "settings/generalsettings.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QRandomGenerator>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>
#include <sys/stat.h>

using namespace Qiv;
using namespace FolderTest;

namespace {

// One archive member as read back, kept in memory so that order, content and permissions can be
// compared after the zip is closed.
struct ArchiveEntry
{
    QString name;
    QByteArray content;
    // The upper 16 bits of the zip's external attributes, where archives made on Unix keep file
    // type and permissions.
    quint32 unixMode = 0;
};

// Returns the members in archive order, which the tests compare too. An archive that cannot be
// opened gives an empty list, so the comparison of names fails in the caller.
QList<ArchiveEntry> readArchive(const QString &path)
{
    QList<ArchiveEntry> entries;
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip))
        return entries;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        zip.getCurrentFileInfo(&info);
        // Reads the member the zip currently stands on. The object lives for one pass only, which
        // closes the member before the zip moves to the next.
        QuaZipFile file(&zip);
        file.open(QIODevice::ReadOnly);
        entries.append({info.name, file.readAll(), info.externalAttr >> 16});
    }
    return entries;
}

QStringList names(const QList<ArchiveEntry> &entries)
{
    QStringList result;
    for (const ArchiveEntry &entry : entries)
        result.append(entry.name);
    return result;
}

/// Files of the system's shared temporary folder that look like debug archives.
QStringList sharedTemporaryArchives()
{
    // Hidden files are included so that a temporary file with a leading dot is noticed as well.
    return QDir(QDir::tempPath()).entryList({QStringLiteral("*debug-archive*")}, QDir::Files | QDir::Hidden);
}

} // namespace

// Most cases call DebugArchive directly, where an empty string from write() means success and
// other text is the error to show. The last one goes through the settings page and waits for its
// finished signal.
class TestDebugArchive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Set before the first test function, so that code reading this variable gets a loopback
    // address and no outside host.
    void initTestCase() { qputenv("BRIVEL_UPDATE_URL", "http://127.0.0.1:1/client/"); }

    // Runs after each test function, failed ones included. The logger is shared by the whole
    // process, and its paths would otherwise point into a deleted temporary folder and change what
    // a later test collects.
    void cleanup()
    {
        Logger::instance()->setLogDir(QString());
        Logger::instance()->setLogFile(QString());
    }

    // The values at the positions that the command-line parser records as secrets are redacted,
    // also an app password that starts with "-"; so is the token of an edit-locally link.
    void redaction_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("program only") << QStringList {"/usr/bin/merrixdesk"} << QByteArray("/usr/bin/merrixdesk");
        QTest::newRow("app password") << QStringList {"/p", "--userid", "alice", "--apppassword", "hunter2",
            "--logwindow"} << QByteArray("/p --userid alice --apppassword [redacted] --logwindow");
        // The password looks like an option here, so redaction has to go by the recorded position
        // and not by the leading dash.
        QTest::newRow("app password starting with a dash") << QStringList {"/p", "--apppassword", "-hunter2",
            "--logdebug"} << QByteArray("/p --apppassword [redacted] --logdebug");
        // Only the value after "token=" is replaced; user, host and path stay readable.
        QTest::newRow("edit-locally link")
            << QStringList {"/p", "palvor://open/alice@cloud.example/Doc%20s/a.txt?token=abc123"}
            << QByteArray("/p palvor://open/alice@cloud.example/Doc%20s/a.txt?token=[redacted]");
    }

    void redaction()
    {
        QFETCH(QStringList, arguments);
        CommandLineOptions options;
        // Parsing has to come first, as it fills secretArguments with the positions the next call
        // redacts. The empty string means the arguments were accepted.
        QCOMPARE(parseCommandLineOptions(arguments, options, OptionSource::OwnCommandLine), QString());
        QTEST(DebugArchive::clientParameters(arguments, options.secretArguments), "expected");
    }

    void contents()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("a.txt"), 10);
        // A folder that has synced has a journal database on disk, which the archive is expected
        // to hold.
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(fixture.sync(folder));
        QVERIFY(fixture.settle(folder));
        const QString logDir = fixture.dir.filePath(QStringLiteral("logs"));
        // Two logs that belong in the archive, then a hidden file and a subfolder that must stay
        // out of it.
        QVERIFY(FolderFixture::writeFile(logDir + QStringLiteral("/one.log"), "first log"));
        QVERIFY(FolderFixture::writeFile(logDir + QStringLiteral("/two.log.gz"), "second log"));
        QVERIFY(FolderFixture::writeFile(logDir + QStringLiteral("/.hidden"), "not included"));
        QVERIFY(QDir().mkpath(logDir + QStringLiteral("/sub")));
        Logger::instance()->setLogDir(logDir);

        // Taken before writing, so that a copy left in the shared temporary folder shows up as a
        // difference afterwards.
        const QStringList before = sharedTemporaryArchives();
        const QString target = fixture.dir.filePath(QStringLiteral("archive.zip"));
        QCOMPARE(DebugArchive::write(target, DebugArchive::collect(FolderMan::instance())), QString());
        QCOMPARE(sharedTemporaryArchives(), before);

        // The expected names are built in archive order: configuration file, logs, journal with
        // its side files, then the two generated texts.
        QStringList expected {QFileInfo(ConfigFile().configFile()).fileName()};
        // Unsorted, because the logs are expected in the order in which the directory lists them.
        // The filter leaves out the hidden file and the subfolder.
        for (const QString &log : QDir(logDir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted))
            expected.append(QStringLiteral("logs/") + log);
        const QString journal = folder->journalDb().databaseFilePath();
        expected.append(QFileInfo(journal).fileName());
        // SQLite keeps these side files in write-ahead mode and can remove them when the database
        // is closed, so they are expected only if they exist.
        for (const char *suffix : {"-wal", "-shm"}) {
            if (QFileInfo::exists(journal + QLatin1String(suffix)))
                expected.append(QFileInfo(journal).fileName() + QLatin1String(suffix));
        }
        expected += QStringList {QStringLiteral("_client_parameters.txt"), QStringLiteral("_client_buildinfo.txt")};
        const QList<ArchiveEntry> entries = readArchive(target);
        QCOMPARE(names(entries), expected);
        // Index 1 is the first log, since the configuration file is at 0.
        QCOMPARE(entries.at(1).content.isEmpty(), false);
        QVERIFY(!names(entries).contains(QStringLiteral("logs/.hidden")));
        // Second from the end. The arguments are those of the test program itself, which has no
        // recorded secrets, hence the empty positions.
        QCOMPARE(
            entries.at(entries.size() - 2).content, DebugArchive::clientParameters(QCoreApplication::arguments(), {}));
        QCOMPARE(entries.last().content,
            (Theme::instance()->aboutInfo() + QStringLiteral("\n\n") + Theme::instance()->aboutDetails()).toUtf8());
        // Octal: 0100000 marks a regular file and 0644 gives its permissions once unpacked. The
        // archive itself is stricter: below, its mode must be 0600, readable by its owner alone.
        QCOMPARE(entries.last().unixMode, quint32(0100644));
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
    }

    // With a single log file instead of a log folder, the log sits at the top of the archive under
    // its own name, without "logs/". No sync folder is added, so no journal is expected.
    void singleLogFile()
    {
        FolderFixture fixture;
        const QString logFile = fixture.dir.filePath(QStringLiteral("chosen.log"));
        Logger::instance()->setLogFile(logFile);
        qInfo() << "a line for the log file";
        const QString target = fixture.dir.filePath(QStringLiteral("archive.zip"));
        QCOMPARE(DebugArchive::write(target, DebugArchive::collect(FolderMan::instance())), QString());
        QCOMPARE(names(readArchive(target)),
            QStringList({QFileInfo(ConfigFile().configFile()).fileName(), QStringLiteral("chosen.log"),
                QStringLiteral("_client_parameters.txt"), QStringLiteral("_client_buildinfo.txt")}));
    }

    // The target is replaced only by a complete archive; a failed run leaves it, and no copy
    // beside it.
    void targetReplacedOnlyAfterSuccess()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("archive.zip"));
        QVERIFY(FolderFixture::writeFile(target, "old archive"));
        const QString big = dir.filePath(QStringLiteral("big.log"));
        // Random bytes do not compress: the archive grows beyond the limit.
        QByteArray noise(200000, Qt::Uninitialized);
        // The fixed seed gives the same bytes in each run. fillRange() counts 32-bit words: 200000
        // bytes are 50000 words, which covers the uninitialised array completely.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        QVERIFY(FolderFixture::writeFile(big, noise));
        DebugArchive::Contents contents {{{big, QStringLiteral("big.log")}}, "params", "build"};
        QString message;
        {
            // The limit of 4096 bytes holds for this block only. It has to be gone before the
            // second write, which needs far more room for the same contents.
            FileSizeLimit limit(4096);
            message = DebugArchive::write(target, contents);
        }
        QVERIFY(!message.isEmpty());
        QCOMPARE(FolderFixture::readFile(target), QByteArray("old archive"));
        // Nothing but the two files made above: a partial archive under another name, even a
        // hidden one, would show here.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList({QStringLiteral("archive.zip"), QStringLiteral("big.log")}));

        // The same contents now succeed, which shows that the limit caused the failure.
        QCOMPARE(DebugArchive::write(target, contents), QString());
        QCOMPARE(names(readArchive(target)),
            QStringList({QStringLiteral("big.log"), QStringLiteral("_client_parameters.txt"),
                QStringLiteral("_client_buildinfo.txt")}));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("targetName");
        QTest::addColumn<QString>("message");
        QTest::newRow("folder missing") << "missing/archive.zip"
                                        << "Could not create debug archive in selected location!";
        QTest::newRow("target is a folder") << "folder"
                                            << "Could not create debug archive in selected location!";
    }

    void failures()
    {
        QFETCH(QString, targetName);
        QTemporaryDir dir;
        // The subfolder makes "folder" non-empty, so that removing or replacing it in order to
        // write the target would be noticed.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("folder/inside"))));
        const QString target = dir.filePath(targetName);
        // The source file is never created, yet both rows expect the message about the target
        // location.
        const DebugArchive::Contents contents {
            {{dir.filePath(QStringLiteral("unreadable")), QStringLiteral("x")}}, "p", "b"};
        QTEST(DebugArchive::write(target, contents), "message");
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("folder/inside"))).isDir());
        // Lists files only, so "folder" does not count; a started archive would.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // The button asks for the place with a file dialog, writes on a worker and reports.
    void throughGeneralPage()
    {
        FolderFixture fixture;
        GeneralSettings page(FolderMan::instance(), AccountManager::instance());
        page.show();
        // Connected before the slot runs. The signal carries the target path and an error text,
        // which is empty on success.
        QSignalSpy finished(&page, &GeneralSettings::debugArchiveFinished);
        QVERIFY(QMetaObject::invokeMethod(&page, "slotCreateDebugArchive"));
        // The dialog can be looked up straight away because the slot returns without waiting for
        // the user's choice.
        auto dialog = page.findChild<QFileDialog *>();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Create Debug Archive"));
        const QString target = fixture.dir.filePath(QStringLiteral("support.zip"));
        dialog->selectFile(target);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
        // Waiting also runs the event loop, which the worker's result needs to reach the page.
        QVERIFY(finished.wait());
        QCOMPARE(finished.first().at(0).toString(), target);
        QCOMPARE(finished.first().at(1).toString(), QString());
        QVERIFY(names(readArchive(target)).contains(QStringLiteral("_client_buildinfo.txt")));
        auto box = page.findChild<QMessageBox *>();
        QVERIFY(box);
        QCOMPARE(box->text(),
            QStringLiteral("Redact information deemed sensitive before sharing! Debug archive created at %1")
                .arg(target));

        // A cancelled dialog writes nothing.
        QTRY_VERIFY(!page.findChild<QFileDialog *>());
        QVERIFY(QMetaObject::invokeMethod(&page, "slotCreateDebugArchive"));
        QVERIFY(page.findChild<QFileDialog *>());
        page.findChild<QFileDialog *>()->reject();
        // Gives an unwanted write time to report itself before the count is checked; it must still
        // be 1, from the first archive.
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);

        // A place that cannot be reached is refused before anything is written.
        page.createDebugArchiveAt(QUrl::fromLocalFile(fixture.dir.filePath(QStringLiteral("missing/support.zip"))));
        // The box of the successful run may still be a child of the page, so the last one is
        // examined. The check for an empty list comes first because last() needs an element.
        QTRY_VERIFY(!page.findChildren<QMessageBox *>().isEmpty()
            && page.findChildren<QMessageBox *>().last()->windowTitle() == QStringLiteral("Failed to Access File"));
        // A refusal is shown in its own box and does not emit the finished signal.
        QCOMPARE(finished.count(), 1);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestDebugArchive)
#include "testdebugarchive.moc"
