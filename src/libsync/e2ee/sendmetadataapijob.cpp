/*
 * Builds the request that carries a folder's metadata and turns the reply into one signal. start()
 * places token and signature by API version, while the Kind given by the subclass supplies the
 * verb and the log texts. finished() then emits either success() or error() with the folder's id.
 */
#include "e2ee/sendmetadataapijob.h"

#include <QUrl>

namespace Qiv {

SendMetadataApiJob::SendMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
    const QByteArray &metadata, const QByteArray &signature, const Kind &kind, QObject *parent)
    : E2eeFolderApiJob(account, QStringLiteral("meta-data/"), fileId, parent)
    , _token(token)
    , _metadata(metadata)
    , _signature(signature)
    , _kind(kind)
{
}

void SendMetadataApiJob::start()
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    QNetworkRequest request;
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // The token is written differently in each version: "a+b" goes unchanged into the version 2
    // header, but as "a%2Bb" into the version 1 query.
    if (usesApiVersion2()) {
        // Without a signature the request still goes out, just without this header.
        if (_signature.isEmpty())
            qCWarning(lcCseJob) << "empty signature for" << _fileId;
        else
            request.setRawHeader("X-KUV-E2EE-SIGNATURE", _signature);
        request.setRawHeader("e2e-token", _token);
    } else {
        // Encoded in full, so that a "+" in the token is not read as a space.
        query.addQueryItem(
            QStringLiteral("e2e-token"), QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(_token))));
    }
    // The document is UTF-8 JSON: encoded as it stands, with no round trip through UTF-16.
    sendFolderRequest(_kind.verb, query, request, "metaData=" + _metadata.toPercentEncoding());
    qCDebug(lcCseJob) << _kind.startText << _fileId << "as encrypted";
}

bool SendMetadataApiJob::finished()
{
    const int status = httpStatus();
    // Only 200 counts as success; another 2xx status is reported through error() as well.
    if (status != 200) {
        qCWarning(lcCseJob) << _kind.failureText << path() << errorString() << status;
        Q_EMIT error(_fileId, status);
        return true;
    }
    qCDebug(lcCseJob) << "Metadata submitted to the server successfully";
    Q_EMIT success(_fileId);
    return true;
}

} // namespace Qiv

#include "moc_sendmetadataapijob.cpp"
