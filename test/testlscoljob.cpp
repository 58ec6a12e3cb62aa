// The directory listing: the PROPFIND it sends, the streaming parser on canned replies, and whole
// listings of the test server's WebDAV tree.
#include "davtesthelpers.h"
#include "jobs/dav/lscoljob.h"
#include "network/transferexchange.h"
#include "network/transferreply.h"
#include "testtimeouts.h"
#include "utility.h"

#include <QPointer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <optional>
#include <zlib.h>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
using Properties = QMap<QString, QString>;

// The path at which the test server serves the tree's folder "dir". It has no trailing slash, and
// this is also the form in which the name of a listed folder is reported.
const QString folderPath = QStringLiteral("/remote.php/dav/files/alice/dir");

// Walks the iterators instead of going through toMap(), because a QMap sorts its keys and would
// hide the order in which the listing properties themselves iterate.
QStringList keysInOrder(const ListingProperties &properties)
{
    QStringList keys;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        keys.append(it.key());
    return keys;
}

/// What a listing job or parser reported, in order.
struct Listing
{
    // The lists names, properties and propertyOrder grow together, one element for each entry, so
    // one index describes the same entry in all three.
    QStringList names;
    QList<Properties> properties;
    /// The property names of each entry in the order its properties iterate.
    QList<QStringList> propertyOrder;
    QStringList subfolders;
    QHash<QString, ExtraFolderInfo> folderInfos;
    /// "entry", "subfolders", "finished" and "error", in the order they came.
    QStringList events;
    // Stays 0 until an error is reported, and also when the failed reply carries no HTTP status,
    // since an absent attribute converts to 0.
    int errorStatus = 0;

    // A listing ends in one of two ways, and the tests wait for either, so that an unexpected
    // error shows up in the comparison of events instead of as a time-out.
    [[nodiscard]] bool done() const { return events.contains(u"finished") || events.contains(u"error"); }
    // A name that was not listed gives index -1, for which value() returns an empty map. Comparing
    // with an empty map therefore does not prove that the entry was reported; the tests check
    // names for that. If a name came twice, the first entry counts.
    [[nodiscard]] Properties propertiesOf(const QString &name) const { return properties.value(names.indexOf(name)); }
};

/// Records the signals that LsColJob and LsColXMLParser both declare.
template<typename Emitter>
void record(Emitter *emitter, const std::shared_ptr<Listing> &listing)
{
    // Each lambda holds its own shared pointer to the listing, so the record stays valid after the
    // emitter is gone. This matters for jobs, which delete themselves after their last signal,
    // while the test reads the results later.
    QObject::connect(emitter, &Emitter::directoryListingIterated,
        [listing](const QString &name, const ListingProperties &properties) {
            listing->names.append(name);
            listing->properties.append(properties.toMap());
            listing->propertyOrder.append(keysInOrder(properties));
            listing->events.append(QStringLiteral("entry"));
        });
    // The list is replaced and not extended: the subfolders come together in one signal. Should
    // they come twice, the events would show it.
    QObject::connect(emitter, &Emitter::directoryListingSubfolders, [listing](const QStringList &items) {
        listing->subfolders = items;
        listing->events.append(QStringLiteral("subfolders"));
    });
    QObject::connect(
        emitter, &Emitter::finishedWithoutError, [listing] { listing->events.append(QStringLiteral("finished")); });
    // The status is read inside the slot, while the reply is sure to exist. Keeping the reply
    // itself for later would leave a pointer to something the job may already have let go.
    QObject::connect(emitter, &Emitter::finishedWithError, [listing](QNetworkReply *reply) {
        listing->events.append(QStringLiteral("error"));
        listing->errorStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    });
}

/// Starts a listing job of a path below the WebDAV root, keeping its folder infos when it ends.
std::shared_ptr<Listing> startListing(LsColJob *job, const QList<QByteArray> &properties)
{
    auto listing = std::make_shared<Listing>();
    record(job, listing);
    // The folder infos live in the job, which deletes itself after its last signal, so they are
    // copied during that signal. The slot runs after the one that appends the closing event, but
    // within the same emission, so a test waiting for done() finds both in place.
    const auto keepFolderInfos = [listing, job] { listing->folderInfos = job->_folderInfos; };
    QObject::connect(job, &LsColJob::finishedWithoutError, keepFolderInfos);
    QObject::connect(job, &LsColJob::finishedWithError, keepFolderInfos);
    // The properties and the recording are in place before the start, so neither the request nor
    // an early signal can miss them.
    job->setProperties(properties);
    job->start();
    return listing;
}

/// A gzip stream of head, `padding` bytes of the unit repeated and tail, made without holding the
/// padding in memory.
QByteArray gzipWithPadding(const QByteArray &head, qint64 padding, const QByteArray &tail, char unit = ' ')
{
    z_stream stream {};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // zlib format, as the content coding "gzip" demands.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 9, Z_DEFAULT_STRATEGY);
    QByteArray result;
    const auto feed = [&](const QByteArray &input, int flush) {
        // The cast only satisfies the type of the zlib field; deflate reads the input and does not
        // write to it.
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
        stream.avail_in = static_cast<uInt>(input.size());
        char buffer[64 * 1024];
        // A completely filled buffer may mean that more output is waiting, so deflate runs again
        // until it leaves room in the buffer. Stopping after one pass would lose compressed data
        // whenever a step yields more than 64 KiB.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            result.append(buffer, static_cast<qsizetype>(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
    };
    feed(head, Z_NO_FLUSH);
    const QByteArray block(1024 * 1024, unit);
    // The padding is fed in whole blocks of 1 MiB and so is rounded up: 0 feeds none, 64 MiB feeds
    // 64 blocks, but a single byte would also feed a full block. Callers that need an exact size
    // must use multiples of 1 MiB.
    for (qint64 written = 0; written < padding; written += block.size())
        feed(block, Z_NO_FLUSH);
    // This call is needed even when the tail is empty, because Z_FINISH writes what deflate still
    // holds back and the gzip trailer. Without it the stream would be cut off.
    feed(tail, Z_FINISH);
    deflateEnd(&stream);
    return result;
}

// Plain names belong to the DAV: namespace, while vuProperty adds the server's own one to the
// name.
const QList<QByteArray> someProperties
    = {"resourcetype", "getetag", "getcontentlength", vuProperty("fileid"), vuProperty("size")};

// The outcome of one parse() call: the parser's return value beside the signals it sent. Both are
// kept because a failing parse may already have reported entries.
struct ParseResult
{
    bool ok = false;
    std::shared_ptr<Listing> listing = std::make_shared<Listing>();
    QHash<QString, ExtraFolderInfo> folderInfos;
};

// Gives the parser the whole document in one call. The recording slots are called directly during
// the parse, so the result is complete on return and no event loop is needed. Tests about cuts
// between reads use start(), addData() and finish() instead.
ParseResult parse(const QByteArray &xml, const QString &expectedPath = folderPath)
{
    ParseResult result;
    LsColXMLParser parser;
    record(&parser, result.listing);
    result.ok = parser.parse(xml, &result.folderInfos, expectedPath);
    return result;
}

// Declares the prefixes d and vu on the root, so the canned responses may use both without
// declaring them again. Any other prefix has to be declared on its own element, as the foreign
// namespace row of nestedValues does.
QByteArray multistatus(const QByteArray &responses)
{
    return "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:vu=\"http://merrixdesk.org/ns\">" + responses
        + "</d:multistatus>";
}

// One group of properties sharing a status. A response can hold several, for instance one with the
// values found and another with status 404 for those the server does not have.
QByteArray propstat(const QByteArray &properties, const QByteArray &status = "HTTP/1.1 200 OK")
{
    return "<d:propstat><d:prop>" + properties + "</d:prop><d:status>" + status + "</d:status></d:propstat>";
}

// The second argument may be several propstats joined together, or empty. The href is inserted as
// it stands, so the caller does the percent-encoding.
QByteArray response(const QByteArray &href, const QByteArray &propstats)
{
    return "<d:response><d:href>" + href + "</d:href>" + propstats + "</d:response>";
}

// Most canned listings open with this entry for the listed folder itself. It has neither a file id
// nor a size, which is why it leaves no trace in the folder infos.
const QByteArray folderResponse
    = response("/remote.php/dav/files/alice/dir/", propstat("<d:resourcetype><d:collection/></d:resourcetype>"));
} // namespace

