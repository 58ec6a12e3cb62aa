// The user status page's model over a recording connector and a fixed clock: what is sent when,
// the clear-at stages and remaining times as text, and the error texts.
#include "guitestmain.h"
#include "tray/userstatusselectormodel.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using OnlineStatus = UserStatus::OnlineStatus;
using Stage = UserStatusSelectorModel::ClearStageType;

namespace {

// Drives UserStatusSelectorModel without a server or a real clock. The connector only records what
// the model asks of it and never answers, so a test plays the server by emitting the connector's
// signals itself. Where sending matters, test and model share one connector, which lets the test
// read the record while the model runs; tests of texts alone build the model from a status, with
// no connector. The clock stands still at one moment, and timestamps are built as offsets from it,
// so remaining times come out the same in each run.
class RecordingConnector : public UserStatusConnector
{
public:
    void fetchUserStatus() override { calls.append(QStringLiteral("fetchUserStatus")); }
    void fetchPredefinedStatuses() override { calls.append(QStringLiteral("fetchPredefinedStatuses")); }
    void setUserStatus(const UserStatus &status) override
    {
        // Goes into both records: the name keeps its place among the other calls, the status keeps
        // the content.
        calls.append(QStringLiteral("setUserStatus"));
        sent.append(status);
    }
    void clearMessage() override { calls.append(QStringLiteral("clearMessage")); }
    // Stays empty whatever was set; statuses reach the model through userStatusFetched, emitted by
    // the test.
    [[nodiscard]] UserStatus userStatus() const override { return {}; }
    [[nodiscard]] bool supportsBusyStatus() const override { return busy; }

    using UserStatusConnector::error;
    using UserStatusConnector::messageCleared;
    using UserStatusConnector::predefinedStatusesFetched;
    using UserStatusConnector::userStatusFetched;
    using UserStatusConnector::userStatusSet;

    QStringList calls;
    // Not emptied when a test clears the calls, so read the newest entry with constLast().
    QList<UserStatus> sent;
    bool busy = false;
};

class FixedClock : public DateTimeProvider
{
public:
    explicit FixedClock(const QDateTime &now)
        : _now(now)
    {
    }
    [[nodiscard]] QDateTime currentDateTime() const override { return _now; }
    // Taken from the same moment as the time, so date and time cannot disagree.
    [[nodiscard]] QDate currentDate() const override { return _now.date(); }

private:
    QDateTime _now;
};

// In UTC, so its seconds since the epoch do not depend on the machine's time zone.
const QDateTime now(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);

// Builds a clear-at value whose number is read by type: for a timestamp it is an offset in seconds
// from the fixed clock, for a period its length in seconds. An end-of value is told by endOf
// alone, with 0 as the number.
Optional<ClearAt> clearAt(ClearAtType type, qint64 value, const QString &endOf = {})
{
    ClearAt result;
    result._type = type;
    // The sum is made signed and converted afterwards, so a negative offset works: -500 gives a
    // moment 500 seconds before now.
    if (type == ClearAtType::Timestamp)
        result._timestamp = quint64(now.toSecsSinceEpoch() + value);
    else
        result._period = qint32(value);
    result._endof = endOf;
    return result;
}

} // namespace

