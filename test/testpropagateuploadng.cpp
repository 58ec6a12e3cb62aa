// Uploads of large files through upload folders, in sync runs against the server model: the chunk
// geometry, the adaptation of the chunk size, resuming from the chunks the folder holds, the
// checksum of the whole file (computed while the first chunk is sent, before the next goes) on the
// assembly MOVE and in the resume record, and the assembly MOVE with its headers and replies.
#include "account/account.h"
#include "checksumgate.h"
#include "propagation/transfer/propagateuploadng.h"
#include "propagation/transfer/putfilejob.h"
#include "propagatorserverfixture.h"
#include "syncjournaldb.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
// All sizes in the sync runs are built from this 65536-byte unit, so an expected chunk list can be
// read off a size: 3 * c + 1 bytes make three chunks of c and a last one of 1 byte.
constexpr qint64 c = 64 * 1024;
/// Chunks in an upload folder: name to size.
using Chunks = QMap<QString, qint64>;

/// Sync runs with uploads through upload folders, chunks of c bytes, the chunk size fixed.
struct ChunkFixture : PropagatorTest::ServerFixture
{
    // Announcing the chunking capability and setting the first chunk size to c makes files larger
    // than c go through an upload folder, while a file of exactly c bytes is still sent by one
    // plain PUT, as geometry() shows.
    ChunkFixture()
    {
        account->setCapabilities({{QStringLiteral("dav"), QVariantMap {{QStringLiteral("chunking"), "1.0"}}}});
        options._initialChunkSize = c;
        // A target duration of zero turns the adaptation off. With it on, a fast loopback would
        // enlarge the chunks after the first one and the expected names and sizes would no longer
        // hold; chunkSizeAdapts() sets a duration for just that purpose.
        options._targetChunkUploadDuration = std::chrono::milliseconds(0);
    }

    /// The server path of the upload folder of a transfer.
    [[nodiscard]] QString folderPath(uint transferId) const
    {
        return model.uploadsPath() + QLatin1Char('/') + QString::number(transferId);
    }

    /// The names of the requests' targets below the folder, in order.
    [[nodiscard]] QStringList namesIn(const QByteArray &method, const QString &folder) const
    {
        QStringList names;
        for (const auto &request : requests(method)) {
            // The slash belongs to the prefix. Without it a request for the folder itself would
            // count as one for a chunk, and folder 4242 would also match 42420. Requests for the
            // folder itself are counted separately by the tests that need them.
            if (request.path.startsWith(folder + QLatin1Char('/')))
                names.append(request.path.mid(folder.size() + 1));
        }
        return names;
    }

    /// What an earlier run left: the resume record of the item, which names the content, and an
    /// upload folder with these chunks (name to size), each holding the file's bytes at the offset
    /// of its number.
    void startedTransfer(const SyncFileItemPtr &item, uint transferId, const QByteArray &data, const Chunks &chunks)
    {
        // The record takes time, size and checksum from the item and its data, because a run
        // continues a transfer only when the record fits the file. Tests of a mismatch call this
        // first and then alter the stored record.
        SyncJournalDb::UploadInfo info;
        info._valid = true;
        info._transferid = transferId;
        info._modtime = item->_modtime;
        info._size = item->_size;
        info._contentChecksum = sha1Header(data);
        // A failed check returns from this helper alone: the test counts as failed, but the
        // calling test function goes on to its next statement.
        QVERIFY(journal.setUploadInfo(item->_file, info));
        const QString folder = QString::number(transferId);
        model.uploads().addFolder(folder);
        for (auto it = chunks.cbegin(); it != chunks.cend(); ++it) {
            // Chunk numbers start at 1, so "00003" stands for offset 2 * 65536 = 131072. "00000"
            // gives -65536, and so do names such as ".file" or "notes", since toLongLong() returns
            // 0 for text that is no number.
            const qint64 offset = (it.key().toLongLong() - 1) * c;
            // Chunks that lie before the start or reach past the end of the data get filler made
            // with 'Z'. Were such a chunk wrongly used in an assembly, the comparison of the
            // server's content with the data would show it.
            const QByteArray bytes = offset >= 0 && offset + it.value() <= data.size() ? data.mid(offset, it.value())
                                                                                       : patternBytes(it.value(), 'Z');
            model.uploads().addFile(folder + QLatin1Char('/') + it.key(), bytes);
        }
    }

    /// The transfer id of the only folder made in the run.
    [[nodiscard]] uint createdTransfer() const
    {
        // Returns 0 when the run made no folder or more than one, so a test that expects a new
        // transfer checks for a value other than 0. The id is the last segment of the MKCOL path.
        const auto mkcols = requests("MKCOL");
        return mkcols.size() == 1 ? mkcols.first().path.section(QLatin1Char('/'), -1).toUInt() : 0;
    }
};

// Selects how the answer to the assembly MOVE differs from what the model would send. Accepted is
// produced by the model itself in its asynchronous mode; the values after it are made by editing
// the finished response.
enum class MoveReply { AsIs, Accepted, AcceptedWithoutLocation, NoFileId, NoEtag, Ok200 };
} // namespace

