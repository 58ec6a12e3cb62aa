// The socket API's transport on a real local socket: where it listens and who may connect, the line
// protocol, the announcements of sync roots, status queries and pushes, the texts and the version,
// and connections that go away while the server works or is torn down.
#include "config/theme.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "messageboxanswer.h"
#include "platform/socketfile.h"
#include "socketapi/socketapi.h"
#include "socketapi/socketlistener.h"
#include "socketapiclient.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTranslator>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qiv;
using namespace FolderTest;

namespace {

// The full reply expected to a VERSION request: the prefix, the theme's version and a fixed 1.1,
// joined by colons. It is built from the theme so that a new program version needs no change in
// the tests.
QString versionLine()
{
    return QStringLiteral("VERSION:") + Theme::instance()->version() + QStringLiteral(":1.1");
}

/// The sync root as the socket API writes it: the folder path without its trailing slash.
QString root(const Folder *folder)
{
    // The last character is dropped without a check, so this relies on a path that ends in a
    // slash: "/s/f/" becomes "/s/f".
    return folder->path().chopped(1);
}

// Type and permission bits of the item itself; lstat does not follow a symbolic link. A failed
// call gives 0, which can never pass for a socket or for mode 0700, but does pass a test that
// certain bits are unset.
mode_t modeOf(const QString &path)
{
    // The keyword struct is needed because the function of the same name hides the type.
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

/// A language that translates one text of the socket API.
class GermanMenuTitles : public QTranslator
{
public:
    // The base class reports itself empty as long as no translation file is loaded, and
    // installTranslator() returns false for an empty translator.
    [[nodiscard]] bool isEmpty() const override { return false; }
    // Qt asks the installed translators in turn until one gives a string that is not null.
    [[nodiscard]] QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // The context is the class name with its namespace. The views compare the characters,
        // where comparing the plain pointers would compare addresses.
        if (QByteArrayView(context) == "Qiv::SocketApi" && QByteArrayView(sourceText) == "Share options")
            return QStringLiteral("Freigabeoptionen");
        // A null string means that this translator has no text, so Qt falls back to the source
        // text and the rest stays English.
        return {};
    }
};

} // namespace

// Tests that need folders or a complete server build a FolderFixture as a local variable and
// declare their clients after it, so the clients are destroyed first and the server last. These
// fixtures use the same socket path, so one must be gone before the next begins. Tests about the
// path itself create a SocketApi directly, with null for the folder manager and a path in a
// temporary folder.
class TestSocketApi : public QObject
{
    Q_OBJECT

    TestRuntimeFolder _runtimeDir;

    [[nodiscard]] QString socketPath() const { return _runtimeDir.socketPath(); }

private Q_SLOTS:
    // Qt Test runs this before the other slots and skips them if it fails, so no test runs without
    // the runtime folder.
    void initTestCase() { QVERIFY(_runtimeDir.install()); }

    // Transport

    void listensInAPrivateFolder()
    {
        FolderFixture fixture;
        QCOMPARE(fixture.socketApi.get()->serverPath(), socketPath());
        // The mask 07777 drops the file type but keeps the set-id and sticky bits, so the mode
        // must be exactly 0700.
        QCOMPARE(modeOf(_runtimeDir.filePath(QStringLiteral("merrixdesk"))) & 07777, mode_t(0700));
        // This has to come before the check of the permission bits: for a missing file modeOf()
        // gives 0, and the next line alone would pass.
        QVERIFY(S_ISSOCK(modeOf(socketPath())));
        QCOMPARE(modeOf(socketPath()) & 0077, mode_t(0));
    }

