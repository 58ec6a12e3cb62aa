// The single-instance guard on a real socket in a private home folder: roles, messages as the primary
// receives them, and what a launch does with whatever it finds at the socket path.
#include "app/singleinstancemanager.h"
#include "childtestrun.h"
#include "guitestmain.h"

#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <future>
#include <memory>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace Qiv;

namespace {

/// A Unix socket bound at a path, listening with the smallest backlog or not at all, that never
/// accepts: without listen() a connection is refused (a crashed instance's socket); with a full
/// backlog a connection waits until it times out (a primary too busy to answer).
class RawSocket
{
public:
    RawSocket(const QString &path, bool listening)
    {
        _fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        std::memcpy(address.sun_path, encoded.constData(), encoded.size());
        _bound = ::bind(_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0
            && (!listening || ::listen(_fd, 0) == 0);
        if (_bound && listening) {
            // Fills the backlog of 0, which admits one connection that nobody accepts.
            _filler = ::socket(AF_UNIX, SOCK_STREAM, 0);
            _bound = ::connect(_filler, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
        }
    }
    ~RawSocket()
    {
        if (_filler >= 0)
            ::close(_filler);
        ::close(_fd);
    }
    [[nodiscard]] bool isValid() const { return _fd >= 0 && _bound; }

private:
    int _fd = -1;
    int _filler = -1;
    bool _bound = false;
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _home;
    QByteArray _savedHome = qgetenv("HOME");

private Q_SLOTS:
    void initTestCase()
    {
        if (TestHelpers::isChildRun())
            return; // a launch of simultaneousLaunchesMakeOnePrimary, in the parent's home
        QVERIFY(_home.isValid());
        qputenv("HOME", QFile::encodeName(_home.path()));
        QCOMPARE(SingleInstanceManager::socketPath(), _home.filePath(QStringLiteral("si")));
    }

    void cleanupTestCase() { qputenv("HOME", _savedHome); }

    void cleanup()
    {
        if (!TestHelpers::isChildRun())
            QFile::remove(SingleInstanceManager::socketPath());
    }

    void secondLaunchHandsItsMessageToThePrimary()
    {
        SingleInstanceManager primary;
        QVERIFY(primary.isPrimaryInstance());
        QVERIFY(!primary.isSecondaryInstance());
        QSignalSpy received(&primary, &SingleInstanceManager::messageReceived);

        // The probe of a second launch connects and leaves without a word: no message.
        SingleInstanceManager second;
        QVERIFY(second.isSecondaryInstance());
        QVERIFY(!second.isPrimaryInstance());
        QVERIFY(!second.failed());

        QVERIFY(second.sendMessage(QByteArrayLiteral("MSG_PARSEOPTIONS:/usr/bin/merrixdesk|--background"), 1000));
        QVERIFY(second.sendMessage(QByteArray(), 1000));
        // The largest message there may be, written while the primary reads it in many pieces (the
        // sender is another thread here, like another process).
        const QByteArray largest(SingleInstanceManager::maxMessageSize, 'x');
        auto sent = std::async(std::launch::async, [&second, &largest] { return second.sendMessage(largest, 30000); });
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 30000);
        QVERIFY(sent.get());
        QCOMPARE(
            received.at(0).at(0).toByteArray(), QByteArrayLiteral("MSG_PARSEOPTIONS:/usr/bin/merrixdesk|--background"));
        QCOMPARE(received.at(1).at(0).toByteArray(), largest);

        // A later launch still reaches the primary after the earlier one went away.
        {
            SingleInstanceManager third;
            QVERIFY(third.isSecondaryInstance());
            QVERIFY(third.sendMessage(QByteArrayLiteral("MSG_SHOWMAINDIALOG"), 1000));
        }
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 3, 30000);
        QCOMPARE(received.at(2).at(0).toByteArray(), QByteArrayLiteral("MSG_SHOWMAINDIALOG"));
        QVERIFY(QFileInfo::exists(SingleInstanceManager::socketPath()));
    }

    void oversizedMessageIsRefused()
    {
        SingleInstanceManager primary;
        QVERIFY(primary.isPrimaryInstance());
        QSignalSpy received(&primary, &SingleInstanceManager::messageReceived);
        SingleInstanceManager second;
        QVERIFY(second.isSecondaryInstance());

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused a message of more than")));
        const QByteArray tooLarge(3 * 1024 * 1024, 'x');
        auto sent = std::async(std::launch::async, [&second, &tooLarge] { return second.sendMessage(tooLarge, 5000); });
        while (sent.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            QCoreApplication::processEvents();
        QVERIFY(!sent.get());

        // The primary goes on taking messages.
        QVERIFY(second.sendMessage(QByteArrayLiteral("MSG_SHOWMAINDIALOG"), 1000));
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toByteArray(), QByteArrayLiteral("MSG_SHOWMAINDIALOG"));
    }

