// The parse of one folder's listing of many entries (200,000 by default): the reply body of the
// client's own listing request to the in-process test server model, parsed from memory in pieces of
// 16 KiB, as the listing job hands them on. Beside each other, in the same run, taken in turns,
// medians of five of the processor time of the parsing thread:
//  - a plain read of the bytes once (every "<" counted), the floor of any parse;
//  - the listing parser as a whole (QXmlStreamReader, its byte checks, entries, hrefs, properties,
//    signals);
//  - for each of three tokenizers, QXmlStreamReader, expat and libxml2's SAX2 push parser (which, as
//    the listing job needs, takes the pieces as they arrive), fed the same pieces:
//     - the tokens alone (names and namespaces of elements, the texts gathered into strings),
//     - the tokens turned into the listing's entries by one record builder, which does what the
//       listing parser does with its tokens (depths, hrefs decoded and checked, properties gathered
//       under shared names, the status of each propstat, file ids and sizes, an entry reported per
//       response), so that the tokenizers differ and nothing else does; the entries of every
//       tokenizer are checked to be those of the listing parser;
//  - the entries' modification times ("getlastmodified", one per entry) read as the listing's
//    reader reads them, beside Qt's RFC 2822 parser of the same texts, which went through the
//    time zone for each.
// Each line shows the load of the machine over its runs. The peak memory of each parse is the
// growth of the resident set of a child process of this program that gets the listing on its
// standard input and runs that parse once.
// Pin it to one core: taskset -c 3 benchlistingparse [entries, default 200000]
#include "account/account.h"
#include "jobs/dav/davxml.h"
#include "jobs/dav/lscoljob.h"
#include "jobs/dav/lscolxmlparser.h"
#include "result.h"
#include "servermodeltesthelpers.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QLoggingCategory>
#include <QProcess>
#include <QThread>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <expat.h>
#include <functional>
#include <libxml/parser.h>
#include <type_traits>
#include <unistd.h>

using namespace Qiv;
using namespace Qt::StringLiterals;

