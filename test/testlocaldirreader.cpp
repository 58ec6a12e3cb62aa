// The local directory reader: listing, folders deeper than a path the system takes, typing of
// entries, names as stored on disk, permission flags, entries that cannot be examined, and setting
// modification times.
#include "localfolderfaults.h"
#include "vfsoff.h"
#include "vio/tirvo_vio_local.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TirvoEnums;

namespace {

using Records = QList<std::shared_ptr<tirvo_file_stat_t>>;

// Every entry of a folder, in listing order.
Records listFolder(const QByteArray &folder, Qiv::Vfs *vfs = nullptr, bool checkPermissions = false)
{
    // A folder that cannot be opened gives an empty list, just as an empty one does, so callers
    // check the number of records before they use the first.
    Records records;
    tirvo_vio_handle_t *handle = tirvo_vio_local_opendir(QFile::decodeName(folder));
    if (!handle)
        return records;
    // A null record marks both the end of the folder and a failed read, and errno alone tells them
    // apart. It is cleared before each read, since the work in between may leave a value behind.
    errno = 0;
    while (auto record = tirvo_vio_local_readdir(handle, vfs, checkPermissions)) {
        records.append(std::move(record));
        errno = 0;
    }
    // Saved before the handle is closed, because closing may overwrite errno.
    const int readError = errno;
    const int closeResult = tirvo_vio_local_closedir(handle);
    // A failure is only logged. The records read up to that point are still returned, so a test
    // notices it through its own comparisons.
    if (readError != 0 || closeResult != 0)
        qWarning() << "listing" << folder << "ended with errno" << readError << "close" << closeResult;
    return records;
}

// The checks return from this helper alone: a failure marks the running test as failed, but the
// caller continues. An existing file is emptied first, and with no content the expected write
// result is 0.
void createFile(const QByteArray &path, const QByteArray &content = QByteArray())
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
    QCOMPARE(::close(fd), 0);
}

// A Vfs that types names with its suffix as virtual files and records what it was shown.
class SuffixVfs : public Qiv::VfsOff
{
public:
    // Called with the folder's path as a NUL-terminated string in statData. The folder is recorded
    // before the suffix is tested, so declined entries count too. Returning false leaves the
    // typing to the reader.
    bool statTypeVirtualFile(tirvo_file_stat_s *stat, void *statData) override
    {
        folders.append(QByteArray(static_cast<const char *>(statData)));
        if (!stat->name.endsWith(".mdvirt"))
            return false;
        stat->type = ItemTypeVirtualFile;
        return true;
    }
    QList<QByteArray> folders;
};

// Runs the check in a child process with the rights of an unprivileged user, so that file modes
// are enforced even when the tests run as root. Returns the child's exit code.
int runUnprivileged(const std::function<bool()> &check)
{
    // The exit codes keep the outcomes apart: 0 when the check holds, 1 when it does not, 2 when
    // the rights could not be dropped. A failed fork or a child ended by a signal gives -1, so
    // callers compare with 0.
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // The groups go first and the user last, because after setuid the process may no longer
        // change its groups. A run that is not root keeps its own user. The child leaves through
        // _exit so that it does not run the exit handlers or flush the buffers inherited from the
        // test process.
        if (::geteuid() == 0) {
            const passwd *nobody = ::getpwnam("nobody");
            if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0
                || ::setuid(nobody->pw_uid) != 0)
                ::_exit(2);
        }
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

// Qt Test calls init() before each test function and each data row, so no row sees files of
// another. Expected values come from the row or from lstat on the same entry.
class TestLocalDirReader : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    QByteArray _folder; // encoded path of a fresh folder for each test

