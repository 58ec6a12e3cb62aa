// The passive update notifier against an update server on HTTPS that the test's authority vouches
// for: the state and status texts for each answer, one announcement per newer version, failures,
// the watchdog, one check at a time, redirects only to https, and the feed's web page shown escaped
// and opened only when it is an http or https address.
#include "accounts/accountmanager.h"
#include "app/brivelgui.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "configfolders.h"
#include "folders/folderman.h"
#include "guitestmain.h"
#include "network/replysizelimit.h"
#include "platformfakes.h"
#include "testcertificate.h"
#include "testserver.h"
#include "updater/passiveupdatenotifier.h"
#include "updateserver.h"

#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace std::chrono_literals;
using State = VuUpdater::DownloadState;

namespace {

// The top-level domain .invalid is reserved and never resolves, so no test can reach a real page
// through this address. It needs no escaping, which lets the tests expect it unchanged as text, as
// a URL and inside a link.
const QString newerPage = QStringLiteral("https://download.merrixdesk.invalid/desktop/");

/// An update server on HTTPS with a certificate that the notifier trusts, and a notifier that asks it.
struct UpdateFixture
{
    // Members are destroyed in reverse order, so the notifier goes before the server that it asks.
    TestServer server {TestServer::Scheme::Https};
    UpdateServer updates;
    std::unique_ptr<PassiveUpdateNotifier> notifier;
    // The state read at each downloadStateChanged signal, in order. The starting state NotChecked
    // is not in the list, since the connection is made after the notifier was constructed. The
    // same state signalled twice gives two entries, which the watchdog test counts on.
    QList<State> states;

    UpdateFixture()
    {
        server.setCertificate(TestCertificate::trustedLoopback());
        updates.install(server.router());
        // When the server cannot listen, the notifier stays null. A test has to check isValid()
        // first, because everything else in the fixture dereferences the notifier.
        if (!server.listen())
            return;
        notifier = std::make_unique<PassiveUpdateNotifier>(server.url(QStringLiteral("/client/")));
        // The slot captures this, so the fixture has to stay where it was constructed, as a local
        // variable of the test. The notifier is also the context object, so the connection ends
        // with it.
        QObject::connect(notifier.get(), &VuUpdater::downloadStateChanged, notifier.get(),
            [this] { states.append(notifier->downloadState()); });
    }

    [[nodiscard]] bool isValid() const { return notifier != nullptr; }
    /// The scheduler's periodic check, which the updater reaches through its base.
    void backgroundCheck() { static_cast<Updater *>(notifier.get())->backgroundCheckForUpdate(); }
};

// The plain status text for a feed whose version string is "Merrixdesk 34". An empty page leaves
// its place empty: the text then reads "Please open  to download", with two spaces, and webPage()
// expects exactly that for a refused address.
QString newerText(const QString &page)
{
    return QStringLiteral("New Merrixdesk 34 is available. Please open %1 to download the update.").arg(page);
}

/// Whether a line that the program's logger wrote since `lines` began matches `pattern`. Once the GUI
/// controller has connected to the logger, the logger takes every message of the process, so that
/// QTest::ignoreMessage no longer sees them.
bool logged(const QSignalSpy &lines, const QString &pattern)
{
    // The pattern is searched anywhere in the line, so whatever the logger puts before the message
    // does not matter. Literal text with dots, brackets or a path has to be escaped by the caller.
    const QRegularExpression expression(pattern);
    return std::any_of(lines.cbegin(), lines.cend(),
        [&expression](const QList<QVariant> &line) { return expression.match(line.first().toString()).hasMatch(); });
}

} // namespace

// Makes the type known to Qt's meta-type system, so that failedChecks_data() can pass it through a
// test data column. The macro belongs outside any namespace, hence the full name.
Q_DECLARE_METATYPE(Qiv::Testing::ServerResponse)

class TestUpdateNotifier : public QObject
{
    Q_OBJECT

private:
    // Created once in initTestCase() and kept until the test object goes. Settings that one test
    // writes are therefore still there in the next, unless cleanup() takes them back.
    std::unique_ptr<TemporaryConfigFolders> _folders;

private Q_SLOTS:
    void initTestCase()
    {
        _folders = std::make_unique<TemporaryConfigFolders>();
        QVERIFY(_folders->isValid());
        // A failure in initTestCase() keeps QTest from running the test functions, so a missing
        // certificate shows as one failure here and not as a failed check in test after test.
        QVERIFY(!TestCertificate::trustedLoopback().isNull());
    }

