// The usage-analytics client and its front against the HTTPS test server: the hit's query and
// headers, the validation path, success, retries and the age limit, consent (nothing without it,
// nothing queued survives its withdrawal, also with a request in flight), an untrusted certificate
// of the collection host, and the events that pages, controls and the account registry report.
#include "accounts/accountmanager.h"
#include "analyticsendpoint.h"
#include "config/configfile.h"
#include "configfolders.h"
#include "ga4/datacollectionwrapper.h"
#include "ga4/ganalytics.h"
#include "ga4/usagetracking.h"
#include "guitestmain.h"
#include "networkjobtesthelpers.h"
#include "testserver.h"
#include "testtimeouts.h"

#include <QLocale>
#include <QLoggingCategory>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Qiv;
using namespace Qiv::Testing;
using TestHelpers::TestCredentials;
using TestHelpers::TestSslErrorHandler;

namespace {

// The id that init() gives the client and the registry test puts into the environment. It comes
// back in the query as "tid=G-TEST123456".
const QString measurementId = QStringLiteral("G-TEST123456");
const QString clientId = QStringLiteral("c0ffee");
// The instant the client's clock shows when a test begins. Tests that need time to pass add
// milliseconds to it instead of waiting.
const QDateTime start(QDate(2026, 3, 1), QTime(9, 0));

/// The query items of a received hit, as sent: keys without "=" have a null value.
QList<QPair<QString, QString>> queryItems(const ServerRequest &request)
{
    // Percent escapes stay as they came, so a caller compares the encoded text. An item such as
    // "ep.screen_name=" yields an empty value that is not null, which is how callers tell an empty
    // screen from no screen. The order of the query is kept, and several tests read items by
    // position.
    QList<QPair<QString, QString>> items;
    const QByteArray query = request.target.mid(request.target.indexOf('?') + 1);
    for (const QByteArray &pair : query.split('&')) {
        // Split at the first "=", so a value may hold further ones: "a=b=c" gives the key "a" and
        // the value "b=c".
        const qsizetype equals = pair.indexOf('=');
        if (equals < 0)
            items.append({QString::fromLatin1(pair), QString()});
        else
            items.append({QString::fromLatin1(pair.left(equals)), QString::fromLatin1(pair.mid(equals + 1))});
    }
    return items;
}

QString eventOf(const ServerRequest &request)
{
    for (const auto &[key, value] : queryItems(request)) {
        if (key == QLatin1String("en"))
            return value;
    }
    // A hit without an event name gives a null string, not a failure. In eventsOf() it still takes
    // up a place, so it shows as a mismatch instead of vanishing.
    return {};
}

QStringList eventsOf(const QList<ServerRequest> &requests)
{
    // One entry per request, in the order of the given list, so a comparison checks the order of
    // sending as well as the names, and an event sent twice appears twice.
    QStringList events;
    for (const ServerRequest &request : requests)
        events.append(eventOf(request));
    return events;
}

QTimer *sendTimer()
{
    // The client does not hand out its timer, so it is looked up as a child object. Callers use
    // the result without a null check: they rely on the client having a QTimer among its children.
    return GAnalytics::getInstance()->findChild<QTimer *>();
}

int pendingReplies(const AccountPtr &account)
{
    // Replies are children of the account's network manager until they are deleted, so a finished
    // reply counts until its deletion. Zero right after a send call means that no request was
    // started; zero after a wait means that the reply is handled and gone.
    return int(account->networkAccessManager()->findChildren<QNetworkReply *>().size());
}

} // namespace

using Report = std::function<void(Qiv::DataCollectionWrapper &)>;
// QTest carries columns through QVariant, so both types need registering before addColumn() and
// QFETCH can use them. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Report)
Q_DECLARE_METATYPE(Qiv::Testing::ServerResponse)

