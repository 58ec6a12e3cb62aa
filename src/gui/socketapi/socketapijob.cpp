/*
 * Formats the rejection of a job and sends it through the job's own listener.
 */
#include "socketapi/socketapijob.h"

#include "socketapi/socketlistener.h"

namespace Qiv {

void SocketApiJob::reject(const QString &response)
{
    _listener->sendMessage(QStringLiteral("REJECT|") + _jobId + QLatin1Char('|') + response);
}

} // namespace Qiv
