// The user-status connector against the test server's user-status API: the request of each call,
// the reading of replies with their defaults, the guards against overlapping requests, the clear-at
// times, and a connector whose account is gone.
#include "account/account.h"
#include "childtestrun.h"
#include "config/theme.h"
#include "configfolders.h"
#include "davtesthelpers.h"
#include "network/replysizelimit.h"
#include "services/ocsuserstatusconnector.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
// Prefix of each expected path. statusRequests() cuts it off, so the data rows hold only what
// follows it, such as "/user_status".
const QString base = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1");

// The account's capabilities decide whether a connector sends anything at all. Emoji support is
// the one part that tests vary; busy support is always reported.
QVariantMap userStatusCapabilities(bool emoji)
{
    return {{QStringLiteral("user_status"),
        QVariantMap {{QStringLiteral("enabled"), true}, {QStringLiteral("supports_emoji"), emoji},
            {QStringLiteral("supports_busy"), true}}}};
}

// The data is pasted in as raw JSON text, so it has to be a valid JSON value by itself: "[]" gives
// {"ocs":{"meta":{"statuscode":200},"data":[]}}. A broken fragment would make the whole document
// null, and a row would then test a missing reply instead of odd data.
QJsonDocument envelope(const QByteArray &data)
{
    return QJsonDocument::fromJson("{\"ocs\":{\"meta\":{\"statuscode\":200},\"data\":" + data + "}}");
}

/// "METHOD path body" of each request the server logged below the user-status API.
QStringList statusRequests(const TestServer &server)
{
    QStringList requests;
    for (const auto &request : server.requests()) {
        // Requests to other parts of the test server are left out, so the expected lists need not
        // know about them.
        if (!request.path.startsWith(base))
            continue;
        // A GET of the status with the query format=json becomes "GET /user_status?format=json".
        // The question mark is written even when the query is empty.
        QString line = QString::fromLatin1(request.method) + u' ' + request.path.mid(base.size()) + u'?'
            + request.query.toString();
        // Parsing the body and writing it again drops whitespace and puts the keys in
        // QJsonObject's sorted order. Expected bodies therefore list their keys alphabetically,
        // for example clearAt before messageId, however the connector wrote them.
        if (!request.body.isEmpty())
            line += u' ' + QString::fromUtf8(QJsonDocument::fromJson(request.body).toJson(QJsonDocument::Compact));
        requests.append(line);
    }
    return requests;
}

ClearAt timestampClearAt(quint64 timestamp)
{
    ClearAt clearAt;
    clearAt._type = ClearAtType::Timestamp;
    clearAt._timestamp = timestamp;
    return clearAt;
}

// Keeps an unset time apart from a time of zero: the first reads "none", the second "at 0". The
// data rows for replies depend on this difference.
QString describe(const Optional<ClearAt> &clearAt)
{
    if (!clearAt)
        return QStringLiteral("none");
    switch (clearAt->_type) {
    case ClearAtType::Period:
        return QStringLiteral("period %1").arg(clearAt->_period);
    case ClearAtType::EndOf:
        return QStringLiteral("end of %1").arg(clearAt->_endof);
    case ClearAtType::Timestamp:
        return QStringLiteral("at %1").arg(clearAt->_timestamp);
    }
    // Reached only by a type outside the three enumerators; the text is then empty and matches no
    // expected row.
    return {};
}

// Joins the fields in the fixed order id, message, icon, online status, predefined or custom,
// clear-at, with bars between them. Empty fields keep their place, so a default status reads
// "|||Online|custom|none". Changing the order or the separator breaks the expected strings all
// over this test.
QString describe(const UserStatus &status)
{
    return QStringList {status.id(), status.message(), status.icon(),
        QString::fromLatin1(QMetaEnum::fromType<UserStatus::OnlineStatus>().valueToKey(int(status.state()))),
        status.messagePredefined() ? QStringLiteral("predefined") : QStringLiteral("custom"),
        describe(status.clearAt())}
        .join(u'|');
}

