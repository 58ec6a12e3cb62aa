// The parse of one folder's listing of many entries (200,000 by default): the reply body of the
// client's own listing request to the in-process test server model, parsed from memory in pieces of
// 16 KiB, as the listing job hands them on. Beside each other, in the same run, medians of three of
// the processor time of the parsing thread:
//  - a plain read of the bytes once (every "<" counted), the floor of any parse;
//  - the tokens alone as the listing parser takes them from QXmlStreamReader (names and namespaces
//    of elements, the texts gathered into strings), without the entries built from them;
//  - the same tokens from expat, its texts gathered as UTF-8 and made strings once per element;
//  - the same tokens from libxml2's reader, which pulls the same pieces through a read callback (the
//    job, which gets its pieces as they arrive, could not hand them on that way);
//  - the listing parser as a whole (entries, hrefs, properties, signals),
//  - the entries' modification times ("getlastmodified", one per entry) read as the listing's
//    reader reads them, beside Qt's RFC 2822 parser of the same texts, which went through the
//    time zone for each,
// and what the parser would take with expat's tokens instead of QXmlStreamReader's, projected from
// these figures, beside the time the parser spends outside its tokens, which no tokenizer takes
// away. The load of the machine is printed beside them.
// Usage: benchlistingparse [entries, default 200000]
#include "account/account.h"
#include "jobs/dav/davxml.h"
#include "jobs/dav/lscoljob.h"
#include "jobs/dav/lscolxmlparser.h"
#include "servermodeltesthelpers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QLoggingCategory>
#include <QThread>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <expat.h>
#include <functional>
#include <libxml/xmlreader.h>

using namespace Qiv;

namespace {

constexpr int rounds = 3;
constexpr qsizetype pieceSize = 16 * 1024;
constexpr QStringView davNamespace = u"DAV:";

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

/// The processor time of this thread, in milliseconds: on a loaded machine it counts the work, not
/// the waits for a core.
double threadMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

/// The median of three runs of each measure, in milliseconds of processor time, taken in turns (one
/// run of each, three times) so that a change of the load meets all of them. Each run returns a count
/// that must not be 0.
QList<double> medianMs(const QList<std::function<qint64()>> &measures)
{
    QList<QList<double>> times(measures.size());
    for (int round = 0; round < rounds; ++round) {
        for (qsizetype i = 0; i < measures.size(); ++i) {
            const double start = threadMs();
            if (measures[i]() == 0)
                qFatal("a run saw nothing");
            times[i].append(threadMs() - start);
        }
    }
    QList<double> medians;
    for (QList<double> &measure : times) {
        std::sort(measure.begin(), measure.end());
        medians.append(measure[rounds / 2]);
    }
    return medians;
}

qint64 readOnce(const QList<QByteArray> &body)
{
    qint64 opens = 0;
    for (const QByteArray &piece : body)
        opens += std::count(piece.cbegin(), piece.cend(), '<');
    return opens;
}

/// The tokens of QXmlStreamReader as the listing parser reads them; the number of elements.
qint64 streamReaderTokens(const QList<QByteArray> &body)
{
    QXmlStreamReader reader;
    reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), davNamespace.toString()));
    qint64 elements = 0;
    QString gathered;
    for (const QByteArray &piece : body) {
        reader.addData(piece);
        for (auto token = reader.readNext(); token != QXmlStreamReader::Invalid; token = reader.readNext()) {
            if (token == QXmlStreamReader::StartElement) {
                elements += reader.namespaceUri() == davNamespace && reader.name() == u"href" ? 2 : 1;
            } else if (token == QXmlStreamReader::Characters) {
                gathered += reader.text();
            } else if (token == QXmlStreamReader::EndElement) {
                elements += gathered.size() > 0 && reader.name() == u"href" ? 1 : 0;
                gathered.clear();
            }
        }
        if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
            qFatal("QXmlStreamReader: %s", qPrintable(reader.errorString()));
    }
    return elements;
}

