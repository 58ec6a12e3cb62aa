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

/// The longest text a listing may hold in one piece: the gathered value of a property, an href or a
/// status, and any one run of character data or markup, which the XML reader holds whole until it
/// ends. Real values stay far below it (the longest, an href of a path of 4,096 bytes written with
/// percent escapes, has some 12 KiB); a whole listing may be far larger (see LsColJob).
constexpr qsizetype maxTextSize = 1024 * 1024;

/// Follows the bytes of a listing before the XML reader gets them, and refuses as soon as they
/// arrive a text or piece of markup longer than maxTextSize, a NUL byte (which no UTF-8 document
/// holds) and a document type declaration (whose entities could make a short text long).
class ListingByteCheck
{
public:
    /// False once the bytes so far hold something refused; errorString() then tells what.
    bool take(QByteArrayView bytes);
    [[nodiscard]] QString errorString() const { return _errorString; }

private:
    /// What the last bytes stand in: character data or a tag, the first bytes after a "<" that
    /// may open a comment or a CDATA section, or a comment, CDATA section or processing instruction,
    /// which may hold "<" until their end.
    enum class Within { Content, Opening, Comment, CData, Instruction };

    bool fail(const QString &errorString);
    /// Takes a byte after a "<" of the content: of an opening, a comment, a CDATA section or an
    /// instruction.
    bool takeMarkupByte(char byte);

    Within _within = Within::Content;
    /// Within an opening: the bytes after its "<" so far, and what they have begun to spell.
    qsizetype _opened = 0;
    QByteArrayView _opening;
    /// The last bytes of a comment, CDATA section or instruction, which tell its end.
    QByteArray _tail;
    /// The bytes since the "<" that began the current piece of markup and the text after it.
    qsizetype _run = 0;
    QString _errorString;
};

bool ListingByteCheck::fail(const QString &errorString)
{
    _errorString = errorString;
    return false;
}

bool ListingByteCheck::take(QByteArrayView bytes)
{
    if (!_errorString.isEmpty())
        return false;
    if (bytes.contains('\0'))
        return fail(QStringLiteral("A NUL byte: the listing is no UTF-8 document."));
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (_within == Within::Content) {
            const qsizetype open = bytes.indexOf('<', at);
            _run += (open < 0 ? bytes.size() : open) - at;
            if (_run > maxTextSize)
                break;
            if (open < 0)
                return true;
            _within = Within::Opening;
            _opened = 0;
            _run = 1;
            at = open + 1;
            continue;
        }
        ++_run;
        if (!takeMarkupByte(bytes[at++]))
            return false;
    }
    if (_run > maxTextSize)
        return fail(QStringLiteral("A text or markup of more than %1 bytes.").arg(maxTextSize));
    return true;
}

bool ListingByteCheck::takeMarkupByte(char byte)
{
    constexpr QByteArrayView commentStart = "!--";
    constexpr QByteArrayView cdataStart = "![CDATA[";
    if (_within == Within::Opening) {
        if (_opened == 0 && byte != '!') {
            // A processing instruction, or a start or end tag, which holds no "<".
            _within = byte == '?' ? Within::Instruction : Within::Content;
            _tail.clear();
            return true;
        }
        if (_opened == 1)
            _opening = byte == '-' ? commentStart : cdataStart;
        if (_opened > 0 && byte != _opening[_opened])
            return fail(QStringLiteral("A declaration, which no listing holds."));
        if (++_opened == _opening.size()) {
            _within = _opening == commentStart ? Within::Comment : Within::CData;
            _tail.clear();
        }
        return true;
    }
    const QByteArrayView end = _within == Within::Comment ? "-->" : _within == Within::CData ? "]]>" : "?>";
    _tail.append(byte);
    if (_tail.size() > end.size())
        _tail.remove(0, 1);
    if (_tail == end)
        _within = Within::Content;
    return true;
}

/// Whether the reader gets the byte at the end of what arrived only with what follows it: a ">",
/// which may end the root element, and XML white space.
bool isHeldBack(char byte)
{
    return byte == '>' || byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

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
    ListingByteCheck byteCheck;
    /// The end of what arrived that the reader has not been given yet, while the reader stands in
    /// the root element or before it: a last ">" and the white space after it. A reader that gets
    /// the end of the root element with nothing after it takes the document as complete, and would
    /// take no more.
    QByteArray held;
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
    State &state = *_state;
    if (state.failed)
        return false;
    if (piece.isEmpty())
        return true;
    if (!state.byteCheck.take(piece)) {
        qCWarning(lcLsColXmlParser) << "ERROR" << state.byteCheck.errorString();
        state.failed = true;
        return false;
    }
    QByteArray given = std::exchange(state.held, QByteArray()) + piece;
    qsizetype end = given.size();
    while (end > 0 && isHeldBack(given[end - 1]))
        --end;
    state.held = given.sliced(end);
    given.truncate(end);
    if (!given.isEmpty()) {
        state.reader.addData(given);
        if (!parsePending())
            return false;
    }
    // Inside a child of the root, the ">" held back closes that child at most: the root stays open.
    if (state.depth > 1 && !state.held.isEmpty()) {
        state.reader.addData(std::exchange(state.held, QByteArray()));
        return parsePending();
    }
    return true;
}

bool LsColXMLParser::finish()
{
    State &state = *_state;
    if (state.failed)
        return false;
    state.reader.addData(std::exchange(state.held, QByteArray()));
    if (!parsePending())
        return false;
    // The reply itself is not logged: a listing may be hundreds of megabytes.
    if (!state.ended) {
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
            if (state.gathered.size() > maxTextSize && !reader.hasError())
                reader.raiseError(QStringLiteral("A value of more than %1 characters.").arg(maxTextSize));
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
