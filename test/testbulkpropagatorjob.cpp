// Bulk uploads in sync runs against the server model: files queued for one bulk upload go up in
// batches of multipart requests, and every file is completed exactly once, whatever the reply says
// about it.
#include "account/account.h"
#include "multipartparser.h"
#include "network/abstractnetworkjob.h"
#include "propagation/brivelpropagator.h"
#include "propagation/transfer/bulkpropagatorjob.h"
#include "propagatorserverfixture.h"
#include "syncjournaldb.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
// Serves both to pick the bulk requests out of the server's log and to place faults on them.
const QString bulkPath = QStringLiteral("/remote.php/dav/bulk");

/// Sync runs whose uploads all wait for the bulk upload, recording every completion and progress.
struct BulkFixture : PropagatorTest::ServerFixture
{
    // The account offers SHA1 as supported and preferred checksum, which is what the parts are
    // later compared with. The default version is one that gets no MD5 header;
    // filesGoUpInOneRequest sets an older one to see it sent.
    BulkFixture()
    {
        account->setCapabilities({{QStringLiteral("checksums"),
            QVariantMap {{QStringLiteral("supportedTypes"), QVariantList {QStringLiteral("SHA1")}},
                {QStringLiteral("preferredUploadType"), QStringLiteral("SHA1")}}}});
        account->setServerVersion(QStringLiteral("32.0.0"));
    }

    /// Runs the items through one bulk upload.
    SyncFileItem::Status runBulk(const SyncFileItemVector &items)
    {
        // run() creates the propagator, so it can be reached only through this hook. The signals
        // are connected before the files are queued, so no early report is missed.
        whileRunning = [this, items](BrivelPropagator &propagator) {
            QObject::connect(&propagator, &BrivelPropagator::itemCompleted, &propagator,
                [this](const SyncFileItemPtr &item) { completions.append(item->_file); });
            QObject::connect(
                &propagator, &BrivelPropagator::progress, &propagator, [this](const SyncFileItem &item, qint64 bytes) {
                    // Stored twice: by file, to check the range of the values, and as one
                    // sequence, to check the order between files.
                    progress[item._file].append(bytes);
                    progressLog.append({item._file, bytes});
                });
            for (const auto &item : items)
                propagator.pushDelayedUploadTask(item);
        };
        // The run starts with no items of its own; its uploads are the ones the hook has queued,
        // so they all take the bulk path.
        return run({});
    }

    /// The parts of the bulk requests, request by request.
    [[nodiscard]] QList<QList<MultipartParser::Part>> bulkRequests() const
    {
        // A request that cannot be parsed still adds an entry, an empty one. The number of
        // requests stays right, and checks on the number or names of the parts fail.
        QList<QList<MultipartParser::Part>> found;
        for (const auto &request : server.requests("POST", bulkPath)) {
            QString error;
            const auto parts = MultipartParser::parse(
                request.payload(), MultipartParser::boundaryOf(request.header("Content-Type")).value_or(""), &error);
            found.append(parts.value_or(QList<MultipartParser::Part>()));
        }
        return found;
    }

    // Paths in the order of completion. A file completed twice appears twice, which the tests rely
    // on to prove that each file is completed once.
    QStringList completions;
    QHash<QString, QList<qint64>> progress;
    /// Every progress report in the order of the reports: the file and its bytes sent.
    QList<QPair<QString, qint64>> progressLog;
};

// What happens to b.bin in replies(). NoError leaves its entry as it is, the next six change or
// remove that entry in the reply, and the last two hit the request as a whole.
enum class ReplyCase {
    NoError,
    ErrorMissing,
    ErrorAsText,
    ErrorTrue,
    NoEtag,
    EmptyFileId,
    NotNamed,
    ConnectionLost,
    TimedOut
};