    // Runs after every test function and every data row, also after a failed one, so the
    // subscription that a row of latestVersion() switches on does not change the status texts of
    // later tests.
    void cleanup() { ConfigFile().setServerHasValidSubscription(false); }

    void latestVersion_data()
    {
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<bool>("subscription");
        QTest::addColumn<QString>("status");
        const QString latest = QStringLiteral("No updates available. Your installation is the latest version.");
        QTest::newRow("same version") << UpdateServer::feed(QStringLiteral("33.0.7.0")) << false << latest;
        QTest::newRow("older version") << UpdateServer::feed(QStringLiteral("33.0.6")) << false << latest;
        // A feed that parses but names no version is not a failed check: the state becomes
        // LatestVersion, and the version string that it does carry is not announced.
        QTest::newRow("no version") << UpdateServer::feed(QString(), QStringLiteral("Merrixdesk 34")) << false
                                    << latest;
        QTest::newRow("version out of range") << UpdateServer::feed(QStringLiteral("128.0.0.0")) << false << latest;
        QTest::newRow("with a subscription")
            << UpdateServer::feed(QStringLiteral("33.0.7")) << true
            << QStringLiteral("You are using the %1 update channel. Your installation is the latest version.")
                   .arg(ConfigFile().currentUpdateChannel());
    }

    void latestVersion()
    {
        QFETCH(QByteArray, feed);
        QFETCH(bool, subscription);
        QFETCH(QString, status);
        ConfigFile().setServerHasValidSubscription(subscription);
        UpdateFixture fixture;
        QVERIFY(fixture.isValid());
        fixture.updates.setFeed(feed);
        QSignalSpy announced(fixture.notifier.get(), &VuUpdater::newUpdateAvailable);

        fixture.backgroundCheck();
        // Read before control returns to the event loop: the check has to enter Checking within
        // the call itself. The reply is handled later, while QTRY_COMPARE runs the event loop.
        QCOMPARE(fixture.notifier->statusString(), QStringLiteral("Checking update server …"));
        // Comparing the whole list also rules out states in between, which a look at the last
        // state alone would miss.
        QTRY_COMPARE(fixture.states, (QList<State> {VuUpdater::Checking, VuUpdater::LatestVersion}));
        QCOMPARE(fixture.notifier->statusString(), status);
        // Without a page to open there is nothing to link, so both formats give the same text.
        QCOMPARE(fixture.notifier->statusString(VuUpdater::LinkFormat), status);
        QCOMPARE(announced.size(), 0);
        QCOMPARE(fixture.updates.checks().size(), 1);
        QCOMPARE(fixture.updates.checks().first().method, QByteArray("GET"));
        QCOMPARE(fixture.updates.checks().first().path, QStringLiteral("/client/"));
    }

    void newerVersionIsAnnouncedOnce()
    {
        UpdateFixture fixture;
        QVERIFY(fixture.isValid());
        // The installer's address is on the test server itself, so that an attempt to download it
        // would be recorded among the requests looked at in the end.
        const QUrl installer = fixture.server.url(QStringLiteral("/installer.pkg"));
        fixture.updates.setFeed(UpdateServer::feed(
            QStringLiteral("34.0.0.0"), QStringLiteral("Merrixdesk 34"), newerPage, installer.toString()));
        QSignalSpy announced(fixture.notifier.get(), &VuUpdater::newUpdateAvailable);

        fixture.backgroundCheck();
        QTRY_COMPARE(fixture.states, (QList<State> {VuUpdater::Checking, VuUpdater::NewVersionAvailable}));
        QCOMPARE(announced.size(), 1);
        QCOMPARE(
            announced.first(), (QVariantList {QStringLiteral("Update Check"), newerText(newerPage), QUrl(newerPage)}));
        // In the link format the address appears twice, as the target and as the visible text.
        QCOMPARE(fixture.notifier->statusString(VuUpdater::LinkFormat),
            QStringLiteral("New Merrixdesk 34 is available. Please open <a href='%1'>%1</a> to download the update.")
                .arg(newerPage));

        // Background checks stop once a newer version is known; a check on request asks again and
        // announces again.
        fixture.backgroundCheck();
        QCOMPARE(fixture.updates.checks().size(), 1);
        fixture.notifier->checkForUpdate();
        QTRY_COMPARE(announced.size(), 2);
        QCOMPARE(fixture.updates.checks().size(), 2);
        // Nothing the feed names was fetched.
        QVERIFY(fixture.server.requests("", QStringLiteral("/installer.pkg")).isEmpty());
    }

