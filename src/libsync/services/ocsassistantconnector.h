#pragma once

#include "account/accountfwd.h"

#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QStringList>

namespace Qiv {

class AssistantApiJob;
class JsonApiJob;

/// Talks to the server's assistant over the task-processing API: the task types, the user's tasks,
/// scheduling a task with the question and the conversation so far, deleting a task. Replies are
/// handed on unparsed with their status code; a code outside 200 to 299 also emits requestError()
/// first. Each kind of request runs at most once at a time: a second call while one runs is dropped.
///
/// The connector holds the account weakly: once the account is gone, a call sends nothing and
/// emits requestError() with the status 0.
class OcsAssistantConnector : public QObject
{
    Q_OBJECT
public:
    explicit OcsAssistantConnector(AccountPtr account, QObject *parent = nullptr);

    void fetchTaskTypes();
    void fetchTasks(const QString &taskType);
    /// Without history, the question is sent as the history's first entry.
    void scheduleTask(const QString &input, const QString &type, const QStringList &history, const QString &appId,
        const QString &customId);
    void deleteTask(qint64 taskId);

Q_SIGNALS:
    void taskTypesFetched(const QJsonDocument &json, int statusCode);
    void tasksFetched(const QJsonDocument &json, int statusCode);
    void taskScheduled(const QJsonDocument &json, int statusCode);
    void taskDeleted(int statusCode);
    void requestError(const QString &context, int statusCode);

private:
    void emitIfError(const QString &context, int statusCode);
    /// Starts the job that makeJob(account) builds unless `running` still points to one of its kind;
    /// its reply goes through emitIfError() to deliver(json, statusCode).
    template<typename Job, typename MakeJob, typename Deliver>
    void startRequest(
        QPointer<Job> &running, const QString &context, const char *alreadyRunning, MakeJob makeJob, Deliver deliver);

    QWeakPointer<Account> _account;
    QPointer<JsonApiJob> _taskTypesJob;
    QPointer<JsonApiJob> _tasksJob;
    QPointer<AssistantApiJob> _scheduleJob;
    QPointer<JsonApiJob> _deleteJob;
};

} // namespace Qiv
