/*
 * Takes a question through a chain of server requests: fetching the task types unless one is
 * already known, scheduling a task, polling the task list and deleting the finished task. Each
 * step starts from a connector signal or the poll timer, and each answer with a failed status ends
 * in slotRequestError(). The steps share the task id, the poll count and the in-progress flag, so
 * submit() resets them before its first request. Visible state is changed first and announced by
 * its signal afterwards, so listeners read the new value.
 */
#include "tray/assistantconversation.h"

#include "services/ocsassistantconnector.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcActivity)

namespace {

const QString assistantAppId = QStringLiteral("assistant");

bool isSuccess(int statusCode)
{
    return statusCode >= 200 && statusCode <= 299;
}

QVariantMap message(const QString &role, const QString &text)
{
    return {{QStringLiteral("role"), role}, {QStringLiteral("text"), text}};
}

/// The answer text of a task, from the shapes servers give its output in.
QString taskOutput(const QJsonObject &task)
{
    // The shapes are tried from the plainest to the most nested: a string, an "output" string
    // inside the object, then "text" or "answer" in the inner object and at last in the outer one.
    // For example {"output":{"output":{"answer":"Yes"}}} gives "Yes", and {"output":{"text":"Hi"}}
    // gives "Hi" because it has no inner "output".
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
        // "text" wins when both keys hold strings. If neither does, the search goes on with the
        // same keys in the outer object.
        for (const char *key : {"text", "answer"}) {
            const QJsonValue value = inner.toObject().value(QLatin1String(key));
            if (value.isString())
                return value.toString();
        }
    }
    for (const char *key : {"text", "answer"}) {
        const QJsonValue value = outer.value(QLatin1String(key));
        if (value.isString())
            return value.toString();
    }
    return {};
}

/// The texts keep the translation context of the tray user, whose conversation this is.
constexpr const char *textContext = "Qiv::User";

} // namespace

AssistantConversation::AssistantConversation(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
    // The timer repeats but is not started here: polling makes sense only once the server has
    // accepted a task.
    _pollTimer.setInterval(std::chrono::milliseconds(2000));
    connect(&_pollTimer, &QTimer::timeout, this, &AssistantConversation::slotPoll);
}

AssistantConversation::~AssistantConversation() = default;

bool AssistantConversation::isAvailable() const
{
    return _account->capabilities().kuvAssistantEnabled();
}

// Turns the stored messages into the form the task expects, where the user's role is called
// "human". The entry with role "user" and text "Hi" becomes {"content":"Hi","role":"human"}.
// Entries without text, such as the answer of a task that gave no output, are left out.
QStringList AssistantConversation::history() const
{
    QStringList history;
    for (const QVariant &entry : _messages) {
        const QVariantMap map = entry.toMap();
        const QString text = map.value(QStringLiteral("text")).toString();
        if (text.isEmpty())
            continue;
        const bool isAnswer = map.value(QStringLiteral("role")).toString() == QLatin1String("assistant");
        history.append(QString::fromUtf8(QJsonDocument(
            QJsonObject {{QStringLiteral("content"), text},
                {QStringLiteral("role"), isAnswer ? QStringLiteral("assistant") : QStringLiteral("human")}})
                                             .toJson(QJsonDocument::Compact)));
    }
    return history;
}

void AssistantConversation::setRequestInProgress(bool inProgress)
{
    _requestInProgress = inProgress;
    Q_EMIT requestInProgressChanged();
}

void AssistantConversation::submit(const QString &question)
{
    const QString trimmed = question.trimmed();
    if (trimmed.isEmpty())
        return;
    if (!isAvailable()) {
        _error = QCoreApplication::translate(textContext, "Assistant is not available for this account.");
        Q_EMIT errorChanged();
        return;
    }
    // There is only one _question and one _taskId, so a second question would overwrite the state
    // that the running one still needs.
    if (_requestInProgress) {
        _error = QCoreApplication::translate(textContext, "Assistant is already processing a request.");
        Q_EMIT errorChanged();
        return;
    }
    // The connector is made for the first accepted question and then kept. Connecting inside this
    // branch makes each signal reach its slot once, however many questions follow.
    if (!_connector) {
        _connector = new OcsAssistantConnector(_account, this);
        connect(
            _connector, &OcsAssistantConnector::taskTypesFetched, this, &AssistantConversation::slotTaskTypesFetched);
        connect(_connector, &OcsAssistantConnector::tasksFetched, this, &AssistantConversation::slotTasksFetched);
        connect(_connector, &OcsAssistantConnector::taskScheduled, this, &AssistantConversation::slotTaskScheduled);
        connect(_connector, &OcsAssistantConnector::taskDeleted, this, &AssistantConversation::slotTaskDeleted);
        connect(_connector, &OcsAssistantConnector::requestError, this, &AssistantConversation::slotRequestError);
    }
    // The history is read before the question joins _messages, so that scheduling with it passes
    // the earlier messages as history and the question as an argument of its own.
    const QStringList sofar = history();
    _question = trimmed;
    Q_EMIT questionChanged();
    _error.clear();
    Q_EMIT errorChanged();
    _response = QCoreApplication::translate(textContext, "Sending your request…");
    Q_EMIT responseChanged();
    _messages.append(message(QStringLiteral("user"), trimmed));
    Q_EMIT messagesChanged();
    setRequestInProgress(true);
    _pollAttempts = 0;
    _taskId = -1;
    // A task type found for an earlier question is used again and saves a request. Without one,
    // the question waits in _question until slotTaskTypesFetched() schedules it.
    if (!_taskType.isEmpty())
        _connector->scheduleTask(trimmed, _taskType, sofar, assistantAppId, QString());
    else
        _connector->fetchTaskTypes();
}