    void failedChecks_data()
    {
        QTest::addColumn<ServerResponse>("response");
        // The beginning of the expected warning, taken literally. An empty `critical` means that
        // no critical message is expected.
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("critical");
        QTest::newRow("connection closed") << ServerResponse::closeConnection() << "Failed to reach version check url: "
                                           << "";
        QTest::newRow("server error") << ServerResponse(500, "<html><body>Internal error</body></html>", "text/html")
                                      << "Failed to reach version check url: "
                                      << "";
        // The open p and br elements make this page malformed as XML, so parsing itself fails. A
        // well-formed page would get as far as the check of the root element, as in the last row.
        QTest::newRow("HTML page") << ServerResponse(200, "<html><body><p>Maintenance<br></body></html>", "text/html")
                                   << "Could not parse update information."
                                   << "";
        QTest::newRow("empty body") << ServerResponse(200) << "Could not parse update information."
                                    << "";
        // A feed far larger than any real one is not read, whatever it holds.
        QByteArray oversized = UpdateServer::feed(QStringLiteral("34.0.0"));
        // The filler alone is as long as the limit, so the elements around it take the feed past
        // it. The feed stays well-formed and names a newer version: were the size not checked, the
        // row would end in NewVersionAvailable instead of CheckFailed.
        const QByteArray end = "<notes>" + QByteArray(ReplySizeLimit::maxUpdateFeed, 'x') + "</notes></brivelclient>";
        oversized.replace("</brivelclient>", end);
        QTest::newRow("oversized feed") << ServerResponse(200, oversized) << "The update information is larger than"
                                        << "";
        // Well-formed and with a newer version, so the root's name is the one reason to refuse it.
        // This failure logs two messages, the critical one about the root and then the general
        // warning.
        QTest::newRow("other root") << ServerResponse(200, "<update><version>34.0.0</version></update>")
                                    << "Could not parse update information."
                                    << "Expected 'brivelclient', got 'update'.";
    }

    void failedChecks()
    {
        QFETCH(ServerResponse, response);
        QFETCH(QString, warning);
        QFETCH(QString, critical);
        UpdateFixture fixture;
        QVERIFY(fixture.isValid());
        // This handler answers in place of the one that UpdateFixture installed for the same path.
        // Further down it is replaced in the same way by a handler with a good feed.
        fixture.server.router().on("GET", QStringLiteral("/client/"), respond(response));
        QSignalSpy announced(fixture.notifier.get(), &VuUpdater::newUpdateAvailable);
        // An expectation as well as a filter: QTest fails the test when the announced message does
        // not come. It has to be set before the check that logs it.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(warning)));
        if (!critical.isEmpty())
            QTest::ignoreMessage(QtCriticalMsg, qPrintable(critical));

        fixture.backgroundCheck();
        QTRY_COMPARE(fixture.states, (QList<State> {VuUpdater::Checking, VuUpdater::CheckFailed}));
        QCOMPARE(fixture.notifier->statusString(), QStringLiteral("Could not check for new updates."));
        QCOMPARE(announced.size(), 0);
        // The next background check tries again.
        fixture.server.router().on("GET", QStringLiteral("/client/"),
            respond(ServerResponse(200, UpdateServer::feed(QStringLiteral("33.0.7")))));
        fixture.backgroundCheck();
        QTRY_COMPARE(fixture.states.last(), VuUpdater::LatestVersion);
    }

