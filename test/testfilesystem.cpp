// The sync library's file helpers: office lock files, content and time checks, folder permissions
// and their guard, recursive removal and replacing a file by renaming.
#include "localfolderfaults.h"
#include "platform/filesystem.h"
#include "platform/reachablepaths.h"

#include <QAtomicInt>
#include <QDirIterator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qiv;
using namespace Qiv::FileSystem;
using LockType = FileLockingInfo::Type;

namespace {

// The file is cut to the given content, and closed and flushed when the helper returns, so a
// following stat or read sees the complete data. A failed check records the failure and returns
// from this helper, not from the calling test.
void writeFile(const QString &path, const QByteArray &content = QByteArray("content"))
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

// A file that cannot be opened gives the same empty array as an empty file. Comparing the result
// with non-empty content therefore also proves that the file exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mask keeps the permission bits with set-id and sticky and drops the file type, so results
// compare directly with octal values such as 0755. Links are followed, and a path that cannot be
// examined gives 0.
mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// chmod is not subject to the process's umask as mkdir is, so a test gets exactly the mode it asks
// for.
void setMode(const QString &path, mode_t mode)
{
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

} // namespace

// Qt Test calls init() before and cleanup() after every test function and every data row, so no
// row sees the files of another. A function ending in _data fills the table that the function of
// the same name reads with QFETCH.
class TestFileSystem : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;

    // A trailing slash in the name is kept, which the removal tests use to tell folders from
    // files. An empty name gives the temporary folder itself.
    QString path(const QString &name) const { return _dir->filePath(name); }

    // Names may contain folders, which are made first. Every file gets the default content
    // "content", and later checks compare against that word.
    void makeFiles(const QStringList &names)
    {
        for (const QString &name : names) {
            QVERIFY(QDir().mkpath(QFileInfo(path(name)).absolutePath()));
            writeFile(path(name));
        }
    }

private Q_SLOTS:
    void init()
    {
        // Assigning the new folder destroys the one of the previous run, and that is when its
        // contents are deleted. The last one goes with the test object. Both happen after
        // cleanup() has made the folders writable again.
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
    }

    void cleanup()
    {
        // Read-only folders left by a test must not keep the temporary folder from going away.
        ::chmod(QFile::encodeName(_dir->path()).constData(), 0700);
        // Deleting an entry needs write permission on the folder holding it, so folders are reset
        // and files are left alone. Hidden folders are included because they would block the
        // deletion just the same. The modes set in these tests leave the owner read and search
        // permission, so the walk can list what it meets.
        QDirIterator it(_dir->path(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            ::chmod(QFile::encodeName(it.next()).constData(), 0755);
    }

    // The prefix counts at the start of the last path component. A folder called "~$b" or a name
    // such as "x~$port.docx" must not match, while a slash at the end of the path does not hide
    // the name before it.
    void lockFilePrefix_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("libre office") << QStringLiteral("/a/b/.~lock.report.docx#") << QStringLiteral(".~lock.");
        QTest::newRow("ms office") << QStringLiteral("/a/b/~$port.docx") << QStringLiteral("~$");
        QTest::newRow("trailing slash") << QStringLiteral("a/~$port.docx/") << QStringLiteral("~$");
        QTest::newRow("prefix in folder only") << QStringLiteral("/a/~$b/report.docx") << QString();
        QTest::newRow("prefix inside the name") << QStringLiteral("/a/x~$port.docx") << QString();
        QTest::newRow("document") << QStringLiteral("/a/report.docx") << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void lockFilePrefix()
    {
        // This local variable hides the member function path() for the rest of the function. The
        // rows need no real files, as the match works on the text alone.
        QFETCH(QString, path);
        QFETCH(QString, prefix);
        QCOMPARE(filePathLockFilePatternMatch(path), prefix);
    }

    void officeExtensions_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("office");
        for (const char *extension : {"docx", "xlsx", "pptx", "doc", "xls", "ppt", "odt", "odp"})
            QTest::newRow(extension) << QStringLiteral("a/report.") + QLatin1String(extension) << true;
        // What counts is the text after the dot: ".docx" matches with nothing in front, while
        // "docx" without a dot does not. The upper case row fixes that the comparison is
        // case-sensitive.
        QTest::newRow("extension alone") << QStringLiteral(".docx") << true;
        QTest::newRow("upper case") << QStringLiteral("Report.DOCX") << false;
        QTest::newRow("spreadsheet of the open family") << QStringLiteral("sheet.ods") << false;
        QTest::newRow("no dot") << QStringLiteral("docx") << false;
        QTest::newRow("other") << QStringLiteral("notes.txt") << false;
    }

    void officeExtensions()
    {
        QFETCH(QString, path);
        QFETCH(bool, office);
        QCOMPARE(isMatchingOfficeFileExtension(path), office);
    }

    // Each row lists the files that exist, the lock file's name and the document it should lead
    // to. The two office families need different rules: one puts the full document name into the
    // lock name, the other may leave out its first characters.
    void lockedDocument_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("lockFile");
        QTest::addColumn<QString>("document"); // empty: none found

        QTest::newRow("libre office") << QStringList {QStringLiteral("report.docx")}
                                      << QStringLiteral(".~lock.report.docx#") << QStringLiteral("report.docx");
        // "~$port.docx" leaves "port.docx" after the prefix. "report.docx" ends with that and has
        // two more characters in front, "re", which is accepted.
        QTest::newRow("ms office, shortened") << QStringList {QStringLiteral("report.docx")}
                                              << QStringLiteral("~$port.docx") << QStringLiteral("report.docx");
        // Here nothing was dropped: "memo.docx" follows the prefix in full, so zero characters in
        // front must be accepted as well.
        QTest::newRow("ms office, full name") << QStringList {QStringLiteral("memo.docx")}
                                              << QStringLiteral("~$memo.docx") << QStringLiteral("memo.docx");
        QTest::newRow("document missing")
            << QStringList {QStringLiteral("other.docx")} << QStringLiteral(".~lock.report.docx#") << QString();
        // "old-report.docx" ends with "report.docx", but this kind of lock file carries the whole
        // name, so a mere match at the end is not enough.
        QTest::newRow("only a longer name")
            << QStringList {QStringLiteral("old-report.docx")} << QStringLiteral(".~lock.report.docx#") << QString();
        QTest::newRow("exact name wins") << QStringList {QStringLiteral("old-report.docx"),
            QStringLiteral("report.docx")}
                                         << QStringLiteral(".~lock.report.docx#") << QStringLiteral("report.docx");
        // "passport.docx" also ends with "port.docx", but four characters, "pass", stand in front
        // of it. That is more than the shortening explains, so no document is reported.
        QTest::newRow("ms office, too many characters in front")
            << QStringList {QStringLiteral("passport.docx")} << QStringLiteral("~$port.docx") << QString();
        // Both names fit "port.docx", with "re" and with "x" in front. Neither may be picked,
        // because a wrong guess would report an unrelated document as locked.
        QTest::newRow("ms office, ambiguous")
            << QStringList {QStringLiteral("report.docx"), QStringLiteral("xport.docx")}
            << QStringLiteral("~$port.docx") << QString();
        // The folder name starts with the prefix too. The prefix has to be taken off the last
        // component, or the folder part of the resulting path would be damaged.
        QTest::newRow("prefix in the folder name")
            << QStringList {QStringLiteral("~$drafts/report.docx")} << QStringLiteral("~$drafts/~$port.docx")
            << QStringLiteral("~$drafts/report.docx");
        // The file "report" exists under exactly the locked name, yet it is not reported, since a
        // name without a dot has no office extension.
        QTest::newRow("no extension") << QStringList {QStringLiteral("report")} << QStringLiteral(".~lock.report#")
                                      << QString();
    }