    // Connections that never finish their message cost a bounded amount: beyond the limit the
    // oldest is dropped, with nothing emitted, and a launch still reaches the primary.
    void unfinishedConnectionsAreBounded()
    {
        SingleInstanceManager primary;
        QVERIFY(primary.isPrimaryInstance());
        QSignalSpy received(&primary, &SingleInstanceManager::messageReceived);
        std::vector<std::unique_ptr<QLocalSocket>> unfinished;
        for (qsizetype i = 0; i <= SingleInstanceManager::maxOpenConnections; ++i) {
            auto &client = unfinished.emplace_back(std::make_unique<QLocalSocket>());
            client->connectToServer(SingleInstanceManager::socketPath());
            QVERIFY(client->waitForConnected(1000));
            client->write("MSG_PARSEOPTIONS:unfinished");
            QVERIFY(client->flush());
        }
        QTRY_COMPARE_WITH_TIMEOUT(unfinished.front()->state(), QLocalSocket::UnconnectedState, 30000);
        for (std::size_t i = 1; i < unfinished.size(); ++i)
            QCOMPARE(unfinished.at(i)->state(), QLocalSocket::ConnectedState);

        SingleInstanceManager second;
        QVERIFY(second.isSecondaryInstance());
        QVERIFY(second.sendMessage(QByteArrayLiteral("MSG_SHOWMAINDIALOG"), 1000));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 30000);
        QCOMPARE(received.at(0).at(0).toByteArray(), QByteArrayLiteral("MSG_SHOWMAINDIALOG"));
    }

    void connectionOfAnotherUserIsRefused()
    {
        if (::geteuid() != 0)
            QSKIP("connecting as another user needs root");
        // The system's interpreter: one under root's home is out of the other user's reach.
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty() || python.isEmpty())
            QSKIP("setpriv and /usr/bin/python3 are needed to connect as another user");
        SingleInstanceManager primary;
        QVERIFY(primary.isPrimaryInstance());
        QSignalSpy received(&primary, &SingleInstanceManager::messageReceived);
        // Opened up on purpose: the check on the connection holds even when the file's mode does not.
        const QString path = SingleInstanceManager::socketPath();
        QVERIFY(QFile::setPermissions(
            _home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0777), 0);

        QTest::ignoreMessage(QtWarningMsg, "Refused a connection of another user");
        QProcess client;
        client.start(QStringLiteral("setpriv"),
            {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"),
                python, QStringLiteral("-c"),
                QStringLiteral("import socket, sys\n"
                               "s = socket.socket(socket.AF_UNIX)\n"
                               "s.connect(sys.argv[1])\n"
                               "s.sendall(b'MSG_PARSEOPTIONS:--logdir|/tmp/elsewhere')\n"
                               "s.close()\n"),
                path});
        QVERIFY(client.waitForFinished(30000));
        QCOMPARE(client.exitCode(), 0);
        QVERIFY(QFile::setPermissions(_home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        // The refused connection came first; only the user's own message arrives.
        SingleInstanceManager second;
        QVERIFY(second.sendMessage(QByteArrayLiteral("MSG_SHOWMAINDIALOG"), 1000));
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toByteArray(), QByteArrayLiteral("MSG_SHOWMAINDIALOG"));
    }

    // Launches that start together decide one after the other: exactly one of them listens, whatever
    // the interleaving; without the start-up lock a later launch could remove the socket of one that
    // has just begun to listen and listen itself. Each launch is a child process that tells its role
    // and keeps it until its input closes.
    void simultaneousLaunchesMakeOnePrimary()
    {
        if (TestHelpers::isChildRun()) {
            SingleInstanceManager launch;
            std::fputs(launch.isPrimaryInstance()  ? "ROLE primary\n"
                    : launch.isSecondaryInstance() ? "ROLE secondary\n"
                                                   : "ROLE failed\n",
                stdout);
            std::fflush(stdout);
            QFile in;
            QVERIFY(in.open(stdin, QIODevice::ReadOnly));
            in.readAll();
            return;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(TestHelpers::childRunVariable), QStringLiteral("1"));
        for (int round = 0; round < 3; ++round) {
            std::vector<std::unique_ptr<QProcess>> launches;
            for (int i = 0; i < 4; ++i) {
                auto &launch = launches.emplace_back(std::make_unique<QProcess>());
                launch->setProcessEnvironment(environment);
                launch->start(
                    QCoreApplication::applicationFilePath(), {QString::fromLatin1(QTest::currentTestFunction())});
            }
            QStringList roles;
            for (auto &launch : launches) {
                QVERIFY(launch->waitForStarted());
                QString line;
                while (!line.startsWith(QLatin1String("ROLE "))
                    && (launch->canReadLine() || launch->waitForReadyRead(30000)))
                    line = launch->canReadLine() ? QString::fromLatin1(launch->readLine()).trimmed() : QString();
                roles.append(line);
            }
            for (auto &launch : launches) {
                launch->closeWriteChannel();
                QVERIFY(launch->waitForFinished(30000));
            }
            roles.sort();
            QCOMPARE(roles,
                (QStringList {QStringLiteral("ROLE primary"), QStringLiteral("ROLE secondary"),
                    QStringLiteral("ROLE secondary"), QStringLiteral("ROLE secondary")}));
            QVERIFY(!QFileInfo::exists(SingleInstanceManager::socketPath()));
        }
    }

