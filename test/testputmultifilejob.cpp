// The bulk upload request: one POST of a multipart/related body, one part per file streamed from its
// upload device, against the server model's bulk endpoint.
#include "davtesthelpers.h"
#include "multipartparser.h"
#include "network/uploaddevice.h"
#include "propagation/transfer/putmultifilejob.h"
#include "testfiles.h"
#include "transfertesthelpers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
// Filled by the handlers in startJob() and read by the test once finished is true.
struct Outcome
{
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QPair<qint64, qint64>> progress;
};

// The outcome is shared between the handlers and the caller, so the test can still read it when
// the job is gone. The signals are connected before start(), so that no early progress is missed.
std::shared_ptr<Outcome> startJob(PutMultiFileJob *job)
{
    auto outcome = std::make_shared<Outcome>();
    QObject::connect(job, &PutMultiFileJob::uploadProgress, job, [outcome](qint64 sent, qint64 total) {
        outcome->progress.append({sent, total});
    });
    QObject::connect(job, &PutMultiFileJob::finishedSignal, job, [outcome, job] {
        // Guards against a second finish. The macro returns from this lambda only, but the failure
        // is still recorded for the running test.
        QVERIFY(!outcome->finished);
        outcome->finished = true;
        outcome->error = job->reply()->error();
        // The body is taken while the signal is being handled, because the test does not hold on
        // to the reply.
        outcome->body = job->reply()->readAll();
    });
    job->start();
    return outcome;
}

/// A part for a file of the folder: its device open for reading, the headers a bulk upload sends.
SingleUploadFileData part(const QTemporaryDir &dir, const QString &name, const QByteArray &data)
{
    // The device covers the file from 0 to its size at this moment, and Content-Length below
    // states the same number. A file changed later no longer fits what was announced.
    auto device = std::make_unique<UploadDevice>(writeTestFile(dir, name, data), 0, data.size(), nullptr);
    device->open(QIODevice::ReadOnly);
    // Added out of order on purpose: the part carries them ordered by name.
    return {std::move(device),
        {{"X-File-Path", "/" + name.toUtf8()}, {"X-File-Mtime", "1700000000"},
            {"Content-Type", "application/octet-stream"}, {"VU-Checksum", ""},
            {"Content-Length", QByteArray::number(data.size())}}};
}
} // namespace

class TestPutMultiFileJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Directs QStandardPaths to separate test locations, so the run does not touch the user's own
    // settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void partsArriveInOrderWithTheirHeaders()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        QTemporaryDir dir;
        // The empty file sits in the middle on purpose: a part without content must neither be
        // left out nor shift the one that follows.
        const QList<QPair<QString, QByteArray>> files {{QStringLiteral("a.bin"), patternBytes(5000)},
            {QStringLiteral("empty.bin"), QByteArray()}, {QStringLiteral("c.bin"), patternBytes(300000)}};
        std::vector<SingleUploadFileData> parts;
        for (const auto &[name, data] : files)
            parts.push_back(part(dir, name, data));

        // The job takes over the parts and their open devices; the vector must not be used after
        // the move.
        const auto outcome = startJob(
            new PutMultiFileJob(dav.account, dav.url(QStringLiteral("/remote.php/dav/bulk")), std::move(parts)));
        QTRY_VERIFY(outcome->finished);
        QCOMPARE(outcome->error, QNetworkReply::NoError);

        // The server stored every file and reports each under the path that was sent.
        const QJsonObject reply = QJsonDocument::fromJson(outcome->body).object();
        for (const auto &[name, data] : files) {
            const QJsonObject result = reply.value(QLatin1Char('/') + name).toObject();
            // A path missing from the reply yields an undefined value, which differs from false,
            // so an unreported file fails here as well.
            QCOMPARE(result.value(QLatin1String("error")), QJsonValue(false));
            QCOMPARE(dav.tree.content(name).bytes(), data);
        }

        const auto requests = dav.server.requests("POST", QStringLiteral("/remote.php/dav/bulk"));
        // All three files must travel in a single request rather than one each.
        QCOMPARE(requests.size(), 1);
        const auto &request = requests.first();
        QVERIFY(request.header("Content-Type").startsWith("multipart/related"));
        const auto boundary = MultipartParser::boundaryOf(request.header("Content-Type"));
        QVERIFY(boundary);
        QString error;
        const auto received = MultipartParser::parse(request.payload(), *boundary, &error);
        QVERIFY2(received, qPrintable(error));
        QCOMPARE(received->size(), files.size());
        // Compared by position, because the parts have to arrive in the order in which they were
        // added.
        for (int i = 0; i < files.size(); ++i) {
            const auto &receivedPart = received->at(i);
            QCOMPARE(receivedPart.header("X-File-Path"), QLatin1Char('/') + files.at(i).first.toUtf8());
            QCOMPARE(receivedPart.body.bytes(), files.at(i).second);
            QCOMPARE(receivedPart.header("Content-Length"), QByteArray::number(files.at(i).second.size()));
            QList<QByteArray> names;
            for (const auto &header : receivedPart.headers)
                names.append(header.first);
            // Checks the exact set and its order; a header added by the job or left in the order
            // of part() would fail.
            QCOMPARE(names,
                QList<QByteArrayList::value_type>(
                    {"Content-Length", "Content-Type", "VU-Checksum", "X-File-Mtime", "X-File-Path"}));
        }

        // Progress is that of the body as a whole (the network layer ends with 0 of 0).
        qint64 lastSent = 0;
        for (const auto &[sent, total] : std::as_const(outcome->progress)) {
            if (total == 0 && sent == 0)
                continue;
            // The total is the size of the multipart body, including boundaries and part headers,
            // and so exceeds the 305000 bytes of the files. The amount sent may stay the same
            // between two signals but never fall, and must end at that total.
            QCOMPARE(total, request.bodySize);
            QVERIFY(sent >= lastSent);
            lastSent = sent;
        }
        QCOMPARE(lastSent, request.bodySize);
    }

    // The second part announces 300000 bytes, but its file now has 1000, so the body cannot be
    // completed. The request must then fail as a whole: a.bin is intact and comes first, yet it
    // must not be stored either.
    void fileShortenedWhileSendingFailsTheRequest()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        QTemporaryDir dir;
        std::vector<SingleUploadFileData> parts;
        parts.push_back(part(dir, QStringLiteral("a.bin"), patternBytes(5000)));
        parts.push_back(part(dir, QStringLiteral("b.bin"), patternBytes(300000)));
        // The second file loses most of its content after it was prepared.
        QVERIFY(QFile::resize(dir.filePath(QStringLiteral("b.bin")), 1000));

        const auto outcome = startJob(
            new PutMultiFileJob(dav.account, dav.url(QStringLiteral("/remote.php/dav/bulk")), std::move(parts)));
        QTRY_VERIFY(outcome->finished);
        QVERIFY(outcome->error != QNetworkReply::NoError);
        QVERIFY(!dav.tree.contains(QStringLiteral("a.bin")));
        QVERIFY(!dav.tree.contains(QStringLiteral("b.bin")));
    }
};

QTEST_GUILESS_MAIN(TestPutMultiFileJob)
#include "testputmultifilejob.moc"