// Each test builds its own model, and its own connector where it needs one, so no state passes
// from one test to the next.
class TestUserStatusSelector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bindingFetchesStatusAndPredefinedStatuses()
    {
        auto connector = std::make_shared<RecordingConnector>();
        // Set before the model exists, so the answer is the same whenever the model asks for it.
        connector->busy = true;
        UserStatusSelectorModel model(connector, std::make_unique<FixedClock>(now));
        // Checked right after construction with no event loop in between: the constructor itself
        // must ask for both, in this order.
        QCOMPARE(connector->calls,
            (QStringList {QStringLiteral("fetchUserStatus"), QStringLiteral("fetchPredefinedStatuses")}));
        QVERIFY(model.busyStatusSupported());

        QSignalSpy changed(&model, &UserStatusSelectorModel::userStatusChanged);
        Q_EMIT connector->userStatusFetched(UserStatus(QStringLiteral("id"), QStringLiteral("Lunch"),
            QStringLiteral("🍕"), OnlineStatus::Away, true, clearAt(ClearAtType::Period, 1800)));
        // The whole fetched status is announced by one signal, not by one for each property.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(model.userStatusMessage(), QStringLiteral("Lunch"));
        QCOMPARE(model.userStatusEmoji(), QStringLiteral("🍕"));
        QCOMPARE(model.onlineStatus(), OnlineStatus::Away);
        // 1800 seconds / 60 = 30 minutes.
        QCOMPARE(model.clearAtDisplayString(), QStringLiteral("30 minute(s)"));

        Q_EMIT connector->predefinedStatusesFetched(
            {UserStatus(QStringLiteral("meeting"), QStringLiteral("In a meeting"), QStringLiteral("📅"),
                OnlineStatus::Online, true, clearAt(ClearAtType::EndOf, 0, QStringLiteral("day")))});
        QCOMPARE(model.predefinedStatuses().size(), 1);
        QCOMPARE(model.clearAtReadable(model.predefinedStatuses().first()), QStringLiteral("Today"));
    }

    void whatIsSentWhen()
    {
        auto connector = std::make_shared<RecordingConnector>();
        UserStatusSelectorModel model(connector, std::make_unique<FixedClock>(now));
        // Drops the two fetches made by the constructor, so that only sending is seen below.
        connector->calls.clear();
        QSignalSpy finished(&model, &UserStatusSelectorModel::finished);

        // The same status: nothing. Another one: the whole status at once.
        model.setOnlineStatus(OnlineStatus::Online);
        // Holds without a fetched status because the model starts out online.
        QVERIFY(connector->calls.isEmpty());
        model.setOnlineStatus(OnlineStatus::DoNotDisturb);
        QCOMPARE(connector->calls, QStringList {QStringLiteral("setUserStatus")});
        QCOMPARE(connector->sent.constLast().state(), OnlineStatus::DoNotDisturb);
        Q_EMIT connector->userStatusSet();
        // The spy has counted since before both setOnlineStatus calls, so this is the total for
        // the two.
        QCOMPARE(finished.size(), 1);

        // Message, emoji and clear-at wait for Apply.
        connector->calls.clear();
        model.setPredefinedStatus(UserStatus(QStringLiteral("meeting"), QStringLiteral("In a meeting"),
            QStringLiteral("📅"), OnlineStatus::Online, true, {}));
        model.setUserStatusMessage(QStringLiteral("Deep work"));
        model.setUserStatusEmoji(QStringLiteral("🎧"));
        model.setClearAt(Stage::FourHour);
        QVERIFY(connector->calls.isEmpty());
        model.setUserStatus();
        QCOMPARE(connector->calls, QStringList {QStringLiteral("setUserStatus")});
        const UserStatus sent = connector->sent.constLast();
        QCOMPARE(sent.message(), QStringLiteral("Deep work"));
        QCOMPARE(sent.icon(), QStringLiteral("🎧"));
        // The predefined status carried Online, but picking it must not undo the do-not-disturb
        // chosen before.
        QCOMPARE(sent.state(), OnlineStatus::DoNotDisturb);
        // The flag came in as true with the predefined status; after the edits the message counts
        // as the user's own.
        QVERIFY(!sent.messagePredefined());
        QVERIFY(sent.clearAt());
        // 4 hours * 3600 seconds = 14400.
        QCOMPARE(sent.clearAt()->_period, 14400);

        model.clearUserStatus();
        QCOMPARE(connector->calls.constLast(), QStringLiteral("clearMessage"));
        Q_EMIT connector->messageCleared();
        // One from the online status and one from the clearing; the message sent in between was
        // never confirmed, so it adds none.
        QCOMPARE(finished.size(), 2);
    }

    void unboundSendsNothing()
    {
        UserStatusSelectorModel model;
        // Must stand before the call that warns. It also makes the test fail if the warning does
        // not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Invalid user index:  -2")));
        model.setUserIndex(-2);
        // The refused index leaves the initial -1 in place.
        QCOMPARE(model.userIndex(), -1);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("No user status connector set")));
        model.setUserIndex(7);
        // Unlike -2, this index is kept although no connector was found for it.
        QCOMPARE(model.userIndex(), 7);
        model.setOnlineStatus(OnlineStatus::Away);
        // Without a connector the change is dropped, so the page cannot show a status that was
        // never sent.
        QCOMPARE(model.onlineStatus(), OnlineStatus::Online);
        // Neither call has a result to compare; they only have to return without a connector.
        model.setUserStatus();
        model.clearUserStatus();
        QVERIFY(!model.busyStatusSupported());
    }

    void clearAtTexts_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("endOf");
        QTest::addColumn<QString>("expected");
        // Remaining time is rounded up: 90 / 60 = 1.5 becomes 2 minutes.
        QTest::newRow("90 s ahead") << int(ClearAtType::Timestamp) << qint64(90) << QString() << "2 minute(s)";
        // One second over the hour already counts as 2 hours, while exactly 86400 seconds below
        // stay 1 day.
        QTest::newRow("3601 s ahead") << int(ClearAtType::Timestamp) << qint64(3601) << QString() << "2 hour(s)";
        QTest::newRow("a day ahead") << int(ClearAtType::Timestamp) << qint64(86400) << QString() << "1 day(s)";
        // A moment gone by gives the shortest text, not a negative number.
        QTest::newRow("past") << int(ClearAtType::Timestamp) << qint64(-500) << QString() << "Less than a minute";
        QTest::newRow("half hour") << int(ClearAtType::Period) << qint64(1800) << QString() << "30 minute(s)";
        QTest::newRow("end of day") << int(ClearAtType::EndOf) << qint64(0) << "day"
                                    << "Today";
        QTest::newRow("end of anything else") << int(ClearAtType::EndOf) << qint64(0) << "month"
                                              << "This week";
    }

    void clearAtTexts()
    {
        QFETCH(int, type);
        QFETCH(qint64, value);
        QFETCH(QString, endOf);
        QFETCH(QString, expected);
        // The status is given directly, so the text is ready without any fetch.
        UserStatusSelectorModel model(UserStatus(QStringLiteral("id"), QString(), QString(), OnlineStatus::Online,
                                          false, clearAt(ClearAtType(type), value, endOf)),
            std::make_unique<FixedClock>(now));
        QCOMPARE(model.clearAtDisplayString(), expected);
    }

    void clearStages()
    {
        UserStatusSelectorModel model(UserStatus(), std::make_unique<FixedClock>(now));
        QStringList texts;
        for (const QVariant &stage : model.clearStageTypes())
            texts.append(stage.toMap().value(QStringLiteral("display")).toString());
        QCOMPARE(texts,
            (QStringList {QStringLiteral("Don't clear"), QStringLiteral("30 minutes"), QStringLiteral("1 hour"),
                QStringLiteral("4 hours"), QStringLiteral("Today"), QStringLiteral("This week")}));
        // Ties the value to its text by position: index 3 is "4 hours" in the list above.
        QCOMPARE(model.clearStageTypes().at(3).toMap().value(QStringLiteral("clearStageType")).value<Stage>(),
            Stage::FourHour);
        // A default status has no clear-at, which reads the same as the explicit choice.
        QCOMPARE(model.clearAtDisplayString(), QStringLiteral("Don't clear"));
        model.setClearAt(Stage::Week);
        QCOMPARE(model.clearAtDisplayString(), QStringLiteral("This week"));
        // Comes after Week to show that a chosen time can be taken back.
        model.setClearAt(Stage::DontClear);
        QCOMPARE(model.clearAtDisplayString(), QStringLiteral("Don't clear"));
    }

    void errorTexts_data()
    {
        using Error = UserStatusConnector::Error;
        QTest::addColumn<Error>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("fetch") << Error::CouldNotFetchUserStatus
                               << "Could not fetch status. Make sure you are connected to the server.";
        QTest::newRow("predefined") << Error::CouldNotFetchPredefinedUserStatuses
                                    << "Could not fetch predefined statuses. Make sure you are connected to the "
                                       "server.";
        QTest::newRow("unsupported") << Error::UserStatusNotSupported
                                     << "Status feature is not supported. You will not be able to set your status.";
        QTest::newRow("emojis") << Error::EmojisNotSupported
                                << "Emojis are not supported. Some status functionality may not work.";
        QTest::newRow("set") << Error::CouldNotSetUserStatus
                             << "Could not set status. Make sure you are connected to the server.";
        QTest::newRow("clear") << Error::CouldNotClearMessage
                               << "Could not clear status message. Make sure you are connected to the server.";
    }

    void errorTexts()
    {
        QFETCH(UserStatusConnector::Error, error);
        QFETCH(QString, text);
        auto connector = std::make_shared<RecordingConnector>();
        UserStatusSelectorModel model(connector, std::make_unique<FixedClock>(now));
        // Matches only the start of the warning, so one pattern serves each row.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error:")));
        Q_EMIT connector->error(error);
        QCOMPARE(model.errorMessage(), text);
        // Apply empties the text before sending.
        model.setUserStatus();
        // The connector records the call without answering, so it is the model that emptied the
        // text, not a reply.
        QVERIFY(model.errorMessage().isEmpty());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestUserStatusSelector)
#include "testuserstatusselector.moc"