/// A server with the user-status API and an account on it whose own connector has settled.
struct StatusServer : DavServer
{
    explicit StatusServer(bool emoji = true)
    {
        account->setCapabilities(userStatusCapabilities(emoji));
        // The wait has to come before the log is cleared. Requests that the account's own
        // connector sends after the capabilities change would otherwise land in the log later and
        // spoil tests that compare exact request lists.
        QVERIFY(waitForRepliesHandled(account));
        server.clearRequests();
    }
};
// Names a call for a data row. The row is built before there is a connector, so it can only hold
// this value, and perform() turns it into the call later.
enum class Operation { Fetch, FetchPredefined, AwayWithPredefinedMessage, CustomMessage, DefaultStatus, Clear };

void perform(OcsUserStatusConnector &connector, Operation operation)
{
    switch (operation) {
    case Operation::Fetch:
        connector.fetchUserStatus();
        break;
    case Operation::FetchPredefined:
        connector.fetchPredefinedStatuses();
        break;
    // A new connector starts as Online, so asking for Away makes it send the online status as well
    // as the message.
    case Operation::AwayWithPredefinedMessage:
        connector.setUserStatus(
            UserStatus(QStringLiteral("meeting"), QString(), QString(), UserStatus::OnlineStatus::Away, true));
        break;
    // Online is what a new connector already has, so only the message is sent. The fixed timestamp
    // makes the clearAt in the request body predictable.
    case Operation::CustomMessage:
        connector.setUserStatus(UserStatus(QString(), QStringLiteral("On a train"), QStringLiteral("🚆"),
            UserStatus::OnlineStatus::Online, false, timestampClearAt(1700000000)));
        break;
    // A default status has no message id and is not predefined, so it takes the path of a custom
    // message with an empty text and no icon.
    case Operation::DefaultStatus:
        connector.setUserStatus(UserStatus());
        break;
    case Operation::Clear:
        connector.clearMessage();
        break;
    }
}
} // namespace

// Lets the test's data table store the enum in a QVariant for addColumn and QFETCH. The macro
// specialises a Qt template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Operation)

