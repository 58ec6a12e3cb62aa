#include "jobs/dav/lscolxmlparser.h"

#include "jobs/dav/davxml.h"
#include "result.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QUrl>
#include <QXmlStreamReader>
#include <utility>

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
    ListingProperties acceptedProperties;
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

struct LsColXMLParser::State
{
    /// The element whose text is being gathered, if any.
    enum class Text { None, Href, Status, Property };

    QXmlStreamReader reader;
    QHash<QString, ExtraFolderInfo> *folderInfos = nullptr;
    QString expectedPath;
    QStringList folders;
    Entry entry;
    ListingProperties pendingProperties;
    bool insidePropstat = false;
    bool insideProp = false;
    bool propstatSucceeded = false;
    bool multistatusSeen = false;
    // The folder itself may stand anywhere in a multistatus; it is reported once.
    bool folderReported = false;
    bool ended = false;
    bool failed = false;
    int depth = 0; // of the element the reader stands in

    Text text = Text::None;
    QString gathered;
    QString property;
    /// Below a property element: the depth of nested elements, and the most it may reach.
    int valueDepth = 0;
    int maxValueDepth = 0;

    QList<QString> propertyNames;
};

LsColXMLParser::LsColXMLParser() = default;
LsColXMLParser::~LsColXMLParser() = default;

void LsColXMLParser::start(QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath)
{
    _state = std::make_unique<State>();
    _state->folderInfos = folderInfos;
    _state->expectedPath = expectedPath;
    // Some servers use the "d" prefix without declaring it.
    _state->reader.addExtraNamespaceDeclaration(
        QXmlStreamNamespaceDeclaration(QStringLiteral("d"), davNamespace.toString()));
    _hasReported = false;
}

bool LsColXMLParser::addData(const QByteArray &piece)
{
    if (_state->failed)
        return false;
    if (_state->ended || piece.isEmpty())
        return true;
    _state->reader.addData(piece);
    return parsePending();
}

bool LsColXMLParser::finish()
{
    State &state = *_state;
    if (state.failed)
        return false;
    // The reply itself is not logged: a listing may be hundreds of megabytes.
    if (state.reader.hasError()) {
        qCWarning(lcLsColXmlParser) << "ERROR" << state.reader.errorString() << "at line" << state.reader.lineNumber()
                                    << "column" << state.reader.columnNumber();
        return false;
    }
    if (!state.multistatusSeen) {
        qCWarning(lcLsColXmlParser) << "ERROR no WebDAV response?";
        return false;
    }
    Q_EMIT directoryListingSubfolders(state.folders);
    Q_EMIT finishedWithoutError();
    return true;
}

bool LsColXMLParser::parse(
    const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath)
{
    start(folderInfos, expectedPath);
    return addData(xml) && finish();
}

QString LsColXMLParser::propertyName(QStringView name)
{
    // A listing asks for a few dozen properties at most.
    QList<QString> &names = _state->propertyNames;
    for (const QString &known : std::as_const(names)) {
        if (known == name)
            return known;
    }
    names.append(name.toString());
    return names.last();
}

bool LsColXMLParser::parsePending()
{
    State &state = *_state;
    QXmlStreamReader &reader = state.reader;
    // A reader that ran out of data goes on where it stopped once more has been added.
    while (!state.failed) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::Invalid)
            break;
        if (token == QXmlStreamReader::EndDocument) {
            state.ended = true;
            break;
        }
        if (state.text != State::Text::None) {
            takeTextToken();
            continue;
        }
        const bool isDav = reader.namespaceUri() == davNamespace;
        const auto name = reader.name();

        if (token == QXmlStreamReader::StartElement) {
            if (++state.depth > DavXml::maxReplyDepth) {
                DavXml::raiseDepthError(reader);
                break;
            }
            if (isDav && name == u"href") {
                state.text = State::Text::Href;
            } else if (isDav && name == u"prop") {
                state.insideProp = true;
            } else if (isDav && name == u"propstat") {
                state.insidePropstat = true;
            } else if (isDav && name == u"status" && state.insidePropstat) {
                state.text = State::Text::Status;
            } else if (isDav && name == u"multistatus") {
                state.multistatusSeen = true;
            } else if (isDav && name == u"response") {
            } else if (state.insidePropstat && state.insideProp) {
                state.text = State::Text::Property;
                state.property = propertyName(name);
                state.valueDepth = 0;
                state.maxValueDepth = DavXml::maxReplyDepth - state.depth;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --state.depth;
            if (!isDav)
                continue;
            if (name == u"response") {
                reportEntry();
                state.entry = Entry();
            } else if (name == u"propstat") {
                if (state.propstatSucceeded)
                    state.entry.acceptedProperties = std::exchange(state.pendingProperties, ListingProperties());
                else
                    state.pendingProperties.clear();
                state.propstatSucceeded = false;
                state.insidePropstat = false;
            } else if (name == u"prop") {
                state.insideProp = false;
            }
        }
    }
    if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
        qCWarning(lcLsColXmlParser) << "ERROR" << reader.errorString() << "at line" << reader.lineNumber() << "column"
                                    << reader.columnNumber();
        state.failed = true;
    }
    return !state.failed;
}