class TestAnalytics : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The client reads the name and the version once, when it is made.
        QCoreApplication::setApplicationName(QStringLiteral("Palvor Merrix"));
        // The space in the name matters: the query must carry it as "%20", while the User-Agent
        // header keeps it as a space.
        QCoreApplication::setApplicationVersion(QStringLiteral("3.1.4"));
        // The validation test expects debug messages of this category. QTest::ignoreMessage()
        // fails a test whose message never comes, so the category must not be filtered out.
        QLoggingCategory::setFilterRules(QStringLiteral("corvyn.gui.ga4.ganalytics_worker.debug=true"));
        QVERIFY(_configFolders.isValid());
    }

    // Runs before every data row. The client is one instance for the whole process, so whatever a
    // row may have changed in it is set again here; only the server and the account are made anew.
    void init()
    {
        // The collection host presents a certificate of an authority that the process trusts.
        _server = std::make_unique<TestServer>(TestServer::Scheme::Https);
        _server->setCertificate(TestCertificate::trustedLoopback());
        QVERIFY(_server->listen());
        installAnalyticsEndpoint(_server->router());
        // The account lives elsewhere: hits leave its origin.
        _account = TestHelpers::makeAccount(QUrl(QStringLiteral("https://127.0.0.1:1/")), new TestCredentials);
        // This handler would accept the test certificate if it were asked. A refused connection
        // with a call count of zero therefore shows that the question was never put, not that the
        // answer was no.
        _sslErrorHandler = new TestSslErrorHandler([](const auto &, QList<QSslCertificate> *certificates) {
            *certificates = {TestCertificate::trustedLoopback().certificate};
            return true;
        });
        _account->setSslErrorHandler(_sslErrorHandler);

        _now = start;
        GAnalytics *analytics = GAnalytics::getInstance();
        // Consent goes first: withdrawing it also drops queued events, so nothing from an earlier
        // row can leave while the client is being set up. Tests switch it on themselves.
        analytics->enable(false);
        // The lambda reads the member at each call, so assigning _now in the middle of a test
        // moves the client's time at once.
        analytics->setClock([this] { return _now; });
        // The server is a new one for each row, so the client has to be told its port again.
        analytics->setCollectionHost(QStringLiteral("127.0.0.1:%1").arg(_server->port()));
        analytics->setMeasurementId(measurementId);
        analytics->setClientID(clientId);
        analytics->setAccount(_account);
        analytics->setLogLevel(GAnalytics::Debug);
        analytics->enableValidation(false);
        // Long enough never to tick during a test that does not wait for a tick.
        analytics->setSendInterval(3600 * 1000);
    }

    void cleanup()
    {
        // Switched off before the wait, so that the reply being waited for cannot set off the next
        // queued hit. The account and the server stay until that reply is handled.
        GAnalytics::getInstance()->enable(false);
        if (_account)
            QVERIFY(TestHelpers::waitForRepliesHandled(_account));
        GAnalytics::getInstance()->setAccount({});
        _account.clear();
        _server.reset();
    }

    void hitCarriesItsQueryAndHeaders_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("screenItem"); // as sent
        QTest::newRow("no screen") << QString() << "ep.screen_name";
        // The literal becomes an empty string that is not null, unlike QString() in the row above.
        // The client must keep the two apart: the key alone for null, the key with "=" for empty.
        QTest::newRow("empty screen") << ""
                                      << "ep.screen_name=";
        QTest::newRow("screen") << "GeneralSetting"
                                << "ep.screen_name=GeneralSetting";
    }

    void hitCarriesItsQueryAndHeaders()
    {
        QFETCH(QString, screen);
        QFETCH(QString, screenItem);
        GAnalytics *analytics = GAnalytics::getInstance();
        analytics->enable(true);
        analytics->sendEventImmediatley(screen, QStringLiteral("login"));
        QTRY_COMPARE(_server->requests().size(), 1);

        const ServerRequest hit = _server->requests().constFirst();
        QCOMPARE(hit.method, QByteArray("POST"));
        QCOMPARE(hit.path, QStringLiteral("/g/collect"));
        // Screen size and language depend on the machine that runs the test, so the expected
        // values are computed. A locale named "en_US" must be sent as "en-us".
        const QSize screenSize = QGuiApplication::primaryScreen()->size();
        const QString language = QLocale::system().name().toLower().replace(u'_', u'-');
        QCOMPARE(analytics->language(), language);
        // The order is part of the check. Other tests pick items by their index in this list: 1 is
        // the measurement id, 2 the client id, 14 the event and 15 the screen. A parameter
        // inserted before them shifts those indexes too.
        const QStringList expected {
            QStringLiteral("v=2"),
            QStringLiteral("tid=") + measurementId,
            QStringLiteral("cid=") + clientId,
            QStringLiteral("sid=1"),
            QStringLiteral("_s=1"),
            QStringLiteral("sct=1"),
            QStringLiteral("uid"),
            QStringLiteral("ul=") + language,
            QStringLiteral("sr=%1x%2").arg(screenSize.width()).arg(screenSize.height()),
            QStringLiteral("uamb=0"),
            QStringLiteral("uap=MacOS"),
            QStringLiteral("_et=100"),
            QStringLiteral("ep.app_name=Palvor%20Merrix"),
            QStringLiteral("ep.software_version=3.1.4"),
            QStringLiteral("en=login"),
            screenItem,
        };
        // The raw text is compared, not decoded items, so a wrong escape or a changed order fails
        // as well.
        QCOMPARE(QString::fromLatin1(hit.target.mid(hit.target.indexOf('?') + 1)).split(u'&'), expected);

        QCOMPARE(hit.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(hit.header("User-Agent"),
            QByteArray("Mozilla/5.0 (Macintosh; Intel Mac OS X 13_0) AppleWebKit/537.36 (KHTML, like Gecko) "
                       "Chrome/120.0.0.0 Safari/537.36 Palvor Merrix/3.1.4"));
        // No other event waits behind this one, so the client asks for the connection to be
        // closed.
        QCOMPARE(hit.header("Connection"), QByteArray("close"));
        QCOMPARE(hit.header("Content-Length"), QByteArray("0"));
        QCOMPARE(hit.bodySize, 0);
        // The hit goes through the account's own network manager, yet the account's login and
        // client certificate must not reach the collection host.
        QVERIFY(!hit.hasHeader("Authorization"));
        QVERIFY(hit.clientCertificate.isNull());
    }

    void connectionStaysOpenWhileMoreEventsWait()
    {
        GAnalytics *analytics = GAnalytics::getInstance();
        analytics->enable(true);
        // With the interval of an hour from init(), these two stay queued until the immediate
        // event sets off the sending. The later hits then follow from the reply to the one before,
        // not from a tick of the timer.
        analytics->sendEvent(QString(), QStringLiteral("first"));
        analytics->sendEvent(QString(), QStringLiteral("second"));
        analytics->sendEventImmediatley(QString(), QStringLiteral("third"));
        QTRY_COMPARE(_server->requests().size(), 3);
        // The server has recorded a request before the client has dealt with its reply. The
        // timer's state below is settled only after that.
        QVERIFY(TestHelpers::waitForRepliesHandled(_account));
        QCOMPARE(eventsOf(_server->requests()), (QStringList {"first", "second", "third"}));
        QList<QByteArray> connections;
        for (const ServerRequest &request : _server->requests())
            connections.append(request.header("Connection"));
        QCOMPARE(connections, (QList<QByteArray> {"keep-alive", "keep-alive", "close"}));
        // One request at a time.
        QCOMPARE(_server->maxInFlight("POST"), 1);
        // Idle again: the timer does not wake the program.
        QVERIFY(!sendTimer()->isActive());
    }

    void queueingStartsTheTimer()
    {
        GAnalytics *analytics = GAnalytics::getInstance();
        analytics->enable(true);
        QVERIFY(!sendTimer()->isActive());
        // One millisecond, set before the event is queued, so the tick comes as soon as the event
        // loop runs. The check right after sendEvent() still finds the timer running, because no
        // event has been processed in between.
        analytics->setSendInterval(1);
        analytics->sendEvent(QStringLiteral("AccountSettings"), QStringLiteral("screen_view"));
        QVERIFY(sendTimer()->isActive());
        QTRY_COMPARE(_server->requests().size(), 1);
        QVERIFY(TestHelpers::waitForRepliesHandled(_account));
        QVERIFY(!sendTimer()->isActive());
        QCOMPARE(analytics->sendInterval(), 1);
    }

    void validationPathLogsTheReply()
    {
        GAnalytics *analytics = GAnalytics::getInstance();
        analytics->enableValidation(true);
        analytics->enable(true);
        // The address contains the server's port, which differs between runs, so only its
        // beginning is matched. These expectations must be in place before the event is sent.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^\\[Analytics\\]https://")));
        QTest::ignoreMessage(QtDebugMsg, "[Analytics]Message sent");
        QTest::ignoreMessage(QtDebugMsg, "[Analytics]Status Code:200\nReply: {\"validationMessages\":[]}\n");
        analytics->sendEventImmediatley(QString(), QStringLiteral("login"));
        QTRY_COMPARE(_server->requests().size(), 1);
        QVERIFY(TestHelpers::waitForRepliesHandled(_account));
        QCOMPARE(_server->requests().constFirst().path, QStringLiteral("/debug/g/collect"));
    }

    void failedHitsAreSentAgain_data()
    {
        QTest::addColumn<ServerResponse>("failure");
        // How many requests get the failure before the server's normal answer returns.
        QTest::addColumn<int>("times");
        // Qt reports a network error for 4xx and 5xx answers but not for 300, so this row covers a
        // failure that only the status code shows.
        QTest::newRow("300") << ServerResponse(300) << 1;
        QTest::newRow("404") << ServerResponse(404) << 1;
        QTest::newRow("500") << ServerResponse(500) << 1;
        // The network layer itself sends a request once more when the connection closes.
        QTest::newRow("no reply") << ServerResponse::closeConnection() << 2;
    }

    void failedHitsAreSentAgain()
    {
        QFETCH(ServerResponse, failure);
        QFETCH(int, times);
        // This answer takes precedence over the normal one for the given number of requests, then
        // 204 returns. With a count of 1 in the "no reply" row, the network layer's own repeat
        // would succeed and the client would never see a failure.
        _server->router().on("POST", QStringLiteral("/g/collect"), respond(failure), times);
        GAnalytics *analytics = GAnalytics::getInstance();
        analytics->enable(true);
        QTest::ignoreMessage(
            QtCriticalMsg, QRegularExpression(QStringLiteral("^\\[Analytics\\]Error posting message: ")));
        analytics->sendEventImmediatley(QStringLiteral("GeneralSetting"), QStringLiteral("AutoStart"));
        QTRY_VERIFY(!_server->requests().isEmpty());
        // Waits until the failed reply is handled and deleted, since the decision to keep the
        // event is made while handling it. The interval is still an hour, so no second attempt
        // interferes.
        QTRY_COMPARE(pendingReplies(_account), 0);
        // Kept: the next tick sends it again.
        QVERIFY(sendTimer()->isActive());
        // The new interval takes effect on the timer that is already running, which brings the
        // next attempt forward.
        analytics->setSendInterval(1);
        QTRY_COMPARE(_server->requests().constLast().responseStatus, 204);
        QVERIFY(TestHelpers::waitForRepliesHandled(_account));
        const QList<ServerRequest> requests = _server->requests();
        // Not an exact number, because it depends on the row: a status row needs one failure and
        // the 204, a closed connection two failures and the 204.
        QVERIFY(requests.size() >= 2);
        // A repeat must be the same hit: equal targets mean that no parameter changed between the
        // attempts.
        for (const ServerRequest &request : requests)
            QCOMPARE(request.target, requests.constFirst().target);

        // Sent once successfully, it is gone: the next hit carries only the next event.
        _server->clearRequests();
        analytics->sendEventImmediatley(QString(), QStringLiteral("logout"));
        QTRY_COMPARE(_server->requests().size(), 1);
        QVERIFY(TestHelpers::waitForRepliesHandled(_account));
        QCOMPARE(eventsOf(_server->requests()), QStringList {"logout"});
    }

    void eventsOlderThanFourHoursAreDropped_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<QStringList>("sent");
        // The limit itself still counts as young enough: 4 * 60 * 60 * 1000 = 14400000
        // milliseconds are sent, 14400001 are not.
        QTest::newRow("four hours") << qint64(14400000) << QStringList {"old", "new"};
        QTest::newRow("a millisecond more") << qint64(14400001) << QStringList {"new"};
    }

    void eventsOlderThanFourHoursAreDropped()
    {
        QFETCH(qint64, age);
        QFETCH(QStringList, sent);
        GAnalytics *analytics = GAnalytics::getInstance();
        analytics->enable(true);
        analytics->sendEvent(QString(), QStringLiteral("old"));
        // The first event was queued at the start time and the second one is queued at the moved
        // time, so at sending they are "age" and 0 milliseconds old. The real timer does not tick
        // in between.
        _now = start.addMSecs(age);
        analytics->sendEventImmediatley(QString(), QStringLiteral("new"));
        QTRY_COMPARE(_server->requests().size(), sent.size());
        QVERIFY(TestHelpers::waitForRepliesHandled(_account));
        // The queue is sent in order, so an old event kept by mistake would stand before the new
        // one here, even if the count above was reached too early.
        QCOMPARE(eventsOf(_server->requests()), sent);
    }

    void nothingLeavesWithoutConsent()
    {
        GAnalytics *analytics = GAnalytics::getInstance();
        QVERIFY(!analytics->isEnabled());
        analytics->sendEvent(QStringLiteral("GeneralSetting"), QStringLiteral("PrivacyPolicy"));
        analytics->sendEventImmediatley(QString(), QStringLiteral("logout"));
        // The send step runs synchronously: no request was made.
        QCOMPARE(pendingReplies(_account), 0);
        QVERIFY(!sendTimer()->isActive());

        // Switching on later sends nothing of what came before.
        analytics->enable(true);
        // An immediate event also sends what is queued before it, so a leftover of the two events
        // above would show up ahead of the login.
        analytics->sendEventImmediatley(QString(), QStringLiteral("login"));
        QTRY_COMPARE(_server->requests().size(), 1);
        QVERIFY(TestHelpers::waitForRepliesHandled(_account));
        QCOMPARE(eventsOf(_server->requests()), QStringList {"login"});
    }

    void withdrawnConsentDropsTheQueue_data()
    {
        QTest::addColumn<bool>("consentAgain");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("withdrawn") << false << QStringList {"first"};
        QTest::newRow("withdrawn and given again") << true << QStringList {"first", "after"};
    }

    void withdrawnConsentDropsTheQueue()
    {
        QFETCH(bool, consentAgain);
        QFETCH(QStringList, sent);
        // The first hit is answered late: consent changes while it is in flight.
        _server->router().on("POST", QStringLiteral("/g/collect"), respond(ServerResponse(204).withDelay(50)), 1);
        GAnalytics *analytics = GAnalytics::getInstance();
        analytics->enable(true);
        // Waiting for the request makes sure that the first hit has really reached the server
        // before consent changes. Its answer is held back for 50 milliseconds, which leaves the
        // following calls running while it is in flight.
        QSignalSpy received(_server.get(), &TestServer::requestReceived);
        analytics->sendEventImmediatley(QString(), QStringLiteral("first"));
        QVERIFY(received.wait(TestTimeouts::wait));
        analytics->sendEvent(QString(), QStringLiteral("queued"));
        // "Immediate" does not overtake a request in flight: this event joins the queue, and the
        // withdrawal below drops it together with the other one.
        analytics->sendEventImmediatley(QString(), QStringLiteral("immediate"));
        analytics->enable(false);
        QVERIFY(!sendTimer()->isActive());
        if (consentAgain) {
            analytics->enable(true);
            // The interval is an hour, so it is the reply to the first hit that sends this event.
            // A client that forgot its request in flight on withdrawal would send a second one
            // beside it, which the in-flight maximum below would show.
            analytics->sendEvent(QString(), QStringLiteral("after"));
        }
        QTRY_COMPARE(_server->requests().size(), sent.size());
        // In the "withdrawn" row the count above is right from the beginning. The wrong hits could
        // leave only once the first reply is handled, so the list is compared after that.
        QVERIFY(TestHelpers::waitForRepliesHandled(_account));
        QCOMPARE(eventsOf(_server->requests()), sent);
        QCOMPARE(_server->maxInFlight("POST"), 1);
    }

    void untrustedCollectionHostIsRefusedWithoutAsking()
    {
        // The certificate names the right address, so what fails is the trust in its issuer and
        // not a host name mismatch.
        _server->setCertificate(TestCertificate::generate(
            QStringLiteral("127.0.0.1"), {QStringLiteral("IP:127.0.0.1"), QStringLiteral("DNS:localhost")}));
        QSignalSpy wantsSaved(_account.data(), &Account::wantsAccountSaved);
        GAnalytics *analytics = GAnalytics::getInstance();
        analytics->enable(true);
        QTest::ignoreMessage(
            QtCriticalMsg, QRegularExpression(QStringLiteral("^\\[Analytics\\]Error posting message: ")));
        analytics->sendEventImmediatley(QString(), QStringLiteral("login"));
        // A connection was made but no request came through it: the client gave up during the TLS
        // handshake, before any query was sent.
        QTRY_COMPARE(_server->connectionCount(), 1);
        QTRY_COMPARE(pendingReplies(_account), 0);
        QVERIFY(_server->requests().isEmpty());
        QCOMPARE(_sslErrorHandler->calls, 0);
        // An approval would be stored with the account and saved. Neither may happen for a host
        // that is not the account's server.
        QVERIFY(_account->approvedCerts().isEmpty());
        QCOMPARE(wantsSaved.size(), 0);

        // Kept and sent again once the host presents a trusted certificate.
        _server->setCertificate(TestCertificate::trustedLoopback());
        analytics->setSendInterval(1);
        QTRY_COMPARE(_server->requests().size(), 1);
        QVERIFY(TestHelpers::waitForRepliesHandled(_account));
        QCOMPARE(eventsOf(_server->requests()), QStringList {"login"});
        QCOMPARE(_sslErrorHandler->calls, 0);
    }

    void frontNamesPagesAndControls_data()
    {
        using Front = DataCollectionWrapper;
        QTest::addColumn<Report>("report");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("screen"); // null: no screen
        // Binds the control by value, so the stored function stays valid after this data function
        // returns. The clicks are all reported for the general settings page.
        const auto click = [](Front::TrackingElement element) {
            return Report([element](Front &front) { front.clicked(Front::GeneralSettings, element); });
        };
        // The expected names are the exact text on the wire. They need not match the enumerators:
        // the page GeneralSettings is sent as "GeneralSetting".
        QTest::newRow("privacy policy") << click(Front::PrivacyPolicy) << "PrivacyPolicy"
                                        << "GeneralSetting";
        QTest::newRow("open source") << click(Front::OpenSourceComponents) << "OpenSourceComponents"
                                     << "GeneralSetting";
        QTest::newRow("legal notice") << click(Front::LegalNotice) << "LegalNotice"
                                      << "GeneralSetting";
        QTest::newRow("more information") << click(Front::MoreInformation) << "MoreInformation"
                                          << "GeneralSetting";
        QTest::newRow("server notifications") << click(Front::ServerNotifications) << "ServerNotifications"
                                              << "GeneralSetting";
        QTest::newRow("start at login") << click(Front::AutoStart) << "AutoStart"
                                        << "GeneralSetting";
        QTest::newRow("send data") << click(Front::ToogleSendData) << "ToogleSendData"
                                   << "GeneralSetting";
        QTest::newRow("update check") << click(Front::AutoCheckforUpdate) << "AutoCheckforUpdate"
                                      << "GeneralSetting";
        QTest::newRow("account page") << Report([](Front &front) { front.opened(Front::AccountSettings); })
                                      << "screen_view"
                                      << "AccountSettings";
        QTest::newRow("general page") << Report([](Front &front) { front.opened(Front::GeneralSettings); })
                                      << "screen_view"
                                      << "GeneralSetting";
        QTest::newRow("login") << Report([](Front &front) { front.login(); }) << "login" << QString();
        QTest::newRow("logout") << Report([](Front &front) { front.accountRemoved(); }) << "logout" << QString();
    }

    void frontNamesPagesAndControls()
    {
        QFETCH(Report, report);
        QFETCH(QString, event);
        QFETCH(QString, screen);
        // Fronts share the one client: consent given through one holds for another.
        DataCollectionWrapper().setSendData(true);
        DataCollectionWrapper front;
        report(front);
        // A reported event may just wait in the queue, so this second event pushes it out. The
        // reported one was queued first and is therefore the first request, whether or not the
        // front sent it at once.
        GAnalytics::getInstance()->sendEventImmediatley(QString(), QStringLiteral("flush"));
        QTRY_COMPARE(_server->requests().size(), 2);
        QVERIFY(TestHelpers::waitForRepliesHandled(_account));
        const auto items = queryItems(_server->requests().constFirst());
        QCOMPARE(items.value(14), (QPair<QString, QString>(QStringLiteral("en"), event)));
        QCOMPARE(items.value(15), (QPair<QString, QString>(QStringLiteral("ep.screen_name"), screen)));
        // QCOMPARE treats a null and an empty string as equal, so the difference between no screen
        // and an empty screen needs its own check.
        QCOMPARE(items.value(15).second.isNull(), screen.isNull());

        // Without consent the front reports nothing.
        _server->clearRequests();
        front.setSendData(false);
        report(front);
        QCOMPARE(pendingReplies(_account), 0);
    }

    void frontConfiguresTheClient()
    {
        // The variable must be set before the call that reads it. It is removed straight
        // afterwards so that it does not leak into other tests; the hit below shows that the
        // client has kept the id.
        qputenv("BRIVEL_ANALYTICS_ID", "G-FROMENV0001");
        DataCollectionWrapper::initDataCollection();
        qunsetenv("BRIVEL_ANALYTICS_ID");
        GAnalytics *analytics = GAnalytics::getInstance();
        // Milliseconds. init() had set an hour, so this value can come only from the front's
        // set-up.
        QCOMPARE(analytics->sendInterval(), 3000);
        QCOMPARE(analytics->logLevel(), GAnalytics::Debug);
        analytics->enable(true);
        analytics->sendEventImmediatley(QString(), QStringLiteral("login"));
        QTRY_COMPARE(_server->requests().size(), 1);
        QVERIFY(TestHelpers::waitForRepliesHandled(_account));
        QCOMPARE(queryItems(_server->requests().constFirst()).value(1).second, QStringLiteral("G-FROMENV0001"));
    }

    void clientIdIsTheDigestOfTheUserName()
    {
        // A fixed expected value, because the same user must get the same id on every run and
        // machine. Another digest or letter case would make known users look new.
        QCOMPARE(UsageTracking::clientId(QStringLiteral("alice")),
            QStringLiteral("2bd806c97f0e00af1a1fc3328fa763a9269723c8db8fac4f93af71db186d6e90"));
    }

    void accountRegistryReportsLoginsAndTheLastLogout_data()
    {
        QTest::addColumn<bool>("consent");
        QTest::newRow("consent") << true;
        QTest::newRow("no consent") << false;
    }

    void accountRegistryReportsLoginsAndTheLastLogout()
    {
        QFETCH(bool, consent);
        // Stored before the tracking object is made and the account is added, because the consent
        // that the client ends up with comes from the settings here, not from a call in this test.
        ConfigFile().setSendData(consent);
        // Takes back what init() had set, so that the account and the client id in the hit must
        // come from the registry's signals.
        GAnalytics::getInstance()->setAccount({});
        GAnalytics::getInstance()->setClientID(QString());
        qputenv("BRIVEL_ANALYTICS_ID", measurementId.toLatin1());
        UsageTracking tracking(AccountManager::instance());
        AccountManager::instance()->addAccount(_account);
        QCOMPARE(GAnalytics::getInstance()->isEnabled(), consent);
        // Removing the last account sends what is queued at once, the login first, with the client
        // id of the account's user, before the client id and the account are cleared.
        if (consent)
            QTest::ignoreMessage(QtCriticalMsg, "[Analytics]account is not set!");
        AccountManager::instance()->shutdown();
        qunsetenv("BRIVEL_ANALYTICS_ID");
        if (!consent) {
            QCOMPARE(pendingReplies(_account), 0);
            return;
        }
        // The logout does not arrive. It waits behind the login, and once the login's reply is
        // handled the client has no account left to send with, which is the critical message
        // expected above.
        QTRY_COMPARE(_server->requests().size(), 1);
        // The test's own reference keeps the account and its network manager alive after the
        // registry has let it go, so the reply can still come in.
        QVERIFY(TestHelpers::waitForRepliesHandled(_account));
        const auto items = queryItems(_server->requests().constFirst());
        QCOMPARE(items.value(14).second, QStringLiteral("login"));
        QCOMPARE(items.value(2).second, UsageTracking::clientId(QStringLiteral("alice")));
    }

private:
    // Lives as long as the test object, so the consent that a test writes to the settings goes to
    // temporary folders.
    TemporaryConfigFolders _configFolders;
    std::unique_ptr<TestServer> _server;
    AccountPtr _account;
    TestSslErrorHandler *_sslErrorHandler = nullptr;
    // What the client takes for the current time; init() sets it back to the start for every row.
    QDateTime _now;
};

MERRIXDESK_GUI_TEST_MAIN(TestAnalytics)
#include "testanalytics.moc"
