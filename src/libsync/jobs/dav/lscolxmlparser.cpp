#include "jobs/dav/lscolxmlparser.h"

#include "jobs/dav/davxml.h"
#include "result.h"
#include "utility.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QUrl>
#include <QXmlStreamReader>

namespace Qiv {

Q_LOGGING_CATEGORY(lcLsColXmlParser, "corvyn.sync.networkjob.lscol.parser", QtInfoMsg)

// What the current response element told so far; reported when it closes.
struct LsColXMLParser::Entry
{
    QString href;
    bool hrefSeen = false;
    bool isFolder = false;
    Optional<QByteArray> fileId;
    Optional<qint64> size;
    QMap<QString, QString> acceptedProperties;
    /// The last segment of the href as sent, when its name is not valid UTF-8.
    QString invalidName;
};

namespace {
constexpr QStringView davNamespace = u"DAV:";

/// An href as a decoded path: percent-decoded as UTF-8, with "//", "." and ".." segments
/// resolved. "#" and "?" stay part of the path.
QString decodedHref(const QString &hrefText)
{
    // Nearly every href is a plain path already: nothing to decode, no segment to resolve.
    const bool plain = !hrefText.contains(u'%') && !hrefText.contains(u"//") && !hrefText.contains(u"/./")
        && !hrefText.contains(u"/../") && !hrefText.endsWith(u"/.") && !hrefText.endsWith(u"/..")
        && !hrefText.startsWith(u"./") && !hrefText.startsWith(u"../") && hrefText != u"." && hrefText != u"..";
    if (plain)
        return hrefText;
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

/// Why an entry of a listing names nothing that could be synchronised; empty when it names a file or
/// folder. Discovery joins these names to local paths.
QString nameProblem(bool hrefSeen, const QString &href, const QString &folder)
{
    if (!hrefSeen)
        return QStringLiteral("it has no href");
    if (href.contains(QChar::Null))
        return QStringLiteral("its name holds a NUL character");
    const QStringView name = QStringView(Utility::noTrailingSlashPath(href)).mid(href.lastIndexOf(u'/', -2) + 1);
    if (Utility::noTrailingSlashPath(href) != Utility::noTrailingSlashPath(folder)
        && (name == u"." || name == u".." || name.isEmpty()))
        return QStringLiteral("it is no name of an entry");
    return QString();
}

/// The text of the property element the reader stands on, up to its end element. Nested
/// elements are kept as bare tags ("<name>", "</name>"); attributes, prefixes, comments and
/// processing instructions are dropped.
QString readPropertyValue(QXmlStreamReader &reader, int maxDepth)
{
    QString value;
    int depth = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isCharacters()) {
            value += reader.text();
        } else if (reader.isStartElement()) {
            if (++depth > maxDepth) {
                DavXml::raiseDepthError(reader);
                break;
            }
            value += u'<' + reader.name() + u'>';
        } else if (reader.isEndElement()) {
            if (depth == 0)
                break;
            value += u"</" + reader.name() + u'>';
            --depth;
        }
    }
    return value;
}

/// Takes the href of an entry; false when it names neither the listed folder nor an entry
/// directly inside it.
bool takeHref(const QString &hrefText, const QString &expectedPath, LsColXMLParser::Entry &entry)
{
    entry.hrefSeen = !hrefText.isEmpty();
    if (!entry.hrefSeen)
        return true;
    const QString href = decodedHref(hrefText);
    if (!isFolderOrDirectChild(href, expectedPath)) {
        qCWarning(lcLsColXmlParser) << "Invalid href" << href
                                    << "expected the folder or an entry directly in it:" << expectedPath;
        return false;
    }
    entry.href = href;
    // Text without percent signs came out of the XML reader as valid text.
    if (hrefText.contains(u'%') && !QUtf8StringView(QByteArray::fromPercentEncoding(hrefText.toUtf8())).isValidUtf8()) {
        const QStringView sent = QStringView(hrefText).chopped(hrefText.endsWith(u'/') ? 1 : 0);
        entry.invalidName = sent.mid(sent.lastIndexOf(u'/') + 1).toString();
    }
    return true;
}

/// The properties the entry itself keeps: whether it is a folder, its file id and its size.
void takeKnownProperty(const QString &propertyName, const QString &value, LsColXMLParser::Entry &entry)
{
    if (propertyName == u"resourcetype" && value.contains(u"collection")) {
        entry.isFolder = true;
    } else if (propertyName == u"fileid") {
        entry.fileId = value.toUtf8();
    } else if (propertyName == u"size") {
        bool isNumber = false;
        const qint64 size = value.toLongLong(&isNumber);
        if (isNumber)
            entry.size = size;
    }
}
} // namespace

