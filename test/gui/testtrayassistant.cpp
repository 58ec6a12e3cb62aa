// The tray user's assistant conversation against the test server's task processing: the task type
// chosen, the history sent with each question, polling (at a short interval) until the task is
// finished and then deleting it, the answer shapes, giving up after the poll limit, the refusals and
// the request errors, starting a new conversation, and the conversation without a tray user.
#include "folderfixture.h"
#include "guitestmain.h"
#include "tray/assistantconversation.h"
#include "tray/user.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace FolderTest;
using namespace std::chrono_literals;

namespace {

using Task = Testing::ServicesModel::Task;

// Puts a tray user on top of the folder fixture's account and server model. The tests play the
// part of the task processor: they wait for a task to show up in the model, write its status and
// output there, and let the user's next poll find them.
struct AssistantFixture : FolderFixture
{
    // With the default list the tests expect the chat type to be picked. A list holding just
    // "core:text2text" makes that type the choice, and an empty list leaves nothing to choose
    // from.
    explicit AssistantFixture(
        const QStringList &taskTypes = {QStringLiteral("core:text2text"), QStringLiteral("core:text2text:chat")})
        : user(accountState, true, trayContext())
    {
        // Emptied first, so that the server offers exactly the types passed in and none the model
        // held before.
        dav.model.services().taskTypes() = QJsonObject();
        for (const QString &type : taskTypes)
            dav.model.services().taskTypes().insert(type, QJsonObject {{QStringLiteral("name"), type}});
        // This map is a copy. The model's own capabilities stay as they were, which lets
        // refusesWhileBusyOrDisabled() take the assistant entry away again by applying them anew.
        auto capabilities = dav.model.capabilities().toVariantMap();
        capabilities.insert(QStringLiteral("assistant"),
            QVariantMap {{QStringLiteral("enabled"), true}, {QStringLiteral("version"), QStringLiteral("1.1.0")}});
        accountState->account()->setCapabilities(capabilities);
        // The poll limit is reached in reasonable time only with a short interval: sixty polls at
        // 10 ms take about 0.6 s.
        user.setAssistantPollInterval(10ms);
    }

    // A reference to the model's live list, so changes made through it are what the server answers
    // with. A reference to an element must not be used once the task has been deleted.
    [[nodiscard]] QList<Task> &tasks() { return dav.model.services().tasks(); }

    /// The history items of a scheduled task, in order.
    static QStringList history(const Task &task)
    {
        QStringList history;
        for (const auto &[key, value] : task.form) {
            // A prefix match, since the key may go on after this part. Other form fields are
            // skipped.
            if (key.startsWith(QLatin1String("input[history]")))
                history.append(value);
        }
        return history;
    }

    bool waitForTask(int count)
    {
        // Keeps events running while it waits and returns false on timeout, so callers wrap it in
        // QVERIFY. It shows that the server has the task, not that the client has read the reply.
        return QTest::qWaitFor([&] { return tasks().size() >= count; }, TestTimeouts::wait);
    }

    // True after an answer, a refusal or giving up alike, so the outcome has to be checked
    // separately. The deletion of a finished task may still be under way at this point, which is
    // why tests wait for an empty task list on their own.
    bool waitIdle()
    {
        return QTest::qWaitFor([&] { return !user.assistantRequestInProgress(); }, TestTimeouts::wait);
    }

    // Counts over the whole life of the fixture's server, not since the last call. The path only
    // has to contain the given part.
    [[nodiscard]] int requests(const QByteArray &method, const QString &pathPart) const
    {
        return int(std::count_if(dav.server.requests().cbegin(), dav.server.requests().cend(),
            [&](const auto &request) { return request.method == method && request.path.contains(pathPart); }));
    }