// The tests that go through a job each build their own DavServer, so trees, faults and recorded
// requests do not carry over from one data row to the next. The parser tests further down work on
// strings alone. Expected warnings are announced with ignoreMessage before the step that causes
// them; a warning that is announced and does not come fails the test.
class TestLsColJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestBody_data()
    {
        QTest::addColumn<QList<QByteArray>>("properties");
        QTest::addColumn<QStringList>("parsedProperties");

        // The last colon separates a foreign property's name from its namespace. The fourth name
        // ends in x:y:foo, so its namespace keeps the colon and ends in x:y, and the property is
        // foo. Splitting at an earlier colon would break the namespace.
        QTest::newRow("dav, server and foreign namespaces")
            << QList<QByteArray> {"getetag", vuProperty("permissions"), kuvProperty("is-encrypted"),
                   "http://example.org/x:y:foo"}
            << QStringList {QStringLiteral("{DAV:}getetag"), QStringLiteral("{http://merrixdesk.org/ns}permissions"),
                   QStringLiteral("{http://merrixdesk.org/ns/kuv}is-encrypted"),
                   QStringLiteral("{http://example.org/x:y}foo")};
        QTest::newRow("order is kept") << QList<QByteArray> {vuProperty("size"), "resourcetype"}
                                       << QStringList {QStringLiteral("{http://merrixdesk.org/ns}size"),
                                              QStringLiteral("{DAV:}resourcetype")};
    }

    void requestBody()
    {
        QFETCH(QList<QByteArray>, properties);
        QFETCH(QStringList, parsedProperties);

        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFolder(QStringLiteral("dir"));
        // The path is given with a leading slash here and without one in most other tests; both
        // have to lead to the same request path.
        auto listing = startListing(new LsColJob(dav.account, QStringLiteral("/dir")), properties);
        QTRY_VERIFY(listing->done());

        const auto requests = dav.server.requests("PROPFIND", folderPath);
        QCOMPARE(requests.size(), 1);
        // The body is compared after parsing, by namespace and name, so the prefixes the job
        // chooses are free to change. The order of the properties is not.
        const auto body = parseDavRequestBody(requests.first().body);
        QCOMPARE(body.root, QStringLiteral("{DAV:}propfind"));
        QCOMPARE(body.properties, parsedProperties);
        QCOMPARE(requests.first().header("Depth"), QByteArray("1"));
        QCOMPARE(requests.first().header("Content-Type"), QByteArray("text/xml; charset=utf-8"));
    }

    void propertyNamespacesAreASetting()
    {
        const DavXml::PropertyNamespaces ours;
        // The namespaces are shared by the whole process. This check fails if something run
        // earlier has left other ones behind.
        QCOMPARE(DavXml::propertyNamespaces(), ours);
        const DavXml::PropertyNamespaces other {"urn:example:files", "urn:example:files:more"};
        DavXml::setPropertyNamespaces(other);
        // The guard restores the namespaces also when a failing check returns early; otherwise the
        // tests after this one would run with the wrong ones. It refers to ours, which is declared
        // before it and so outlives it.
        const auto restore = qScopeGuard([&ours] { DavXml::setPropertyNamespaces(ours); });

        // A server whose properties live in the other namespaces.
        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFolder(QStringLiteral("dir"));
        dav.tree.addFile(QStringLiteral("dir/a.txt"), 12);
        dav.tree.setProperty(QStringLiteral("dir/a.txt"), kuvProperty("is-encrypted"), "1");
        auto listing = startListing(new LsColJob(dav.account, QStringLiteral("/dir")),
            LsColJob::defaultProperties(LsColJob::RootFolder, dav.account));
        QTRY_VERIFY(listing->done());
        QCOMPARE(listing->events.last(), QStringLiteral("finished"));

        const QByteArray body = dav.server.requests("PROPFIND", folderPath).first().body;
        QVERIFY(body.contains("xmlns:vu=\"urn:example:files\""));
        QVERIFY(body.contains("<is-mount-root xmlns=\"urn:example:files:more\" />"));
        // The default kuv namespace begins with the default vu one, so the absence of this one
        // string rules out both of them.
        QVERIFY(!body.contains(ours.vu));
        // The server's answers in those namespaces are read.
        QVERIFY(!listing->folderInfos.value(folderPath + "/a.txt").fileId.isEmpty());
        const auto properties = listing->propertiesOf(folderPath + "/a.txt");
        QCOMPARE(properties.value("permissions"), QStringLiteral("RGDNVW"));
        QCOMPARE(properties.value("is-encrypted"), QStringLiteral("1"));
    }

    void emptyPropertyListIsSent()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        // Asking for no properties causes a warning but does not stop the request, which still
        // goes out with an empty property list.
        QTest::ignoreMessage(QtWarningMsg, "Propfind with no properties!");
        auto listing = startListing(new LsColJob(dav.account, QStringLiteral("/")), {});
        QTRY_VERIFY(listing->done());
        const auto body = parseDavRequestBody(dav.server.requests().first().body);
        QCOMPARE(body.root, QStringLiteral("{DAV:}propfind"));
        QVERIFY(body.properties.isEmpty());
    }

    // The reply is read as it stands, also in pieces; the folder infos are filled unless the
    // job's user has no use for them.
    void listsFolderOnTheServer_data()
    {
        QTest::addColumn<bool>("fillFolderInfos");
        QTest::addColumn<int>("pieceSize");
        // A piece size of 0 adds no fault, so the server sends its reply in the usual way.
        QTest::newRow("whole") << true << 0;
        QTest::newRow("in pieces of 7 bytes") << true << 7;
        QTest::newRow("without folder infos") << false << 0;
    }

    void listsFolderOnTheServer()
    {
        QFETCH(bool, fillFolderInfos);
        QFETCH(int, pieceSize);
        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFolder(QStringLiteral("dir"));
        dav.tree.addFile(QStringLiteral("dir/a.txt"), 12);
        dav.tree.addFolder(QStringLiteral("dir/sub"));
        dav.tree.setProperty(QStringLiteral("dir/sub"), vuProperty("size"), "4096");
        // This file lies two levels below the listed folder and other.txt lies beside it. Neither
        // may show up, because the request has Depth 1: the folder itself and its direct children.
        dav.tree.addFile(QStringLiteral("dir/sub/deep.txt"), 1);
        dav.tree.addFile(QStringLiteral("other.txt"), 1);

        // Pieces of 7 bytes without a pause cut through tags, names and values, so the parser has
        // to carry unfinished ones over from one read to the next.
        if (pieceSize > 0)
            dav.model.addFault("PROPFIND", DavServer::davPath(QStringLiteral("dir")), Fault::trickled(pieceSize, 0));

        // The pointer clears itself when the job is deleted, which is what the last check of this
        // test waits for.
        QPointer<LsColJob> job = new LsColJob(dav.account, QStringLiteral("dir"));
        job->setFillFolderInfos(fillFolderInfos);
        auto listing = startListing(job, someProperties);
        QTRY_VERIFY(listing->done());

        QCOMPARE(listing->events, QStringList({"entry", "entry", "entry", "subfolders", "finished"}));
        // Entry names lose the trailing slash of a folder, whereas the subfolder list and the keys
        // of the folder infos keep it. Code that looks up an entry's folder info by its reported
        // name has to add the slash for folders.
        QCOMPARE(listing->names, QStringList({folderPath, folderPath + "/a.txt", folderPath + "/sub"}));
        QCOMPARE(listing->subfolders, QStringList({folderPath + '/', folderPath + "/sub/"}));
        QCOMPARE(listing->propertiesOf(folderPath + "/a.txt").value("getcontentlength"), QStringLiteral("12"));
        // The ETag is passed on as the server sent it, with its quotes. Taking them off is left to
        // the conversion into a RemoteInfo.
        QCOMPARE(listing->propertiesOf(folderPath + "/a.txt").value("getetag"),
            QString::fromUtf8(dav.tree.quotedEtag(dav.tree.item(QStringLiteral("dir/a.txt")))));
        QCOMPARE(listing->propertiesOf(folderPath + "/sub").value("size"), QStringLiteral("4096"));
        if (fillFolderInfos) {
            QCOMPARE(listing->folderInfos.value(folderPath + "/sub/").size, 4096);
            QCOMPARE(listing->folderInfos.value(folderPath + "/sub/").fileId, QByteArray("4"));
            QVERIFY(listing->folderInfos.contains(folderPath + "/a.txt"));
        } else {
            QVERIFY(listing->folderInfos.isEmpty());
        }
        // The job deletes itself after its last signal.
        QTRY_VERIFY(job.isNull());
    }

    // The reply is parsed as it arrives: the first entries are reported while the server still sends
    // the rest, and the reply is never held whole.
    void entriesArriveWhileTheReplyStreams()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        for (int file = 0; file < 20; ++file)
            dav.tree.addFile(QStringLiteral("dir/f%1.txt").arg(file), 1);
        // Pieces of 256 bytes with pauses of 10 ms stretch the reply, so that the first entry is
        // complete long before the last byte is sent.
        dav.model.addFault("PROPFIND", DavServer::davPath(QStringLiteral("dir")), Fault::trickled(256, 10));
        QPointer<LsColJob> job = new LsColJob(dav.account, QStringLiteral("dir"));
        std::optional<bool> firstEntryWhileSending;
        // The state of the reply is sampled at the first entry only, since the later ones may well
        // come after the reply has ended. The optional stays empty if no entry comes at all, which
        // also fails the final comparison.
        connect(job, &LsColJob::directoryListingIterated, this, [&job, &firstEntryWhileSending] {
            if (!firstEntryWhileSending)
                firstEntryWhileSending = job->reply()->isRunning();
        });
        auto listing = startListing(job, someProperties);
        QTRY_VERIFY_WITH_TIMEOUT(listing->done(), TestTimeouts::wait);
        QCOMPARE(listing->events.last(), QStringLiteral("finished"));
        // The 20 files and the folder itself.
        QCOMPARE(listing->names.size(), 21);
        QCOMPARE(firstEntryWhileSending, std::optional<bool>(true));
    }

    // A connection that drops before any entry was reported is tried once more, as for any request;
    // after entries were reported, sending the request again would report them twice: the listing
    // fails instead.
    void droppedConnectionDuringTheListing_data()
    {
        QTest::addColumn<int>("entriesBeforeTheDrop");
        QTest::newRow("before any entry") << 0;
        QTest::newRow("after two entries") << 2;
    }
    void droppedConnectionDuringTheListing()
    {
        QFETCH(int, entriesBeforeTheDrop);
        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFile(QStringLiteral("dir/a.txt"), 1);
        dav.tree.addFile(QStringLiteral("dir/b.txt"), 1);
        dav.model.addFault("PROPFIND", DavServer::davPath(QStringLiteral("dir")),
            Fault::changed([entriesBeforeTheDrop](ServerResponse &response) {
                const QByteArray body = response.body();
                // The cut starts before the first response and moves behind one closing tag for
                // each entry wanted; 13 is the length of that tag. With 0 the reply ends before
                // any entry. With 2 it ends after the folder and a.txt, so b.txt is missing.
                qsizetype cut = body.indexOf("<d:response>");
                for (int entry = 0; entry < entriesBeforeTheDrop; ++entry)
                    cut = body.indexOf("</d:response>", cut) + 13;
                response.truncated(cut);
            }));
        auto listing = startListing(new LsColJob(dav.account, QStringLiteral("dir")), someProperties);
        QTRY_VERIFY(listing->done());
        if (entriesBeforeTheDrop == 0) {
            QCOMPARE(listing->events, QStringList({"entry", "entry", "entry", "subfolders", "finished"}));
            // The fault spoils one reply only. The second request gets the whole listing, and the
            // receiver sees no sign of the first attempt.
            QCOMPARE(dav.server.requests("PROPFIND", folderPath).size(), 2);
        } else {
            QCOMPARE(listing->events, QStringList({"entry", "entry", "error"}));
            // A single request proves that the job did not try again, and the events show each
            // reported entry just once.
            QCOMPARE(dav.server.requests("PROPFIND", folderPath).size(), 1);
        }
    }

    // A receiver may let the job go while the job lets the receivers' follow-up work run: the job
    // is deleted once, by then, and touched no more.
    void receiverDeletesTheJob()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFolder(QStringLiteral("dir/sub"));
        QPointer<LsColJob> job = new LsColJob(dav.account, QStringLiteral("dir"));
        bool listed = false;
        connect(job, &LsColJob::directoryListingSubfolders, this, [&] {
            // The job is also the timer's context, so the lambda is not called if the job is gone
            // by then. The captured pointer is a local variable, which stays alive because the
            // test does not return before the job is deleted. Calling deleteLater more than once
            // still deletes an object once.
            listed = true;
            // Follow-up work that drops the listing, as a model that forgets the node does.
            QTimer::singleShot(0, job, [&job] { job->deleteLater(); });
        });
        job->start();
        QTRY_VERIFY(listed);
        QTRY_VERIFY(job.isNull());
    }

    void listsFullUrl()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFolder(QStringLiteral("dir"));
        // This job is made from a complete URL instead of a path below the WebDAV root. The
        // request must reach the same folder without the root being put in front a second time.
        auto listing = startListing(new LsColJob(dav.account, dav.server.url(folderPath)), someProperties);
        QTRY_VERIFY(listing->done());
        QCOMPARE(listing->events.last(), QStringLiteral("finished"));
        QCOMPARE(dav.server.requests("PROPFIND", folderPath).size(), 1);
    }

    void acceptedReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("application/xml") << 207 << QByteArray("application/xml; charset=utf-8") << true;
        QTest::newRow("application/xml quoted") << 207 << QByteArray("application/xml; charset=\"utf-8\"") << true;
        QTest::newRow("text/xml") << 207 << QByteArray("text/xml; charset=utf-8") << true;
        QTest::newRow("text/xml quoted") << 207 << QByteArray("text/xml; charset=\"utf-8\"") << true;
        QTest::newRow("further parameters") << 207 << QByteArray("text/xml; charset=utf-8; profile=x") << true;
        // The charset is matched by case, so a server that writes it in capitals is refused.
        // Quotes around it and further parameters behind it make no difference.
        QTest::newRow("upper-case charset") << 207 << QByteArray("application/xml; charset=UTF-8") << false;
        QTest::newRow("no charset") << 207 << QByteArray("application/xml") << false;
        QTest::newRow("html") << 207 << QByteArray("text/html; charset=utf-8") << false;
        // The content type is right here, but a listing has to come with status 207; success in
        // general is not enough.
        QTest::newRow("status 200") << 200 << QByteArray("application/xml; charset=utf-8") << false;
    }

    void acceptedReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, accepted);

        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFolder(QStringLiteral("dir"));
        dav.model.addFault("PROPFIND", DavServer::davPath(QStringLiteral("dir")),
            Fault::changed([status, contentType](ServerResponse &response) {
                response.setStatus(status).setHeader("Content-Type", contentType);
            }),
            -1);
        auto listing = startListing(new LsColJob(dav.account, QStringLiteral("dir")), someProperties);
        QTRY_VERIFY(listing->done());
        if (accepted) {
            // The folder is empty, so the single entry is the folder itself.
            QCOMPARE(listing->events, QStringList({"entry", "subfolders", "finished"}));
        } else {
            // Not parsed at all: no entry is reported.
            QCOMPARE(listing->events, QStringList({"error"}));
            QCOMPARE(listing->errorStatus, status);
        }
    }

    void spoiledReplies_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("warning");

        QTest::newRow("not xml") << QStringList({"error"}) << QString();
        QTest::newRow("no multistatus") << QStringList({"error"}) << QStringLiteral("ERROR no WebDAV response?");
        // Entries completed before the break stay reported; the listing still fails.
        QTest::newRow("cut off") << QStringList({"entry", "entry", "error"}) << QString();
    }

    void spoiledReplies()
    {
        QFETCH(QStringList, events);
        QFETCH(QString, warning);

        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFolder(QStringLiteral("dir"));
        dav.tree.addFile(QStringLiteral("dir/a.txt"), 1);
        dav.tree.addFile(QStringLiteral("dir/b.txt"), 1);
        // The row's name selects the fault below. Renaming a row changes what it tests: any name
        // other than the first two falls through to the cut-off reply.
        const QByteArray spoil = QTest::currentDataTag();
        // Cutting before the last closing response tag leaves the folder and a.txt complete and
        // b.txt open. This is where the two entries before the error come from.
        const auto fault = spoil == "not xml" ? Fault::notXml()
            : spoil == "no multistatus"
            ? Fault::editedBody([](const QByteArray &) {
                  return QByteArray("<?xml version=\"1.0\"?>\n<d:error xmlns:d=\"DAV:\"><d:message>No "
                                    "listing</d:message></d:error>\n");
              })
            : Fault::editedBody([](const QByteArray &body) { return body.left(body.lastIndexOf("</d:response>")); });
        dav.model.addFault("PROPFIND", DavServer::davPath(QStringLiteral("dir")), fault);
        // Only a row that names a warning announces one, as an announced message that never comes
        // would fail the test.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
        auto listing = startListing(new LsColJob(dav.account, QStringLiteral("dir")), someProperties);
        QTRY_VERIFY(listing->done());
        QCOMPARE(listing->events, events);
        // The HTTP exchange itself succeeded in all three cases. The listing fails because of its
        // content, so the status stays 207 and cannot tell the receiver what went wrong.
        QCOMPARE(listing->errorStatus, 207);
    }

    void entriesOutsideTheFolderStopTheListing_data()
    {
        QTest::addColumn<QByteArray>("foreignHref");
        // A plain comparison of prefixes would accept this href, since "dirx" begins with "dir".
        // The match has to end at a slash.
        QTest::newRow("sibling sharing the prefix") << QByteArray("/remote.php/dav/files/alice/dirx/");
        QTest::newRow("file sharing the prefix") << QByteArray("/remote.php/dav/files/alice/dir.txt");
        QTest::newRow("entry two levels down") << QByteArray("/remote.php/dav/files/alice/dir/sub/deep.txt");
        QTest::newRow("parent") << QByteArray("/remote.php/dav/files/alice/");
        QTest::newRow("other user") << QByteArray("/remote.php/dav/files/bob/dir/");
    }

    void entriesOutsideTheFolderStopTheListing()
    {
        QFETCH(QByteArray, foreignHref);

        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFolder(QStringLiteral("dir"));
        dav.tree.addFile(QStringLiteral("dir/a.txt"), 1);
        dav.tree.addForeignEntry(foreignHref);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Invalid href")));
        auto listing = startListing(new LsColJob(dav.account, QStringLiteral("dir")), someProperties);
        QTRY_VERIFY(listing->done());
        // The folder and a.txt come before the foreign entry and stay reported. The missing
        // "subfolders" event shows that nothing about the listing as a whole is reported once it
        // has failed.
        QCOMPARE(listing->events, QStringList({"entry", "entry", "error"}));
        QCOMPARE(listing->names, QStringList({folderPath, folderPath + "/a.txt"}));
    }

    // A compressed listing inflates as far as a listing of a large folder does, and never much
    // further than its compressed size times the ratio real listings reach: a few kilobytes that
    // would inflate to a value or white space of many megabytes are refused as they inflate.
    void compressedListing_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<QByteArray>("paddedBefore");
        QTest::addColumn<char>("unit");
        QTest::addColumn<qint64>("padding");
        QTest::addColumn<bool>("listed");
        QTest::newRow("a large folder") << 5000 << QByteArray() << ' ' << qint64(0) << true;
        // The padding goes in front of the last response, so 64 MiB of blanks lie between two
        // entries, where XML allows white space. Only the amount is wrong with this reply.
        QTest::newRow("white space inflating a thousandfold")
            << 1 << QByteArray("<d:response>") << ' ' << qint64(64) * 1024 * 1024 << false;
        // The padding goes in front of the last closing getetag tag, so it becomes part of that
        // value: an ETag with 16 MiB of the letter a.
        QTest::newRow("a value inflating a thousandfold")
            << 1 << QByteArray("</d:getetag>") << 'a' << qint64(16) * 1024 * 1024 << false;
        QTest::newRow("inflating without end")
            << 1 << QByteArray("<d:response>") << ' ' << qint64(1024) * 1024 * 1024 << false;
    }
    void compressedListing()
    {
        QFETCH(int, files);
        QFETCH(QByteArray, paddedBefore);
        QFETCH(char, unit);
        QFETCH(qint64, padding);
        QFETCH(bool, listed);
        DavServer dav;
        QVERIFY(dav.listening);
        for (int file = 0; file < files; ++file)
            dav.tree.addFile(QStringLiteral("dir/file-%1.txt").arg(file), 1);
        dav.model.addFault("PROPFIND", DavServer::davPath(QStringLiteral("dir")),
            Fault::changed([paddedBefore, unit, padding](ServerResponse &response) {
                const QByteArray body = response.body();
                // Without a place for the padding the split lies at the end of the body, and the
                // tail is empty. Otherwise the last occurrence is taken, which belongs to the last
                // entry.
                const qsizetype split = paddedBefore.isEmpty() ? body.size() : body.lastIndexOf(paddedBefore);
                response.setHeader("Content-Encoding", "gzip")
                    .setBody(Payload(gzipWithPadding(body.left(split), padding, body.mid(split), unit)));
            }));
        auto listing = startListing(new LsColJob(dav.account, QStringLiteral("dir")), someProperties);
        // The wait is far longer than elsewhere because one row compresses 1 GiB of blanks before
        // the reply can be sent, and another lists 5000 files.
        QTRY_VERIFY_WITH_TIMEOUT(listing->done(), 60000);
        if (listed) {
            QCOMPARE(listing->events.last(), QStringLiteral("finished"));
            QCOMPARE(listing->names.size(), files + 1);
        } else {
            QCOMPARE(listing->events.last(), QStringLiteral("error"));
            // How many entries come before the refusal is left open, so the events are not
            // compared as a whole. What counts is that the listing never finishes.
            QCOMPARE(listing->events.count(u"finished"), 0);
        }
    }

    // Through the connection too a listing is complete only as a whole: one whose first part
    // ends at its root's end, and whose next part brings one more entry, is refused.
    void contentAfterTheRootThroughTheJob()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFile(QStringLiteral("dir/a.txt"), 1);
        dav.model.addFault(
            "PROPFIND", DavServer::davPath(QStringLiteral("dir")), Fault::changed([](ServerResponse &answer) {
                const QByteArray body = answer.body();
                // The parameter of this lambda is called answer so that it does not hide the
                // helper function response(), which is needed here.
                const QByteArray more
                    = response("/remote.php/dav/files/alice/dir/b.txt", propstat("<d:getetag>\"b\"</d:getetag>"));
                // The first piece is exactly the original document, complete up to the end of its
                // root, and the extra response follows 200 ms later. A job that took the end of
                // the root for the end of the listing would report success before the second piece
                // arrives.
                answer.setBody(Payload(body + more)).trickled(int(body.size()), 200);
            }));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^ERROR")));
        auto listing = startListing(new LsColJob(dav.account, QStringLiteral("dir")), someProperties);
        QTRY_VERIFY_WITH_TIMEOUT(listing->done(), TestTimeouts::wait);
        // Both entries are reported as they are read, but the subfolders and the success are held
        // back until the whole reply has been seen. Here that never happens.
        QCOMPARE(listing->events, QStringList({"entry", "entry", "error"}));
    }

    // One text of a listing has a bound of its own, far below the whole listing's: an endless
    // value fails the listing as it arrives, long before all of it was given.
    void endlessValueThroughTheJob()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        dav.tree.addFile(QStringLiteral("dir/a.txt"), 1);
        dav.model.addFault("PROPFIND", DavServer::davPath(QStringLiteral("dir")),
            Fault::editedBody([](const QByteArray &body) -> QByteArray {
                const qsizetype split = body.lastIndexOf("</d:getetag>");
                // The letters go into the last ETag, that of a.txt. The folder's entry is already
                // complete by then, so one entry is reported and a.txt is not.
                return body.left(split) + QByteArray(8 * 1024 * 1024, 'a') + body.mid(split);
            }));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^ERROR")));
        auto listing = startListing(new LsColJob(dav.account, QStringLiteral("dir")), someProperties);
        QTRY_VERIFY_WITH_TIMEOUT(listing->done(), TestTimeouts::wait);
        QCOMPARE(listing->events, QStringList({"entry", "error"}));
    }

    // A listing is read on a connection of the transfer thread, in blocks as it arrives; it asks
    // for the content codings that are decoded there, and takes no other.
    void listingThroughTheTransferConnection_data()
    {
        QTest::addColumn<QByteArray>("coding");
        QTest::addColumn<bool>("listed");
        QTest::newRow("none") << QByteArray() << true;
        QTest::newRow("gzip") << QByteArray("gzip") << true;
        QTest::newRow("deflate") << QByteArray("deflate") << true;
        QTest::newRow("gzip, damaged") << QByteArray("gzip damaged") << false;
        // The body of this row is sent as it is, and only the header claims the coding. The
        // listing must be refused because of the header, even though its content could be read.
        QTest::newRow("not asked for") << QByteArray("br") << false;
    }
    void listingThroughTheTransferConnection()
    {
        QFETCH(QByteArray, coding);
        QFETCH(bool, listed);
        DavServer dav;
        QVERIFY(dav.listening);
        for (int file = 0; file < 200; ++file)
            dav.tree.addFile(QStringLiteral("dir/f%1.txt").arg(file), 1);
        if (!coding.isEmpty()) {
            dav.model.addFault("PROPFIND", DavServer::davPath(QStringLiteral("dir")),
                Fault::changed([coding](ServerResponse &response) {
                    const QByteArray body = response.body();
                    QByteArray encoded;
                    if (coding.startsWith("gzip")) {
                        // With a padding of 0 the helper simply compresses the body as one gzip
                        // stream.
                        encoded = gzipWithPadding(body, 0, QByteArray());
                    } else if (coding == "deflate") {
                        encoded = qCompress(body).mid(4); // without Qt's length prefix: the zlib format
                    } else {
                        encoded = body;
                    }
                    // The exclusive or with a value other than 0 is certain to change the byte,
                    // and the middle of the stream lies well behind the gzip header. The damage is
                    // therefore met while inflating and not when the format is recognised.
                    if (coding.endsWith("damaged"))
                        encoded[encoded.size() / 2] = char(encoded[encoded.size() / 2] ^ 0x55);
                    // Only the word before the blank is sent, so the damaged row claims plain
                    // gzip.
                    response.setHeader("Content-Encoding", coding.split(' ').first()).setBody(Payload(encoded));
                }));
        }
        QPointer<LsColJob> job = new LsColJob(dav.account, QStringLiteral("dir"));
        // Set from the entries and also from the error signal, because a refused coding fails
        // before any entry is reported. The reply is looked at inside the slots, as it does not
        // outlast the job.
        bool transferReply = false;
        connect(job, &LsColJob::directoryListingIterated, this,
            [&] { transferReply = transferReply || qobject_cast<TransferReply *>(job->reply()); });
        connect(job, &LsColJob::finishedWithError, this,
            [&](QNetworkReply *reply) { transferReply = transferReply || qobject_cast<TransferReply *>(reply); });
        auto listing = startListing(job, someProperties);
        QTRY_VERIFY_WITH_TIMEOUT(listing->done(), TestTimeouts::wait);
        QVERIFY(transferReply);
        const auto requests = dav.server.requests("PROPFIND", folderPath);
        // This holds for the failing rows too: a reply that cannot be decoded is not asked for
        // again.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("Accept-Encoding"), QByteArray("gzip, deflate"));
        if (listed) {
            QCOMPARE(listing->events.last(), QStringLiteral("finished"));
            QCOMPARE(listing->names.size(), 201);
            QCOMPARE(listing->propertiesOf(folderPath + "/f7.txt").value("getcontentlength"), QStringLiteral("1"));
        } else {
            QCOMPARE(listing->events.last(), QStringLiteral("error"));
            QCOMPARE(listing->events.count(u"finished"), 0);
        }
    }

    // While the parse is held up (the thread that runs it is busy), the listing waits on the
    // server's side: its reply never holds more than a small part of it unread.
    void heldUpListingWaitsOnTheServer()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        for (int file = 0; file < 3000; ++file)
            dav.tree.addFile(QStringLiteral("dir/file-with-a-longer-name-%1.txt").arg(file), 1);
        QPointer<LsColJob> job = new LsColJob(dav.account, QStringLiteral("dir"));
        // The highest number of unread bytes seen at any entry, compared with the transfer's own
        // bound at the end.
        qint64 mostUnread = 0;
        int entries = 0;
        connect(job, &LsColJob::directoryListingIterated, this, [&] {
            // Busy for a while on the first entry and every thousandth.
            if (entries++ % 1000 == 0)
                QThread::msleep(200);
            mostUnread = std::max(mostUnread, job->reply()->bytesAvailable());
        });
        auto listing = startListing(job, someProperties);
        QTRY_VERIFY_WITH_TIMEOUT(listing->done(), TestTimeouts::wait);
        QCOMPARE(listing->events.last(), QStringLiteral("finished"));
        QCOMPARE(listing->names.size(), 3001);
        // Twice the bound is allowed, so the test does not depend on how the last block falls. A
        // failure prints the number of bytes seen.
        QVERIFY2(mostUnread <= 2 * TransferExchange::maxUnreadListing, qPrintable(QString::number(mostUnread)));
    }

    // A listing larger than the job's bound ends in an error once the bound is passed, counted in
    // the bytes as read: a compressed listing counts as it inflates.
    void tooLargeListing_data()
    {
        QTest::addColumn<bool>("compressed");
        QTest::newRow("plain") << false;
        QTest::newRow("compressed") << true;
    }
    void tooLargeListing()
    {
        QFETCH(bool, compressed);
        DavServer dav;
        QVERIFY(dav.listening);
        for (int file = 0; file < 100; ++file)
            dav.tree.addFile(QStringLiteral("dir/f%1.txt").arg(file), 1);
        // Sent in pieces, so that the bound is passed while the listing arrives.
        dav.model.addFault("PROPFIND", DavServer::davPath(QStringLiteral("dir")),
            Fault::changed([compressed](ServerResponse &response) {
                if (compressed) {
                    response.setHeader("Content-Encoding", "gzip")
                        .setBody(Payload(gzipWithPadding(response.body(), 0, QByteArray())));
                }
                // Both rows are sent in pieces of 512 bytes, after the body has been compressed if
                // the row asks for it.
                response.trickled(512, 0);
            }));
        QPointer<LsColJob> job = new LsColJob(dav.account, QStringLiteral("dir"));
        // This is the 8192 that the expected warning names; the two have to be changed together.
        job->setMaxReplySize(8 * 1024);
        // An empty optional means that the error signal never came, which a plain bool could not
        // tell from a reply within the bound. The job is asked inside the slot because it deletes
        // itself afterwards.
        std::optional<bool> tooLarge;
        connect(job, &LsColJob::finishedWithError, this, [&] { tooLarge = job->replyTooLarge(); });
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Aborting the reply of .* of more than 8192 bytes")));
        auto listing = startListing(job, someProperties);
        QTRY_VERIFY_WITH_TIMEOUT(listing->done(), TestTimeouts::wait);
        QCOMPARE(listing->events.last(), QStringLiteral("error"));
        QCOMPARE(tooLarge, std::optional<bool>(true));
    }

    // A listing that stops coming while the connection stays open ends in a time-out, never
    // hangs; the entries read before stay reported, and the listing fails.
    void stalledListingTimesOut()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        for (int file = 0; file < 20; ++file)
            dav.tree.addFile(QStringLiteral("dir/f%1.txt").arg(file), 1);
        // The first piece, then the next one long after the job has given up.
        dav.model.addFault("PROPFIND", DavServer::davPath(QStringLiteral("dir")),
            Fault::changed([](ServerResponse &response) { response.trickled(2048, 3600 * 1000); }));
        QPointer<LsColJob> job = new LsColJob(dav.account, QStringLiteral("dir"));
        bool timedOut = false;
        connect(job, &LsColJob::finishedWithError, this, [&] { timedOut = job->timedOut(); });
        auto listing = startListing(job, someProperties);
        // The time-out is set on the job that is already running and counts for it all the same.
        // At 300 ms it ends the listing long before the wait below gives up.
        job->setTimeout(300);
        QTRY_VERIFY_WITH_TIMEOUT(listing->done(), TestTimeouts::wait);
        QVERIFY(!listing->names.isEmpty());
        QCOMPARE(listing->events.last(), QStringLiteral("error"));
        QVERIFY(timedOut);
    }

    void missingFolder()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        auto listing = startListing(new LsColJob(dav.account, QStringLiteral("gone")), someProperties);
        QTRY_VERIFY(listing->done());
        QCOMPARE(listing->events, QStringList({"error"}));
        // The status of the failed request reaches the receiver through the reply that the error
        // signal carries.
        QCOMPARE(listing->errorStatus, 404);
    }

    void remoteEntriesFromAListing_data()
    {
        QTest::addColumn<int>("etagStyle");
        QTest::addColumn<QByteArray>("etag");
        // ETAG stands for the item's ETag.
        QTest::newRow("strong") << int(DavTree::EtagStyle::Strong) << QByteArray("ETAG");
        // Listings keep the weak marker; only quotes and the compression suffix go.
        QTest::newRow("weak") << int(DavTree::EtagStyle::Weak) << QByteArray("W/\"ETAG\"");
        QTest::newRow("gzip") << int(DavTree::EtagStyle::Gzip) << QByteArray("ETAG");
    }

    void remoteEntriesFromAListing()
    {
        QFETCH(int, etagStyle);
        QFETCH(QByteArray, etag);

        DavServer dav;
        QVERIFY(dav.listening);
        // The style decides how the server writes the ETags of the whole tree, so it changes the
        // folder and the file alike.
        dav.tree.setEtagStyle(DavTree::EtagStyle(etagStyle));
        dav.tree.addFolder(QStringLiteral("dir"));
        dav.tree.addFile(QStringLiteral("dir/report.pdf"), 2048);
        dav.tree.addFolder(QStringLiteral("dir/photos"));
        // The size is larger than a signed 32-bit number can hold (2147483647), so a conversion
        // that goes through int would be noticed below.
        dav.tree.setProperty(QStringLiteral("dir/photos"), vuProperty("size"), "3000000000");
        // The server may write this number with a decimal point; it has to be read as 1024 and not
        // be rejected.
        dav.tree.setProperty(QStringLiteral("dir/photos"), "quota-used-bytes", "1024.0");
        dav.tree.setProperty(
            QStringLiteral("dir/photos"), vuProperty("share-types"), "<vu:share-type>0</vu:share-type>");
        dav.tree.setProperty(QStringLiteral("dir/report.pdf"), kuvProperty("lock"), "1");
        // A property the server refuses to reveal comes in a failed propstat and is no value.
        dav.tree.setProperty(QStringLiteral("dir/report.pdf"), kuvProperty("lock-owner"), "bob", 403);

        QList<RemoteInfo> entries;
        auto job = new LsColJob(dav.account, QStringLiteral("dir"));
        connect(job, &LsColJob::directoryListingIterated, this,
            [&entries](const QString &href, const ListingProperties &properties) {
                RemoteInfo info;
                // Entry names have no trailing slash, so the part behind the last slash is the
                // name for folders as well as for files.
                info.name = href.mid(href.lastIndexOf(u'/') + 1);
                // Starts at -1 so that a size left untouched by the conversion can be told from a
                // real size of 0.
                info.size = -1;
                // The conversion fills the info that is passed in, and isDirectory is known only
                // afterwards. The folder size below must therefore be set after this call.
                LsColJob::propertyMapToRemoteInfo(
                    properties, RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, info);
                if (info.isDirectory)
                    info.size = 0;
                entries.append(info);
            });
        auto listing = startListing(job,
            LsColJob::defaultProperties(LsColJob::ChildFolder, dav.account)
                << vuProperty("share-types") << kuvProperty("lock") << kuvProperty("lock-owner"));
        QTRY_VERIFY(listing->done());
        QCOMPARE(listing->events.last(), QStringLiteral("finished"));
        // The listed folder itself, photos and the report; the folder itself comes first.
        QCOMPARE(entries.size(), 3);

        // The listing is sorted by name: "photos" before "report.pdf".
        const RemoteInfo &photos = entries.at(1);
        QCOMPARE(photos.name, QStringLiteral("photos"));
        QVERIFY(photos.isDirectory);
        // The size of a folder's entry stays 0, while the 3000000000 bytes the server states go
        // into the details.
        QCOMPARE(photos.size, 0);
        QCOMPARE(photos.details->sizeOfFolder, 3000000000LL);
        QCOMPARE(photos.details->folderQuota.bytesUsed, 1024);
        QCOMPARE(photos.details->folderQuota.bytesAvailable, -3);
        // The placeholder is replaced by the item's own ETag. In the weak row the result keeps its
        // marker and quotes, and in the other two rows the bare ETag remains.
        QCOMPARE(photos.etag, QByteArray(etag).replace("ETAG", dav.tree.item(QStringLiteral("dir/photos")).etag));
        QVERIFY(photos.sharedByMe);
        QCOMPARE(photos.remotePerm.toString(), QStringLiteral("GDNVCKRS"));

        const RemoteInfo &report = entries.at(2);
        QCOMPARE(report.name, QStringLiteral("report.pdf"));
        QVERIFY(!report.isDirectory);
        QCOMPARE(report.size, 2048);
        QCOMPARE(report.etag, QByteArray(etag).replace("ETAG", dav.tree.item(QStringLiteral("dir/report.pdf")).etag));
        QCOMPARE(report.fileId, QByteArray("00000003mxd01"));
        QVERIFY(report.checksumHeader.startsWith("SHA1:"));
        QCOMPARE(report.modtime, 1709296200);
        QCOMPARE(report.locked, SyncFileItemEnums::LockStatus::LockedItem);
        // The server sent this property with status 403, so the owner stays empty, although the
        // lock itself is known.
        QCOMPARE(report.details->lockOwnerId, QString());
        QCOMPARE(report.details->folderQuota.bytesUsed, -1);
    }

    void defaultProperties_data()
    {
        QTest::addColumn<int>("folderType");
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<QList<QByteArray>>("additions");

        QTest::newRow("child, no version yet") << int(LsColJob::ChildFolder) << QString() << QList<QByteArray>();
        // With the next row this pins the comparison of versions as numbers. Compared as text,
        // "10.0.0" would come before "9.9.9" and the share types would be asked for from the wrong
        // servers.
        QTest::newRow("before share types")
            << int(LsColJob::ChildFolder) << QStringLiteral("9.9.9") << QList<QByteArray>();
        QTest::newRow("share types") << int(LsColJob::ChildFolder) << QStringLiteral("10.0.0")
                                     << QList<QByteArray> {vuProperty("share-types")};
        // An unknown version counts as one without share types, while the data fingerprint depends
        // on the folder type alone.
        QTest::newRow("root folder, no version yet")
            << int(LsColJob::RootFolder) << QString() << QList<QByteArray> {vuProperty("data-fingerprint")};
        QTest::newRow("root folder") << int(LsColJob::RootFolder) << QStringLiteral("28.0.0")
                                     << QList<QByteArray> {vuProperty("data-fingerprint"), vuProperty("share-types")};
    }

    void defaultProperties()
    {
        QFETCH(int, folderType);
        QFETCH(QString, serverVersion);
        QFETCH(QList<QByteArray>, additions);

        const auto account = Account::create();
        // No server is needed: the version is set by hand, and an empty one stands for an account
        // that has not learnt it yet.
        account->setServerVersion(serverVersion);

        const QList<QByteArray> always = {"resourcetype", "getlastmodified", "getcontentlength", "getetag",
            "quota-available-bytes", "quota-used-bytes", vuProperty("size"), vuProperty("id"), vuProperty("fileid"),
            vuProperty("downloadURL"), vuProperty("dDC"), vuProperty("permissions"), vuProperty("checksums"),
            kuvProperty("is-encrypted"), kuvProperty("metadata-files-live-photo"), kuvProperty("share-attributes")};
        // The lists are compared with their order, which is the order of the request. The
        // additions go between the fixed properties and is-mount-root, with the fingerprint before
        // the share types. A new property has to be added here at the same place as in the job.
        QCOMPARE(LsColJob::defaultProperties(LsColJob::FolderType(folderType), account),
            always + additions + QList<QByteArray> {kuvProperty("is-mount-root")});
    }

    // The streaming parser on canned replies.

    void mixedPropstats()
    {
        // The size and the quota of a.txt come with status 404 and must leave no empty values
        // behind. Otherwise a receiver could not tell a missing size from an empty one.
        const auto result = parse(multistatus(folderResponse
            + response("/remote.php/dav/files/alice/dir/a.txt",
                propstat("<d:getetag>\"e1\"</d:getetag><vu:fileid>7</vu:fileid>")
                    + propstat("<vu:size/><d:quota-used-bytes/>", "HTTP/1.1 404 Not Found"))
            + response("/remote.php/dav/files/alice/dir/b.txt", propstat("<d:getetag/>", "HTTP/1.1 404 Not Found"))));
        QVERIFY(result.ok);
        QCOMPARE(
            result.listing->propertiesOf(folderPath + "/a.txt"), Properties({{"getetag", "\"e1\""}, {"fileid", "7"}}));
        // A response whose only propstat failed is still reported, without properties.
        QCOMPARE(result.listing->names.last(), folderPath + "/b.txt");
        QCOMPARE(result.listing->properties.last(), Properties());
    }

    void propertiesInNameOrderLastValueKept()
    {
        // The values are sent as size, getetag, fileid and getetag again. They come out sorted by
        // name, and the second ETag replaces the first.
        const auto result = parse(multistatus(folderResponse
            + response("/remote.php/dav/files/alice/dir/a.txt",
                propstat("<vu:size>3</vu:size><d:getetag>\"e1\"</d:getetag><vu:fileid>7</vu:fileid>"
                         "<d:getetag>\"e2\"</d:getetag>"))));
        QVERIFY(result.ok);
        QCOMPARE(result.listing->propertiesOf(folderPath + "/a.txt"),
            Properties({{"getetag", "\"e2\""}, {"fileid", "7"}, {"size", "3"}}));
        QCOMPARE(result.listing->propertyOrder.last(), QStringList({"fileid", "getetag", "size"}));
    }

    void failedPropstatFirst()
    {
        // The failed group comes first here. What the parser remembers of it must be dropped
        // before the next group starts, or the size would slip in or the good value would be lost.
        const auto result = parse(multistatus(folderResponse
            + response("/remote.php/dav/files/alice/dir/a.txt",
                propstat("<vu:size/>", "HTTP/1.1 404 Not Found")
                    + propstat("<d:getcontentlength>5</d:getcontentlength>"))));
        QVERIFY(result.ok);
        QCOMPARE(result.listing->propertiesOf(folderPath + "/a.txt"), Properties({{"getcontentlength", "5"}}));
    }

    void nestedValues_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");

        // The markup inside a value is written out again without namespace prefixes. Receivers can
        // search for the bare element names whatever prefixes the server uses.
        QTest::newRow("share types") << QByteArray("<vu:share-types><vu:share-type>0</vu:share-type></vu:share-types>")
                                     << "share-types"
                                     << "<share-type>0</share-type>";
        QTest::newRow("checksums with attributes")
            << QByteArray("<vu:checksums><vu:checksum kind=\"x\">SHA1:ab MD5:cd</vu:checksum></vu:checksums>")
            << "checksums"
            << "<checksum>SHA1:ab MD5:cd</checksum>";
        // An empty element comes back as a start and an end tag, and the white space around it is
        // kept. Code that looks for the self-closed form would not find it.
        QTest::newRow("collection") << QByteArray("<d:resourcetype>\n  <d:collection/>\n</d:resourcetype>")
                                    << "resourcetype"
                                    << "\n  <collection></collection>\n";
        QTest::newRow("comments and instructions dropped")
            << QByteArray("<vu:permissions>RG<!-- note --><?pi x?>D</vu:permissions>") << "permissions"
            << "RGD";
        // Tags inside comments and instructions must not open elements, whereas the text of the
        // CDATA section belongs to the value: R<G> from the section and D behind it give R<G>D.
        QTest::newRow("markup in comments, instructions and CDATA")
            << QByteArray("<vu:permissions><!-- <a> --><?pi <b>?><![CDATA[R<G>]]>D</vu:permissions>") << "permissions"
            << "R<G>D";
        QTest::newRow("whitespace kept") << QByteArray("<d:getetag>  \"e\" </d:getetag>") << "getetag"
                                         << "  \"e\" ";
        // The key is the local name alone, so the namespace of a property is no longer visible to
        // the receiver.
        QTest::newRow("foreign namespace") << QByteArray("<x:tag xmlns:x=\"urn:x\">v</x:tag>") << "tag"
                                           << "v";
        QTest::newRow("escaped text") << QByteArray("<vu:downloadURL>https://h/x?a=1&amp;b=2</vu:downloadURL>")
                                      << "downloadURL"
                                      << "https://h/x?a=1&b=2";
    }

    void nestedValues()
    {
        QFETCH(QByteArray, element);
        QFETCH(QString, name);
        QFETCH(QString, value);

        const auto result
            = parse(multistatus(folderResponse + response("/remote.php/dav/files/alice/dir/f", propstat(element))));
        QVERIFY(result.ok);
        QCOMPARE(result.listing->propertiesOf(folderPath + "/f"), Properties({{name, value}}));
    }

    void hrefScope_data()
    {
        QTest::addColumn<QString>("expectedPath");
        QTest::addColumn<QByteArray>("href");
        QTest::addColumn<QString>("reportedName");

        // A null string marks a row whose href has to be refused. The test asks for isNull(), so
        // an empty but not null name would count as accepted.
        const QString noName;
        const QString withSlash = folderPath + '/';
        QTest::newRow("folder itself") << folderPath << QByteArray("/remote.php/dav/files/alice/dir/") << folderPath;
        QTest::newRow("folder without slash")
            << folderPath << QByteArray("/remote.php/dav/files/alice/dir") << folderPath;
        QTest::newRow("child file") << folderPath << QByteArray("/remote.php/dav/files/alice/dir/a.txt")
                                    << folderPath + "/a.txt";
        QTest::newRow("child folder") << folderPath << QByteArray("/remote.php/dav/files/alice/dir/sub/")
                                      << folderPath + "/sub";
        // A listed path may come with or without its trailing slash; the reported names must be
        // the same either way.
        QTest::newRow("listing url with slash")
            << withSlash << QByteArray("/remote.php/dav/files/alice/dir/a.txt") << folderPath + "/a.txt";
        QTest::newRow("encoded child") << folderPath << QByteArray("/remote.php/dav/files/alice/dir/a%20b%C3%A9.txt")
                                       << folderPath + "/a bé.txt";
        // The encoded characters belong to the name. Decoding them before the path is taken out of
        // the href would cut the name at the # or the question mark.
        QTest::newRow("hash and question mark")
            << folderPath << QByteArray("/remote.php/dav/files/alice/dir/a%23b%3Fc") << folderPath + "/a#b?c";
        // Dot segments are resolved before the scope is checked: dir/sub/../a.txt is dir/a.txt and
        // a direct child. The row "dot dot out" shows the other side, where the same rule leads to
        // a refusal.
        QTest::newRow("dot dot back in") << folderPath << QByteArray("/remote.php/dav/files/alice/dir/sub/../a.txt")
                                         << folderPath + "/a.txt";
        QTest::newRow("doubled slash") << folderPath << QByteArray("/remote.php/dav/files/alice/dir//a.txt")
                                       << folderPath + "/a.txt";
        QTest::newRow("dot segment") << folderPath << QByteArray("/remote.php/dav/files/alice/dir/./a.txt")
                                     << folderPath + "/a.txt";
        QTest::newRow("ends in dot dot") << folderPath << QByteArray("/remote.php/dav/files/alice/dir/sub/..")
                                         << folderPath;
        QTest::newRow("sibling sharing the prefix")
            << folderPath << QByteArray("/remote.php/dav/files/alice/dirx/") << noName;
        QTest::newRow("sibling file") << folderPath << QByteArray("/remote.php/dav/files/alice/dirx") << noName;
        QTest::newRow("grandchild") << folderPath << QByteArray("/remote.php/dav/files/alice/dir/sub/deep.txt")
                                    << noName;
        QTest::newRow("grandchild of slash url")
            << withSlash << QByteArray("/remote.php/dav/files/alice/dir/sub/deep.txt") << noName;
        QTest::newRow("dot dot out") << folderPath << QByteArray("/remote.php/dav/files/alice/dir/../other.txt")
                                     << noName;
        QTest::newRow("parent") << folderPath << QByteArray("/remote.php/dav/files/alice/") << noName;
        // Paths are compared by case, so "Dir" is a different folder from "dir".
        QTest::newRow("case differs") << folderPath << QByteArray("/remote.php/dav/files/alice/Dir/a.txt") << noName;
        QTest::newRow("root listing child") << QStringLiteral("/remote.php/dav/files/alice/")
                                            << QByteArray("/remote.php/dav/files/alice/dir/") << folderPath;
    }

    void hrefScope()
    {
        QFETCH(QString, expectedPath);
        QFETCH(QByteArray, href);
        QFETCH(QString, reportedName);

        const bool accepted = !reportedName.isNull();
        if (!accepted)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Invalid href")));
        // The response under test is the only one in the document, so the expected names are
        // either that one name or none.
        const auto result = parse(multistatus(response(href, propstat("<d:getetag>e</d:getetag>"))), expectedPath);
        QCOMPARE(result.ok, accepted);
        QCOMPARE(result.listing->names, accepted ? QStringList {reportedName} : QStringList());
    }

    // Discovery joins listed names to local paths: names that are no names are dropped, the
    // rest of the listing stays.
    void oddNamesAreSkipped_data()
    {
        QTest::addColumn<QString>("expectedPath");
        QTest::addColumn<QByteArray>("oddResponse");

        // The odd entry is a folder with a file id. If it were not skipped, it would show in the
        // names, the subfolders and the folder infos, and each of the three checks below would
        // notice.
        const QByteArray oddProperties
            = propstat("<d:resourcetype><d:collection/></d:resourcetype><vu:fileid>66</vu:fileid>");
        // Unlike an href outside the folder, which fails the whole listing, these entries are
        // passed over with a warning and the parse still succeeds.
        QTest::newRow("dot dot in a listing of the root") << QStringLiteral("/") << response("/..", oddProperties);
        QTest::newRow("encoded dot dot in a listing of the root")
            << QStringLiteral("/") << response("/%2e%2e/", oddProperties);
        QTest::newRow("NUL in a name") << folderPath << response(folderPath.toUtf8() + "/a%00b", oddProperties);
        QTest::newRow("NUL in a name of the root") << QStringLiteral("/") << response("/%00", oddProperties);
        QTest::newRow("no href") << folderPath << QByteArray("<d:response>" + oddProperties + "</d:response>");
        QTest::newRow("empty href") << folderPath << response("", oddProperties);
    }

    void oddNamesAreSkipped()
    {
        QFETCH(QString, expectedPath);
        QFETCH(QByteArray, oddResponse);

        // Makes both expected paths end in exactly one slash, so that the child's path can be
        // joined to it: "/" gives "/ok.txt".
        const QString folder = Utility::trailingSlashPath(expectedPath);
        const QString child = folder + QStringLiteral("ok.txt");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Skipping a listing entry")));
        const auto result
            = parse(multistatus(response(folder.toUtf8(), propstat("<d:resourcetype><d:collection/></d:resourcetype>"))
                        + oddResponse + response(child.toUtf8(), propstat("<vu:fileid>7</vu:fileid>"))),
                expectedPath);
        QVERIFY(result.ok);
        // The folder itself loses its trailing slash, as every entry does.
        QCOMPARE(result.listing->names, QStringList({folder.chopped(1), child}));
        QCOMPARE(result.listing->subfolders, QStringList({folder}));
        // The folder's own response has neither file id nor size and the odd one is skipped, which
        // leaves the child alone.
        QCOMPARE(result.folderInfos.keys(), QStringList({child}));
    }

    void deepNestingStopsTheParse_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("accepted");
        // Four levels of multistatus, response, propstat and prop hold the nested property.
        QTest::newRow("at the limit") << 60 << true;
        QTest::newRow("beyond the limit") << 61 << false;
    }

    void deepNestingStopsTheParse()
    {
        QFETCH(int, depth);
        QFETCH(bool, accepted);
        if (!accepted)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^ERROR .*deeper than 64 levels")));
        const auto result = parse(multistatus(folderResponse
            + response("/remote.php/dav/files/alice/dir/f",
                propstat(QByteArray("<a>").repeated(depth) + "x" + QByteArray("</a>").repeated(depth)))));
        QCOMPARE(result.ok, accepted);
        // The folder is reported before the nested response begins, so one name remains when the
        // parse fails.
        QCOMPARE(result.listing->names.size(), accepted ? 2 : 1);
    }

    void invalidHrefStopsAtOnce()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Invalid href")));
        // The valid a.txt behind the foreign entry must not be reported: the parser stops at the
        // bad href and does not skip it and go on.
        const auto result = parse(multistatus(folderResponse
            + response(
                "/remote.php/dav/files/alice/dirx/", propstat("<d:resourcetype><d:collection/></d:resourcetype>"))
            + response("/remote.php/dav/files/alice/dir/a.txt", propstat("<d:getetag>e</d:getetag>"))));
        QVERIFY(!result.ok);
        QCOMPARE(result.listing->events, QStringList({"entry"}));
    }

    void lateFailure()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^ERROR")));
        // The end of the root is replaced by a response that is closed with the wrong tag. The
        // document breaks there, after two whole entries, and b is never complete.
        const QByteArray broken
            = multistatus(folderResponse
                + response("/remote.php/dav/files/alice/dir/a.txt", propstat("<d:getetag>e</d:getetag>")))
                  .replace("</d:multistatus>",
                      "<d:response><d:href>/remote.php/dav/files/alice/dir/b</d:href></d:propstat>");
        const auto result = parse(broken);
        QVERIFY(!result.ok);
        QCOMPARE(result.listing->events, QStringList({"entry", "entry"}));
    }

    // A reply is one document, whatever pieces the reads cut it into: what follows the root's end
    // is taken or refused alike wherever a cut falls, and when every byte comes on its own.
    void contentAfterTheRoot_data()
    {
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("nothing") << QByteArray() << true;
        // XML allows white space, comments and instructions after the root, so these rows must
        // pass; another element or plain text may not follow.
        QTest::newRow("white space") << QByteArray("\r\n  \n") << true;
        QTest::newRow("a comment") << QByteArray("\n<!-- served in 3 ms -->\n") << true;
        QTest::newRow("another response")
            << response("/remote.php/dav/files/alice/dir/b.txt", propstat("<d:getetag>\"b\"</d:getetag>")) << false;
        QTest::newRow("a second document") << multistatus(folderResponse) << false;
        QTest::newRow("bytes that are not UTF-8") << QByteArray("\n\xff\xfe\x80") << false;
        QTest::newRow("text") << QByteArray("\nx") << false;
    }
    void contentAfterTheRoot()
    {
        QFETCH(QByteArray, after);
        QFETCH(bool, accepted);
        const QByteArray reply
            = multistatus(folderResponse
                  + response("/remote.php/dav/files/alice/dir/a.txt", propstat("<d:getetag>\"a\"</d:getetag>")))
            + after;
        // Both ends are included, so the first or the second piece is empty at the extremes. An
        // empty piece has to be accepted and change nothing.
        for (qsizetype cut = 0; cut <= reply.size(); ++cut) {
            // Each announcement covers one message, so it is repeated for every cut. It also shows
            // that a refused reply warns no matter where the cut falls.
            if (!accepted)
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^ERROR")));
            auto listing = std::make_shared<Listing>();
            LsColXMLParser parser;
            record(&parser, listing);
            QHash<QString, ExtraFolderInfo> folderInfos;
            parser.start(&folderInfos, folderPath);
            // The short circuit stops feeding the parser once it has refused a piece. A fault in
            // the last piece may come to light in addData() or only in finish(), and the result
            // must be the same.
            const bool parsed
                = parser.addData(reply.first(cut)) && parser.addData(reply.sliced(cut)) && parser.finish();
            QVERIFY2(parsed == accepted, qPrintable(QStringLiteral("cut after %1 bytes").arg(cut)));
            // The success signal has to agree with the return value and may come only once, even
            // though the root's end can lie in the first piece.
            QCOMPARE(listing->events.count(u"finished"), accepted ? 1 : 0);
        }
        if (!accepted)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^ERROR")));
        LsColXMLParser parser;
        // A null pointer is passed for the folder infos here, as they are not needed to check
        // acceptance.
        parser.start(nullptr, folderPath);
        bool parsed = true;
        for (qsizetype byte = 0; byte < reply.size() && parsed; ++byte)
            parsed = parser.addData(reply.sliced(byte, 1));
        QCOMPARE(parsed && parser.finish(), accepted);
    }

    // A text, a property's value gathered from many elements, an href or a comment that goes on
    // without end fails the parse while it arrives, within the first megabytes given.
    void endlessValue_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("repeated");
        QTest::newRow("one text") << QByteArray("<d:propstat><d:prop><d:getetag>") << QByteArray("a");
        QTest::newRow("nested elements") << QByteArray("<d:propstat><d:prop><vu:share-types>")
                                         << QByteArray("<vu:share-type>0</vu:share-type>");
        QTest::newRow("an href") << QByteArray("<d:href>/remote.php/dav/files/alice/dir/") << QByteArray("a");
        QTest::newRow("a comment") << QByteArray("<!--") << QByteArray("<a>");
    }
    void endlessValue()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, repeated);
        // The closing root tag is taken off so that the document stays open and one more response
        // can begin inside it.
        const QByteArray head
            = multistatus(folderResponse).chopped(int(qstrlen("</d:multistatus>"))) + "<d:response>" + start;
        // The piece holds whole units only, up to 64 KiB. The nested element of 32 bytes fits 2048
        // times, and the 3 bytes of the comment row fit 21845 times, which makes 65535 bytes.
        const QByteArray piece = repeated.repeated(64 * 1024 / repeated.size());
        constexpr qint64 endless = 32 * 1024 * 1024;
        auto listing = std::make_shared<Listing>();
        LsColXMLParser parser;
        record(&parser, listing);
        parser.start(nullptr, folderPath);
        QVERIFY(parser.addData(head));
        // Announced only after the head was taken, because the beginning itself is valid and must
        // not warn.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^ERROR")));
        qint64 given = 0;
        // Counts the accepted pieces only. The upper limit of 32 MiB ends the loop if the parser
        // never refuses, and the check below then fails instead of the test running on. Passing
        // needs a refusal within the first 64 pieces or so.
        while (given < endless && parser.addData(piece))
            given += piece.size();
        QVERIFY2(given < 4 * 1024 * 1024, qPrintable(QString::number(given)));
        // A parser that has refused data must stay failed, so finishing it cannot turn the listing
        // into a success.
        QVERIFY(!parser.finish());
        QCOMPARE(listing->events, QStringList({"entry"}));
    }

    void noMultistatus()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^ERROR no WebDAV response\\?")));
        // The document is well-formed and the response lies in scope, so the only thing wrong is
        // that its root is not a multistatus. That is known for sure only when the parse ends.
        const auto result = parse("<?xml version=\"1.0\"?><d:response "
                                  "xmlns:d=\"DAV:\"><d:href>/remote.php/dav/files/alice/dir/</d:href></d:response>");
        QVERIFY(!result.ok);
        // The response element itself is still reported.
        QCOMPARE(result.listing->events, QStringList({"entry"}));
    }

    void undeclaredDavPrefix()
    {
        // Neither d nor vu is declared here. The parser still has to take the d elements for those
        // of the DAV: namespace instead of failing on an unknown prefix.
        const auto result = parse("<d:multistatus>" + folderResponse + "</d:multistatus>");
        QVERIFY(result.ok);
        QCOMPARE(result.listing->subfolders, QStringList({folderPath + '/'}));
    }

    void folderInfos()
    {
        // The size of sub is not a number, and the file id of f is empty. Either element is enough
        // to create a folder info, as the next checks show.
        const auto result = parse(multistatus(folderResponse
            + response("/remote.php/dav/files/alice/dir/sub/",
                propstat(
                    "<d:resourcetype><d:collection/></d:resourcetype><vu:fileid>12</vu:fileid><vu:size>many</vu:size>"))
            + response("/remote.php/dav/files/alice/dir/f", propstat("<vu:fileid></vu:fileid><vu:size>99</vu:size>"))));
        QVERIFY(result.ok);
        QCOMPARE(result.folderInfos.keys().size(), 2);
        QCOMPARE(result.folderInfos.value(folderPath + "/sub/").fileId, QByteArray("12"));
        // Text that is no number leaves the size at -1, so it cannot be mistaken for an empty
        // folder of size 0.
        QCOMPARE(result.folderInfos.value(folderPath + "/sub/").size, -1);
        QVERIFY(result.folderInfos.contains(folderPath + "/f"));
        QCOMPARE(result.folderInfos.value(folderPath + "/f").fileId, QByteArray(""));
        QCOMPARE(result.folderInfos.value(folderPath + "/f").size, 99);
        QCOMPARE(result.listing->subfolders, QStringList({folderPath + '/', folderPath + "/sub/"}));
    }
};

// The tests need an event loop for the network and the timers but no display, so a core
// application is enough.
QTEST_GUILESS_MAIN(TestLsColJob)
#include "testlscoljob.moc"