void LsColXMLParser::takeTextToken()
{
    State &state = *_state;
    QXmlStreamReader &reader = state.reader;
    if (state.text == State::Text::Property) {
        // Nested elements are kept as bare tags ("<name>", "</name>"); attributes, prefixes,
        // comments and processing instructions are dropped.
        if (reader.isCharacters()) {
            state.gathered += reader.text();
        } else if (reader.isStartElement()) {
            if (++state.valueDepth > state.maxValueDepth) {
                DavXml::raiseDepthError(reader);
                return;
            }
            state.gathered += u'<' + reader.name() + u'>';
        } else if (reader.isEndElement()) {
            if (state.valueDepth == 0) {
                endOfText();
                return;
            }
            state.gathered += u"</" + reader.name() + u'>';
            --state.valueDepth;
        }
        return;
    }
    // An href or a status is character data only.
    switch (reader.tokenType()) {
    case QXmlStreamReader::Characters:
    case QXmlStreamReader::EntityReference:
        state.gathered += reader.text();
        break;
    case QXmlStreamReader::StartElement:
        reader.raiseError(QStringLiteral("Expected character data."));
        break;
    case QXmlStreamReader::EndElement:
        endOfText();
        break;
    default:
        break;
    }
}

void LsColXMLParser::endOfText()
{
    State &state = *_state;
    --state.depth;
    const State::Text text = std::exchange(state.text, State::Text::None);
    const QString value = std::exchange(state.gathered, QString());
    switch (text) {
    case State::Text::Href:
        if (!takeHref(value, state.expectedPath, state.entry))
            state.failed = true;
        break;
    case State::Text::Status:
        state.propstatSucceeded = DavXml::isSuccessfulPropstatStatus(value);
        break;
    case State::Text::Property:
        takeKnownProperty(state.property, value, state.entry);
        if (state.pendingProperties.isEmpty())
            state.pendingProperties.reserve(state.propertyNames.size());
        state.pendingProperties.insert(state.property, value);
        break;
    case State::Text::None:
        break;
    }
}

void LsColXMLParser::reportEntry()
{
    State &state = *_state;
    const Entry &entry = state.entry;
    const QString &expectedPath = state.expectedPath;
    const bool isFolder
        = entry.hrefSeen && Utility::noTrailingSlashPath(entry.href) == Utility::noTrailingSlashPath(expectedPath);
    if (const QString problem = nameProblem(entry.hrefSeen, entry.href, expectedPath); !problem.isEmpty()) {
        qCWarning(lcLsColXmlParser) << "Skipping a listing entry:" << problem << entry.href;
    } else if (!entry.invalidName.isEmpty()) {
        // Decoded with replacement characters it would name another entry.
        qCWarning(lcLsColXmlParser) << "Skipping a listing entry whose name is not UTF-8:" << entry.invalidName;
        _hasReported = true;
        Q_EMIT invalidNameSkipped(entry.invalidName);
    } else if (isFolder && state.folderReported) {
        qCWarning(lcLsColXmlParser) << "Skipping a listing entry that names the folder again:" << entry.href;
    } else {
        state.folderReported = state.folderReported || isFolder;
        if (entry.isFolder)
            state.folders.append(entry.href);
        if (state.folderInfos && (entry.fileId || entry.size)) {
            ExtraFolderInfo &info = (*state.folderInfos)[entry.href];
            if (entry.fileId)
                info.fileId = *entry.fileId;
            if (entry.size)
                info.size = *entry.size;
        }
        QString reportedName = entry.href;
        if (reportedName.endsWith(u'/'))
            reportedName.chop(1);
        _hasReported = true;
        Q_EMIT directoryListingIterated(reportedName, entry.acceptedProperties);
    }
}

} // namespace Qiv

#include "moc_lscolxmlparser.cpp"
