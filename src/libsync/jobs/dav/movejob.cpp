/*
 * Sends one MOVE and announces its end with a signal that carries no verdict, so a slot has to
 * read the reply to learn whether the item moved. Headers other than Destination come from one
 * map, which the constructors fill and setExtraHeader() changes; start() copies it, so later
 * changes do not reach the request.
 */
#include "jobs/dav/movejob.h"

#include "network/httplogger.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcMoveJob, "corvyn.sync.networkjob.move", QtInfoMsg)

MoveJob::MoveJob(const AccountPtr &account, const QString &path, const QString &destination, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _destination(destination)
    , _extraHeaders({{QByteArrayLiteral("Overwrite"), QByteArrayLiteral("F")}})
{
}

// Adds no Overwrite header of its own, and WebDAV reads a missing one as permission to replace the
// destination.
MoveJob::MoveJob(const AccountPtr &account, const QUrl &url, const QString &destination,
    const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _destination(destination)
    , _url(url)
    , _extraHeaders(extraHeaders)
{
}

void MoveJob::setExtraHeader(const QByteArray &name, const QByteArray &value)
{
    _extraHeaders.insert(name, value);
}

void MoveJob::start()
{
    QNetworkRequest request;
    // Slashes stay unescaped so that the path keeps its segments: "/a b/c" is sent as "/a%20b/c".
    request.setRawHeader("Destination", QUrl::toPercentEncoding(_destination, QByteArrayLiteral("/")));
    for (auto it = _extraHeaders.cbegin(); it != _extraHeaders.cend(); ++it)
        request.setRawHeader(it.key(), it.value());

    const auto sent = sendRequest("MOVE", _url.isValid() ? _url : makeDavUrl(path()), request);
    if (sent->error() != QNetworkReply::NoError)
        qCWarning(lcMoveJob) << " Network error: " << HttpLogger::redactSecrets(sent->errorString());
    AbstractNetworkJob::start();
}

bool MoveJob::finished()
{
    qCInfo(lcMoveJob) << "MOVE of" << HttpLogger::loggableUrl(reply()->request().url()) << "FINISHED WITH STATUS"
                      << replyStatusString();
    Q_EMIT finishedSignal();
    return true;
}

} // namespace Qiv

#include "moc_movejob.cpp"
