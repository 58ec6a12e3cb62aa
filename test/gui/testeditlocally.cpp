// Edit-locally requests: the URL, token and path checks, the verification with the test server on a
// real socket (the request it sends, the answers that count), the errors shown to the user, and a
// token that never reaches the log.
#include "accounts/accountmanager.h"
#include "editlocally/editlocallymanager.h"
#include "editlocally/editlocallyverificationjob.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "logrecorder.h"
#include "platformfakes.h"
#include "testtimeouts.h"
#include "tray/systray.h"

#include <QMessageBox>

using namespace Qiv;
using namespace Qiv::Testing;

namespace {

// Runs from pure functions to the whole request. The parsing, token and path tests call static
// functions with table rows and need no server. The verification test drives one job directly and
// compares its two outcome signals with the requests the test server recorded. The last tests hand
// a URL to the shared EditLocallyManager and observe it through its verified signal, the recorded
// notifications and the message boxes on screen. That manager is a single instance, so a test that
// goes through it builds a Fixture first, which points the manager at the folder manager of that
// test.
const QString validToken
    = QString(64, QLatin1Char('a')) + QString(32, QLatin1Char('Z')) + QString(32, QLatin1Char('7'));

/// Alice's connected account in the account manager, on the test server.
struct Fixture : FolderTest::FolderFixture
{
    Fixture()
    {
        EditLocallyManager::instance()->setContext({AccountManager::instance(), manager.get(), Systray::instance()});
    }
    ~Fixture()
    {
        // Message boxes are top-level widgets that outlive the request that opened them. Left
        // open, one could be found by the next data row when it searches for a visible box.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox *>(widget))
                widget->close();
        }
    }
    // The port belongs to the id because the test server's port is read at run time; a request has
    // to name the account together with it.
    [[nodiscard]] QString userId() const { return QStringLiteral("alice@127.0.0.1:%1").arg(dav.server.url().port()); }
    // Filters by path, so that other traffic of the connected account does not disturb the count
    // of verification requests.
    [[nodiscard]] QList<ServerRequest> verifications() const
    {
        QList<ServerRequest> found;
        for (const ServerRequest &request : dav.server.requests()) {
            if (request.path.contains(QLatin1String("openlocaleditor")))
                found.append(request);
        }
        return found;
    }
    GuiTest::RecordingNotificationSink notifications;
};

} // namespace