bool LsColXMLParser::parse(
    const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath)
{
    QBuffer buffer;
    buffer.setData(xml);
    buffer.open(QIODevice::ReadOnly);
    return parse(&buffer, folderInfos, expectedPath);
}

void LsColXMLParser::reportEntry(const Entry &entry, const QString &expectedPath, bool *folderReported,
    QStringList *folders, QHash<QString, ExtraFolderInfo> *folderInfos)
{
    const bool isFolder
        = entry.hrefSeen && Utility::noTrailingSlashPath(entry.href) == Utility::noTrailingSlashPath(expectedPath);
    if (const QString problem = nameProblem(entry.hrefSeen, entry.href, expectedPath); !problem.isEmpty()) {
        qCWarning(lcLsColXmlParser) << "Skipping a listing entry:" << problem << entry.href;
    } else if (!entry.invalidName.isEmpty()) {
        // Decoded with replacement characters it would name another entry.
        qCWarning(lcLsColXmlParser) << "Skipping a listing entry whose name is not UTF-8:" << entry.invalidName;
        Q_EMIT invalidNameSkipped(entry.invalidName);
    } else if (isFolder && *folderReported) {
        qCWarning(lcLsColXmlParser) << "Skipping a listing entry that names the folder again:" << entry.href;
    } else {
        *folderReported = *folderReported || isFolder;
        if (entry.isFolder)
            folders->append(entry.href);
        if (folderInfos && (entry.fileId || entry.size)) {
            ExtraFolderInfo &info = (*folderInfos)[entry.href];
            if (entry.fileId)
                info.fileId = *entry.fileId;
            if (entry.size)
                info.size = *entry.size;
        }
        QString reportedName = entry.href;
        if (reportedName.endsWith(u'/'))
            reportedName.chop(1);
        Q_EMIT directoryListingIterated(reportedName, entry.acceptedProperties);
    }
}

bool LsColXMLParser::parse(QIODevice *reply, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath)
{
    QStringList folders;
    Entry entry;
    QMap<QString, QString> pendingProperties;
    bool insidePropstat = false;
    bool insideProp = false;
    bool propstatSucceeded = false;
    bool multistatusSeen = false;
    // The folder itself may stand anywhere in a multistatus; it is reported once.
    bool folderReported = false;
    int depth = 0; // of the element the reader stands in

    QXmlStreamReader reader(reply);
    // Some servers use the "d" prefix without declaring it.
    reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), davNamespace.toString()));

    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        const bool isDav = reader.namespaceUri() == davNamespace;
        const auto name = reader.name();

        if (token == QXmlStreamReader::StartElement) {
            if (++depth > DavXml::maxReplyDepth) {
                DavXml::raiseDepthError(reader);
                break;
            }
            if (isDav && name == u"href") {
                const QString hrefText = reader.readElementText();
                --depth;
                if (!takeHref(hrefText, expectedPath, entry))
                    return false;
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
                --depth;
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
            const QString value = readPropertyValue(reader, DavXml::maxReplyDepth - depth);
            --depth;
            takeKnownProperty(propertyName, value, entry);
            pendingProperties.insert(propertyName, value);
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
            if (!isDav)
                continue;
            if (name == u"response") {
                reportEntry(entry, expectedPath, &folderReported, &folders, folderInfos);
                entry = Entry();
            } else if (name == u"propstat") {
                if (propstatSucceeded)
                    entry.acceptedProperties = pendingProperties;
                pendingProperties.clear();
                propstatSucceeded = false;
                insidePropstat = false;
            } else if (name == u"prop") {
                insideProp = false;
            }
        }
    }

    // The reply itself is not logged: a listing may be hundreds of megabytes.
    if (reader.hasError()) {
        qCWarning(lcLsColXmlParser) << "ERROR" << reader.errorString() << "at line" << reader.lineNumber() << "column"
                                    << reader.columnNumber();
        return false;
    }
    if (!multistatusSeen) {
        qCWarning(lcLsColXmlParser) << "ERROR no WebDAV response?";
        return false;
    }
    Q_EMIT directoryListingSubfolders(folders);
    Q_EMIT finishedWithoutError();
    return true;
}

} // namespace Qiv

#include "moc_lscolxmlparser.cpp"