    // One row is checked twice with the same lock path, first with the lock file present and then
    // without it. The document is found from the lock file's name, and the lock file's existence
    // decides between Locked and Unlocked. Without a matching document the type stays Unset in
    // both cases.
    void lockedDocument()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, lockFile);
        QFETCH(QString, document);
        makeFiles(files);
        const QString lockPath = path(lockFile);
        // The lock file is written after makeFiles(), which has by then made the folder that one
        // row places it in.
        writeFile(lockPath);
        const QString prefix = filePathLockFilePatternMatch(lockPath);
        QVERIFY(!prefix.isEmpty());

        FileLockingInfo info = lockFileTargetFilePath(lockPath, prefix);
        QCOMPARE(info.path, document.isEmpty() ? QString() : path(document));
        QCOMPARE(info.type, document.isEmpty() ? LockType::Unset : LockType::Locked);

        // Once the office suite has closed the document, its lock file is gone.
        QVERIFY(QFile::remove(lockPath));
        info = lockFileTargetFilePath(lockPath, prefix);
        QCOMPARE(info.type, document.isEmpty() ? LockType::Unset : LockType::Unlocked);
    }

    // With an empty prefix the path is not a lock file, so nothing is looked up, although the path
    // names an existing office document.
    void lockedDocumentWithoutPrefix()
    {
        makeFiles({QStringLiteral("report.docx")});
        const FileLockingInfo info = lockFileTargetFilePath(path(QStringLiteral("report.docx")), QString());
        QVERIFY(info.path.isEmpty());
        QCOMPARE(info.type, LockType::Unset);
    }

    void allLockFilesInAFolder()
    {
        // The folder "~$sub" is named like a lock file but must not be reported, which shows that
        // the entry's type is looked at and not just its name.
        makeFiles({QStringLiteral(".~lock.x.odt#"), QStringLiteral("~$port.docx"), QStringLiteral("report.docx"),
            QStringLiteral("~$sub/inner.docx")});
        QStringList found = findAllLockFilesInDir(_dir->path());
        // The order of the result is not relied on. Sorted, ".~lock" comes before "~$", as '.' has
        // a lower code than '~', and the expected list is written in that order.
        found.sort();
        QCOMPARE(found, (QStringList {path(QStringLiteral(".~lock.x.odt#")), path(QStringLiteral("~$port.docx"))}));
        QVERIFY(findAllLockFilesInDir(path(QStringLiteral("missing"))).isEmpty());
    }

    void contentComparison()
    {
        const QByteArray big(20000, 'a');
        QByteArray bigChanged = big;
        // The two big files differ in their last byte and have the same size. A comparison that
        // trusts the size, or stops before the end of the data, would call them equal.
        bigChanged[19999] = 'b';
        writeFile(path(QStringLiteral("empty1")), QByteArray());
        writeFile(path(QStringLiteral("empty2")), QByteArray());
        writeFile(path(QStringLiteral("big1")), big);
        writeFile(path(QStringLiteral("big2")), big);
        writeFile(path(QStringLiteral("big3")), bigChanged);
        // This file is the first 100 bytes of the big one, so a comparison that ends with the
        // shorter file would wrongly succeed.
        writeFile(path(QStringLiteral("short")), big.left(100));

        QVERIFY(fileEquals(path(QStringLiteral("empty1")), path(QStringLiteral("empty2"))));
        QVERIFY(fileEquals(path(QStringLiteral("big1")), path(QStringLiteral("big2"))));
        QVERIFY(!fileEquals(path(QStringLiteral("big1")), path(QStringLiteral("big3"))));
        QVERIFY(!fileEquals(path(QStringLiteral("big1")), path(QStringLiteral("short"))));
        QVERIFY(!fileEquals(path(QStringLiteral("big1")), path(QStringLiteral("missing"))));
    }

    void sizeTimeAndInode()
    {
        const QString file = path(QStringLiteral("f"));
        writeFile(file, "12345");
        QCOMPARE(getSize(file), 5);
        // A missing file gives 0, the same as an empty one, so a caller cannot tell the two apart
        // by size.
        QCOMPARE(getSize(path(QStringLiteral("missing"))), 0);

        QVERIFY(setModTime(file, 1600000000));
        QCOMPARE(getModTime(file), time_t(1600000000));
        // The time is read back through Qt as well, so an error that setModTime and getModTime had
        // in common would still show.
        QCOMPARE(QFileInfo(file).lastModified().toSecsSinceEpoch(), 1600000000);
        QVERIFY(!setModTime(path(QStringLiteral("missing")), 1600000000));

        quint64 inode = 0;
        QVERIFY(getInode(file, &inode));
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &info), 0);
        QCOMPARE(inode, quint64(info.st_ino));
        // The value 42 shows that a failed call leaves the caller's variable as it was.
        quint64 untouched = 42;
        QVERIFY(!getInode(path(QStringLiteral("missing")), &untouched));
        QCOMPARE(untouched, quint64(42));
    }

    void changeDetection_data()
    {
        QTest::addColumn<qint64>("previousSize");
        QTest::addColumn<qint64>("previousMtime");
        QTest::addColumn<bool>("changed");

        // The file has 5 bytes and the modification time 1600000000.
        QTest::newRow("same") << qint64(5) << qint64(1600000000) << false;
        QTest::newRow("other time") << qint64(5) << qint64(1600000001) << true;
        QTest::newRow("other size") << qint64(6) << qint64(1600000000) << true;
        // A previous time of 0 means the time is not known. The file then counts as changed even
        // though the size of 5 matches.
        QTest::newRow("unknown previous time") << qint64(5) << qint64(0) << true;
        QTest::newRow("unknown time, other size") << qint64(6) << qint64(0) << true;
    }

    void changeDetection()
    {
        QFETCH(qint64, previousSize);
        QFETCH(qint64, previousMtime);
        QFETCH(bool, changed);
        const QString file = path(QStringLiteral("f"));
        writeFile(file, "12345");
        QVERIFY(setModTime(file, 1600000000));
        QCOMPARE(fileChanged(file, previousSize, previousMtime), changed);
    }

    // Modes are octal. ReadWrite adds the owner's write bit and takes it from others, leaving the
    // group as it is: 0555 becomes 0755, 0777 becomes 0775 and 0575 becomes 0775. ReadOnly clears
    // the write bits of owner, group and others: 0775 becomes 0555.
    void folderPermissions_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<FolderPermissions>("wanted");
        QTest::addColumn<int>("expectedMode");

        QTest::newRow("read-only made writable") << 0555 << FolderPermissions::ReadWrite << 0755;
        QTest::newRow("others lose write") << 0777 << FolderPermissions::ReadWrite << 0775;
        QTest::newRow("group keeps write") << 0575 << FolderPermissions::ReadWrite << 0775;
        QTest::newRow("already writable") << 0755 << FolderPermissions::ReadWrite << 0755;
        QTest::newRow("made read-only") << 0775 << FolderPermissions::ReadOnly << 0555;
        // The owner already lacks write permission here, but others have it. The mode must still
        // change from 0502 to 0500, and the change must be reported.
        QTest::newRow("others write only") << 0502 << FolderPermissions::ReadOnly << 0500;
        QTest::newRow("already read-only") << 0555 << FolderPermissions::ReadOnly << 0555;
    }

    void folderPermissions()
    {
        QFETCH(int, mode);
        QFETCH(FolderPermissions, wanted);
        QFETCH(int, expectedMode);
        const QString folder = path(QStringLiteral("folder"));
        QVERIFY(QDir().mkdir(folder));
        setMode(folder, mode_t(mode));

        // Starting from true, the rows whose mode is already right pass only if the call itself
        // sets the flag to false.
        bool changed = true;
        QVERIFY(setFolderPermissions(folder, wanted, &changed));
        QCOMPARE(int(modeOf(folder)), expectedMode);
        QCOMPARE(changed, mode != expectedMode);
        // Read-only is judged by the owner's write bit, 0200: mode 0555 is read-only, 0775 is not.
        QCOMPARE(isFolderReadOnly(folder.toStdString()), !(expectedMode & 0200));
    }

    void folderPermissionsOfAMissingPath()
    {
        // The flag starts as true here too, so the check below proves that a failed call resets
        // it.
        bool changed = true;
        QVERIFY(!setFolderPermissions(path(QStringLiteral("missing")), FolderPermissions::ReadOnly, &changed));
        QVERIFY(!changed);
        // A path that does not exist is not reported as read-only, so a false result alone does
        // not mean that there is a writable folder.
        QVERIFY(!isFolderReadOnly(path(QStringLiteral("missing")).toStdString()));
    }

    void foldersOnTheWay_data()
    {
        QTest::addColumn<QString>("entry"); // below the root, whose folders are made as listed next
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("link"); // a folder on the way that is a link to "elsewhere"
        QTest::addColumn<QString>("notFolder");
        // Three states in one number: 0 for writable, 1 for read-only and -1 when the optional
        // must end up without a value.
        QTest::addColumn<int>("parentReadOnly"); // -1: not told

        // Parents are listed before their children, since the test makes one level per mkdir call.
        const QStringList ab = {QStringLiteral("a"), QStringLiteral("a/b")};
        QTest::newRow("writable folders") << QStringLiteral("a/b/f") << ab << QString() << QString() << 0;
        QTest::newRow("read-only folder of the entry") << QStringLiteral("a/b/f") << ab << QString() << QString() << 1;
        // The walk stops at the link, which is returned as the offending path. The entry's folder
        // is then never examined, so its write permission stays unknown.
        QTest::newRow("link on the way") << QStringLiteral("a/b/f") << QStringList {QStringLiteral("a")}
                                         << QStringLiteral("a/b") << QStringLiteral("a/b") << -1;
        // A missing folder is not reported as something that is no folder, so the returned path is
        // empty. The empty optional is what sets this case apart from a path that was walked
        // completely.
        QTest::newRow("missing folder") << QStringLiteral("a/b/f") << QStringList {QStringLiteral("a")} << QString()
                                        << QString() << -1;
        // No folder lies between the root and this entry, so there is nothing to report and
        // nothing is told about permissions.
        QTest::newRow("entry of the root") << QStringLiteral("f") << QStringList() << QString() << QString() << -1;
    }

    // The folders between a root and an entry are examined without following links; the look at
    // the entry's own folder also tells whether its owner may write it.
    void foldersOnTheWay()
    {
        QFETCH(QString, entry);
        QFETCH(QStringList, folders);
        QFETCH(QString, link);
        QFETCH(QString, notFolder);
        QFETCH(int, parentReadOnly);
        const QString root = path(QStringLiteral("root"));
        QVERIFY(QDir().mkpath(root));
        for (const QString &folder : std::as_const(folders))
            QVERIFY(QDir(root).mkdir(folder));
        if (!link.isEmpty()) {
            QVERIFY(QDir().mkpath(path(QStringLiteral("elsewhere"))));
            QVERIFY(QFile::link(path(QStringLiteral("elsewhere")), root + u'/' + link));
        }
        if (parentReadOnly == 1)
            setMode(root + QStringLiteral("/a/b"), 0555);

        // The preset value makes a result left over from before the call visible: the rows with -1
        // pass only if the call empties the optional.
        std::optional<bool> readOnly = true;
        // The root is given with a slash at its end here and without one in the last check. Both
        // must return the same path, with a single slash between root and folder.
        const QString found = firstFolderThatIsNoFolder(root + u'/', entry, &readOnly);
        QCOMPARE(found, notFolder.isEmpty() ? QString() : root + u'/' + notFolder);
        QCOMPARE(readOnly.has_value(), parentReadOnly >= 0);
        if (readOnly)
            QCOMPARE(*readOnly, parentReadOnly == 1);
        QCOMPARE(firstFolderThatIsNoFolder(root, entry), found);
    }

    void foldersOnTheWayOfADeepEntry_data()
    {
        QTest::addColumn<bool>("linkDeepDown"); // the entry's folder is swapped for a link to "elsewhere"
        QTest::newRow("real folders") << false;
        QTest::newRow("a link deep down") << true;
    }

    // However long the entry's path, every folder on the way is examined and a link among them found;
    // a path call reaches the entry through its open folder, and nothing through the link. A name
    // given through the folder is told as the tree has it, in a message and as a full path.
    void foldersOnTheWayOfADeepEntry()
    {
        QFETCH(bool, linkDeepDown);
        const QString root = path(QStringLiteral("root"));
        QVERIFY(QDir().mkpath(root));
        // Set up before the tree is made, this also clears a tree that was only partly built or a
        // test that ended early. As the first of these locals it runs after the later ones, such
        // as the reachable paths and the open file, are gone.
        const auto removeTree = qScopeGuard([&root] { QVERIFY(TestHelpers::removeDeepContents(root)); });
        // The entry's path is twice as long as a single path call accepts, so neither the code
        // under test nor this test can reach it by its full name.
        const QString entry = TestHelpers::makeDeepTree(root, 2 * PATH_MAX, "f", "content");
        QVERIFY(!entry.isEmpty());
        const QString folder = entry.section(u'/', 0, -2);
        if (linkDeepDown) {
            const QString elsewhere = path(QStringLiteral("elsewhere"));
            QVERIFY(QDir().mkpath(elsewhere));
            // The link's target holds a file of the entry's name with other content. If the link
            // were followed, opening would succeed and this content would show up, instead of the
            // open failing for want of a file.
            writeFile(elsewhere + QStringLiteral("/f"), "elsewhere");
            const QByteArray name = QFile::encodeName(folder.section(u'/', -1));
            // The folder that holds the entry's folder is opened, and the swap below works
            // relative to that descriptor, because the full path is too long for rename or
            // symlink.
            const int parent = TestHelpers::openDeepFolder(root, folder.section(u'/', 0, -2));
            QVERIFY(parent >= 0);
            // The real folder is moved aside first, as a link cannot be made at a name that is
            // taken. If the move fails, the second call is skipped.
            const bool swapped = ::renameat(parent, name.constData(), parent, "moved") == 0
                && ::symlinkat(QFile::encodeName(elsewhere).constData(), parent, name.constData()) == 0;
            ::close(parent);
            // Checked after the descriptor is closed, so a failure does not leave it open.
            QVERIFY(swapped);
        }

        std::optional<bool> readOnly;
        QCOMPARE(firstFolderThatIsNoFolder(root, entry, &readOnly), linkDeepDown ? root + u'/' + folder : QString());
        QCOMPARE(readOnly, linkDeepDown ? std::optional<bool>() : std::optional<bool>(false));

        const ReachablePaths paths(root);
        const QString reached = paths.path(entry);
        // An entry directly below the root comes back as its plain path.
        QCOMPARE(paths.path(QStringLiteral("f")), root + QStringLiteral("/f"));
        QFile file(reached);
        QCOMPARE(file.open(QIODevice::ReadOnly), !linkDeepDown);
        // Reading from a file that did not open gives an empty array, so the same line covers both
        // rows.
        QCOMPARE(file.readAll(), linkDeepDown ? QByteArray() : QByteArray("content"));
        // Told to the user and compared with what the system reports, the names are the tree's.
        if (!linkDeepDown) {
            const QString alias = reached.section(u'/', 0, -2);
            // In a message the reachable path is replaced by the entry's path relative to the
            // root, whereas realPath() below returns it with the root in front.
            QCOMPARE(paths.withRealPaths(QStringLiteral("Could not open %1: gone").arg(reached)),
                QStringLiteral("Could not open %1: gone").arg(entry));
            QCOMPARE(paths.realPath(reached), root + u'/' + entry);
            QCOMPARE(paths.realPath(alias), root + u'/' + folder);
            // A path that is already a real one passes through unchanged.
            QCOMPARE(paths.realPath(root + QStringLiteral("/f")), root + QStringLiteral("/f"));
            // Written and renamed there, the entry is where the tree has it.
            const QString renamed = paths.path(folder + QStringLiteral("/g"));
            QVERIFY(QFile::rename(reached, renamed));
            // The renamed file is read back through the tree and not through the reachable path,
            // so the check does not depend on the path mapping it tests.
            QCOMPARE(TestHelpers::readDeepFile(root, folder + QStringLiteral("/g")), QByteArray("content"));
        }
    }

    // The guards live in nested scopes, and the modes are checked after each scope ends. The inner
    // folder is back at 0555 while the outer one is still writable at 0755, and the outer one
    // follows when its own guard goes.
    void permissionGuardsRestoreInReverseOrder()
    {
        const QString outer = path(QStringLiteral("outer"));
        const QString inner = path(QStringLiteral("outer/inner"));
        QVERIFY(QDir().mkpath(inner));
        setMode(inner, 0555);
        setMode(outer, 0555);
        {
            FilePermissionsRestore outerGuard(outer, FolderPermissions::ReadWrite);
            QCOMPARE(int(modeOf(outer)), 0755);
            {
                FilePermissionsRestore innerGuard(inner, FolderPermissions::ReadWrite);
                QCOMPARE(int(modeOf(inner)), 0755);
                // A guard asking for the state the folder is in changes nothing and restores nothing.
                FilePermissionsRestore noop(inner, FolderPermissions::ReadWrite);
            }
            QCOMPARE(int(modeOf(inner)), 0555);
            QCOMPARE(int(modeOf(outer)), 0755);
        }
        QCOMPARE(int(modeOf(outer)), 0555);

        // The same in the other direction: a guard can also take write permission away for a while
        // and give it back.
        setMode(outer, 0755);
        {
            FilePermissionsRestore guard(outer, FolderPermissions::ReadOnly);
            QCOMPARE(int(modeOf(outer)), 0555);
        }
        QCOMPARE(int(modeOf(outer)), 0755);
    }

    // Entries can be removed from a folder only while it is writable. The removal therefore has to
    // open up "sub", "deeper" and the parent of "top" on its way, and must put back the mode of
    // the parent, which stays.
    void removeTreeWithReadOnlyFolders()
    {
        const QString top = path(QStringLiteral("top"));
        makeFiles({QStringLiteral("top/a.txt"), QStringLiteral("top/.hidden"), QStringLiteral("top/sub/b.txt"),
            QStringLiteral("top/sub/deeper/c.txt")});
        setMode(path(QStringLiteral("top/sub/deeper")), 0555);
        setMode(path(QStringLiteral("top/sub")), 0555);
        setMode(_dir->path(), 0555); // the parent of the removed folder is read-only too

        QStringList deleted;
        QStringList errors;
        QStringList failed;
        const bool ok = removeRecursively(
            top,
            [&](const QString &entry, bool isDir) {
                // Folders are recorded with a slash at the end, so the checks below can tell them
                // from files and see that the callback got the right flag.
                deleted.append(entry + (isDir ? QStringLiteral("/") : QString()));
            },
            &errors, [&](const QString &entry, bool) { failed.append(entry); });
        QVERIFY(ok);
        QVERIFY(errors.isEmpty());
        QVERIFY(failed.isEmpty());
        QVERIFY(!QFileInfo::exists(top));
        QCOMPARE(int(modeOf(_dir->path())), 0555);

        // Files come before their folder, every folder after its contents, the top folder last.
        QCOMPARE(deleted.size(), 7);
        QCOMPARE(deleted.last(), top + QStringLiteral("/"));
        // indexOf gives -1 for an entry that was not reported. The first condition catches that
        // for the first entry, and a missing second entry fails the comparison.
        const auto before = [&](const QString &first, const QString &second) {
            return deleted.indexOf(path(first)) >= 0 && deleted.indexOf(path(first)) < deleted.indexOf(path(second));
        };
        QVERIFY(before(QStringLiteral("top/sub/deeper/c.txt"), QStringLiteral("top/sub/deeper/")));
        QVERIFY(before(QStringLiteral("top/sub/deeper/"), QStringLiteral("top/sub/")));
        QVERIFY(before(QStringLiteral("top/sub/b.txt"), QStringLiteral("top/sub/")));
        QVERIFY(deleted.contains(path(QStringLiteral("top/.hidden"))));
    }

    // The tree holds a link to a folder, a link to a file and a link to nothing. The links must
    // go, while their targets keep their content and their mode.
    void removeNeverFollowsLinksOutOfTheTree()
    {
        const QString outside = path(QStringLiteral("outside"));
        makeFiles({QStringLiteral("outside/keep.txt"), QStringLiteral("outside/sub/keep2.txt"),
            QStringLiteral("top/file.txt")});
        // The target folder is read-only, so a removal that changed permissions through the link
        // would be noticed by the mode check at the end.
        setMode(outside, 0555);
        QVERIFY(QFile::link(outside, path(QStringLiteral("top/link-to-folder"))));
        QVERIFY(QFile::link(path(QStringLiteral("outside/keep.txt")), path(QStringLiteral("top/link-to-file"))));
        QVERIFY(QFile::link(path(QStringLiteral("nowhere")), path(QStringLiteral("top/dangling"))));
        // A link as the folder to remove is removed itself.
        QVERIFY(QFile::link(outside, path(QStringLiteral("top-link"))));

        QStringList deleted;
        const auto onDeleted = [&](const QString &entry, bool) { deleted.append(entry); };
        QVERIFY(removeRecursively(path(QStringLiteral("top-link")), onDeleted));
        // isSymLink() looks at the link itself, while exists() would look at its target, which is
        // still there.
        QVERIFY(!QFileInfo(path(QStringLiteral("top-link"))).isSymLink());
        QVERIFY(removeRecursively(path(QStringLiteral("top")), onDeleted));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("top"))));

        QCOMPARE(readFile(path(QStringLiteral("outside/keep.txt"))), QByteArray("content"));
        QCOMPARE(readFile(path(QStringLiteral("outside/sub/keep2.txt"))), QByteArray("content"));
        QCOMPARE(int(modeOf(outside)), 0555);
        // One for "top-link", then the file, the three links and the folder "top" make six.
        // Nothing from the outside folder may be in the list.
        QCOMPARE(deleted.size(), 6);
    }

    // One file refuses to go. The removal must carry on with everything else, return false and
    // name the file that caused it.
    void removeWithAnUndeletableFile()
    {
        makeFiles({QStringLiteral("top/keep/stuck.txt"), QStringLiteral("top/keep/other.txt"),
            QStringLiteral("top/gone/x.txt"), QStringLiteral("top/y.txt")});
        setMode(path(QStringLiteral("top/keep")), 0555);

        QStringList errors;
        QStringList failed;
        // The last argument of the call takes over deleting files. It returns false and fills in
        // the reason, which then appears in the error text after the path.
        const auto deleteUnlessStuck = [](const QString &entry, QString *error) {
            if (entry.endsWith(QLatin1String("stuck.txt"))) {
                *error = QStringLiteral("in use");
                return false;
            }
            return QFile::remove(entry);
        };
        QVERIFY(!removeRecursively(
            path(QStringLiteral("top")), nullptr, &errors,
            [&](const QString &entry, bool isDir) { failed.append(entry + (isDir ? QStringLiteral("/") : QString())); },
            deleteUnlessStuck));

        // One error is expected although "keep" and "top" cannot go either. Folders that remain
        // because of their contents are not reported on their own.
        QCOMPARE(errors,
            QStringList {
                QStringLiteral("Error removing \"%1\": in use").arg(path(QStringLiteral("top/keep/stuck.txt")))});
        QCOMPARE(failed, QStringList {path(QStringLiteral("top/keep/stuck.txt"))});
        QVERIFY(QFileInfo::exists(path(QStringLiteral("top/keep/stuck.txt"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("top/keep/other.txt"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("top/gone"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("top/y.txt"))));
        // The folder made writable on the way stays writable.
        QCOMPARE(int(modeOf(path(QStringLiteral("top/keep")))), 0755);
    }

    // Removing something that is not there counts as success. Both callbacks are still told the
    // path, with the folder flag set, so a caller must not take a call of the second one as proof
    // that the removal failed.
    void removeAMissingFolder()
    {
        QStringList deleted;
        QStringList failed;
        QVERIFY(removeRecursively(
            path(QStringLiteral("missing")),
            [&](const QString &entry, bool isDir) {
                deleted.append(entry + (isDir ? QStringLiteral("/") : QString()));
            },
            nullptr,
            [&](const QString &entry, bool isDir) {
                failed.append(entry + (isDir ? QStringLiteral("/") : QString()));
            }));
        QCOMPARE(deleted, QStringList {path(QStringLiteral("missing/"))});
        QCOMPARE(failed, QStringList {path(QStringLiteral("missing/"))});
    }

    // The destination is replaced when it exists and created when it does not. In the first case
    // the old content is gone, and the origin no longer exists under its own name.
    void renameReplace()
    {
        const QString origin = path(QStringLiteral("new.tmp"));
        const QString destination = path(QStringLiteral("file.txt"));
        writeFile(origin, "new");
        writeFile(destination, "old");
        QString error;
        QVERIFY(uncheckedRenameReplace(origin, destination, &error));
        QCOMPARE(readFile(destination), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(origin));

        writeFile(origin, "newer");
        QVERIFY(uncheckedRenameReplace(origin, path(QStringLiteral("fresh.txt")), &error));
        QCOMPARE(readFile(path(QStringLiteral("fresh.txt"))), QByteArray("newer"));
    }

    void renameReplaceFailureKeepsBoth()
    {
        // The destination survives a rename that cannot happen.
        const QString destination = path(QStringLiteral("file.txt"));
        writeFile(destination, "old");
        QString error;
        QVERIFY(!uncheckedRenameReplace(path(QStringLiteral("missing.tmp")), destination, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readFile(destination), QByteArray("old"));

        // A folder in the way is not replaced.
        const QString origin = path(QStringLiteral("new.tmp"));
        writeFile(origin, "new");
        makeFiles({QStringLiteral("folder/inside.txt")});
        // Cleared so that the text of the first failure cannot satisfy the check for the second
        // one.
        error.clear();
        QVERIFY(!uncheckedRenameReplace(origin, path(QStringLiteral("folder")), &error));
        QVERIFY(!error.isEmpty());
        // The origin must survive the refused rename, since at this point it is the only place
        // holding the new content.
        QCOMPARE(readFile(origin), QByteArray("new"));
        QCOMPARE(readFile(path(QStringLiteral("folder/inside.txt"))), QByteArray("content"));
    }

    // A second thread keeps asking whether the destination exists while it is replaced 300 times.
    // Removing the old file first and renaming afterwards would leave a gap that this thread can
    // see.
    void renameReplaceNeverLeavesTheDestinationMissing()
    {
        const QString destination = path(QStringLiteral("file.txt"));
        // The file exists before the watcher starts, so every miss it counts comes from a
        // replacement.
        writeFile(destination, "0");
        QAtomicInt stop(0);
        QAtomicInt misses(0);
        QThread *watcher = QThread::create([&] {
            while (!stop.loadRelaxed()) {
                if (!QFileInfo::exists(destination))
                    misses.fetchAndAddRelaxed(1);
            }
        });
        watcher->start();
        QString error;
        for (int i = 1; i <= 300; ++i) {
            const QString origin = path(QStringLiteral("new%1.tmp").arg(i));
            writeFile(origin, QByteArray::number(i));
            QVERIFY(uncheckedRenameReplace(origin, destination, &error));
        }
        stop.storeRelaxed(1);
        // The counter is read after the thread has ended, so its last look is included. That also
        // lets the counters do with relaxed operations.
        watcher->wait();
        delete watcher;
        QCOMPARE(misses.loadRelaxed(), 0);
        QCOMPARE(readFile(destination), QByteArray("300"));
    }

    // Each row makes one change between recording the file and asking for its removal. The
    // expected entries are in name order, as the folder listing returns them.
    void removalOfAnExpectedFile_data()
    {
        QTest::addColumn<QString>("meanwhile"); // what becomes of the file at "tmp" before the call
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QStringList>("left"); // the folder's entries after the call

        const QStringList tmp = {QStringLiteral("tmp")};
        QTest::newRow("as written") << QString() << true << QStringList();
        QTest::newRow("another file renamed onto its name") << QStringLiteral("replaced") << false << tmp;
        QTest::newRow("written to by another program") << QStringLiteral("appended") << false << tmp;
        QTest::newRow("a folder at its name") << QStringLiteral("folder") << false << tmp;
        QTest::newRow("a link to it at its name")
            << QStringLiteral("link") << false << QStringList {QStringLiteral("moved"), QStringLiteral("tmp")};
        QTest::newRow("missing") << QStringLiteral("missing") << false << QStringList();
    }

    // A file is removed through its folder only when the entry of its name is the file expected;
    // anything else there stays as it is, and nothing else is left in the folder.
    void removalOfAnExpectedFile()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, removed);
        QFETCH(QStringList, left);
        const QString folder = path(QStringLiteral("folder"));
        QVERIFY(QDir().mkpath(folder));
        const QString tmp = folder + QStringLiteral("/tmp");
        writeFile(tmp, "ours");
        // Taken before the change, this is the identity the removal is held to: device, inode,
        // size and modification time.
        struct stat ours;
        QCOMPARE(::stat(QFile::encodeName(tmp).constData(), &ours), 0);
        // The time is given in nanoseconds: 2 seconds and 5 nanoseconds become 2000000005. The
        // seconds are widened to 64 bits before the multiplication so that it does not overflow.
        const ExpectedFile expected {quint64(ours.st_dev), quint64(ours.st_ino), qint64(ours.st_size),
            qint64(ours.st_mtim.tv_sec) * 1000000000 + ours.st_mtim.tv_nsec};
        // What must be readable at the name "tmp" after a refused removal. The branches below
        // adjust it where their change leads to other content.
        QByteArray theirs = "theirs";
        if (meanwhile == QLatin1String("replaced")) {
            writeFile(folder + QStringLiteral("/other"), theirs);
            // The rename puts a different file under the name, so the inode no longer matches.
            QCOMPARE(::rename(QFile::encodeName(folder + QStringLiteral("/other")).constData(),
                         QFile::encodeName(tmp).constData()),
                0);
        } else if (meanwhile == QLatin1String("appended")) {
            // Appending keeps device and inode, so size and time have to give the change away:
            // "ours" has 4 bytes, "oursmore" has 8. The file is closed at the end of this block,
            // before the removal looks at it.
            QFile file(tmp);
            QVERIFY(file.open(QIODevice::Append));
            QCOMPARE(file.write("more"), qint64(4));
            theirs = "oursmore";
        } else if (meanwhile == QLatin1String("folder")) {
            QVERIFY(QFile::remove(tmp));
            makeFiles({QStringLiteral("folder/tmp/inside")});
        } else if (meanwhile == QLatin1String("link")) {
            // The link leads to the very file that is expected. A check that follows links would
            // find everything matching, so the entry itself has to be examined.
            QVERIFY(QFile::rename(tmp, folder + QStringLiteral("/moved")));
            QVERIFY(QFile::link(folder + QStringLiteral("/moved"), tmp));
            theirs = "ours";
        } else if (meanwhile == QLatin1String("missing")) {
            QVERIFY(QFile::remove(tmp));
        }

        // The walk ends at the parent of "tmp" and hands over an open descriptor for it, which the
        // caller has to close. The removal then works on a name inside that folder and not on a
        // path.
        const ParentFolderWalk walk = walkToParentFolder(path(QString()), QStringLiteral("folder/tmp"));
        QVERIFY(walk.fd >= 0);
        QString error;
        const bool result = removeFileIfExpected(walk.fd, "tmp", expected, &error);
        ::close(walk.fd);
        QCOMPARE(result, removed);
        // Every refusal must come with a reason, also when the file is simply missing.
        QCOMPARE(error.isEmpty(), removed);
        // Hidden and system entries are listed too, so a file left under a temporary name or a
        // dangling link would show up.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System), left);
        if (meanwhile == QLatin1String("folder"))
            QCOMPARE(readFile(tmp + QStringLiteral("/inside")), QByteArray("content"));
        else if (!left.isEmpty())
            QCOMPARE(readFile(tmp), theirs);
    }

    // Another program swapping its own file with the expected one again and again never loses its
    // file to the removal, which takes the expected file or nothing.
    void removalNeverTakesAFileSwappedIn()
    {
        const QString folder = path(QStringLiteral("folder"));
        QVERIFY(QDir().mkpath(folder));
        const ParentFolderWalk walk = walkToParentFolder(path(QString()), QStringLiteral("folder/tmp"));
        QVERIFY(walk.fd >= 0);
        writeFile(folder + QStringLiteral("/tmp"));
        writeFile(folder + QStringLiteral("/theirs"));
        // Tried once up front, as not every file system supports the exchange. Both names must
        // exist for it, hence the two files written before.
        if (::renameat2(walk.fd, "tmp", walk.fd, "theirs", RENAME_EXCHANGE) != 0) {
            ::close(walk.fd);
            QSKIP("the file system cannot swap two entries");
        }
        // The swapper swaps while swapping is on, and tells each swap and when it stopped.
        QAtomicInt swapping(0);
        QAtomicInt idle(1);
        QAtomicInt swaps(0);
        QAtomicInt done(0);
        QThread *swapper = QThread::create([&] {
            // The end is checked on every pass, so the thread also stops while swapping is still
            // on. Once the removal has taken one of the files, the exchange fails for want of a
            // second name, is not counted, and the loop goes on.
            while (!done.loadAcquire()) {
                if (!swapping.loadAcquire()) {
                    idle.storeRelease(1);
                    continue;
                }
                idle.storeRelease(0);
                if (::renameat2(walk.fd, "tmp", walk.fd, "theirs", RENAME_EXCHANGE) == 0)
                    swaps.fetchAndAddRelaxed(1);
            }
        });
        swapper->start();
        // Runs on every way out, including a failed check. The descriptor is closed last because
        // the thread uses it until it has ended.
        const auto stopSwapper = qScopeGuard([&] {
            done.storeRelease(1);
            swapper->wait();
            delete swapper;
            ::close(walk.fd);
        });
        int removals = 0;
        for (int round = 0; round < 300; ++round) {
            const QString tmp = folder + QStringLiteral("/tmp");
            writeFile(tmp, "ours");
            writeFile(folder + QStringLiteral("/theirs"), "theirs");
            struct stat ours;
            // The swapper is idle at this point, so "tmp" is certain to be the file written just
            // above.
            QCOMPARE(::stat(QFile::encodeName(tmp).constData(), &ours), 0);
            // Size and time are left unset, so the removal has device and inode to go by in this
            // test.
            const ExpectedFile expected {quint64(ours.st_dev), quint64(ours.st_ino), std::nullopt, std::nullopt};
            const int before = swaps.loadRelaxed();
            swapping.storeRelease(1);
            // Waiting for two more swaps makes sure the swapper is really at work when the removal
            // is called, and not still about to start.
            while (swaps.loadRelaxed() < before + 2)
                ;
            QString error;
            const bool result = removeFileIfExpected(walk.fd, "tmp", expected, &error);
            swapping.storeRelease(0);
            // Clearing the flag does not stop a swap that is under way. The folder is listed after
            // the swapper has reported itself idle, so the entries cannot change names during the
            // listing.
            while (!idle.loadAcquire())
                ;
            const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            QByteArrayList contents;
            // The files are told apart by content and not by name, since after an odd number of
            // swaps each one sits under the other's name.
            for (const QString &entry : entries)
                contents.append(readFile(folder + u'/' + entry));
            std::sort(contents.begin(), contents.end());
            // After a success the other program's file alone must be left, after a refusal both. A
            // third entry left behind by the removal would fail the comparison too.
            const QByteArrayList kept = result ? QByteArrayList {"theirs"} : QByteArrayList {"ours", "theirs"};
            QCOMPARE(contents, kept);
            removals += result;
            // Both names are free again for the next round, which writes new files and records a
            // new identity.
            for (const QString &entry : entries)
                QVERIFY(QFile::remove(folder + u'/' + entry));
        }
        // The swapper cannot hold off every removal.
        QVERIFY(removals > 0);
    }
};

// Provides a main() that runs the test slots with a core application, so no display is needed. The
// moc file is included after it because the class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestFileSystem)
#include "testfilesystem.moc"
