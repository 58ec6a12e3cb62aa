// Uploads in sync runs against the server model: the request headers, one PUT or chunks of the first
// chunking protocol and their resumption, chunks sent while the checksum of the file is computed,
// uploads the server completes in the background, the outcome of failed requests, and a file that
// changes while it is sent.
#include "checksumgate.h"
#include "davtesthelpers.h"
#include "engine/syncengine.h"
#include "journaltestsupport.h"
#include "network/uploaddevice.h"
#include "propagation/transfer/polljob.h"
#include "propagation/transfer/propagateupload.h"
#include "propagation/transfer/putfilejob.h"
#include "syncjournaldb.h"
#include "timingstesthelpers.h"
#include "transfertesthelpers.h"
#include "utility.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <utility>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;
using PropagatorTest::makeItem;

namespace {
using HeaderMap = QMap<QByteArray, QByteArray>;
/// A modification time well in the past, so that the upload does not wait for the file to settle.
const qint64 settledModtime = QDateTime::currentSecsSinceEpoch() - 3600;

/// The server model, an account on it, and a sync folder.
struct UploadFixture : SyncFolder
{
    /// Writes the local file and makes the upload item that discovery would make for it.
    SyncFileItemPtr uploadItem(const QString &path, const QByteArray &data,
        TirvoEnums::SyncInstructions instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW)
    {
        // Writing the file gives it the current time, so the settled time is set on disk
        // afterwards and copied into the item. Both sides must agree: a local time that differs
        // from the item's is one way for an upload to end with "Local file changed during sync."
        write(path, data);
        FileSystem::setModTime(localPath + path, settledModtime);
        auto item = makeItem(path, instruction, SyncFileItem::Up, TirvoEnums::ItemTypeFile, data.size());
        item->_modtime = settledModtime;
        // An item for a file that has not been uploaded yet carries neither an ETag nor a
        // checksum. Tests that stand for an update set the ETag themselves afterwards.
        item->_etag.clear();
        item->_checksumHeader.clear();
        return item;
    }

    // Hides the base class's run so that tests need not pass the account. The items are shared
    // pointers, so a test keeps its own copy and reads the status, error text and ETag from it
    // once the run has ended.
    SyncFileItem::Status run(SyncFileItemVector items) { return SyncFolder::run(dav.account, std::move(items)); }

    /// The PUT requests the server received.
    QList<ServerRequest> puts() const
    {
        // Builds a new list on each call, in the order in which the server lists its requests.
        // Callers that need both ends of a range, or several looks at the same state, keep the
        // result in a variable.
        QList<ServerRequest> found;
        for (const auto &request : dav.server.requests()) {
            if (request.method == "PUT")
                found.append(request);
        }
        return found;
    }

    // Asks the server model directly rather than through the account, so looking at the content
    // adds no request to the ones that tests count.
    QByteArray serverContent(const QString &path) { return dav.tree.content(path).bytes(); }

    /// Whether the file is neither on the server nor recorded in the journal.
    bool neitherServerNorJournalKnows(const QString &path)
    {
        // Reading a path without a record succeeds and leaves the record invalid. The return value
        // is checked as well, so a failed journal read gives false and does not pass for an absent
        // record.
        SyncJournalFileRecord record;
        return !dav.tree.contains(path) && journal.getFileRecord(path.toUtf8(), &record) && !record.isValid();
    }

    // As a member of the derived struct, the server is destroyed before the sync folder and its
    // journal. Tests check dav.listening before they use it, since without a listening server each
    // later failure would look like a network error of the upload.
    DavServer dav;
};

/// Chunks of 64 KiB on a server that accepts SHA1 checksums: the checksum of a file of several chunks
/// is computed while its chunks are sent.
struct HashingFixture : UploadFixture
{
    // Tests derive their file sizes from this value, for instance 3 * chunk for three full chunks,
    // or chunk + 1 for a second chunk of a single byte.
    static constexpr qint64 chunk = 64 * 1024;

    HashingFixture()
    {
        // Tests may still change the options after construction, because they are handed to the
        // propagator when a run starts. The checksum test does so to send a file of 2 * chunk in a
        // single PUT.
        options._initialChunkSize = chunk;
        dav.account->setCapabilities({{QStringLiteral("checksums"),
            QVariantMap {{QStringLiteral("supportedTypes"), QVariantList {QStringLiteral("SHA1")}}}}});
    }

    /// The PUTs the server has answered.
    qsizetype answeredPuts() const
    {
        // The list is held in a variable because both iterators must come from the same container.
        // A request that has arrived but is still waiting for its answer has status 0, so it is in
        // puts() but is not counted here.
        const auto all = puts();
        return std::count_if(
            all.cbegin(), all.cend(), [](const ServerRequest &request) { return request.responseStatus != 0; });
    }

    /// Whether the resume record points at the second chunk: the first was answered, and the next
    /// one waits for the checksum.
    bool secondChunkWaits(const QString &path) { return journal.getUploadInfo(path)._chunk == 1; }
};

// Selects both the expectations in requestHeaders_data and the preparation in requestHeaders.
// Cases without a branch in the switch there (NewFile, LazyOps, ChecksumTypeFromEnvironment) need
// no change to the server or the journal. A new value also has to be sorted into the choice of the
// instruction, where unlisted ones count as an update.
enum class HeaderCase {
    NewFile,
    Update,
    EmptyEtag,
    TypeChange,
    ConflictCopy,
    LazyOps,
    TokenLock,
    ServerChecksumType,
    ChecksumTypeFromEnvironment,
};

/// Sets an environment variable for the lifetime of the guard.
struct EnvironmentGuard
{
    // The name is kept as a pointer, so it must outlive the guard; the string literals passed by
    // the tests do.
    EnvironmentGuard(const char *name, const QByteArray &value)
        : _name(name)
    {
        // Null and empty differ here: a null value means that the test row does not want the
        // variable and nothing is set, while an empty value that is not null would set it to an
        // empty string.
        if (!value.isNull())
            qputenv(name, value);
    }
    // Runs also when a failed QVERIFY or QCOMPARE returns early from the test function, so the
    // variable does not leak into the rows and tests that follow in the same process.
    ~EnvironmentGuard() { qunsetenv(_name); }
    const char *_name;
};
} // namespace

