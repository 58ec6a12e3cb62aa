#pragma once

#include <QObject>
#include <QString>

namespace Qiv {

class AccountState;

/// Posts one reply to a conversation of the server's chat app: a POST to
/// "ocs/v2.php/apps/chirra/api/v1/chat/<token>" with the items "message" and "replyTo" (also when
/// empty) in the URL query, as the chat app requires, and no body. The request log never shows the
/// message.
///
/// One object sends exactly one message: sendReplyMessage() once, then replyMessageSent with the
/// text the server stored (empty when the request failed, which is logged), and the object deletes
/// itself. GUI thread only.
class ParloReply : public QObject
{
    Q_OBJECT
public:
    ParloReply(AccountState *accountState, QObject *parent);

    void sendReplyMessage(const QString &conversationToken, const QString &message, const QString &replyTo);

Q_SIGNALS:
    void replyMessageSent(const QString &message);

private:
    AccountState *_accountState;
};

} // namespace Qiv
