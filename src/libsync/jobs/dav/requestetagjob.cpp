#include "jobs/dav/requestetagjob.h"

#include "jobs/dav/davxml.h"
#include "network/accessmanager.h"
#include "network/httplogger.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QXmlStreamReader>

namespace Qiv {

Q_LOGGING_CATEGORY(lcEtagJob, "corvyn.sync.networkjob.etag", QtInfoMsg)

RequestEtagJob::RequestEtagJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void RequestEtagJob::start()
{
    QNetworkRequest request;
    request.setRawHeader("Depth", "0");

    auto buffer = new QBuffer(this);
    buffer->setData(DavXml::propfindBody(
        {"getetag", "resourcetype", DavXml::propertyNamespaces().vu + ":fileid"}, DavXml::VuPrefix::Declared));
    buffer->open(QIODevice::ReadOnly);

    const auto sent = sendRequest("PROPFIND", makeDavUrl(path()), request, buffer);
    if (sent->error() != QNetworkReply::NoError)
        qCWarning(lcEtagJob) << "request network error: " << HttpLogger::redactSecrets(sent->errorString());
    AbstractNetworkJob::start();
}

bool RequestEtagJob::finished()
{
    qCInfo(lcEtagJob) << "Request Etag of" << HttpLogger::loggableUrl(reply()->request().url())
                      << "FINISHED WITH STATUS" << replyStatusString();

    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpStatus != 207) {
        Q_EMIT finishedWithResult(HttpError {httpStatus, errorString()});
        return true;
    }

    QXmlStreamReader reader(reply());
    reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), QStringLiteral("DAV:")));
    const QString vuNamespace = QString::fromUtf8(DavXml::propertyNamespaces().vu);
    QByteArray etag;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.namespaceUri() == vuNamespace && reader.name() == u"fileid") {
            // A property the server does not have is reported empty, maybe beside its value.
            if (const QByteArray fileId = reader.readElementText().toUtf8(); !fileId.isEmpty())
                _fileId = fileId;
            continue;
        }
        if (reader.namespaceUri() != u"DAV:")
            continue;
        if (reader.name() == u"resourcetype") {
            // A collection is told by an element in the resource type, not by its text.
            while (reader.readNextStartElement()) {
                _isCollection = _isCollection || (reader.namespaceUri() == u"DAV:" && reader.name() == u"collection");
                reader.skipCurrentElement();
            }
            continue;
        }
        if (reader.name() != u"getetag")
            continue;
        const QByteArray raw = reader.readElementText().toUtf8();
        const QByteArray normalized = parseEtag(raw.constData());
        etag += normalized.isEmpty() ? raw : normalized;
    }

    // Without an ETag the caller cannot tell whether the folder changed: an empty value would read
    // as a change every time, or match a stored empty one.
    if (etag.isEmpty()) {
        qCWarning(lcEtagJob) << "No ETag in the reply" << reader.errorString();
        Q_EMIT finishedWithResult(HttpError {httpStatus, tr("The server did not send the ETag of the item.")});
        return true;
    }

    Q_EMIT etagRetrieved(etag, DavXml::parseHttpDate(QString::fromUtf8(responseTimestamp())));
    Q_EMIT finishedWithResult(etag);
    return true;
}

} // namespace Qiv

#include "moc_requestetagjob.cpp"
