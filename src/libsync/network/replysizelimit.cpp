/*
 * Ties a size check to a reply's own signals, with the reply as context, so the connections go
 * away with it. The verdict is kept as a dynamic property on the reply, where wasExceeded() finds
 * it.
 */
#include "network/replysizelimit.h"

#include "network/httplogger.h"

#include <QLoggingCategory>
#include <QNetworkReply>

namespace Qiv {

Q_LOGGING_CATEGORY(lcReplySizeLimit, "corvyn.sync.networkjob.replysize", QtInfoMsg)

namespace {
constexpr char exceededProperty[] = "replySizeLimitExceeded";
} // namespace

namespace ReplySizeLimit {

void apply(QNetworkReply *reply, qint64 maxBytes)
{
    const auto check = [reply, maxBytes](qint64 received) {
        if (wasExceeded(reply) || reply->isFinished())
            return;
        // A missing Content-Length reads as 0 and passes, so such a reply is bounded only by the
        // bytes received.
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (announced <= maxBytes && received <= maxBytes)
            return;
        qCWarning(lcReplySizeLimit) << "Aborting the reply of" << HttpLogger::loggableUrl(reply->url())
                                    << "of more than" << maxBytes << "bytes";
        // Set before abort(), which emits finished() before it returns: handlers of that signal
        // can already ask wasExceeded().
        reply->setProperty(exceededProperty, true);
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [check] { check(0); });
    QObject::connect(
        reply, &QNetworkReply::downloadProgress, reply, [check](qint64 received, qint64) { check(received); });
}

bool wasExceeded(const QNetworkReply *reply)
{
    return reply->property(exceededProperty).toBool();
}

} // namespace ReplySizeLimit

} // namespace Qiv
