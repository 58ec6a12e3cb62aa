#include "jobs/dav/propfindjob.h"

#include "jobs/dav/davxml.h"
#include "network/httplogger.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QXmlStreamReader>

namespace Qiv {

Q_LOGGING_CATEGORY(lcPropfindJob, "corvyn.sync.networkjob.propfind", QtInfoMsg)
// A property query without properties is reported like a listing without them.
Q_DECLARE_LOGGING_CATEGORY(lcLsColJob)

namespace PropfindReplyParsing {

// What an open element is to the reader; one element may be several of these at once.
enum Role {
    Prop = 1 << 0,
    Propstat = 1 << 1,
    Property = 1 << 2, // a child of a prop
    Status = 1 << 3, // a child of a propstat
    Tag = 1 << 4,
    SystemTag = 1 << 5,
    NeedsText = Property | Status | Tag | SystemTag,
};
struct PropertyValue
{
    QString name;
    QString text;
    bool namesCollection = false; // of a resource type
};
struct Element
{
    int roles = 0;
    QString name;
    QString text; // all character data inside, for the roles that need it
    bool namesCollection = false; // of a property: a "collection" element stands directly in it
    QVariantMap attributes; // of a system tag
    // Of a prop: its properties. Of a propstat: those of its props, kept until its status is known.
    QList<PropertyValue> properties;
    Optional<bool> succeeded; // of a propstat: what its first status says
};

/// The element the reader has just opened, with its roles; marks a resource type that names a
/// collection.
Element openedElement(const QXmlStreamReader &reader, QList<Element> &open)
{
    const int parentRoles = open.isEmpty() ? 0 : open.last().roles;
    Element element;
    element.name = reader.name().toString();
    // A resource type is made of elements, which its text does not show.
    if ((parentRoles & Property) && element.name == u"collection")
        open.last().namesCollection = true;
    if (parentRoles & Prop)
        element.roles |= Property;
    if (element.name == u"prop")
        element.roles |= Prop;
    if (element.name == u"propstat")
        element.roles |= Propstat;
    if (element.name == u"status" && (parentRoles & Propstat))
        element.roles |= Status;
    if (element.name == u"tag")
        element.roles |= Tag;
    if (element.name == u"system-tag") {
        element.roles |= SystemTag;
        for (const auto &attribute : reader.attributes())
            element.attributes.insert(attribute.name().toString(), attribute.value().toString());
    }
    return element;
}

/// Closes the innermost open element: hands its value to its parent, or its properties to take
/// once they count; collects tags and system tags.
template<typename Take>
void closeElement(QList<Element> &open, const Take &take, QStringList &tags, QVariantList &systemTags)
{
    Element element = open.takeLast();
    Element *parent = open.isEmpty() ? nullptr : &open.last();
    if (element.roles & Property)
        parent->properties.append({element.name, element.text, element.namesCollection});
    if ((element.roles & Status) && !parent->succeeded)
        parent->succeeded = DavXml::isSuccessfulPropstatStatus(element.text);
    if (element.roles & Prop) {
        if (parent && (parent->roles & Propstat))
            parent->properties += element.properties;
        else
            take(element.properties);
    }
    if ((element.roles & Propstat) && element.succeeded && *element.succeeded)
        take(element.properties);
    if (element.roles & Tag)
        tags.append(element.text);
    if (element.roles & SystemTag) {
        element.attributes.insert(QStringLiteral("tag"), element.text);
        systemTags.append(element.attributes);
    }
}

} // namespace PropfindReplyParsing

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

    const auto values = processPropfindReply(reply()->readAll(), &_isCollection);
    if (!values) {
        qCWarning(lcPropfindJob) << "XML parser error: " << values.error();
        Q_EMIT finishedWithError(reply());
        return true;
    }
    Q_EMIT result(*values);
    return true;
}

Result<QVariantMap, QString> PropfindJob::processPropfindReply(const QByteArray &xml, bool *isCollection)
{
    using namespace PropfindReplyParsing;
    // The open elements, outermost first; the reply's depth is bounded, and so is this stack.
    QList<Element> open;
    QVariantMap values;
    QStringList tags;
    QVariantList systemTags;
    bool collection = false;
    const auto take = [&values, &collection](const QList<PropertyValue> &properties) {
        for (const PropertyValue &property : properties) {
            values.insert(property.name, property.text);
            if (property.name == u"resourcetype")
                collection = property.namesCollection;
        }
    };

    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (open.size() >= DavXml::maxReplyDepth) {
                DavXml::raiseDepthError(reader);
                break;
            }
            Element element = openedElement(reader, open);
            open.append(element);
        } else if (token == QXmlStreamReader::Characters) {
            // Text made only of white space between elements is no value.
            if (reader.isWhitespace() && !reader.isCDATA())
                continue;
            for (Element &element : open) {
                if (element.roles & NeedsText)
                    element.text += reader.text();
            }
        } else if (token == QXmlStreamReader::EndElement && !open.isEmpty()) {
            closeElement(open, take, tags, systemTags);
        }
    }
    if (reader.hasError()) {
        return QStringLiteral("%1 at line %2, column %3")
            .arg(reader.errorString())
            .arg(reader.lineNumber())
            .arg(reader.columnNumber());
    }

    if (isCollection)
        *isCollection = collection;
    if (values.contains(QStringLiteral("tags")))
        values.insert(QStringLiteral("tags"), tags);
    if (values.contains(QStringLiteral("system-tags")))
        values.insert(QStringLiteral("system-tags"), systemTags);
    return values;
}

} // namespace Qiv

#include "moc_propfindjob.cpp"