namespace {

constexpr int rounds = 5;
constexpr qsizetype pieceSize = 16 * 1024;
constexpr QStringView davNamespace = u"DAV:";
constexpr char peakOption[] = "--peak";

/// The reply body of the client's listing of a folder of `entries` files, and the folder's path.
std::pair<QByteArray, QString> listingBody(int entries)
{
    Testing::ServerModel model;
    for (int i = 0; i < entries; ++i)
        model.files().addFile(QStringLiteral("Big/file%1.txt").arg(i), 1024);
    const AccountPtr account = Account::create();
    account->setCapabilities(model.capabilities().toVariantMap());
    account->setServerVersion(
        model.capabilities()[QLatin1String("core")][QLatin1String("status")][QLatin1String("version")].toString());
    const QByteArray request
        = DavXml::propfindBody(LsColJob::defaultProperties(LsColJob::ChildFolder, account), DavXml::VuPrefix::Declared);
    const auto reply
        = TestHelpers::ModelClient(model).dav("PROPFIND", QStringLiteral("Big"), request, {{"Depth", "1"}});
    if (reply.status() != 207)
        qFatal("the listing failed: %d", reply.status());
    return {reply.body(), model.davPath(QStringLiteral("Big"))};
}

QList<QByteArray> pieces(const QByteArray &body)
{
    QList<QByteArray> result;
    for (qsizetype at = 0; at < body.size(); at += pieceSize)
        result.append(body.mid(at, pieceSize));
    return result;
}

/// The pieces of a listing read from the standard input, each allocated once at its final size.
QList<QByteArray> piecesFromStandardInput()
{
    QList<QByteArray> result;
    for (;;) {
        QByteArray piece(pieceSize, Qt::Uninitialized);
        qsizetype filled = 0;
        while (filled < pieceSize) {
            const ssize_t got = ::read(STDIN_FILENO, piece.data() + filled, size_t(pieceSize - filled));
            if (got < 0)
                qFatal("cannot read the listing from the standard input");
            if (got == 0)
                break;
            filled += got;
        }
        if (filled == 0)
            return result;
        piece.truncate(filled);
        result.append(piece);
    }
}

/// The processor time of this thread, in milliseconds: on a loaded machine it counts the work, not
/// the waits for a core.
double threadMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double loadAverage()
{
    double load = 0;
    return getloadavg(&load, 1) == 1 ? load : -1;
}

/// The median of the runs of one measure in milliseconds, and the least and most load seen beside them.
struct Figure
{
    double ms = 0;
    double leastLoad = 0;
    double mostLoad = 0;
};

/// Runs each measure `rounds` times, in turns (one run of each, then the next round) so that a change
/// of the load meets all of them. Each run returns a count that must not be 0.
QList<Figure> medians(const QList<std::function<qint64()>> &measures)
{
    QList<QList<double>> times(measures.size());
    QList<QList<double>> loads(measures.size());
    for (int round = 0; round < rounds; ++round) {
        for (qsizetype i = 0; i < measures.size(); ++i) {
            const double start = threadMs();
            if (measures[i]() == 0)
                qFatal("a run saw nothing");
            times[i].append(threadMs() - start);
            loads[i].append(loadAverage());
        }
    }
    QList<Figure> figures;
    for (qsizetype i = 0; i < measures.size(); ++i) {
        std::sort(times[i].begin(), times[i].end());
        const auto [least, most] = std::minmax_element(loads[i].cbegin(), loads[i].cend());
        figures.append({times[i][rounds / 2], *least, *most});
    }
    return figures;
}

/// Whether a name from a tokenizer is the given one, compared in the tokenizer's own encoding, as a
/// parser on that tokenizer would compare it.
bool isName(QAnyStringView name, QLatin1StringView ascii)
{
    return name.visit([ascii](auto view) {
        if constexpr (std::is_same_v<decltype(view), QStringView>)
            return view == ascii;
        else
            return view.size() == ascii.size() && std::memcmp(view.data(), ascii.data(), size_t(ascii.size())) == 0;
    });
}

/// What a tokenizer hands on. A sink takes start(isDav, localName), text(text) for character data
/// (a view of the reader's text, or a string a UTF-8 tokenizer made of its runs) and end(isDav,
/// localName); a sink that has failed() ends the parse.

/// The sink of the tokens alone: texts gathered into a string per element, as every parse needs.
class TokenCount
{
public:
    void start(bool isDav, QAnyStringView name) { _count += isDav && isName(name, "href"_L1) ? 2 : 1; }
    void text(QStringView text) { _gathered += text; }
    void text(const QString &text) { _gathered += text; }
    void end(bool isDav, QAnyStringView name)
    {
        _count += isDav && !_gathered.isEmpty() && isName(name, "href"_L1) ? 1 : 0;
        _gathered.clear();
    }
    [[nodiscard]] bool failed() const { return false; }
    [[nodiscard]] qint64 count() const { return _count; }

private:
    qint64 _count = 0;
    QString _gathered;
};

/// A digest of reported entries: their names and properties in order, so that two parses can be
/// compared.
struct EntryDigest
{
    qint64 entries = 0;
    size_t hash = 0;

    void take(const QString &name, const ListingProperties &properties)
    {
        ++entries;
        hash = qHash(name, hash);
        for (auto it = properties.cbegin(); it != properties.cend(); ++it)
            hash = qHash(it.value(), qHash(it.key(), hash));
    }
};

/// The entries of a listing built from its tokens, the way the listing parser builds them.
class RecordBuilder
{
public:
    RecordBuilder(QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath, EntryDigest *digest)
        : _folderInfos(folderInfos)
        , _expectedPath(Utility::noTrailingSlashPath(expectedPath))
        , _childPrefix(Utility::trailingSlashPath(_expectedPath))
        , _digest(digest)
    {
    }