/// The same tokens from expat: names as "namespace\nlocal name", texts gathered as UTF-8 and made a
/// string at the end of their element.
struct ExpatTokens
{
    XML_Parser parser = nullptr;
    qint64 elements = 0;
    QByteArray gathered;
    QString text;

    static bool isDavHref(const XML_Char *name) { return std::strcmp(name, "DAV:\nhref") == 0; }
    static void XMLCALL start(void *data, const XML_Char *name, const XML_Char **)
    {
        static_cast<ExpatTokens *>(data)->elements += isDavHref(name) ? 2 : 1;
    }
    static void XMLCALL end(void *data, const XML_Char *name)
    {
        auto &tokens = *static_cast<ExpatTokens *>(data);
        tokens.text = QString::fromUtf8(tokens.gathered);
        tokens.elements += tokens.text.size() > 0 && isDavHref(name) ? 1 : 0;
        tokens.gathered.clear();
    }
    static void XMLCALL characters(void *data, const XML_Char *text, int length)
    {
        static_cast<ExpatTokens *>(data)->gathered.append(text, length);
    }
    static void XMLCALL entityDeclaration(void *data, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
        const XML_Char *, const XML_Char *, const XML_Char *)
    {
        XML_StopParser(static_cast<ExpatTokens *>(data)->parser, XML_FALSE);
    }
};

qint64 expatTokens(const QList<QByteArray> &body)
{
    const XML_Parser parser = XML_ParserCreateNS(nullptr, '\n');
    ExpatTokens tokens;
    tokens.parser = parser;
    XML_SetUserData(parser, &tokens);
    XML_SetElementHandler(parser, &ExpatTokens::start, &ExpatTokens::end);
    XML_SetCharacterDataHandler(parser, &ExpatTokens::characters);
    XML_SetEntityDeclHandler(parser, &ExpatTokens::entityDeclaration);
    for (const QByteArray &piece : body) {
        if (XML_Parse(parser, piece.constData(), int(piece.size()), XML_FALSE) != XML_STATUS_OK)
            qFatal("expat: %s", XML_ErrorString(XML_GetErrorCode(parser)));
    }
    if (XML_Parse(parser, nullptr, 0, XML_TRUE) != XML_STATUS_OK)
        qFatal("expat: %s", XML_ErrorString(XML_GetErrorCode(parser)));
    XML_ParserFree(parser);
    return tokens.elements;
}

/// The same tokens from libxml2's reader, which takes the pieces through its read callback, each
/// in as many reads as its buffer asks for.
struct ReaderInput
{
    const QList<QByteArray> &body;
    qsizetype piece = 0;
    qsizetype at = 0;

    static int read(void *context, char *buffer, int length)
    {
        auto &input = *static_cast<ReaderInput *>(context);
        if (input.piece == input.body.size())
            return 0;
        const QByteArray &piece = input.body[input.piece];
        const qsizetype taken = std::min<qsizetype>(length, piece.size() - input.at);
        std::memcpy(buffer, piece.constData() + input.at, taken);
        input.at += taken;
        if (input.at == piece.size()) {
            ++input.piece;
            input.at = 0;
        }
        return int(taken);
    }
};

qint64 libxml2ReaderTokens(const QList<QByteArray> &body)
{
    ReaderInput input {body};
    const xmlTextReaderPtr reader
        = xmlReaderForIO(&ReaderInput::read, nullptr, &input, nullptr, "UTF-8", XML_PARSE_NONET);
    qint64 elements = 0;
    QByteArray gathered;
    QString text;
    const auto isDavHref = [reader] {
        return std::strcmp(reinterpret_cast<const char *>(xmlTextReaderConstLocalName(reader)), "href") == 0
            && xmlTextReaderConstNamespaceUri(reader)
            && std::strcmp(reinterpret_cast<const char *>(xmlTextReaderConstNamespaceUri(reader)), "DAV:") == 0;
    };
    int status = 0;
    while ((status = xmlTextReaderRead(reader)) == 1) {
        switch (xmlTextReaderNodeType(reader)) {
        case XML_READER_TYPE_ELEMENT:
            elements += isDavHref() ? 2 : 1;
            if (!xmlTextReaderIsEmptyElement(reader))
                break;
            [[fallthrough]];
        case XML_READER_TYPE_END_ELEMENT:
            text = QString::fromUtf8(gathered);
            elements += text.size() > 0 && isDavHref() ? 1 : 0;
            gathered.clear();
            break;
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
            gathered.append(reinterpret_cast<const char *>(xmlTextReaderConstValue(reader)));
            break;
        default:
            break;
        }
    }
    xmlFreeTextReader(reader);
    if (status != 0)
        qFatal("libxml2's reader refused the listing");
    return elements;
}

