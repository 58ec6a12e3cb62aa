// The test server's uploads beyond a plain PUT: the chunks of the first protocol assembled when the
// last one arrives, the upload folders of the second protocol and their assembly by a MOVE of
// ".file", uploads completed in the background and polled, and bulk uploads.
#include "servermodeltesthelpers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
// Sent as VU-Checksum with uploads whose chunks join to "hello world" and expected back unchanged
// in the file's checksums, so the chunk texts of those tests and this value have to change
// together.
const QByteArray sha1OfHelloWorld = "SHA1:2aae6c35c94fcfb415dbe95f408b9ce91ee846ed";

// A body that is not a JSON object gives an empty object here, so a wrong reply shows up as a
// failed comparison of its values, not as a parse error.
QJsonObject jsonOf(const ServerResponse &response)
{
    return QJsonDocument::fromJson(response.body()).object();
}

/// Sends the chunks of the first protocol for the file in the given order of indices.
QList<ServerResponse> sendChunksV1(const ModelClient &client, const QString &path, const QList<QByteArray> &chunks,
    const QList<int> &order, const QList<ServerRequest::Header> &finalHeaders = {})
{
    QList<ServerResponse> replies;
    // The order may leave indices out, which keeps the transfer incomplete. A later call with the
    // same path and chunk list continues it, because the transfer number in the name is fixed.
    for (const int index : order) {
        QList<ServerRequest::Header> headers {{"VU-Chunked", "1"}};
        // The extra headers belong to the highest index, not to the request sent last: with three
        // chunks and the order {2, 0} they travel with the first request.
        if (index == chunks.size() - 1)
            headers += finalHeaders;
        // Index 2 of three chunks for A/f.txt becomes "A/f.txt-chunking-4711-3-2". The arg() calls
        // apply to the literal alone, so a percent sign in the path would stay as it is.
        const QString name = path + QStringLiteral("-chunking-4711-%1-%2").arg(chunks.size()).arg(index);
        replies.append(client.dav("PUT", name, chunks.at(index), headers));
    }
    // Replies are in sending order, so last() answers the final entry of the order, whichever
    // index that was.
    return replies;
}

/// An upload folder of the second protocol holding the chunks, with their offsets.
void prepareUploadV2(const ModelClient &client, const QString &folder, const QList<QByteArray> &chunks)
{
    const QString base = client.model.uploadsPath() + u'/' + folder;
    // The total is summed up front because the MKCOL that creates the folder already announces it.
    qint64 total = 0;
    for (const auto &chunk : chunks)
        total += chunk.size();
    // QCOMPARE returns from the enclosing function when it fails, so this helper has to be void.
    // The calling test is marked as failed but carries on after the call.
    QCOMPARE(client.send("MKCOL", base, {}, {{"VU-Total-Length", QByteArray::number(total)}}).status(), 201);
    qint64 offset = 0;
    for (int i = 0; i < chunks.size(); ++i) {
        // Names count from 1 and are padded to five digits, while offsets count bytes from 0:
        // "hell", "o wo", "rld" become 00001 at 0, 00002 at 4 and 00003 at 8.
        const auto reply = client.send("PUT", base + QStringLiteral("/%1").arg(i + 1, 5, 10, QLatin1Char('0')),
            chunks.at(i), {{"VU-Chunk-Offset", QByteArray::number(offset)}});
        QCOMPARE(reply.status(), 201);
        offset += chunks.at(i).size();
    }
}

// The headers are taken by value because the destination is added to them.
ServerResponse assembleV2(
    const ModelClient &client, const QString &folder, const QString &target, QList<ServerRequest::Header> headers = {})
{
    // Appended after the caller's headers, so a test row that brings its own Destination sends two
    // of them, its own first.
    headers.append({"Destination", client.model.davPath(target).toUtf8()});
    return client.send("MOVE", client.model.uploadsPath() + u'/' + folder + QStringLiteral("/.file"), {}, headers);
}

