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
const QString assistantSystemPrompt = QStringLiteral(
    "This is a conversation in a specific language between the user and you, Corvyn Assistant. You are a kind, "
    "polite and helpful AI that helps the user to the best of its abilities. If you do not understand something, "
    "you will ask for clarification. Detect the language that the user is using. Make sure to use the same language "
    "in your response. Do not mention the language explicitly.");

void logReply(const QString &context, const QJsonDocument &json, int statusCode)
{
    qCInfo(lcOcsAssistantConnector) << context << "status" << statusCode << json.toJson(QJsonDocument::Compact);
}
} // namespace

OcsAssistantConnector::OcsAssistantConnector(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

AccountPtr OcsAssistantConnector::accountFor(const QString &context)
{
    AccountPtr account = _account.toStrongRef();
    if (!account) {
        qCWarning(lcOcsAssistantConnector) << "The account is gone; nothing sent for" << context;
        Q_EMIT requestError(context, 0);
    }
    return account;
}

void OcsAssistantConnector::emitIfError(const QString &context, int statusCode)
{
    if (statusCode >= 200 && statusCode <= 299)
        return;
    qCWarning(lcOcsAssistantConnector) << "Assistant request failed:" << context << "status" << statusCode;
    Q_EMIT requestError(context, statusCode);
}

void OcsAssistantConnector::fetchTaskTypes()
{
    if (_taskTypesJob) {
        qCDebug(lcOcsAssistantConnector) << "Task types job already running.";
        return;
    }
    const QString context = QStringLiteral("taskTypes");
    const auto account = accountFor(context);
    if (!account)
        return;
    _taskTypesJob = new JsonApiJob(account, basePath + QStringLiteral("/tasktypes"), this);
    connect(_taskTypesJob, &JsonApiJob::jsonReceived, this, [this, context](const QJsonDocument &json, int statusCode) {
        logReply(context, json, statusCode);
        emitIfError(context, statusCode);
        Q_EMIT taskTypesFetched(json, statusCode);
    });
    _taskTypesJob->start();
}

void OcsAssistantConnector::fetchTasks(const QString &taskType)
{
    if (_tasksJob) {
        qCDebug(lcOcsAssistantConnector) << "Tasks job already running.";
        return;
    }
    const QString context = QStringLiteral("tasks");
    const auto account = accountFor(context);
    if (!account)
        return;
    _tasksJob = new JsonApiJob(account, QStringLiteral("ocs/v2.php/apps/assistant/api/v1/tasks"), this);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("taskType"), taskType);
    _tasksJob->addQueryParams(query);
    connect(_tasksJob, &JsonApiJob::jsonReceived, this, [this, context](const QJsonDocument &json, int statusCode) {
        logReply(context, json, statusCode);
        emitIfError(context, statusCode);
        Q_EMIT tasksFetched(json, statusCode);
    });
    _tasksJob->start();
}

void OcsAssistantConnector::scheduleTask(const QString &input, const QString &type, const QStringList &history,
    const QString &appId, const QString &customId)
{
    if (_scheduleJob) {
        qCDebug(lcOcsAssistantConnector) << "Schedule job already running.";
        return;
    }
    const QString context = QStringLiteral("schedule");
    const auto account = accountFor(context);
    if (!account)
        return;

    QUrlQuery form;
    form.addQueryItem(QStringLiteral("input[input]"), input);
    form.addQueryItem(QStringLiteral("input[system_prompt]"), assistantSystemPrompt);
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

    _scheduleJob = new AssistantApiJob(account, basePath + QStringLiteral("/schedule"), this);
    _scheduleJob->setVerb(SimpleApiJob::Verb::Post);
    _scheduleJob->addQueryParams(QUrlQuery(QStringLiteral("format=json")));
    _scheduleJob->setFormBody(form);
    connect(
        _scheduleJob, &AssistantApiJob::jsonReceived, this, [this, context](const QJsonDocument &json, int statusCode) {
            logReply(context, json, statusCode);
            emitIfError(context, statusCode);
            Q_EMIT taskScheduled(json, statusCode);
        });
    _scheduleJob->start();
}

void OcsAssistantConnector::deleteTask(qint64 taskId)
{
    if (_deleteJob) {
        qCDebug(lcOcsAssistantConnector) << "Delete task job already running.";
        return;
    }
    const QString context = QStringLiteral("deleteTask");
    const auto account = accountFor(context);
    if (!account)
        return;
    _deleteJob = new JsonApiJob(account, basePath + QStringLiteral("/task/") + QString::number(taskId), this);
    _deleteJob->setVerb(SimpleApiJob::Verb::Delete);
    connect(_deleteJob, &JsonApiJob::jsonReceived, this, [this, context](const QJsonDocument &json, int statusCode) {
        logReply(context, json, statusCode);
        emitIfError(context, statusCode);
        Q_EMIT taskDeleted(statusCode);
    });
    _deleteJob->start();
}

} // namespace Qiv