// Qt Test calls the function ending in _data first and then runs the test of the same name once
// for each row. The tests that sync build their own ChunkFixture, so journal, server model and
// request log are not carried from one row to the next.
class TestPropagateUploadNG : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Test mode redirects the standard locations to separate test directories, so that settings
    // and data of the user running the tests are neither read nor changed.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void names_data()
    {
        QTest::addColumn<qint64>("number");
        QTest::addColumn<QString>("name");
        QTest::newRow("first") << qint64(1) << QStringLiteral("00001");
        QTest::newRow("42") << qint64(42) << QStringLiteral("00042");
        QTest::newRow("five digits") << qint64(99999) << QStringLiteral("99999");
        // Five digits are a minimum width and not a limit: number 100000 is neither cut nor
        // rejected. From there on the order of the names as text differs from the order of the
        // numbers, because "100000" sorts before "99999".
        QTest::newRow("six digits") << qint64(100000) << QStringLiteral("100000");
    }

    void names()
    {
        QFETCH(qint64, number);
        QFETCH(QString, name);
        QCOMPARE(PropagateUploadFileNG::chunkName(number), name);

        auto account = Account::create();
        // The server lives below a path here, so the test shows that "/sub" is kept in front of
        // the upload path. The user segment comes from the davUser property and the last segment
        // is the transfer id in decimal.
        account->setUrl(QUrl(QStringLiteral("https://example.org/sub")));
        account->setProperty("davUser", QStringLiteral("u1"));
        QCOMPARE(PropagateUploadFileNG::chunkUploadFolderUrl(account, 42).path(),
            QStringLiteral("/sub/remote.php/dav/uploads/u1/42"));
    }

    void geometry_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<qint64>>("lengths");
        // An empty list of lengths stands for a file that is not chunked. This row holds the
        // boundary: a size equal to the chunk size still needs no folder and no assembly.
        QTest::newRow("exactly one chunk: a plain PUT") << c << QList<qint64> {};
        QTest::newRow("three chunks and a byte") << 3 * c + 1 << QList<qint64> {c, c, c, 1};
    }

    void geometry()
    {
        QFETCH(qint64, size);
        QFETCH(QList<qint64>, lengths);

        ChunkFixture fixture;
        QVERIFY(fixture.listening);
        const QString path = QStringLiteral("A/f.bin");
        fixture.tree.addFolder(QStringLiteral("A"));
        const QByteArray data = patternBytes(size);
        auto item = fixture.uploadItem(path, data);

        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QCOMPARE(fixture.tree.content(path).bytes(), data);
        QCOMPARE(fixture.record(path)._etag, fixture.tree.item(path).etag);
        QCOMPARE(fixture.record(path)._fileId, fixture.tree.remoteId(fixture.tree.item(path)));
        // A finished upload must clear its resume record. If it stayed, a later run would look for
        // chunks in a folder that the assembly has already used up.
        QVERIFY(!fixture.journal.getUploadInfo(path)._valid);

        const auto puts = fixture.requests("PUT");
        // For a plain PUT the request goes to the path of the file itself, and the checks on
        // folder, chunks and MOVE below do not apply.
        if (lengths.isEmpty()) {
            QCOMPARE(fixture.requests("MKCOL").size(), 0);
            QCOMPARE(puts.size(), 1);
            QCOMPARE(puts.first().path, fixture.davPath(path));
            return;
        }

        const uint transferId = fixture.createdTransfer();
        QVERIFY(transferId != 0);
        const QString folder = fixture.folderPath(transferId);
        // MKCOL and the chunk PUTs name the final target as a full URL, whereas the MOVE further
        // down is compared with the server path alone. The two forms must not be swapped.
        const QByteArray destination = fixture.account->davUrl().toString().toUtf8() + path.toUtf8();
        const auto mkcol = fixture.requests("MKCOL").first();
        QCOMPARE(mkcol.header("VU-Total-Length"), QByteArray::number(size));
        QCOMPARE(mkcol.header("Destination"), destination);

        QCOMPARE(puts.size(), lengths.size());
        // The offset is the sum of the lengths before the chunk. For 3 * c + 1 = 196609 bytes the
        // four requests must state 0, 65536, 131072 and 196608, each with the total of 196609.
        qint64 offset = 0;
        for (int i = 0; i < puts.size(); ++i) {
            const auto &put = puts.at(i);
            QCOMPARE(put.path, folder + QLatin1Char('/') + PropagateUploadFileNG::chunkName(i + 1));
            QCOMPARE(put.bodySize, lengths.at(i));
            QCOMPARE(put.header("VU-Chunk-Offset"), QByteArray::number(offset));
            QCOMPARE(put.header("VU-Total-Length"), QByteArray::number(size));
            QCOMPARE(put.header("Destination"), destination);
            // A single chunk carries no checksum, since the one that is sent covers the whole file
            // and travels with the MOVE.
            QVERIFY(!put.hasHeader("VU-Checksum"));
            offset += lengths.at(i);
        }

        const auto moves = fixture.requests("MOVE");
        QCOMPARE(moves.size(), 1);
        const auto &move = moves.first();
        QCOMPARE(move.path, folder + QStringLiteral("/.file"));
        QCOMPARE(move.header("Destination"), fixture.davPath(path).toUtf8());
        QCOMPARE(move.header("VU-Total-Length"), QByteArray::number(size));
        QCOMPARE(move.header("VU-Checksum"), sha1Header(data));
        // The server assembles what the folder holds when the MOVE arrives, so the MOVE may start
        // only after the last chunk has been answered. Sent earlier, it could join an incomplete
        // set.
        QVERIFY(move.startedAtUsec >= puts.last().finishedAtUsec);
        QVERIFY(!fixture.model.uploads().contains(QString::number(transferId)));
    }

    // The expected values fit this rule: half the current size plus half of sent * target /
    // (elapsed + 1), then held between the minimum and the maximum. Each row fixes one part of it,
    // the times being in milliseconds with a target of one minute.
    void adaptedChunkSize_data()
    {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<qint64>("minSize");
        QTest::addColumn<qint64>("maxSize");
        QTest::addColumn<qint64>("expected");

        constexpr qint64 target = 60000;
        constexpr qint64 mb = 1000 * 1000;
        // The elapsed time is 29999, and with the added 1 the divisor is 30000: 8 MB * 60000 /
        // 30000 = 16 MB would fit the target. The mean of 10 MB and 16 MB is 13 MB, so the size
        // moves only halfway towards the estimate.
        QTest::newRow("twice as fast as wanted") << 10 * mb << 8 * mb << target / 2 - 1 << mb << 1000 * mb << 13 * mb;
        // With a divisor of 120000 the estimate is 5 MB, and half of 10 MB plus half of 5 MB gives
        // 7.5 MB. The size shrinks by the same halving that makes it grow.
        QTest::newRow("half as fast as wanted")
            << 10 * mb << 10 * mb << 2 * target - 1 << mb << 1000 * mb << 7 * mb + mb / 2;
        // The input of the first row again, which gives 13 MB before the limits; the maximum of 9
        // MB cuts it.
        QTest::newRow("held at the maximum") << 10 * mb << 8 * mb << target / 2 - 1 << mb << 9 * mb << 9 * mb;
        // One byte in a full minute gives 60000 / 60001, which integer division makes 0. What
        // remains is half the current size, 5 MB, and the minimum lifts it to 6 MB.
        QTest::newRow("held at the minimum") << 10 * mb << qint64(1) << target << 6 * mb << 1000 * mb << 6 * mb;
        // Contradictory limits are allowed as input. The maximum has to be applied first and the
        // minimum last; in the other order the result would be 9 MB instead of 20 MB.
        QTest::newRow("minimum above the maximum wins") << 10 * mb << 8 * mb << target << 20 * mb << 9 * mb << 20 * mb;
        // The estimate is 3 * 60000 / 60000 = 3, and 3 / 2 + 3 / 2 gives 1 + 1 = 2 in integers.
        // Adding before halving would give 3, so this row notices a rewritten formula.
        QTest::newRow("halves truncated one by one")
            << qint64(3) << qint64(3) << target - 1 << qint64(1) << 1000 * mb << qint64(2);
        // An elapsed time of 0 must not divide by zero, hence the added 1. The estimate becomes 10
        // MB * 60000, far beyond the maximum of 5000 MB, which then decides.
        QTest::newRow("instant chunk") << 10 * mb << 10 * mb << qint64(0) << mb << 5000 * mb << 5000 * mb;
    }

    void adaptedChunkSize()
    {
        QFETCH(qint64, current);
        QFETCH(qint64, sent);
        QFETCH(qint64, elapsed);
        QFETCH(qint64, minSize);
        QFETCH(qint64, maxSize);
        QFETCH(qint64, expected);
        QCOMPARE(PropagateUploadFileNG::adaptedChunkSize(current, sent, elapsed, 60000, minSize, maxSize), expected);
    }

    void chunkSizeAdapts()
    {
        ChunkFixture fixture;
        QVERIFY(fixture.listening);
        // By the rule in adaptedChunkSize_data() the second chunk can take the other 7 * c bytes
        // when the estimate is at least 13 * c, that is when the first chunk needs less than about
        // 60000 / 13 = 4615 ms. A loopback transfer stays well below that.
        fixture.options._targetChunkUploadDuration = std::chrono::minutes(1);
        const QByteArray data = patternBytes(8 * c);
        auto item = fixture.uploadItem(QStringLiteral("f.bin"), data);

        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QCOMPARE(fixture.tree.content(QStringLiteral("f.bin")).bytes(), data);
        // A chunk on the loopback takes far less than a minute: the next one takes all the rest.
        const auto puts = fixture.requests("PUT");
        QCOMPARE(puts.size(), 2);
        QCOMPARE(puts.first().bodySize, c);
        QCOMPARE(puts.last().bodySize, 7 * c);
    }

    // The rows show which chunks are kept: the unbroken sequence from 00001 on. Numbered chunks
    // outside it are deleted and the missing ones sent, within the same transfer. A folder holding
    // more bytes than the file is given up as a whole.
    void resume_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<bool>("sizesUnreadable");
        QTest::addColumn<QStringList>("deleted");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<bool>("newTransfer");

        // Chunks 1 and 2 cover the first 131072 bytes, so sending goes on at 00003. Chunk 4 lies
        // behind the gap and is deleted and sent again, although its bytes would fit.
        QTest::newRow("gap after two chunks") << 4 * c << Chunks {{"00001", c}, {"00002", c}, {"00004", c}} << false
                                              << QStringList {"00004"} << QStringList {"00003", "00004"} << false;
        // Without 00001 the usable sequence is empty. Both chunks found are deleted and all three
        // are sent, yet the folder and its transfer id stay in use.
        QTest::newRow("first chunk missing")
            << 3 * c << Chunks {{"00002", c}, {"00003", c}} << false << QStringList {"00002", "00003"}
            << QStringList {"00001", "00002", "00003"} << false;
        // Entries whose names are not numbers are neither deleted nor counted as content. All
        // chunks are still missing, so both are sent.
        QTest::newRow("names that are no chunks") << 2 * c << Chunks {{".file", 10}, {"notes", 5}} << false
                                                  << QStringList {} << QStringList {"00001", "00002"} << false;
        // Zero is a number but lies before the first chunk. It has to be removed, while 00001 is
        // kept and only 00002 is sent.
        QTest::newRow("chunk 00000") << 2 * c << Chunks {{"00000", c}, {"00001", c}} << false << QStringList {"00000"}
                                     << QStringList {"00002"} << false;
        // The sizes add up to exactly 2 * c + 1, so there is nothing to send and the run goes
        // straight to the assembly.
        QTest::newRow("every chunk there") << 2 * c + 1 << Chunks {{"00001", c}, {"00002", c}, {"00003", 1}} << false
                                           << QStringList {} << QStringList {} << false;
        // The sequence holds 3 * c bytes for a file of 2 * c, so it cannot belong to this content.
        // No chunk is deleted by itself: the folder is deleted and a new transfer sends both
        // chunks.
        QTest::newRow("more bytes than the file") << 2 * c << Chunks {{"00001", c}, {"00002", c}, {"00003", c}} << false
                                                  << QStringList {} << QStringList {"00001", "00002"} << true;
        // A chunk of unknown size cannot be placed, so it does not count as present. Both are
        // deleted and sent again in the same folder.
        QTest::newRow("sizes the listing does not state")
            << 2 * c << Chunks {{"00001", c}, {"00002", c}} << true << QStringList {"00001", "00002"}
            << QStringList {"00001", "00002"} << false;
    }

    void resume()
    {
        QFETCH(qint64, size);
        QFETCH(Chunks, chunks);
        QFETCH(bool, sizesUnreadable);
        QFETCH(QStringList, deleted);
        QFETCH(QStringList, sent);
        QFETCH(bool, newTransfer);

        ChunkFixture fixture;
        QVERIFY(fixture.listening);
        const QString path = QStringLiteral("f.bin");
        const QByteArray data = patternBytes(size);
        auto item = fixture.uploadItem(path, data);
        constexpr uint transferId = 4242;
        fixture.startedTransfer(item, transferId, data, chunks);
        const QString folder = fixture.folderPath(transferId);
        if (sizesUnreadable) {
            // Replaces the digits after each opening getcontentlength tag by the word "unknown",
            // so the listing stays well formed and still names the chunks. The closing tags are
            // not followed by digits and do not match.
            fixture.model.addFault("PROPFIND", folder + QLatin1Char('*'), Fault::editedBody([](const QByteArray &body) {
                return QString::fromUtf8(body)
                    .replace(
                        QRegularExpression(QStringLiteral("(getcontentlength>)\\d+<")), QStringLiteral("\\1unknown<"))
                    .toUtf8();
            }));
        }

        // The message has to be announced before the run. It is also a check, since Qt Test fails
        // the test when an announced message does not appear.
        if (newTransfer)
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Inconsistency while resuming")));
        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QCOMPARE(fixture.tree.content(path).bytes(), data);
        QVERIFY(!fixture.journal.getUploadInfo(path)._valid);
        QCOMPARE(fixture.requests("PROPFIND").size(), 1);
        // Depth 1 asks for the folder and its direct members, which is enough because the chunks
        // lie directly in it.
        QCOMPARE(fixture.requests("PROPFIND").first().header("Depth"), QByteArray("1"));

        QStringList deletions = fixture.namesIn("DELETE", folder);
        // The chunks to delete are compared as a set; the order in which their requests reach the
        // server is not part of the expectation.
        deletions.sort();
        QCOMPARE(deletions, deleted);
        const uint usedTransfer = newTransfer ? fixture.createdTransfer() : transferId;
        QVERIFY(usedTransfer != 0);
        QCOMPARE(fixture.requests("MKCOL").size(), newTransfer ? 1 : 0);
        // Counts the DELETE of the folder itself, apart from the chunk deletions above. It is
        // expected just when the transfer is given up; in a resumed one it would throw away the
        // chunks that are kept.
        QCOMPARE(fixture.server.requests("DELETE", folder).size(), newTransfer ? 1 : 0);
        QCOMPARE(fixture.namesIn("PUT", fixture.folderPath(usedTransfer)), sent);
        // The names above are taken from the folder in use. The total count makes sure that no
        // chunk went anywhere else, such as into the folder that was given up.
        QCOMPARE(fixture.requests("PUT").size(), sent.size());
        QCOMPARE(fixture.namesIn("MOVE", fixture.folderPath(usedTransfer)), QStringList {QStringLiteral(".file")});
        // The checksum covers the whole file, the chunks sent before the run included.
        QCOMPARE(fixture.requests("MOVE").first().header("VU-Checksum"), sha1Header(data));
    }

    // An empty chunk map means that no earlier transfer exists. In the last row nothing is sent in
    // the run, so the checksum cannot be a by-product of sending and has to come from reading the
    // file.
    void assemblyCarriesTheChecksumOfTheWholeFile_data()
    {
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("new transfer") << Chunks {} << QStringList {"00001", "00002", "00003", "00004"};
        QTest::newRow("resumed") << Chunks {{"00001", c}, {"00002", c}} << QStringList {"00003", "00004"};
        QTest::newRow("resumed with every chunk there")
            << Chunks {{"00001", c}, {"00002", c}, {"00003", c}, {"00004", 1}} << QStringList {};
    }

    void assemblyCarriesTheChecksumOfTheWholeFile()
    {
        QFETCH(Chunks, chunks);
        QFETCH(QStringList, sent);

        ChunkFixture fixture;
        QVERIFY(fixture.listening);
        const QString path = QStringLiteral("f.bin");
        const QByteArray data = patternBytes(3 * c + 1);
        auto item = fixture.uploadItem(path, data);
        constexpr uint earlierTransfer = 4242;
        if (!chunks.isEmpty())
            fixture.startedTransfer(item, earlierTransfer, data, chunks);
        // The chunks are stored but the assembly is answered with 500. The run must therefore fail
        // while the folder and the record survive for the next one.
        fixture.model.addFault("MOVE", fixture.model.uploadsPath() + QLatin1Char('*'), Fault::status(500));

        QCOMPARE(fixture.run({item}), SyncFileItem::NormalError);
        const uint transferId = chunks.isEmpty() ? fixture.createdTransfer() : earlierTransfer;
        QCOMPARE(fixture.namesIn("PUT", fixture.folderPath(transferId)), sent);
        QCOMPARE(fixture.requests("MOVE").size(), 1);
        QCOMPARE(fixture.requests("MOVE").first().header("VU-Checksum"), sha1Header(data));
        // The record names the content that the failed assembly may have stored after all.
        const auto info = fixture.journal.getUploadInfo(path);
        QVERIFY(info._valid);
        QCOMPARE(info._transferid, transferId);
        QCOMPARE(info._contentChecksum, sha1Header(data));

        // The next run sends nothing again and assembles with the same checksum.
        fixture.server.clearRequests();
        // Both must be cleared before the second run: the old MOVE and PUTs would spoil the
        // counts, and the fault would make the new assembly fail as well.
        fixture.model.clearFaults();
        // The second item is made from the same data, so the checksum in the record fits it. If
        // the record did not fit, the transfer would be dropped and the chunks sent again.
        auto again = fixture.uploadItem(path, data);
        QCOMPARE(fixture.run({again}), SyncFileItem::Success);
        QCOMPARE(fixture.tree.content(path).bytes(), data);
        QCOMPARE(fixture.requests("PUT").size(), 0);
        QCOMPARE(fixture.requests("MOVE").first().header("VU-Checksum"), sha1Header(data));
        QCOMPARE(fixture.record(path)._checksumHeader, sha1Header(data));
        QVERIFY(!fixture.journal.getUploadInfo(path)._valid);
    }

    // Each row spoils one property of the record and leaves the others fitting. One mismatch must
    // be enough to give the transfer up, even when size and time agree.
    void earlierStateOfTheFile_data()
    {
        QTest::addColumn<qint64>("modtimeShift");
        QTest::addColumn<QByteArray>("recordedChecksum");
        const QByteArray data = patternBytes(2 * c);
        QTest::newRow("other modification time") << qint64(-10) << sha1Header(data);
        // Same size and time, but the file was rewritten since the transfer began.
        QTest::newRow("other content") << qint64(0) << sha1Header(patternBytes(2 * c, 'k'));
        // Left by a version that did not record what the chunks hold.
        QTest::newRow("no checksum recorded") << qint64(0) << QByteArray();
    }

    // A transfer of other content is not continued: its folder is deleted and a new one begins.
    void earlierStateOfTheFile()
    {
        QFETCH(qint64, modtimeShift);
        QFETCH(QByteArray, recordedChecksum);
        ChunkFixture fixture;
        QVERIFY(fixture.listening);
        const QByteArray data = patternBytes(2 * c);
        auto item = fixture.uploadItem(QStringLiteral("f.bin"), data);
        fixture.startedTransfer(item, 4242, data, {{QStringLiteral("00001"), c}});
        auto info = fixture.journal.getUploadInfo(item->_file);
        // The helper stored a record that fits the file, so the shift alone makes the time differ.
        // A shift of 0 leaves it to the checksum to make the difference.
        info._modtime += modtimeShift;
        info._contentChecksum = recordedChecksum;
        QVERIFY(fixture.journal.setUploadInfo(item->_file, info));

        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QCOMPARE(fixture.tree.content(item->_file).bytes(), data);
        // The decision rests on the journal record alone. The folder is not listed first, because
        // chunks of other content are of no use whatever the listing says.
        QCOMPARE(fixture.requests("PROPFIND").size(), 0);
        QCOMPARE(fixture.server.requests("DELETE", fixture.folderPath(4242)).size(), 1);
        const uint transferId = fixture.createdTransfer();
        QVERIFY(transferId != 0 && transferId != 4242);
        QCOMPARE(fixture.namesIn("PUT", fixture.folderPath(transferId)), (QStringList {"00001", "00002"}));
    }

    // The record fits the file in these rows, so the run does ask for the listing. All three
    // failures lead to the same new transfer; a locked folder additionally requests another sync
    // although this one succeeds.
    void listingFails_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<bool>("anotherSync");
        QTest::newRow("folder gone") << 404 << false;
        QTest::newRow("server unavailable") << 503 << false;
        QTest::newRow("folder locked") << 423 << true;
    }

    void listingFails()
    {
        QFETCH(int, httpStatus);
        QFETCH(bool, anotherSync);

        ChunkFixture fixture;
        QVERIFY(fixture.listening);
        const QByteArray data = patternBytes(2 * c);
        auto item = fixture.uploadItem(QStringLiteral("f.bin"), data);
        fixture.startedTransfer(item, 4242, data, {{QStringLiteral("00001"), c}});
        // The pattern ends in a wildcard and so covers the path of the folder with or without
        // something after it. Other methods are answered normally, which lets the new transfer
        // succeed in the same run.
        fixture.model.addFault("PROPFIND", fixture.folderPath(4242) + QLatin1Char('*'), Fault::status(httpStatus));

        // Nothing listed is trusted: the transfer starts over in a new folder.
        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QCOMPARE(fixture.tree.content(item->_file).bytes(), data);
        const uint transferId = fixture.createdTransfer();
        QVERIFY(transferId != 0 && transferId != 4242);
        // Chunk 00001 was already in the old folder, but it is sent again because the new folder
        // starts empty.
        QCOMPARE(fixture.namesIn("PUT", fixture.folderPath(transferId)), (QStringList {"00001", "00002"}));
        QCOMPARE(fixture.anotherSyncNeeded, anotherSync);
    }

    // With chunks 1, 3 and 4 of four present, the gap at 2 makes 3 and 4 surplus. A 404 says that
    // the chunk is gone, which is the wanted state; after a 500 it may still be there, so the
    // folder can no longer be used.
    void chunkDeletionFails_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<bool>("newTransfer");
        QTest::newRow("server error") << 500 << true;
        QTest::newRow("chunk already gone") << 404 << false;
    }

    void chunkDeletionFails()
    {
        QFETCH(int, httpStatus);
        QFETCH(bool, newTransfer);

        ChunkFixture fixture;
        QVERIFY(fixture.listening);
        const QByteArray data = patternBytes(4 * c);
        auto item = fixture.uploadItem(QStringLiteral("f.bin"), data);
        fixture.startedTransfer(item, 4242, data,
            {{QStringLiteral("00001"), c}, {QStringLiteral("00003"), c}, {QStringLiteral("00004"), c}});
        const QString folder = fixture.folderPath(4242);
        // The fault hits chunk 3 alone. The deletion of chunk 4 is answered normally, and both
        // requests are expected whether or not the one for chunk 3 fails.
        fixture.model.addFault("DELETE", folder + QStringLiteral("/00003"), Fault::status(httpStatus));

        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QCOMPARE(fixture.tree.content(item->_file).bytes(), data);
        QStringList deletions = fixture.namesIn("DELETE", folder);
        deletions.sort();
        QCOMPARE(deletions, (QStringList {"00003", "00004"}));
        if (newTransfer) {
            const uint transferId = fixture.createdTransfer();
            QVERIFY(transferId != 0 && transferId != 4242);
            // Even chunk 00001, which was kept at first, goes out again, since nothing is carried
            // over from the old folder to the new one.
            QCOMPARE(fixture.namesIn("PUT", fixture.folderPath(transferId)),
                (QStringList {"00001", "00002", "00003", "00004"}));
        } else {
            QCOMPARE(fixture.requests("MKCOL").size(), 0);
            QCOMPARE(fixture.namesIn("PUT", folder), (QStringList {"00002", "00003", "00004"}));
        }
    }

    void folderCreationFails_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("anotherSync");
        // A 200 does not confirm that the folder was created, so it ends the upload as an error
        // although it is a success status in HTTP.
        QTest::newRow("200 instead of 201") << 200 << int(SyncFileItem::NormalError) << false;
        QTest::newRow("locked") << 423 << int(SyncFileItem::FileLocked) << true;
    }

    void folderCreationFails()
    {
        QFETCH(int, httpStatus);
        QFETCH(int, status);
        QFETCH(bool, anotherSync);

        ChunkFixture fixture;
        QVERIFY(fixture.listening);
        auto item = fixture.uploadItem(QStringLiteral("f.bin"), patternBytes(2 * c));
        fixture.model.addFault("MKCOL", fixture.model.uploadsPath() + QLatin1Char('*'),
            httpStatus < 300 ? Fault::reply(ServerResponse(httpStatus)) : Fault::status(httpStatus));

        fixture.run({item});
        QCOMPARE(int(item->_status), status);
        QCOMPARE(item->_httpErrorCode, httpStatus);
        QCOMPARE(fixture.anotherSyncNeeded, anotherSync);
        // Chunks need the folder, so none may be sent when the reply to MKCOL was not accepted.
        QCOMPARE(fixture.requests("PUT").size(), 0);
        // The record names the transfer for the next attempt.
        QVERIFY(fixture.journal.getUploadInfo(item->_file)._transferid != 0);
    }

    void moveHeaders_data()
    {
        QTest::addColumn<QString>("remoteFolder");
        QTest::addColumn<bool>("update");
        QTest::addColumn<bool>("tokenLock");
        QTest::newRow("new file") << QStringLiteral("/") << false << false;
        QTest::newRow("update") << QStringLiteral("/") << true << false;
        QTest::newRow("token lock") << QStringLiteral("/") << true << true;
        QTest::newRow("remote folder, update") << QStringLiteral("/Shared Docs/") << true << false;
        QTest::newRow("remote folder, token lock") << QStringLiteral("/Shared Docs/") << true << true;
    }

    void moveHeaders()
    {
        QFETCH(QString, remoteFolder);
        QFETCH(bool, update);
        QFETCH(bool, tokenLock);

        ChunkFixture fixture;
        QVERIFY(fixture.listening);
        fixture.remoteFolder = remoteFolder;
        const QString path = QStringLiteral("f.bin");
        // The remote folder starts and ends with a slash while the model's paths have no leading
        // one: "/Shared Docs/" gives "Shared Docs/f.bin", and "/" gives just "f.bin".
        const QString serverPath = remoteFolder.mid(1) + path;
        if (remoteFolder != QLatin1String("/"))
            fixture.tree.addFolder(remoteFolder.mid(1).chopped(1));
        const QByteArray data = patternBytes(2 * c);
        auto item = fixture.uploadItem(
            path, data, update ? TirvoEnums::TIRVO_INSTRUCTION_SYNC : TirvoEnums::TIRVO_INSTRUCTION_NEW);
        // A new file has no ETag to compare with, so the MOVE must go without a condition. For an
        // update the item gets the ETag of the file that is on the server at this point.
        item->_etag.clear();
        if (update) {
            fixture.tree.addFile(serverPath, QByteArray("old"));
            item->_etag = fixture.tree.item(serverPath).etag;
        }
        // Lock type and token have to be set on both sides: the model holds the lock on the file,
        // and the item holds what the client knows of it and can put in its request.
        if (tokenLock) {
            DavItem::Lock lock;
            lock.ownerType = DavItem::TokenLock;
            lock.ownerId = QStringLiteral("alice");
            lock.token = QStringLiteral("opaque-token-1");
            fixture.tree.setLock(serverPath, lock);
            item->_locked = SyncFileItemEnums::LockStatus::LockedItem;
            item->setLockOwnerType(SyncFileItemEnums::LockOwnerType::TokenLock);
            item->setLockToken(lock.token);
        }

        // Copied before the run because a successful upload gives the file a new ETag. The
        // condition has to name the one that the item had at the start.
        const QByteArray etagBefore = item->_etag;
        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QCOMPARE(fixture.tree.content(serverPath).bytes(), data);
        const auto moves = fixture.requests("MOVE");
        QCOMPARE(moves.size(), 1);
        const auto &move = moves.first();
        // The slash is excluded from the encoding so that the path keeps its segments, while the
        // space in "Shared Docs" becomes %20. A raw space would not be valid in a header that
        // holds a URL.
        const QByteArray destination = QUrl::toPercentEncoding(fixture.davPath(serverPath), "/");
        QCOMPARE(move.header("Destination"), destination);
        // If-Match would apply to the target of the request, which is ".file" in the upload
        // folder. The If header can name another resource, and so the condition is put on the
        // destination.
        QVERIFY(!move.hasHeader("If-Match"));
        QCOMPARE(move.header("X-VU-Mtime"), QByteArray::number(item->_modtime));
        // With a token lock the condition consists of the token for the full URL of the file, and
        // no ETag is part of it. Without a lock it is the quoted ETag for the path of the
        // destination.
        if (tokenLock) {
            QCOMPARE(move.header("If"),
                "<" + fixture.account->davUrl().toString().toUtf8() + QUrl::toPercentEncoding(serverPath, "/")
                    + "> (<opaquelocktoken:opaque-token-1>)");
        } else if (update) {
            QVERIFY(!etagBefore.isEmpty());
            QCOMPARE(move.header("If"), "<" + destination + "> ([\"" + etagBefore + "\"])");
        } else {
            QVERIFY(!move.hasHeader("If"));
        }
    }

    void moveReplies_data()
    {
        QTest::addColumn<MoveReply>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorString");
        QTest::newRow("assembled") << MoveReply::AsIs << int(SyncFileItem::Success) << QString();
        QTest::newRow("assembled in the background") << MoveReply::Accepted << int(SyncFileItem::Success) << QString();
        // A 202 means that the assembly goes on in the background. Without the location there is
        // nothing to ask for the result, so the upload cannot count as done.
        QTest::newRow("202 without a location") << MoveReply::AcceptedWithoutLocation << int(SyncFileItem::NormalError)
                                                << QStringLiteral("Poll URL missing");
        QTest::newRow("no file id") << MoveReply::NoFileId << int(SyncFileItem::NormalError)
                                    << QStringLiteral("Missing File ID from server");
        QTest::newRow("no ETag") << MoveReply::NoEtag << int(SyncFileItem::NormalError)
                                 << QStringLiteral("File is not accessible on the server.");
        QTest::newRow("200") << MoveReply::Ok200 << int(SyncFileItem::NormalError)
                             << QStringLiteral("Unexpected return code from server (200)");
    }

    void moveReplies()
    {
        QFETCH(MoveReply, reply);
        QFETCH(int, status);
        QFETCH(QString, errorString);

        ChunkFixture fixture;
        QVERIFY(fixture.listening);
        const QString path = QStringLiteral("f.bin");
        const QByteArray data = patternBytes(2 * c);
        auto item = fixture.uploadItem(path, data);
        // In this mode the model itself gives the asynchronous answer, so the run can follow it to
        // the end. The fault below then leaves the response as it is.
        fixture.model.setAsyncUploads(reply == MoveReply::Accepted);
        const auto change = [reply](ServerResponse &response) {
            switch (reply) {
            case MoveReply::AcceptedWithoutLocation:
                response.setStatus(202).setHeader("VU-JobStatus-Location", {});
                break;
            case MoveReply::NoFileId:
                response.setStatus(204).setHeader("VU-FileID", {});
                break;
            case MoveReply::NoEtag:
                // Both headers are emptied, so that neither of them can supply the ETag in place
                // of the other.
                response.setHeader("ETag", {}).setHeader("VU-ETag", {});
                break;
            case MoveReply::Ok200:
                response.setStatus(200);
                break;
            default:
                break;
            }
        };
        fixture.model.addFault("MOVE", fixture.model.uploadsPath() + QLatin1Char('*'), Fault::changed(change));

        fixture.run({item});
        QCOMPARE(int(item->_status), status);
        QCOMPARE(item->errorString(), errorString);
        // The fault edits the reply after the model has carried out the MOVE. The file is
        // therefore complete on the server in every row, even where the client has to report an
        // error.
        QCOMPARE(fixture.tree.content(path).bytes(), data);
        // No job may be left waiting to be polled: not after a background assembly that finished
        // within the run, and not after a 202 that gave no location.
        QVERIFY(fixture.journal.getPollInfos().isEmpty());
        if (status == SyncFileItem::Success) {
            QCOMPARE(fixture.record(path)._etag, fixture.tree.item(path).etag);
            QCOMPARE(fixture.record(path)._fileId, fixture.tree.remoteId(fixture.tree.item(path)));
            QVERIFY(!fixture.journal.getUploadInfo(path)._valid);
        } else {
            // After an unusable reply the client cannot state the file's id and ETag, so no file
            // record is written. The resume record stays, so that a later run can take the
            // transfer up.
            QVERIFY(!fixture.record(path).isValid());
            QVERIFY(fixture.journal.getUploadInfo(path)._valid);
        }
    }

    void fileChangedAfterTheLastChunk_data()
    {
        QTest::addColumn<bool>("removed");
        // Every byte that was read is on the server: the content is assembled.
        QTest::newRow("removed") << true;
        // The chunks may be of two contents: they are not assembled, and the next run sends the file.
        QTest::newRow("rewritten in place, time put back") << false;
    }

    void fileChangedAfterTheLastChunk()
    {
        QFETCH(bool, removed);
        ChunkFixture fixture;
        QVERIFY(fixture.listening);
        const QString path = QStringLiteral("f.bin");
        const QByteArray data = patternBytes(2 * c);
        auto item = fixture.uploadItem(path, data);
        const QString local = fixture.localPath + path;
        // Read before the run so that the rewritten file can get the same time back. Its size
        // stays 2 * c as well, which means that a comparison of size and time alone would not
        // notice the new content.
        const qint64 modtime = modificationTimeNsec(local);
        fixture.model.afterRequest(
            "PUT", fixture.model.uploadsPath() + QLatin1Char('*'),
            [&](const ServerRequest &request) {
                // The file has two chunks, so the change is made right after the last PUT and
                // before the assembly. Changing it at the first chunk would test a file altered
                // while it is still being read.
                if (!request.path.endsWith(QLatin1String("/00002")))
                    return;
                if (removed)
                    QFile::remove(local);
                else
                    QVERIFY(rewriteFile(local, patternBytes(2 * c, 'k'), modtime));
            },
            -1);

        fixture.run({item});
        // Both rows need a further run: one to deal with the removed file, the other to send the
        // new content.
        QVERIFY(fixture.anotherSyncNeeded);
        if (removed) {
            QCOMPARE(fixture.tree.content(path).bytes(), data);
            QCOMPARE(fixture.requests("MOVE").size(), 1);
            return;
        }
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->errorString(), QStringLiteral("Local file changed during sync."));
        QCOMPARE(fixture.requests("MOVE").size(), 0);
        QVERIFY(!fixture.tree.contains(path));
    }

    // A chunk is worth keeping only when a later run can continue with it: while the checksum of a
    // new transfer is computed, the first chunk goes out and the next waits until the resume
    // record names the content. The run can then be ended at any moment after that chunk arrived.
    void laterChunksWaitForTheChecksum()
    {
        ChunkFixture fixture;
        QVERIFY(fixture.listening);
        fixture.account->setCapabilities({{QStringLiteral("dav"), QVariantMap {{QStringLiteral("chunking"), "1.0"}}},
            {QStringLiteral("checksums"),
                QVariantMap {{QStringLiteral("supportedTypes"), QVariantList {QStringLiteral("SHA1")}}}}});
        const QString path = QStringLiteral("f.bin");
        const QByteArray data = patternBytes(3 * c);
        auto item = fixture.uploadItem(path, data);
        // An earlier failure, which the first chunk that arrives forgives: its end tells that the
        // upload has taken the first chunk's answer.
        SyncJournalErrorBlacklistRecord failure;
        failure._path = path;
        failure._retryCount = 1;
        failure._lastTryModtime = item->_modtime;
        failure._lastTryTime = QDateTime::currentSecsSinceEpoch();
        failure._ignoreDuration = 60;
        QVERIFY(fixture.journal.setErrorBlacklistEntry(failure));
        // The run is told of the entry through the item, so the flag has to go with the record in
        // the journal.
        item->_hasBlacklistEntry = true;
        // The content checksum the resume record holds when each chunk arrives.
        QList<QByteArray> recordedChecksums;
        fixture.model.onRequest(
            "PUT", fixture.model.uploadsPath() + QLatin1Char('*'),
            [&](const ServerRequest &) {
                // Read at the moment a chunk arrives, because the record changes during the run
                // and is gone after it.
                recordedChecksums.append(fixture.journal.getUploadInfo(path)._contentChecksum);
            },
            -1);
        // Holds the checksum back until it is opened. Hashing this small file would otherwise be
        // over so quickly that a chunk sent too early could go unnoticed.
        ChecksumGate gate;
        bool sentOnWhileHashing = false;
        fixture.whileRunning = [&](BrivelPropagator &propagator) {
            // The entry disappears when the answer to the first chunk has been handled, and that
            // is the moment when the next chunk would go out. Looking earlier would find no second
            // chunk in any case and prove nothing.
            QVERIFY(QTest::qWaitFor(
                [&] { return !fixture.journal.errorBlacklistEntry(path).isValid(); }, TestTimeouts::wait));
            QCOMPARE(propagator._activeJobList.size(), 1);
            const auto puts = propagator._activeJobList.first()->findChildren<PUTFileJob *>();
            // Looks in both places where a second chunk can be: already received by the server, or
            // in a PUT job below the running upload that has not arrived yet.
            sentOnWhileHashing = fixture.requests("PUT").size() > 1
                || std::any_of(puts.cbegin(), puts.cend(), [](const PUTFileJob *put) { return put->chunk() > 1; });
            // A chunk on its way arrives before the checksum can be known.
            if (sentOnWhileHashing)
                QVERIFY(QTest::qWaitFor([&] { return recordedChecksums.size() > 1; }, TestTimeouts::wait));
            // Has to be opened here, while the run waits: the later chunks depend on the checksum,
            // and the run would not finish without it. The result is kept in a flag and checked
            // after the run for the same reason.
            gate.open();
        };

        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QVERIFY(!sentOnWhileHashing);
        QCOMPARE(fixture.tree.content(path).bytes(), data);
        const uint transferId = fixture.createdTransfer();
        QCOMPARE(fixture.namesIn("PUT", fixture.folderPath(transferId)), (QStringList {"00001", "00002", "00003"}));
        // The first chunk arrives while the record has no checksum yet, and the second and third
        // find it there. A second empty entry would mean that a chunk went out before the transfer
        // could be resumed.
        QCOMPARE(recordedChecksums, (QList<QByteArray> {{}, sha1Header(data), sha1Header(data)}));
        QCOMPARE(fixture.requests("MOVE").first().header("VU-Checksum"), sha1Header(data));
    }

    void abortKeepsTheTransfer()
    {
        ChunkFixture fixture;
        QVERIFY(fixture.listening);
        const QString path = QStringLiteral("f.bin");
        const QByteArray data = patternBytes(3 * c);
        auto item = fixture.uploadItem(path, data);
        // The second chunk is never answered; the run is stopped while it is sent.
        bool secondChunkArrived = false;
        // The fault decides per request: chunk 1 is passed on to the model and stored, while chunk
        // 2 is left without an answer. The upload is thus in the middle of a transfer that has
        // something to keep.
        fixture.model.addFault("PUT", fixture.model.uploadsPath() + QLatin1Char('*'),
            Fault([&secondChunkArrived](const ServerRequest &request, const std::function<ServerResponse()> &model) {
                if (!request.path.endsWith(QLatin1String("/00002")))
                    return model();
                secondChunkArrived = true;
                return ServerResponse::hang();
            }),
            -1);
        fixture.whileRunning = [&secondChunkArrived](BrivelPropagator &propagator) {
            // Waiting for the second chunk makes sure that the first is stored and that the record
            // already names the content. An abort before that could leave nothing to resume.
            QVERIFY(QTest::qWaitFor([&secondChunkArrived] { return secondChunkArrived; }, TestTimeouts::wait));
            propagator.abort();
        };
        fixture.run({item});
        const uint transferId = fixture.createdTransfer();
        QVERIFY(transferId != 0);
        QCOMPARE(fixture.journal.getUploadInfo(path)._transferid, transferId);
        QVERIFY(!fixture.tree.contains(path));

        // The next run lists the folder and sends only what is missing.
        fixture.server.clearRequests();
        fixture.model.clearFaults();
        // The callback must go, or it would abort the second run too: its flag is still true from
        // the first one.
        fixture.whileRunning = {};
        auto again = fixture.uploadItem(path, data);
        QCOMPARE(fixture.run({again}), SyncFileItem::Success);
        QCOMPARE(fixture.tree.content(path).bytes(), data);
        // No new folder is made, which shows that the old transfer was resumed. Chunk 00001 is
        // kept, and the unanswered 00002 is sent again together with 00003.
        QCOMPARE(fixture.requests("MKCOL").size(), 0);
        QCOMPARE(fixture.namesIn("PUT", fixture.folderPath(transferId)), (QStringList {"00002", "00003"}));
    }
};

// Creates a core application without a GUI, which gives the network code its event loop and lets
// the test run without a display. The moc file is included because the Q_OBJECT class is defined
// in a source file and not in a header.
QTEST_GUILESS_MAIN(TestPropagateUploadNG)
#include "testpropagateuploadng.moc"
