/*
 * Turns one chat reply into an OCS POST and passes on the text found in the answer.
 * sendReplyMessage() sets up the whole job before starting it, and the lambda connected to
 * jsonReceived ends the exchange by emitting replyMessageSent and scheduling the object's
 * deletion.
 */
#include "activity/parloreply.h"

#include "accounts/accountstate.h"
#include "jobs/ocs/jsonapijob.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace Qiv {

Q_LOGGING_CATEGORY(lcParloReply, "corvyn.gui.parloreply", QtInfoMsg)

ParloReply::ParloReply(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
{
}

void ParloReply::sendReplyMessage(const QString &conversationToken, const QString &message, const QString &replyTo)
{
    const auto job = new JsonApiJob(
        _accountState->account(), QStringLiteral("ocs/v2.php/apps/chirra/api/v1/chat/%1").arg(conversationToken), this);
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        if (statusCode != 200)
            qCWarning(lcParloReply) << "Status code" << statusCode;
        // A status other than 200 only adds the log line above; the text is read either way.
        // QJsonObject yields an undefined value for a missing key, which converts to an empty
        // object or string, so an answer without ocs, data or message gives an empty text.
        Q_EMIT replyMessageSent(json.object()
                                    .value(QLatin1String("ocs"))
                                    .toObject()
                                    .value(QLatin1String("data"))
                                    .toObject()
                                    .value(QLatin1String("message"))
                                    .toString());
        deleteLater();
    });
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("message"), message);
    query.addQueryItem(QStringLiteral("replyTo"), replyTo);
    job->addQueryParams(query);
    job->setVerb(SimpleApiJob::Verb::Post);
    job->setQueryInUrl(true);
    job->start();
}

} // namespace Qiv

#include "moc_parloreply.cpp"
