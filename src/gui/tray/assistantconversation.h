#pragma once

#include "account/account.h"

#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <chrono>

namespace Qiv {

class OcsAssistantConnector;

/// One account's conversation with the server's assistant, as the tray user shows it: one task per
/// question, with the conversation so far as its history, polled (every 2 s, at most 60 times) until
/// the server finished it, then deleted. One question at a time. GUI thread only.
class AssistantConversation : public QObject
{
    Q_OBJECT
public:
    explicit AssistantConversation(AccountPtr account, QObject *parent = nullptr);
    ~AssistantConversation() override;

    /// Whether the account's server offers the assistant.
    [[nodiscard]] bool isAvailable() const;
    [[nodiscard]] QString question() const { return _question; }
    /// What the user sees while a question is processed; empty once the answer is in messages().
    [[nodiscard]] QString response() const { return _response; }
    [[nodiscard]] QString error() const { return _error; }
    /// The conversation, oldest first: maps with "role" ("user" or "assistant") and "text".
    [[nodiscard]] QVariantList messages() const { return _messages; }
    [[nodiscard]] bool requestInProgress() const { return _requestInProgress; }
    /// Replaces the poll interval (2 s); for tests.
    void setPollInterval(std::chrono::milliseconds interval) { _pollTimer.setInterval(interval); }

    /// Asks the question within the conversation so far; the answer is appended to messages().
    /// Refused (with error()) while a question is processed or when the assistant is not available.
    void submit(const QString &question);
    /// Starts a new conversation; a task still on the server is deleted.
    void clear();

Q_SIGNALS:
    void questionChanged();
    void responseChanged();
    void errorChanged();
    void messagesChanged();
    void requestInProgressChanged();

private:
    void slotTaskTypesFetched(const QJsonDocument &json, int statusCode);
    void slotTasksFetched(const QJsonDocument &json, int statusCode);
    void slotTaskScheduled(const QJsonDocument &json, int statusCode);
    void slotTaskDeleted(int statusCode);
    void slotRequestError(const QString &context, int statusCode);
    void slotPoll();
    /// The conversation so far as the task's history: one JSON text per message.
    [[nodiscard]] QStringList history() const;
    void setRequestInProgress(bool inProgress);

    AccountPtr _account;
    QPointer<OcsAssistantConnector> _connector;
    QTimer _pollTimer;
    int _pollAttempts = 0;
    int _maxPollAttempts = 60;
    qint64 _taskId = -1;
    QString _taskType;
    QString _question;
    QString _response;
    QString _error;
    QVariantList _messages;
    bool _requestInProgress = false;
};

} // namespace Qiv