// Qt Test calls each private slot as a test and runs it once for every row of the slot with the
// same name and the suffix _data. The fixtures are local variables of the test functions, so each
// row starts with a new server, journal and folder, and rows do not depend on their order.
class TestPropagateUpload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // In test mode QStandardPaths points to separate locations, so the code under test does not
    // read or write the real settings and data of the user who runs the tests.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void requestHeaders_data()
    {
        QTest::addColumn<HeaderCase>("headerCase");
        QTest::addColumn<HeaderMap>("expected");
        QTest::addColumn<QList<QByteArray>>("absent");
        QTest::addColumn<QByteArray>("contentChecksumType");

        // The headers that depend on the circumstances of an upload. Each row lists those it
        // expects, and all others in this list must be missing, so a header sent in the wrong case
        // is noticed too.
        const QList<QByteArray> optional {
            "If-Match", "VU-LazyOps", "VU-Conflict", "VU-Chunked", "If", "VU-ConflictBaseEtag"};
        // Returns the optional headers minus the given ones: without({"If-Match"}) leaves the five
        // others, and without({}) gives all six.
        const auto without = [&optional](const QList<QByteArray> &present) {
            QList<QByteArray> absent;
            for (const auto &name : optional) {
                if (!present.contains(name))
                    absent.append(name);
            }
            return absent;
        };
        using Headers = HeaderMap;
        QTest::newRow("new file") << HeaderCase::NewFile << Headers {} << without({}) << QByteArray("SHA1");
        // SERVERETAG is a placeholder. The ETag exists only once the server model holds the file,
        // so requestHeaders puts the real value in its place. LOCKCONDITION in the row with the
        // token lock is replaced in the same way, as it contains the address of the running
        // server.
        QTest::newRow("update") << HeaderCase::Update << Headers {{"If-Match", "\"SERVERETAG\""}}
                                << without({"If-Match"}) << QByteArray("SHA1");
        // The file exists on the server and the instruction is an update, but the item's ETag is
        // the marker "empty_etag". That is no version to compare with, so If-Match must be left
        // out and not sent with the marker in it.
        QTest::newRow("update without known ETag")
            << HeaderCase::EmptyEtag << Headers {} << without({}) << QByteArray("SHA1");
        // The path is a folder on the server, which is deleted before the file goes up. There is
        // no earlier version of the file left to guard, hence no If-Match.
        QTest::newRow("file replaces folder")
            << HeaderCase::TypeChange << Headers {} << without({}) << QByteArray("SHA1");
        // These values repeat the fields of the conflict record that requestHeaders stores for the
        // file: base file id, modification time, ETag and path. The base ETag goes out without
        // quotes, unlike the one in If-Match.
        QTest::newRow("conflict copy") << HeaderCase::ConflictCopy
                                       << Headers {{"VU-Conflict", "1"}, {"VU-ConflictBaseFileId", "00000042mxd01"},
                                              {"VU-ConflictBaseMtime", "1700000000"},
                                              {"VU-ConflictBaseEtag", "base-etag"},
                                              {"VU-ConflictInitialBasePath", "f.bin"}}
                                       << without({"VU-Conflict", "VU-ConflictBaseEtag"}) << QByteArray("SHA1");
        QTest::newRow("lazy operations") << HeaderCase::LazyOps << Headers {{"VU-LazyOps", "true"}}
                                         << without({"VU-LazyOps"}) << QByteArray("SHA1");
        QTest::newRow("file with a token lock")
            << HeaderCase::TokenLock << Headers {{"If-Match", "\"SERVERETAG\""}, {"If", "LOCKCONDITION"}}
            << without({"If-Match", "If"}) << QByteArray("SHA1");
        // The expected type is a prefix of the VU-Checksum header. Here it comes from the
        // capabilities of the account, in the next row from an environment variable.
        QTest::newRow("checksum type of the server")
            << HeaderCase::ServerChecksumType << Headers {} << without({}) << QByteArray("MD5");
        QTest::newRow("checksum type of the environment")
            << HeaderCase::ChecksumTypeFromEnvironment << Headers {} << without({}) << QByteArray("SHA256");
    }

    void requestHeaders()
    {
        QFETCH(HeaderCase, headerCase);
        QFETCH(HeaderMap, expected);
        QFETCH(QList<QByteArray>, absent);
        QFETCH(QByteArray, contentChecksumType);

        UploadFixture fixture;
        QVERIFY(fixture.dav.listening);
        const QString path = QStringLiteral("f.bin");
        const QByteArray data = patternBytes(5000);
        // Cases in which the server has no file yet count as new. Update, EmptyEtag and TokenLock
        // fall through to the last branch, an update of an existing file, and TypeChange replaces
        // a folder.
        const auto instruction = headerCase == HeaderCase::NewFile || headerCase == HeaderCase::LazyOps
                || headerCase == HeaderCase::ConflictCopy || headerCase == HeaderCase::ServerChecksumType
                || headerCase == HeaderCase::ChecksumTypeFromEnvironment
            ? TirvoEnums::TIRVO_INSTRUCTION_NEW
            : headerCase == HeaderCase::TypeChange ? TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE
                                                   : TirvoEnums::TIRVO_INSTRUCTION_SYNC;
        auto item = fixture.uploadItem(path, data, instruction);

        // Both guards live to the end of the function and so cover the run. In the cases that do
        // not concern them they get a null value and set nothing.
        const EnvironmentGuard lazyOps("BRIVEL_LAZYOPS", headerCase == HeaderCase::LazyOps ? "1" : QByteArray());
        const EnvironmentGuard checksumType("BRIVEL_CONTENT_CHECKSUM_TYPE",
            headerCase == HeaderCase::ChecksumTypeFromEnvironment ? "SHA256" : QByteArray());
        switch (headerCase) {
        case HeaderCase::Update:
        case HeaderCase::EmptyEtag:
        case HeaderCase::TokenLock:
            // The server needs an older version of the file, as it is the one that hands out the
            // ETag. The item then claims to know that version, or holds the marker in the case
            // without a known ETag.
            fixture.dav.tree.addFile(path, QByteArray("old"));
            item->_etag
                = headerCase == HeaderCase::EmptyEtag ? QByteArray("empty_etag") : fixture.dav.tree.item(path).etag;
            break;
        case HeaderCase::TypeChange:
            fixture.dav.tree.addFolder(path);
            break;
        case HeaderCase::ConflictCopy: {
            // The journal finds the conflict record by the path of the uploaded file, so _path
            // must equal the item's path. The other fields come back as the VU-ConflictBase
            // headers and the initial base path.
            ConflictRecord record;
            record._path = path.toUtf8();
            record._baseFileId = "00000042mxd01";
            record._baseModtime = 1700000000;
            record._baseEtag = "base-etag";
            record._initialBasePath = "f.bin";
            QVERIFY(fixture.journal.setConflictRecord(record));
            break;
        }
        case HeaderCase::ServerChecksumType:
            // MD5 is both the supported and the preferred type, so the server's choice has to win
            // over the SHA1 which the other rows see without any capability.
            fixture.dav.account->setCapabilities({{QStringLiteral("checksums"),
                QVariantMap {{QStringLiteral("supportedTypes"), QVariantList {QStringLiteral("MD5")}},
                    {QStringLiteral("preferredUploadType"), QStringLiteral("MD5")}}}});
            break;
        default:
            break;
        }
        // The switch has already put the file on the server. The ETag is read again after the lock
        // is set, so that the item and the If-Match header agree with what the tree reports for
        // the locked file.
        if (headerCase == HeaderCase::TokenLock) {
            DavItem::Lock lock;
            lock.ownerType = DavItem::TokenLock;
            lock.ownerId = QStringLiteral("alice");
            lock.token = QStringLiteral("opaque-token-1");
            fixture.dav.tree.setLock(path, lock);
            item->_etag = fixture.dav.tree.item(path).etag;
            // The item has to describe the same lock as the server: locked, of the token type,
            // with the same token. The If header of the request is built from these.
            item->_locked = SyncFileItemEnums::LockStatus::LockedItem;
            item->setLockOwnerType(SyncFileItemEnums::LockOwnerType::TokenLock);
            item->setLockToken(lock.token);
        }
        // The item keeps its ETag without quotes, whereas HTTP wants them in If-Match: an ETag abc
        // becomes "abc" with the quotes included.
        if (expected.value("If-Match") == "\"SERVERETAG\"")
            expected["If-Match"] = '"' + item->_etag + '"';
        // The condition names the full address of the file and then the token in its list, as
        // WebDAV defines it: <address of f.bin> (<opaquelocktoken:opaque-token-1>).
        if (expected.contains("If")) {
            expected["If"] = "<" + fixture.dav.account->davUrl().toString().toUtf8() + path.toUtf8()
                + "> (<opaquelocktoken:opaque-token-1>)";
        }

        // The result of the run and the status of the item are separate values, so both are
        // checked. The content on the server shows that the request was also carried out.
        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(fixture.serverContent(path), data);

        const auto puts = fixture.puts();
        QCOMPARE(puts.size(), 1);
        const auto &put = puts.first();
        QCOMPARE(put.header("Content-Type"), QByteArray("application/octet-stream"));
        QCOMPARE(put.header("X-VU-Mtime"), QByteArray::number(settledModtime));
        QCOMPARE(put.header("VU-Total-Length"), QByteArray::number(data.size()));
        // The configured chunk size is announced even though the 5000 bytes fit in a single PUT.
        // VU-Chunked is among the headers that must be missing here.
        QCOMPARE(put.header("VU-Chunk-Size"), QByteArray::number(fixture.options._initialChunkSize));
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(put.header(it.key()), it.value());
        for (const auto &name : absent)
            QVERIFY2(!put.hasHeader(name), name.constData());
        // The colon is part of the comparison, as the header has the form type:digest. The digest
        // itself is compared in finalChunkCarriesTheChecksumOfTheWholeFile.
        QVERIFY(put.header("VU-Checksum").startsWith(QByteArray(contentChecksumType + ':')));
        // Replacing a folder takes one DELETE of the same path; no other case may delete anything.
        QCOMPARE(fixture.dav.server.requests("DELETE", fixture.dav.davPath(path)).size(),
            headerCase == HeaderCase::TypeChange ? 1 : 0);

        SyncJournalFileRecord record;
        QVERIFY(fixture.journal.getFileRecord(path.toUtf8(), &record));
        // After a success the journal must hold the version the server has now, not the one the
        // item started with, or the next discovery would take the client's own upload for a change
        // on the server. The resume record has to be gone.
        QCOMPARE(record._etag, fixture.dav.tree.item(path).etag);
        QVERIFY(record._checksumHeader.startsWith(QByteArray(contentChecksumType + ':')));
        QVERIFY(!fixture.journal.getUploadInfo(path)._valid);
    }

    void chunkGeometry_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<qint64>>("chunkLengths");
        QTest::addColumn<bool>("parallel");

        constexpr qint64 c = 64 * 1024;
        // An empty file still takes one PUT, with a body of zero bytes. One byte more than a chunk
        // gives a second chunk of length 1, and an exact multiple adds no empty chunk at the end.
        QTest::newRow("empty file") << qint64(0) << QList<qint64> {0} << false;
        QTest::newRow("one chunk") << c << QList<qint64> {c} << false;
        QTest::newRow("one chunk and a byte") << c + 1 << QList<qint64> {c, 1} << false;
        QTest::newRow("three chunks") << 3 * c << QList<qint64> {c, c, c} << false;
        QTest::newRow("three chunks in parallel") << 3 * c << QList<qint64> {c, c, c} << true;
    }

    void chunkGeometry()
    {
        QFETCH(qint64, size);
        QFETCH(QList<qint64>, chunkLengths);
        QFETCH(bool, parallel);

        UploadFixture fixture;
        QVERIFY(fixture.dav.listening);
        fixture.options._initialChunkSize = 64 * 1024;
        // The version of the server is all that differs between the two rows with three chunks, so
        // it is what lets chunks go out in parallel.
        if (parallel)
            fixture.dav.account->setServerVersion(QStringLiteral("28.0.3"));
        const QByteArray data = patternBytes(size);
        auto item = fixture.uploadItem(QStringLiteral("A/f.bin"), data);
        // The run gets a single item, the file, and nothing in it creates the parent folder. The
        // server model must have that folder beforehand.
        fixture.dav.tree.addFolder(QStringLiteral("A"));

        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QCOMPARE(fixture.serverContent(QStringLiteral("A/f.bin")), data);

        // In the order of their chunk numbers (parallel chunks may arrive in any order).
        auto puts = fixture.puts();
        // The chunk number is what follows the last hyphen, compared as a number and not as text.
        // A single PUT has no such number, but with one element there is nothing to compare.
        std::sort(puts.begin(), puts.end(), [](const ServerRequest &a, const ServerRequest &b) {
            return a.path.section(QLatin1Char('-'), -1).toInt() < b.path.section(QLatin1Char('-'), -1).toInt();
        });
        QCOMPARE(puts.size(), chunkLengths.size());
        // The three groups are the transfer id, the number of chunks and the chunk's index from
        // zero. The second of three chunks is thus A/f.bin-chunking-<id>-3-1.
        static const QRegularExpression chunkName(QStringLiteral("^A/f\\.bin-chunking-(\\d+)-(\\d+)-(\\d+)$"));
        QString transferId;
        for (int i = 0; i < puts.size(); ++i) {
            const auto &put = puts.at(i);
            // davPath of an empty path is the prefix of all files on the server; cutting it off
            // leaves the path within the sync folder.
            const QString name = put.path.mid(fixture.dav.davPath(QString()).size());
            const bool chunked = chunkLengths.size() > 1;
            const bool last = i == puts.size() - 1;
            QCOMPARE(put.bodySize, chunkLengths.at(i));
            QCOMPARE(put.header("VU-Total-Length"), QByteArray::number(size));
            QCOMPARE(put.hasHeader("VU-Chunked"), chunked);
            // Only the final request carries the checksum, because it covers the whole file and
            // the server can compare it only once it has all parts. A single PUT is its own last
            // chunk and so carries it as well.
            QCOMPARE(put.hasHeader("VU-Checksum"), last);
            if (!chunked) {
                QCOMPARE(name, QStringLiteral("A/f.bin"));
                continue;
            }
            const auto match = chunkName.match(name);
            QVERIFY2(match.hasMatch(), qPrintable(name));
            // The id is not known in advance. It is taken from the first chunk, and the others
            // must repeat it, as the server puts together the chunks that share an id.
            if (transferId.isEmpty())
                transferId = match.captured(1);
            QCOMPARE(match.captured(1), transferId);
            QCOMPARE(match.captured(2).toInt(), chunkLengths.size());
            QCOMPARE(match.captured(3).toInt(), i);
        }
        // The last chunk goes out alone, after the others were answered.
        const auto &lastPut = puts.last();
        // Compared by the times at the server: each earlier chunk was answered before the last one
        // started. This must hold in the parallel row too, because the arrival of the last chunk
        // makes the server assemble the file.
        for (int i = 0; i + 1 < puts.size(); ++i)
            QVERIFY(puts.at(i).finishedAtUsec <= lastPut.startedAtUsec);
        QVERIFY(!fixture.journal.getUploadInfo(QStringLiteral("A/f.bin"))._valid);
    }

    void chunkedUploadResumes_data()
    {
        QTest::addColumn<bool>("sameContent");
        QTest::newRow("unchanged file continues") << true;
        QTest::newRow("other checksum starts over") << false;
    }

    void chunkedUploadResumes()
    {
        QFETCH(bool, sameContent);
        UploadFixture fixture;
        QVERIFY(fixture.dav.listening);
        constexpr qint64 c = 64 * 1024;
        fixture.options._initialChunkSize = c;
        const QByteArray data = patternBytes(3 * c);
        const QString path = QStringLiteral("f.bin");

        // The second chunk fails: the run ends with the first one on the server.
        auto putCount = std::make_shared<int>(0);
        // The pattern with the asterisk matches the names of all chunks, and -1 keeps the fault in
        // place for every request. The counter is shared through a pointer because a lambda cannot
        // change its own copies. It runs on through the second run, where it is past 2, so each
        // later request reaches the model.
        fixture.dav.model.addFault("PUT", fixture.dav.davPath(path) + QLatin1Char('*'),
            Fault([putCount](const ServerRequest &, const std::function<ServerResponse()> &model) {
                return ++*putCount == 2 ? ServerResponse(500) : model();
            }),
            -1);
        auto item = fixture.uploadItem(path, data);
        fixture.run({item});
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        // _chunk is the index of the next chunk to send, so 1 means that chunk 0 has arrived. The
        // file must not be visible on the server yet, as the transfer is incomplete.
        const auto info = fixture.journal.getUploadInfo(path);
        QVERIFY(info._valid);
        QCOMPARE(info._chunk, 1);
        QVERIFY(info._transferid != 0);
        QVERIFY(!fixture.dav.tree.contains(path));
        // Changing the recorded checksum stands for other content while size and modification time
        // still match. The checksum is then the sole reason to drop the transfer.
        if (!sameContent) {
            auto other = info;
            other._contentChecksum = "SHA1:0000";
            QVERIFY(fixture.journal.setUploadInfo(path, other));
        }
        const auto firstRun = fixture.puts();
        // Without this, the requests of the first run would be counted with those of the second.
        fixture.dav.server.clearRequests();

        auto again = fixture.uploadItem(path, data);
        QCOMPARE(fixture.run({again}), SyncFileItem::Success);
        QCOMPARE(fixture.serverContent(path), data);
        const auto secondRun = fixture.puts();
        // Counting fields from the end finds the id whatever hyphens the path has before it: in
        // f.bin-chunking-<id>-3-0 the third field from the end is the id.
        const QString firstTransfer = firstRun.first().path.section(QLatin1Char('-'), -3, -3);
        const QString secondTransfer = secondRun.first().path.section(QLatin1Char('-'), -3, -3);
        if (sameContent) {
            // Chunk 0 is already there, so chunks 1 and 2 follow under the same id. In the other
            // branch all three are sent again under a new id, which keeps the chunks of the old
            // transfer out of the new file.
            QCOMPARE(secondRun.size(), 2);
            QCOMPARE(secondTransfer, firstTransfer);
            QVERIFY(secondRun.first().path.endsWith(QLatin1String("-3-1")));
        } else {
            QCOMPARE(secondRun.size(), 3);
            QVERIFY(secondTransfer != firstTransfer);
            QVERIFY(secondRun.first().path.endsWith(QLatin1String("-3-0")));
        }
        QVERIFY(!fixture.journal.getUploadInfo(path)._valid);
    }

    void completedInTheBackground_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("pollsWhileWorking");
        QTest::newRow("single PUT") << qint64(5000) << 0;
        QTest::newRow("single PUT, server still working at first") << qint64(5000) << 1;
        QTest::newRow("chunked") << qint64(3 * 64 * 1024) << 0;
    }

    void completedInTheBackground()
    {
        QFETCH(qint64, size);
        QFETCH(int, pollsWhileWorking);

        // Polls every 50 ms to keep the test short. The override is declared before the fixture
        // and so remains in force until the fixture is gone.
        const Timings::Override quickPolls(withInterval(&Timings::pollInterval, std::chrono::milliseconds(50)));
        UploadFixture fixture;
        QVERIFY(fixture.dav.listening);
        fixture.options._initialChunkSize = 64 * 1024;
        // The server now accepts an upload and reports its outcome at a separate status address,
        // which the client has to ask. The second call sets how many of these questions it answers
        // with "still working".
        fixture.dav.model.setAsyncUploads(true);
        fixture.dav.model.jobs().setPollsBeforeCompletion(pollsWhileWorking);
        const QByteArray data = patternBytes(size);
        auto item = fixture.uploadItem(QStringLiteral("f.bin"), data);

        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(fixture.serverContent(QStringLiteral("f.bin")), data);
        const auto polls = fixture.dav.server.requests("GET", QString());
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal.getFileRecord("f.bin", &record));
        // The ETag and the file id are known to the client only through the answer to the poll, so
        // the journal has to take them from there.
        QCOMPARE(record._etag, fixture.dav.tree.item(QStringLiteral("f.bin")).etag);
        QCOMPARE(record._fileId, fixture.dav.tree.remoteId(fixture.dav.tree.item(QStringLiteral("f.bin"))));
        QVERIFY(fixture.journal.getPollInfos().isEmpty());
        // Status requests are recognised by the start of their path. If the server is still
        // working at the first poll, there are two in total, one without and one with a result.
        // The chunked upload also needs just one, since only its last chunk completes a file.
        int statusRequests = 0;
        for (const auto &request : fixture.dav.server.requests()) {
            if (request.path.startsWith(fixture.dav.model.jobs().statusRoot()))
                ++statusRequests;
        }
        QCOMPARE(statusRequests, pollsWhileWorking + 1);
    }

    void backgroundCompletionFails()
    {
        UploadFixture fixture;
        QVERIFY(fixture.dav.listening);
        fixture.dav.model.setAsyncUploads(true);
        // The status request itself succeeds with 200; the failure is in the JSON body. Its
        // errorCode 423 must be treated like an HTTP status, which makes the item FileLocked, and
        // its message becomes the error text.
        fixture.dav.model.addFault("GET", fixture.dav.model.jobs().statusRoot() + QLatin1Char('*'),
            Fault::reply(ServerResponse(
                200, R"({"status":"error","errorCode":423,"errorMessage":"It is locked"})", "application/json")),
            -1);
        auto item = fixture.uploadItem(QStringLiteral("f.bin"), patternBytes(5000));

        fixture.run({item});
        QCOMPARE(item->_status, SyncFileItem::FileLocked);
        QCOMPARE(item->errorString(), QStringLiteral("It is locked"));
        // The outcome is known, even though it is a failure, so nothing is left to ask later and
        // the poll record has to go. In serverRestartWhileCompleting the outcome stays unknown and
        // the record is kept.
        QVERIFY(fixture.journal.getPollInfos().isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal.getFileRecord("f.bin", &record));
        QVERIFY(!record.isValid());
    }

    void serverRestartWhileCompleting()
    {
        UploadFixture fixture;
        QVERIFY(fixture.dav.listening);
        fixture.dav.model.setAsyncUploads(true);
        // The port is read while the server still listens. It has to come back on the same one, as
        // the account's address contains it.
        const quint16 port = fixture.dav.server.port();
        // The server goes away between accepting the upload and answering its status.
        const QString statusPaths = fixture.dav.model.jobs().statusRoot() + QLatin1Char('*');
        // Without a repeat count the fault takes just one request. The first status request gets
        // no answer, while the one made after the restart reaches the model.
        fixture.dav.model.addFault("GET", statusPaths, Fault::hang());
        // The queued call closes the server from the event loop, after the handler has returned,
        // and not in the middle of handling the request.
        fixture.dav.model.onRequest("GET", statusPaths, [&fixture](const ServerRequest &) {
            QMetaObject::invokeMethod(
                &fixture.dav.server, [&fixture] { fixture.dav.server.close(); }, Qt::QueuedConnection);
        });
        const QByteArray data = patternBytes(5000);
        auto item = fixture.uploadItem(QStringLiteral("f.bin"), data);

        fixture.run({item});
        QCOMPARE(item->_status, SyncFileItem::FatalError);
        // The upload was accepted but its result is not known. The record keeps the path and the
        // status address, so a later run can find out without sending the file again.
        const auto records = fixture.journal.getPollInfos();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first()._path, QStringLiteral("f.bin"));

        // Back at the same address, the server still knows the outcome; the kept record finds it.
        QVERIFY(fixture.dav.server.listen(port));
        // A new item with nothing but the path, as a later run would make it from the record.
        // Status and ETag must come from the answer of the server.
        auto polled = SyncFileItemPtr::create();
        polled->_file = records.first()._path;
        QObject owner;
        auto job = new PollJob(
            fixture.dav.account, records.first()._pollPath, polled, &fixture.journal, fixture.localPath, &owner);
        bool finished = false;
        // Connected before the start, so that the signal cannot be missed however soon the job
        // ends.
        connect(job, &PollJob::finishedSignal, this, [&finished] { finished = true; });
        job->start();
        QTRY_VERIFY(finished);
        QCOMPARE(polled->_status, SyncFileItem::Success);
        QCOMPARE(polled->_etag, fixture.dav.tree.item(QStringLiteral("f.bin")).etag);
        QVERIFY(fixture.journal.getPollInfos().isEmpty());
        QCOMPARE(fixture.serverContent(QStringLiteral("f.bin")), data);
    }

    void failedRequests_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("anotherSync");
        QTest::addColumn<QString>("errorString");

        // Builds the XML error body of a WebDAV server. The class name in s:exception can decide
        // the status of the item beyond the HTTP code, while s:message is the text meant for
        // people.
        const auto davError = [](const QByteArray &exception, const QByteArray &message) -> QByteArray {
            return R"(<?xml version="1.0"?><d:error xmlns:d="DAV:" xmlns:s="http://merrixdesk.org/ns"><s:exception>)"
                + exception + "</s:exception><s:message>" + message + "</s:message></d:error>";
        };
        QTest::newRow("changed on the server")
            << 412 << davError("PreconditionFailed", "changed") << int(SyncFileItem::SoftError) << true << QString();
        QTest::newRow("locked") << 423 << davError("Locked", "locked") << int(SyncFileItem::FileLocked) << true
                                << QString();
        // The tested file has 4096 bytes, hence the "4 KB" in the text, which replaces the message
        // of the server.
        QTest::newRow("quota") << 507 << davError("InsufficientStorage", "full") << int(SyncFileItem::DetailError)
                               << false << QStringLiteral("Upload of 4 KB exceeds the quota for the folder");
        // A plain 400 would not say what is wrong; the exception class marks the name as invalid,
        // which leads to a status of its own.
        QTest::newRow("invalid name") << 400 << davError(R"(Qiv\DAV\Exception\InvalidPath)", "bad name")
                                      << int(SyncFileItem::FileNameInvalidOnServer) << false
                                      << QStringLiteral("Unable to upload an item with invalid characters");
        // Maintenance concerns the whole server and not this file, so the error is fatal for the
        // run. Compare the 500 below, which is an ordinary error of one item.
        QTest::newRow("maintenance") << 503 << davError(R"(Qiv\DAV\Exception\ServiceUnavailable)", "later")
                                     << int(SyncFileItem::FatalError) << false << QString();
        QTest::newRow("server error") << 500 << QByteArray("<html>oops</html>") << int(SyncFileItem::NormalError)
                                      << false << QString();
        // The next two rows are answers with a success code that lack what the client needs: a 202
        // without an address to poll, and a 201 without the ETag of the new version. Both must
        // fail, as the journal could not record a version.
        QTest::newRow("accepted without a status location")
            << 202 << QByteArray() << int(SyncFileItem::NormalError) << false << QStringLiteral("Poll URL missing");
        QTest::newRow("created without an ETag")
            << 201 << QByteArray() << int(SyncFileItem::NormalError) << false
            << QStringLiteral("The server did not acknowledge the last chunk. (No e-tag was present)");
    }

    void failedRequests()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, anotherSync);
        QFETCH(QString, errorString);

        UploadFixture fixture;
        QVERIFY(fixture.dav.listening);
        // The reply takes the place of the model's own answer, so its headers are just those given
        // here. That is why the 201 of the last row has no ETag.
        fixture.dav.model.addFault("PUT", fixture.dav.davPath(QStringLiteral("A/f.bin")),
            Fault::reply(ServerResponse(httpStatus, body, "application/xml")));
        fixture.dav.tree.addFolder(QStringLiteral("A"));
        auto item = fixture.uploadItem(QStringLiteral("A/f.bin"), patternBytes(4096));

        fixture.run({item});
        QCOMPARE(int(item->_status), status);
        QCOMPARE(int(item->_httpErrorCode), httpStatus);
        QCOMPARE(fixture.anotherSyncNeeded, anotherSync);
        // An empty expected text stands for any text at all, but there must be one: a failed item
        // without an explanation is an error in each row.
        if (!errorString.isEmpty())
            QCOMPARE(item->errorString(), errorString);
        else
            QVERIFY(!item->errorString().isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal.getFileRecord("A/f.bin", &record));
        QVERIFY(!record.isValid());
    }

    void controlCharactersNeverReachAHeader_data()
    {
        QTest::addColumn<QByteArray>("initialBasePath");
        QTest::addColumn<QString>("lockToken");
        // A line break within a value would end the header and make the rest a header of its own,
        // here X-Injected. One row brings it in through the conflict record, the other through the
        // lock token.
        QTest::newRow("conflict base path") << QByteArray("a.txt\r\nX-Injected: 1") << QString();
        QTest::newRow("lock token") << QByteArray() << QStringLiteral("token\nX-Injected: 1");
    }

    void controlCharactersNeverReachAHeader()
    {
        QFETCH(QByteArray, initialBasePath);
        QFETCH(QString, lockToken);

        UploadFixture fixture;
        QVERIFY(fixture.dav.listening);
        const QString path = QStringLiteral("f.bin");
        // An update of an existing file, so that the server's old version can show afterwards that
        // nothing was overwritten.
        auto item = fixture.uploadItem(path, patternBytes(100), TirvoEnums::TIRVO_INSTRUCTION_SYNC);
        fixture.dav.tree.addFile(path, QByteArray("old"));
        item->_etag = fixture.dav.tree.item(path).etag;
        if (!initialBasePath.isEmpty()) {
            ConflictRecord record;
            record._path = path.toUtf8();
            record._initialBasePath = initialBasePath;
            QVERIFY(fixture.journal.setConflictRecord(record));
        }
        if (!lockToken.isEmpty()) {
            item->_locked = SyncFileItemEnums::LockStatus::LockedItem;
            item->setLockOwnerType(SyncFileItemEnums::LockOwnerType::TokenLock);
            item->setLockToken(lockToken);
        }

        fixture.run({item});
        // The upload must fail before any request, not be sent with the offending header cut or
        // changed. The server therefore sees no PUT and still has the old content.
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QVERIFY2(item->errorString().contains(QLatin1String("invalid characters")), qPrintable(item->errorString()));
        QVERIFY(fixture.puts().isEmpty());
        QCOMPARE(fixture.serverContent(path), QByteArray("old"));
    }

    void fileChangedWhileSending()
    {
        UploadFixture fixture;
        QVERIFY(fixture.dav.listening);
        const QString path = QStringLiteral("f.bin");
        const QByteArray data = patternBytes(5000);
        auto item = fixture.uploadItem(path, data);
        // The user saves again while the upload is on its way.
        fixture.dav.model.onRequest("PUT", fixture.dav.davPath(path),
            [&fixture, path](const ServerRequest &) { fixture.write(path, "saved again, with other content"); });

        fixture.run({item});
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->errorString(), QStringLiteral("Local file changed during sync."));
        QVERIFY(fixture.anotherSyncNeeded);
        // The server has what was sent; the journal knows its version and the checksum the server
        // checked it with, but no local file (no inode), so that the next run reads the file and
        // sends the new content.
        QCOMPARE(fixture.serverContent(path), data);
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal.getFileRecord(path.toUtf8(), &record));
        QCOMPARE(record._etag, fixture.dav.tree.item(path).etag);
        QCOMPARE(record._inode, quint64(0));
        QVERIFY(!record._checksumHeader.isEmpty());
        QCOMPARE(record._checksumHeader, item->_checksumHeader);
    }

    // A refused upload of a file saved again while it was sent tells nothing of the file as it is
    // now: the item ends softly, and the next run reads the file again.
    void fileChangedWhileSendingAndRefused()
    {
        UploadFixture fixture;
        QVERIFY(fixture.dav.listening);
        const QString path = QStringLiteral("f.bin");
        auto item = fixture.uploadItem(path, patternBytes(5000));
        // The hook and the fault below apply to the same PUT: the file is saved again on its
        // arrival, and the answer is then 400. The change of the file must outweigh the refusal,
        // which alone would end the item with another status.
        fixture.dav.model.onRequest("PUT", fixture.dav.davPath(path),
            [&fixture, path](const ServerRequest &) { fixture.write(path, "saved again, with other content"); });
        fixture.dav.model.addFault("PUT", fixture.dav.davPath(path), Fault::status(400));

        fixture.run({item});
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->errorString(), QStringLiteral("Local file changed during sync."));
        QVERIFY(fixture.anotherSyncNeeded);
        QVERIFY(fixture.neitherServerNorJournalKnows(path));
    }

    void quota_data()
    {
        QTest::addColumn<qint64>("quotaGuess");
        QTest::addColumn<qint64>("serverLimit");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("putCount");
        QTest::addColumn<qint64>("guessAfter");

        // -1: no guess, no limit.
        QTest::newRow("guess below the size")
            << qint64(1000) << qint64(-1) << qint64(1001) << int(SyncFileItem::DetailError) << 0 << qint64(1000);
        // A file that just fits is sent, and the guess drops by its size: 1000 - 1000 = 0. In the
        // row above the file is one byte too big, so no request goes out and the guess stays.
        QTest::newRow("guess equal to the size")
            << qint64(1000) << qint64(-1) << qint64(1000) << int(SyncFileItem::Success) << 1 << qint64(0);
        // The refusal of 1001 bytes shows that at most 1000 can be free, so size minus one becomes
        // the new guess.
        QTest::newRow("server refuses") << qint64(-1) << qint64(1000) << qint64(1001) << int(SyncFileItem::DetailError)
                                        << 1 << qint64(1000);
        QTest::newRow("server refusal lowers a higher guess")
            << qint64(5000) << qint64(1000) << qint64(1001) << int(SyncFileItem::DetailError) << 1 << qint64(1000);
        // The 1200 bytes pass the guess of 1500, and the server refuses them. The guess becomes
        // 1199 and not 1000, because the client learns only that 1200 bytes were too many, not the
        // limit itself.
        QTest::newRow("lower guess stays")
            << qint64(1500) << qint64(1000) << qint64(1200) << int(SyncFileItem::DetailError) << 1 << qint64(1199);
    }

    void quota()
    {
        QFETCH(qint64, quotaGuess);
        QFETCH(qint64, serverLimit);
        QFETCH(qint64, size);
        QFETCH(int, status);
        QFETCH(int, putCount);
        QFETCH(qint64, guessAfter);

        UploadFixture fixture;
        QVERIFY(fixture.dav.listening);
        const QString folder = QStringLiteral("A");
        fixture.dav.tree.addFolder(folder);
        // A limit of -1 leaves the folder without a quota, and a guess of -1 is likewise not
        // entered below, so the propagator starts with no entry for the folder.
        if (serverLimit >= 0)
            fixture.dav.tree.setQuotaLimit(folder, serverLimit);
        auto item = fixture.uploadItem(QStringLiteral("A/f.bin"), patternBytes(size));
        QHash<QString, qint64> guesses;
        bool insufficientStorage = false;
        // The callback gets the propagator of the run, which the test cannot reach otherwise. The
        // guess must be entered here for the upload to see it. Copying the guesses at the finished
        // signal keeps their last state for the checks after the run.
        fixture.whileRunning = [&](BrivelPropagator &propagator) {
            if (quotaGuess >= 0)
                propagator._folderQuotaGuesses.insert(folder, quotaGuess);
            QObject::connect(&propagator, &BrivelPropagator::insufficientRemoteStorage, &propagator,
                [&insufficientStorage] { insufficientStorage = true; });
            QObject::connect(&propagator, &BrivelPropagator::finished, &propagator,
                [&guesses, &propagator] { guesses = propagator._folderQuotaGuesses; });
        };

        fixture.run({item});
        QCOMPARE(int(item->_status), status);
        QCOMPARE(fixture.puts().size(), putCount);
        QCOMPARE(guesses.value(folder), guessAfter);
        const bool refused = status == SyncFileItem::DetailError;
        QCOMPARE(insufficientStorage, refused);
        if (refused) {
            // The item has the code 507 even in the row without a PUT: an upload held back by the
            // guess looks the same as one refused by the server.
            QCOMPARE(item->_httpErrorCode, 507);
            QCOMPARE(item->errorString(),
                QStringLiteral("Upload of %1 exceeds the quota for the folder").arg(Utility::octetsToString(size)));
            QVERIFY(!fixture.dav.tree.contains(QStringLiteral("A/f.bin")));
        } else {
            QCOMPARE(fixture.serverContent(QStringLiteral("A/f.bin")), patternBytes(size));
        }
    }

    void repeatedErrorsResetTheTransfer_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QVariantList>("resettingCodes");
        QTest::addColumn<QList<int>>("errorCounts");

        // The resume record's error count after each of four failed runs; -1: the record is gone.
        QTest::newRow("precondition failed") << 412 << QVariantList() << QList<int> {1, 2, 3, -1};
        // A 412 counts without being listed, as in the row above, while a 500 counts if the server
        // lists it. Three failures raise the count to 3, and the fourth removes the record, so a
        // later run would start a new transfer.
        QTest::newRow("code the server lists") << 500 << QVariantList {500} << QList<int> {1, 2, 3, -1};
        // The server lists 502, not 500. The failures leave the count at 0, and the transfer
        // remains resumable however often it fails.
        QTest::newRow("other code") << 500 << QVariantList {502} << QList<int> {0, 0, 0, 0};
    }

    void repeatedErrorsResetTheTransfer()
    {
        QFETCH(int, httpStatus);
        QFETCH(QVariantList, resettingCodes);
        QFETCH(QList<int>, errorCounts);

        UploadFixture fixture;
        QVERIFY(fixture.dav.listening);
        constexpr qint64 c = 64 * 1024;
        fixture.options._initialChunkSize = c;
        fixture.dav.account->setCapabilities({{QStringLiteral("dav"),
            QVariantMap {{QStringLiteral("httpErrorCodesThatResetFailingChunkedUploads"), resettingCodes}}}});
        const QString path = QStringLiteral("f.bin");
        const QByteArray data = patternBytes(3 * c);
        fixture.dav.model.addFault(
            "PUT", fixture.dav.davPath(path) + QLatin1Char('*'), Fault::reply(ServerResponse(httpStatus)), -1);
        // Modification time, size and checksum are those of the file, as a transfer is continued
        // only if the record fits it. If one of them were wrong, the run would begin a new
        // transfer and the check of the transfer id would fail.
        SyncJournalDb::UploadInfo resume;
        resume._valid = true;
        resume._chunk = 1;
        resume._transferid = 4242;
        resume._modtime = settledModtime;
        resume._size = data.size();
        resume._contentChecksum = sha1Header(data);
        QVERIFY(fixture.journal.setUploadInfo(path, resume));

        // The item is made anew for each run because a run changes it. The file is written with
        // the same content and time, so the record still matches.
        for (int run = 0; run < errorCounts.size(); ++run) {
            auto item = fixture.uploadItem(path, data);
            fixture.run({item});
            QCOMPARE(item->_httpErrorCode, httpStatus);
            const auto info = fixture.journal.getUploadInfo(path);
            // With the record gone there is no id or count to compare. This is the last entry in
            // the rows that have it.
            if (errorCounts.at(run) < 0) {
                QVERIFY(!info._valid);
                continue;
            }
            QVERIFY(info._valid);
            QCOMPARE(info._transferid, resume._transferid);
            QCOMPARE(info._errorCount, errorCounts.at(run));
        }
        // Every run went on with the recorded transfer, at its recorded chunk.
        const auto puts = fixture.puts();
        // The first request of each run fails and ends it, so there is one PUT per run.
        QCOMPARE(puts.size(), errorCounts.size());
        for (const auto &put : puts)
            QVERIFY2(put.path.endsWith(QLatin1String("-3-1")), qPrintable(put.path));
    }

    void fileChangedBetweenChunks_data()
    {
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QString>("errorString");
        QTest::newRow("removed") << true << QStringLiteral("The local file was removed during sync.");
        QTest::newRow("changed") << false << QStringLiteral("Local file changed during sync.");
    }

    void fileChangedBetweenChunks()
    {
        QFETCH(bool, removed);
        QFETCH(QString, errorString);

        UploadFixture fixture;
        QVERIFY(fixture.dav.listening);
        fixture.options._initialChunkSize = 64 * 1024;
        const QString path = QStringLiteral("f.bin");
        auto item = fixture.uploadItem(path, patternBytes(3 * 64 * 1024));
        // The user deletes or saves the file while its first chunk is on its way.
        fixture.dav.model.onRequest("PUT", fixture.dav.davPath(path) + QLatin1Char('*'), [&](const ServerRequest &) {
            if (removed)
                QFile::remove(fixture.localPath + path);
            else
                fixture.write(path, "saved again, with other content");
        });

        fixture.run({item});
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->errorString(), errorString);
        // A changed file needs a follow-up run to send its new content. For a removed file this
        // test leaves open whether one is asked for.
        if (!removed)
            QVERIFY(fixture.anotherSyncNeeded);
        // The file is looked at again before the second chunk. If that chunk were sent, the server
        // could put together a file from two different contents.
        QCOMPARE(fixture.puts().size(), 1);
        QVERIFY(fixture.neitherServerNorJournalKnows(path));
    }

    void unsettledFiles_data()
    {
        QTest::addColumn<qint64>("modtimeFromNow");
        QTest::addColumn<qint64>("discoveredSize");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<bool>("sent");

        constexpr qint64 size = 100;
        // Kept as int, because a test column needs a type known to Qt's meta types; the test casts
        // it back to the instruction.
        constexpr int newFile = TirvoEnums::TIRVO_INSTRUCTION_NEW;
        constexpr int changedFile = TirvoEnums::TIRVO_INSTRUCTION_SYNC;
        // The minimum age in the test is 10 minutes: 60 s is too young and 3600 s is old enough. A
        // time slightly ahead counts as a file just being written, but one a minute ahead does
        // not, or a file with a wrong date would be held back until that date.
        QTest::newRow("changed a minute ago") << qint64(-60) << size << newFile << false;
        QTest::newRow("older than the minimum age") << qint64(-3600) << size << newFile << true;
        QTest::newRow("dated 9 s ahead") << qint64(9) << size << newFile << false;
        QTest::newRow("dated a minute ahead") << qint64(60) << size << newFile << true;
        // The file has 100 bytes while discovery saw 90. A new file is held back because it may
        // still be growing, whereas a changed one is sent. The next rows also show that a
        // discovered size of 0 does not hold a new file back.
        QTest::newRow("new file grew since discovery") << qint64(-3600) << size - 10 << newFile << false;
        QTest::newRow("changed file grew since discovery") << qint64(-3600) << size - 10 << changedFile << true;
        QTest::newRow("new file empty when discovered") << qint64(-3600) << qint64(0) << newFile << true;
    }

    void unsettledFiles()
    {
        QFETCH(qint64, modtimeFromNow);
        QFETCH(qint64, discoveredSize);
        QFETCH(int, instruction);
        QFETCH(bool, sent);

        const MinimumFileAge minimumAge(std::chrono::minutes(10));
        UploadFixture fixture;
        QVERIFY(fixture.dav.listening);
        const QString path = QStringLiteral("f.bin");
        auto item = fixture.uploadItem(path, patternBytes(100), TirvoEnums::SyncInstructions(instruction));
        // Replaces the settled time which uploadItem gave the file and the item. Both get the same
        // value, so it is the age and not a difference between them that decides.
        const qint64 modtime = QDateTime::currentSecsSinceEpoch() + modtimeFromNow;
        QVERIFY(FileSystem::setModTime(fixture.localPath + path, modtime));
        item->_modtime = modtime;
        // Set on the item alone; the file on disk keeps its 100 bytes.
        item->_size = discoveredSize;

        fixture.run({item});
        QCOMPARE(fixture.puts().size(), sent ? 1 : 0);
        if (sent) {
            QCOMPARE(item->_status, SyncFileItem::Success);
            return;
        }
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->errorString(), QStringLiteral("Local file changed during sync."));
        QVERIFY(fixture.anotherSyncNeeded);
    }

    void youngFileWaitsTillOldEnough_data()
    {
        QTest::addColumn<int>("fractionMsec");
        QTest::addColumn<int>("ageMsec");
        QTest::addColumn<bool>("sent");

        // The minimum age is 2 s; the file's time in whole seconds makes it up to a second older.
        QTest::newRow("younger than its whole second shows") << 900 << 1500 << false;
        // In whole seconds this file would look 0.2 + 0.8 = 1 s old. In the row above it is 0.9 +
        // 1.5 = 2.4 s, which seems old enough although the true age is 1.5 s. That row fails if
        // the check uses the rounded time of the item.
        QTest::newRow("younger than the minimum age") << 200 << 800 << false;
        // The limit is inclusive: a file of exactly 2000 ms is sent.
        QTest::newRow("exactly the minimum age") << 500 << 2000 << true;
    }

    void youngFileWaitsTillOldEnough()
    {
        QFETCH(int, fractionMsec);
        QFETCH(int, ageMsec);
        QFETCH(bool, sent);

        const MinimumFileAge minimumAge(std::chrono::seconds(2));
        UploadFixture fixture;
        QVERIFY(fixture.dav.listening);
        const QString path = QStringLiteral("f.bin");
        auto item = fixture.uploadItem(path, patternBytes(100));
        const qint64 modtime = QDateTime::currentSecsSinceEpoch() - 10;
        // The time on disk has the fraction of a second, while the item gets whole seconds below.
        // The upload has to look at the file itself to find the true age.
        const QDateTime changedAt = QDateTime::fromMSecsSinceEpoch(modtime * 1000 + fractionMsec, Qt::UTC);
        QFile file(fixture.localPath + path);
        // setFileTime works on an open file only, and the time is set last so that no write
        // changes it again.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(changedAt, QFileDevice::FileModificationTime));
        file.close();
        item->_modtime = modtime;
        Timings timings = Timings::current();
        // The clock stands still at the wanted age, so the result does not depend on how long the
        // test takes to get to the check.
        timings.utcClock = [now = changedAt.addMSecs(ageMsec)] { return now; };
        const Timings::Override clock(timings);

        fixture.run({item});
        QCOMPARE(fixture.puts().size(), sent ? 1 : 0);
        // A file held back must cause another run. The time at which it becomes old enough is
        // passed on for it: with a fraction of 900 ms that is 2.9 s after the whole second in the
        // item. If the file was sent, this time is null.
        QCOMPARE(fixture.anotherSyncNeeded, !sent);
        // The follow-up run need not wait longer than till the file is 2 s old.
        QCOMPARE(fixture.youngFilesOldEnoughAt, sent ? QDateTime() : changedAt.addMSecs(2000));
    }

    void invalidModificationTimeIsRepaired_data()
    {
        QTest::addColumn<qint64>("time");
        QTest::addColumn<qint64>("repaired");
        const qint64 year = 365 * 86400;
        // The valid times run from 1 to 0xFFFFFFFE. The two ends outside, 0 and 0xFFFFFFFF, are
        // repaired as well, so that 0 becomes 1 and 4294967295 becomes 4294967294.
        QTest::newRow("1969") << -year << qint64(1);
        QTest::newRow("1970") << qint64(0) << qint64(1);
        QTest::newRow("2106") << qint64(0xFFFFFFFF) << qint64(0xFFFFFFFE);
        QTest::newRow("2200") << qint64(0xFFFFFFFF) + 94 * year << qint64(0xFFFFFFFE);
    }

    void invalidModificationTimeIsRepaired()
    {
        QFETCH(qint64, time);
        QFETCH(qint64, repaired);
        // A minimum age is in force on purpose: the repair touches the file during the run, and
        // this must not make it count as too young.
        const MinimumFileAge minimumAge(std::chrono::minutes(10));
        UploadFixture fixture;
        QVERIFY(fixture.dav.listening);
        const QString path = QStringLiteral("f.bin");
        auto item = fixture.uploadItem(path, patternBytes(100));
        QVERIFY(FileSystem::setModTime(fixture.localPath + path, time));
        item->_modtime = time;

        // The file gets the nearest time that is synced, which is no sign of a file being written:
        // it goes up with that time in this run.
        fixture.run({item});
        QCOMPARE(item->_status, SyncFileItem::Success);
        // The repaired time has to be the same in the file, the item, the request and on the
        // server. Otherwise the next discovery would see a difference and sync the file again.
        QCOMPARE(qint64(FileSystem::getModTime(fixture.localPath + path)), repaired);
        QCOMPARE(item->_modtime, repaired);
        const auto puts = fixture.puts();
        QCOMPARE(puts.size(), 1);
        QCOMPARE(puts.first().header("X-VU-Mtime"), QByteArray::number(repaired));
        QCOMPARE(fixture.dav.tree.item(path).modificationTime, repaired);
    }

    void failedDeleteStillUploads()
    {
        UploadFixture fixture;
        QVERIFY(fixture.dav.listening);
        const QString path = QStringLiteral("f.bin");
        fixture.dav.tree.addFolder(path);
        // The DELETE gets a 500, so the folder remains on the server. The run must nevertheless go
        // on to the PUT, and without an If-Match, since no version of a file is known.
        fixture.dav.model.addFault("DELETE", fixture.dav.davPath(path), Fault::reply(ServerResponse(500)));
        auto item = fixture.uploadItem(path, patternBytes(100), TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE);

        fixture.run({item});
        const auto requests = fixture.dav.server.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).method, QByteArray("DELETE"));
        QCOMPARE(requests.at(1).method, QByteArray("PUT"));
        QVERIFY(!requests.at(1).hasHeader("If-Match"));
    }

    void typeChangeUploadFollowsTheDeletion()
    {
        // A local folder became a file. The propagator runs in a plain event loop, as in the
        // command-line client, where the deletion's request object goes only after the calls that
        // its end queued.
        UploadFixture fixture;
        QVERIFY(fixture.dav.listening);
        // The content checksum doubles as the transmission checksum: no second computation.
        fixture.dav.account->setCapabilities({{QStringLiteral("checksums"),
            QVariantMap {{QStringLiteral("supportedTypes"), QVariantList {QStringLiteral("SHA1")}}}}});
        // The folder has a file in it, so the DELETE removes a whole tree before the PUT can put a
        // file in its place.
        fixture.dav.tree.addFile(QStringLiteral("g/h.txt"), QByteArray("eta"));
        auto item = fixture.uploadItem(QStringLiteral("g"), "now a file", TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE);

        // Set up by hand instead of through the fixture's run, because the kind of event loop
        // matters here. Options and discovery start time must therefore be passed on explicitly.
        BrivelPropagator propagator(
            fixture.dav.account, fixture.localPath, fixture.remoteFolder, &fixture.journal, fixture.blockList);
        propagator.setSyncOptions(fixture.options);
        propagator._discoveryStartTime = fixture.discoveryStartTime;
        QSignalSpy finished(&propagator, &BrivelPropagator::finished);
        QEventLoop loop;
        connect(&propagator, &BrivelPropagator::finished, &loop, &QEventLoop::quit);
        // Ends the loop if the propagator never finishes. The count of the spy is then 0 and the
        // test fails instead of hanging.
        QTimer::singleShot(TestTimeouts::wait, &loop, &QEventLoop::quit);
        propagator.start({item});
        loop.exec();

        QCOMPARE(finished.count(), 1);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(fixture.serverContent(QStringLiteral("g")), QByteArray("now a file"));
        const auto requests = fixture.dav.server.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).method, QByteArray("DELETE"));
        QCOMPARE(requests.at(1).method, QByteArray("PUT"));
    }

    void smallUploadsFillTheLimitOfRequestsInFlight()
    {
        // The server holds every answer: the requests that arrive are all those the run sends
        // before any ends, the ones it lets be in flight at once.
        UploadFixture fixture;
        QVERIFY(fixture.dav.listening);
        SyncFileItemVector items;
        // Twenty files, more than three times the limit, so that there are enough left to show if
        // the run sends too many. The names go from f00.bin to f19.bin and fit the pattern of the
        // fault.
        for (int i = 0; i < 20; ++i)
            items.append(fixture.uploadItem(QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0')), "small file"));
        fixture.dav.model.addFault("PUT", fixture.dav.davPath(QStringLiteral("f*")), Fault::hang(), -1);
        const int limit = fixture.options._parallelNetworkJobs;
        // Pins the default. If it changes, this line says so directly, and the number of files
        // above may need to grow with it.
        QCOMPARE(limit, 6);
        // Since no request is ever answered, the run cannot end by itself. It is aborted once the
        // limit is reached, and the checks afterwards show that the number did not go beyond it.
        fixture.whileRunning = [&fixture, limit](BrivelPropagator &propagator) {
            QVERIFY(QTest::qWaitFor([&fixture, limit] { return fixture.puts().size() >= limit; }, 30000));
            propagator.abort();
        };

        QVERIFY(fixture.run(items) != SyncFileItem::Success);
        QCOMPARE(fixture.puts().size(), limit);
        QCOMPARE(fixture.dav.server.maxInFlight("PUT"), limit);
    }

    void recordsAreCommittedWhenTheRunEnds_data()
    {
        QTest::addColumn<bool>("aborted");
        QTest::newRow("the run ends") << false;
        QTest::newRow("the run is aborted") << true;
    }

    void recordsAreCommittedWhenTheRunEnds()
    {
        // The record of a finished upload is committed before the upload is reported: the
        // journal's files hold it when the first upload is reported, and, whatever ends the run,
        // all of them once it has ended.
        QFETCH(bool, aborted);
        UploadFixture fixture;
        QVERIFY(fixture.dav.listening);
        SyncFileItemVector items;
        QStringList uploaded;
        for (int i = 0; i < 10; ++i) {
            uploaded.append(QStringLiteral("f%1.bin").arg(i));
            items.append(fixture.uploadItem(uploaded.last(), "small file " + QByteArray::number(i)));
        }
        if (aborted) {
            // These never get an answer: the run waits for them until it is aborted.
            for (int i = 0; i < 3; ++i)
                items.append(fixture.uploadItem(QStringLiteral("g%1.bin").arg(i), "never answered"));
            fixture.dav.model.addFault("PUT", fixture.dav.davPath(QStringLiteral("g*")), Fault::hang(), -1);
        }
        QTemporaryDir copyDir;
        const QString early = copyDir.filePath(QStringLiteral("early.db"));
        QStringList succeeded;
        // The handler runs while the first upload is being reported. Copying the files at that
        // moment catches the state on disk; a record that is written but not yet committed would
        // be missing from the copy.
        fixture.whileRunning = [&](BrivelPropagator &propagator) {
            QObject::connect(
                &propagator, &BrivelPropagator::itemCompleted, &propagator, [&](const SyncFileItemPtr &item) {
                    QCOMPARE(item->_status, SyncFileItem::Success);
                    succeeded.append(item->_file);
                    if (succeeded.size() == 1)
                        QVERIFY(copyJournalFiles(fixture.journal.databaseFilePath(), early));
                });
            if (aborted) {
                // The abort waits until all ten uploads that can succeed were reported. The
                // remaining ones are the unanswered requests, so the list of successes is complete
                // in both rows.
                QVERIFY(QTest::qWaitFor([&] { return succeeded.size() == uploaded.size(); }, 30000));
                propagator.abort();
            }
        };

        // Compares two truth values: the run succeeds exactly when it was not aborted.
        QCOMPARE(fixture.run(items) == SyncFileItem::Success, !aborted);
        QCOMPARE(succeeded.size(), uploaded.size());
        // The copy is opened as a journal of its own. Asking the fixture's journal would prove
        // nothing, because a connection also sees its own changes that are not committed.
        SyncJournalDb earlyJournal(early);
        SyncJournalFileRecord earlyRecord;
        QVERIFY(earlyJournal.getFileRecord(succeeded.first().toUtf8(), &earlyRecord));
        QVERIFY(earlyRecord.isValid());
        const QString copy = copyDir.filePath(QStringLiteral("copy.db"));
        QVERIFY(copyJournalFiles(fixture.journal.databaseFilePath(), copy));
        SyncJournalDb copiedJournal(copy);
        for (const QString &path : std::as_const(uploaded)) {
            SyncJournalFileRecord record;
            QVERIFY(copiedJournal.getFileRecord(path.toUtf8(), &record));
            QVERIFY2(record.isValid(), qPrintable(path));
            QCOMPARE(record._etag, fixture.dav.tree.item(path).etag);
        }
    }

    void lastChunkSentWholeOutlivesAnAbort()
    {
        UploadFixture fixture;
        QVERIFY(fixture.dav.listening);
        constexpr qint64 c = 64 * 1024;
        fixture.options._initialChunkSize = c;
        const QString path = QStringLiteral("f.bin");
        // Two chunks, the last with a single byte, so its name ends in -2-1.
        const QByteArray data = patternBytes(c + 1);
        auto item = fixture.uploadItem(path, data);
        // The last chunk arrives whole; the server answers it only later.
        const auto isLastChunk
            = [](const ServerRequest &request) { return request.path.endsWith(QLatin1String("-2-1")); };
        // The hook sees every chunk because of the repeat count -1, so the flag keeps its value
        // once it is set.
        bool lastChunkArrived = false;
        fixture.dav.model.onRequest(
            "PUT", fixture.dav.davPath(path) + QLatin1Char('*'),
            [&](const ServerRequest &request) { lastChunkArrived = lastChunkArrived || isLastChunk(request); }, -1);
        fixture.dav.model.addFault("PUT", fixture.dav.davPath(path) + QLatin1Char('*'),
            Fault([isLastChunk](const ServerRequest &request, const std::function<ServerResponse()> &model) {
                // The model handles the request first, so the server has the complete file before
                // the answer is held back for 2 s. The client knows that it has sent everything
                // but not yet the outcome.
                ServerResponse response = model();
                if (isLastChunk(request))
                    response.withDelay(2000);
                return response;
            }),
            -1);
        fixture.whileRunning = [&lastChunkArrived](BrivelPropagator &propagator) {
            QVERIFY(QTest::qWaitFor([&lastChunkArrived] { return lastChunkArrived; }, 30000));
            // Falls into the delay of the answer. Dropping the request now would leave the client
            // without a record of a file that the server already has.
            propagator.abort();
        };

        fixture.run({item});
        // The run waits for the outstanding answer in spite of the abort, so the upload ends like
        // any other: with a record in the journal and without a resume record.
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(fixture.serverContent(path), data);
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal.getFileRecord(path.toUtf8(), &record));
        QCOMPARE(record._etag, fixture.dav.tree.item(path).etag);
        QVERIFY(!fixture.journal.getUploadInfo(path)._valid);
    }

    void finalChunkCarriesTheChecksumOfTheWholeFile_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("chunkSize");
        QTest::addColumn<bool>("parallel");

        constexpr qint64 c = HashingFixture::chunk;
        QTest::newRow("single PUT") << 2 * c << 4 * c << false;
        QTest::newRow("one chunk and a byte") << c + 1 << c << false;
        QTest::newRow("three chunks") << 3 * c << c << false;
        QTest::newRow("three chunks in parallel") << 3 * c << c << true;
    }

    void finalChunkCarriesTheChecksumOfTheWholeFile()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, chunkSize);
        QFETCH(bool, parallel);

        HashingFixture fixture;
        QVERIFY(fixture.dav.listening);
        fixture.options._initialChunkSize = chunkSize;
        if (parallel)
            fixture.dav.account->setServerVersion(QStringLiteral("28.0.3"));
        const QString path = QStringLiteral("f.bin");
        const QByteArray data = patternBytes(size);
        // Rounds up: 65537 bytes in chunks of 65536 give (65537 + 65535) / 65536 = 2, and exactly
        // three chunks give 3.
        const int chunkCount = int((size + chunkSize - 1) / chunkSize);
        // Only the first of several chunks goes while the checksum cannot be computed.
        const int sentWhileHashing = qMin(chunkCount - 1, 1);
        auto item = fixture.uploadItem(path, data);
        // The content checksum the resume record holds when each PUT arrives.
        QList<QByteArray> recordedChecksums;
        fixture.dav.model.onRequest(
            "PUT", fixture.dav.davPath(path) + QLatin1Char('*'),
            [&](const ServerRequest &) {
                recordedChecksums.append(fixture.journal.getUploadInfo(path)._contentChecksum);
            },
            -1);
        // Holds back the computation of the checksum until it is opened. This makes the time in
        // which the file is sent without a checksum as long as the test needs.
        ChecksumGate gate;
        // Starts as true, so the check after the run also fails if the callback never got to look.
        bool sentOnWhileHashing = true;
        fixture.whileRunning = [&](BrivelPropagator &propagator) {
            // The answers before the checksum are taken once the resume record points past them.
            const bool answered = QTest::qWaitFor(
                [&] {
                    // Both conditions are needed: the server has answered before the client has
                    // processed the answer, and only the resume record shows that the client is at
                    // the next chunk.
                    return fixture.answeredPuts() == sentWhileHashing
                        && fixture.journal.getUploadInfo(path)._chunk == sentWhileHashing;
                },
                TestTimeouts::wait);
            QList<PUTFileJob *> running;
            // Looks for requests that exist in the client but have not reached the server yet.
            // Counting the PUTs of the server alone would miss one that was started too early. The
            // job of chunk 0 may still be around and does not count.
            for (const PropagateItemJob *job : std::as_const(propagator._activeJobList))
                running += job->findChildren<PUTFileJob *>();
            sentOnWhileHashing = fixture.puts().size() > sentWhileHashing
                || std::any_of(running.cbegin(), running.cend(),
                    [&](const PUTFileJob *put) { return put->chunk() >= sentWhileHashing; });
            // Opened before the result of the wait is checked: a failing QVERIFY leaves the
            // lambda, and with the gate closed the run could not go on.
            gate.open();
            QVERIFY(answered);
        };

        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QVERIFY(!sentOnWhileHashing);
        QCOMPARE(fixture.serverContent(path), data);
        const auto puts = fixture.puts();
        QCOMPARE(puts.size(), chunkCount);
        const auto &finalPut = puts.last();
        // The chunks before it are answered first, so the last request to arrive is the last
        // chunk, also in the parallel row.
        if (chunkCount > 1)
            QVERIFY(finalPut.path.endsWith(QStringLiteral("-%1-%2").arg(chunkCount).arg(chunkCount - 1)));
        QCOMPARE(finalPut.header("VU-Checksum"), sha1Header(data));
        for (int i = 0; i + 1 < puts.size(); ++i) {
            QVERIFY(!puts.at(i).hasHeader("VU-Checksum"));
            QVERIFY(puts.at(i).finishedAtUsec <= finalPut.startedAtUsec);
        }
        // The resume record named the content before any chunk after the first arrived, and before
        // the server could have it whole.
        for (int i = 1; i < recordedChecksums.size(); ++i)
            QCOMPARE(recordedChecksums.at(i), sha1Header(data));
        // Covers the single PUT, for which the loop above has nothing to compare. The first chunk
        // of several may arrive while the record has no checksum yet, so its entry is not checked.
        QCOMPARE(recordedChecksums.last(), sha1Header(data));
        QCOMPARE(fixture.journal.getUploadInfo(path)._valid, false);
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal.getFileRecord(path.toUtf8(), &record));
        // The checksum sent to the server and the one in the journal must be the same, as it
        // describes the version both sides now share.
        QCOMPARE(record._checksumHeader, sha1Header(data));
    }

    void fileChangedWhileHashing()
    {
        HashingFixture fixture;
        QVERIFY(fixture.dav.listening);
        const QString path = QStringLiteral("f.bin");
        auto item = fixture.uploadItem(path, patternBytes(3 * HashingFixture::chunk));
        int reports = 0;
        ChecksumGate gate;
        fixture.whileRunning = [&](BrivelPropagator &propagator) {
            // The comparison adds 1 for each report of this item, so that a second report would be
            // noticed as well as a missing one.
            QObject::connect(&propagator, &BrivelPropagator::itemCompleted, &propagator,
                [&reports, item](const SyncFileItemPtr &completed) { reports += completed == item; });
            // Waits until the first chunk is done and the second is held up by the checksum.
            // Saving the file now means that the checksum is computed from content which does not
            // belong to the chunk already sent.
            QVERIFY(QTest::qWaitFor([&] { return fixture.secondChunkWaits(path); }, TestTimeouts::wait));
            // The user saves other content before the checksum was computed.
            QVERIFY(fixture.write(path, patternBytes(3 * HashingFixture::chunk + 10, 'k')));
            gate.open();
        };

        fixture.run({item});
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->errorString(), QStringLiteral("Local file changed during sync."));
        QCOMPARE(reports, 1);
        QVERIFY(fixture.anotherSyncNeeded);
        // The second chunk must not go out after the change. The checksum of the new content would
        // not fit a file that starts with the old first chunk.
        QCOMPARE(fixture.puts().size(), 1);
        QVERIFY(fixture.neitherServerNorJournalKnows(path));
    }

    void abortWhileTheNextChunkWaits()
    {
        HashingFixture fixture;
        QVERIFY(fixture.dav.listening);
        const QString path = QStringLiteral("f.bin");
        const QByteArray data = patternBytes(3 * HashingFixture::chunk);
        auto item = fixture.uploadItem(path, data);
        int reports = 0;
        ChecksumGate gate;
        fixture.whileRunning = [&](BrivelPropagator &propagator) {
            QObject::connect(&propagator, &BrivelPropagator::itemCompleted, &propagator,
                [&reports, item](const SyncFileItemPtr &completed) { reports += completed == item; });
            QVERIFY(QTest::qWaitFor([&] { return fixture.secondChunkWaits(path); }, TestTimeouts::wait));
            // The upload is still listed as active while it waits, although none of its requests
            // is under way. The abort must take it off the list.
            QCOMPARE(propagator._activeJobList.size(), 1);
            propagator.abort();
            // The aborted upload no longer counts as a running transfer, and the checksum that
            // comes afterwards starts no chunk.
            QVERIFY(QTest::qWaitFor([&] { return propagator._activeJobList.isEmpty(); }, TestTimeouts::wait));
            // Lets the checksum arrive at the aborted upload while the propagator still exists, so
            // that the check below sees whether it brings the upload back to life.
            gate.openAndDeliver();
            QVERIFY(propagator._activeJobList.isEmpty());
        };

        QVERIFY(fixture.run({item}) != SyncFileItem::NoStatus);
        // An aborted upload reports nothing, neither at the abort nor when the checksum arrives.
        QCOMPARE(reports, 0);
        const auto puts = fixture.puts();
        QCOMPARE(puts.size(), 1);
        QVERIFY(!fixture.dav.tree.contains(path));

        // The next run sends the other chunks of the same transfer.
        fixture.whileRunning = {};
        // The callback has been cleared, as it would abort this run as well, and the requests are
        // cleared so that only those of the second run are counted.
        fixture.dav.server.clearRequests();
        auto again = fixture.uploadItem(path, data);
        QCOMPARE(fixture.run({again}), SyncFileItem::Success);
        QCOMPARE(fixture.serverContent(path), data);
        const auto resumed = fixture.puts();
        QCOMPARE(resumed.size(), 2);
        // Replacing the last character of the first path changes the chunk number alone: ...-3-0
        // becomes ...-3-1 and then ...-3-2. Equal paths therefore prove the same transfer id and
        // number of chunks.
        QCOMPARE(resumed.first().path, puts.first().path.chopped(1) + QLatin1Char('1'));
        QCOMPARE(resumed.last().path, puts.first().path.chopped(1) + QLatin1Char('2'));
        QCOMPARE(resumed.last().header("VU-Checksum"), sha1Header(data));
    }

    void resumedTransferOfOtherContent_data()
    {
        QTest::addColumn<QByteArray>("recordedChecksum");
        QTest::addColumn<bool>("resumed");

        const QByteArray data = patternBytes(3 * HashingFixture::chunk);
        // Without a recorded checksum there is no proof that the chunk on the server belongs to
        // this content, so the transfer starts over just as with a different one.
        QTest::newRow("no checksum recorded") << QByteArray() << false;
        QTest::newRow("same checksum") << sha1Header(data) << true;
        QTest::newRow("other checksum") << QByteArray("SHA1:0123456789abcdef0123456789abcdef01234567") << false;
    }

    // A transfer an earlier run began is continued only with the content it began with: the
    // checksum of the file is computed before any chunk goes out, and compared with the recorded one.
    void resumedTransferOfOtherContent()
    {
        QFETCH(QByteArray, recordedChecksum);
        QFETCH(bool, resumed);

        HashingFixture fixture;
        QVERIFY(fixture.dav.listening);
        const QString path = QStringLiteral("f.bin");
        const QByteArray data = patternBytes(3 * HashingFixture::chunk);

        // An earlier run sent the first chunk; the second one failed.
        auto putCount = std::make_shared<int>(0);
        fixture.dav.model.addFault("PUT", fixture.dav.davPath(path) + QLatin1Char('*'),
            Fault([putCount](const ServerRequest &, const std::function<ServerResponse()> &model) {
                return ++*putCount == 2 ? ServerResponse(500) : model();
            }),
            -1);
        auto item = fixture.uploadItem(path, data);
        QCOMPARE(fixture.run({item}), SyncFileItem::NormalError);
        auto info = fixture.journal.getUploadInfo(path);
        QCOMPARE(info._chunk, 1);
        // Changes the checksum alone. Chunk, transfer id, size and time remain as the first run
        // left them, so the outcome depends on the checksum.
        info._contentChecksum = recordedChecksum;
        QVERIFY(fixture.journal.setUploadInfo(path, info));
        const QString transfer = fixture.puts().first().path.section(QLatin1Char('-'), -3, -3);
        fixture.dav.server.clearRequests();

        auto again = fixture.uploadItem(path, data);
        // Discovery saw the failure of the earlier run, which the first chunk that goes through wipes.
        again->_hasBlacklistEntry = true;
        QCOMPARE(fixture.run({again}), SyncFileItem::Success);
        QCOMPARE(fixture.serverContent(path), data);
        QVERIFY(!again->_hasBlacklistEntry);
        const auto puts = fixture.puts();
        // Resumed, chunks 1 and 2 follow under the recorded id; otherwise all three go out under a
        // new one. In both cases the last carries the checksum of the whole file.
        QCOMPARE(puts.size(), resumed ? 2 : 3);
        QCOMPARE(puts.first().path.section(QLatin1Char('-'), -3, -3) == transfer, resumed);
        QVERIFY(puts.first().path.endsWith(resumed ? QLatin1String("-3-1") : QLatin1String("-3-0")));
        QCOMPARE(puts.last().header("VU-Checksum"), sha1Header(data));
        QVERIFY(!fixture.journal.getUploadInfo(path)._valid);
    }

    void encryptedFolderWithoutKeysFails()
    {
        // The account has no keys to read or write the folder's metadata: nothing is sent.
        UploadFixture fixture;
        QVERIFY(fixture.dav.listening);
        fixture.dav.account->setCapabilities({{QStringLiteral("end-to-end-encryption"),
            QVariantMap {{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("2.0")}}}});
        // The journal marks the parent folder as encrypted, and this is what sends the upload of
        // the file inside it down the encrypted path. The capability above switches the feature on
        // for the account.
        SyncJournalFileRecord folder;
        folder._path = "Enc";
        folder._type = TirvoEnums::ItemTypeDirectory;
        folder._modtime = settledModtime;
        folder._etag = "folder-etag";
        folder._fileId = "00000007mxd01";
        folder._encryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(fixture.journal.setFileRecord(folder));
        auto item = fixture.uploadItem(QStringLiteral("Enc/f.bin"), patternBytes(100));

        fixture.run({item});
        // The file must not go up unencrypted instead. The failure is fatal and no PUT is sent.
        QCOMPARE(item->_status, SyncFileItem::FatalError);
        QCOMPARE(item->errorString(), QStringLiteral("Failed to upload encrypted file."));
        QVERIFY(fixture.puts().isEmpty());
    }

    void lastRequestTimeout_data()
    {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("expected");

        // The times are in milliseconds. The rows fit a rate of 180000 ms per 10^9 bytes: 1 GB
        // would need 180000, less than the 300000 already set, so that stays, and 5 GB gives 5 *
        // 180000 = 900000.
        QTest::newRow("small file keeps the default") << qint64(300000) << qint64(1000000000) << qint64(300000);
        QTest::newRow("5 GB") << qint64(300000) << qint64(5000000000) << qint64(900000);
        // 20 GB would give 3600000 ms, an hour, but the result stays just below 30 minutes. The
        // next row shows that a time-out already above this limit is brought down even for a tiny
        // file.
        QTest::newRow("20 GB is capped") << qint64(300000) << qint64(20000000000) << qint64(1799999);
        QTest::newRow("longer time-out is lowered") << qint64(2000000) << qint64(1000) << qint64(1800000);
    }

    void lastRequestTimeout()
    {
        QFETCH(qint64, current);
        QFETCH(qint64, fileSize);
        QFETCH(qint64, expected);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        // The job is not started, so neither the address nor the missing file matters. The test
        // sets a time-out, lets the function adjust it for the file size and reads it back.
        auto account = makeAccount(QUrl(QStringLiteral("http://127.0.0.1:1")));
        PUTFileJob job(account, QStringLiteral("f"), std::make_unique<UploadDevice>(path, 0, 0, nullptr), {}, 0);
        job.setTimeout(current);
        PropagateUploadFileCommon::adjustLastJobTimeout(&job, fileSize);
        QCOMPARE(job.timeoutMsec(), expected);
    }
};

// Creates an application object without a graphical interface. This is enough for the event loop
// that the network code needs, and the tests run without a display.
QTEST_GUILESS_MAIN(TestPropagateUpload)
#include "testpropagateupload.moc"
