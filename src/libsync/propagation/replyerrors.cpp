#include "propagation/replyerrors.h"

#include "network/abstractnetworkjob.h"
#include "propagation/transfer/propagateupload.h"

#include <QLoggingCategory>

namespace Qiv {

SyncFileItem::Status classifyError(
    QNetworkReply::NetworkError nerror, int httpCode, bool *anotherSyncNeeded, const QByteArray &errorBody)
{
    if (nerror == QNetworkReply::RemoteHostClosedError)
        return SyncFileItem::NormalError;
    // Connection, time-out, TLS, temporary and proxy errors, and the catch-all network error.
    if (nerror > QNetworkReply::NoError && nerror < QNetworkReply::ContentAccessDenied)
        return SyncFileItem::FatalError;

    switch (httpCode) {
    case 412:
        // The file changed on the server since it was listed.
        return SyncFileItem::SoftError;
    case 423:
        // Locked: another run may succeed once the lock is gone.
        if (anotherSyncNeeded)
            *anotherSyncNeeded = true;
        return SyncFileItem::FileLocked;
    case 503:
        // The whole server is unavailable (maintenance), unless only the storage is. The exception is
        // recognised by the end of its class name, whatever namespace the server puts before it.
        if (errorBody.contains(R"(\DAV\Exception\ServiceUnavailable</)")
            && !errorBody.contains("Storage is temporarily not available"))
            return SyncFileItem::FatalError;
        return SyncFileItem::NormalError;
    default:
        return SyncFileItem::NormalError;
    }
}

SyncFileItem::Status classifyError(
    const AbstractNetworkJob &job, int httpCode, bool *anotherSyncNeeded, const QByteArray &errorBody)
{
    if (job.transferTooSlow())
        return SyncFileItem::NormalError;
    return classifyError(job.reply()->error(), httpCode, anotherSyncNeeded, errorBody);
}

std::pair<QByteArray, QByteArray> getExceptionFromReply(QNetworkReply *reply)
{
    if (!reply) {
        qCDebug(lcPropagateUpload) << "Could not parse null reply";
        return {};
    }
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpStatus != 400 && httpStatus != 403 && httpStatus != 415)
        return {};

    // The body is looked at, not consumed: the caller may still read all of it.
    const QByteArray body = reply->peek(reply->bytesAvailable());
    static const QByteArray exceptionTag = "<s:exception>";
    static const QByteArray messageTag = "<s:message>";

    const qsizetype exceptionStart = body.indexOf(exceptionTag);
    if (exceptionStart < 0) {
        qCDebug(lcPropagateUpload) << "Could not parse exception. No <s:exception> tag.";
        return {};
    }
    const qsizetype nameStart = exceptionStart + exceptionTag.size();
    const qsizetype nameEnd = body.indexOf('<', nameStart);
    if (nameEnd < 0)
        return {};
    const QByteArray exceptionName = body.mid(nameStart, nameEnd - nameStart);

    const qsizetype messageStart = body.indexOf(messageTag, nameEnd);
    if (messageStart < 0) {
        qCDebug(lcPropagateUpload) << "Could not parse exception. No <s:message> tag.";
        return {exceptionName, QByteArray()};
    }
    const qsizetype textStart = messageStart + messageTag.size();
    const qsizetype textEnd = body.indexOf('<', textStart);
    return {exceptionName, textEnd < 0 ? QByteArray() : body.mid(textStart, textEnd - textStart)};
}

} // namespace Qiv