    // Built after the base class, whose account state it needs, and destroyed before it.
    User user;
};

// Builds the expected JSON as text, because the history is compared as strings: compact, with the
// keys in alphabetical order. For example, human and Next give {"content":"Next","role":"human"}.
// Nothing is escaped, so the content must not hold quotes or backslashes.
QString entry(const QString &role, const QString &content)
{
    return QStringLiteral(R"({"content":"%1","role":"%2"})").arg(content, role);
}

// Joins role and text so that one comparison checks both. An answer without text gives
// "assistant:".
QString messageText(const QVariant &message)
{
    return message.toMap().value(QStringLiteral("role")).toString() + QLatin1Char(':')
        + message.toMap().value(QStringLiteral("text")).toString();
}

} // namespace

// Each test builds its own fixture, so no conversation, task or request count carries over from
// one test to the next.
class TestTrayAssistant : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void holdsAConversation()
    {
        AssistantFixture fixture;
        // The spaces around the question are there to be trimmed: the history below holds it
        // without them.
        fixture.user.submitAssistantQuestion(QStringLiteral("  What is up?  "));
        QVERIFY(fixture.user.assistantRequestInProgress());
        QCOMPARE(fixture.user.assistantResponse(), QStringLiteral("Sending your request…"));
        QVERIFY(fixture.waitForTask(1));
        Task &first = fixture.tasks().first();
        QCOMPARE(first.type, QStringLiteral("core:text2text:chat"));
        QCOMPARE(first.appId, QStringLiteral("assistant"));
        QCOMPARE(AssistantFixture::history(first),
            QStringList {entry(QStringLiteral("human"), QStringLiteral("What is up?"))});
        // A second list request shows that polling goes on after a reply in which the task was
        // unfinished.
        QVERIFY(QTest::qWaitFor([&] { return fixture.requests("GET", QStringLiteral("/assistant/api/v1/tasks")) >= 2; },
            TestTimeouts::wait));
        QCOMPARE(fixture.user.assistantResponse(), QStringLiteral("Waiting for the assistant response…"));
        QVERIFY(fixture.user.assistantRequestInProgress());

        // Written through the reference into the model, so the next poll sees a finished task. The
        // output is set before events run again, so no poll can see the status without it.
        first.status = QStringLiteral("STATUS_SUCCESSFUL");
        first.output = QJsonObject {{QStringLiteral("output"), QStringLiteral("All good.")}};
        QVERIFY(fixture.waitIdle());
        QCOMPARE(fixture.user.assistantResponse(), QString());
        QCOMPARE(fixture.user.assistantMessages().size(), 2);
        QCOMPARE(messageText(fixture.user.assistantMessages().at(1)), QStringLiteral("assistant:All good."));
        // The finished task is deleted on the server.
        QVERIFY(QTest::qWaitFor([&] { return fixture.tasks().isEmpty(); }, TestTimeouts::wait));

        // The second question: no task types asked again, the history holds the exchange before it.
        fixture.user.submitAssistantQuestion(QStringLiteral("And now?"));
        QVERIFY(fixture.waitForTask(1));
        // Still one request after two questions, so the types from the first lookup were reused.
        QCOMPARE(fixture.requests("GET", QStringLiteral("/tasktypes")), 1);
        // The task is fetched afresh, as the first one is gone. The first question was part of its
        // own history, whereas "And now?" is not among the entries here.
        QCOMPARE(AssistantFixture::history(fixture.tasks().first()),
            (QStringList {entry(QStringLiteral("human"), QStringLiteral("What is up?")),
                entry(QStringLiteral("assistant"), QStringLiteral("All good."))}));
    }

    // The conversation needs no more than its account; a tray user only shows what it holds.
    void conversationStandsAlone()
    {
        AssistantFixture fixture;
        AssistantConversation conversation(fixture.accountState->account());
        // The fixture set the short interval on its user only; this conversation needs its own.
        conversation.setPollInterval(10ms);
        QSignalSpy messages(&conversation, &AssistantConversation::messagesChanged);
        conversation.submit(QStringLiteral("Alone?"));
        QVERIFY(conversation.requestInProgress());
        QVERIFY(fixture.waitForTask(1));
        fixture.tasks().first().status = QStringLiteral("STATUS_SUCCESSFUL");
        fixture.tasks().first().output = QJsonObject {{QStringLiteral("output"), QStringLiteral("Yes.")}};
        QVERIFY(QTest::qWaitFor([&] { return !conversation.requestInProgress(); }, TestTimeouts::wait));
        // One signal for the question and one for the answer.
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messageText(conversation.messages().at(0)), QStringLiteral("user:Alone?"));
        QCOMPARE(messageText(conversation.messages().at(1)), QStringLiteral("assistant:Yes."));
        QVERIFY(QTest::qWaitFor([&] { return fixture.tasks().isEmpty(); }, TestTimeouts::wait));
        // Both use the same account, yet the user's own conversation stays untouched.
        QVERIFY(fixture.user.assistantMessages().isEmpty());
    }

    void readsTheAnswerShapes_data()
    {
        QTest::addColumn<QJsonValue>("output");
        QTest::addColumn<QString>("answer");
        const QString text = QStringLiteral("Answer");
        QTest::newRow("text") << QJsonValue(text) << text;
        QTest::newRow("output") << QJsonValue(QJsonObject {{QStringLiteral("output"), text}}) << text;
        QTest::newRow("output text") << QJsonValue(
            QJsonObject {{QStringLiteral("output"), QJsonObject {{QStringLiteral("text"), text}}}})
                                     << text;
        QTest::newRow("output answer") << QJsonValue(
            QJsonObject {{QStringLiteral("output"), QJsonObject {{QStringLiteral("answer"), text}}}})
                                       << text;
        QTest::newRow("text member") << QJsonValue(QJsonObject {{QStringLiteral("text"), text}}) << text;
        QTest::newRow("answer member") << QJsonValue(QJsonObject {{QStringLiteral("answer"), text}}) << text;
        // A value with no text in it still ends in an assistant message, with empty text.
        QTest::newRow("number") << QJsonValue(7) << QString();
    }

    void readsTheAnswerShapes()
    {
        QFETCH(QJsonValue, output);
        QFETCH(QString, answer);
        AssistantFixture fixture({QStringLiteral("core:text2text")});
        fixture.user.submitAssistantQuestion(QStringLiteral("Q"));
        QVERIFY(fixture.waitForTask(1));
        QCOMPARE(fixture.tasks().first().type, QStringLiteral("core:text2text"));
        // A failed task ends the polling too, and its output is read for the answer in the same
        // way.
        fixture.tasks().first().status = QStringLiteral("STATUS_FAILED");
        fixture.tasks().first().output = output;
        QVERIFY(fixture.waitIdle());
        QCOMPARE(messageText(fixture.user.assistantMessages().constLast()), QStringLiteral("assistant:") + answer);
    }

    void givesUpAfterThePollLimit()
    {
        // Nothing ever sets a status on the task, so each poll finds it unfinished until the limit
        // ends the wait.
        AssistantFixture fixture;
        fixture.user.submitAssistantQuestion(QStringLiteral("Q"));
        QVERIFY(fixture.waitIdle());
        QCOMPARE(fixture.user.assistantResponse(), QStringLiteral("No response yet. Please try again later."));
        // Sixty polls; those due while a list request still ran were dropped by the connector.
        const int lists = fixture.requests("GET", QStringLiteral("/assistant/api/v1/tasks"));
        QVERIFY2(lists > 0 && lists <= 60, qPrintable(QString::number(lists)));
        // Unlike a finished task, the one given up on is still in the server's list here.
        QCOMPARE(fixture.tasks().size(), 1);
    }

    void refusesAndFails()
    {
        // Braces are needed: with parentheses around QStringList() this would declare a function.
        AssistantFixture noTypes {QStringList()};
        noTypes.user.submitAssistantQuestion(QStringLiteral("Q"));
        QVERIFY(noTypes.waitIdle());
        QCOMPARE(noTypes.user.assistantError(), QStringLiteral("No supported assistant task types were returned."));
        QCOMPARE(noTypes.user.assistantResponse(), QStringLiteral("Sending your request…"));
        // A question of spaces alone adds no message, so the count stays at the one from "Q".
        noTypes.user.submitAssistantQuestion(QStringLiteral("   "));
        QCOMPARE(noTypes.user.assistantMessages().size(), 1);
    }

    void refusesWhileBusyOrDisabled()
    {
        AssistantFixture fixture;
        fixture.user.submitAssistantQuestion(QStringLiteral("Q"));
        // No events run between the two calls, so the first request is certain to be in progress
        // still.
        fixture.user.submitAssistantQuestion(QStringLiteral("Again"));
        QCOMPARE(fixture.user.assistantError(), QStringLiteral("Assistant is already processing a request."));
        QCOMPARE(fixture.user.assistantMessages().size(), 1);
        // Ends the running request and empties the messages, so the next refusal comes from the
        // missing capability and not from being busy.
        fixture.user.clearAssistantResponse();
        fixture.accountState->account()->setCapabilities(fixture.dav.model.capabilities().toVariantMap());
        fixture.user.submitAssistantQuestion(QStringLiteral("Q"));
        QCOMPARE(fixture.user.assistantError(), QStringLiteral("Assistant is not available for this account."));
        QVERIFY(fixture.user.assistantMessages().isEmpty());
    }

    void reportsRequestErrors()
    {
        AssistantFixture fixture;
        // Only scheduling fails; the task type lookup before it still succeeds.
        fixture.dav.model.addFault(
            "POST", QStringLiteral("/ocs/v2.php/taskprocessing/schedule"), Testing::Fault::status(500));
        // Each call covers one message, and the test fails if that message does not come, so two
        // warnings are expected. They must be announced before the question is sent.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Assistant request error:")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Assistant request error:")));
        fixture.user.submitAssistantQuestion(QStringLiteral("Q"));
        QVERIFY(QTest::qWaitFor([&] { return !fixture.user.assistantError().isEmpty(); }, TestTimeouts::wait));
        QVERIFY(!fixture.user.assistantRequestInProgress());
        QVERIFY(fixture.user.assistantError().startsWith(QStringLiteral("Assistant request failed (")));
        // The question stays without an answer.
        QCOMPARE(fixture.user.assistantMessages().size(), 1);
    }

    void newConversationDeletesTheTask()
    {
        AssistantFixture fixture;
        fixture.user.submitAssistantQuestion(QStringLiteral("Q"));
        QVERIFY(fixture.waitForTask(1));
        // The server can list the task before the client has read the reply to its request.
        // Waiting for this text makes sure the conversation has got past scheduling before it is
        // cleared.
        QVERIFY(QTest::qWaitFor([&] { return fixture.user.assistantResponse().startsWith(QStringLiteral("Waiting")); },
            TestTimeouts::wait));
        // Created after the question was sent, so its signal is not counted and the single one
        // below belongs to the clearing.
        QSignalSpy messages(&fixture.user, &User::assistantMessagesChanged);
        fixture.user.clearAssistantResponse();
        QVERIFY(!fixture.user.assistantRequestInProgress());
        QVERIFY(fixture.user.assistantMessages().isEmpty());
        QCOMPARE(messages.size(), 1);
        QVERIFY(QTest::qWaitFor([&] { return fixture.tasks().isEmpty(); }, TestTimeouts::wait));
        // The next question is scheduled at once.
        fixture.user.submitAssistantQuestion(QStringLiteral("Next"));
        QVERIFY(fixture.waitForTask(1));
        // Clearing the conversation keeps the task types already fetched.
        QCOMPARE(fixture.requests("GET", QStringLiteral("/tasktypes")), 1);
        // Nothing of "Q" is left: the history starts over with the new question.
        QCOMPARE(AssistantFixture::history(fixture.tasks().first()),
            QStringList {entry(QStringLiteral("human"), QStringLiteral("Next"))});
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestTrayAssistant)

#include "testtrayassistant.moc"