    void start(bool isDav, QAnyStringView name);
    void text(QStringView text)
    {
        if (_text != Text::None)
            _gathered += text;
    }
    void text(const QString &text)
    {
        if (_text != Text::None)
            _gathered += text;
    }
    void end(bool isDav, QAnyStringView name);
    [[nodiscard]] bool failed() const { return _failed; }
    [[nodiscard]] bool finished() const { return _multistatusSeen && _depth == 0 && !_failed; }
    [[nodiscard]] qsizetype folders() const { return _folders.size(); }

private:
    enum class Text { None, Href, Status, Property };
    struct Entry
    {
        QString href;
        bool isFolder = false;
        Optional<QByteArray> fileId;
        Optional<qint64> size;
        ListingProperties acceptedProperties;
    };

    void endOfText();
    void takeHref(const QString &text);
    void reportEntry();
    QString propertyName(QAnyStringView name);

    QHash<QString, ExtraFolderInfo> *_folderInfos;
    QString _expectedPath;
    QString _childPrefix;
    EntryDigest *_digest;
    QStringList _folders;
    Entry _entry;
    ListingProperties _pendingProperties;
    bool _insidePropstat = false;
    bool _insideProp = false;
    bool _propstatSucceeded = false;
    bool _multistatusSeen = false;
    bool _folderReported = false;
    bool _failed = false;
    int _depth = 0;
    Text _text = Text::None;
    QString _gathered;
    QString _property;
    int _valueDepth = 0;
    int _maxValueDepth = 0;
    QList<QString> _propertyNames;
    QList<QByteArray> _propertyNamesUtf8;
};

void RecordBuilder::start(bool isDav, QAnyStringView name)
{
    if (_text == Text::Property) {
        _failed = ++_valueDepth > _maxValueDepth;
        _gathered += u'<' + name.toString() + u'>';
        return;
    }
    if (_text != Text::None || ++_depth > DavXml::maxReplyDepth) {
        _failed = true;
        return;
    }
    if (isDav && isName(name, "href"_L1)) {
        _text = Text::Href;
    } else if (isDav && isName(name, "prop"_L1)) {
        _insideProp = true;
    } else if (isDav && isName(name, "propstat"_L1)) {
        _insidePropstat = true;
    } else if (isDav && isName(name, "status"_L1) && _insidePropstat) {
        _text = Text::Status;
    } else if (isDav && isName(name, "multistatus"_L1)) {
        _multistatusSeen = true;
    } else if (isDav && isName(name, "response"_L1)) {
    } else if (_insidePropstat && _insideProp) {
        _text = Text::Property;
        _property = propertyName(name);
        _valueDepth = 0;
        _maxValueDepth = DavXml::maxReplyDepth - _depth;
    }
}

void RecordBuilder::end(bool isDav, QAnyStringView name)
{
    if (_text == Text::Property && _valueDepth > 0) {
        _gathered += u"</" + name.toString() + u'>';
        --_valueDepth;
        return;
    }
    if (_text != Text::None) {
        endOfText();
        return;
    }
    --_depth;
    if (!isDav)
        return;
    if (isName(name, "response"_L1)) {
        reportEntry();
        _entry = Entry();
    } else if (isName(name, "propstat"_L1)) {
        if (_propstatSucceeded)
            _entry.acceptedProperties = std::exchange(_pendingProperties, ListingProperties());
        else
            _pendingProperties.clear();
        _propstatSucceeded = false;
        _insidePropstat = false;
    } else if (isName(name, "prop"_L1)) {
        _insideProp = false;
    }
}

void RecordBuilder::endOfText()
{
    --_depth;
    const QString value = std::exchange(_gathered, QString());
    switch (std::exchange(_text, Text::None)) {
    case Text::Href:
        takeHref(value);
        break;
    case Text::Status:
        _propstatSucceeded = DavXml::isSuccessfulPropstatStatus(value);
        break;
    case Text::Property:
        if (_property == u"resourcetype") {
            _entry.isFolder = value.contains(u"collection");
        } else if (_property == u"fileid") {
            _entry.fileId = value.toUtf8();
        } else if (_property == u"size") {
            bool isNumber = false;
            if (const qint64 size = value.toLongLong(&isNumber); isNumber)
                _entry.size = size;
        }
        if (_pendingProperties.isEmpty())
            _pendingProperties.reserve(_propertyNames.size());
        _pendingProperties.insert(_property, value);
        break;
    case Text::None:
        break;
    }
}

void RecordBuilder::takeHref(const QString &text)
{
    // The listing of this benchmark names plain paths only: whatever would need a decode fails it.
    const QString path = Utility::noTrailingSlashPath(text);
    const bool plain = !text.contains(u'%') && !text.contains(u"//") && !text.contains(u"/./")
        && !text.contains(u"/../") && !text.endsWith(u"/.") && !text.endsWith(u"/..") && !text.startsWith(u"./")
        && !text.startsWith(u"../") && text != u"." && text != u"..";
    const QStringView child = QStringView(path).mid(_childPrefix.size());
    _failed = !plain
        || (path != _expectedPath && (!path.startsWith(_childPrefix) || child.isEmpty() || child.contains(u'/')));
    _entry.href = text;
}

void RecordBuilder::reportEntry()
{
    const bool isFolder = Utility::noTrailingSlashPath(_entry.href) == _expectedPath;
    if (_entry.href.isEmpty() || _entry.href.contains(QChar::Null) || (isFolder && _folderReported)) {
        _failed = true;
        return;
    }
    _folderReported = _folderReported || isFolder;
    if (_entry.isFolder)
        _folders.append(_entry.href);
    if (_folderInfos && (_entry.fileId || _entry.size)) {
        ExtraFolderInfo &info = (*_folderInfos)[_entry.href];
        if (_entry.fileId)
            info.fileId = *_entry.fileId;
        if (_entry.size)
            info.size = *_entry.size;
    }
    QString reportedName = _entry.href;
    if (reportedName.endsWith(u'/'))
        reportedName.chop(1);
    _digest->take(reportedName, _entry.acceptedProperties);
}

QString RecordBuilder::propertyName(QAnyStringView name)
{
    // Compared in the tokenizer's own encoding; a listing asks for a few dozen properties at most.
    for (qsizetype i = 0; i < _propertyNames.size(); ++i) {
        const bool same = name.visit([this, i](auto view) {
            if constexpr (std::is_same_v<decltype(view), QStringView>)
                return view == _propertyNames[i];
            else
                return QByteArrayView(view.data(), view.size()) == QByteArrayView(_propertyNamesUtf8[i]);
        });
        if (same)
            return _propertyNames[i];
    }
    _propertyNames.append(name.toString());
    _propertyNamesUtf8.append(_propertyNames.last().toUtf8());
    return _propertyNames.last();
}

template<typename Sink>
void streamReaderParse(const QList<QByteArray> &body, Sink &sink)
{
    QXmlStreamReader reader;
    reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), davNamespace.toString()));
    for (const QByteArray &piece : body) {
        reader.addData(piece);
        for (auto token = reader.readNext(); token != QXmlStreamReader::Invalid && !sink.failed();
             token = reader.readNext()) {
            if (token == QXmlStreamReader::StartElement)
                sink.start(reader.namespaceUri() == davNamespace, reader.name());
            else if (token == QXmlStreamReader::Characters)
                sink.text(reader.text());
            else if (token == QXmlStreamReader::EndElement)
                sink.end(reader.namespaceUri() == davNamespace, reader.name());
        }
        if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
            qFatal("QXmlStreamReader: %s", qPrintable(reader.errorString()));
    }
}

