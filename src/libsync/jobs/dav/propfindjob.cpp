#include "jobs/dav/propfindjob.h"

#include "jobs/dav/davxml.h"
#include "network/httplogger.h"

#include <QBuffer>
#include <QDomDocument>
#include <QLoggingCategory>
#include <functional>

namespace Qiv {

Q_LOGGING_CATEGORY(lcPropfindJob, "corvyn.sync.networkjob.propfind", QtInfoMsg)
// A property query without properties is reported like a listing without them.
Q_DECLARE_LOGGING_CATEGORY(lcLsColJob)

namespace {
/// Elements named localName in any namespace, in document order. (The namespace wildcard of
/// QDomDocument::elementsByTagNameNS finds nothing here, so the tree is walked.)
QList<QDomElement> elementsByLocalName(const QDomDocument &document, const QString &localName)
{
    QList<QDomElement> elements;
    const std::function<void(const QDomElement &)> visit = [&](const QDomElement &element) {
        if (element.localName() == localName)
            elements.append(element);
        for (auto child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
            visit(child);
    };
    visit(document.documentElement());
    return elements;
}

/// Whether the properties of a prop element are values: a prop inside a propstat counts only
/// when the propstat's status reports success (a 404 propstat lists properties the item lacks).
bool holdsValues(const QDomElement &prop)
{
    const QDomElement propstat = prop.parentNode().toElement();
    if (propstat.isNull() || propstat.localName() != u"propstat")
        return true;
    for (auto child = propstat.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (child.localName() == u"status")
            return DavXml::isSuccessfulPropstatStatus(child.text());
    }
    return false;
}
} // namespace

PropfindJob::PropfindJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void PropfindJob::setProperties(const QList<QByteArray> &properties)
{
    _properties = properties;
}

QList<QByteArray> PropfindJob::properties() const
{
    return _properties;
}

void PropfindJob::start()
{
    if (_properties.isEmpty())
        qCWarning(lcLsColJob) << "Propfind with no properties!";

    QNetworkRequest request;
    request.setPriority(QNetworkRequest::HighPriority);
    request.setRawHeader("Depth", "0");

    auto buffer = new QBuffer(this);
    buffer->setData(DavXml::propfindBody(_properties, DavXml::VuPrefix::Inline));
    buffer->open(QIODevice::ReadOnly);

    sendRequest("PROPFIND", makeDavUrl(path()), request, buffer);
    AbstractNetworkJob::start();
}

bool PropfindJob::finished()
{
    qCInfo(lcPropfindJob) << "PROPFIND of" << HttpLogger::loggableUrl(reply()->request().url())
                          << "FINISHED WITH STATUS" << replyStatusString();

    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpStatus != 207) {
        const QByteArray location = httpStatus == 302 ? reply()->rawHeader("Location") : QByteArray();
        qCWarning(lcPropfindJob) << "*not* successful, http result code is" << httpStatus << location;
        Q_EMIT finishedWithError(reply());
        return true;
    }

    QDomDocument document;
    QString errorMessage;
    int errorLine = 0;
    int errorColumn = 0;
    if (!document.setContent(reply()->readAll(), true, &errorMessage, &errorLine, &errorColumn)) {
        qCWarning(lcPropfindJob) << "XML parser error: " << errorMessage << errorLine << errorColumn;
        Q_EMIT finishedWithError(reply());
        return true;
    }
    Q_EMIT result(processPropfindDomDocument(document));
    return true;
}

QVariantMap PropfindJob::processPropfindDomDocument(const QDomDocument &document)
{
    QVariantMap values;
    if (!document.hasChildNodes())
        return values;

    for (const auto &prop : elementsByLocalName(document, QStringLiteral("prop"))) {
        if (!holdsValues(prop))
            continue;
        for (auto property = prop.firstChildElement(); !property.isNull(); property = property.nextSiblingElement()) {
            const QString name = property.localName();
            if (name == u"tags")
                values.insert(name, processTagsInPropfindDomDocument(document));
            else if (name == u"system-tags")
                values.insert(name, processSystemTagsInPropfindDomDocument(document));
            else
                values.insert(name, property.text());
        }
    }
    return values;
}

QStringList PropfindJob::processTagsInPropfindDomDocument(const QDomDocument &document)
{
    QStringList tags;
    for (const auto &tag : elementsByLocalName(document, QStringLiteral("tag")))
        tags.append(tag.text());
    return tags;
}

QVariantList PropfindJob::processSystemTagsInPropfindDomDocument(const QDomDocument &document)
{
    QVariantList systemTags;
    for (const auto &systemTag : elementsByLocalName(document, QStringLiteral("system-tag"))) {
        QVariantMap tag {{QStringLiteral("tag"), systemTag.text()}};
        const QDomNamedNodeMap attributes = systemTag.attributes();
        for (int i = 0; i < attributes.size(); ++i) {
            const QDomAttr attribute = attributes.item(i).toAttr();
            tag.insert(attribute.localName(), attribute.value());
        }
        systemTags.append(tag);
    }
    return systemTags;
}

} // namespace Qiv
