// The tray user's conversation with the server's assistant: one task per question with the
// conversation so far as history, polled until the server finished it.
#include "services/ocsassistantconnector.h"
#include "tray/user.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace Qiv {

// Sends a question to the server as a task and turns that task's output into the next message of
// the conversation. submitAssistantQuestion() schedules at once if a task type is known and
// otherwise asks for the types first; a scheduled task starts the poll timer, and
// slotAssistantTasksFetched() ends the wait once a finished task turns up. One request runs at a
// time: _assistantRequestInProgress is set on submission and has to be cleared at the end, or
// later questions are refused. Replies with a failing status meet in slotAssistantRequestError(),
// whichever step they belong to.
Q_DECLARE_LOGGING_CATEGORY(lcActivity)

namespace {

const QString assistantAppId = QStringLiteral("assistant");

bool isSuccess(int statusCode)
{
    return statusCode >= 200 && statusCode <= 299;
}

// assistantHistory() reads the keys "role" and "text" back, so both places have to change
// together.
QVariantMap message(const QString &role, const QString &text)
{
    return {{QStringLiteral("role"), role}, {QStringLiteral("text"), text}};
}

/// The answer text of a task, from the shapes servers give its output in.
QString taskOutput(const QJsonObject &task)
{
    // Text is found in {"output":"Hi"}, {"output":{"output":"Hi"}},
    // {"output":{"output":{"text":"Hi"}}} and {"output":{"text":"Hi"}}, the last two also with
    // "answer" in place of "text". A string ends the search even if it is empty; without a match
    // the result is a null string.
    const QJsonValue output = task.value(QLatin1String("output"));
    if (output.isString())
        return output.toString();
    if (!output.isObject())
        return {};
    const QJsonObject outer = output.toObject();
    const QJsonValue inner = outer.value(QLatin1String("output"));
    if (inner.isString())
        return inner.toString();
    if (inner.isObject()) {
        for (const char *key : {"text", "answer"}) {
            const QJsonValue value = inner.toObject().value(QLatin1String(key));
            if (value.isString())
                return value.toString();
        }
    }
    // Also reached when the inner object had neither key, so a text beside it is still found.
    for (const char *key : {"text", "answer"}) {
        const QJsonValue value = outer.value(QLatin1String(key));
        if (value.isString())
            return value.toString();
    }
    return {};
}

} // namespace

// Turns the stored messages, oldest first, into one compact JSON string each: a stored "user"
// message "Hi" becomes {"content":"Hi","role":"human"}.
QStringList User::assistantHistory() const
{
    QStringList history;
    for (const QVariant &entry : _assistantMessages) {
        const QVariantMap map = entry.toMap();
        const QString text = map.value(QStringLiteral("text")).toString();
        // An answer can be empty, for instance when a failed task had no output; it stays in the
        // message list but is not sent as history.
        if (text.isEmpty())
            continue;
        // A role other than "assistant" goes out as "human", which is how the stored "user" is
        // translated.
        const bool isAnswer = map.value(QStringLiteral("role")).toString() == QLatin1String("assistant");
        history.append(QString::fromUtf8(QJsonDocument(
            QJsonObject {{QStringLiteral("content"), text},
                {QStringLiteral("role"), isAnswer ? QStringLiteral("assistant") : QStringLiteral("human")}})
                                             .toJson(QJsonDocument::Compact)));
    }
    return history;
}

// Emits even if the value stays the same, so a caller that wants no needless signal checks first,
// as clearAssistantResponse() does.
void User::setAssistantRequestInProgress(bool inProgress)
{
    _assistantRequestInProgress = inProgress;
    Q_EMIT assistantRequestInProgressChanged();
}

