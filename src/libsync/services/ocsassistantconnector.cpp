/*
 * Sends the assistant's four kinds of request and hands each reply on as a signal. The public
 * methods hold just what differs, a function that builds the job and one that delivers the reply,
 * while startRequest() does the shared part: it refuses a second job of a kind, takes hold of the
 * account, connects the reply and starts the job. The per-kind job pointers are the only state
 * besides the weak account, and they empty themselves when a job is deleted.
 */
#include "services/ocsassistantconnector.h"

#include "account/account.h"
#include "jobs/ocs/assistantapijob.h"
#include "jobs/ocs/jsonapijob.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace Qiv {

Q_LOGGING_CATEGORY(lcOcsAssistantConnector, "corvyn.sync.ocsassistantconnector", QtInfoMsg)

namespace {
const QString basePath = QStringLiteral("/ocs/v2.php/taskprocessing");
// Goes out with each scheduled task, not just with the first one of a conversation.
const QString assistantSystemPrompt = QStringLiteral(
    "This is a conversation in a specific language between the user and you, Corvyn Assistant. You are a kind, "
    "polite and helpful AI that helps the user to the best of its abilities. If you do not understand something, "
    "you will ask for clarification. Detect the language that the user is using. Make sure to use the same language "
    "in your response. Do not mention the language explicitly.");
} // namespace

OcsAssistantConnector::OcsAssistantConnector(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

// Only reports: the reply is delivered afterwards whatever the code, so a 404 gives requestError()
// and then the regular signal.
void OcsAssistantConnector::emitIfError(const QString &context, int statusCode)
{
    if (statusCode >= 200 && statusCode <= 299)
        return;
    qCWarning(lcOcsAssistantConnector) << "Assistant request failed:" << context << "status" << statusCode;
    Q_EMIT requestError(context, statusCode);
}

// makeJob runs before this method returns and may refer to the caller's variables. deliver is
// copied into the reply handler and runs later, so it must not hold references to them. The
// template's body is in this source file, so it can be used from here only.
template<typename Job, typename MakeJob, typename Deliver>
void OcsAssistantConnector::startRequest(
    QPointer<Job> &running, const QString &context, const char *alreadyRunning, MakeJob makeJob, Deliver deliver)
{
    // The check is per kind and ignores the arguments: while one deletion runs, a call for another
    // task id is dropped too, without a signal.
    if (running) {
        qCDebug(lcOcsAssistantConnector) << alreadyRunning;
        return;
    }
    const AccountPtr account = _account.toStrongRef();
    if (!account) {
        qCWarning(lcOcsAssistantConnector) << "The account is gone; nothing sent for" << context;
        Q_EMIT requestError(context, 0);
        return;
    }
    running = makeJob(account);
    connect(
        running.data(), &Job::jsonReceived, this, [this, context, deliver](const QJsonDocument &json, int statusCode) {
            qCInfo(lcOcsAssistantConnector) << context << "status" << statusCode << json.toJson(QJsonDocument::Compact);
            emitIfError(context, statusCode);
            deliver(json, statusCode);
        });
    running->start();
}

void OcsAssistantConnector::fetchTaskTypes()
{
    startRequest(
        _taskTypesJob, QStringLiteral("taskTypes"), "Task types job already running.",
        [this](const AccountPtr &account) {
            return new JsonApiJob(account, basePath + QStringLiteral("/tasktypes"), this);
        },
        [this](const QJsonDocument &json, int statusCode) { Q_EMIT taskTypesFetched(json, statusCode); });
}

void OcsAssistantConnector::fetchTasks(const QString &taskType)
{
    startRequest(
        _tasksJob, QStringLiteral("tasks"), "Tasks job already running.",
        [this, &taskType](const AccountPtr &account) {
            const auto job = new JsonApiJob(account, QStringLiteral("ocs/v2.php/apps/assistant/api/v1/tasks"), this);
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("taskType"), taskType);
            job->addQueryParams(query);
            return job;
        },
        [this](const QJsonDocument &json, int statusCode) { Q_EMIT tasksFetched(json, statusCode); });
}

void OcsAssistantConnector::scheduleTask(const QString &input, const QString &type, const QStringList &history,
    const QString &appId, const QString &customId)
{
    startRequest(
        _scheduleJob, QStringLiteral("schedule"), "Schedule job already running.",
        [&](const AccountPtr &account) {
            QUrlQuery form;
            form.addQueryItem(QStringLiteral("input[input]"), input);
            form.addQueryItem(QStringLiteral("input[system_prompt]"), assistantSystemPrompt);
            // With a history, its entries go out unchanged as input[history][0], input[history][1]
            // and so on, and the question is not added to them. Without one, entry 0 is the
            // question as {"role":"human","content":"..."}.
            if (history.isEmpty()) {
                const QJsonObject firstEntry {
                    {QStringLiteral("role"), QStringLiteral("human")}, {QStringLiteral("content"), input}};
                form.addQueryItem(QStringLiteral("input[history][0]"),
                    QString::fromUtf8(QJsonDocument(firstEntry).toJson(QJsonDocument::Compact)));
            } else {
                for (qsizetype index = 0; index < history.size(); ++index)
                    form.addQueryItem(QStringLiteral("input[history][%1]").arg(index), history.at(index));
            }
            form.addQueryItem(QStringLiteral("type"), type);
            form.addQueryItem(QStringLiteral("appId"), appId);
            form.addQueryItem(QStringLiteral("customId"), customId);

            const auto job = new AssistantApiJob(account, basePath + QStringLiteral("/schedule"), this);
            job->setVerb(SimpleApiJob::Verb::Post);
            // The query on the address asks for a JSON reply; the task itself travels in the form
            // body.
            job->addQueryParams(QUrlQuery(QStringLiteral("format=json")));
            job->setFormBody(form);
            return job;
        },
        [this](const QJsonDocument &json, int statusCode) { Q_EMIT taskScheduled(json, statusCode); });
}

// Task 42 is addressed as "/ocs/v2.php/taskprocessing/task/42". The reply's body is dropped, so
// listeners get just the status code.
void OcsAssistantConnector::deleteTask(qint64 taskId)
{
    startRequest(
        _deleteJob, QStringLiteral("deleteTask"), "Delete task job already running.",
        [this, taskId](const AccountPtr &account) {
            const auto job
                = new JsonApiJob(account, basePath + QStringLiteral("/task/") + QString::number(taskId), this);
            job->setVerb(SimpleApiJob::Verb::Delete);
            return job;
        },
        [this](const QJsonDocument &, int statusCode) { Q_EMIT taskDeleted(statusCode); });
}

} // namespace Qiv