/// Character data as a UTF-8 tokenizer hands it on, in runs that may split a text anywhere: gathered
/// and made a string once, before the next element starts or ends.
class Utf8Text
{
public:
    void append(const char *text, int length) { _gathered.append(text, length); }
    template<typename Sink>
    void flushTo(Sink &sink)
    {
        if (_gathered.isEmpty())
            return;
        sink.text(QString::fromUtf8(_gathered));
        _gathered.clear();
    }

private:
    QByteArray _gathered;
};

/// Expat's names, "namespace\nlocal name", as a tokenizer hands them on.
template<typename Sink>
void handExpatName(Sink &sink, const XML_Char *name, bool isStart)
{
    const char *separator = std::strchr(name, '\n');
    const bool isDav = separator && separator - name == 4 && std::memcmp(name, "DAV:", 4) == 0;
    const QUtf8StringView localName(separator ? separator + 1 : name);
    if (isStart)
        sink.start(isDav, localName);
    else
        sink.end(isDav, localName);
}

template<typename Sink>
struct ExpatContext
{
    XML_Parser parser;
    Sink &sink;
    Utf8Text text;

    static ExpatContext &of(void *data) { return *static_cast<ExpatContext *>(data); }
    void stopOnFailure()
    {
        if (sink.failed())
            XML_StopParser(parser, XML_FALSE);
    }
    static void XMLCALL start(void *data, const XML_Char *name, const XML_Char **)
    {
        ExpatContext &context = of(data);
        context.text.flushTo(context.sink);
        handExpatName(context.sink, name, true);
        context.stopOnFailure();
    }
    static void XMLCALL end(void *data, const XML_Char *name)
    {
        ExpatContext &context = of(data);
        context.text.flushTo(context.sink);
        handExpatName(context.sink, name, false);
        context.stopOnFailure();
    }
    static void XMLCALL characters(void *data, const XML_Char *text, int length) { of(data).text.append(text, length); }
    // A listing declares no entities: one that does is refused.
    static void XMLCALL entityDeclaration(void *data, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
        const XML_Char *, const XML_Char *, const XML_Char *)
    {
        XML_StopParser(of(data).parser, XML_FALSE);
    }
};

