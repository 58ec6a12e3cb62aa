// The single-instance guard on a real socket in a private home folder: roles, messages as the primary
// receives them, and what a launch does with whatever it finds at the socket path.
#include "app/singleinstancemanager.h"
#include "guitestmain.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <future>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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
        QVERIFY(_home.isValid());
        qputenv("HOME", QFile::encodeName(_home.path()));
        QCOMPARE(SingleInstanceManager::socketPath(), _home.filePath(QStringLiteral("si")));
    }

    void cleanupTestCase() { qputenv("HOME", _savedHome); }

    void cleanup() { QFile::remove(SingleInstanceManager::socketPath()); }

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
        // More than the socket buffer holds: the sender (another thread here, like another process)
        // writes while the primary reads in many pieces.
        const QByteArray large(3 * 1024 * 1024 + 17, 'x');
        auto sent = std::async(std::launch::async, [&second, &large] { return second.sendMessage(large, 30000); });
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 30000);
        QVERIFY(sent.get());
        QCOMPARE(
            received.at(0).at(0).toByteArray(), QByteArrayLiteral("MSG_PARSEOPTIONS:/usr/bin/merrixdesk|--background"));
        QCOMPARE(received.at(1).at(0).toByteArray().size(), large.size());
        QCOMPARE(received.at(1).at(0).toByteArray(), large);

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
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestSingleInstance)
#include "testsingleinstance.moc"
