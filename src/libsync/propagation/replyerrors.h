#pragma once

#include "discovery/syncfileitem.h"

#include <QByteArray>
#include <QNetworkReply>
#include <utility>

namespace Qiv {

class AbstractNetworkJob;

/// The item status of a failed upload or poll request, from the network error, the HTTP status and
/// the error body. Sets *anotherSyncNeeded (when given) to true for a locked file; never clears it.
SyncFileItem::Status classifyError(QNetworkReply::NetworkError nerror, int httpCode, bool *anotherSyncNeeded = nullptr,
    const QByteArray &errorBody = QByteArray());
/// The same for the finished reply of a job. A transfer that the job stopped as too slow is an
/// error of its item alone: the run goes on, and the item is tried again later.
SyncFileItem::Status classifyError(const AbstractNetworkJob &job, int httpCode, bool *anotherSyncNeeded = nullptr,
    const QByteArray &errorBody = QByteArray());

/// The exception class name and message of the server's XML error body of a 400, 403 or 415 reply;
/// both empty when there is none. The body stays unread.
std::pair<QByteArray, QByteArray> getExceptionFromReply(QNetworkReply *reply);

} // namespace Qiv