template<typename Sink>
void expatParse(const QList<QByteArray> &body, Sink &sink)
{
    using Context = ExpatContext<Sink>;
    Context context {XML_ParserCreateNS(nullptr, '\n'), sink, {}};
    XML_SetUserData(context.parser, &context);
    XML_SetElementHandler(context.parser, &Context::start, &Context::end);
    XML_SetCharacterDataHandler(context.parser, &Context::characters);
    XML_SetEntityDeclHandler(context.parser, &Context::entityDeclaration);
    for (const QByteArray &piece : body) {
        if (XML_Parse(context.parser, piece.constData(), int(piece.size()), XML_FALSE) != XML_STATUS_OK)
            qFatal("expat: %s", XML_ErrorString(XML_GetErrorCode(context.parser)));
    }
    if (XML_Parse(context.parser, nullptr, 0, XML_TRUE) != XML_STATUS_OK)
        qFatal("expat: %s", XML_ErrorString(XML_GetErrorCode(context.parser)));
    XML_ParserFree(context.parser);
}

template<typename Sink>
struct Libxml2Context
{
    xmlParserCtxtPtr parser = nullptr;
    Sink &sink;
    Utf8Text text;

    static Libxml2Context &of(void *data) { return *static_cast<Libxml2Context *>(data); }
    static QUtf8StringView view(const xmlChar *text) { return QUtf8StringView(reinterpret_cast<const char *>(text)); }
    static bool isDav(const xmlChar *uri)
    {
        return uri && std::strcmp(reinterpret_cast<const char *>(uri), "DAV:") == 0;
    }
    void stopOnFailure()
    {
        if (sink.failed())
            xmlStopParser(parser);
    }
    static void start(void *data, const xmlChar *localName, const xmlChar *, const xmlChar *uri, int, const xmlChar **,
        int, int, const xmlChar **)
    {
        Libxml2Context &context = of(data);
        context.text.flushTo(context.sink);
        context.sink.start(isDav(uri), view(localName));
        context.stopOnFailure();
    }
    static void end(void *data, const xmlChar *localName, const xmlChar *, const xmlChar *uri)
    {
        Libxml2Context &context = of(data);
        context.text.flushTo(context.sink);
        context.sink.end(isDav(uri), view(localName));
        context.stopOnFailure();
    }
    static void characters(void *data, const xmlChar *text, int length)
    {
        of(data).text.append(reinterpret_cast<const char *>(text), length);
    }
    // A listing has no document type declaration: one that comes is refused.
    static void documentType(void *data, const xmlChar *, const xmlChar *, const xmlChar *)
    {
        xmlStopParser(of(data).parser);
    }
};

