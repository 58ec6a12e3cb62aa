/*
 * Sends a HEAD request and passes the reply on through exists() without looking at its status or
 * error, which the receiver has to check.
 */
#include "jobs/dav/entityexistsjob.h"

namespace Qiv {

EntityExistsJob::EntityExistsJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void EntityExistsJob::start()
{
    sendRequest("HEAD", makeAccountUrl(path()));
    AbstractNetworkJob::start();
}

bool EntityExistsJob::finished()
{
    Q_EMIT exists(reply());
    return true;
}

} // namespace Qiv

#include "moc_entityexistsjob.cpp"