// QtTest runs the private slots as tests; a slot whose name ends in _data fills the table for the
// slot of the same name, which then runs once per row with a fresh Fixture where it declares one.
class TestEditLocally : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<QString>("token");
        QTest::newRow("file") << "palvor://open/alice@cloud.example.org/Documents/report.odt?token=" + validToken
                              << "alice@cloud.example.org"
                              << "Documents/report.odt" << validToken;
        // Empty segments are dropped before the user id and inside the path, so
        // Documents///report.odt comes out as Documents/report.odt.
        QTest::newRow("doubled slashes") << "palvor://open//alice@cloud.example.org//Documents///report.odt?token=abc"
                                         << "alice@cloud.example.org"
                                         << "Documents/report.odt"
                                         << "abc";
        QTest::newRow("encoded space and port")
            << "palvor://open/alice@cloud.example.org:8080/My%20Files/a%20b.txt?token=abc"
            << "alice@cloud.example.org:8080"
            << "My Files/a b.txt"
            << "abc";
        QTest::newRow("missing token") << "palvor://open/alice@cloud.example.org/a.txt"
                                       << "alice@cloud.example.org"
                                       << "a.txt"
                                       << "";
        // Without a path nothing of the URL is kept: the user id and the token come back empty
        // too, although both were given.
        QTest::newRow("only the user id") << "palvor://open/alice@cloud.example.org?token=abc"
                                          << ""
                                          << ""
                                          << "";
    }

    void parseUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, userId);
        QFETCH(QString, relPath);
        QFETCH(QString, token);
        // The path is tested first because the row without a path also expects an empty token, yet
        // logs the general warning. QtTest fails a test whose announced message never arrives, so
        // the branches also prove which warning was logged.
        if (relPath.isEmpty())
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("^Invalid URL for file local editing: ")));
        else if (token.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, "Invalid URL for file local editing: missing token");
        const auto data = EditLocallyManager::parseEditLocallyUrl(QUrl(url));
        QCOMPARE(data.userId, userId);
        QCOMPARE(data.relPath, relPath);
        QCOMPARE(data.token, token);
    }

    void tokens_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("valid");
        // The constant holds 64 + 32 + 32 = 128 characters, and mixes lower case, upper case and
        // digits to cover each accepted kind.
        QTest::newRow("128 letters and digits") << validToken << true;
        QTest::newRow("127") << validToken.left(127) << false;
        QTest::newRow("129") << validToken + QLatin1Char('a') << false;
        // Cutting to 127 and adding one character keeps the length at 128, so in this row and the
        // next two only the character can be the reason for the refusal.
        QTest::newRow("dash") << validToken.left(127) + QLatin1Char('-') << false;
        QTest::newRow("underscore") << QLatin1Char('_') + validToken.left(127) << false;
        // U+00E4 is a letter to Unicode, so a check built on QChar::isLetterOrNumber would let it
        // through.
        QTest::newRow("non-ASCII letter") << QChar(0xe4) + validToken.left(127) << false;
        QTest::newRow("empty") << QString() << false;
    }

    void tokens()
    {
        QFETCH(QString, token);
        QFETCH(bool, valid);
        QCOMPARE(EditLocallyVerificationJob::isTokenValid(token), valid);
    }

    void paths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("valid");
        QTest::newRow("file") << "Documents/a b.txt" << true;
        QTest::newRow("leading slash") << "/Documents/a.txt" << true;
        // Two dots are refused only as a whole segment; a..b and ..c are ordinary names.
        QTest::newRow("dots inside a name") << "Documents/a..b/..c" << true;
        QTest::newRow("parent") << ".." << false;
        QTest::newRow("parent, then a name") << "../x" << false;
        QTest::newRow("far outside") << "../../etc/passwd" << false;
        QTest::newRow("parent inside") << "Documents/../secret.txt" << false;
        QTest::newRow("current") << "a/./b" << false;
        QTest::newRow("only a dot") << "." << false;
        // An empty segment is refused in the middle and at the end, while the single leading slash
        // above is accepted.
        QTest::newRow("doubled slash") << "a//b" << false;
        QTest::newRow("trailing slash") << "Documents/" << false;
        QTest::newRow("empty") << "" << false;
    }

    void paths()
    {
        QFETCH(QString, path);
        QFETCH(bool, valid);
        QCOMPARE(EditLocallyVerificationJob::isRelPathValid(path), valid);
    }

    void verification_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<bool>("withAccount");
        // Tells a refusal by the server from one made locally: both end in an error, but only the
        // first leaves a request behind.
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("error");
        QTest::newRow("confirmed") << validToken << "Documents/a b.txt" << true << true << QString();
        // Sent unescaped, the & would end the value after a+b, and %41 would be read back as A.
        QTest::newRow("query characters in the name")
            << validToken << "Documents/a+b&c=%41.txt" << true << true << QString();
        // Lower case turns the 32 Z into z and leaves 128 letters and digits, so the token passes
        // the local check and only the server can refuse it.
        QTest::newRow("unknown token") << validToken.toLower() << "Documents/a b.txt" << true << true
                                       << "Could not start editing locally.";
        QTest::newRow("other path") << validToken << "Documents/other.txt" << true << true
                                    << "Could not start editing locally.";
        QTest::newRow("bad token") << validToken.left(100) << "Documents/a b.txt" << true << false
                                   << "Invalid token received.";
        QTest::newRow("parent path") << validToken << "../a b.txt" << true << false
                                     << "Invalid file path was provided.";
        QTest::newRow("no account") << validToken << "Documents/a b.txt" << false << false
                                    << "Could not find an account for local editing.";
    }

    void verification()
    {
        QFETCH(QString, token);
        QFETCH(QString, relPath);
        QFETCH(bool, withAccount);
        QFETCH(bool, sent);
        QFETCH(QString, error);
        Fixture fixture;
        fixture.dav.model.ocs().addEditLocallyToken(validToken, QStringLiteral("/Documents/a b.txt"));
        fixture.dav.model.ocs().addEditLocallyToken(validToken, QStringLiteral("/Documents/a+b&c=%41.txt"));
        EditLocallyVerificationJob job(withAccount ? fixture.accountState : AccountStatePtr(), relPath, token);
        QSignalSpy finished(&job, &EditLocallyVerificationJob::finished);
        QSignalSpy failed(&job, &EditLocallyVerificationJob::error);
        // Expects one warning of any text in every row, the confirmed ones included.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".")));
        job.start();
        // Waiting on the sum ends at either outcome without waiting out the time limit for the
        // other; the next line then tells which one came.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size() + failed.size(), 1, TestTimeouts::wait);
        QCOMPARE(finished.size(), error.isEmpty() ? 1 : 0);
        if (!error.isEmpty())
            QCOMPARE(failed.first().first().toString(), error);
        const auto requests = fixture.verifications();
        QCOMPARE(requests.size(), sent ? 1 : 0);
        if (!sent)
            return;
        const ServerRequest &request = requests.first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QStringLiteral("/ocs/v2.php/apps/files/api/v1/openlocaleditor/") + token);
        // A POST without body carries its query form-encoded in the body.
        QCOMPARE(QUrlQuery(QString::fromUtf8(request.body)).queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded),
            QLatin1Char('/') + relPath);
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
    }

    void requestThroughTheManager_data()
    {
        QTest::addColumn<bool>("registered");
        QTest::newRow("confirmed") << true;
        QTest::newRow("refused") << false;
    }

    void requestThroughTheManager()
    {
        QFETCH(bool, registered);
        Fixture fixture;
        if (registered)
            fixture.dav.model.ocs().addEditLocallyToken(validToken, QStringLiteral("/Documents/report.odt"));
        QSignalSpy verified(EditLocallyManager::instance(), &EditLocallyManager::verified);
        QUrl url(QStringLiteral("palvor://open/%1/Documents/report.odt").arg(fixture.userId()));
        url.setQuery(QStringLiteral("token=") + validToken);
        {
            // Records from before the request until its notification, which covers parsing,
            // verification and the error; the block ends the recording before the remaining
            // checks.
            TestHelpers::LogRecorder log;
            EditLocallyManager::instance()->handleRequest(url);
            QTRY_COMPARE_WITH_TIMEOUT(fixture.notifications.shown.size(), 1, TestTimeouts::wait);
            const QStringList lines = log.lines();
            // Without a recorded line the loop below would pass without having checked anything.
            QVERIFY(!lines.isEmpty());
            for (const QString &line : lines)
                QVERIFY2(!line.contains(validToken), qPrintable(line));
        }
        // Verification succeeds on its own in the registered row, even though the request fails
        // afterwards on the file's id.
        QCOMPARE(verified.size(), registered ? 1 : 0);
        if (registered)
            QCOMPARE(verified.first().at(1).toString(), QStringLiteral("Documents/report.odt"));
        // The server has no such file: a confirmed request ends when its id is asked for.
        QCOMPARE(fixture.notifications.shown.first().title,
            registered ? QStringLiteral("Could not get file ID.")
                       : QStringLiteral("Could not validate the request to open a file from server."));
        QMessageBox *box = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            // A closed box may still be listed among the top-level widgets, so only a visible one
            // counts.
            if (auto found = qobject_cast<QMessageBox *>(widget); found && found->isVisible())
                box = found;
        }
        QVERIFY(box);
        QCOMPARE(box->text(), fixture.notifications.shown.first().title);
        QCOMPARE(box->informativeText(), fixture.notifications.shown.first().body);
    }

    void sameTokenTwiceVerifiesOnce()
    {
        Fixture fixture;
        fixture.dav.model.ocs().addEditLocallyToken(validToken, QStringLiteral("/Documents/report.odt"));
        QSignalSpy verified(EditLocallyManager::instance(), &EditLocallyManager::verified);
        QUrl url(QStringLiteral("palvor://open/%1/Documents/report.odt").arg(fixture.userId()));
        url.setQuery(QStringLiteral("token=") + validToken);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".")));
        EditLocallyManager::instance()->handleRequest(url);
        // Follows with no return to the event loop in the test, so the first verification has had
        // no chance to read its answer from the socket.
        EditLocallyManager::instance()->handleRequest(url);
        QVERIFY(verified.wait(TestTimeouts::wait));
        // The replaced verification reports nothing: one outcome, one error shown.
        QTRY_COMPARE(fixture.notifications.shown.size(), 1);
        // Compared only after the notification has appeared, so that a second verified signal
        // arriving in the meantime would be counted.
        QCOMPARE(verified.size(), 1);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestEditLocally)
#include "testeditlocally.moc"
