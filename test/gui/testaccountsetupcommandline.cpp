// An account, and its first folder, set up from the command line by the program run as a child
// process against the test server: what ends in the settings and the folder's journal, the exit
// status of failures, and which redirects of the WebDAV check are followed.
#include "davtesthelpers.h"
#include "desktopprogramrun.h"
#include "guitestmain.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using GuiTest::DesktopProgramRun;
using TestHelpers::DavServer;

namespace {

/// The line the set-up ends with, success or failure.
const QRegularExpression outcome(QStringLiteral(
    "setup from command line (success|failed)|already exists|Could not fetch username|Folder creation failed"));

/// Runs the set-up to its end, with the test server answering meanwhile; false when it did not end.
bool runSetup(DesktopProgramRun &program, const QStringList &arguments)
{
    // Logging to "-" and flushing it matter here, because the outcome is recognised by text in the
    // child's output while the child is still running.
    program.start(
        QStringList {QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--logflush")} + arguments);
    // Output comes first, then the exit: without an outcome line the && skips the wait for the
    // exit. A failed set-up also returns true, since its message matches the pattern too, so
    // callers still have to compare the exit code.
    return program.waitForOutput(outcome) && program.waitForFinished();
}

} // namespace

// Each test starts its own server in the test process, points a child program at it through
// runSetup, and then judges the exit code and the output, in some tests also the settings file or
// the requests received. The server is declared before the program in each test, so on return,
// even from a failed check, the program object is destroyed while the server still exists.
class TestAccountSetupCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void accountAndFolder()
    {
        DavServer dav;
        // Puts a file under A, the remote folder that the set-up is told to synchronise.
        dav.tree.addFile(QStringLiteral("A/a.txt"), QByteArray("a"));
        DesktopProgramRun program;
        // The mkpath below creates this folder together with its hidden child, so the set-up meets
        // a local folder that already exists.
        const QString local = program.home() + QStringLiteral("/Sync");
        // Hidden entries do not make the folder non-empty.
        QVERIFY(QDir().mkpath(local + QStringLiteral("/.hidden")));
        // The remote path is given as "A", without a leading slash; the settings are expected to
        // hold it as "/A".
        QVERIFY(runSetup(program,
            {QStringLiteral("--userid"), QStringLiteral("alice"), QStringLiteral("--apppassword"),
                QStringLiteral("secret"), QStringLiteral("--serverurl"), dav.server.url().toString(),
                QStringLiteral("--localdirpath"), local, QStringLiteral("--remotedirpath"), QStringLiteral("A")}));
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(program.standardOutput().contains("setup from command line success"));

        // Read only after runSetup has seen the child exit, so the file holds the final state and
        // no later write can change the result.
        QSettings settings(program.settingsFile(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Accounts"));
        // The size is checked before first() is called on the list: a failed QCOMPARE returns from
        // the test, so first() is not reached with an empty list. The account's group name itself
        // is not assumed.
        QCOMPARE(settings.childGroups().size(), 1);
        settings.beginGroup(settings.childGroups().first());
        QCOMPARE(settings.value(QStringLiteral("url")).toUrl(), dav.server.url());
        // Groups nest, so from here on keys are relative to Accounts, then the account's group,
        // then Folders; "0/targetPath" is the target of the folder stored under 0.
        settings.beginGroup(QStringLiteral("Folders"));
        QCOMPARE(settings.childGroups(), QStringList {QStringLiteral("0")});
        QCOMPARE(settings.value(QStringLiteral("0/targetPath")).toString(), QStringLiteral("/A"));
        // cleanPath drops a trailing slash, so a stored ".../Sync/" and ".../Sync" both equal the
        // path that was passed.
        QCOMPARE(QDir::cleanPath(settings.value(QStringLiteral("0/localPath")).toString()), local);

        // Every remote folder counts as confirmed.
        const QStringList journals = QDir(local).entryList({QStringLiteral(".sync_*.db")}, QDir::Files | QDir::Hidden);
        // The journal's name starts with a dot, which is why the listing asks for hidden files as
        // well. Exactly one match is required before first() picks the journal to open.
        QCOMPARE(journals.size(), 1);
        Qiv::SyncJournalDb journal(local + QLatin1Char('/') + journals.first());
        bool ok = false;
        QCOMPARE(journal.getSelectiveSyncList(Qiv::SyncJournalDb::SelectiveSyncWhiteList, &ok),
            QStringList {QStringLiteral("/")});
    }

    // A second account set up by another launch leaves the first account's password in the
    // keychain, though that launch never read it: at the next start both accounts connect with what
    // the keychain holds, and neither asks for a login.
    void secondAccountKeepsTheFirstAccountsPassword()
    {
        DavServer alices;
        // Starting from the shared options and replacing just the user, the password and the
        // display name keeps the second server like the first in all other respects.
        auto options = TestHelpers::davServerOptions();
        options.user = QStringLiteral("bob");
        options.password = QStringLiteral("bobs-secret");
        options.displayName = QStringLiteral("Bob");
        Qiv::Testing::ModelServer bobs(Qiv::Testing::TestServer::Scheme::Http, options);
        DesktopProgramRun first;
        // No --localdirpath is passed, so this sets up an account without a folder; the test is
        // about credentials only.
        QVERIFY(runSetup(first,
            {QStringLiteral("--userid"), QStringLiteral("alice"), QStringLiteral("--apppassword"),
                QStringLiteral("secret"), QStringLiteral("--serverurl"), alices.server.url().toString()}));
        QCOMPARE(first.exitCode(), 0);
        // Built from the first run so that it carries on with what that run left. The later start
        // is built the same way, since it has to find both accounts.
        DesktopProgramRun second(first);
        QVERIFY(runSetup(second,
            {QStringLiteral("--userid"), QStringLiteral("bob"), QStringLiteral("--apppassword"),
                QStringLiteral("bobs-secret"), QStringLiteral("--serverurl"), bobs.server.url().toString()}));
        QCOMPARE(second.exitCode(), 0);

        // This launch does not go through runSetup: it is an ordinary start that prints no set-up
        // outcome and stays running until it is told to quit.
        DesktopProgramRun start(first);
        start.start({QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--logflush")});
        const QString connected = QStringLiteral("-> \"Connected\"");
        const QString asking = QStringLiteral("Invalid credentials for");
        // The text for a connected account names no account, so two connections mean two
        // occurrences: (?s) lets the dot cross line ends between them. The second alternative ends
        // the wait as soon as a login is asked for, instead of letting it run into its time limit.
        QVERIFY2(start.waitForOutput(QRegularExpression(
                     QStringLiteral("(?s)%1.*%1|%2")
                         .arg(QRegularExpression::escape(connected), QRegularExpression::escape(asking)))),
            start.standardError().constData());
        const QByteArray log = start.standardOutput() + start.standardError();
        // The wait above succeeds for either alternative, so this check tells them apart: two
        // connections pass, a request for a login fails and prints the whole log.
        QVERIFY2(!log.contains(asking.toUtf8()), log.constData());
        // A further launch with --quit ends the running one; only then can the wait for the exit
        // of start succeed.
        DesktopProgramRun quit(first);
        QVERIFY(quit.run({QStringLiteral("--quit")}));
        QVERIFY(start.waitForFinished());
    }

    void failures_data()
    {
        // An empty fault means that the server answers normally; the other values pick a branch in
        // failures(). The message is a fragment to be found in the output, not a whole line.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("localFolderFull");
        QTest::addColumn<QString>("message");
        QTest::newRow("local folder not empty")
            << QString() << true << QStringLiteral("already exists and is non-empty");
        QTest::newRow("user unknown") << QStringLiteral("user") << false << QStringLiteral("Could not fetch username.");
        QTest::newRow("credentials refused")
            << QStringLiteral("401") << false << QStringLiteral("setup from command line failed with error");
        QTest::newRow("redirect to another host")
            << QStringLiteral("foreign") << false << QStringLiteral("The URL is bad, the server is misconfigured.");
        QTest::newRow("redirect elsewhere on the host")
            << QStringLiteral("login") << false << QStringLiteral("The URL is bad, the server is misconfigured.");
    }

    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(bool, localFolderFull);
        QFETCH(QString, message);
        DavServer dav;
        const QString davRootPattern = DavServer::davRoot + QLatin1Char('*');
        // Only host and path change, the port stays. A redirect that was followed would therefore
        // arrive at this same server under its other name and raise the PROPFIND count checked at
        // the end.
        QUrl foreign = dav.server.url();
        foreign.setHost(QStringLiteral("localhost"));
        foreign.setPath(DavServer::davRoot + QLatin1Char('/'));
        // At most one branch adds a fault. The user fault hits the lookup of the user name, the
        // other three hit the WebDAV check, so the expected messages differ by the step that
        // fails.
        if (fault == QLatin1String("user"))
            dav.model.addFault("GET", QStringLiteral("/ocs/v1.php/cloud/user*"), Qiv::Testing::Fault::status(404), 1);
        else if (fault == QLatin1String("401"))
            dav.model.addFault("PROPFIND", davRootPattern, Qiv::Testing::Fault::status(401), 1);
        else if (fault == QLatin1String("foreign"))
            dav.model.addFault("PROPFIND", davRootPattern, Qiv::Testing::Fault::redirect(301, foreign.toEncoded()), 1);
        else if (fault == QLatin1String("login"))
            dav.model.addFault("PROPFIND", davRootPattern, Qiv::Testing::Fault::redirect(302, "/login"), 1);

        DesktopProgramRun program;
        const QString local = program.home() + QStringLiteral("/Sync");
        // A visible subfolder makes the local folder non-empty, unlike the hidden one in
        // accountAndFolder. In the other rows the folder is not created beforehand.
        if (localFolderFull)
            QVERIFY(QDir().mkpath(local + QStringLiteral("/inside")));
        QVERIFY(runSetup(program,
            {QStringLiteral("--userid"), QStringLiteral("alice"), QStringLiteral("--apppassword"),
                QStringLiteral("secret"), QStringLiteral("--serverurl"), dav.server.url().toString(),
                QStringLiteral("--localdirpath"), local}));
        QCOMPARE(program.exitCode(), 1);
        QVERIFY2(program.standardOutput().contains(message.toUtf8()),
            QByteArray(program.standardOutput() + program.standardError()).constData());
        // No account was left behind.
        QSettings settings(program.settingsFile(), QSettings::IniFormat);
        // A settings file that was never written also reads as an empty group, so the check holds
        // whether the set-up wrote nothing or removed what it wrote.
        settings.beginGroup(QStringLiteral("Accounts"));
        QCOMPARE(settings.childGroups(), QStringList());
        // Nothing went to the other host.
        if (fault == QLatin1String("foreign"))
            QCOMPARE(dav.server.requests("PROPFIND", DavServer::davRoot + QLatin1Char('/')).size(), 1);
    }

    // An address without a scheme is reached over https: what arrives at the port is the start of a
    // TLS handshake, never a request carrying the app password in clear.
    void addressWithoutSchemeIsHttps()
    {
        // A bare TCP listener rather than the test server, because the raw first bytes are what
        // counts here. It never replies.
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        QByteArray received;
        connect(&listener, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *socket = listener.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [&received, socket] {
                received += socket->readAll();
                // Closing after the first bytes ends the handshake, so the child gets an error to
                // report instead of waiting for an answer. Any further connection appends to the
                // same buffer.
                socket->disconnectFromHost();
            });
        });
        DesktopProgramRun program;
        QVERIFY(runSetup(program,
            {QStringLiteral("--userid"), QStringLiteral("alice"), QStringLiteral("--apppassword"),
                QStringLiteral("secret"), QStringLiteral("--serverurl"),
                QStringLiteral("127.0.0.1:%1").arg(listener.serverPort())}));
        QCOMPARE(program.exitCode(), 1);
        QVERIFY(program.standardOutput().contains("Could not fetch username."));
        // A TLS handshake record.
        QVERIFY2(received.startsWith("\x16\x03"), received.toHex().constData());
        // Searches everything that arrived over all connections, whereas the check before it looks
        // only at how the first one began.
        QVERIFY(!received.contains("Authorization"));
    }

    void notFoundCountsAsPassed()
    {
        DavServer dav;
        // Only the WebDAV check is answered with 404; the lookup of the user name is untouched and
        // succeeds, in contrast to the "user unknown" row of failures.
        dav.model.addFault("PROPFIND", DavServer::davRoot + QLatin1Char('*'), Qiv::Testing::Fault::status(404), 1);
        DesktopProgramRun program;
        QVERIFY(runSetup(program,
            {QStringLiteral("--userid"), QStringLiteral("alice"), QStringLiteral("--apppassword"),
                QStringLiteral("secret"), QStringLiteral("--serverurl"), dav.server.url().toString()}));
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(program.standardOutput().contains("The WebDAV check was answered with 404; taken as passed"));
        QVERIFY(program.standardOutput().contains("Set up a new account without a folder."));
    }

    void sameHostRedirectIsFollowed()
    {
        DavServer dav;
        // Host and port stay those of the address given to the program, so only the path of the
        // redirect target is set.
        QUrl same = dav.server.url();
        same.setPath(DavServer::davRoot + QLatin1Char('/'));
        // The target lies under the same pattern as the fault, so the fault is limited to one use:
        // the first check is redirected and its repetition gets the server's normal answer.
        dav.model.addFault(
            "PROPFIND", DavServer::davRoot + QLatin1Char('*'), Qiv::Testing::Fault::redirect(301, same.toEncoded()), 1);
        DesktopProgramRun program;
        QVERIFY(runSetup(program,
            {QStringLiteral("--userid"), QStringLiteral("alice"), QStringLiteral("--apppassword"),
                QStringLiteral("secret"), QStringLiteral("--serverurl"), dav.server.url().toString()}));
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(program.standardOutput().contains("Authed request was redirected to"));
        QVERIFY(program.standardOutput().contains("Set up a new account without a folder."));
        // The redirected check and its repetition; the new account's own connection check may follow.
        QVERIFY(dav.server.requests("PROPFIND", DavServer::davRoot + QLatin1Char('/')).size() >= 2);
    }
};

// Supplies main() for this test class. The moc file is included below because a class with
// Q_OBJECT is defined in this .cpp file rather than in a header.
MERRIXDESK_GUI_TEST_MAIN(TestAccountSetupCommandLine)
#include "testaccountsetupcommandline.moc"
