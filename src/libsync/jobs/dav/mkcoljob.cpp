/*
 * Sends one MKCOL request and turns its reply into one of two signals. The target is a path
 * resolved by makeDavUrl() or a full URL, and start() takes the URL whenever it is valid.
 */
#include "jobs/dav/mkcoljob.h"

#include "network/httplogger.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcMkColJob, "corvyn.sync.networkjob.mkcol", QtInfoMsg)

MkColJob::MkColJob(const AccountPtr &account, const QString &path, QObject *parent)
    : MkColJob(account, path, {}, parent)
{
}

MkColJob::MkColJob(
    const AccountPtr &account, const QString &path, const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _extraHeaders(extraHeaders)
{
}

MkColJob::MkColJob(
    const AccountPtr &account, const QUrl &url, const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _url(url)
    , _extraHeaders(extraHeaders)
{
}

void MkColJob::start()
{
    QNetworkRequest request;
    request.setRawHeader("Content-Length", "0");
    // Runs after Content-Length is set, because setRawHeader() replaces an earlier value: an extra
    // header of the same name wins.
    for (auto it = _extraHeaders.cbegin(); it != _extraHeaders.cend(); ++it)
        request.setRawHeader(it.key(), it.value());

    sendRequest("MKCOL", _url.isValid() ? _url : makeDavUrl(path()), request);
    AbstractNetworkJob::start();
}

bool MkColJob::finished()
{
    qCInfo(lcMkColJob) << "MKCOL of" << HttpLogger::loggableUrl(reply()->request().url()) << "FINISHED WITH STATUS"
                       << replyStatusString();

    // error() covers HTTP error statuses as well as transport failures, so a 405 for a folder that
    // already exists ends in finishedWithError.
    if (reply()->error() != QNetworkReply::NoError)
        Q_EMIT finishedWithError(reply());
    else
        Q_EMIT finishedWithoutError();
    return true;
}

} // namespace Qiv

#include "moc_mkcoljob.cpp"
