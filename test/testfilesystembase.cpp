// Base file-system helpers: kind tests with reused file information, exclude-list names, renaming,
// removal, the trash, permissions under a file-creation mask, reading at an offset, path joining,
// and the failures an unprivileged user meets.
#include "childtestrun.h"
#include "filesystembase.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qiv;

namespace {

// A failed check in here ends only this helper: the test is marked as failed, but the calling
// function carries on. Opening for writing truncates, so a second call on the same path replaces
// the old contents, and the data is on disk once the local QFile is destroyed on return.
void touch(const QString &path, const QByteArray &contents = "data")
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(contents), contents.size());
}

// Gives an empty array both for an empty file and for one that cannot be opened, so the tests
// compare against non-empty contents, where the two cannot be confused.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mask 07777 drops the file type bits that stat reports along with the mode and keeps the
// permission, setuid, setgid and sticky bits. Failure gives mode_t(-1), which no masked value can
// equal, so a missing file never passes for one with the expected mode. Links are followed.
mode_t modeOf(const QString &path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// chmod is not subject to the file-creation mask, unlike the mode given when a file is created, so
// the tests get exactly the starting mode they name.
bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

// Qt Test runs each private slot as a test and, where a slot of the same name ending in _data
// exists, once per row of its table. The tests that touch the disk work in a QTemporaryDir of
// their own, which is deleted at the end of the function, so they do not depend on each other's
// files.
class TestFileSystemBase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The column names and types must match the QFETCH lines of kindTests. The dangling link is
    // the telling row: existence is asked of the link's target and is false, while the link itself
    // is still recognised.
    void kindTests_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("dir");
        QTest::addColumn<bool>("file");
        QTest::addColumn<bool>("symLink");
        QTest::newRow("regular file") << "file" << true << false << true << false;
        QTest::newRow("folder") << "folder" << true << true << false << false;
        QTest::newRow("link to a file") << "link" << true << false << true << true;
        QTest::newRow("dangling link") << "dangling" << false << false << false << true;
        QTest::newRow("missing") << "missing" << false << false << false << false;
    }

    void kindTests()
    {
        QFETCH(QString, kind);
        QFETCH(bool, exists);
        QFETCH(bool, dir);
        QFETCH(bool, file);
        QFETCH(bool, symLink);

        QTemporaryDir tmp;
        touch(tmp.filePath(QStringLiteral("file")));
        QVERIFY(QDir(tmp.path()).mkdir(QStringLiteral("folder")));
        QVERIFY(QFile::link(tmp.filePath(QStringLiteral("file")), tmp.filePath(QStringLiteral("link"))));
        // The first argument is the target, the second the link to create. "gone" is never made,
        // which leaves the link dangling.
        QVERIFY(QFile::link(tmp.filePath(QStringLiteral("gone")), tmp.filePath(QStringLiteral("dangling"))));

        const auto path = tmp.filePath(kind);
        // Without file information, and with file information for exactly this path.
        for (const auto &info : {QFileInfo(), QFileInfo(path)}) {
            // A default-constructed QFileInfo describes no path, so in the first round the answers
            // must come from the path itself. Both rounds must agree.
            QCOMPARE(FileSystem::fileExists(path, info), exists);
            QCOMPARE(FileSystem::isDir(path, info), dir);
            QCOMPARE(FileSystem::isFile(path, info), file);
            QCOMPARE(FileSystem::isSymLink(path, info), symLink);
            // Readable and writable can share the "exists" column because everything created above
            // belongs to the current user with default permissions. A dangling link counts as
            // neither, since there is no target to open.
            QCOMPARE(FileSystem::isReadable(path, info), exists);
            QCOMPARE(FileSystem::isWritable(path, info), exists);
        }
    }

    void fileInfoForTheSamePathIsReused()
    {
        QTemporaryDir tmp;
        const auto path = tmp.filePath(QStringLiteral("file"));
        touch(path);
        const QFileInfo info(path);
        // QFileInfo queries the disk when first asked and then keeps the answer. Both questions
        // have to be put before the file is removed, otherwise the cache would be filled
        // afterwards and report a missing file.
        QVERIFY(info.exists());
        QVERIFY(info.isFile());
        QVERIFY(QFile::remove(path));
        // The caller's cached answer stands for the same path; a fresh query sees the removal.
        QVERIFY(FileSystem::fileExists(path, info));
        QVERIFY(FileSystem::isFile(path, info));
        QVERIFY(!FileSystem::fileExists(path));
    }

    void fileInfoForAnotherSpellingIsIgnored_data()
    {
        QTest::addColumn<QString>("spelling");
        QTest::newRow("trailing slash") << "file/";
        QTest::newRow("other case") << "FILE";
    }

    // The file information is built from a different string than the path it is passed with, and
    // the helpers have to answer for the path. The "FILE" row needs a case-sensitive file system,
    // or the first check below fails.
    void fileInfoForAnotherSpellingIsIgnored()
    {
        QFETCH(QString, spelling);
        QTemporaryDir tmp;
        const auto path = tmp.filePath(QStringLiteral("file"));
        touch(path);
        const QFileInfo other(tmp.filePath(spelling));
        // The other spelling names no regular file here: used in place of the path it would answer false.
        QVERIFY(!other.isFile());
        QVERIFY(FileSystem::isFile(path, other));
        QVERIFY(FileSystem::fileExists(path, other));
    }

    // The whole last path component decides, in any letter case: "a/b/.SYNC-exclude.lst" matches
    // through its last part, "a/myexclude.lst" does not although it ends in a list name, and
    // "exclude.lst/x" is judged by "x". No files are created, so the answer must come from the
    // text alone.
    void isExcludeFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("excludeFile");
        QTest::newRow("folder list") << ".sync-exclude.lst" << true;
        QTest::newRow("user list, other case") << "Exclude.LST" << true;
        QTest::newRow("folder list below, other case") << "a/b/.SYNC-exclude.lst" << true;
        QTest::newRow("user list below") << "/home/u/.config/exclude.lst" << true;
        QTest::newRow("name ending in the list name") << "a/myexclude.lst" << false;
        QTest::newRow("system list name") << "sync-exclude.lst" << false;
        QTest::newRow("list name as folder") << "exclude.lst/x" << false;
    }

    void isExcludeFile()
    {
        QFETCH(QString, path);
        QFETCH(bool, excludeFile);
        QCOMPARE(FileSystem::isExcludeFile(path), excludeFile);
    }

    void simpleTests()
    {
        // Only the ending of the path text counts, and here letter case matters, unlike for the
        // exclude lists.
        QVERIFY(FileSystem::isLnkFile(QStringLiteral("a/b.lnk")));
        QVERIFY(!FileSystem::isLnkFile(QStringLiteral("a/b.LNK")));
        QVERIFY(!FileSystem::isLnkFile(QStringLiteral("a.lnk/b")));

        QTemporaryDir tmp;
        touch(tmp.filePath(QStringLiteral(".hidden")));
        touch(tmp.filePath(QStringLiteral("shown")));
        QVERIFY(FileSystem::isFileHidden(tmp.filePath(QStringLiteral(".hidden"))));
        QVERIFY(!FileSystem::isFileHidden(tmp.filePath(QStringLiteral("shown"))));

        // Inert on this platform.
        FileSystem::setFileHidden(tmp.filePath(QStringLiteral("shown")), true);
        QVERIFY(!FileSystem::isFileHidden(tmp.filePath(QStringLiteral("shown"))));
        QVERIFY(!FileSystem::isJunction(tmp.path()));
        QVERIFY(!FileSystem::isFileLocked(tmp.filePath(QStringLiteral("shown")), FileSystem::LockMode::Exclusive));
        QCOMPARE(FileSystem::longWinPath(QStringLiteral("/a/b")), QStringLiteral("/a/b"));
    }

    void lockModeIsRegistered()
    {
        // fromType works only for an enum known to Qt's meta-object system, so dropping that
        // registration already breaks the build here. The key count has to be updated whenever a
        // lock mode is added or removed.
        const auto lockEnum = QMetaEnum::fromType<FileSystem::LockMode>();
        QCOMPARE(lockEnum.keyCount(), 3);
        QCOMPARE(lockEnum.valueToKey(int(FileSystem::LockMode::SharedRead)), "SharedRead");
    }

    void rename()
    {
        QTemporaryDir tmp;
        const auto from = tmp.filePath(QStringLiteral("from"));
        const auto to = tmp.filePath(QStringLiteral("to"));
        touch(from, "one");
        QString error = QStringLiteral("stale");
        QVERIFY(FileSystem::rename(from, to, &error));
        QCOMPARE(readAll(to), QByteArray("one"));
        QVERIFY(!QFileInfo::exists(from));

        // Letter case only.
        const auto upper = tmp.filePath(QStringLiteral("TO"));
        QVERIFY(FileSystem::rename(to, upper));
        // Listing the folder shows the stored spelling and that "to" is gone. An existence check
        // on "TO" would also succeed on a file system that ignores case, even if nothing had been
        // renamed.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList {"TO"});
    }

    // The plain POSIX rename call silently replaces an existing target. This test pins down the
    // opposite: the call fails with an error text and both files keep their contents.
    void renameOntoExistingFileFails()
    {
        QTemporaryDir tmp;
        const auto from = tmp.filePath(QStringLiteral("from"));
        const auto to = tmp.filePath(QStringLiteral("to"));
        touch(from, "one");
        touch(to, "two");
        // An expected message must be announced before the call that logs it. If it never arrives,
        // the test fails, so this also requires the warning.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Error renaming file .* to .* failed: ")));
        QString error;
        QVERIFY(!FileSystem::rename(from, to, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readAll(from), QByteArray("one"));
        QCOMPARE(readAll(to), QByteArray("two"));
    }

    void remove()
    {
        QTemporaryDir tmp;
        const auto path = tmp.filePath(QStringLiteral("file"));
        touch(path);
        QString error;
        QVERIFY(FileSystem::remove(path, &error));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(error.isEmpty());
    }

    void removeMissingFile()
    {
        QTemporaryDir tmp;
        const auto path = tmp.filePath(QStringLiteral("missing"));
        // Each announcement uses up one matching message, so removing a missing file must log two
        // warnings: one ending in the "already deleted" text and one ending in the quoted path.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("has been already deleted$")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("missing\"$")));
        QString error;
        QVERIFY(!FileSystem::remove(path, &error));
        QVERIFY(!error.isEmpty());
    }

    void moveToTrash()
    {
        QTemporaryDir tmp;
        const auto dataHome = tmp.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(dataHome));
        const auto previous = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
        // A failing QVERIFY returns from the function at once, so the variable is put back by a
        // scope guard and not by a last statement. If it was unset before, it ends up empty, which
        // the XDG base directory rules treat the same way.
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", previous); });

        const auto folder = tmp.filePath(QStringLiteral("folder"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/inner")));
        const auto file = tmp.filePath(QStringLiteral("file"));
        touch(file, "trashed");

        QString error;
        QVERIFY2(FileSystem::moveToTrash(file, &error), qPrintable(error));
        QVERIFY2(FileSystem::moveToTrash(folder, &error), qPrintable(error));
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(readAll(dataHome + QStringLiteral("/Trash/files/file")), QByteArray("trashed"));
        // The inner folder must arrive as well, which shows that a folder is trashed with its
        // contents.
        QVERIFY(QFileInfo(dataHome + QStringLiteral("/Trash/files/folder/inner")).isDir());

        QVERIFY(!FileSystem::moveToTrash(tmp.filePath(QStringLiteral("missing")), &error));
        QVERIFY(!error.isEmpty());
    }

    void moveToTrashDescribesEachItem()
    {
        // The data folder does not exist yet: the trash is made in it, for the user alone.
        QTemporaryDir tmp;
        const auto dataHome = tmp.filePath(QStringLiteral("new/data"));
        const auto previous = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", previous); });

        // The space and the percent sign are chosen because both must be encoded in the Path
        // entry, while the trashed file keeps its plain name.
        const auto first = tmp.filePath(QStringLiteral("a b/name %.txt"));
        QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("a b"))));
        touch(first, "first");
        QString error;
        QVERIFY2(FileSystem::moveToTrash(first, &error), qPrintable(error));
        // Creates the same path again with other contents, so the second item collides with the
        // first in the trash. It must become "name %.txt.2", with the number after the whole name,
        // and leave "first" untouched.
        touch(first, "second");
        QVERIFY2(FileSystem::moveToTrash(first, &error), qPrintable(error));

        const QString trash = dataHome + QStringLiteral("/Trash");
        QCOMPARE(QFileInfo(trash).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        QCOMPARE(readAll(trash + QStringLiteral("/files/name %.txt")), QByteArray("first"));
        QCOMPARE(readAll(trash + QStringLiteral("/files/name %.txt.2")), QByteArray("second"));
        const QByteArray info = readAll(trash + QStringLiteral("/info/name %.txt.2.trashinfo"));
        // The slash is exempt from encoding so the path keeps its shape: "a b/name %.txt" turns
        // into "a%20b/name%20%25.txt". The next check confirms this expected value before it is
        // used to judge the file.
        const QByteArray path = QUrl::toPercentEncoding(QFileInfo(first).absoluteFilePath(), "/");
        QVERIFY2(path.contains("a%20b/name%20%25.txt"), path.constData());
        // The path is escaped so that characters such as the dot match literally. Its "%20" does
        // not disturb arg(), which looks for place markers in the template and not in the text it
        // inserts. The anchors allow no further lines, and the date carries no time zone.
        const QRegularExpression format(
            QStringLiteral("^\\[Trash Info\\]\nPath=%1\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n$")
                .arg(QRegularExpression::escape(QString::fromLatin1(path))));
        QVERIFY2(format.match(QString::fromUtf8(info)).hasMatch(), info.constData());
    }

    void moveToTrashWithoutUsableTrashKeepsTheItem()
    {
        // A data folder that is a file leaves no room for a trash: the item stays where it was, and
        // nothing appears elsewhere (the working folder in particular).
        QTemporaryDir tmp;
        const auto blocker = tmp.filePath(QStringLiteral("data"));
        touch(blocker, "");
        const auto previous = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(blocker));
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", previous); });
        const QString workingFolder = QDir::currentPath();
        // Makes the temporary folder the working folder, so a trash created under a relative path
        // would land there and show up in the listing below.
        QVERIFY(QDir::setCurrent(tmp.path()));
        // Guards run in reverse order of declaration: the working folder is restored first, then
        // the variable, and only then is the temporary folder deleted, so the process is never
        // left standing in a removed folder.
        const auto back = qScopeGuard([&] { QDir::setCurrent(workingFolder); });

        const auto file = tmp.filePath(QStringLiteral("kept.txt"));
        touch(file, "kept");
        QString error;
        QVERIFY(!FileSystem::moveToTrash(file, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readAll(file), QByteArray("kept"));
        // Hidden entries are listed too, so a dot-named trash folder would be noticed. The default
        // order is by name, which fixes the order of the expected list.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({QStringLiteral("data"), QStringLiteral("kept.txt")}));
    }

    // Making a file read-only clears all write bits; making it writable adds those of 0222 that
    // the mask leaves, and the owner's. With mask 002 that is 0220, so 0444 becomes 0664; with 077
    // it is 0200, giving 0644. Read and execute bits stay, as 0775, 0555, 0755 shows.
    void readOnlyUnderFileCreationMask_data()
    {
        QTest::addColumn<QByteArray>("mask");
        QTest::addColumn<int>("initialMode");
        QTest::addColumn<int>("readOnlyMode");
        QTest::addColumn<int>("writableMode");
        QTest::newRow("022: owner") << QByteArray("022") << 0666 << 0444 << 0644;
        QTest::newRow("002: owner and group") << QByteArray("002") << 0666 << 0444 << 0664;
        QTest::newRow("000: everybody") << QByteArray("000") << 0666 << 0444 << 0666;
        QTest::newRow("077: owner") << QByteArray("077") << 0666 << 0444 << 0644;
        QTest::newRow("other bits kept") << QByteArray("022") << 0775 << 0555 << 0755;
    }

    // The default write permissions are taken from the mask once per process: each row runs in a
    // child process that sets its mask first.
    void readOnlyUnderFileCreationMask()
    {
        QFETCH(QByteArray, mask);
        QFETCH(int, initialMode);
        QFETCH(int, readOnlyMode);
        QFETCH(int, writableMode);
        if (!TestHelpers::isChildRun()) {
            // The mask travels as text and is parsed in base 8 by the child, so "022" means octal
            // 022. The parent only reports the outcome, where an empty string stands for success,
            // and returns before the checks.
            const QString failure = TestHelpers::runCurrentTestInChild(QStringLiteral("MERRIXDESK_TEST_UMASK"), mask);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            return;
        }
        ::umask(mode_t(qgetenv("MERRIXDESK_TEST_UMASK").toUInt(nullptr, 8)));

        QTemporaryDir tmp;
        const auto path = tmp.filePath(QStringLiteral("file"));
        touch(path);
        // The file was just created under the row's mask, so its mode varies from row to row until
        // it is set explicitly.
        QVERIFY(setMode(path, mode_t(initialMode)));
        FileSystem::setFileReadOnly(path, true);
        QCOMPARE(modeOf(path), mode_t(readOnlyMode));
        FileSystem::setFileReadOnly(path, false);
        QCOMPARE(modeOf(path), mode_t(writableMode));

        // A later mask does not change the permissions granted.
        ::umask(0);
        // Going through read-only first removes the write bits, so the second call has to grant
        // them anew. If the mask were read again, the 022 row would now end at 0666 instead of
        // 0644.
        FileSystem::setFileReadOnly(path, true);
        FileSystem::setFileReadOnly(path, false);
        QCOMPARE(modeOf(path), mode_t(writableMode));
    }

    // "changed" is the expected return value. Asking for writable does nothing once the owner can
    // write, so 0664 and 0646 stay exactly as they are. Asking for read-only reports a change even
    // when the file is already at 0444.
    void readOnlyWeak_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("changed");
        QTest::newRow("writable stays as it is") << 0664 << false << false;
        QTest::newRow("others' write bit stays") << 0646 << false << false;
        QTest::newRow("read-only made writable") << 0444 << false << true;
        QTest::newRow("made read-only") << 0664 << true << true;
        QTest::newRow("read-only again") << 0444 << true << true;
    }

    void readOnlyWeak()
    {
        QFETCH(int, mode);
        QFETCH(bool, readOnly);
        QFETCH(bool, changed);
        QTemporaryDir tmp;
        const auto path = tmp.filePath(QStringLiteral("file"));
        touch(path);
        QVERIFY(setMode(path, mode_t(mode)));
        QCOMPARE(FileSystem::setFileReadOnlyWeak(path, readOnly), changed);
        // For a file made writable only the owner's bit is checked, because the group and other
        // bits depend on the mask this process was started with.
        const auto after = modeOf(path);
        if (!changed)
            QCOMPARE(after, mode_t(mode));
        else if (readOnly)
            QCOMPARE(after & 0222, mode_t(0));
        else
            QVERIFY(after & S_IWUSR);
    }

    void folderMinimumPermissions()
    {
        QTemporaryDir tmp;
        const auto folder = tmp.filePath(QStringLiteral("folder"));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(setMode(folder, 0755));
        // Not merely a lower bound: the permissions of group and others are taken away, so 0755
        // becomes 0700.
        FileSystem::setFolderMinimumPermissions(folder);
        QCOMPARE(modeOf(folder), mode_t(0700));
    }

    void openAndSeek()
    {
        QTemporaryDir tmp;
        const auto path = tmp.filePath(QStringLiteral("file"));
        touch(path, "0123456789");
        QFile file(path);
        // Starts with leftover text to prove that a successful call clears it. That also leaves
        // the string empty for the failing call further down, whose message can then only be its
        // own.
        QString error = QStringLiteral("stale");
        // Offset 4 skips "0123", so reading goes on from "456789".
        QVERIFY(FileSystem::openAndSeekFileSharedRead(&file, &error, 4));
        QVERIFY(error.isEmpty());
        QCOMPARE(file.readAll(), QByteArray("456789"));

        QFile missing(tmp.filePath(QStringLiteral("missing")));
        QVERIFY(!FileSystem::openAndSeekFileSharedRead(&missing, &error, 0));
        QVERIFY(!error.isEmpty());
    }

    // A path is accepted when it is not empty and every part between slashes is neither empty, "."
    // nor "..". "A/..b/c..d/.e" passes because its parts merely contain dots. A leading, doubled
    // or trailing slash yields an empty part, and "A/.." is refused even though it would not climb
    // above the start.
    void safeRelativePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("safe");

        QTest::newRow("file") << "f.txt" << true;
        QTest::newRow("nested") << "A/B/f.txt" << true;
        QTest::newRow("dots in names") << "A/..b/c..d/.e" << true;
        // The backslash separates nothing on this platform, so this is a single part that happens
        // to contain dots.
        QTest::newRow("backslash is a name character") << "a\\..\\b" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("parent") << "../f" << false;
        QTest::newRow("parent inside") << "A/../../f" << false;
        QTest::newRow("parent at the end") << "A/.." << false;
        QTest::newRow("current") << "A/./f" << false;
        QTest::newRow("empty segment") << "A//f" << false;
        QTest::newRow("trailing slash") << "A/f/" << false;
        // Assembled from pieces because a plain string literal converted to QString would end at
        // the NUL, leaving just "A/f", which is acceptable. System calls taking C strings would
        // cut the name in the same place.
        QTest::newRow("NUL") << QString(QStringLiteral("A/f") + QChar(0) + QStringLiteral(".txt")) << false;
    }

    void safeRelativePaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, safe);
        QCOMPARE(FileSystem::isSafeRelativePath(path), safe);
    }

    // The last column holds the complete expected warning, or nothing when the call must stay
    // quiet. A separator is added only if the folder does not already end in a slash or backslash;
    // the name is never trimmed, hence "a//b".
    void joinPath_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("joined");
        QTest::addColumn<QString>("warning");
        QTest::newRow("plain") << "a"
                               << "b"
                               << "a/b"
                               << "";
        QTest::newRow("trailing slash") << "a/"
                                        << "b"
                                        << "a/b"
                                        << "";
        QTest::newRow("trailing backslash") << "a\\"
                                            << "b"
                                            << "a\\b"
                                            << "";
        QTest::newRow("leading slash kept") << "a"
                                            << "/b"
                                            << "a//b"
                                            << "";
        QTest::newRow("empty folder") << ""
                                      << "b"
                                      << "b"
                                      << "joinPath called with an empty path; returning file= \"b\"";
        QTest::newRow("empty name") << "a"
                                    << ""
                                    << "a"
                                    << "joinPath called with an empty file; returning path= \"a\"";
    }

    void joinPath()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, joined);
        QFETCH(QString, warning);
        // Announced only for rows that expect a warning, since an announced message that never
        // comes fails the test.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        QCOMPARE(FileSystem::joinPath(folder, name), joined);
    }

    // Mode bits do not bind root: the failures are provoked in a child process that runs as an
    // unprivileged user and refuses to pass when it is still root.
    void cannotWrite()
    {
        QTemporaryDir tmp;
        MERRIXDESK_RUN_UNPRIVILEGED(tmp.path());
        QVERIFY2(::geteuid() != 0, "the checks below mean nothing for root");
        // From here on the checks work in the folder named by this environment variable, not in
        // the local tmp.
        const auto folder = qEnvironmentVariable(TestHelpers::unprivilegedFolderVariable);
        const QString path = folder + QStringLiteral("/file");
        touch(path, "kept");

        FileSystem::setFileReadOnly(path, true);
        QVERIFY(!FileSystem::isWritable(path));
        QFile readOnly(path);
        // Tries a real open besides asking isWritable, so the mode must actually keep the system
        // from granting access.
        QVERIFY(!readOnly.open(QIODevice::WriteOnly | QIODevice::Append));
        FileSystem::setFileReadOnly(path, false);
        QVERIFY(FileSystem::isWritable(path));
        QFile writable(path);
        // Append keeps the contents. Opening with WriteOnly alone would truncate the file, and the
        // final comparison with "kept" would fail.
        QVERIFY(writable.open(QIODevice::WriteOnly | QIODevice::Append));
        writable.close();

        // With no permission bits at all, even the owner is refused.
        QVERIFY(setMode(path, 0));
        QFile unreadable(path);
        QString error;
        QVERIFY(!FileSystem::openAndSeekFileSharedRead(&unreadable, &error, 0));
        QVERIFY(!error.isEmpty());
        QVERIFY(!FileSystem::isReadable(path));
        // Gives the file normal access again, so the failures that follow can come only from the
        // folder, and the contents can be read at the end.
        QVERIFY(setMode(path, 0644));

        // A read-only folder: nothing in it can be removed or renamed.
        QVERIFY(setMode(folder, 0555));
        // Emptied before each failing call, so that a non-empty string afterwards must come from
        // that call and not from an earlier one.
        error.clear();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("file\"$")));
        QVERIFY(!FileSystem::remove(path, &error));
        QVERIFY(!error.isEmpty());
        error.clear();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error renaming file")));
        QVERIFY(!FileSystem::rename(path, folder + QStringLiteral("/renamed"), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!FileSystem::isWritable(folder));
        // Write permission is returned so that the folder's entries can be deleted again.
        QVERIFY(setMode(folder, 0755));
        QCOMPARE(readAll(path), QByteArray("kept"));
    }
};

// Runs the tests with a core application only, so no display is needed. The generated moc file is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFileSystemBase)
#include "testfilesystembase.moc"