template<typename Sink>
void libxml2Parse(const QList<QByteArray> &body, Sink &sink)
{
    using Context = Libxml2Context<Sink>;
    Context context {nullptr, sink, {}};
    xmlSAXHandler handler {};
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = &Context::start;
    handler.endElementNs = &Context::end;
    handler.characters = &Context::characters;
    handler.ignorableWhitespace = &Context::characters;
    handler.internalSubset = &Context::documentType;
    context.parser = xmlCreatePushParserCtxt(&handler, &context, nullptr, 0, nullptr);
    xmlCtxtUseOptions(context.parser, XML_PARSE_NONET);
    for (const QByteArray &piece : body) {
        if (xmlParseChunk(context.parser, piece.constData(), int(piece.size()), 0) != 0)
            qFatal("libxml2 refused the listing");
    }
    if (xmlParseChunk(context.parser, nullptr, 0, 1) != 0 || !context.parser->wellFormed)
        qFatal("libxml2 refused the listing");
    xmlFreeParserCtxt(context.parser);
}

using Tokenizer = std::function<void(const QList<QByteArray> &, TokenCount &)>;
using Builder = std::function<void(const QList<QByteArray> &, RecordBuilder &)>;

qint64 tokens(const QList<QByteArray> &body, const Tokenizer &tokenizer)
{
    TokenCount count;
    tokenizer(body, count);
    return count.count();
}

/// The entries built from a tokenizer's tokens; their digest is compared with the listing parser's.
EntryDigest builtEntries(const QList<QByteArray> &body, const QString &folderPath, const Builder &tokenizer)
{
    QHash<QString, ExtraFolderInfo> infos;
    EntryDigest digest;
    RecordBuilder builder(&infos, folderPath, &digest);
    tokenizer(body, builder);
    if (!builder.finished() || infos.isEmpty())
        qFatal("the record builder refused the listing");
    digest.hash = qHash(builder.folders(), qHash(infos.size(), digest.hash));
    return digest;
}

EntryDigest listingParser(const QList<QByteArray> &body, const QString &folderPath)
{
    LsColXMLParser parser;
    QHash<QString, ExtraFolderInfo> infos;
    EntryDigest digest;
    qsizetype folders = 0;
    QObject::connect(&parser, &LsColXMLParser::directoryListingIterated,
        [&digest](const QString &name, const ListingProperties &properties) { digest.take(name, properties); });
    QObject::connect(&parser, &LsColXMLParser::directoryListingSubfolders,
        [&folders](const QStringList &items) { folders = items.size(); });
    parser.start(&infos, folderPath);
    for (const QByteArray &piece : body) {
        if (!parser.addData(piece))
            qFatal("the listing parser refused the listing");
    }
    if (!parser.finish())
        qFatal("the listing parser refused the listing");
    digest.hash = qHash(folders, qHash(infos.size(), digest.hash));
    return digest;
}

