#include "jobs/dav/lscolxmlparser.h"

#include "jobs/dav/davxml.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QUrl>
#include <QXmlStreamReader>

namespace Qiv {

Q_LOGGING_CATEGORY(lcLsColXmlParser, "corvyn.sync.networkjob.lscol.parser", QtInfoMsg)

namespace {
constexpr QStringView davNamespace = u"DAV:";

/// An href as a decoded path: percent-decoded as UTF-8, with "//", "." and ".." segments
/// resolved. "#" and "?" stay part of the path.
QString decodedHref(const QString &hrefText)
{
    const QString decoded = QUrl::fromPercentEncoding(hrefText.toUtf8());
    return QUrl::fromLocalFile(decoded).adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyDecoded);
}

/// Whether href names the listed folder itself or an entry directly inside it. A bare prefix
/// test would also take in siblings that merely share the prefix ("dirx" for "dir") and
/// entries of deeper levels.
bool isFolderOrDirectChild(const QString &href, const QString &folder)
{
    const QString folderPath = Utility::noTrailingSlashPath(folder);
    const QString entryPath = Utility::noTrailingSlashPath(href);
    if (entryPath == folderPath)
        return true;
    const QString childPrefix = Utility::trailingSlashPath(folderPath);
    if (!entryPath.startsWith(childPrefix))
        return false;
    const QStringView childName = QStringView(entryPath).mid(childPrefix.size());
    return !childName.isEmpty() && !childName.contains(u'/');
}

/// The text of the property element the reader stands on, up to its end element. Nested
/// elements are kept as bare tags ("<name>", "</name>"); attributes, prefixes, comments and
/// processing instructions are dropped.
QString readPropertyValue(QXmlStreamReader &reader)
{
    QString value;
    int depth = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isCharacters()) {
            value += reader.text();
        } else if (reader.isStartElement()) {
            value += u'<' + reader.name() + u'>';
            ++depth;
        } else if (reader.isEndElement()) {
            if (depth == 0)
                break;
            value += u"</" + reader.name() + u'>';
            --depth;
        }
    }
    return value;
}
} // namespace

bool LsColXMLParser::parse(
    const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath)
{
    QStringList folders;
    QString currentHref;
    QMap<QString, QString> pendingProperties;
    QMap<QString, QString> acceptedProperties;
    bool insidePropstat = false;
    bool insideProp = false;
    bool propstatSucceeded = false;
    bool multistatusSeen = false;

    QXmlStreamReader reader(xml);
    // Some servers use the "d" prefix without declaring it.
    reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), davNamespace.toString()));

    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        const bool isDav = reader.namespaceUri() == davNamespace;
        const auto name = reader.name();

        if (token == QXmlStreamReader::StartElement) {
            if (isDav && name == u"href") {
                const QString href = decodedHref(reader.readElementText());
                if (!isFolderOrDirectChild(href, expectedPath)) {
                    qCWarning(lcLsColXmlParser)
                        << "Invalid href" << href << "expected the folder or an entry directly in it:" << expectedPath;
                    return false;
                }
                currentHref = href;
                continue;
            }
            if (isDav && name == u"prop") {
                insideProp = true;
                continue;
            }
            if (isDav && name == u"propstat") {
                insidePropstat = true;
                continue;
            }
            if (isDav && name == u"status" && insidePropstat) {
                propstatSucceeded = DavXml::isSuccessfulPropstatStatus(reader.readElementText());
                continue;
            }
            if (isDav && name == u"multistatus") {
                multistatusSeen = true;
                continue;
            }
            if (isDav && name == u"response")
                continue;
            if (!insidePropstat || !insideProp)
                continue;

            const QString propertyName = name.toString();
            const QString value = readPropertyValue(reader);
            if (propertyName == u"resourcetype" && value.contains(u"collection")) {
                folders.append(currentHref);
            } else if (folderInfos && propertyName == u"fileid") {
                (*folderInfos)[currentHref].fileId = value.toUtf8();
            } else if (folderInfos && propertyName == u"size") {
                bool isNumber = false;
                const qint64 size = value.toLongLong(&isNumber);
                if (isNumber)
                    (*folderInfos)[currentHref].size = size;
            }
            pendingProperties.insert(propertyName, value);
        } else if (token == QXmlStreamReader::EndElement && isDav) {
            if (name == u"response") {
                if (currentHref.endsWith(u'/'))
                    currentHref.chop(1);
                Q_EMIT directoryListingIterated(currentHref, acceptedProperties);
                currentHref.clear();
                acceptedProperties.clear();
            } else if (name == u"propstat") {
                if (propstatSucceeded)
                    acceptedProperties = pendingProperties;
                pendingProperties.clear();
                propstatSucceeded = false;
                insidePropstat = false;
            } else if (name == u"prop") {
                insideProp = false;
            }
        }
    }

    if (reader.hasError()) {
        qCWarning(lcLsColXmlParser) << "ERROR" << reader.errorString() << xml;
        return false;
    }
    if (!multistatusSeen) {
        qCWarning(lcLsColXmlParser) << "ERROR no WebDAV response?" << xml;
        return false;
    }
    Q_EMIT directoryListingSubfolders(folders);
    Q_EMIT finishedWithoutError();
    return true;
}

} // namespace Qiv