/// Sets the request time-out in seconds for the lifetime of the guard.
struct HttpTimeout
{
    // The time-out is a static member shared by all network jobs of the process, so it has to be
    // put back even when a failed check leaves the test early; the destructor sees to that.
    explicit HttpTimeout(int seconds) { Qiv::AbstractNetworkJob::httpTimeout = seconds; }
    ~HttpTimeout() { Qiv::AbstractNetworkJob::httpTimeout = _previous; }
    // The initialiser runs before the constructor body, so it still reads the old value.
    int _previous = Qiv::AbstractNetworkJob::httpTimeout;
};
} // namespace

class TestBulkPropagatorJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Sends QStandardPaths to test locations, away from the real settings and data of the user who
    // runs the tests.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The version decides one thing in the test: with 31.0.9 each part must carry an X-File-MD5
    // header, with 32.0.0 the header must be absent.
    void filesGoUpInOneRequest_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::newRow("current server") << QStringLiteral("32.0.0");
        QTest::newRow("server that wants the MD5") << QStringLiteral("31.0.9");
    }

    void filesGoUpInOneRequest()
    {
        QFETCH(QString, serverVersion);
        BulkFixture fixture;
        // Without a listening server the uploads would fail with network errors that say nothing
        // about the bulk upload.
        QVERIFY(fixture.listening);
        fixture.account->setServerVersion(serverVersion);
        const bool legacy = serverVersion != QLatin1String("32.0.0");
        // The file exists on the server before the run, so its upload is an update and must name
        // the version it replaces.
        fixture.tree.addFile(QStringLiteral("old.txt"), QByteArray("old"));
        const QList<QPair<QString, QByteArray>> files {{QStringLiteral("a.bin"), patternBytes(5000)},
            {QStringLiteral("empty.bin"), QByteArray()}, {QStringLiteral("old.txt"), patternBytes(3000, 'k')}};
        SyncFileItemVector items;
        for (const auto &[name, data] : files) {
            const bool update = name == QLatin1String("old.txt");
            items.append(fixture.uploadItem(
                name, data, update ? TirvoEnums::TIRVO_INSTRUCTION_SYNC : TirvoEnums::TIRVO_INSTRUCTION_NEW));
            // The item gets the ETag the server has now; it comes back as the If-Match condition
            // of its part.
            if (update)
                items.last()->_etag = fixture.tree.item(name).etag;
        }
        // The last item is old.txt. Its ETag is copied before the run, so the comparison below
        // does not depend on what the upload writes into the item.
        const QByteArray oldEtag = items.last()->_etag;

        QCOMPARE(fixture.runBulk(items), SyncFileItem::Success);
        fixture.completions.sort();
        QCOMPARE(fixture.completions, (QStringList {"a.bin", "empty.bin", "old.txt"}));
        const auto requests = fixture.bulkRequests();
        QCOMPARE(requests.size(), 1);
        const auto &parts = requests.first();
        QCOMPARE(parts.size(), files.size());
        for (int i = 0; i < files.size(); ++i) {
            const auto &[name, data] = files.at(i);
            // Parts are found by their path header, so their order in the request does not matter.
            // The name is captured with an initialiser because C++17 lambdas cannot capture a
            // structured binding directly.
            const auto part = *std::find_if(parts.cbegin(), parts.cend(), [&name = name](const auto &candidate) {
                return candidate.header("X-File-Path") == QByteArray("/") + name.toUtf8();
            });
            const auto &item = items.at(i);
            QCOMPARE(item->_status, SyncFileItem::Success);
            QCOMPARE(fixture.tree.content(name).bytes(), data);
            QCOMPARE(part.body.bytes(), data);
            QCOMPARE(part.header("X-File-Path"), QByteArray("/") + name.toUtf8());
            QCOMPARE(part.header("X-File-Mtime"), QByteArray::number(item->_modtime));
            QCOMPARE(part.header("Content-Length"), QByteArray::number(data.size()));
            QCOMPARE(part.header("VU-Checksum"), sha1Header(data));
            // A missing header reads as an empty array, so the empty expected value stands for
            // "not sent".
            QCOMPARE(part.header("X-File-MD5"),
                legacy ? QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex() : QByteArray());
            // Index 2 is old.txt, the one update: its ETag goes out in quotes. The two new files
            // must go without the condition.
            QCOMPARE(part.header("If-Match"), i == 2 ? '"' + oldEtag + '"' : QByteArray());
            const auto record = fixture.record(name);
            // The journal has to hold the ETag and file id of the version the server has just
            // stored, or the next run would take the file as changed on the server.
            QCOMPARE(record._etag, fixture.tree.item(name).etag);
            QCOMPARE(record._fileId, fixture.tree.remoteId(fixture.tree.item(name)));
            // No upload state may stay behind in the journal for a file that went through.
            QVERIFY(!fixture.journal.getUploadInfo(name)._valid);
            // Progress is the file's own share of the request.
            for (const qint64 bytes : fixture.progress.value(name))
                QVERIFY2(bytes >= 0 && bytes <= data.size(), qPrintable(name));
        }
        QVERIFY(fixture.blockList.isEmpty());
        QVERIFY(!fixture.anotherSyncNeeded);
    }

    // The range runs from 1 to 0xFFFFFFFE. One year before the epoch is -31536000 and goes up as
    // 1; 0xFFFFFFFF plus 94 years is 7259351295 and goes up as 4294967294.
    void timesOutsideTheRangeGoUpAsTheNearestInside()
    {
        BulkFixture fixture;
        QVERIFY(fixture.listening);
        const qint64 year = 365 * 86400;
        const QList<QPair<QString, qint64>> files {
            {QStringLiteral("old.bin"), -year}, {QStringLiteral("future.bin"), 0xFFFFFFFFLL + 94 * year}};
        SyncFileItemVector items;
        for (const auto &[name, time] : files) {
            items.append(fixture.uploadItem(name, patternBytes(100)));
            // Disk and item start with the same time, so a difference found afterwards was made by
            // the run.
            QVERIFY(FileSystem::setModTime(fixture.localPath + name, time));
            items.last()->_modtime = time;
        }

        QCOMPARE(fixture.runBulk(items), SyncFileItem::Success);
        const auto requests = fixture.bulkRequests();
        QCOMPARE(requests.size(), 1);
        for (int i = 0; i < files.size(); ++i) {
            const qint64 expected = i == 0 ? 1 : 0xFFFFFFFE;
            const auto &parts = requests.first();
            const auto part = std::find_if(parts.cbegin(), parts.cend(), [&](const auto &candidate) {
                return candidate.header("X-File-Path") == QByteArray("/") + files.at(i).first.toUtf8();
            });
            QVERIFY(part != parts.cend());
            QCOMPARE(part->header("X-File-Mtime"), QByteArray::number(expected));
            QCOMPARE(items.at(i)->_status, SyncFileItem::Success);
            // The nearest time is set on the local file and in the journal too, not just sent.
            // With all three equal, the file does not look modified in the next run.
            QCOMPARE(qint64(FileSystem::getModTime(fixture.localPath + files.at(i).first)), expected);
            QCOMPARE(fixture.record(files.at(i).first)._modtime, expected);
        }
    }

    void batches_data()
    {
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<QList<int>>("batches");
        // In the first row two files make 4 MB and a third would make 6 MB, above the bound, so
        // five files go as 2, 2 and 1.
        constexpr qint64 mb = 1000 * 1000;
        // The batch bound is the maximum chunk size, 5 MB here.
        QTest::newRow("bounded in bytes")
            << QList<qint64> {2 * mb, 2 * mb, 2 * mb, 2 * mb, 2 * mb} << QList<int> {2, 2, 1};
        // The 6 MB file cannot join the 1 MB before it, and the 1 MB after it cannot join it. It
        // is sent in a batch of its own, neither refused nor split.
        QTest::newRow("a file above the bound goes alone") << QList<qint64> {mb, 6 * mb, mb} << QList<int> {1, 1, 1};
        // Files of 10 bytes keep the byte bound out of play, so the count makes the cut: one full
        // batch and the 5 left over. The parentheses build a list of that many equal values;
        // braces would make a list of two numbers.
        QTest::newRow("bounded in files") << QList<qint64>(BulkPropagatorJob::maxFilesPerBatch + 5, 10)
                                          << QList<int> {BulkPropagatorJob::maxFilesPerBatch, 5};
    }

    void batches()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(QList<int>, batches);
        BulkFixture fixture;
        QVERIFY(fixture.listening);
        fixture.options.setMaxChunkSize(5 * 1000 * 1000);
        SyncFileItemVector items;
        // The numbers are padded to three digits, so the queue order is also the alphabetical
        // order. The names of a request are sorted below and the expected ones are not: unpadded,
        // f10.bin would sort before f2.bin and the lists would differ.
        for (int i = 0; i < sizes.size(); ++i)
            items.append(fixture.uploadItem(
                QStringLiteral("f%1.bin").arg(i, 3, 10, QLatin1Char('0')), patternBytes(sizes.at(i))));

        QCOMPARE(fixture.runBulk(items), SyncFileItem::Success);
        // The requests run side by side: the server may see them in any order.
        QList<QStringList> sent;
        for (const auto &parts : fixture.bulkRequests()) {
            QStringList names;
            // Cuts off the leading slash, as the item paths have none.
            for (const auto &part : parts)
                names.append(QString::fromUtf8(part.header("X-File-Path")).mid(1));
            names.sort();
            sent.append(names);
        }
        std::sort(sent.begin(), sent.end());
        // Batches are cut in queue order, each file in one of them.
        QList<QStringList> expected;
        // Runs on from one batch to the next, so the expected batches are consecutive slices of
        // the queue.
        qsizetype next = 0;
        for (const int count : batches) {
            QStringList names;
            for (int i = 0; i < count; ++i)
                names.append(items.at(next++)->_file);
            expected.append(names);
        }
        // Both lists are sorted by batch, which takes the arrival order of the requests out of the
        // comparison.
        std::sort(expected.begin(), expected.end());
        QCOMPARE(sent, expected);
        QCOMPARE(fixture.completions.size(), items.size());
        // Together with the count above this rules out duplicates: as many different names as
        // items means that each was completed once.
        QCOMPARE(QSet<QString>(fixture.completions.cbegin(), fixture.completions.cend()).size(), items.size());
    }

    void aBatchFollowsTheBodyOfTheRequestBefore()
    {
        // Batches of two files: the next batch is prepared and sent once the body of the request
        // before it has been sent, so that preparing it does not hold that body back.
        BulkFixture fixture;
        QVERIFY(fixture.listening);
        // Files of 2 MB under a bound of 5 MB go in pairs, so the six files make three batches.
        fixture.options.setMaxChunkSize(5 * 1000 * 1000);
        constexpr qint64 size = 2 * 1000 * 1000;
        SyncFileItemVector items;
        for (int i = 0; i < 6; ++i)
            items.append(fixture.uploadItem(QStringLiteral("f%1.bin").arg(i), patternBytes(size)));
        QCOMPARE(fixture.runBulk(items), SyncFileItem::Success);

        // Every file of a batch has its whole size reported before any file of the next batch
        // reports progress.
        const auto batchOf = [](const QString &file) { return file.mid(1, 1).toInt() / 2; };
        // Names the files of each batch that have reported their full size; a set, so a repeated
        // last report counts once. The batch comes from the digit in the name: f3.bin gives 3 / 2
        // = 1. One digit is enough for six files.
        QHash<int, QSet<QString>> sentWhole;
        for (const auto &[file, bytes] : std::as_const(fixture.progressLog)) {
            const int batch = batchOf(file);
            // Looking one batch back is enough, because the batch before was held to the same rule
            // when it reported. Reading with value() adds no empty entry to the hash, which would
            // spoil the count of batches checked at the end.
            if (batch > 0)
                QVERIFY2(sentWhole.value(batch - 1).size() == 2, qPrintable(file));
            if (bytes == size)
                sentWhole[batch].insert(file);
        }
        QCOMPARE(sentWhole.size(), 3);
        QCOMPARE(fixture.completions.size(), items.size());
    }

    // The rows describe b.bin, the middle file of three. othersStored says whether a.bin and c.bin
    // go through: a bad entry for one file must not harm its neighbours, while a lost or hanging
    // request takes all three down.
    void replies_data()
    {
        QTest::addColumn<ReplyCase>("replyCase");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<bool>("othersStored");

        QTest::newRow("stored") << ReplyCase::NoError << int(SyncFileItem::Success) << QString() << true;
        QTest::newRow("no error member") << ReplyCase::ErrorMissing << int(SyncFileItem::NormalError)
                                         << QStringLiteral("Not today") << true;
        // The text "false" is not the JSON value false. Only a real false counts as stored, so
        // this row fails like the one with true.
        QTest::newRow("error as text") << ReplyCase::ErrorAsText << int(SyncFileItem::NormalError)
                                       << QStringLiteral("Not today") << true;
        QTest::newRow("error true") << ReplyCase::ErrorTrue << int(SyncFileItem::NormalError)
                                    << QStringLiteral("Not today") << true;
        // An entry without an ETag is a failure even though it reports no error, since there is no
        // version to put into the journal.
        QTest::newRow("stored without ETag") << ReplyCase::NoEtag << int(SyncFileItem::NormalError)
                                             << QStringLiteral("File is not accessible on the server.") << true;
        QTest::newRow("empty file id") << ReplyCase::EmptyFileId << int(SyncFileItem::Success) << QString() << true;
        QTest::newRow("not named in the reply")
            << ReplyCase::NotNamed << int(SyncFileItem::NormalError)
            << QStringLiteral("The server did not report on the upload of b.bin.") << true;
        QTest::newRow("connection lost") << ReplyCase::ConnectionLost << int(SyncFileItem::NormalError)
                                         << QStringLiteral("Network error: 2") << false;
        QTest::newRow("timed out") << ReplyCase::TimedOut << int(SyncFileItem::NormalError)
                                   << QStringLiteral("Network error: 5") << false;
    }

    void replies()
    {
        QFETCH(ReplyCase, replyCase);
        QFETCH(int, status);
        QFETCH(QString, errorString);
        QFETCH(bool, othersStored);

        BulkFixture fixture;
        QVERIFY(fixture.listening);
        const QStringList names {QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin")};
        SyncFileItemVector items;
        for (const auto &name : names)
            items.append(fixture.uploadItem(name, patternBytes(2000, name.at(0).toLatin1())));
        const SyncFileItemPtr &b = items.at(1);
        // An id the item has before the upload. It must survive a reply that brings no id.
        b->_fileId = "known-id";

        // The guard lives to the end of the test, so it covers the run. Outside the time-out row
        // it sets the value that is already there and changes nothing.
        const HttpTimeout timeout(replyCase == ReplyCase::TimedOut ? 1 : AbstractNetworkJob::httpTimeout);
        if (replyCase == ReplyCase::ConnectionLost) {
            fixture.model.addFault("POST", bulkPath, Fault::dropConnection(), -1);
        } else if (replyCase == ReplyCase::TimedOut) {
            fixture.model.addFault("POST", bulkPath, Fault::hang(), -1);
        } else {
            // The fault edits the model's regular reply. Only the entry of b.bin is touched, so
            // a.bin and c.bin are reported as the server stored them.
            fixture.model.addFault("POST", bulkPath, Fault::editedBody([replyCase](const QByteArray &body) {
                QJsonObject reply = QJsonDocument::fromJson(body).object();
                QJsonObject entry = reply.value(QStringLiteral("/b.bin")).toObject();
                switch (replyCase) {
                case ReplyCase::ErrorMissing:
                    // Replaces the whole entry, so the ETag and the file id are gone along with
                    // the error member.
                    entry = {{QStringLiteral("message"), QStringLiteral("Not today")}};
                    break;
                case ReplyCase::ErrorAsText:
                    // Keeps the rest of the entry, ETag included, so the type of the error member
                    // is all that can make the upload fail.
                    entry.insert(QStringLiteral("error"), QStringLiteral("false"));
                    entry.insert(QStringLiteral("message"), QStringLiteral("Not today"));
                    break;
                case ReplyCase::ErrorTrue:
                    entry = {{QStringLiteral("error"), true}, {QStringLiteral("message"), QStringLiteral("Not today")}};
                    break;
                case ReplyCase::NoEtag:
                    entry.remove(QStringLiteral("etag"));
                    break;
                case ReplyCase::EmptyFileId:
                    // The id can come under two names; one is emptied and the other removed, so
                    // the reply offers none at all.
                    entry.insert(QStringLiteral("fileid"), QString());
                    entry.remove(QStringLiteral("VU-FileID"));
                    break;
                // Reached by NoError and by NotNamed, whose entry is removed below. For the two
                // connection cases this function is not installed.
                default:
                    break;
                }
                // The entry edited above is a copy, so it has to be put back into the reply to
                // take effect.
                if (replyCase == ReplyCase::NotNamed)
                    reply.remove(QStringLiteral("/b.bin"));
                else
                    reply.insert(QStringLiteral("/b.bin"), entry);
                return QJsonDocument(reply).toJson(QJsonDocument::Compact);
            }));
        }

        const auto runStatus = fixture.runBulk(items);
        // The status of the whole run differs between the rows; here it only matters that the run
        // ended with one.
        QVERIFY(runStatus != SyncFileItem::NoStatus);
        // Each file is completed exactly once.
        fixture.completions.sort();
        QCOMPARE(fixture.completions, names);
        QCOMPARE(int(b->_status), status);
        QCOMPARE(b->errorString(), errorString);
        // The neighbours have a journal record exactly when they were stored, so a failed request
        // leaves no trace of an upload that was not confirmed.
        for (const SyncFileItemPtr &other : {items.at(0), items.at(2)}) {
            QCOMPARE(other->_status, othersStored ? SyncFileItem::Success : SyncFileItem::NormalError);
            QCOMPARE(fixture.record(other->_file).isValid(), othersStored);
        }
        if (status == SyncFileItem::Success) {
            QCOMPARE(fixture.record(QStringLiteral("b.bin"))._etag, fixture.tree.item(QStringLiteral("b.bin")).etag);
            // With an empty id in the reply the item keeps "known-id"; otherwise it takes the id
            // the server gave the file.
            QCOMPARE(b->_fileId,
                replyCase == ReplyCase::EmptyFileId
                    ? QByteArray("known-id")
                    : fixture.tree.remoteId(fixture.tree.item(QStringLiteral("b.bin"))));
            QVERIFY(!fixture.blockList.contains(QStringLiteral("b.bin")));
            return;
        }
        // The checks from here on are for failed rows. The file is on the block list and another
        // sync is asked for, and with no journal record the file still counts as not uploaded.
        QVERIFY(fixture.blockList.contains(QStringLiteral("b.bin")));
        QVERIFY(fixture.anotherSyncNeeded);
        QVERIFY(!fixture.record(QStringLiteral("b.bin")).isValid());
        // These are the rows in which the server's entry for b.bin does not say error: false. They
        // are treated as an HTTP 412 for that one file, and its error is counted in the journal.
        if (replyCase == ReplyCase::ErrorMissing || replyCase == ReplyCase::ErrorTrue
            || replyCase == ReplyCase::ErrorAsText) {
            QCOMPARE(b->_httpErrorCode, 412);
            QCOMPARE(fixture.journal.getUploadInfo(QStringLiteral("b.bin"))._errorCount, 1);
        }
    }

    // Both failures happen before the request is sent: one file has vanished from disk, the other
    // has a line break in its path, which cannot be carried in a header value.
    void failedPreparationLeavesTheOthers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("file removed") << QStringLiteral("gone.bin") << int(SyncFileItem::SoftError)
                                      << QStringLiteral("File Removed (start upload) ");
        QTest::newRow("control character in the path")
            << QStringLiteral("line\nbreak.bin") << int(SyncFileItem::NormalError)
            << QStringLiteral("needs a request header with invalid characters (X-File-Path)");
    }

    void failedPreparationLeavesTheOthers()
    {
        QFETCH(QString, name);
        QFETCH(int, status);
        QFETCH(QString, error);

        BulkFixture fixture;
        QVERIFY(fixture.listening);
        SyncFileItemVector items {fixture.uploadItem(QStringLiteral("a.bin"), patternBytes(100)),
            fixture.uploadItem(name, patternBytes(200)),
            fixture.uploadItem(QStringLiteral("c.bin"), patternBytes(300))};
        // The item was made while the file existed, so the run learns of the removal only when it
        // prepares the upload.
        if (name == QLatin1String("gone.bin"))
            QVERIFY(QFile::remove(fixture.localPath + name));

        fixture.runBulk(items);
        QCOMPARE(fixture.completions.size(), 3);
        QCOMPARE(fixture.completions.count(name), 1);
        QCOMPARE(int(items.at(1)->_status), status);
        // Only part of the text is compared, as the message may carry more around it.
        QVERIFY2(items.at(1)->errorString().contains(error), qPrintable(items.at(1)->errorString()));
        QCOMPARE(items.at(0)->_status, SyncFileItem::Success);
        QCOMPARE(items.at(2)->_status, SyncFileItem::Success);
        const auto requests = fixture.bulkRequests();
        QCOMPARE(requests.size(), 1);
        // The failed file leaves no empty part behind, and the other two still share one request.
        QCOMPARE(requests.first().size(), 2);
        QVERIFY(fixture.blockList.contains(name));
    }

    // A file that changes while its request is on its way, its size and second kept: the server
    // keeps what was sent, and the record vouches for no content of the file now on disk (no
    // inode, no checksum), so that the next run reads it and sends it again.
    void fileChangedWhileSending_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("replaced in the same second") << true;
        QTest::newRow("rewritten in place, time put back") << false;
    }

    // The local file is changed from inside the server's request handler, when the client has
    // already prepared its upload. Success is still reported, because the server holds exactly
    // what was sent.
    void fileChangedWhileSending()
    {
        QFETCH(bool, replaced);
        BulkFixture fixture;
        QVERIFY(fixture.listening);
        const QByteArray data = patternBytes(100);
        auto item = fixture.uploadItem(QStringLiteral("a.bin"), data);
        const QString local = fixture.localPath + item->_file;
        const qint64 modtime = modificationTimeNsec(local);
        // The handler holds references to locals, which outlive the run that calls it. QVERIFY
        // inside it returns from the handler only: a failed change marks the test as failed, but
        // the run goes on.
        fixture.model.onRequest("POST", bulkPath, [&](const ServerRequest &) {
            // As long as the original, so the size cannot give the change away. The first row puts
            // a new file in place with a time half a second later; the second writes into the same
            // file and restores its exact time.
            const QByteArray saved = patternBytes(100, 'k');
            QVERIFY(replaced ? replaceFile(local, saved, modtime + nsecPerSec / 2, fixture.dir.filePath("scratch"))
                             : rewriteFile(local, saved, modtime));
        });

        fixture.runBulk({item});
        QCOMPARE(item->_status, SyncFileItem::Success);
        // The upload succeeded, yet the file on disk is newer than what the server has, so another
        // run is needed to send it.
        QVERIFY(fixture.anotherSyncNeeded);
        QCOMPARE(fixture.tree.content(item->_file).bytes(), data);
        const SyncJournalFileRecord record = fixture.record(item->_file);
        QCOMPARE(record._etag, fixture.tree.item(item->_file).etag);
        // Inode 0 matches no real file, so the record is not tied to the file now on disk. The
        // ETag still names the version the server stored.
        QCOMPARE(record._inode, quint64(0));
        // The checksum the server checked the content with.
        QVERIFY(!record._checksumHeader.isEmpty());
        QCOMPARE(record._checksumHeader, item->_checksumHeader);
    }
};

// Starts a QCoreApplication, whose event loop the network requests need, without any GUI.
QTEST_GUILESS_MAIN(TestBulkPropagatorJob)
#include "testbulkpropagatorjob.moc"