    void unparsableFeedReplacesTheLastOne()
    {
        UpdateFixture fixture;
        QVERIFY(fixture.isValid());
        fixture.updates.setFeed(
            UpdateServer::feed(QStringLiteral("34.0.0"), QStringLiteral("Merrixdesk 34"), newerPage));
        fixture.notifier->checkForUpdate();
        // Calling last() needs a list that is not empty. That holds even at the first try, because
        // checkForUpdate() has already added Checking when it returns.
        QTRY_COMPARE(fixture.states.last(), VuUpdater::NewVersionAvailable);
        QCOMPARE(fixture.notifier->webUrl(), QUrl(newerPage));

        fixture.updates.setFeed("<html><body>Gone<br></body></html>");
        QTest::ignoreMessage(QtWarningMsg, "Could not parse update information.");
        // A check on request, because a background check sends nothing once a newer version is
        // known.
        fixture.notifier->checkForUpdate();
        QTRY_COMPARE(fixture.states.last(), VuUpdater::CheckFailed);
        // The address from the earlier feed must not outlive the failed check, or the notifier
        // would go on offering a page that the server no longer names.
        QCOMPARE(fixture.notifier->webUrl(), QUrl());
    }

    void lateReplyPassesThroughCheckFailed()
    {
        UpdateFixture fixture;
        QVERIFY(fixture.isValid());
        fixture.server.router().on("GET", QStringLiteral("/client/"),
            respond(ServerResponse(200, UpdateServer::feed(QStringLiteral("33.0.7"))).withDelay(200)));
        // The watchdog's interval is left long: its one expiry comes from the test, before the reply.
        fixture.notifier->checkForUpdate();
        // Called directly, before the event loop can handle any reply. The first expiry reports
        // CheckFailed but leaves the request running, so the reply that comes after about 200 ms
        // still turns the state into LatestVersion.
        QVERIFY(QMetaObject::invokeMethod(fixture.notifier.get(), "slotTimedOut"));
        QCOMPARE(fixture.notifier->statusString(), QStringLiteral("Could not check for new updates."));
        QTRY_COMPARE(
            fixture.states, (QList<State> {VuUpdater::Checking, VuUpdater::CheckFailed, VuUpdater::LatestVersion}));
    }

    void replyThatNeverComesIsAborted()
    {
        UpdateFixture fixture;
        QVERIFY(fixture.isValid());
        fixture.server.router().on("GET", QStringLiteral("/client/"), respond(ServerResponse::hang()));
        // Set before the check starts. The first expiry then comes after about 50 ms and the
        // second after about 100 ms, well within the time that QTRY_COMPARE waits.
        fixture.notifier->setWatchdogInterval(50ms);
        QTest::ignoreMessage(QtWarningMsg, "The update server did not answer, aborting the check");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to reach version check url: ")));

        fixture.notifier->checkForUpdate();
        // Two expiries, the second one aborting the request, whose end fails the check once more.
        QTRY_COMPARE(fixture.states,
            (QList<State> {
                VuUpdater::Checking, VuUpdater::CheckFailed, VuUpdater::CheckFailed, VuUpdater::CheckFailed}));
        // The aborted check is over: the next one is sent.
        fixture.server.router().on("GET", QStringLiteral("/client/"),
            respond(ServerResponse(200, UpdateServer::feed(QStringLiteral("33.0.7")))));
        // With the short interval still in place, the watchdog could expire again before the good
        // answer arrives and add failures to this check too.
        fixture.notifier->setWatchdogInterval(30s);
        fixture.backgroundCheck();
        QTRY_COMPARE(fixture.states.last(), VuUpdater::LatestVersion);
    }

    void secondCheckWhileOneRunsSendsNothing()
    {
        UpdateFixture fixture;
        QVERIFY(fixture.isValid());
        fixture.server.router().on("GET", QStringLiteral("/client/"),
            respond(ServerResponse(200, UpdateServer::feed(QStringLiteral("34.0.0"))).withDelay(100)));
        QSignalSpy announced(fixture.notifier.get(), &VuUpdater::newUpdateAvailable);
        // The three calls follow each other without a return to the event loop, so the first check
        // is certainly still running when the other two come.
        fixture.notifier->checkForUpdate();
        fixture.notifier->checkForUpdate();
        fixture.backgroundCheck();
        QTRY_COMPARE(fixture.states, (QList<State> {VuUpdater::Checking, VuUpdater::NewVersionAvailable}));
        QCOMPARE(announced.size(), 1);
        QCOMPARE(fixture.server.requests().size(), 1);
    }