    void socketIsTheUsersOnlyAndGoesWithThePrimary()
    {
        {
            SingleInstanceManager primary;
            QVERIFY(primary.isPrimaryInstance());
            struct stat info
            {
            };
            QCOMPARE(::lstat(QFile::encodeName(SingleInstanceManager::socketPath()).constData(), &info), 0);
            QVERIFY(S_ISSOCK(info.st_mode));
            QCOMPARE(info.st_mode & 0077, 0u);
        }
        QVERIFY(!QFileInfo::exists(SingleInstanceManager::socketPath()));
    }

    void sendingWithoutPrimaryFails()
    {
        SingleInstanceManager nobody(nullptr);
        QVERIFY(nobody.isPrimaryInstance());
        QFile::remove(SingleInstanceManager::socketPath()); // the primary is gone without trace
        QTest::ignoreMessage(QtWarningMsg, "sendMessage: could not connect to primary instance");
        QVERIFY(!nobody.sendMessage(QByteArrayLiteral("MSG_SHOWMAINDIALOG"), 1000));
    }

    void crashedPrimarysSocketIsReplaced()
    {
        const QString path = SingleInstanceManager::socketPath();
        {
            RawSocket crashed(path, false);
            QVERIFY(crashed.isValid());
        }
        QVERIFY(QFileInfo::exists(path)); // closing a bound socket leaves its file, like a crash
        SingleInstanceManager primary;
        QVERIFY(primary.isPrimaryInstance());
        SingleInstanceManager second;
        QVERIFY(second.isSecondaryInstance());
    }

    // Whatever is at the path that is not a dead socket of this user stays, and the launch does not
    // listen: it reports the path, so that the user can act.
    void foreignThingsAtThePathStay_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("ordinary file") << QStringLiteral("file");
        QTest::newRow("folder") << QStringLiteral("folder");
        QTest::newRow("symbolic link to a file") << QStringLiteral("link");
        QTest::newRow("socket of another user") << QStringLiteral("foreign socket");
        QTest::newRow("busy primary") << QStringLiteral("busy socket");
    }

    void foreignThingsAtThePathStay()
    {
        QFETCH(QString, kind);
        const QString path = SingleInstanceManager::socketPath();
        const QString target = _home.filePath(QStringLiteral("notes.txt"));
        QFile::remove(target);
        {
            QFile notes(target);
            QVERIFY(notes.open(QIODevice::WriteOnly));
            notes.write("keep me");
        }
        std::unique_ptr<RawSocket> socket;
        if (kind == QLatin1String("file")) {
            QVERIFY(QFile::copy(target, path));
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(path));
            QVERIFY(QFile::copy(target, path + QStringLiteral("/notes.txt")));
        } else if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(target, path));
        } else {
            socket = std::make_unique<RawSocket>(path, kind == QLatin1String("busy socket"));
            QVERIFY(socket->isValid());
            if (kind == QLatin1String("foreign socket")) {
                if (::geteuid() != 0)
                    QSKIP("giving a file to another user needs root");
                const struct passwd *nobody = ::getpwnam("nobody");
                QVERIFY(nobody);
                QCOMPARE(::lchown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid), 0);
            }
        }
        QFileInfo before(path);

        const QRegularExpression warning(QStringLiteral("Not removing|Cannot become the primary instance"));
        QTest::ignoreMessage(QtWarningMsg, warning);
        if (kind != QLatin1String("busy socket"))
            QTest::ignoreMessage(QtWarningMsg, warning);
        SingleInstanceManager launch;
        QVERIFY(launch.failed());
        QVERIFY(!launch.isPrimaryInstance());
        QVERIFY(!launch.isSecondaryInstance());
        QVERIFY2(launch.errorString().contains(path), qPrintable(launch.errorString()));

        const QFileInfo after(path);
        QVERIFY(after.exists() || after.isSymLink());
        QCOMPARE(after.isSymLink(), before.isSymLink());
        QCOMPARE(after.lastModified(), before.lastModified());
        QCOMPARE(readFile(target), QByteArrayLiteral("keep me"));
        if (kind == QLatin1String("file"))
            QCOMPARE(readFile(path), QByteArrayLiteral("keep me"));
        if (kind == QLatin1String("folder")) {
            QCOMPARE(readFile(path + QStringLiteral("/notes.txt")), QByteArrayLiteral("keep me"));
            QVERIFY(QDir(path).removeRecursively());
        }
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestSingleInstance)
#include "testsingleinstance.moc"
