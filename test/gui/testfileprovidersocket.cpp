// The File Provider socket channel on a real local socket at a test path: a fake extension (a
// QLocalSocket of this process, which the server trusts as the extension's program) and an account
// state that the test takes through its states.
#include "accountstatetesthelpers.h"
#include "config/configfile.h"
#include "configfolders.h"
#include "guitestmain.h"
#include "integration/fileprovidersocketserver.h"
#include "logrecorder.h"
#include "utility.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qiv;
using namespace Qiv::Mac;

namespace {

// Stored on the account by makeState(). The lookup in makeServer() knows this identifier and no
// other.
const QString domain = QStringLiteral("0c3e8f5a-1b2c-4d5e-8f90-123456789012");
// Stands between the patterns of an IGNORE_LIST message. It contains ~ and $, which may also occur
// in the patterns.
const QString ignoreSeparator = QStringLiteral("_~IL$~_");

/// The extension's end: connects and collects the lines the program sends.
class FakeExtension
{
public:
    // The reading lambda is connected before the socket, so the program's first line cannot be
    // overlooked. It holds a pointer to this object, which therefore must not be moved.
    explicit FakeExtension(const QString &path)
    {
        QObject::connect(&socket, &QLocalSocket::readyRead, [this] {
            // One readyRead can bring several lines, hence the loop. An incomplete line stays in
            // the socket's buffer until the rest arrives.
            while (socket.canReadLine())
                received.append(QString::fromUtf8(socket.readLine()));
        });
        socket.connectToServer(path);
    }

    void send(const QByteArray &bytes)
    {
        // The flush hands the bytes to the system now, without waiting for the event loop to do
        // it.
        socket.write(bytes);
        socket.flush();
    }

    /// Waits for the next line and takes it; empty when none came.
    QString takeLine()
    {
        // The server runs on the same thread, so the wait has to run the event loop, or the server
        // could never answer. The line keeps its line feed.
        return QTest::qWaitFor([this] { return !received.isEmpty(); }) ? received.takeFirst() : QString();
    }

    QLocalSocket socket;
    QStringList received;
};

} // namespace

// Plays both ends of the channel in one process and one thread. The server asks a new connection
// for its domain, looks the account up by the answer, then sends the ignore list and the account
// details, and later messages follow the state changes of _state. A test calls makeState() before
// an extension names its domain, as the lookup reads _state at that moment. Servers and extensions
// are locals, so the path is free again for the next test.
class TestFileProviderSocket : public QObject
{
    Q_OBJECT

private:
    // Holds the socket. The path has to fit into the sun_path field of a Unix socket address,
    // which takes only about a hundred bytes, so the file name is short.
    QTemporaryDir _folder;
    /// The user's ignore list of this test only.
    TemporaryConfigFolders _config;
    // Read through this by the server's lookup function each time, so the account of the running
    // test is used.
    QExplicitlySharedDataPointer<RecordingAccountState> _state;

    [[nodiscard]] QString socketPath() const { return _folder.filePath(QStringLiteral("fps")); }

    /// A server whose only account is _state, trusting this test program as the extension.
    std::unique_ptr<FileProviderSocketServer> makeServer(
        const QString &extension = QCoreApplication::applicationFilePath())
    {
        auto server = std::make_unique<FileProviderSocketServer>(
            socketPath(), extension, nullptr, [this](const QString &identifier) {
                // An empty pointer is the answer for an unknown domain; linesAreParsedOneByOne
                // relies on it.
                return identifier == _state->account()->fileProviderDomainIdentifier() ? AccountStatePtr(_state.data())
                                                                                       : AccountStatePtr();
            });
        return server;
    }

    void makeState(const QUrl &url, const QString &user, const QString &password)
    {
        _state = makeRecordingState(url, new TestHelpers::TestCredentials(user, password));
        _state->account()->setFileProviderDomainIdentifier(domain);
    }

    /// Connects an extension that names `identifier` and checks the program's first line.
    std::unique_ptr<FakeExtension> connectExtension(const QString &identifier)
    {
        auto extension = std::make_unique<FakeExtension>(socketPath());
        // The comparison sits in a lambda because QCOMPARE returns without a value on failure,
        // which would not compile in a function that returns a pointer. A failure is recorded, and
        // the function goes on.
        [&] { QCOMPARE(extension->takeLine(), QStringLiteral("SEND_FILE_PROVIDER_DOMAIN_IDENTIFIER\n")); }();
        // Ends in a carriage return and line feed, while other replies below end in a line feed
        // alone: both must be understood.
        extension->send("FILE_PROVIDER_DOMAIN_IDENTIFIER_REQUEST_REPLY:" + identifier.toUtf8() + "\r\n");
        return extension;
    }