    // A new address while a check runs (another update channel): the running check is dropped and
    // the answer for the new address is the one that stands.
    void newAddressDuringACheckChecksAgain()
    {
        UpdateFixture fixture;
        QVERIFY(fixture.isValid());
        // The old address never answers, so a result can only come from the new one.
        fixture.server.router().on("GET", QStringLiteral("/client/"), respond(ServerResponse::hang()));
        fixture.server.router().on("GET", QStringLiteral("/beta/"),
            respond(ServerResponse(200, UpdateServer::feed(QStringLiteral("34.0.0")))));
        QSignalSpy announced(fixture.notifier.get(), &VuUpdater::newUpdateAvailable);
        fixture.notifier->checkForUpdate();
        // Waits until the server has the first request, so that the new address meets a check that
        // is really under way.
        QTRY_COMPARE(fixture.server.requests().size(), 1);
        fixture.notifier->setUpdateUrl(fixture.server.url(QStringLiteral("/beta/")));
        QTRY_COMPARE(fixture.states.last(), VuUpdater::NewVersionAvailable);
        // Setting the address starts the second check by itself. The two Checking entries stand
        // side by side: the dropped check is not reported as a failed one.
        QCOMPARE(
            fixture.states, (QList<State> {VuUpdater::Checking, VuUpdater::Checking, VuUpdater::NewVersionAvailable}));
        QCOMPARE(announced.size(), 1);
        QCOMPARE(fixture.server.requests().size(), 2);
        QCOMPARE(fixture.server.requests().last().path, QStringLiteral("/beta/"));

        // The same address again changes nothing; without a running check a new one waits for the
        // next check.
        fixture.notifier->setUpdateUrl(fixture.server.url(QStringLiteral("/beta/")));
        fixture.notifier->setUpdateUrl(fixture.server.url(QStringLiteral("/client/")));
        // A check started by either call would have added Checking at once, so the count can be
        // compared without waiting.
        QCOMPARE(fixture.states.size(), 3);
        QCOMPARE(fixture.server.requests().size(), 2);
    }

