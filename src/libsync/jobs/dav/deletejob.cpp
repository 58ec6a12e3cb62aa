/*
 * Sends a DELETE for an item named either by a path or by a full URL, with the caller's headers
 * and two optional ones of its own. The request is put together in start(), so the token and the
 * trash bin choice must be set before that call.
 */
#include "jobs/dav/deletejob.h"

#include "network/httplogger.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcDeleteJob, "corvyn.sync.networkjob.delete", QtInfoMsg)

DeleteJob::DeleteJob(
    const AccountPtr &account, const QString &path, const QMap<QByteArray, QByteArray> &headers, QObject *parent)
    : SimpleFileJob(account, path, parent)
    , _headers(headers)
{
}

// The base class gets an empty path here; start() recognises this variant by the valid _url.
DeleteJob::DeleteJob(
    const AccountPtr &account, const QUrl &url, const QMap<QByteArray, QByteArray> &headers, QObject *parent)
    : SimpleFileJob(account, QString(), parent)
    , _headers(headers)
    , _url(url)
{
}

void DeleteJob::start()
{
    QNetworkRequest request;
    // setRawHeader() replaces a header of the same name, so the order sets the precedence: the
    // caller's headers win over the folder token, and the trash bin flag wins over the caller's
    // headers.
    if (!_folderToken.isEmpty())
        request.setRawHeader("e2e-token", _folderToken);
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it)
        request.setRawHeader(it.key(), it.value());
    if (_skipTrashbin)
        request.setRawHeader("X-KUV-Skip-Trashbin", "true");

    qCDebug(lcDeleteJob) << "Deleting" << (_url.isValid() ? HttpLogger::loggableUrl(_url) : path());
    if (_url.isValid())
        startRequest("DELETE", _url, request);
    else
        startRequest("DELETE", request);
}

QByteArray DeleteJob::folderToken() const
{
    return _folderToken;
}

void DeleteJob::setFolderToken(const QByteArray &folderToken)
{
    _folderToken = folderToken;
}

bool DeleteJob::skipTrashbin() const
{
    return _skipTrashbin;
}

void DeleteJob::setSkipTrashbin(bool skipTrashbin)
{
    _skipTrashbin = skipTrashbin;
}

} // namespace Qiv

#include "moc_deletejob.cpp"