void User::submitAssistantQuestion(const QString &question)
{
    // The checks up to the connector come before any change to the conversation: a refused
    // question leaves the question, response and messages as they were and sets at most the error
    // text.
    const QString trimmed = question.trimmed();
    if (trimmed.isEmpty())
        return;
    if (!isKuvAssistantEnabled()) {
        _assistantError = tr("Assistant is not available for this account.");
        Q_EMIT assistantErrorChanged();
        return;
    }
    if (_assistantRequestInProgress) {
        _assistantError = tr("Assistant is already processing a request.");
        Q_EMIT assistantErrorChanged();
        return;
    }
    // Created with the first accepted question and kept, so the signals are connected once;
    // connecting for each question would run the slots several times per reply.
    if (!_assistantConnector) {
        _assistantConnector = new OcsAssistantConnector(account(), this);
        connect(
            _assistantConnector, &OcsAssistantConnector::taskTypesFetched, this, &User::slotAssistantTaskTypesFetched);
        connect(_assistantConnector, &OcsAssistantConnector::tasksFetched, this, &User::slotAssistantTasksFetched);
        connect(_assistantConnector, &OcsAssistantConnector::taskScheduled, this, &User::slotAssistantTaskScheduled);
        connect(_assistantConnector, &OcsAssistantConnector::taskDeleted, this, &User::slotAssistantTaskDeleted);
        connect(_assistantConnector, &OcsAssistantConnector::requestError, this, &User::slotAssistantRequestError);
    }
    // Read before the new question is appended below, so when the task is scheduled directly from
    // here the history ends with the previous turn and the question travels as its own argument.
    const QStringList history = assistantHistory();
    _assistantQuestion = trimmed;
    Q_EMIT assistantQuestionChanged();
    _assistantError.clear();
    Q_EMIT assistantErrorChanged();
    _assistantResponse = tr("Sending your request…");
    Q_EMIT assistantResponseChanged();
    _assistantMessages.append(message(QStringLiteral("user"), trimmed));
    Q_EMIT assistantMessagesChanged();
    // Set before a request goes out, so that a second question is already refused while the task
    // types are being fetched.
    setAssistantRequestInProgress(true);
    _assistantPollAttempts = 0;
    // Forgets the previous question's task; its id would otherwise still filter the task lists
    // until the new one is known.
    _assistantTaskId = -1;
    // The type found for the first question is reused. It stays empty if the server offered none
    // that fits, and then the next question asks again.
    if (!_assistantTaskType.isEmpty())
        _assistantConnector->scheduleTask(trimmed, _assistantTaskType, history, assistantAppId, QString());
    else
        _assistantConnector->fetchTaskTypes();
}

void User::slotAssistantTaskTypesFetched(const QJsonDocument &json, int statusCode)
{
    if (!isSuccess(statusCode)) {
        slotAssistantRequestError(QStringLiteral("taskTypes"), statusCode);
        return;
    }
    const QJsonObject types = json.object()
                                  .value(QLatin1String("ocs"))
                                  .toObject()
                                  .value(QLatin1String("data"))
                                  .toObject()
                                  .value(QLatin1String("types"))
                                  .toObject();
    QString chosen;
    // The chat type wins over plain text2text whatever the order: if "core:text2text" comes first
    // it is kept as a fallback and replaced when "core:text2text:chat" follows, and if chat comes
    // first the loop ends there. Other keys are ignored.
    for (auto it = types.constBegin(); it != types.constEnd(); ++it) {
        if (it.key() == QLatin1String("core:text2text:chat")) {
            qCDebug(lcActivity) << "Assistant task type" << it.key() << it.value();
            chosen = it.key();
            break;
        }
        if (it.key() == QLatin1String("core:text2text")) {
            qCDebug(lcActivity) << "Assistant task type" << it.key() << it.value();
            chosen = it.key();
        }
    }
    _assistantTaskType = chosen;
    if (chosen.isEmpty()) {
        _assistantError = tr("No supported assistant task types were returned.");
        Q_EMIT assistantErrorChanged();
        setAssistantRequestInProgress(false);
        return;
    }
    _assistantConnector->scheduleTask(
        _assistantQuestion, _assistantTaskType, assistantHistory(), assistantAppId, QString());
}

void User::slotAssistantTaskScheduled(const QJsonDocument &json, int statusCode)
{
    if (!isSuccess(statusCode)) {
        slotAssistantRequestError(QStringLiteral("schedule"), statusCode);
        return;
    }
    // JSON numbers are read as doubles, hence the conversion. An id that is missing or not a
    // number becomes -1, and slotAssistantTasksFetched() then does not filter by id.
    _assistantTaskId = qint64(json.object()
                                  .value(QLatin1String("ocs"))
                                  .toObject()
                                  .value(QLatin1String("data"))
                                  .toObject()
                                  .value(QLatin1String("task"))
                                  .toObject()
                                  .value(QLatin1String("id"))
                                  .toDouble(-1));
    _assistantResponse = tr("Waiting for the assistant response…");
    Q_EMIT assistantResponseChanged();
    _assistantPollAttempts = 0;
    if (!_assistantPollTimer.isActive())
        _assistantPollTimer.start();
}