    void redirects_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("followed");
        QTest::newRow("one") << 1 << true;
        QTest::newRow("three") << 3 << true;
        // Together with the row before, this sets the limit: three redirects are followed, a
        // fourth is not.
        QTest::newRow("four") << 4 << false;
    }

    void redirects()
    {
        QFETCH(int, hops);
        QFETCH(bool, followed);
        UpdateFixture fixture;
        QVERIFY(fixture.isValid());
        fixture.updates.setFeed(UpdateServer::feed(QStringLiteral("33.0.7")));
        // Builds a chain that ends at the feed. With three hops, /moved/1 leads to /moved/2, that
        // to /moved/3 and that to /client/, which makes four requests, hops + 1.
        for (int hop = 1; hop <= hops; ++hop) {
            const QString next = hop == hops ? QStringLiteral("/client/") : QStringLiteral("/moved/%1").arg(hop + 1);
            fixture.server.router().on("GET", QStringLiteral("/moved/%1").arg(hop),
                respond(ServerResponse::redirect(302, fixture.server.url(next).toEncoded())));
        }
        fixture.notifier->setUpdateUrl(fixture.server.url(QStringLiteral("/moved/1")));
        if (!followed)
            QTest::ignoreMessage(QtWarningMsg,
                QRegularExpression(QStringLiteral("^Too many redirects of the update check, not following")));

        fixture.notifier->checkForUpdate();
        QTRY_COMPARE(fixture.states.size(), 2);
        QCOMPARE(fixture.states.last(), followed ? VuUpdater::LatestVersion : VuUpdater::CheckFailed);
        QCOMPARE(fixture.updates.checks().size(), followed ? 1 : 0);
        // With four hops the notifier still asks /moved/1 to /moved/4, but does not follow the
        // last answer. That is maxRedirects + 1 requests, and /client/ is not among them.
        QCOMPARE(fixture.server.requests().size(), followed ? hops + 1 : VuUpdater::maxRedirects + 1);
    }

    void redirectToHttpIsRefused()
    {
        UpdateFixture fixture;
        QVERIFY(fixture.isValid());
        TestServer plain;
        UpdateServer plainUpdates;
        // The feed behind the redirect offers a newer version, so following it would show in the
        // states and in an announcement, besides the request itself.
        plainUpdates.setFeed(UpdateServer::feed(QStringLiteral("34.0.0"), QStringLiteral("Merrixdesk 34"), newerPage));
        plainUpdates.install(plain.router());
        QVERIFY(plain.listen());
        fixture.updates.setRedirect(plain.url(QStringLiteral("/client/")));
        QSignalSpy announced(fixture.notifier.get(), &VuUpdater::newUpdateAvailable);
        // A message given as plain text has to match completely, including the form in which
        // QDebug prints a QUrl.
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QStringLiteral("Refusing to follow the update check's redirect to QUrl(\"%1\")")
                           .arg(plain.url(QStringLiteral("/client/")).toString())));

        fixture.notifier->checkForUpdate();
        QTRY_COMPARE(fixture.states, (QList<State> {VuUpdater::Checking, VuUpdater::CheckFailed}));
        QCOMPARE(fixture.updates.checks().size(), 1);
        QVERIFY(plain.requests().isEmpty());
        QCOMPARE(announced.size(), 0);
    }

    void webPage_data()
    {
        QTest::addColumn<QString>("web");
        // The address that the notifier should take over from `web`; empty where it must be
        // refused.
        QTest::addColumn<QString>("page");
        QTest::newRow("https") << newerPage << newerPage;
        QTest::newRow("http") << "http://download.merrixdesk.invalid/"
                              << "http://download.merrixdesk.invalid/";
        QTest::newRow("script") << "javascript:alert(document.cookie)"
                                << "";
        QTest::newRow("local file") << "file:///etc/passwd"
                                    << "";
        QTest::newRow("data") << "data:text/html,<script>alert(1)</script>"
                              << "";
        QTest::newRow("none") << ""
                              << "";
    }

    void webPage()
    {
        QFETCH(QString, web);
        QFETCH(QString, page);
        // Both recorders are in place before BrivelGui is constructed and, as locals declared
        // earlier, outlive it.
        GuiTest::RecordingUrlOpener opener;
        GuiTest::RecordingNotificationSink notifications;
        UpdateFixture fixture;
        QVERIFY(fixture.isValid());
        fixture.updates.setFeed(UpdateServer::feed(QStringLiteral("34.0.0"), QStringLiteral("Merrixdesk 34"), web));
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        connect(fixture.notifier.get(), &VuUpdater::newUpdateAvailable, &gui, &BrivelGui::slotShowTrayUpdateMessage);

        fixture.notifier->checkForUpdate();
        // A refused address does not hold back the news: the version is announced all the same,
        // with an empty page.
        QTRY_COMPARE(fixture.states.last(), VuUpdater::NewVersionAvailable);
        QCOMPARE(fixture.notifier->webUrl(), QUrl(page));
        QCOMPARE(fixture.notifier->statusString(), newerText(page));
        // Takes the scheme, for example "javascript" out of "javascript:alert(document.cookie)",
        // and checks that not even this is left in the link text. The row without an address is
        // left out, because every string contains the empty string.
        if (page.isEmpty() && !web.isEmpty())
            QVERIFY(!fixture.notifier->statusString(VuUpdater::LinkFormat).contains(web.left(web.indexOf(u':'))));

        // The announcement became one update notification; its button and the link open the page
        // only when it is a web page.
        QCOMPARE(notifications.shown.size(), 1);
        const DesktopNotification shown = notifications.shown.first();
        QCOMPARE(shown.kind, DesktopNotification::Kind::Update);
        QCOMPARE(shown.title, QStringLiteral("Update Check"));
        QCOMPARE(shown.body, newerText(page));
        QCOMPARE(shown.url, QUrl(page));
        QSignalSpy lines(Logger::instance(), &Logger::logWindowLog);
        notifications.invoke(0, QString::fromLatin1(NotificationSink::downloadAction));
        QCOMPARE(logged(lines, QStringLiteral("URL format is invalid")), page.isEmpty());
        // Without this, the line logged for the button would also satisfy the check for the slot.
        lines.clear();
        QVERIFY(QMetaObject::invokeMethod(fixture.notifier.get(), "slotOpenUpdateUrl"));
        QCOMPARE(logged(lines, QStringLiteral("URL format is invalid")), page.isEmpty());
        // A web page is opened twice, once by the notification's button and once by the slot.
        QCOMPARE(opener.opened, (page.isEmpty() ? QList<QUrl>() : QList<QUrl> {QUrl(page), QUrl(page)}));
    }

    void feedTextIsEscapedInTheLink()
    {
        UpdateFixture fixture;
        QVERIFY(fixture.isValid());
        // Holds the characters that could break out of a link: the quote would end the href
        // attribute, the bracket the tag, and the b element would add markup of its own. The
        // ampersand would begin an entity.
        const QString web = QStringLiteral("https://download.merrixdesk.invalid/get?a=1&b='x'><b>bold</b>");
        fixture.updates.setFeed(
            UpdateServer::feed(QStringLiteral("34.0.0"), QStringLiteral("<i>Merrixdesk</i> 34"), web));
        fixture.notifier->checkForUpdate();
        QTRY_COMPARE(fixture.states.last(), VuUpdater::NewVersionAvailable);
        QVERIFY(fixture.notifier->webUrl().isValid());

        // Shown as rich text, the feed's texts read as they were sent, without any markup of their
        // own, and the one link leads to the page.
        QTextDocument document;
        document.setHtml(fixture.notifier->statusString(VuUpdater::LinkFormat));
        // The i tags have to appear as visible characters. The group catches the link's text,
        // which has no spaces.
        static const QRegularExpression shown(
            QStringLiteral("^New <i>Merrixdesk</i> 34 is available\\. Please open (\\S+) to download the update\\.$"));
        const auto match = shown.match(document.toPlainText());
        QVERIFY2(match.hasMatch(), qPrintable(document.toPlainText()));
        // The same page, with the quotes percent-encoded.
        const auto decoded = [](const QUrl &url) -> QString {
            // Decodes the query alone, so that %27x%27 and 'x' compare as equal whichever form an
            // address arrives in.
            return url.adjusted(QUrl::RemoveQuery).toString() + u'?' + url.query(QUrl::FullyDecoded);
        };
        const QString page = decoded(fixture.notifier->webUrl());
        QCOMPARE(page, QStringLiteral("https://download.merrixdesk.invalid/get?a=1&b='x'><b>bold</b>"));
        // Strict mode rejects characters that a URL may not contain instead of correcting them, so
        // the visible address itself has to be a properly encoded one.
        QCOMPARE(decoded(QUrl(match.captured(1), QUrl::StrictMode)), page);
        QStringList links;
        // Goes through each run of equally formatted text. Italic or bold text here would mean
        // that tags from the feed had been taken as markup.
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
                const QTextCharFormat format = fragment.fragment().charFormat();
                QVERIFY(!format.fontItalic());
                QCOMPARE(format.fontWeight(), QFont::Normal);
                if (format.isAnchor())
                    links.append(format.anchorHref());
            }
        }
        QCOMPARE(links.size(), 1);
        QCOMPARE(decoded(QUrl(links.first(), QUrl::StrictMode)), page);
    }

    void installerIsNeverStarted()
    {
        // The script creates this file when it runs, so its absence in the end shows that the
        // script was not run by then.
        const QString marker = _folders->filePath(QStringLiteral("installer-ran"));
        const QString installer = _folders->filePath(QStringLiteral("installer.sh"));
        {
            // The block closes the script before the notifier is given its path. The script is
            // made executable, so that a missing permission cannot be what keeps it from starting.
            QFile script(installer);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n");
            script.setPermissions(script.permissions() | QFile::ExeOwner);
        }
        {
            // QSettings writes its changes out at the latest when it is destroyed, so the block
            // makes sure that the path is in the file before the notifier looks for it.
            QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("Updater/updateAvailable"), installer);
        }
        UpdateFixture fixture;
        QVERIFY(fixture.isValid());
        QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
        QSignalSpy lines(Logger::instance(), &Logger::logWindowLog);
        fixture.notifier->slotStartInstaller();
        // Escaped because the path and the message contain characters that mean something else in
        // a pattern.
        QVERIFY(logged(lines,
            QRegularExpression::escape(QStringLiteral("Not running the updater \"%1\" - this program cannot verify the "
                                                      "signature of an installer")
                                           .arg(installer))));
        QCoreApplication::processEvents();
        QCOMPARE(quitting.size(), 0);
        QVERIFY(!QFile::exists(marker));
        // Opened anew after the attempt, so it shows what the refused start left behind: no note
        // that an update was attempted.
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        QVERIFY(!settings.contains(QStringLiteral("Updater/autoUpdateAttempted")));
        // Refusing the installer is not a check, so the state is still the one from before any
        // check.
        QCOMPARE(fixture.notifier->downloadState(), VuUpdater::NotChecked);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestUpdateNotifier)
#include "testupdatenotifier.moc"