void AssistantConversation::slotTaskTypesFetched(const QJsonDocument &json, int statusCode)
{
    if (!isSuccess(statusCode)) {
        slotRequestError(QStringLiteral("taskTypes"), statusCode);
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
    // The chat type is preferred and ends the search at once. The plain type is only noted as a
    // fallback while the loop goes on, so a server offering both "core:text2text" and
    // "core:text2text:chat" gets a chat task.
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
    // The type is stored even when it is empty, which makes the next submit() ask the server for
    // the types again.
    _taskType = chosen;
    if (chosen.isEmpty()) {
        _error = QCoreApplication::translate(textContext, "No supported assistant task types were returned.");
        Q_EMIT errorChanged();
        setRequestInProgress(false);
        return;
    }
    _connector->scheduleTask(_question, _taskType, history(), assistantAppId, QString());
}

void AssistantConversation::slotTaskScheduled(const QJsonDocument &json, int statusCode)
{
    if (!isSuccess(statusCode)) {
        slotRequestError(QStringLiteral("schedule"), statusCode);
        return;
    }
    // JSON numbers are read as doubles. A missing or non-numeric id becomes -1, which means that
    // no task is known.
    _taskId = qint64(json.object()
                         .value(QLatin1String("ocs"))
                         .toObject()
                         .value(QLatin1String("data"))
                         .toObject()
                         .value(QLatin1String("task"))
                         .toObject()
                         .value(QLatin1String("id"))
                         .toDouble(-1));
    _response = QCoreApplication::translate(textContext, "Waiting for the assistant response…");
    Q_EMIT responseChanged();
    _pollAttempts = 0;
    if (!_pollTimer.isActive())
        _pollTimer.start();
}

void AssistantConversation::slotPoll()
{
    if (!_connector || _taskType.isEmpty()) {
        _pollTimer.stop();
        return;
    }
    // The count rises before each request, so with the defaults the 60th request goes out after
    // about 120 seconds and the next tick, at about 122, gives up. The task id is kept then, so
    // that clear() can still delete the task.
    if (_pollAttempts < _maxPollAttempts) {
        ++_pollAttempts;
        _connector->fetchTasks(_taskType);
        return;
    }
    _pollTimer.stop();
    setRequestInProgress(false);
    _response = QCoreApplication::translate(textContext, "No response yet. Please try again later.");
    Q_EMIT responseChanged();
}

void AssistantConversation::slotTasksFetched(const QJsonDocument &json, int statusCode)
{
    if (!isSuccess(statusCode)) {
        slotRequestError(QStringLiteral("tasks"), statusCode);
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
        // The list can hold other tasks of the same type. They are passed over only when
        // scheduling gave a usable id.
        if (_taskId >= 1 && id != _taskId)
            continue;
        answer = taskOutput(task);
        const QString status = task.value(QLatin1String("status")).toString();
        qCDebug(lcActivity) << "Assistant task" << id << "status" << status;
        // A failed task ends the wait just as a successful one does. Its answer is whatever
        // taskOutput() finds, possibly an empty text.
        if (task.contains(QLatin1String("status"))
            && (status == QLatin1String("STATUS_FAILED") || status == QLatin1String("STATUS_SUCCESSFUL"))) {
            finished = true;
            finishedId = id;
            break;
        }
    }
    if (!finished || finishedId == -1) {
        if (!_pollTimer.isActive()) {
            _pollAttempts = 0;
            _pollTimer.start();
        }
        return;
    }
    _pollTimer.stop();
    // The answer is shown as the response first and cleared from there only after it has joined
    // _messages. A listener to these signals thus finds it in at least one of the two places
    // throughout.
    _response = answer;
    Q_EMIT responseChanged();
    _messages.append(message(QStringLiteral("assistant"), answer));
    Q_EMIT messagesChanged();
    _response.clear();
    Q_EMIT responseChanged();
    setRequestInProgress(false);
    if (finishedId > 0)
        _connector->deleteTask(finishedId);
}

void AssistantConversation::slotTaskDeleted(int statusCode)
{
    if (!isSuccess(statusCode))
        slotRequestError(QStringLiteral("deleteTask"), statusCode);
}

void AssistantConversation::slotRequestError(const QString &context, int statusCode)
{
    // Reached from the connector's own error signal and from the slots that got a status outside
    // 200 to 299. A 404, for example, shows "Assistant request failed (404)." Polling stops and
    // the flag is released, so that the user can ask again.
    _pollTimer.stop();
    setRequestInProgress(false);
    _error = QCoreApplication::translate(textContext, "Assistant request failed (%1).").arg(statusCode);
    Q_EMIT errorChanged();
    qCWarning(lcActivity) << "Assistant request error:" << context << statusCode;
}

void AssistantConversation::clear()
{
    const bool hadContent = !_response.isEmpty() || !_error.isEmpty() || !_question.isEmpty() || !_messages.isEmpty();
    _pollTimer.stop();
    // Taking the id out of the member means that a second clear() finds -1 and sends no second
    // deletion.
    const qint64 taskId = std::exchange(_taskId, -1);
    if (_requestInProgress)
        setRequestInProgress(false);
    // All four values are emptied before the first signal, so a listener that reads several of
    // them at once does not see a half-cleared conversation.
    if (hadContent) {
        _question.clear();
        _response.clear();
        _error.clear();
        _messages.clear();
        Q_EMIT questionChanged();
        Q_EMIT responseChanged();
        Q_EMIT errorChanged();
        Q_EMIT messagesChanged();
    }
    if (_connector && taskId > 0)
        _connector->deleteTask(taskId);
}

} // namespace Qiv