// Counts before each fetch and gives up on the tick after the last allowed one: with a maximum of
// 3, ticks one to three fetch and the fourth stops the timer, ends the request and shows the
// message. The task itself is not deleted here; its id is kept, so clearAssistantResponse() can
// still do that.
void User::slotAssistantPoll()
{
    if (!_assistantConnector || _assistantTaskType.isEmpty()) {
        _assistantPollTimer.stop();
        return;
    }
    if (_assistantPollAttempts < _assistantMaxPollAttempts) {
        ++_assistantPollAttempts;
        _assistantConnector->fetchTasks(_assistantTaskType);
        return;
    }
    _assistantPollTimer.stop();
    setAssistantRequestInProgress(false);
    _assistantResponse = tr("No response yet. Please try again later.");
    Q_EMIT assistantResponseChanged();
}

void User::slotAssistantTasksFetched(const QJsonDocument &json, int statusCode)
{
    if (!isSuccess(statusCode)) {
        slotAssistantRequestError(QStringLiteral("tasks"), statusCode);
        return;
    }
    const QJsonArray tasks = json.object()
                                 .value(QLatin1String("ocs"))
                                 .toObject()
                                 .value(QLatin1String("data"))
                                 .toObject()
                                 .value(QLatin1String("tasks"))
                                 .toArray();
    QString answer;
    qint64 finishedId = -1;
    bool finished = false;
    for (const QJsonValue &value : tasks) {
        const QJsonObject task = value.toObject();
        const auto id = qint64(task.value(QLatin1String("id")).toDouble(-1));
        // With task 42 scheduled, task 41 in the same list is skipped. Without a known id, the
        // first finished task of the list is taken.
        if (_assistantTaskId >= 1 && id != _assistantTaskId)
            continue;
        answer = taskOutput(task);
        const QString status = task.value(QLatin1String("status")).toString();
        qCDebug(lcActivity) << "Assistant task" << id << "status" << status;
        // A failed task ends the wait like a successful one; whatever text its output holds
        // becomes the answer.
        if (task.contains(QLatin1String("status"))
            && (status == QLatin1String("STATUS_FAILED") || status == QLatin1String("STATUS_SUCCESSFUL"))) {
            finished = true;
            finishedId = id;
            break;
        }
    }
    // A finished task without a usable id counts as not finished. A timer that has stopped
    // meanwhile is started again with a fresh count of attempts.
    if (!finished || finishedId == -1) {
        if (!_assistantPollTimer.isActive()) {
            _assistantPollAttempts = 0;
            _assistantPollTimer.start();
        }
        return;
    }
    _assistantPollTimer.stop();
    // The answer is shown as the response first, then moves into the messages, and the response is
    // emptied so that it does not stand in both.
    _assistantResponse = answer;
    Q_EMIT assistantResponseChanged();
    _assistantMessages.append(message(QStringLiteral("assistant"), answer));
    Q_EMIT assistantMessagesChanged();
    _assistantResponse.clear();
    Q_EMIT assistantResponseChanged();
    setAssistantRequestInProgress(false);
    if (finishedId > 0)
        _assistantConnector->deleteTask(finishedId);
}

// A failed deletion is reported to the user as well, although the answer has already arrived.
void User::slotAssistantTaskDeleted(int statusCode)
{
    if (!isSuccess(statusCode))
        slotAssistantRequestError(QStringLiteral("deleteTask"), statusCode);
}

// Ends the request for the failing reply of any step. The user sees just the status code, while
// the context, such as "schedule", goes to the log.
void User::slotAssistantRequestError(const QString &context, int statusCode)
{
    _assistantPollTimer.stop();
    setAssistantRequestInProgress(false);
    _assistantError = tr("Assistant request failed (%1).").arg(statusCode);
    Q_EMIT assistantErrorChanged();
    qCWarning(lcActivity) << "Assistant request error:" << context << statusCode;
}

void User::clearAssistantResponse()
{
    const bool hadContent = !_assistantResponse.isEmpty() || !_assistantError.isEmpty() || !_assistantQuestion.isEmpty()
        || !_assistantMessages.isEmpty();
    _assistantPollTimer.stop();
    // Takes the id out before resetting it, because the deletion at the end still needs it.
    const qint64 taskId = std::exchange(_assistantTaskId, -1);
    if (_assistantRequestInProgress)
        setAssistantRequestInProgress(false);
    // The fields are all emptied before the first signal, so a listener never sees a half-cleared
    // conversation. With nothing to clear, none of the four signals is sent.
    if (hadContent) {
        _assistantQuestion.clear();
        _assistantResponse.clear();
        _assistantError.clear();
        _assistantMessages.clear();
        Q_EMIT assistantQuestionChanged();
        Q_EMIT assistantResponseChanged();
        Q_EMIT assistantErrorChanged();
        Q_EMIT assistantMessagesChanged();
    }
    if (_assistantConnector && taskId > 0)
        _assistantConnector->deleteTask(taskId);
}

} // namespace Qiv