qint64 listingParser(const QList<QByteArray> &body, const QString &folderPath)
{
    LsColXMLParser parser;
    QHash<QString, ExtraFolderInfo> infos;
    qint64 entries = 0;
    QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, [&entries] { ++entries; });
    parser.start(&infos, folderPath);
    for (const QByteArray &piece : body) {
        if (!parser.addData(piece))
            qFatal("the listing parser refused the listing");
    }
    if (!parser.finish())
        qFatal("the listing parser refused the listing");
    return entries;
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

double loadAverage()
{
    double load = 0;
    return getloadavg(&load, 1) == 1 ? load : -1;
}

void row(const char *what, double ms, double referenceMs, qint64 bytes)
{
    std::printf("%-58s %9.1f ms %8.1f MB/s %6.1f× the read\n", what, ms, double(bytes) / 1e3 / ms, ms / referenceMs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false\nqt.*=false"));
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
    std::printf("listing of %d entries: %lld bytes in %lld pieces of %lld bytes; load %.1f on %d cores; processor "
                "time of the parsing thread, medians of %d:\n",
        entries, qint64(xml.size()), qint64(body.size()), qint64(pieceSize), loadAverage(), QThread::idealThreadCount(),
        rounds);

    const QList<double> medians = medianMs({
        [&] { return readOnce(body); },
        [&] { return streamReaderTokens(body); },
        [&] { return expatTokens(body); },
        [&] { return libxml2ReaderTokens(body); },
        [&] { return listingParser(body, folderPath); },
        [&] { return readTimes(times, &DavXml::parseHttpDate); },
        [&] { return readTimes(times, &qtRfc2822Time); },
    });
    const double read = medians[0];
    const double streamReader = medians[1];
    const double expat = medians[2];
    const double libxml2Reader = medians[3];
    const double parser = medians[4];
    const qint64 elements = streamReaderTokens(body);
    if (expatTokens(body) != elements || libxml2ReaderTokens(body) != elements)
        qFatal("the tokenizers saw different documents");

    row("read the bytes once", read, read, xml.size());
    row("tokens of QXmlStreamReader, as the parser reads them", streamReader, read, xml.size());
    row("tokens of expat, the same", expat, read, xml.size());
    row("tokens of libxml2's reader, the same", libxml2Reader, read, xml.size());
    row("the listing parser (QXmlStreamReader)", parser, read, xml.size());
    const double projected = parser - streamReader + expat;
    row("the listing parser with expat's tokens, projected", projected, read, xml.size());
    std::printf("tokens: expat takes %.2f of QXmlStreamReader's time, libxml2's reader %.2f; the parse with expat's "
                "tokens would take %.2f of today's\n",
        expat / streamReader, libxml2Reader / streamReader, projected / parser);
    std::printf("outside the tokens: %.1f ms, %.2f of the parse, the least that any tokenizer leaves\n",
        parser - streamReader, (parser - streamReader) / parser);
    const double ownTimes = medians[5];
    const double qtTimes = medians[6];
    if (readTimes(times, &DavXml::parseHttpDate) != readTimes(times, &qtRfc2822Time))
        qFatal("the readers of the times disagree");
    std::printf("modification times of the entries: %.1f ms, %.0f ns each; Qt's RFC 2822 parser of the same %.1f ms, "
                "%.0f ns each: %.2f of its time\n",
        ownTimes, ownTimes * 1e6 / entries, qtTimes, qtTimes * 1e6 / entries, ownTimes / qtTimes);
    std::printf("load after: %.1f\n", loadAverage());
    return 0;
}