// Each part's header block must be empty or end with a line break, since Content-Length is written
// straight after it. That length counts the content alone, not the line break that follows it.
QByteArray multipartBody(const QByteArray &boundary, const QList<std::pair<QByteArray, QByteArray>> &parts)
{
    QByteArray body;
    for (const auto &[headers, content] : parts)
        body += "--" + boundary + "\r\n" + headers + "Content-Length: " + QByteArray::number(content.size())
            + "\r\n\r\n" + content + "\r\n";
    // The closing delimiter carries two more dashes; without it the last part would count as
    // unterminated.
    return body + "--" + boundary + "--\r\n";
}
} // namespace

// Each test builds its own ServerModel, so no files, transfers or jobs carry over between tests or
// data rows. Requests go in through a ModelClient, and the outcome is checked twice: in the reply
// and directly in the model's files, upload folders, transfers or jobs.
class TestServerUploads : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstProtocolAssemblesWhenTheLastChunkArrives()
    {
        ServerModel model;
        model.files().addFolder(QStringLiteral("A"));
        ModelClient client(model);
        // Pieces of 5, 4 and 2 bytes, so that a chunk put in the wrong place would change the
        // content.
        const QList<QByteArray> chunks {"hello", " wor", "ld"};
        // As a resumed upload sends them: the last index (with the checksum of the whole file) first.
        const auto first = sendChunksV1(client, QStringLiteral("A/f.txt"), chunks, {2, 0},
            {{"VU-Checksum", sha1OfHelloWorld}, {"X-VU-Mtime", "1600000000"}});
        // Both chunks are accepted, but there is no file yet whose ETag could be reported.
        for (const auto &reply : first) {
            QCOMPARE(reply.status(), 201);
            QVERIFY(reply.header("ETag").isEmpty());
        }
        // The highest index has arrived, yet index 1 is still missing: what counts is that all
        // chunks are there, not that the last index was seen.
        QVERIFY(!model.files().contains(QStringLiteral("A/f.txt")));
        // Only the chunk that completes the file gets its ETag.
        const auto replies = sendChunksV1(client, QStringLiteral("A/f.txt"), chunks, {1}, {});
        QCOMPARE(replies.at(0).status(), 201);
        const DavItem &file = model.files().item(QStringLiteral("A/f.txt"));
        QCOMPARE(model.files().content(QStringLiteral("A/f.txt")).bytes(), QByteArray("hello world"));
        QCOMPARE(replies.at(0).header("ETag"), model.files().quotedEtag(file));
        QCOMPARE(replies.at(0).header("VU-FileId"), model.files().remoteId(file));
        // The checksum came with index 2 in the earlier call, so it has to be kept until index 1
        // completes the file.
        QCOMPARE(file.checksums, sha1OfHelloWorld);
        QCOMPARE(model.chunkedUploadsV1().pendingTransfers(), 0);
        // The one child is f.txt itself; the chunks must not remain in the folder under their
        // chunk names.
        QCOMPARE(model.files().item(QStringLiteral("A")).children.size(), size_t(1));
    }

    void firstProtocolChecksTheWholeFile_data()
    {
        QTest::addColumn<QList<ServerRequest::Header>>("finalHeaders");
        QTest::addColumn<int>("status");
        // In each row the two chunks arrive intact and it is the assembled file that is refused,
        // by the headers sent with the last index.
        QTest::newRow("checksum of the whole file") << QList<ServerRequest::Header> {{"VU-Checksum", "SHA1:00"}} << 400;
        // The chunks "hello" and " world" add up to 11 bytes, one less than announced.
        QTest::newRow("total length") << QList<ServerRequest::Header> {{"VU-Total-Length", "12"}} << 400;
        // If-Match needs an existing file with that ETag, and f.txt does not exist.
        QTest::newRow("precondition") << QList<ServerRequest::Header> {{"If-Match", "\"other\""}} << 412;
    }

    void firstProtocolChecksTheWholeFile()
    {
        QFETCH(QList<ServerRequest::Header>, finalHeaders);
        QFETCH(int, status);
        ServerModel model;
        ModelClient client(model);
        const auto replies = sendChunksV1(client, QStringLiteral("f.txt"), {"hello", " world"}, {0, 1}, finalHeaders);
        QCOMPARE(replies.last().status(), status);
        QVERIFY(!model.files().contains(QStringLiteral("f.txt")));
    }

    void firstProtocolRefusesBrokenChunks()
    {
        ServerModel model;
        ModelClient client(model);
        // Indices run from 0, so a transfer of two chunks has 0 and 1, and index 2 is out of
        // range.
        QCOMPARE(client.dav("PUT", QStringLiteral("f-chunking-1-2-2"), "x", {{"VU-Chunked", "1"}}).status(), 400);
        QCOMPARE(client.dav("PUT", QStringLiteral("f-chunking-1-2-0"), "x", {{"VU-Chunked", "1"}}).status(), 201);
        // Transfer 1 was opened with two chunks by the request before; a chunk that claims three
        // contradicts it.
        QCOMPARE(client.dav("PUT", QStringLiteral("f-chunking-1-3-1"), "x", {{"VU-Chunked", "1"}}).status(), 400);
        // Neither refusal opens a transfer or drops the one that waits for its index 1.
        QCOMPARE(model.chunkedUploadsV1().pendingTransfers(), 1);
        // Without the chunk header such a name is an ordinary file.
        QCOMPARE(client.dav("PUT", QStringLiteral("f-chunking-1-2-0"), "x").status(), 201);
        QVERIFY(model.files().contains(QStringLiteral("f-chunking-1-2-0")));
    }

    void secondProtocolUploadFolder()
    {
        ServerModel model;
        model.files().addFolder(QStringLiteral("A"));
        ModelClient client(model);
        prepareUploadV2(client, QStringLiteral("77"), {"hell", "o wo", "rld"});

        // The folder can be listed to resume.
        const auto listing = parseMultistatus(
            client.send("PROPFIND", model.uploadsPath() + QStringLiteral("/77"), {}, {{"Depth", "1"}}).body());
        const QString folder = QStringLiteral("/remote.php/dav/uploads/alice/77/");
        // Depth 1 lists the folder itself first, with a trailing slash, and then its chunks in
        // name order without one.
        QCOMPARE(listing.hrefs,
            QStringList({folder, folder + QStringLiteral("00001"), folder + QStringLiteral("00002"),
                folder + QStringLiteral("00003")}));
        QCOMPARE(listing.property(folder + QStringLiteral("00003"), QStringLiteral("getcontentlength")).value,
            QStringLiteral("3"));

        // The announced length is the sum of the chunks, 4 + 4 + 3 = 11.
        const auto assembled = assembleV2(client, QStringLiteral("77"), QStringLiteral("A/f.txt"),
            {{"VU-Total-Length", "11"}, {"VU-Checksum", sha1OfHelloWorld}, {"X-VU-Mtime", "1500000000"}});
        QCOMPARE(assembled.status(), 201);
        const DavItem &file = model.files().item(QStringLiteral("A/f.txt"));
        QCOMPARE(model.files().content(QStringLiteral("A/f.txt")).bytes(), QByteArray("hello world"));
        QCOMPARE(assembled.header("VU-FileId"), model.files().remoteId(file));
        QCOMPARE(assembled.header("ETag"), model.files().quotedEtag(file));
        QCOMPARE(assembled.header("X-VU-MTime"), QByteArray("accepted"));
        QCOMPARE(file.modificationTime, 1500000000);
        // The upload folder is gone once the file is in place.
        QVERIFY(!model.uploads().contains(QStringLiteral("77")));

        // A second upload replaces the file, under an If condition on its ETag.
        prepareUploadV2(client, QStringLiteral("78"), {"bye"});
        // The request addresses the upload folder, so the condition names the target file in angle
        // brackets; a bare list would apply to the request's own address. The item's ETag is
        // stored without quotes, which are added here.
        const QByteArray condition
            = "<" + model.davPath(QStringLiteral("A/f.txt")).toUtf8() + "> ([\"" + file.etag + "\"])";
        // The status is 204 because the target exists already; the first assembly created it and
        // got 201.
        QCOMPARE(
            assembleV2(client, QStringLiteral("78"), QStringLiteral("A/f.txt"), {{"If", condition}}).status(), 204);
        QCOMPARE(model.files().content(QStringLiteral("A/f.txt")).bytes(), QByteArray("bye"));
    }

    void secondProtocolRefusesBrokenAssemblies_data()
    {
        // Offsets are bytes, not numbers, because they go into the chunk header as they are.
        QTest::addColumn<QList<QByteArray>>("offsets");
        QTest::addColumn<QList<ServerRequest::Header>>("headers");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("status");
        // Both chunks are "abcd", so the second one starts at byte 4.
        const QList<QByteArray> fine {"0", "4"};
        // The first chunk ends before byte 4 and the second starts at 5, which leaves one byte
        // uncovered.
        QTest::newRow("chunks with a gap")
            << QList<QByteArray> {"0", "5"} << QList<ServerRequest::Header>() << QStringLiteral("9") << 400;
        // The two chunks hold 8 bytes.
        QTest::newRow("length of the move")
            << fine << QList<ServerRequest::Header> {{"VU-Total-Length", "99"}} << QStringLiteral("9") << 400;
        QTest::newRow("stale etag") << fine << QList<ServerRequest::Header> {{"If", "([\"stale\"])"}}
                                    << QStringLiteral("9") << 412;
        QTest::newRow("checksum") << fine << QList<ServerRequest::Header> {{"VU-Checksum", "MD5:00"}}
                                  << QStringLiteral("9") << 400;
        // The test puts its chunks into folder 9 in every row; here the MOVE names another folder
        // that was not created.
        QTest::newRow("no such folder") << fine << QList<ServerRequest::Header>() << QStringLiteral("404") << 404;
        // Resolving the ".." would lead from alice's files into bob's.
        QTest::newRow("destination out through ..")
            << fine << QList<ServerRequest::Header> {{"Destination", "/remote.php/dav/files/alice/../bob/f"}}
            << QStringLiteral("9") << 400;
    }

    void secondProtocolRefusesBrokenAssemblies()
    {
        QFETCH(QList<QByteArray>, offsets);
        QFETCH(QList<ServerRequest::Header>, headers);
        QFETCH(QString, folder);
        QFETCH(int, status);
        ServerModel model;
        // The target exists beforehand, so a refused assembly that touched it all the same would
        // show in its ETag.
        model.files().addFile(QStringLiteral("f"), 1);
        ModelClient client(model);
        const QString base = model.uploadsPath() + QStringLiteral("/9");
        // No total length is announced here, so in the length row the MOVE's own header is what
        // contradicts the chunks.
        QCOMPARE(client.send("MKCOL", base).status(), 201);
        for (int i = 0; i < 2; ++i)
            client.send(
                "PUT", base + QStringLiteral("/0000%1").arg(i + 1), "abcd", {{"VU-Chunk-Offset", offsets.at(i)}});
        const QByteArray etagBefore = model.files().item(QStringLiteral("f")).etag;

        QCOMPARE(assembleV2(client, folder, QStringLiteral("f"), headers).status(), status);
        QCOMPARE(model.files().item(QStringLiteral("f")).etag, etagBefore);
        // The chunks stay for a retry.
        QVERIFY(model.uploads().contains(QStringLiteral("9/00002")));
    }

    void backgroundAssemblyIsPolled()
    {
        ServerModel model;
        // One poll is answered with "started" before the job completes, so the first GET below
        // sees it waiting and the second sees it finished.
        model.jobs().setPollsBeforeCompletion(1);
        ModelClient client(model);
        prepareUploadV2(client, QStringLiteral("5"), {"hello", " world"});
        const auto accepted
            = assembleV2(client, QStringLiteral("5"), QStringLiteral("f.txt"), {{"VU-LazyOps", "true"}});
        QCOMPARE(accepted.status(), 202);
        const QString location = QString::fromUtf8(accepted.header("VU-JobStatus-Location"));
        // The location is a path on the server, which is why it can be handed to send() as it is.
        QVERIFY(location.startsWith(u'/'));
        // The 202 only promises the work: until the job runs there is no file, and the job counts
        // as pending.
        QVERIFY(!model.files().contains(QStringLiteral("f.txt")));
        QCOMPARE(model.jobs().pendingCount(), 1);

        QCOMPARE(
            jsonOf(client.send("GET", location)).value(QStringLiteral("status")).toString(), QStringLiteral("started"));
        const auto finished = jsonOf(client.send("GET", location));
        QCOMPARE(finished.value(QStringLiteral("status")).toString(), QStringLiteral("finished"));
        const DavItem &file = model.files().item(QStringLiteral("f.txt"));
        // The job's JSON carries the file id and ETag that a direct assembly returns as headers.
        QCOMPARE(finished.value(QStringLiteral("fileId")).toString().toUtf8(), model.files().remoteId(file));
        QCOMPARE(finished.value(QStringLiteral("ETag")).toString().toUtf8(), model.files().quotedEtag(file));
        QCOMPARE(model.files().content(QStringLiteral("f.txt")).bytes(), QByteArray("hello world"));
        // A client that comes back later finds the same outcome.
        QCOMPARE(jsonOf(client.send("GET", location)), finished);
        // One more digit makes it the address of a job that does not exist.
        QCOMPARE(client.send("GET", location + QStringLiteral("0")).status(), 404);
    }

    void backgroundAssemblyReportsFailures()
    {
        ServerModel model;
        // With this switch a plain PUT is answered with 202 too, without the VU-LazyOps header the
        // MOVE above needed.
        model.setAsyncUploads(true);
        const QByteArray etag = model.files().addFile(QStringLiteral("f"), 1).etag;
        ModelClient client(model);
        // The condition holds at the moment of sending, so the 202 is right; it fails later, when
        // the job checks it against the changed file.
        const auto accepted = client.dav("PUT", QStringLiteral("f"), "new", {{"If-Match", '"' + etag + '"'}});
        QCOMPARE(accepted.status(), 202);
        // The file changes on the server before the job runs.
        model.files().addFile(QStringLiteral("f"), 2);
        const auto failed = jsonOf(client.send("GET", QString::fromUtf8(accepted.header("VU-JobStatus-Location"))));
        QCOMPARE(failed.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
        // The 412 that a direct PUT would get as its status is reported inside the JSON.
        QCOMPARE(failed.value(QStringLiteral("errorCode")).toInt(), 412);
        QVERIFY(!failed.value(QStringLiteral("errorMessage")).toString().isEmpty());
        // Size 2 is the version put there in between; the refused content "new" would have 3
        // bytes.
        QCOMPARE(model.files().item(QStringLiteral("f")).size, 2);

        // Completed without anyone polling: the file is there.
        client.dav("PUT", QStringLiteral("g"), "content");
        model.jobs().completeAll();
        QCOMPARE(model.files().content(QStringLiteral("g")).bytes(), QByteArray("content"));
    }

    void bulkUploadAnswersPerFile()
    {
        ServerModel model;
        model.files().addFolder(QStringLiteral("Docs"));
        const QByteArray etag = model.files().addFile(QStringLiteral("Docs/old.txt"), 1).etag;
        ModelClient client(model);
        // The first part is valid. The others each fail for their own reason: a wrong MD5, a stale
        // ETag, and an If-Match for a file that does not exist, using the ETag of old.txt.
        const QByteArray body = multipartBody("b0undary",
            {
                {"X-File-Path: /Docs/new.txt\r\nX-File-Mtime: 1400000000\r\nX-File-MD5: "
                 "5d41402abc4b2a76b9719d911017c592\r\n"
                 "VU-Checksum: SHA1:aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d\r\n",
                    "hello"},
                {"X-File-Path: /Docs/bad.txt\r\nX-File-MD5: 00\r\n", "hello"},
                {"X-File-Path: /Docs/old.txt\r\nIf-Match: \"stale\"\r\n", "x"},
                {"X-File-Path: /Docs/empty.txt\r\nIf-Match: \"" + etag + "\"\r\n", ""},
            });
        const auto reply = client.send("POST", QStringLiteral("/remote.php/dav/bulk"), body,
            {{"Content-Type", "multipart/related; boundary=\"b0undary\""}});
        // The request as a whole succeeds although three of its four files fail; errors are told
        // per file.
        QCOMPARE(reply.status(), 200);
        const auto results = jsonOf(reply);
        // Results are keyed by the path as sent, with its leading slash, while the model's own
        // paths have none.
        QCOMPARE(results.size(), 4);

        const auto created = results.value(QStringLiteral("/Docs/new.txt")).toObject();
        const DavItem &file = model.files().item(QStringLiteral("Docs/new.txt"));
        // Compared as a JSON value because toBool() would also give false for a missing key.
        QCOMPARE(created.value(QStringLiteral("error")), QJsonValue(false));
        QCOMPARE(created.value(QStringLiteral("etag")).toString().toUtf8(), model.files().quotedEtag(file));
        QCOMPARE(created.value(QStringLiteral("fileid")).toString().toUtf8(), model.files().remoteId(file));
        QCOMPARE(created.value(QStringLiteral("permissions")).toString(), QStringLiteral("RGDNVW"));
        QCOMPARE(created.value(QStringLiteral("X-VU-MTime")).toString(), QStringLiteral("accepted"));
        QCOMPARE(file.modificationTime, 1400000000);
        QCOMPARE(model.files().content(QStringLiteral("Docs/new.txt")).bytes(), QByteArray("hello"));

        for (const QString &path :
            {QStringLiteral("/Docs/bad.txt"), QStringLiteral("/Docs/old.txt"), QStringLiteral("/Docs/empty.txt")}) {
            const auto failed = results.value(path).toObject();
            QCOMPARE(failed.value(QStringLiteral("error")), QJsonValue(true));
            QVERIFY(!failed.value(QStringLiteral("message")).toString().isEmpty());
        }
        QVERIFY(!model.files().contains(QStringLiteral("Docs/bad.txt")));
        QCOMPARE(model.files().item(QStringLiteral("Docs/old.txt")).etag, etag);
    }

    void bulkUploadRefusesBrokenRequests()
    {
        ServerModel model;
        ModelClient client(model);
        const QString bulk = QStringLiteral("/remote.php/dav/bulk");
        QCOMPARE(client.send("GET", bulk).status(), 405);
        QCOMPARE(client.send("POST", bulk, "x", {{"Content-Type", "application/json"}}).status(), 400);
        // The part starts properly but the body ends without a closing delimiter, so it must be
        // refused and not stored as a shorter file.
        QCOMPARE(client
                     .send("POST", bulk, "--b\r\nX-File-Path: /a\r\n\r\nunterminated",
                         {{"Content-Type", "multipart/related; boundary=b"}})
                     .status(),
            400);
    }
};

// Runs the slots under a QCoreApplication, without a GUI. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestServerUploads)
#include "testserveruploads.moc"