    static QString details(const QString &url, const QString &user, const QString &password)
    {
        // The fields are joined by ~, with the password last, so a tilde in it cannot shift
        // another field. The arg() call with several arguments replaces all of them in one pass,
        // so a % in a value is left alone.
        return QStringLiteral("ACCOUNT_DETAILS:%1~%2~alice~%3~%4\n")
            .arg(QString::fromUtf8(Utility::userAgentString()), user, url, password);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_folder.isValid());
        QVERIFY(_config.isValid());
        QFile list(ConfigFile().excludeFile(ConfigFile::UserScope));
        QVERIFY(QDir().mkpath(QFileInfo(list).path()));
        QVERIFY(list.open(QIODevice::WriteOnly));
        // The pattern *.draft stands here twice to show that duplicates are dropped. The other two
        // hold ~ and $, characters of the separator, and must come through the joining and
        // splitting unharmed.
        list.write("*.draft\n~$*\n*.draft\n*.keep~\n");
    }

    // Runs after the test's own server and extension have gone, so nothing looks the account up
    // any more.
    void cleanup() { _state.reset(); }

    void lookupIdentifier_data()
    {
        QTest::addColumn<QString>("received");
        QTest::addColumn<QString>("looked");
        // A last hyphen followed by a positive number turns into the colon before a port. All
        // other texts must come back unchanged.
        QTest::newRow("user at host with port") << "alice@cloud.example.org-8080"
                                                << "alice@cloud.example.org:8080";
        // 2147483647 is the largest signed 32-bit number. The limit is that of the number type,
        // not the 65535 of real ports, and the next row, one higher, is left as it is.
        QTest::newRow("largest port number") << "alice@host-2147483647"
                                             << "alice@host:2147483647";
        QTest::newRow("too large for 32 bits") << "alice@host-2147483648"
                                               << "alice@host-2147483648";
        QTest::newRow("zero") << "alice@host-0"
                              << "alice@host-0";
        QTest::newRow("digits and letters") << "alice@host-80a"
                                            << "alice@host-80a";
        // Qt's number parsing accepts a leading plus sign, so a successful conversion alone would
        // not be enough to refuse this one.
        QTest::newRow("signed") << "alice@host-+80"
                                << "alice@host-+80";
        QTest::newRow("no hyphen") << "alice@host"
                                   << "alice@host";
        // The last group, 123456789012, is all digits but larger than 2147483647, so the
        // identifier is not mistaken for a host with a port.
        QTest::newRow("domain UUID ending in digits") << domain << domain;
    }

    void lookupIdentifier()
    {
        QFETCH(QString, received);
        QFETCH(QString, looked);
        QCOMPARE(FileProviderSocketController::lookupIdentifier(received), looked);
    }

    // The whole conversation with one extension, the account going through its states.
    void extensionFollowsTheAccount()
    {
        const QString url = QStringLiteral("https://cloud.example.org/cloud");
        // The tilde shows that the separator is allowed in the password, unlike in the other
        // fields tested in detailsAreWithheld.
        const QString password = QStringLiteral("s3cret~pw");
        makeState(QUrl(url), QStringLiteral("alice"), password);
        _state->setState(AccountState::Disconnected);
        const auto server = makeServer();
        QVERIFY(server->isListening());
        // Turns the debug lines of the channel on, so that the log really holds the masked message
        // looked for at the end.
        QLoggingCategory::setFilterRules(QStringLiteral("corvyn.gui.macos.fileprovider.*.debug=true"));
        TestHelpers::LogRecorder log;

        // Not connected: the ignore list only; the details follow when the account connects.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Not sending account details yet")));
        const auto extension = connectExtension(domain);
        const QString ignoreList = extension->takeLine();
        QVERIFY2(ignoreList.startsWith(QLatin1String("IGNORE_LIST:")), qPrintable(ignoreList));
        // The first 12 characters are "IGNORE_LIST:" and the last one is the line feed; what
        // remains is patterns and separators.
        const QStringList patterns = ignoreList.mid(12).chopped(1).split(ignoreSeparator);
        // A set drops duplicates, so equal sizes mean that each pattern was sent once.
        QCOMPARE(patterns.size(), QSet<QString>(patterns.cbegin(), patterns.cend()).size());
        for (const auto pattern : {"*.draft", "~$*", "*.keep~"})
            QVERIFY2(patterns.contains(QLatin1String(pattern)), pattern);

        // Each ignoreMessage covers one message, so there are four for the four states below that
        // end in ACCOUNT_NOT_AUTHENTICATED.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^About to send not authenticated")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^About to send not authenticated")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^About to send not authenticated")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^About to send not authenticated")));
        // An empty text means that nothing may be sent. Mere outages keep the extension's login,
        // while the states that need the user revoke it. The second Connected must send the
        // details again, which makes 1 + 4 + 1 = 6 lines.
        const QList<std::pair<AccountState::State, QString>> steps {
            {AccountState::Connected, details(url, QStringLiteral("alice"), password)},
            {AccountState::NetworkError, {}},
            {AccountState::MaintenanceMode, {}},
            {AccountState::ServiceUnavailable, {}},
            {AccountState::ConfigurationError, {}},
            {AccountState::Disconnected, {}},
            {AccountState::SignedOut, QStringLiteral("ACCOUNT_NOT_AUTHENTICATED\n")},
            {AccountState::RedirectDetected, QStringLiteral("ACCOUNT_NOT_AUTHENTICATED\n")},
            {AccountState::AskingCredentials, QStringLiteral("ACCOUNT_NOT_AUTHENTICATED\n")},
            {AccountState::NeedToSignTermsOfService, QStringLiteral("ACCOUNT_NOT_AUTHENTICATED\n")},
            {AccountState::Connected, details(url, QStringLiteral("alice"), password)},
        };
        QStringList expected;
        for (const auto &[state, message] : steps) {
            _state->setState(state);
            if (!message.isEmpty())
                expected.append(message);
        }
        // The whole list is compared, so an extra line from a silent state would shift it and
        // fail.
        QTRY_COMPARE(extension->received, expected);
        extension->received.clear();

        // A second reply on the connection sends both again, yet follows the account once.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^About to send not authenticated")));
        extension->send("FILE_PROVIDER_DOMAIN_IDENTIFIER_REQUEST_REPLY:" + domain.toUtf8() + "\n");
        QTRY_COMPARE(extension->received.size(), 2);
        _state->setState(AccountState::SignedOut);
        // Two lines for the reply and one for the sign-out. If the second reply had connected to
        // the account again, the sign-out would be sent twice.
        QTRY_COMPARE(extension->received.size(), 3);
        QVERIFY(extension->received.at(0).startsWith(QLatin1String("IGNORE_LIST:")));
        QCOMPARE(extension->received.at(1), details(url, QStringLiteral("alice"), password));
        QCOMPARE(extension->received.at(2), QStringLiteral("ACCOUNT_NOT_AUTHENTICATED\n"));

        const QStringList lines = log.lines();
        // The log shows that the details were sent, with everything after the command masked.
        QVERIFY(lines.contains(QStringLiteral("Sending File Provider socket message: ACCOUNT_DETAILS:****")));
        // Looks for the beginning of the password only, so that a line holding just a part of it
        // is found as well.
        for (const QString &line : lines)
            QVERIFY2(!line.contains(QLatin1String("s3cret")), qPrintable(line));
        // Back to the default rules, as the filter holds for the whole process and would affect
        // the tests that follow.
        QLoggingCategory::setFilterRules(QString());
    }

    // Details that would reach the wrong peer, or whose fields would shift, are not sent; the other
    // messages still are.
    void detailsAreWithheld_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("warning");
        QTest::newRow("tilde in the server address") << "https://cloud.example.org/~alice/cloud"
                                                     << "alice" << true << "as a field holds the separator";
        QTest::newRow("tilde in the user name") << "https://cloud.example.org"
                                                << "al~ce" << true << "as a field holds the separator";
        QTest::newRow("another program as peer")
            << "https://cloud.example.org"
            << "alice" << false << "to a peer that is not the file provider extension";
    }

    void detailsAreWithheld()
    {
        QFETCH(QString, url);
        QFETCH(QString, user);
        QFETCH(bool, trusted);
        QFETCH(QString, warning);
        makeState(QUrl(url), user, QStringLiteral("secret"));
        _state->setState(AccountState::Connected);
        // The server is told to expect another program than the one this test runs as, so the peer
        // does not match.
        const auto server = makeServer(trusted ? QCoreApplication::applicationFilePath() : QStringLiteral("/bin/sh"));

        // Escaped and without an anchor: the text is taken literally and may stand anywhere in the
        // warning.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
        const auto extension = connectExtension(domain);
        QVERIFY(extension->takeLine().startsWith(QLatin1String("IGNORE_LIST:")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^About to send not authenticated")));
        _state->setState(AccountState::SignedOut);
        // The account was connected, so details would have come right after the ignore list.
        // Finding this message as the next line shows that they were held back, while the
        // connection still works.
        QCOMPARE(extension->takeLine(), QStringLiteral("ACCOUNT_NOT_AUTHENTICATED\n"));
        QVERIFY(extension->received.isEmpty());
    }

    // Lines the program cannot use are logged and change nothing; lines may come in pieces.
    void linesAreParsedOneByOne()
    {
        makeState(QUrl(QStringLiteral("https://cloud.example.org")), QStringLiteral("alice"), QStringLiteral("secret"));
        _state->setState(AccountState::Connected);
        const auto server = makeServer();
        // Made by hand and not with connectExtension(), which would send a complete and valid
        // reply at once.
        FakeExtension extension(socketPath());
        QCOMPARE(extension.takeLine(), QStringLiteral("SEND_FILE_PROVIDER_DOMAIN_IDENTIFIER\n"));

        QTest::ignoreMessage(QtWarningMsg, "Received empty line, can't parse.");
        QTest::ignoreMessage(QtWarningMsg, "Received line: \"HELLO\" is incorrectly structured. Can't parse.");
        QTest::ignoreMessage(QtWarningMsg, "Unknown command or reply: \"SOMETHING:else\"");
        QTest::ignoreMessage(QtWarningMsg, "No account state available to send ignore list, stopping");
        QTest::ignoreMessage(QtWarningMsg, "No account state available to send account details, stopping");
        // In one write: an empty line, one without a colon, an unknown command, a reply naming an
        // unknown domain, and the first half of another reply without its line end.
        extension.send("\r\nHELLO\nSOMETHING:else\nFILE_PROVIDER_DOMAIN_IDENTIFIER_REQUEST_REPLY:"
                       "11111111-2222-3333-4444-555555555555\nFILE_PROVIDER_DOMAIN_");
        // The bytes are already sent, but the server reads them only when the event loop runs, so
        // the recorder still sees its warnings.
        TestHelpers::LogRecorder log;
        QTRY_VERIFY(
            log.lines().contains(QStringLiteral("No account state available to send account details, stopping")));
        // The unknown domain leaves the controller unbound: nothing follows the account either.
        _state->setState(AccountState::SignedOut);
        QVERIFY(extension.received.isEmpty());

        _state->setState(AccountState::Connected);
        // The rest of the reply begun above. The kept FILE_PROVIDER_DOMAIN_ and this piece form
        // one command, and the same connection now binds to the known domain although an earlier
        // reply failed.
        extension.send("IDENTIFIER_REQUEST_REPLY:" + domain.toUtf8() + "\n");
        QVERIFY(extension.takeLine().startsWith(QLatin1String("IGNORE_LIST:")));
        QVERIFY(extension.takeLine().startsWith(QLatin1String("ACCOUNT_DETAILS:")));
    }

    void controllerGoesWithItsConnection()
    {
        makeState(QUrl(QStringLiteral("https://cloud.example.org")), QStringLiteral("alice"), QStringLiteral("secret"));
        const auto server = makeServer();
        auto extension = std::make_unique<FakeExtension>(socketPath());
        // Taking the first line makes sure that the server has accepted the connection before its
        // controllers are counted.
        QCOMPARE(extension->takeLine(), QStringLiteral("SEND_FILE_PROVIDER_DOMAIN_IDENTIFIER\n"));
        QCOMPARE(server->findChildren<FileProviderSocketController *>().size(), 1);
        extension.reset();
        // The server notices the closed connection only in the event loop, so the count is waited
        // for.
        QTRY_COMPARE(server->findChildren<FileProviderSocketController *>().size(), 0);
    }

    // Only a dead socket of the user is replaced; without a path (this system) nothing listens.
    void socketFileAtThePath_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no path") << "none";
        QTest::newRow("ordinary file in the way") << "file";
        QTest::newRow("stale socket") << "stale";
    }

    void socketFileAtThePath()
    {
        QFETCH(QString, kind);
        QString path = socketPath();
        if (kind == QLatin1String("none")) {
            path.clear();
        } else if (kind == QLatin1String("file")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep me");
        } else {
            // Bound and closed without listening: the file stays, as after a crash.
            const int crashed = ::socket(AF_UNIX, SOCK_STREAM, 0);
            // Zeroed, so the path copied below without its terminating null is still terminated.
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            const QByteArray encoded = QFile::encodeName(path);
            std::memcpy(address.sun_path, encoded.constData(), encoded.size());
            // It is the bind that creates the socket file. Closing the descriptor does not remove
            // it.
            QCOMPARE(::bind(crashed, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
            ::close(crashed);
        }
        // Only the ordinary file leads to these warnings, so they are announced for that row
        // alone; announced messages that never came would fail the others.
        if (kind == QLatin1String("file")) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Not removing")));
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("^Could not start file provider socket server")));
        }
        FileProviderSocketServer server(path, QCoreApplication::applicationFilePath());
        // Of the three rows only the stale socket ends in a listening server, as its file may be
        // replaced.
        QCOMPARE(server.isListening(), kind == QLatin1String("stale"));
        if (kind == QLatin1String("file")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The content shows that the file was neither replaced nor emptied.
            QCOMPARE(file.readAll(), QByteArrayLiteral("keep me"));
            // Has to go, as the next row binds a socket at the same path, and bind fails where a
            // file already exists.
            QVERIFY(file.remove());
        }
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFileProviderSocket)
#include "testfileprovidersocket.moc"