class TestUserStatusConnector : public QObject
{
    Q_OBJECT

private:
    // As a member it lives as long as the test object and so covers all test functions, not just
    // one.
    TemporaryConfigFolders _configFolders;

private Q_SLOTS:
    void requests_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("fetch status") << Operation::Fetch
                                      << QStringList {QStringLiteral("GET /user_status?format=json")};
        QTest::newRow("fetch predefined")
            << Operation::FetchPredefined << QStringList {QStringLiteral("GET /predefined_statuses?format=json")};
        // Three requests from one call: the online status changes from Online to Away, the message
        // is set, and the fetch that follows a successful message set reads the result back.
        QTest::newRow("away with a predefined message")
            << Operation::AwayWithPredefinedMessage
            << QStringList {QStringLiteral("PUT /user_status/status?format=json {\"statusType\":\"away\"}"),
                   QStringLiteral(
                       "PUT /user_status/message/predefined?format=json {\"clearAt\":null,\"messageId\":\"meeting\"}"),
                   QStringLiteral("GET /user_status?format=json")};
        // There is no request to /user_status/status here, because the wanted status equals the
        // current one.
        QTest::newRow("custom message, status unchanged")
            << Operation::CustomMessage
            << QStringList {QStringLiteral("PUT /user_status/message/custom?format=json "
                                           "{\"clearAt\":1700000000,\"message\":\"On a train\",\"statusIcon\":\"🚆\"}"),
                   QStringLiteral("GET /user_status?format=json")};
        // The two empty values are sent differently: the missing icon becomes null, while the
        // missing message stays an empty string.
        QTest::newRow("custom message without icon")
            << Operation::DefaultStatus
            << QStringList {QStringLiteral("PUT /user_status/message/custom?format=json "
                                           "{\"clearAt\":null,\"message\":\"\",\"statusIcon\":null}"),
                   QStringLiteral("GET /user_status?format=json")};
        // Unlike setting a message, clearing it is not followed by a fetch, so a single request is
        // expected.
        QTest::newRow("clear message") << Operation::Clear
                                       << QStringList {QStringLiteral("DELETE /user_status/message?format=json")};
    }

    void requests()
    {
        QFETCH(Operation, operation);
        QFETCH(QStringList, expected);
        StatusServer dav;
        OcsUserStatusConnector connector(dav.account);
        QSignalSpy errors(&connector, &UserStatusConnector::error);
        perform(connector, operation);
        QVERIFY(waitForRepliesHandled(dav.account));
        // The closing fetch is sent only after the message reply has been handled, so the count is
        // polled until it is reached. The second wait then lets the last replies come in, so that
        // a late error or a surplus request is still seen by the checks below.
        QTRY_COMPARE(statusRequests(dav.server).size(), expected.size());
        QVERIFY(waitForRepliesHandled(dav.account));
        // Requests of one call run side by side: their order on the server is not fixed.
        QStringList sent = statusRequests(dav.server);
        sent.sort();
        expected.sort();
        QCOMPARE(sent, expected);
        QCOMPARE(errors.size(), 0);
    }

    void statusReplies_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("expected");
        // The blanks around message and icon are trimmed here, unlike in the list of predefined
        // statuses, where " Lunch " keeps them.
        QTest::newRow("full") << QByteArray(R"({"messageId":"meeting","message":" In a meeting ","icon":" 📅 ",)"
                                            R"("status":"dnd","messageIsPredefined":true,"clearAt":1700000000})")
                              << QStringLiteral("meeting|In a meeting|📅|DoNotDisturb|predefined|at 1700000000");
        QTest::newRow("upper case status")
            << QByteArray(R"({"status":"DND"})") << QStringLiteral("|||DoNotDisturb|custom|none");
        QTest::newRow("each status") << QByteArray(R"({"status":"invisible"})")
                                     << QStringLiteral("|||Invisible|custom|none");
        // Online is the fallback for a status name that is not known as well as for a missing one.
        QTest::newRow("unknown status") << QByteArray(R"({"status":"sleeping"})")
                                        << QStringLiteral("|||Online|custom|none");
        QTest::newRow("no status") << QByteArray("{}") << QStringLiteral("|||Online|custom|none");
        // These three rows mark the border between no time and a time. Null counts as not set,
        // like a missing key; any other value sets a timestamp, and one that is not a number reads
        // as 0, so "soon" gives "at 0" and not "none".
        QTest::newRow("clear at null") << QByteArray(R"({"clearAt":null})") << QStringLiteral("|||Online|custom|none");
        QTest::newRow("clear at zero") << QByteArray(R"({"clearAt":0})") << QStringLiteral("|||Online|custom|at 0");
        QTest::newRow("clear at not a number")
            << QByteArray(R"({"clearAt":"soon"})") << QStringLiteral("|||Online|custom|at 0");
        // Values of the wrong type are not converted: the number 5 gives an empty id, and the text
        // "yes" does not count as true, so the message stays custom.
        QTest::newRow("wrong types") << QByteArray(R"({"messageId":5,"message":null,"messageIsPredefined":"yes"})")
                                     << QStringLiteral("|||Online|custom|none");
        QTest::newRow("data not an object") << QByteArray("[]") << QStringLiteral("|||Online|custom|none");
    }

    void statusReplies()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, expected);
        // The parser is a static function, so the rows need neither a server nor an account.
        QCOMPARE(describe(OcsUserStatusConnector::jsonToUserStatus(envelope(data))), expected);
    }

    void predefinedReplies_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("expected");
        // Empty data is a marker for predefinedReplies(): the test server's own list is left in
        // place. It is not the same as "[]", which replaces that list with an empty one.
        QTest::newRow("server's list") << QByteArray()
                                       << QStringList {
                                              QStringLiteral("meeting|In a meeting|📅|Online|predefined|period 3600"),
                                              QStringLiteral("vacationing|Vacationing|🌴|Online|predefined|none"),
                                              QStringLiteral(
                                                  "remote-work|Working remotely|🏡|Online|predefined|end of day")};
        // Five entries give four statuses, because the bare 7 is skipped. The first lacks an id
        // and an icon and gets the placeholders. For x, "end-of" without a time means the day. For
        // y, the unknown type makes the time 5 be ignored, leaving period 0. For z, a missing type
        // is read as a period, so its 60 is kept.
        QTest::newRow("defaults, untrimmed")
            << QByteArray(R"([{"message":" Lunch "},7,{"id":"x","clearAt":{"type":"end-of"}},)"
                          R"({"id":"y","clearAt":{"type":"sometime","time":5}},{"id":"z","clearAt":{"time":60}}])")
            << QStringList {QStringLiteral("no-id| Lunch |no-icon|Online|predefined|none"),
                   QStringLiteral("x|No message|no-icon|Online|predefined|end of day"),
                   QStringLiteral("y|No message|no-icon|Online|predefined|period 0"),
                   QStringLiteral("z|No message|no-icon|Online|predefined|period 60")};
        // An empty list is still a valid answer: the signal is emitted once, with no statuses in
        // it.
        QTest::newRow("empty list") << QByteArray("[]") << QStringList();
    }

    void predefinedReplies()
    {
        QFETCH(QByteArray, data);
        QFETCH(QStringList, expected);
        StatusServer dav;
        if (!data.isEmpty())
            dav.model.services().predefinedStatuses() = QJsonDocument::fromJson(data).array();
        OcsUserStatusConnector connector(dav.account);
        QSignalSpy fetched(&connector, &UserStatusConnector::predefinedStatusesFetched);
        // The message has to be announced before the call that logs it. Qt Test fails a test whose
        // announced message never appears, so this is done only for the row that has the unknown
        // type.
        if (data.contains("sometime"))
            QTest::ignoreMessage(QtWarningMsg, "Can not handle clear type value \"sometime\"");
        connector.fetchPredefinedStatuses();
        QTRY_COMPARE(fetched.size(), 1);
        QStringList statuses;
        for (const auto &status : fetched.at(0).at(0).value<QList<UserStatus>>())
            statuses.append(describe(status));
        QCOMPARE(statuses, expected);
    }

    void predefinedRepliesWithoutAListEmitNothing()
    {
        StatusServer dav;
        const QString path = base + QStringLiteral("/predefined_statuses");
        // The data is an object where the connector expects a list, although the reply itself
        // reports success.
        dav.model.ocs().setEndpoint(path, {200, QStringLiteral("OK"), QJsonObject(), 200, {}});
        dav.server.router().on("GET", path,
            [&dav](const ServerRequest &request) { return std::optional(dav.model.ocs().answer(request)); });
        OcsUserStatusConnector connector(dav.account);
        QSignalSpy fetched(&connector, &UserStatusConnector::predefinedStatusesFetched);
        QSignalSpy errors(&connector, &UserStatusConnector::error);
        connector.fetchPredefinedStatuses();
        // A signal that must not come cannot be waited for. The test first waits until the request
        // has reached the server and then until its reply is handled; only after that do the zero
        // counts mean anything.
        QTRY_COMPARE(dav.server.requests("GET", path).size(), 1);
        QVERIFY(waitForRepliesHandled(dav.account));
        QCOMPARE(fetched.size(), 0);
        QCOMPARE(errors.size(), 0);
    }

    void fetchedStatusAndItsSignals()
    {
        StatusServer dav;
        // Away differs from the Online that a new connector starts with, so the first fetch has to
        // report a change.
        dav.model.services().userStatus().insert(QStringLiteral("status"), QStringLiteral("away"));
        dav.model.services().userStatus().insert(QStringLiteral("message"), QStringLiteral("Back soon"));
        OcsUserStatusConnector connector(dav.account);
        // Both signals write to one list, so the comparison also checks their order: the fetched
        // status comes before the change signal.
        QStringList events;
        connect(&connector, &UserStatusConnector::userStatusFetched, this,
            [&events](const UserStatus &status) { events.append(QStringLiteral("fetched ") + describe(status)); });
        connect(&connector, &UserStatusConnector::serverUserStatusChanged, this,
            [&events] { events.append(QStringLiteral("changed")); });
        connector.fetchUserStatus();
        // A second fetch while the first runs is dropped.
        connector.fetchUserStatus();
        QTRY_COMPARE(events.size(), 2);
        QCOMPARE(
            events, QStringList({QStringLiteral("fetched |Back soon||Away|custom|none"), QStringLiteral("changed")}));
        // The single logged request shows that the second call was dropped before it reached the
        // network, not merely that its reply was ignored.
        QCOMPARE(dav.server.requests("GET", base + QStringLiteral("/user_status")).size(), 1);

        // The same online status again: no change signal.
        connector.fetchUserStatus();
        QTRY_COMPARE(events.size(), 3);
        QVERIFY(waitForRepliesHandled(dav.account));
        // The third event is the fetched status. A wrong change signal would be the fourth, so the
        // count is checked again once no reply is outstanding.
        QCOMPARE(events.size(), 3);
    }

    void failedRepliesAreErrors_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("error");
        QTest::newRow("fetch") << Operation::Fetch << QStringLiteral("/user_status")
                               << int(UserStatusConnector::Error::CouldNotFetchUserStatus);
        QTest::newRow("predefined") << Operation::FetchPredefined << QStringLiteral("/predefined_statuses")
                                    << int(UserStatusConnector::Error::CouldNotFetchPredefinedUserStatuses);
        // Only the path of the online status fails in this row. The message goes to another path
        // and still succeeds, which failedRepliesAreErrors() checks at its end.
        QTest::newRow("online status") << Operation::AwayWithPredefinedMessage << QStringLiteral("/user_status/status")
                                       << int(UserStatusConnector::Error::CouldNotSetUserStatus);
        QTest::newRow("clear") << Operation::Clear << QStringLiteral("/user_status/message")
                               << int(UserStatusConnector::Error::CouldNotClearMessage);
    }

    void failedRepliesAreErrors()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, path);
        QFETCH(int, error);
        StatusServer dav;
        // The rows use GET, PUT and DELETE, so the handler is registered without a method of its
        // own.
        dav.server.router().on({}, base + path, [&dav](const ServerRequest &request) {
            return std::optional(dav.model.ocs().failure(request, 200, 400, QStringLiteral("Refused")));
        });
        OcsUserStatusConnector connector(dav.account);
        QSignalSpy errors(&connector, &UserStatusConnector::error);
        QSignalSpy set(&connector, &UserStatusConnector::userStatusSet);
        perform(connector, operation);
        QTRY_COMPARE(errors.size(), 1);
        QCOMPARE(errors.at(0).at(0).value<UserStatusConnector::Error>(), UserStatusConnector::Error(error));
        // The online status is taken over only from a successful reply. After the refused request
        // for Away the connector still says Online, so what it reports never runs ahead of the
        // server here.
        QCOMPARE(connector.userStatus().state(), UserStatus::OnlineStatus::Online);
        if (operation == Operation::AwayWithPredefinedMessage) {
            // The predefined message went through on its own.
            QTRY_COMPARE(set.size(), 1);
        }
    }

    // A status larger than any real one is not read: the fetch fails, and nothing of it is kept.
    void oversizedStatusIsNotRead()
    {
        StatusServer dav;
        dav.model.services().userStatus().insert(QStringLiteral("status"), QStringLiteral("away"));
        // The message alone is as long as the limit for the whole reply, so the JSON around it is
        // sure to push the reply over.
        dav.model.services().userStatus().insert(
            QStringLiteral("message"), QString(ReplySizeLimit::maxUserStatusReply, u'x'));
        OcsUserStatusConnector connector(dav.account);
        QSignalSpy errors(&connector, &UserStatusConnector::error);
        QSignalSpy fetched(&connector, &UserStatusConnector::userStatusFetched);
        connector.fetchUserStatus();
        QTRY_COMPARE(errors.size(), 1);
        QCOMPARE(errors.at(0).at(0).value<UserStatusConnector::Error>(),
            UserStatusConnector::Error::CouldNotFetchUserStatus);
        QCOMPARE(fetched.size(), 0);
        QVERIFY(connector.userStatus().message().isEmpty());
        // The server's status was "away", so Online shows that not even the short fields of the
        // refused reply were used.
        QCOMPARE(connector.userStatus().state(), UserStatus::OnlineStatus::Online);

        // A status of the usual size is read.
        dav.model.services().userStatus().insert(QStringLiteral("message"), QStringLiteral("Back soon"));
        // This also shows that a failed fetch ends the guard against overlapping fetches;
        // otherwise the call would be dropped and the wait would time out.
        connector.fetchUserStatus();
        QTRY_COMPARE(fetched.size(), 1);
        QCOMPARE(connector.userStatus().message(), QStringLiteral("Back soon"));
    }

    void customMessageWithoutEmojiSupport()
    {
        StatusServer dav(false);
        OcsUserStatusConnector connector(dav.account);
        QSignalSpy errors(&connector, &UserStatusConnector::error);
        QSignalSpy set(&connector, &UserStatusConnector::userStatusSet);
        connector.setUserStatus(UserStatus(
            QString(), QStringLiteral("Lunch"), QStringLiteral("🍔"), UserStatus::OnlineStatus::DoNotDisturb, false));
        // The error is compared without waiting because it is emitted inside setUserStatus(),
        // before any reply can arrive.
        QCOMPARE(errors.size(), 1);
        QCOMPARE(
            errors.at(0).at(0).value<UserStatusConnector::Error>(), UserStatusConnector::Error::EmojisNotSupported);
        // The refused message does not hold back the online status, which is sent and set on its
        // own. The request list below has neither a message nor the fetch that would follow one.
        QTRY_COMPARE(set.size(), 1);
        QCOMPARE(connector.userStatus().state(), UserStatus::OnlineStatus::DoNotDisturb);
        QCOMPARE(statusRequests(dav.server),
            QStringList {QStringLiteral("PUT /user_status/status?format=json {\"statusType\":\"dnd\"}")});
    }

    void secondSetWhileTheFirstRunsIsIgnored()
    {
        StatusServer dav;
        OcsUserStatusConnector connector(dav.account);
        // The first call asks for Online, which is already current, so it sends only a message.
        // The second differs in both message and status, so if it got through it would show up as
        // a second message request or as a status request.
        connector.setUserStatus(
            UserStatus(QStringLiteral("meeting"), QString(), QString(), UserStatus::OnlineStatus::Online, true));
        connector.setUserStatus(
            UserStatus(QStringLiteral("vacationing"), QString(), QString(), UserStatus::OnlineStatus::Away, true));
        QVERIFY(waitForRepliesHandled(dav.account));
        QCOMPARE(dav.server.requests("PUT", base + QStringLiteral("/user_status/message/predefined")).size(), 1);
        QCOMPARE(dav.server.requests("PUT", base + QStringLiteral("/user_status/status")).size(), 0);
    }

    void statusAndMessageGiveTwoSignals()
    {
        StatusServer dav;
        OcsUserStatusConnector connector(dav.account);
        QStringList events;
        connect(
            &connector, &UserStatusConnector::userStatusSet, this, [&events] { events.append(QStringLiteral("set")); });
        connect(&connector, &UserStatusConnector::userStatusFetched, this,
            [&events](const UserStatus &status) { events.append(QStringLiteral("fetched ") + describe(status)); });
        connector.setUserStatus(
            UserStatus(QStringLiteral("meeting"), QString(), QString(), UserStatus::OnlineStatus::Busy, true));
        // Two set signals, one for the online status and one for the message, plus one fetched
        // status make three. The two requests run side by side, so the second set signal may come
        // before or after the fetch.
        QTRY_VERIFY(events.size() == 3);
        QCOMPARE(events.count(QStringLiteral("set")), 2);
        // The message set is followed by a fetch that brings the new message.
        QVERIFY(events.indexOf(QStringLiteral("set")) < 2);
        // The text stops before the online status on purpose: the fetch may be answered before the
        // server has handled the status request, so the status it brings is not fixed.
        QVERIFY(events.filter(QStringLiteral("fetched meeting|In a meeting|📅|")).size() == 1);
    }

    void onlineStatusReplyWithoutDataMeansOnline()
    {
        StatusServer dav;
        const QString path = base + QStringLiteral("/user_status/status");
        dav.model.services().userStatus().insert(QStringLiteral("status"), QStringLiteral("away"));
        OcsUserStatusConnector connector(dav.account);
        // Brings the connector to Away first. Starting from Online, a fall back to Online would
        // change nothing and could not be seen.
        connector.fetchUserStatus();
        QTRY_COMPARE(connector.userStatus().state(), UserStatus::OnlineStatus::Away);
        dav.server.router().on("PUT", path, [&dav](const ServerRequest &request) {
            // The reply reports success, but its data is an empty array, so it names no status.
            return std::optional(dav.model.ocs().reply(request, {200, QStringLiteral("OK"), QJsonArray(), 200, {}}));
        });
        // The message fails, so that no fetch brings the server's status afterwards.
        dav.server.router().on(
            "PUT", base + QStringLiteral("/user_status/message/predefined"), [&dav](const ServerRequest &request) {
                return std::optional(dav.model.ocs().failure(request, 200, 400, QStringLiteral("Refused")));
            });
        // Created only after the first fetch, so that the change from Online to Away is not
        // counted.
        QSignalSpy changed(&connector, &UserStatusConnector::serverUserStatusChanged);
        connector.setUserStatus(
            UserStatus(QStringLiteral("meeting"), QString(), QString(), UserStatus::OnlineStatus::DoNotDisturb, true));
        QTRY_COMPARE(changed.size(), 1);
        // The server's reply decides, not the request: without a status in the data the result is
        // the Online default and not the requested DoNotDisturb.
        QCOMPARE(connector.userStatus().state(), UserStatus::OnlineStatus::Online);
    }

    void clearKeepsTheOnlineStatus()
    {
        StatusServer dav;
        dav.model.services().userStatus().insert(QStringLiteral("status"), QStringLiteral("busy"));
        dav.model.services().userStatus().insert(QStringLiteral("message"), QStringLiteral("Focus"));
        dav.model.services().userStatus().insert(QStringLiteral("messageId"), QStringLiteral("focus"));
        dav.model.services().userStatus().insert(QStringLiteral("clearAt"), 1700000000);
        OcsUserStatusConnector connector(dav.account);
        connector.fetchUserStatus();
        // The connector has to hold the full status before it is cleared; otherwise the empty
        // fields checked below would prove nothing.
        QTRY_COMPARE(connector.userStatus().message(), QStringLiteral("Focus"));
        QSignalSpy cleared(&connector, &UserStatusConnector::messageCleared);
        connector.clearMessage();
        QTRY_COMPARE(cleared.size(), 1);
        // Id, message, icon and clear-at time are reset, while Busy stays.
        QCOMPARE(describe(connector.userStatus()), QStringLiteral("|||Busy|custom|none"));
        // Checks the server's side too: the message is really gone there and not just emptied in
        // the connector.
        QCOMPARE(dav.model.services().userStatus().value(u"message"), QJsonValue(QJsonValue::Null));
    }

    void withoutCapabilityNothingIsSent()
    {
        // A plain DavServer, not a StatusServer, so the account never gets the user-status
        // capability.
        DavServer dav;
        OcsUserStatusConnector connector(dav.account);
        QSignalSpy errors(&connector, &UserStatusConnector::error);
        connector.fetchUserStatus();
        connector.fetchPredefinedStatuses();
        connector.setUserStatus(UserStatus());
        // All three errors come straight from the calls, so no waiting is needed. The wait further
        // down serves only to show that no request follows.
        QCOMPARE(errors.size(), 3);
        for (const auto &error : errors)
            QCOMPARE(
                error.at(0).value<UserStatusConnector::Error>(), UserStatusConnector::Error::UserStatusNotSupported);
        QVERIFY(!connector.supportsBusyStatus());
        QVERIFY(waitForRepliesHandled(dav.account));
        QCOMPARE(statusRequests(dav.server), QStringList());
    }

    void connectorOfADeletedAccount()
    {
        DavServer dav;
        // The test makes an account of its own because the one in the fixture is also held by the
        // fixture and could not be destroyed here.
        auto account = makeAccount(dav.server.url());
        account->setCapabilities(userStatusCapabilities(true));
        OcsUserStatusConnector connector(account);
        QVERIFY(connector.supportsBusyStatus());
        QVERIFY(waitForRepliesHandled(account));
        const QWeakPointer<Account> weak = account;
        account.reset();
        // Dropping this reference need not be the end of the account at once, as others may still
        // hold it for a moment, so its end is polled for. The calls below must not start before
        // it.
        QTRY_VERIFY(weak.isNull());
        dav.server.clearRequests();

        QSignalSpy errors(&connector, &UserStatusConnector::error);
        connector.fetchUserStatus();
        connector.fetchPredefinedStatuses();
        connector.setUserStatus(
            UserStatus(QStringLiteral("meeting"), QString(), QString(), UserStatus::OnlineStatus::Away, true));
        connector.clearMessage();
        QList<UserStatusConnector::Error> reported;
        for (const auto &error : errors)
            reported.append(error.at(0).value<UserStatusConnector::Error>());
        // Four calls give five errors: setUserStatus() reports one for the online status, since
        // Away differs from Online, and one for the message.
        QCOMPARE(reported,
            QList<UserStatusConnector::Error>({UserStatusConnector::Error::CouldNotFetchUserStatus,
                UserStatusConnector::Error::CouldNotFetchPredefinedUserStatuses,
                UserStatusConnector::Error::CouldNotSetUserStatus, UserStatusConnector::Error::CouldNotSetUserStatus,
                UserStatusConnector::Error::CouldNotClearMessage}));
        QVERIFY(waitPastTimersDueWithin(20));
        // Counts every request on the server, not just those of the user-status API, which is why
        // the log was cleared after the account had gone.
        QCOMPARE(dav.server.requests().size(), 0);
    }

    // The zones lie at UTC+14 and UTC-11, so at any moment at least one of them has another date
    // than UTC. An end of day worked out in UTC instead of local time would fail.
    void clearAtTimes_data()
    {
        QTest::addColumn<QByteArray>("timeZone");
        QTest::newRow("far east") << QByteArray("Pacific/Kiritimati");
        QTest::newRow("far west") << QByteArray("Pacific/Pago_Pago");
    }

    void clearAtTimes()
    {
        QFETCH(QByteArray, timeZone);
        // The time zone is set through the environment of a new process. The parent only starts
        // this same test there and passes on its failure text; the checks below run in the child
        // alone.
        if (!isChildRun()) {
            const QString failure = runCurrentTestInChild(QStringLiteral("TZ"), timeZone);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            return;
        }
        // In the child: the local time zone is the row's.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The type is left unset here, so this also checks that a new ClearAt is a period.
        ClearAt period;
        period._period = 3600;
        const qint64 inAnHour = qint64(OcsUserStatusConnector::clearAtToTimestamp(period));
        // The clock is read before and after the call, so the check still holds when a second
        // passes in between.
        QVERIFY(inAnHour >= now + 3600 && inAnHour <= QDateTime::currentSecsSinceEpoch() + 3600);

        ClearAt endOfDay;
        endOfDay._type = ClearAtType::EndOf;
        endOfDay._endof = QStringLiteral("day");
        const QDateTime day
            = QDateTime::fromSecsSinceEpoch(qint64(OcsUserStatusConnector::clearAtToTimestamp(endOfDay)));
        QCOMPARE(day.time(), QTime(0, 0));
        // The end of the day is midnight at the start of tomorrow, not the last second of today.
        QCOMPARE(day.date(), QDate::currentDate().addDays(1));

        ClearAt endOfWeek = endOfDay;
        endOfWeek._endof = QStringLiteral("week");
        const QDateTime week
            = QDateTime::fromSecsSinceEpoch(qint64(OcsUserStatusConnector::clearAtToTimestamp(endOfWeek)));
        QCOMPARE(week.time(), QTime(0, 0));
        QCOMPARE(week.date().dayOfWeek(), 1);
        const qint64 daysAhead = QDate::currentDate().daysTo(week.date());
        // The week ends at the start of the next Monday, which is never today: on a Sunday it is 1
        // day ahead, on a Monday 7.
        QVERIFY(daysAhead >= 1 && daysAhead <= 7);

        ClearAt other = endOfDay;
        // The names are case-sensitive. "Day" is unknown, so it is logged as a warning and the
        // current time is returned instead of an end of day.
        other._endof = QStringLiteral("Day");
        QTest::ignoreMessage(QtWarningMsg, "Can not handle clear at endof day type \"Day\"");
        const qint64 fallback = qint64(OcsUserStatusConnector::clearAtToTimestamp(other));
        QVERIFY(fallback >= now && fallback <= QDateTime::currentSecsSinceEpoch());

        // An absolute time is passed through as it is, even one long past.
        QCOMPARE(OcsUserStatusConnector::clearAtToTimestamp(timestampClearAt(42)), quint64(42));
    }

    void stateIcons()
    {
        UserStatus status;
        QCOMPARE(status.stateIcon(), Theme::instance()->statusOnlineImageSource());
        status.setState(UserStatus::OnlineStatus::Offline);
        // Offline has no icon of its own here and shares the one for invisible.
        QCOMPARE(status.stateIcon(), Theme::instance()->statusInvisibleImageSource());
        status.setState(UserStatus::OnlineStatus::Busy);
        QCOMPARE(status.stateIcon(), Theme::instance()->statusBusyImageSource());
    }
};

// Runs the tests with an event loop, which the replies and the polling checks need, but without a
// GUI application.
QTEST_GUILESS_MAIN(TestUserStatusConnector)
#include "testuserstatusconnector.moc"