    // Two halves: an existing folder that others can read is turned down and not repaired, and a
    // folder that does not exist yet is created with the right mode.
    void refusesAFolderOpenToOthers()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("open"));
        QVERIFY(QDir().mkdir(folder));
        // The bits are set explicitly because a strict umask may have made the new folder private.
        // They are added to the present ones, so the owner keeps access.
        QVERIFY(
            QFile::setPermissions(folder, QFile::permissions(folder) | QFileDevice::ReadOther | QFileDevice::ExeOther));
        QString error;
        QVERIFY(!preparePrivateSocketFolder(folder, &error));
        // The message has to name the folder, or the user could not tell which one to correct.
        QVERIFY(error.contains(folder));
        // Neither "a" nor "b" exists, so the parent has to be created as well.
        const QString made = dir.filePath(QStringLiteral("a/b"));
        QVERIFY(preparePrivateSocketFolder(made, &error));
        QCOMPARE(modeOf(made) & 07777, mode_t(0700));
    }

    // Without XDG_RUNTIME_DIR the socket lives in a private folder below the home folder; a folder
    // of another user is refused like one open to others.
    void fallbackFolderBelowHome()
    {
        // Both variables belong to the whole process and are saved here to be put back below.
        const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray home = qgetenv("HOME");
        QTemporaryDir newHome;
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("HOME", QFile::encodeName(newHome.path()));
        // The environment matters just during this call. It is restored before the first
        // comparison, because a failing QCOMPARE returns from the function at once and would leave
        // the later tests with the wrong folders.
        const QUrl url = socketApiSocketUrl();
        qputenv("XDG_RUNTIME_DIR", runtimeDir);
        qputenv("HOME", home);
        QCOMPARE(url, QUrl::fromLocalFile(newHome.filePath(QStringLiteral(".cache/merrixdesk/run/s"))));
        // Nothing in the test creates this folder, so its mode also shows that asking for the
        // address creates it.
        QCOMPARE(modeOf(newHome.filePath(QStringLiteral(".cache/merrixdesk/run"))) & 07777, mode_t(0700));
    }

    void refusesAFolderOfAnotherUser()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("theirs"));
        QVERIFY(QDir().mkdir(folder));
        // With access for the owner alone the mode is beyond reproach, which leaves the foreign
        // owner as the reason for the refusal.
        QVERIFY(
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // Changing the owner needs privileges. For an ordinary user the call fails and the test is
        // skipped, not failed.
        if (::chown(QFile::encodeName(folder).constData(), 65534, 65534) != 0)
            QSKIP("Only root can give a folder to another user");
        QString error;
        QVERIFY(!preparePrivateSocketFolder(folder, &error));
        QVERIFY(error.contains(folder));
    }

    // sun_path holds 107 bytes and a terminating zero; the local server takes names of up to 106.
    void socketPathLength_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("listens");
        QTest::newRow("106 bytes") << 106 << true;
        // The row that separates the two limits: 107 bytes would still fit into sun_path, but the
        // local server does not take them.
        QTest::newRow("107 bytes") << 107 << false;
        QTest::newRow("108 bytes") << 108 << false;
    }

    // Fills a path up to the exact length, starts a server on it and checks both outcomes: a
    // working connection, or no server path and no file left behind.
    void socketPathLength()
    {
        QFETCH(int, length);
        QFETCH(bool, listens);
        QTemporaryDir dir;
        const QString prefix = dir.path() + QLatin1Char('/');
        // The number of filling characters is the difference of the two, so a long temporary
        // folder has to stop the test here. With a prefix of 20 characters and a length of 106, 86
        // characters are added.
        QVERIFY(prefix.size() < length);
        const QString path = prefix + QString(length - prefix.size(), QLatin1Char('x'));
        // The limit counts bytes while the filling counts characters. The two differ if the
        // temporary folder has a name outside ASCII, and then the row would test the wrong length.
        QCOMPARE(QFile::encodeName(path).size(), length);
        // The expectation has to be set before the constructor runs, since that is where the
        // warning appears. A message that is announced but never comes fails the test.
        if (!listens)
            QTest::ignoreMessage(QtWarningMsg,
                QRegularExpression(QStringLiteral("^Listen failed: the socket path is longer than 106 bytes")));
        SocketApi api(nullptr, nullptr, path);
        // An empty server path is how the class reports that it does not listen.
        QCOMPARE(api.serverPath(), listens ? path : QString());
        QCOMPARE(QFile::exists(path), listens);
        if (listens) {
            SocketApiClient client(path);
            QVERIFY(client.isConnected());
            // Without a folder manager there is no sync root to announce, so the reply to VERSION
            // is the first line.
            QCOMPARE(client.linesBeforeVersionReply(), QStringList());
        }
    }

    // The two cases differ in what occupies the path: a dead socket may be removed to make room,
    // while an ordinary file must survive with its content.
    void leftoverSocketIsReplacedButNotAFile()
    {
        QTemporaryDir dir;
        // A socket file without a server, as a crashed run leaves it.
        const QString stale = dir.filePath(QStringLiteral("s"));
        // bind() creates the socket file, and closing the descriptor does not remove it. What
        // remains is a file to which nobody listens.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // qstrncpy always writes a terminating zero, cutting the name if it has to.
        qstrncpy(address.sun_path, QFile::encodeName(stale).constData(), sizeof(address.sun_path));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        ::close(fd);
        {
            // The block ends this server before the second case begins.
            SocketApi api(nullptr, nullptr, stale);
            QCOMPARE(api.serverPath(), stale);
            SocketApiClient client(stale);
            QVERIFY(client.isConnected());
            QCOMPARE(client.linesBeforeVersionReply(), QStringList());
        }
        const QString file = dir.filePath(QStringLiteral("f"));
        QFile plain(file);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("keep");
        plain.close();
        SocketApi api(nullptr, nullptr, file);
        QCOMPARE(api.serverPath(), QString());
        // Comparing the content, not just the existence, also catches a file that was emptied or
        // created anew.
        QCOMPARE(FolderFixture::readFile(file), QByteArray("keep"));
    }

    // A server too busy to accept (its queue of connections is full) is alive: its socket stays.
    void busyServerKeepsItsSocket()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s"));
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof(address.sun_path));
        const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QCOMPARE(::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        // Even with a backlog of 0 the kernel lets some connections wait, so the loop below finds
        // out by trying when the queue is full.
        QCOMPARE(::listen(server, 0), 0);
        // The waiting descriptors stay open until the end of the test, so that the queue remains
        // full while the socket API probes the path.
        QList<int> queued;
        int refusal = 0;
        for (int i = 0; i < 8 && refusal == 0; ++i) {
            // A blocking socket would hang in connect() once the queue is full; a non-blocking one
            // gets EAGAIN.
            const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0) {
                queued.append(client);
            } else {
                // Stored before close(), which may overwrite errno.
                refusal = errno;
                ::close(client);
            }
        }
        // Proves that the server really is too busy. If all eight attempts were accepted, refusal
        // would still be 0 and the rest would test nothing.
        QCOMPARE(refusal, EAGAIN);
        struct stat before
        {
        };
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &before), 0);

        // With no time allowed for an answer, the probe of the busy server gives up at once and
        // the test does not have to wait.
        const Timings::Override noWait(TestHelpers::withInterval(&Timings::socketApiProbeTimeout, 0ms));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Listen failed: no answer in time at")));
        {
            SocketApi api(nullptr, nullptr, path);
            QCOMPARE(api.serverPath(), QString());
        }
        struct stat after
        {
        };
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &after), 0);
        // The inode tells the old socket from a new one at the same path; that a file exists would
        // hold for both.
        QCOMPARE(after.st_ino, before.st_ino);
        for (const int client : std::as_const(queued))
            ::close(client);
        ::close(server);
    }

    void peersOfOtherUsersAreRefused_data()
    {
        QTest::addColumn<bool>("known");
        QTest::newRow("another uid") << true;
        QTest::newRow("uid unknown") << false;
    }

    // Both requests would leave a trace if they were carried out: VERSION sends a reply, and
    // DELETE_ITEM concerns a folder that exists.
    void peersOfOtherUsersAreRefused()
    {
        QFETCH(bool, known);
        FolderFixture fixture;
        fixture.addFolder(QStringLiteral("f"));
        // Set before the client connects, so that the lookup is in place when the server judges
        // the connection. It ignores the descriptor it is given.
        fixture.socketApi.get()->setPeerUidLookup([known](qintptr) -> std::optional<uid_t> {
            if (!known)
                return std::nullopt;
            // One more than the own uid is certain to be a different user, whoever runs the test.
            return ::getuid() + 1;
        });
        SocketApiClient client(socketPath());
        client.send("VERSION\nDELETE_ITEM:" + QFile::encodeName(fixture.localFolder(QStringLiteral("f"))) + "\n");
        QVERIFY(client.waitForServerClose());
        // Not even the sync root was announced, so a refused peer learns nothing about the
        // folders.
        QCOMPARE(client.socket.readAll(), QByteArray());
        QVERIFY(QFileInfo::exists(fixture.localFolder(QStringLiteral("f"))));
    }

    // The socket API follows the folder manager it was handed and no other: one handed none
    // announces no folder, to a new client neither, and finds none for a path.
    void followsTheFolderManagerItIsHanded()
    {
        FolderFixture fixture;
        QTemporaryDir dir;
        // This server exists before the folder is added and its client connects afterwards, so an
        // announcement would be noticed whether it was caused by the new folder or by the new
        // connection.
        SocketApi alone(nullptr, nullptr, dir.filePath(QStringLiteral("s")));
        fixture.addFolder(QStringLiteral("f"));
        // The counter-check: the socket API that was handed the manager does know the folder.
        QCOMPARE(fixture.socketApi->registeredAliases(), QSet<QString> {QStringLiteral("f")});
        QVERIFY(alone.registeredAliases().isEmpty());
        const QByteArray request
            = "RETRIEVE_FILE_STATUS:" + QFile::encodeName(fixture.localFolder(QStringLiteral("f"))) + "a.txt\n";
        SocketApiClient client(dir.filePath(QStringLiteral("s")));
        QVERIFY(client.isConnected());
        client.send(request);
        // No REGISTER_PATH comes first, and the path lies in no folder.
        QVERIFY2(client.nextLine().startsWith(QLatin1String("STATUS:NOP:")), "a folder was announced");
    }

    // Each row gives the raw bytes of one write and the complete replies in order. The fixture has
    // no folders, so the status of a path is NOP and no announcement comes before the replies.
    void lineProtocol_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QStringList>("replies");
        // The placeholder takes the command's name as it was looked up, so a row can fill in an
        // empty name too.
        const QString notFound = QStringLiteral("ERROR:Function command_%1(QString,SocketListener*) not found");
        // Case is ignored for the command but kept for the argument: /a/B comes back unchanged.
        QTest::newRow("command in lower case")
            << QByteArray("retrieve_file_status:/a/B\n") << QStringList({QStringLiteral("STATUS:NOP:/a/B")});
        QTest::newRow("no colon") << QByteArray("VERSION\n") << QStringList({versionLine()});
        // An empty argument asks for the whole list. BEGIN and END enclose it, since the client
        // cannot know the number of lines beforehand.
        QTest::newRow("empty argument")
            << QByteArray("GET_STRINGS:\n")
            << QStringList(
                   {QStringLiteral("GET_STRINGS:BEGIN"), QStringLiteral("STRING:SHARE_MENU_TITLE:Share options"),
                       QStringLiteral("STRING:FILE_ACTIONS_MENU_TITLE:File actions"),
                       QStringLiteral("STRING:FILE_ACTIVITY_MENU_TITLE:Activity"),
                       QStringLiteral("STRING:CONTEXT_MENU_TITLE:") + Theme::instance()->appNameGUI(),
                       QStringLiteral("STRING:COPY_PRIVATE_LINK_MENU_TITLE:Copy private link to clipboard"),
                       QStringLiteral("STRING:EMAIL_PRIVATE_LINK_MENU_TITLE:Send private link by email …"),
                       QStringLiteral("STRING:CONTEXT_MENU_ICON:merrixdesk-macOS"), QStringLiteral("GET_STRINGS:END")});
        // The blanks around the line and the carriage return have to go before the name is
        // compared, or CONTEXT_MENU_ICON would not be found.
        QTest::newRow("one string, CRLF and blanks")
            << QByteArray("  GET_STRINGS:CONTEXT_MENU_ICON \r\n")
            << QStringList({QStringLiteral("GET_STRINGS:BEGIN"),
                   QStringLiteral("STRING:CONTEXT_MENU_ICON:merrixdesk-macOS"), QStringLiteral("GET_STRINGS:END")});
        // Unlike commands, names of strings are compared with their case. An unknown one gives an
        // empty list and no error, so a client waiting for END is not left hanging.
        QTest::newRow("no such string") << QByteArray("GET_STRINGS:context_menu_icon\n")
                                        << QStringList({QStringLiteral("GET_STRINGS:BEGIN"),
                                               QStringLiteral("GET_STRINGS:END")});
        // The bytes cc 81 are the combining acute accent U+0301. Together with the e before it
        // they become the single character U+00E9, in the reply too.
        QTest::newRow("decomposed to composed") << QByteArray("RETRIEVE_FILE_STATUS:/a/e\xcc\x81\n")
                                                << QStringList({QStringLiteral("STATUS:NOP:/a/\u00e9")});
        QTest::newRow("two lines in one write")
            << QByteArray("VERSION\nSHARE_MENU_TITLE\n")
            << QStringList({versionLine(), QStringLiteral("SHARE_MENU_TITLE:") + Theme::instance()->appNameGUI()});
        QTest::newRow("unknown command") << QByteArray("FOO:bar\n")
                                         << QStringList({notFound.arg(QStringLiteral("FOO"))});
        // An empty line is not skipped: it counts as a command with an empty name and gets the
        // same error as an unknown one.
        QTest::newRow("empty line") << QByteArray("\n") << QStringList({notFound.arg(QString())});
        // The id 7 stands before the bar and the arguments after it. The rejection repeats the id,
        // which lets the client match it to its request.
        QTest::newRow("asynchronous")
            << QByteArray("ASYNC_X:7|{}\n")
            << QStringList({QStringLiteral("ERROR:Function command_ASYNC_X(QSharedPointer<SocketApiJob>) not found"),
                   QStringLiteral("REJECT|7|command not found")});
        // A malformed asynchronous request leaves the rest of the buffer for the next data.
        QTest::newRow("asynchronous without id")
            << QByteArray("ASYNC_X:7\nVERSION\n")
            << QStringList({QStringLiteral("ERROR:Function command_ASYNC_X(QSharedPointer<SocketApiJob>) not found"),
                   QStringLiteral("ERROR:argument count is wrong")});
    }

    void lineProtocol()
    {
        QFETCH(QByteArray, request);
        QFETCH(QStringList, replies);
        FolderFixture fixture;
        SocketApiClient client(socketPath());
        client.send(request);
        // The number of expected replies decides how many lines are read, so a missing line fails
        // here and a surplus one fails in the next check.
        QCOMPARE(client.nextLines(int(replies.size())), replies);
        // Nothing else came before the next reply. After the malformed request, the held-back VERSION
        // is answered only now, before the one just sent.
        QCOMPARE(client.linesBeforeVersionReply(), QStringList());
        // The held-back VERSION took the place of the reply that was waited for, so one more
        // version line is still to come.
        if (request.contains("ASYNC_X:7\n"))
            QCOMPARE(client.nextLine(), versionLine());
    }

    // The texts follow the language in use when they are asked for, not the one of the first request.
    void stringsFollowTheLanguage()
    {
        // Three identical requests on one connection, before, during and after the translation, so
        // that a text remembered from an earlier request would show up in either direction.
        FolderFixture fixture;
        SocketApiClient client(socketPath());
        const QByteArray request = "GET_STRINGS:SHARE_MENU_TITLE\n";
        const QStringList english {QStringLiteral("GET_STRINGS:BEGIN"),
            QStringLiteral("STRING:SHARE_MENU_TITLE:Share options"), QStringLiteral("GET_STRINGS:END")};
        client.send(request);
        QCOMPARE(client.nextLines(3), english);

        GermanMenuTitles german;
        // Installed while the server is already running and has answered once. If a check below
        // fails, the destructor of the translator removes it again, so later tests stay English.
        QVERIFY(QCoreApplication::installTranslator(&german));
        client.send(request);
        QCOMPARE(client.nextLines(3),
            QStringList({QStringLiteral("GET_STRINGS:BEGIN"),
                QStringLiteral("STRING:SHARE_MENU_TITLE:Freigabeoptionen"), QStringLiteral("GET_STRINGS:END")}));

        QVERIFY(QCoreApplication::removeTranslator(&german));
        client.send(request);
        QCOMPARE(client.nextLines(3), english);
    }

    void splitLineWaitsForItsEnd()
    {
        FolderFixture fixture;
        SocketApiClient client(socketPath());
        client.send("VERS");
        // First the bytes have to leave the client; then the server, which runs in this same
        // process, gets its turn to read them. Without both steps the missing reply would prove
        // nothing.
        QVERIFY(QTest::qWaitFor([&] { return client.socket.bytesToWrite() == 0; }, TestTimeouts::wait));
        QCoreApplication::processEvents();
        QVERIFY(!client.socket.canReadLine());
        // The buffer now holds "VERS" and "ION" with the line feed, which is one complete command.
        client.send("ION\n");
        QCOMPARE(client.nextLine(), versionLine());
    }

    void overlongLineEndsTheConnection_data()
    {
        QTest::addColumn<QByteArray>("request");
        // Exactly the limit and no line feed: the server must not wait for another byte before it
        // gives up.
        QTest::newRow("no line feed") << QByteArray(SocketApi::maxLineLength, 'a');
        // Here the line does end, but 10 bytes beyond the limit. A line feed that is already there
        // must not rescue it.
        QTest::newRow("line feed too late") << QByteArray(SocketApi::maxLineLength + 10, 'a') + '\n';
    }

    void overlongLineEndsTheConnection()
    {
        QFETCH(QByteArray, request);
        FolderFixture fixture;
        SocketApiClient client(socketPath());
        client.send(request);
        // The client is told the reason before the connection ends, so the error has to be sent
        // out before the close.
        QCOMPARE(client.nextLine(), QStringLiteral("ERROR:line too long"));
        QVERIFY(client.waitForServerClose());
    }

    // A client that pipelines menu requests and never reads the replies holds up neither the other
    // connections nor the program: the menu's wait for its first line does not add up, and once the
    // unread replies pass their bound the connection is closed.
    void clientThatNeverReadsIsClosed()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::writeFile(folder->path() + QStringLiteral("a.txt"), "content"));
        SocketApiClient flooding(socketPath());
        // Whatever the server sends stays in the socket: this client reads nothing.
        flooding.socket.setReadBufferSize(1);
        const QByteArray request = "GET_MENU_ITEMS:" + QFile::encodeName(folder->path()) + "a.txt\n";
        QByteArray requests;
        // Requests worth twice the bound are sent in one go, without waiting for a single reply.
        while (requests.size() < 2 * SocketApi::maxUnreadOutput)
            requests += request;
        flooding.send(requests);

        SocketApiClient other(socketPath());
        // Sent while the flood is still being worked through: the second client gets its
        // announcement and its reply in the normal way.
        QCOMPARE(other.linesBeforeVersionReply(), QStringList({QStringLiteral("REGISTER_PATH:") + root(folder)}));
        QVERIFY(flooding.waitForServerClose());
        // Closing the one connection leaves the other untouched.
        QVERIFY(other.isConnected());
    }

    // A client outside the process, with pipelined and split writes: the complete lines of a write
    // are answered while the rest of a line waits in the buffer, and the rest completes it.
    void externalClient()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        // The number given to read_lines is a total over the whole run. The first five lines are
        // the announcement, the version and the three lines of GET_STRINGS; the sixth is the reply
        // to the VERSION that was sent in two pieces. If the server closes early, the script ends
        // with code 3.
        const QString script = QStringLiteral("import socket, sys\n"
                                              "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                                              "s.settimeout(60)\n"
                                              "s.connect(sys.argv[1])\n"
                                              "data = b''\n"
                                              "def read_lines(count):\n"
                                              "    global data\n"
                                              "    while data.count(b'\\n') < count:\n"
                                              "        chunk = s.recv(4096)\n"
                                              "        if not chunk:\n"
                                              "            sys.exit(3)\n"
                                              "        data += chunk\n"
                                              "s.sendall(b'VERSION\\nGET_STRINGS:CONTEXT_MENU_ICON\\nVERS')\n"
                                              "read_lines(5)\n"
                                              "s.sendall(b'ION\\n')\n"
                                              "read_lines(6)\n"
                                              "sys.stdout.write(data.decode())\n");
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, socketPath()});
        QVERIFY(python.waitForStarted());
        // The server lives in this process and needs the event loop to answer.
        // QProcess::waitForFinished() would block the loop, and the script would wait for replies
        // that never come.
        QVERIFY(QTest::qWaitFor([&] { return python.state() == QProcess::NotRunning; }, TestTimeouts::wait));
        QCOMPARE(python.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
            QStringList({QStringLiteral("REGISTER_PATH:") + root(folder), versionLine(),
                QStringLiteral("GET_STRINGS:BEGIN"), QStringLiteral("STRING:CONTEXT_MENU_ICON:merrixdesk-macOS"),
                QStringLiteral("GET_STRINGS:END"), versionLine()}));
    }

    // Registration and pushes

    void newConnectionLearnsTheRootsInAliasOrder()
    {
        // The folders are added as b, a, c, so the expected order a, b cannot come from the order
        // of adding.
        FolderFixture fixture;
        Folder *second = fixture.addFolder(QStringLiteral("b"));
        Folder *first = fixture.addFolder(QStringLiteral("a"));
        Folder *paused = fixture.addFolder(QStringLiteral("c"));
        // A paused folder is not announced to a new connection, which is why c is missing from the
        // expected lines.
        paused->setSyncPaused(true);
        SocketApiClient client(socketPath());
        QCOMPARE(client.linesBeforeVersionReply(),
            QStringList(
                {QStringLiteral("REGISTER_PATH:") + root(first), QStringLiteral("REGISTER_PATH:") + root(second)}));
    }

    void rootsAreAnnouncedOnceUntilWithdrawn()
    {
        FolderFixture fixture;
        SocketApiClient client(socketPath());
        QCOMPARE(client.linesBeforeVersionReply(), QStringList());
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        SocketApi *api = fixture.socketApi.get();
        // Adding the folder has already announced it to the connected client. This second
        // registration must stay silent, so one line is expected and not two.
        api->slotRegisterPath(folder->alias());
        QCOMPARE(client.linesBeforeVersionReply(), QStringList({QStringLiteral("REGISTER_PATH:") + root(folder)}));
        api->slotUnregisterPath(folder->alias());
        // The repeated withdrawal is without effect, and a later registration announces the folder
        // afresh.
        api->slotUnregisterPath(folder->alias());
        api->slotRegisterPath(folder->alias());
        QCOMPARE(client.linesBeforeVersionReply(),
            QStringList(
                {QStringLiteral("UNREGISTER_PATH:") + root(folder), QStringLiteral("REGISTER_PATH:") + root(folder)}));
        // An alias that was never announced is not withdrawn.
        api->slotUnregisterPath(QStringLiteral("unknown"));
        QCOMPARE(client.linesBeforeVersionReply(), QStringList());
    }

    void statusQueriesAndPushes()
    {
        FolderFixture fixture;
        // The files are put on the server side before the first sync, which brings them into the
        // local folder and gives them the status OK.
        fixture.dav.tree.addFile(QStringLiteral("a.txt"), QByteArray("a"));
        fixture.dav.tree.addFile(QStringLiteral("sub/c.txt"), QByteArray("c"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        const QString base = root(folder);

        SocketApiClient looksAtRoot(socketPath());
        SocketApiClient looksAtSub(socketPath());
        SocketApiClient looksElsewhere(socketPath());
        // The announcements are taken off first, so that the following reads start with the status
        // replies.
        for (SocketApiClient *client : {&looksAtRoot, &looksAtSub, &looksElsewhere})
            QCOMPARE(client->nextLine(), QStringLiteral("REGISTER_PATH:") + base);
        looksAtRoot.send((QStringLiteral("RETRIEVE_FILE_STATUS:") + base + QStringLiteral("/a.txt\n")).toUtf8());
        QCOMPARE(looksAtRoot.nextLine(), QStringLiteral("STATUS:OK:") + base + QStringLiteral("/a.txt"));
        // A directory keeps its slash in the reply.
        looksAtSub.send((QStringLiteral("RETRIEVE_FOLDER_STATUS:") + base + QStringLiteral("/sub/\n")).toUtf8());
        QCOMPARE(looksAtSub.nextLine(), QStringLiteral("STATUS:OK:") + base + QStringLiteral("/sub/"));
        // This client has now asked about items in two directories, the root (through sub/) and
        // sub (through c.txt).
        looksAtSub.send((QStringLiteral("RETRIEVE_FILE_STATUS:") + base + QStringLiteral("/sub/c.txt\n")).toUtf8());
        QCOMPARE(looksAtSub.nextLine(), QStringLiteral("STATUS:OK:") + base + QStringLiteral("/sub/c.txt"));
        looksElsewhere.send("RETRIEVE_FILE_STATUS:/elsewhere/x.txt\n");
        QCOMPARE(looksElsewhere.nextLine(), QStringLiteral("STATUS:NOP:/elsewhere/x.txt"));

        // The shared flag is added to the basic status and appears as +SWM in the message, giving
        // OK+SWM.
        SyncFileStatus shared(SyncFileStatus::TagUpToDate);
        shared.setShared(true);
        SocketApi *api = fixture.socketApi.get();
        api->broadcastStatusPushMessage(base + QStringLiteral("/b.txt"), shared);
        // The pushed files do not exist. A push passes on the status it is given, and the
        // directory of the path decides who receives it.
        api->broadcastStatusPushMessage(
            base + QStringLiteral("/sub/d.txt"), SyncFileStatus(SyncFileStatus::TagSyncing));
        api->broadcastStatusPushMessage(QStringLiteral("/elsewhere/y.txt"), SyncFileStatus(SyncFileStatus::TagError));
        QCOMPARE(looksAtRoot.linesBeforeVersionReply(),
            QStringList({QStringLiteral("STATUS:OK+SWM:") + base + QStringLiteral("/b.txt")}));
        // The directory of sub/ itself is the root: its parent was visited too.
        QCOMPARE(looksAtSub.linesBeforeVersionReply(),
            QStringList({QStringLiteral("STATUS:OK+SWM:") + base + QStringLiteral("/b.txt"),
                QStringLiteral("STATUS:SYNC:") + base + QStringLiteral("/sub/d.txt")}));
        // This client did ask about an item in /elsewhere, but the pushed path lies in no sync
        // root.
        QCOMPARE(looksElsewhere.linesBeforeVersionReply(), QStringList());
    }

    // The directories a client asked about decide which pushes it gets: each one is known after it
    // was asked about, also when others came between or it was asked about twice in a row.
    void visitedDirectoriesAreKeptExactly()
    {
        // No socket is needed, since the test uses just the listener's record of directories.
        SocketListener listener(nullptr);
        // An item right below "/" lies in the empty directory; here it is the first one asked about.
        QVERIFY(!listener.hasVisitedDirectory(QString()));
        listener.addVisitedDirectory(QString());
        QVERIFY(listener.hasVisitedDirectory(QString()));
        const QString a = QStringLiteral("/s/a");
        const QString ab = QStringLiteral("/s/a/b");
        const QString abSlash = QStringLiteral("/s/a/b/");
        // The order covers a repetition in direct succession and a return to a after ab. The
        // variant with a slash at the end is entered as a name of its own.
        for (const QString &directory : {a, a, ab, a, abSlash})
            listener.addVisitedDirectory(directory);
        for (const QString &directory : {a, ab, abSlash})
            QVERIFY2(listener.hasVisitedDirectory(directory), qPrintable(directory));
        // The parent, a deeper directory and a different case are not matches: names are compared
        // whole, neither by prefix nor ignoring case.
        for (const QString &directory : {QStringLiteral("/s"), QStringLiteral("/s/a/b/c"), QStringLiteral("/S/a")})
            QVERIFY2(!listener.hasVisitedDirectory(directory), qPrintable(directory));
    }

    // A synced name may hold a line feed; it must not split into a second protocol line.
    void messageWithLineBreakIsNotSent()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        SocketApiClient client(socketPath());
        QCOMPARE(client.nextLine(), QStringLiteral("REGISTER_PATH:") + root(folder));
        // Asking about an item makes the root a visited directory; otherwise pushes for it would
        // be held back anyway and the test would show nothing.
        client.send((QStringLiteral("RETRIEVE_FILE_STATUS:") + root(folder) + QStringLiteral("/a.txt\n")).toUtf8());
        QVERIFY(client.nextLine().startsWith(QLatin1String("STATUS:")));
        SocketApi *api = fixture.socketApi.get();
        // Sent as it stands, the part after the line feed would reach the client as a message of
        // its own, withdrawing the sync root.
        api->broadcastStatusPushMessage(root(folder) + QStringLiteral("/x\nUNREGISTER_PATH:") + root(folder),
            SyncFileStatus(SyncFileStatus::TagUpToDate));
        // A carriage return alone is enough to hold the message back. This item lies directly in
        // the root, so with an ordinary name it would arrive.
        api->broadcastStatusPushMessage(
            root(folder) + QStringLiteral("/x\ry"), SyncFileStatus(SyncFileStatus::TagUpToDate));
        QCOMPARE(client.linesBeforeVersionReply(), QStringList());
    }

    // A finished sync, with or without an error, makes the clients refresh their view; a state
    // before or during the sync does not.
    void folderViewUpdates_data()
    {
        QTest::addColumn<SyncResult::Status>("status");
        QTest::addColumn<bool>("sent");
        QTest::newRow("error") << SyncResult::Error << true;
        QTest::newRow("success") << SyncResult::Success << true;
        QTest::newRow("running") << SyncResult::SyncRunning << false;
        QTest::newRow("not yet started") << SyncResult::NotYetStarted << false;
    }

    // Two clients separate the two messages of an update: the status of the root goes to whoever
    // looked at its parent directory, the request to refresh goes to both.
    void folderViewUpdates()
    {
        QFETCH(SyncResult::Status, status);
        QFETCH(bool, sent);
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        SocketApiClient visitsRootParent(socketPath());
        SocketApiClient other(socketPath());
        QCOMPARE(visitsRootParent.nextLine(), QStringLiteral("REGISTER_PATH:") + root(folder));
        QCOMPARE(other.nextLine(), QStringLiteral("REGISTER_PATH:") + root(folder));
        // Without a slash at the end the root is an item in its parent directory, so that parent
        // is what becomes visited.
        visitsRootParent.send((QStringLiteral("RETRIEVE_FILE_STATUS:") + root(folder) + QStringLiteral("\n")).toUtf8());
        // The test does not prescribe the status, but remembers the line and expects the same one
        // again with the update.
        const QString rootStatus = visitsRootParent.nextLine();
        QVERIFY(rootStatus.startsWith(QLatin1String("STATUS:")));
        // The state is set by hand, so no sync has to run to reach it.
        folder->setSyncState(status);
        fixture.socketApi.get()->slotUpdateFolderView(folder);
        const QString update = QStringLiteral("UPDATE_VIEW:") + root(folder);
        QCOMPARE(visitsRootParent.linesBeforeVersionReply(), sent ? QStringList({rootStatus, update}) : QStringList());
        // UPDATE_VIEW does not depend on visited directories; this client has asked about nothing
        // and still receives it.
        QCOMPARE(other.linesBeforeVersionReply(), sent ? QStringList({update}) : QStringList());
    }

    // Connections that go away

    void clientLeavesWhileACommandAsks()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        const QString file = folder->path() + QStringLiteral("new.txt");
        QVERIFY(FolderFixture::writeFile(file, "new"));
        {
            // The end of this block destroys the client and with it the connection, while the
            // question about the deletion is yet to be answered.
            SocketApiClient client(socketPath());
            // The two VERSION lines leave further input behind the command, for a connection that
            // no longer exists when its turn comes.
            client.send(("DELETE_ITEM:" + file + "\nVERSION\nVERSION\n").toUtf8());
            // waitForBytesWritten() also returns false when nothing is left to write, hence the
            // second condition.
            QVERIFY(client.socket.waitForBytesWritten(TestTimeouts::wait) || client.socket.bytesToWrite() == 0);
        }
        // The question stays open after the client has gone, and its answer still counts.
        QTRY_VERIFY(GuiTest::openMessageBox());
        // The answer arrives after the asking connection has gone, so the command must not depend
        // on its listener to finish.
        QVERIFY(GuiTest::answerMessageBox(QMessageBox::Yes).answered);
        QVERIFY(!QFile::exists(file));
    }

    void teardownWithLiveConnections()
    {
        FolderFixture fixture;
        fixture.addFolder(QStringLiteral("f"));
        SocketApiClient first(socketPath());
        SocketApiClient second(socketPath());
        // The announcements prove that the server has accepted both connections. Without them the
        // teardown might meet clients still waiting to be accepted.
        QVERIFY(first.nextLine().startsWith(QLatin1String("REGISTER_PATH:")));
        QVERIFY(second.nextLine().startsWith(QLatin1String("REGISTER_PATH:")));
        // As the program ends: the folder manager goes, then the socket API.
        fixture.manager.reset();
        fixture.socketApi.reset();
        QVERIFY(first.waitForServerClose());
        QVERIFY(second.waitForServerClose());
        // A server that ends in order removes its socket file, so the next one finds the path
        // free.
        QVERIFY(!QFile::exists(socketPath()));
    }
};

// The class with Q_OBJECT is defined in a source file and not in a header, so the generated moc
// code has to be included after it.
MERRIXDESK_GUI_TEST_MAIN(TestSocketApi)
#include "testsocketapi.moc"