/// One "getlastmodified" text per entry, each a second apart.
QStringList modificationTimes(int entries)
{
    QStringList times;
    const QDateTime first = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    for (int i = 0; i < entries; ++i)
        times.append(QLocale::c().toString(first.addSecs(i), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")));
    return times;
}

/// A time read by Qt's RFC 2822 parser, which knows numeric zones only.
QDateTime qtRfc2822Time(QString time)
{
    time.replace(QStringLiteral("GMT"), QStringLiteral("+0000"));
    return QDateTime::fromString(time, Qt::RFC2822Date);
}

/// The sum of the times read, in seconds since the epoch, so that no read goes unused.
qint64 readTimes(const QStringList &times, const std::function<QDateTime(const QString &)> &read)
{
    qint64 sum = 0;
    for (const QString &time : times)
        sum += read(time).toSecsSinceEpoch();
    return sum;
}

/// A parse measured for time and peak memory.
struct Parse
{
    const char *name;
    std::function<qint64(const QList<QByteArray> &, const QString &)> run;
};

QList<Parse> parses()
{
    const Tokenizer qtTokens = &streamReaderParse<TokenCount>;
    const Tokenizer expatTokens = &expatParse<TokenCount>;
    const Tokenizer libxml2Tokens = &libxml2Parse<TokenCount>;
    const Builder qtEntries = &streamReaderParse<RecordBuilder>;
    const Builder expatEntries = &expatParse<RecordBuilder>;
    const Builder libxml2Entries = &libxml2Parse<RecordBuilder>;
    const auto tokensOf = [](Tokenizer tokenizer) {
        return [tokenizer](const QList<QByteArray> &body, const QString &) { return tokens(body, tokenizer); };
    };
    const auto entriesOf = [](Builder builder) {
        return [builder](const QList<QByteArray> &body, const QString &folderPath) {
            return builtEntries(body, folderPath, builder).entries;
        };
    };
    return {
        {"the listing parser (QXmlStreamReader)",
            [](const QList<QByteArray> &body, const QString &folderPath) {
                return listingParser(body, folderPath).entries;
            }},
        {"QXmlStreamReader: tokens alone", tokensOf(qtTokens)},
        {"QXmlStreamReader: tokens and records", entriesOf(qtEntries)},
        {"expat: tokens alone", tokensOf(expatTokens)},
        {"expat: tokens and records", entriesOf(expatEntries)},
        {"libxml2 SAX2 push: tokens alone", tokensOf(libxml2Tokens)},
        {"libxml2 SAX2 push: tokens and records", entriesOf(libxml2Entries)},
    };
}

/// The KiB of a line of /proc/self/status, such as "VmHWM:".
qint64 statusKiB(QByteArrayView field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

/// In the child: runs one parse of the listing on the standard input and prints the growth of the
/// resident set over it, in KiB.
int printPeak(int parse, const QString &folderPath)
{
    const QList<QByteArray> body = piecesFromStandardInput();
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // "5" starts the peak of the resident set anew at the current size.
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        qFatal("cannot reset the peak of the resident set");
    clear.close();
    const qint64 before = statusKiB("VmRSS:");
    const QList<Parse> measured = parses();
    if (parse < 0 || parse >= measured.size() || measured[parse].run(body, folderPath) == 0)
        qFatal("a run saw nothing");
    std::printf("%lld\n", statusKiB("VmHWM:") - before);
    return 0;
}

/// The peak memory of one parse in KiB, measured in a child process.
qint64 peakKiB(int parse, const QByteArray &xml, const QString &folderPath)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(
        QCoreApplication::applicationFilePath(), {QString::fromLatin1(peakOption), QString::number(parse), folderPath});
    child.write(xml);
    child.closeWriteChannel();
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        qFatal("the child measuring the peak memory failed");
    return child.readAllStandardOutput().trimmed().toLongLong();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false\nqt.*=false"));
    if (argc == 4 && std::strcmp(argv[1], peakOption) == 0)
        return printPeak(std::atoi(argv[2]), QString::fromUtf8(argv[3]));
    const int entries = argc > 1 ? std::atoi(argv[1]) : 200000;
    if (entries <= 0) {
        std::fprintf(stderr, "usage: %s [entries]\n", argv[0]);
        return 2;
    }
    const auto listing = listingBody(entries);
    const QByteArray &xml = listing.first;
    const QString &folderPath = listing.second;
    const QList<QByteArray> body = pieces(xml);
    const QStringList times = modificationTimes(entries);
    cpu_set_t cores;
    const int pinnedTo = sched_getaffinity(0, sizeof(cores), &cores) == 0 ? CPU_COUNT(&cores) : -1;
    std::printf("listing of %d entries: %lld bytes in %lld pieces of %lld bytes; load %.1f on %d cores, this "
                "process on %d; processor time of the parsing thread, medians of %d taken in turns:\n",
        entries, qint64(xml.size()), qint64(body.size()), qint64(pieceSize), loadAverage(), QThread::idealThreadCount(),
        pinnedTo, rounds);

    const EntryDigest expected = listingParser(body, folderPath);
    if (builtEntries(body, folderPath, &streamReaderParse<RecordBuilder>).hash != expected.hash
        || builtEntries(body, folderPath, &expatParse<RecordBuilder>).hash != expected.hash
        || builtEntries(body, folderPath, &libxml2Parse<RecordBuilder>).hash != expected.hash)
        qFatal("a record builder made other entries than the listing parser");
    const qint64 elements = tokens(body, &streamReaderParse<TokenCount>);
    if (tokens(body, &expatParse<TokenCount>) != elements || tokens(body, &libxml2Parse<TokenCount>) != elements)
        qFatal("the tokenizers saw different documents");

    const QList<Parse> measured = parses();
    QList<std::function<qint64()>> measures {[&] {
        qint64 opens = 0;
        for (const QByteArray &piece : body)
            opens += std::count(piece.cbegin(), piece.cend(), '<');
        return opens;
    }};
    for (const Parse &parse : measured)
        measures.append([&] { return parse.run(body, folderPath); });
    measures.append([&] { return readTimes(times, &DavXml::parseHttpDate); });
    measures.append([&] { return readTimes(times, &qtRfc2822Time); });
    const QList<Figure> figures = medians(measures);

    const Figure &read = figures[0];
    std::printf("%-42s %9s %9s %9s %11s  %s\n", "", "ms", "MB/s", "× parser", "peak MiB", "load");
    const auto row = [&](const char *what, const Figure &figure, qint64 peak) {
        std::printf("%-42s %9.1f %9.1f %9.2f %11s  %.1f–%.1f\n", what, figure.ms, double(xml.size()) / 1e3 / figure.ms,
            figure.ms / figures[1].ms, peak < 0 ? "" : qPrintable(QString::number(double(peak) / 1024, 'f', 1)),
            figure.leastLoad, figure.mostLoad);
    };
    row("read the bytes once", read, -1);
    QList<qint64> peaks;
    for (qsizetype i = 0; i < measured.size(); ++i)
        peaks.append(peakKiB(int(i), xml, folderPath));
    for (qsizetype i = 0; i < measured.size(); ++i)
        row(measured[i].name, figures[i + 1], peaks[i]);

    // The share of the tokens in each parse, and what is left for the records, which no tokenizer
    // takes away.
    const double parser = figures[1].ms;
    const char *const tokenizers[] = {"QXmlStreamReader", "expat", "libxml2 SAX2 push"};
    for (int i = 0; i < 3; ++i) {
        const double tokensMs = figures[2 + 2 * i].ms;
        const double wholeMs = figures[3 + 2 * i].ms;
        std::printf("%s: its tokens %.0f %% of its parse, the records %.1f ms; its parse %.2f of the listing "
                    "parser's, its tokens %.2f of QXmlStreamReader's\n",
            tokenizers[i], 100 * tokensMs / wholeMs, wholeMs - tokensMs, wholeMs / parser, tokensMs / figures[2].ms);
    }
    std::printf("the listing parser outside QXmlStreamReader's tokens: %.1f ms, %.0f %% (its byte checks and records); "
                "with free tokens it would take %.2f of its time\n",
        parser - figures[2].ms, 100 * (parser - figures[2].ms) / parser, (parser - figures[2].ms) / parser);

    const double ownTimes = figures[figures.size() - 2].ms;
    const double qtTimes = figures.last().ms;
    if (readTimes(times, &DavXml::parseHttpDate) != readTimes(times, &qtRfc2822Time))
        qFatal("the readers of the times disagree");
    std::printf("modification times of the entries: %.1f ms, %.0f ns each; Qt's RFC 2822 parser of the same %.1f ms, "
                "%.0f ns each: %.2f of its time (load %.1f–%.1f)\n",
        ownTimes, ownTimes * 1e6 / entries, qtTimes, qtTimes * 1e6 / entries, ownTimes / qtTimes,
        figures.last().leastLoad, figures.last().mostLoad);
    std::printf("load after: %.1f\n", loadAverage());
    return 0;
}
