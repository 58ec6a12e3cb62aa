// The protocol pieces the test server reads requests with: the WebDAV "If" header, byte ranges,
// multipart bodies (in memory and spooled to disk), and the checksums it computes itself (over
// stored content, and over a request body while it arrives).
#include "byterange.h"
#include "contentchecksum.h"
#include "ifheader.h"
#include "multipartparser.h"
#include "payloadbuilder.h"
#include "requestparser.h"
#include "serverresponse.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qiv::Testing;

// No server is started here: each piece is called directly with hand-written bytes, so a failure
// points to the piece itself and not to the network around it.
class TestServerProtocol : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The tokens are compared only for headers that parse; in the invalid rows the list is a
    // filler.
    void ifHeaderParsing_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QList<QByteArray>>("tokens");
        QTest::newRow("etag list") << QByteArray("([\"abc\"])") << true << QList<QByteArray>();
        // The resource tag in front of the list is not a state token, although it is written in
        // the same angle brackets. Tokens come back without the brackets.
        QTest::newRow("tagged token") << QByteArray("<http://h/a%20b> (<opaquelocktoken:t1>)") << true
                                      << QList<QByteArray> {"opaquelocktoken:t1"};
        // Tokens are gathered from all lists in their order of appearance, negated ones included,
        // while the ETag is left out.
        QTest::newRow("two lists, not") << QByteArray("(Not <urn:x> [\"e\"]) (<urn:y>)") << true
                                        << QList<QByteArray> {"urn:x", "urn:y"};
        QTest::newRow("empty") << QByteArray() << false << QList<QByteArray>();
        QTest::newRow("unclosed list") << QByteArray("([\"abc\"]") << false << QList<QByteArray>();
        QTest::newRow("empty list") << QByteArray("()") << false << QList<QByteArray>();
        QTest::newRow("bare word") << QByteArray("(etag)") << false << QList<QByteArray>();
        QTest::newRow("tag without list") << QByteArray("<http://h/a>") << false << QList<QByteArray>();
    }

    void ifHeaderParsing()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, valid);
        QFETCH(QList<QByteArray>, tokens);
        const auto header = IfHeader::parse(value);
        QCOMPARE(header.has_value(), valid);
        if (header)
            QCOMPARE(header->stateTokens(), tokens);
    }

    void ifHeaderEvaluation_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("holds");
        // The request's own resource has the ETag "e1" and the lock token "t1"; <http://h/other>
        // exists with the ETag "e2"; <http://h/gone> does not exist.
        QTest::newRow("matching etag") << QByteArray("([\"e1\"])") << true;
        // The weak marker and the "-gzip" suffix are ignored in the comparison, so W/"e1-gzip"
        // matches a resource whose ETag is e1.
        QTest::newRow("weak gzip etag") << QByteArray("([W/\"e1-gzip\"])") << true;
        QTest::newRow("other etag") << QByteArray("([\"e9\"])") << false;
        QTest::newRow("not other etag") << QByteArray("(Not [\"e9\"])") << true;
        QTest::newRow("token") << QByteArray("(<opaquelocktoken:t1>)") << true;
        QTest::newRow("wrong token") << QByteArray("(<opaquelocktoken:t2>)") << false;
        // All conditions of one list have to hold, so the right token does not make up for the
        // wrong ETag. Between lists one is enough, as the next row shows with the same two
        // conditions split up.
        QTest::newRow("all of a list") << QByteArray("(<opaquelocktoken:t1> [\"e9\"])") << false;
        QTest::newRow("any list") << QByteArray("([\"e9\"]) (<opaquelocktoken:t1>)") << true;
        QTest::newRow("tagged other") << QByteArray("<http://h/other> ([\"e2\"])") << true;
        QTest::newRow("tagged missing") << QByteArray("<http://h/gone> ([\"e2\"])") << false;
        // An ETag never matches a resource that does not exist.
        QTest::newRow("tagged missing, not") << QByteArray("<http://h/gone> (Not [\"e2\"])") << true;
    }

    void ifHeaderEvaluation()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, holds);
        const auto header = IfHeader::parse(value);
        QVERIFY(header);
        const auto stateOf = [](const QByteArray &resource) {
            IfHeader::ResourceState state;
            // An empty name stands for the request's own resource and is what the evaluation asks
            // for when a list has no tag. The state holds the bare token "t1" while the header
            // says "opaquelocktoken:t1", so the comparison has to allow for the prefix. Any other
            // name gets the default state, which means that the resource does not exist.
            if (resource.isEmpty())
                state = {true, "e1", "t1"};
            else if (resource == "http://h/other")
                state = {true, "e2", {}};
            return state;
        };
        QCOMPARE(header->holds(stateOf), holds);
    }

    void byteRanges_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last");
        // The outcome goes through the table as an int, which spares a metatype declaration for
        // the enum. The positions 0 and -1 in rows that are not partial are fillers and are not
        // compared.
        const int whole = int(ByteRange::Outcome::Whole);
        const int partial = int(ByteRange::Outcome::Partial);
        const int beyond = int(ByteRange::Outcome::NotSatisfiable);
        // The content has 100 bytes.
        QTest::newRow("none") << QByteArray() << whole << 0LL << -1LL;
        // The last position is inclusive: an open range over 100 bytes ends at 99, not at 100.
        QTest::newRow("open") << QByteArray("bytes=10-") << partial << 10LL << 99LL;
        QTest::newRow("from zero") << QByteArray("bytes=0-") << partial << 0LL << 99LL;
        QTest::newRow("closed") << QByteArray("bytes=10-19") << partial << 10LL << 19LL;
        // An end past the content is cut to the last byte, 200 to 99, rather than refused. Only
        // the start decides whether a range can be satisfied.
        QTest::newRow("past the end") << QByteArray("bytes=90-200") << partial << 90LL << 99LL;
        // A suffix counts from the end: 100 - 30 gives 70 as the first byte. If it is longer than
        // the content, as with 300 in the next row, the range starts at 0 and is still reported as
        // partial.
        QTest::newRow("suffix") << QByteArray("bytes=-30") << partial << 70LL << 99LL;
        QTest::newRow("long suffix") << QByteArray("bytes=-300") << partial << 0LL << 99LL;
        QTest::newRow("last byte") << QByteArray("bytes=99-") << partial << 99LL << 99LL;
        // Position 100 is the first one behind the content, so nothing is left to send. One byte
        // earlier, "bytes=99-" is still a valid range of a single byte.
        QTest::newRow("beyond") << QByteArray("bytes=100-") << beyond << 0LL << -1LL;
        QTest::newRow("empty suffix") << QByteArray("bytes=-0") << beyond << 0LL << -1LL;
        // Several ranges, another unit, a reversed range and a malformed number are all treated as
        // if the header were absent: the whole content is sent and no error is raised.
        QTest::newRow("several ranges") << QByteArray("bytes=0-1,5-6") << whole << 0LL << -1LL;
        QTest::newRow("other unit") << QByteArray("items=0-1") << whole << 0LL << -1LL;
        QTest::newRow("reversed") << QByteArray("bytes=20-10") << whole << 0LL << -1LL;
        QTest::newRow("not a number") << QByteArray("bytes=x-") << whole << 0LL << -1LL;
    }

    void byteRanges()
    {
        QFETCH(QByteArray, header);
        QFETCH(int, outcome);
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        const auto range = ByteRange::parse(header, 100);
        QCOMPARE(int(range.outcome), outcome);
        if (range.outcome == ByteRange::Outcome::Partial) {
            QCOMPARE(range.first, first);
            QCOMPARE(range.last, last);
            // The argument is the total size and ends up behind the slash, as in "bytes 10-19/100"
            // for the closed range.
            QCOMPARE(range.contentRange(100),
                "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + "/100");
        }
    }

    void multipartBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QList<QByteArray>>("bodies");
        QTest::addColumn<QList<QByteArray>>("paths");
        // Even the empty part has its own line break between the blank line and the next boundary.
        // With a length of 0 that break must not be taken for content.
        QTest::newRow("with lengths") << QByteArray("--b\r\nX-File-Path: /a\r\nContent-Length: 3\r\n\r\nabc\r\n"
                                                    "--b\r\nX-File-Path: /b\r\nContent-Length: 0\r\n\r\n\r\n--b--\r\n")
                                      << QList<QByteArray> {"abc", ""} << QList<QByteArray> {"/a", "/b"};
        // Without a length, a part ends at the line break before the next boundary, and that break
        // is not part of the content, whereas the one between line1 and line2 is. "--bx" merely
        // starts like the boundary, so it stays content. The text before the first boundary is
        // dropped.
        QTest::newRow("by boundary, with preamble") << QByteArray(
            "ignored\r\n--b\r\nX-File-Path: /a\r\n\r\nline1\r\nline2\r\n--b\r\nX-File-Path: /c\r\n\r\n--bx\r\n--b--")
                                                    << QList<QByteArray> {"line1\r\nline2", "--bx"}
                                                    << QList<QByteArray> {"/a", "/c"};
        QTest::newRow("no headers") << QByteArray("--b\r\n\r\nraw\r\n--b--\r\n") << QList<QByteArray> {"raw"}
                                    << QList<QByteArray> {QByteArray()};
        QTest::newRow("padding after boundaries") << QByteArray("--b  \r\nX-File-Path: /a\r\n\r\nx\r\n--b--")
                                                  << QList<QByteArray> {"x"} << QList<QByteArray> {"/a"};
    }

    void multipartBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QList<QByteArray>, bodies);
        QFETCH(QList<QByteArray>, paths);
        QString error;
        const auto parts = MultipartParser::parse(body, "b", &error);
        QVERIFY2(parts, qPrintable(error));
        QCOMPARE(parts->size(), bodies.size());
        for (int i = 0; i < bodies.size(); ++i) {
            QCOMPARE(parts->at(i).body.bytes(), bodies.at(i));
            // The bodies spell the header "X-File-Path" and the lookup uses lower case, so the
            // match must not depend on case. A part without the header gives an empty value.
            QCOMPARE(parts->at(i).header("x-file-path"), paths.at(i));
        }
    }

    void malformedMultipartBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no boundary") << QByteArray("hello");
        QTest::newRow("unterminated part") << QByteArray("--b\r\nX: 1\r\n\r\nabc");
        // Nine bytes are in fact present after the blank line, as "abc", the line break and
        // "--b--" make ten. The length is wrong because it swallows most of the closing boundary,
        // and no boundary follows where the part should end.
        QTest::newRow("length too long") << QByteArray("--b\r\nContent-Length: 9\r\n\r\nabc\r\n--b--");
        // The part would end after "a", but "bc" stands where the line break and the boundary have
        // to follow.
        QTest::newRow("length too short") << QByteArray("--b\r\nContent-Length: 1\r\n\r\nabc\r\n--b--");
        QTest::newRow("bad header") << QByteArray("--b\r\nnocolon\r\n\r\nabc\r\n--b--");
        // "--bx" does not open a part for the boundary "b", so "abc" belongs to none.
        QTest::newRow("text after boundary") << QByteArray("--bx\r\n\r\nabc\r\n--b--");
    }

    void malformedMultipartBodies()
    {
        QFETCH(QByteArray, body);
        QString error;
        QVERIFY(!MultipartParser::parse(body, "b", &error));
        // A failed parse has to explain itself: callers get no parts and find the reason in the
        // error string.
        QVERIFY(!error.isEmpty());
    }

    void multipartBoundaryParameter_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("boundary");
        QTest::newRow("plain") << QByteArray("multipart/related; boundary=abc") << QByteArray("abc");
        // The quotes are removed but the space inside them is kept, and a parameter in front of
        // the boundary does not disturb the search.
        QTest::newRow("quoted") << QByteArray("multipart/related; type=x; boundary=\"a b\"") << QByteArray("a b");
        QTest::newRow("not multipart") << QByteArray("text/plain; boundary=abc") << QByteArray();
        QTest::newRow("no boundary") << QByteArray("multipart/related") << QByteArray();
    }

    void multipartBoundaryParameter()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, boundary);
        // value_or folds "no boundary" and an empty boundary into one value, so the rows with an
        // empty expectation do not tell the two apart.
        QCOMPARE(MultipartParser::boundaryOf(contentType).value_or(QByteArray()), boundary);
    }

    void spooledMultipartBodyIsSlicedNotLoaded()
    {
        // Parts larger than the parser's search block, found by their boundaries in a file.
        QTemporaryDir spool;
        // The spool directory is declared before the builder and the payloads, so it is destroyed
        // after them and the files exist for as long as something may read them.
        PayloadBuilder builder({spool.path(), 1024});
        // 3145733 bytes, far more than the 1024 passed with the spool directory. The odd length
        // avoids a part whose size is an exact multiple of a block.
        const QByteArray big(3 * 1024 * 1024 + 5, 'x');
        QVERIFY(builder.append(
            "--B\r\nX-File-Path: /big\r\n\r\n" + big + "\r\n--B\r\nX-File-Path: /small\r\n\r\ny\r\n--B--\r\n"));
        const Payload body = builder.take();
        // Makes sure the body really went to disk; with a body in memory the checks on the slices
        // below would prove nothing.
        QVERIFY(body.isFile());
        QString error;
        const auto parts = MultipartParser::parse(body, "B", &error);
        QVERIFY2(parts, qPrintable(error));
        QCOMPARE(parts->size(), 2);
        // The large part is still backed by a file after parsing, so its bytes were not copied
        // into memory to split the body. They are read only by the bytes() call two lines further
        // on.
        QVERIFY(parts->at(0).body.isFile());
        QCOMPARE(parts->at(0).body.size(), big.size());
        QCOMPARE(parts->at(0).body.bytes(), big);
        QCOMPARE(parts->at(1).body.bytes(), QByteArray("y"));
    }

    // The digests are those of the three bytes "abc", which the test passes in; a changed input
    // needs new values in every row.
    void checksumsKnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("checksum");
        QTest::newRow("MD5") << QByteArray("MD5") << QByteArray("900150983cd24fb0d6963f7d28e17f72");
        QTest::newRow("SHA1") << QByteArray("SHA1") << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d");
        QTest::newRow("SHA256") << QByteArray("SHA256")
                                << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        QTest::newRow("SHA3-256") << QByteArray("SHA3-256")
                                  << QByteArray("3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
        // Seven digits, because the value is written without leading zeros. For "abc" the low half
        // is 1 + 97 + 98 + 99 = 295 (0x127), the high half is the sum of the running values 98 +
        // 196 + 295 = 589 (0x24d).
        QTest::newRow("ADLER32") << QByteArray("ADLER32") << QByteArray("24d0127");
        // An unknown type is not an error: the checksum comes back empty, and the test derives
        // from that emptiness that isSupported() has to say no.
        QTest::newRow("unsupported") << QByteArray("CRC32") << QByteArray();
    }

    void checksumsKnownAnswers()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, checksum);
        QCOMPARE(ContentChecksum::compute(type, QByteArray("abc")), checksum);
        QCOMPARE(ContentChecksum::isSupported(type), !checksum.isEmpty());

        // The same value computed piece by piece while the bytes are collected into a file.
        QTemporaryDir spool;
        PayloadBuilder builder({spool.path(), 1});
        // Requested before the first append, since the sum is formed from the bytes as they pass
        // through. For the unsupported type this has to be harmless and leave no known checksum
        // behind.
        builder.computeChecksum(type);
        QVERIFY(builder.append("a"));
        // The content arrives in two pieces of different length, so the state of the sum has to
        // carry over from one call to the next.
        QVERIFY(builder.append("bc"));
        const Payload collected = builder.take();
        QVERIFY(collected.isFile());
        QCOMPARE(collected.knownChecksum(type), checksum);
        // Here the sum is computed anew from the file, which shows that the file holds the same
        // bytes as were hashed on the way in.
        QCOMPARE(ContentChecksum::compute(type, collected), checksum);
    }

    void requestBodyIsHashedOnArrival()
    {
        // A spooled body with a checksum header knows the checksums of the types named in it.
        QTemporaryDir spool;
        RequestParser parser;
        parser.setSpool({spool.path(), 1});
        // The values "00" match none of the real checksums, yet the request has to come through:
        // the parser only takes the names of the types from this header and leaves the comparison
        // to others.
        const QByteArray head = "PUT /f HTTP/1.1\r\nContent-Length: 3\r\nVU-Checksum: SHA1:00 md5:00 CRC32:00\r\n\r\n";
        // One of the three announced bytes is there, so no request may be handed out yet. The
        // second feed completes the body and releases exactly one.
        QVERIFY(parser.feed(head + "a").isEmpty());
        const auto requests = parser.feed("bc");
        QCOMPARE(requests.size(), 1);
        const Payload body = requests.first().payload();
        QVERIFY(body.isFile());
        QCOMPARE(body.bytes(), QByteArray("abc"));
        // The header says "SHA1" and "md5" while the lookups ask for "sha1" and "MD5", so the
        // names match in any case.
        QCOMPARE(body.knownChecksum("sha1"), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
        QCOMPARE(body.knownChecksum("MD5"), QByteArray("900150983cd24fb0d6963f7d28e17f72"));
        // CRC32 is named in the header but not supported, SHA256 is supported but not named. Both
        // must be unknown, since only the intersection is computed on arrival.
        QVERIFY(body.knownChecksum("CRC32").isEmpty());
        QVERIFY(body.knownChecksum("SHA256").isEmpty());
        // A part of it is other content: it knows none of them.
        QVERIFY(body.mid(1).knownChecksum("SHA1").isEmpty());
    }

    void httpDates_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("epoch") << 0LL << QByteArray("Thu, 01 Jan 1970 00:00:00 GMT");
        // Negative seconds count backwards from 1970, so -1 has to borrow through minutes, hours,
        // day and year.
        QTest::newRow("before the epoch") << -1LL << QByteArray("Wed, 31 Dec 1969 23:59:59 GMT");
        QTest::newRow("leap day") << 951782400LL << QByteArray("Tue, 29 Feb 2000 00:00:00 GMT");
        QTest::newRow("afternoon") << 1709296200LL << QByteArray("Fri, 01 Mar 2024 12:30:00 GMT");
        QTest::newRow("year end") << 4102444799LL << QByteArray("Thu, 31 Dec 2099 23:59:59 GMT");
    }

    void httpDates()
    {
        QFETCH(qint64, seconds);
        QFETCH(QByteArray, text);
        QCOMPARE(httpDate(seconds), text);
        // Reads the expected text back with Qt, independently of httpDate(), and so checks the
        // table itself: text and seconds of a row must name the same moment. The zone name is
        // replaced first because this format is given its zone as a numeric offset.
        QCOMPARE(QDateTime::fromString(
                     QString::fromLatin1(text).replace(QStringLiteral("GMT"), QStringLiteral("+0000")), Qt::RFC2822Date)
                     .toSecsSinceEpoch(),
            seconds);
    }

    void checksumValuesCompare()
    {
        // For ADLER32 leading zeros do not count, which lets a peer's eight-digit form match the
        // shorter one that compute() returns.
        QVERIFY(ContentChecksum::sameValue("ADLER32", "024d0127", "24d0127"));
        QVERIFY(ContentChecksum::sameValue("SHA1", "A9993E", "a9993e"));
        // For other types a leading zero is a real digit: "0a9993e" and "a9993e" are different
        // values. Only the case of the digits may differ, as the line above shows.
        QVERIFY(!ContentChecksum::sameValue("SHA1", "0a9993e", "a9993e"));
        // Leading and doubled spaces are skipped, and an entry without a colon is dropped without
        // spoiling the valid ones before it.
        QCOMPARE(ContentChecksum::parseList(" SHA1:ab  MD5:cd broken"),
            (QList<QPair<QByteArray, QByteArray>> {{"SHA1", "ab"}, {"MD5", "cd"}}));
    }
};

QTEST_GUILESS_MAIN(TestServerProtocol)
#include "testserverprotocol.moc"