private Q_SLOTS:
    // Permissions has one hexadecimal digit each for owner, user, group and others, so 0x7755
    // corresponds to mode 0755. A temporary folder starts out open to its owner alone.
    void init()
    {
        // Destroying the object removes the previous test's folder. A new one must be built in the
        // same storage at once, since the member is destroyed again together with the test object.
        _dir.~QTemporaryDir();
        new (&_dir) QTemporaryDir;
        QVERIFY(_dir.isValid());
        // Reachable by the unprivileged user of the permission tests.
        QVERIFY(QFile::setPermissions(_dir.path(), QFileDevice::Permissions(0x7755)));
        _folder = QFile::encodeName(_dir.path());
    }

    void emptyFolder()
    {
        tirvo_vio_handle_t *handle = tirvo_vio_local_opendir(_dir.path());
        QVERIFY(handle);
        errno = 0;
        // The first read already reports the end, so the folder's own "." and ".." entries are not
        // handed out.
        QVERIFY(!tirvo_vio_local_readdir(handle, nullptr, false));
        QCOMPARE(errno, 0);
        QCOMPARE(tirvo_vio_local_closedir(handle), 0);
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<int>("error");
        QTest::newRow("missing") << QStringLiteral("missing") << ENOENT;
        QTest::newRow("a file") << QStringLiteral("file") << ENOTDIR;
    }

    void openFailures()
    {
        QFETCH(QString, relative);
        QFETCH(int, error);
        // Created for both rows, though only the second opens it. For the first, the folder is not
        // empty but lacks the name asked for.
        createFile(_folder + "/file");
        errno = 0;
        QVERIFY(!tirvo_vio_local_opendir(_dir.filePath(relative)));
        QCOMPARE(errno, error);
    }

    // A folder whose path is longer than the system takes is opened piece by piece and listed like
    // any other.
    void folderDeeperThanAPath_data()
    {
        QTest::addColumn<qsizetype>("minimumLength");
        // PATH_MAX counts the terminating NUL, so a path of that many bytes is already too long.
        // The casts give the values the column's exact type, which QFETCH insists on.
        QTest::newRow("just beyond") << qsizetype(PATH_MAX);
        QTest::newRow("three times") << qsizetype(3 * PATH_MAX);
    }

    void folderDeeperThanAPath()
    {
        QFETCH(qsizetype, minimumLength);
        // Set up before the tree is built, so that it also runs when a later check returns early
        // and leaves a partial tree.
        const auto removeTree = qScopeGuard([this] { QVERIFY(TestHelpers::removeDeepContents(_dir.path())); });
        const QString file = TestHelpers::makeDeepTree(_dir.path(), minimumLength, "deep.txt", "deep");
        QVERIFY(!file.isEmpty());
        // The helper's result is relative to the temporary folder. Cutting the 9 characters of
        // "/deep.txt" leaves the innermost folder, which filePath() then makes absolute.
        const QString folder = _dir.filePath(file.chopped(int(qstrlen("/deep.txt"))));
        QVERIFY(QFile::encodeName(folder).size() > minimumLength);

        const Records records = listFolder(QFile::encodeName(folder));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first()->name, QByteArray("deep.txt"));
        QCOMPARE(records.first()->type, ItemTypeFile);
        QCOMPARE(records.first()->size, 4);
    }

    // Links are expected as links whatever they point to, so a target that is a folder or does not
    // exist makes no difference. A socket shares their type, while a fifo is to be skipped.
    void entryKinds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("type");
        QTest::newRow("file") << QStringLiteral("file") << int(ItemTypeFile);
        QTest::newRow("folder") << QStringLiteral("folder") << int(ItemTypeDirectory);
        QTest::newRow("link to a folder") << QStringLiteral("link to folder") << int(ItemTypeSoftLink);
        QTest::newRow("link to a file") << QStringLiteral("link to file") << int(ItemTypeSoftLink);
        QTest::newRow("dangling link") << QStringLiteral("dangling link") << int(ItemTypeSoftLink);
        QTest::newRow("socket") << QStringLiteral("socket") << int(ItemTypeSoftLink);
        QTest::newRow("fifo") << QStringLiteral("fifo") << int(ItemTypeSkip);
    }

    void entryKinds()
    {
        QFETCH(QString, kind);
        QFETCH(int, type);
        const QByteArray target = _folder + "/target";
        QVERIFY(::mkdir(target.constData(), 0755) == 0);
        createFile(target + "/file", "12345");
        const QByteArray entry = target + "/entry";

        if (kind == QLatin1String("file")) {
            createFile(entry, "hello");
        } else if (kind == QLatin1String("folder")) {
            QCOMPARE(::mkdir(entry.constData(), 0755), 0);
        } else if (kind == QLatin1String("link to folder")) {
            QCOMPARE(::symlink(_folder.constData(), entry.constData()), 0);
        } else if (kind == QLatin1String("link to file")) {
            QCOMPARE(::symlink(QByteArray(target + "/file").constData(), entry.constData()), 0);
        } else if (kind == QLatin1String("dangling link")) {
            QCOMPARE(::symlink("nowhere", entry.constData()), 0);
        } else if (kind == QLatin1String("socket")) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QVERIFY(fd >= 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            // The comparison is strict to leave room for the terminating NUL, and it must come
            // first because qstrcpy does not check the size of its destination.
            QVERIFY(size_t(entry.size()) < sizeof(address.sun_path));
            qstrcpy(address.sun_path, entry.constData());
            // Binding creates the entry in the file system. It stays there after the descriptor is
            // closed, so the listing still finds it.
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
            ::close(fd);
        } else {
            QCOMPARE(::mkfifo(entry.constData(), 0644), 0);
        }

        const Records records = listFolder(target);
        QCOMPARE(records.size(), 2);
        // The system promises no order for the entries, so the one under test is looked up by name
        // beside "file".
        const auto found = std::find_if(
            records.cbegin(), records.cend(), [](const auto &record) { return record->name == "entry"; });
        QVERIFY(found != records.cend());
        const tirvo_file_stat_t &record = **found;
        QCOMPARE(int(record.type), type);

        struct stat sb;
        // lstat describes the link itself, as the record must. For the dangling link the size is
        // 7, the length of "nowhere", where stat would fail.
        QCOMPARE(::lstat(entry.constData(), &sb), 0);
        QCOMPARE(record.inode, uint64_t(sb.st_ino));
        QCOMPARE(record.size, int64_t(sb.st_size));
        QCOMPARE(record.modtime, int64_t(sb.st_mtime));
        QVERIFY(!record.is_hidden);
        QVERIFY(!record.is_permissions_invalid);

        // A single path is examined the same way.
        tirvo_file_stat_t single;
        QCOMPARE(tirvo_vio_local_stat(QFile::decodeName(entry), &single, false), 0);
        QCOMPARE(int(single.type), type);
        QCOMPARE(single.inode, record.inode);
        // The caller already knows the path, so the name is filled in by listing only.
        QVERIFY(single.name.isEmpty());
    }

    void namesKeepTheirBytes_data()
    {
        QTest::addColumn<QByteArray>("name");
        // The first two rows look alike on screen but differ in bytes: "e" followed by a combining
        // accent, cc 81, against the single character c3 a9. Normalizing either one would fail the
        // comparison. The bytes ff and fe never occur in UTF-8.
        QTest::newRow("decomposed") << QByteArray("cafe\xcc\x81.txt");
        QTest::newRow("precomposed") << QByteArray("caf\xc3\xa9.txt");
        QTest::newRow("not UTF-8") << QByteArray("bad\xff\xfe.txt");
    }

    void namesKeepTheirBytes()
    {
        QFETCH(QByteArray, name);
        const QByteArray path = _folder + '/' + name;
        createFile(path, "x");
        const auto removeFile = qScopeGuard([&path] { ::unlink(path.constData()); }); // Qt cannot name it

        const Records records = listFolder(_folder);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first()->name, name);
        // Examined under the name as stored: a changed spelling would find no file.
        QCOMPARE(int(records.first()->type), int(ItemTypeFile));
        QCOMPARE(records.first()->size, int64_t(1));

        // A single path is handed over as text, which only a valid encoding can carry.
        const QString text = QString::fromUtf8(name);
        // Decoding replaces invalid bytes with U+FFFD, so encoding again gives other bytes than
        // "bad\xff\xfe.txt" and that row ends here. Both accented names survive the round trip and
        // go on.
        if (text.toUtf8() != name)
            return;
        tirvo_file_stat_t record;
        QCOMPARE(tirvo_vio_local_stat(QFile::decodeName(_folder) + u'/' + text, &record, false), 0);
        QCOMPARE(int(record.type), int(ItemTypeFile));
    }

    void dotNamesAreNotHidden()
    {
        // No file system here carries a hidden flag; names are judged by the exclusion rules.
        createFile(_folder + "/.hidden");
        const Records records = listFolder(_folder);
        QCOMPARE(records.size(), 1);
        QVERIFY(!records.first()->is_hidden);
    }

    // The deciding bit is write access for others: 0602 has it and is invalid, while 0660 lets
    // only the group write and is accepted. The last row shows that 0666 passes unnoticed when no
    // check is asked for.
    void permissionsValidity_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("check");
        QTest::addColumn<bool>("invalid");
        QTest::newRow("0666 checked") << 0666 << true << true;
        QTest::newRow("0602 checked") << 0602 << true << true;
        QTest::newRow("0644 checked") << 0644 << true << false;
        QTest::newRow("0660 checked") << 0660 << true << false;
        QTest::newRow("0666 unchecked") << 0666 << false << false;
    }

    void permissionsValidity()
    {
        QFETCH(int, mode);
        QFETCH(bool, check);
        QFETCH(bool, invalid);
        const QByteArray file = _folder + "/file";
        createFile(file);
        // The mode given to open is reduced by the umask, while chmod sets exactly the bits of the
        // row.
        QCOMPARE(::chmod(file.constData(), mode_t(mode)), 0);

        const Records records = listFolder(_folder, nullptr, check);
        QCOMPARE(records.size(), 1);
        QCOMPARE(bool(records.first()->is_permissions_invalid), invalid);

        // Examining again with the check clears a bit that no longer holds; without it the bit is kept.
        tirvo_file_stat_t record;
        record.is_permissions_invalid = true;
        QCOMPARE(tirvo_vio_local_stat(QFile::decodeName(file), &record, check), 0);
        QCOMPARE(bool(record.is_permissions_invalid), check ? invalid : true);
    }

    void unreadableFolder()
    {
        const QByteArray folder = _folder + "/locked";
        QCOMPARE(::mkdir(folder.constData(), 0755), 0);
        createFile(folder + "/inside");
        // For others 0311 leaves only the execute bit, and for an owner who is not root write and
        // execute. Neither may read the names, so opening fails with EACCES either way.
        QCOMPARE(::chmod(folder.constData(), 0311), 0); // may be entered, not listed

        const int result = runUnprivileged([&folder] {
            errno = 0;
            return !tirvo_vio_local_opendir(QFile::decodeName(folder)) && errno == EACCES;
        });
        QCOMPARE(result, 0);
    }

    void entriesThatCannotBeExamined()
    {
        const QByteArray folder = _folder + "/listonly";
        QCOMPARE(::mkdir(folder.constData(), 0755), 0);
        createFile(folder + "/inside", "data");
        // Read permission without execute gives out the names but refuses access to the entries
        // behind them. The file has to exist before this, since an owner who is not root could not
        // create it afterwards.
        QCOMPARE(::chmod(folder.constData(), 0644), 0); // may be listed, not entered

        // The result travels back as a plain bool, because a QCOMPARE failing in the child would
        // be recorded in the child's copy of the test state, not in the parent's.
        const int result = runUnprivileged([&folder] {
            // Still listed, but typed to be skipped.
            const Records records = listFolder(folder);
            if (records.size() != 1 || records.first()->name != "inside" || records.first()->type != ItemTypeSkip)
                return false;
            // A single path that cannot be examined leaves the record as it was.
            tirvo_file_stat_t record;
            record.size = 42;
            errno = 0;
            // The call stands first so that errno is read right after it. The type was not set
            // above, so the last comparison relies on a new record starting as ItemTypeSkip.
            return tirvo_vio_local_stat(QFile::decodeName(folder + "/inside"), &record, true) == -1 && errno == EACCES
                && record.size == 42 && record.type == ItemTypeSkip;
        });
        QCOMPARE(result, 0);
    }

    void statOfMissingPath()
    {
        tirvo_file_stat_t record;
        record.size = 7;
        // Set to something other than the initial ItemTypeSkip, so that a record reset by the
        // failing call would be noticed.
        record.type = ItemTypeFile;
        errno = 0;
        QCOMPARE(tirvo_vio_local_stat(_dir.filePath(QStringLiteral("missing")), &record, true), -1);
        QCOMPARE(errno, ENOENT);
        QCOMPARE(record.size, int64_t(7));
        QCOMPARE(int(record.type), int(ItemTypeFile));
    }

    void vfsTypesVirtualFiles()
    {
        createFile(_folder + "/doc.txt.mdvirt");
        createFile(_folder + "/plain.txt");
        SuffixVfs vfs;
        const Records records = listFolder(_folder, &vfs);
        QCOMPARE(records.size(), 2);
        for (const auto &record : records) {
            const int expected = record->name.endsWith(".mdvirt") ? ItemTypeVirtualFile : ItemTypeFile;
            QCOMPARE(int(record->type), expected);
        }
        // One call for each of the two entries, both with the folder's path without a trailing
        // slash, so the result does not depend on the listing order. The outer parentheses keep
        // the comma from splitting the macro's arguments.
        QCOMPARE(vfs.folders, (QList<QByteArray> {_folder, _folder}));
    }

    void setModificationTime()
    {
        const QByteArray file = _folder + "/file";
        createFile(file);
        // Far enough in the past not to be mistaken for the time the file was created. The one
        // value is expected as both modification and access time.
        const int64_t time = 1600000000;
        QCOMPARE(c_utimes(QFile::decodeName(file), time), 0);
        struct stat sb;
        QCOMPARE(::lstat(file.constData(), &sb), 0);
        QCOMPARE(int64_t(sb.st_mtime), time);
        QCOMPARE(int64_t(sb.st_atime), time);

        errno = 0;
        QCOMPARE(c_utimes(_dir.filePath(QStringLiteral("missing")), time), -1);
        QCOMPARE(errno, ENOENT);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestLocalDirReader)
#include "testlocaldirreader.moc"
