// Downloads in sync runs: the GET into a temporary file beside the target, resuming it, validating
// it against the server's checksum, moving it into place in one rename, and the conflicts where the
// local file changed too. The target never holds partial or unvalidated content.
#include "journaltestsupport.h"
#include "localfolderfaults.h"
#include "networkjobtesthelpers.h"
#include "plugin.h"
#include "testserver.h"
#include "transfertesthelpers.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <climits>
#include <csignal>
#include <sqlite3.h>
#include <sys/resource.h>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;
using PropagatorTest::makeItem;
using PropagatorTest::removal;

namespace {
using Headers = QList<QPair<QByteArray, QByteArray>>;
// A fixed time in the past, in seconds. A placed file carrying it can only have taken it from the
// item, not from the clock at the moment of writing.
constexpr qint64 serverModtime = 1712345678;
const QString davRoot = QStringLiteral("/remote.php/dav/files/alice/");

// The tests rely on equal arguments giving equal bytes: transmissionChecksum_data hashes one
// call's result while the test serves another's. Different seeds tell old local content from new.
QByteArray content(int size, char seed = 'a')
{
    return patternBytes(size, seed);
}

/// While it lives, files of this process cannot grow beyond `bytes`: writes beyond fail as on a
/// full disk (with the signal that would end the process ignored).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The limit counts as active only if it could both be read and set, so the destructor does
        // not restore a limit it never read.
        _active = ::getrlimit(RLIMIT_FSIZE, &_saved) == 0;
        // Only the soft limit is lowered. The hard limit stays as it was, because an unprivileged
        // process could not raise it again afterwards.
        const struct rlimit limit = {bytes, _saved.rlim_max};
        // With the signal ignored, a write past the limit returns the error EFBIG, which is what
        // the code under test gets to handle.
        _previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        _active = _active && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // The limit goes back before the signal handler does. In the other order a write in between
    // could still hit the limit with the default action, which ends the process.
    ~FileSizeLimit()
    {
        if (_active)
            ::setrlimit(RLIMIT_FSIZE, &_saved);
        std::signal(SIGXFSZ, _previousHandler);
    }
    // A copy would restore the limit and the handler a second time, possibly in the middle of
    // another test.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    // A constructor cannot fail a test, so the test asks here whether the limit took effect.
    // Without that check it could run with no limit at all.
    [[nodiscard]] bool isActive() const { return _active; }

private:
    struct rlimit _saved = {};
    void (*_previousHandler)(int) = nullptr;
    bool _active = false;
};

/// How the test server answers the GET of one file.
struct ServedFile
{
    // Tests fill this struct by position, for example {data, etag, headers, honoursRange,
    // pieceSize}, so the order of the fields is part of its use.
    QByteArray content;
    // Quoted as in the HTTP header. The item and the journal hold the same tag without quotes, v1.
    QByteArray etag = "\"v1\"";
    /// Extra headers of every answer ("VU-Checksum", "Content-MD5", conflict headers ...).
    Headers headers = {};
    /// Whether a Range request gets only the rest, with a matching Content-Range.
    bool honoursRange = true;
    /// When positive, the body is sent in pieces of this size.
    int pieceSize = 0;
};

/// How the user saves a local file.
enum class Save {
    NewTime, // written, with a time of its own
    RewrittenTimeKept, // written in place, its time put back to the nanosecond
    ReplacedTimeKept, // another file with the time of the one there moved over it (cp -p)
};

/// A scripted server, an account on it, and a sync folder.
struct DownloadFixture : SyncFolder
{
    DownloadFixture()
    {
        // The result is kept because a constructor cannot use QVERIFY; each test checks it first.
        // The account is made afterwards from the URL of the listening server.
        listening = server.listen();
        account = makeAccount(server.url());
    }

    /// The GET of a file relative to the sync root is answered from the served file.
    void serve(const QString &path, const ServedFile &served)
    {
        // The lambda keeps its own copy of the served file, as requests arrive long after the
        // caller's object may be gone.
        server.router().on("GET", davRoot + path, [served](const ServerRequest &request) {
            // Only the open form "bytes=N-" is understood. Any other Range header is treated as
            // absent and gets the whole file.
            static const QRegularExpression range(QStringLiteral("^bytes=(\\d+)-$"));
            const auto match = range.match(QString::fromLatin1(request.header("Range")));
            // Zero means the whole file: no Range header, one that was not understood, or a server
            // set to ignore it.
            const qint64 start = served.honoursRange && match.hasMatch() ? match.captured(1).toLongLong() : 0;
            if (start > served.content.size())
                return std::optional(ServerResponse(416));
            // For 300,000 bytes, "bytes=120000-" gives status 206, the last 180,000 bytes and the
            // Content-Range "bytes 120000-299999/300000". A start of zero gives a plain 200
            // without that header.
            ServerResponse response(start ? 206 : 200, served.content.mid(start), "application/octet-stream");
            // An empty tag leaves the header out altogether, which replyWithoutEtag uses.
            if (!served.etag.isEmpty())
                response.withHeader("ETag", served.etag);
            if (start) {
                response.withHeader("Content-Range",
                    "bytes " + QByteArray::number(start) + '-' + QByteArray::number(served.content.size() - 1) + '/'
                        + QByteArray::number(served.content.size()));
            }
            for (const auto &header : served.headers)
                response.withHeader(header.first, header.second);
            if (served.pieceSize > 0)
                response.trickled(served.pieceSize, 0);
            return std::optional(response);
        });
    }

    /// A download of a file of the served content's size and checksum.
    SyncFileItemPtr downloadItem(const QString &path, const QByteArray &served,
        TirvoEnums::SyncInstructions instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW)
    {
        // The item agrees with what serve() answers by default: the same tag, size and checksum. A
        // test that wants them to disagree changes the item or the served headers afterwards.
        auto item = makeItem(path, instruction, SyncFileItem::Down, TirvoEnums::ItemTypeFile, served.size());
        item->_etag = "v1";
        item->_modtime = serverModtime;
        item->_checksumHeader = sha1Header(served);
        return item;
    }

    SyncFileItem::Status run(SyncFileItemVector items)
    {
        // Installed anew at each run, so changes to abortAfterBytes and aboutToChange between two
        // runs take effect. It also replaces whatever whileRunning held, so a test with its own
        // hook must call SyncFolder::run instead.
        whileRunning = [this](BrivelPropagator &propagator) {
            // The propagator is the context object too, so the connection ends with it and a
            // second run does not call the function twice.
            if (aboutToChange)
                QObject::connect(&propagator, &BrivelPropagator::touchedFile, &propagator, aboutToChange);
            if (abortAfterBytes < 0)
                return;
            // Stop the run once the temporary file holds that many bytes.
            const bool reached
                = QTest::qWaitFor([this] { return temporaryFileSize() >= abortAfterBytes; }, TestTimeouts::wait);
            // The abort comes before the check: a run that did not reach the size in time is
            // stopped as well, and only then is the failure reported. The wait processes events,
            // which lets the download go on meanwhile.
            propagator.abort();
            QVERIFY(reached);
        };
        return SyncFolder::run(account, std::move(items));
    }

    /// The size of the one temporary download file in the sync root; -1 without one.
    qint64 temporaryFileSize() const
    {
        // The name starts with a dot, so the listing needs QDir::Hidden to see it. Only the sync
        // root is searched, so a test that stops a run by size has to put its file there.
        const auto names = QDir(localPath).entryList({QStringLiteral(".*.~*")}, QDir::Files | QDir::Hidden);
        return names.isEmpty() ? -1 : QFileInfo(localPath + names.first()).size();
    }

    int requestCount(const QByteArray &method) const
    {
        // Counts over the whole life of the server. Two runs in one fixture add up.
        const auto &all = server.requests();
        return int(std::count_if(all.cbegin(), all.cend(), [&](const ServerRequest &r) { return r.method == method; }));
    }

    // Members are destroyed in reverse order, so the server outlives the account that was made
    // from its URL.
    TestServer server;
    bool listening = false;
    AccountPtr account;
    // Any negative value lets the run go to its end.
    qint64 abortAfterBytes = -1;
    /// Called in the job's own step with every local path the run is about to change, after the
    /// checks of what is there.
    std::function<void(const QString &fileName)> aboutToChange;
};
} // namespace

// QTest columns need a registered metatype, and the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Save)

class TestPropagateDownload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newFileArrivesWhole()
    {
        DownloadFixture fixture;
        QVERIFY(fixture.listening);
        const QByteArray data = content(300000);
        // The first entry of the checksum list cannot match the body. The download has to be
        // accepted on the SHA1 entry that follows it.
        fixture.serve(QStringLiteral("A/f.bin"), {data, "\"v1\"", {{"VU-Checksum", "MD5:x " + sha1Header(data)}}});
        auto item = fixture.downloadItem(QStringLiteral("A/f.bin"), data);
        // The run holds no item for the folder, so the test makes it.
        QDir(fixture.localPath).mkdir(QStringLiteral("A"));

        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(fixture.read(QStringLiteral("A/f.bin")), data);
        QCOMPARE(FileSystem::getModTime(fixture.localPath + QStringLiteral("A/f.bin")), serverModtime);
        // The listing has to be exact: a temporary file left beside the target would show up here.
        QCOMPARE(fixture.entries(QStringLiteral("A")), QStringList {QStringLiteral("f.bin")});

        SyncJournalFileRecord record;
        QVERIFY(fixture.journal.getFileRecord("A/f.bin", &record));
        QCOMPARE(record._etag, QByteArray("v1"));
        QCOMPARE(record._checksumHeader, sha1Header(data));
        // The resume entry is gone once the file is in place; otherwise the next run would look
        // for a temporary file that no longer exists.
        QVERIFY(!fixture.journal.getDownloadInfo(QStringLiteral("A/f.bin"))._valid);
    }

    // The record of a download describes the file as the download left it in its place: the size,
    // time, inode and change time of the placed file, after its permissions were set (a change of
    // them moves the change time), and the checksum of its content, whether the body was hashed on
    // its way into the file or read back behind the writing, with or without one from the server.
    void recordTakesThePlacedFile_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("serverChecksum");
        QTest::addColumn<bool>("replacesLocalFile");
        QTest::addColumn<QString>("permissions"); // null: unknown
        QTest::addColumn<int>("lockOwnerType"); // -1: not locked
        QTest::addColumn<QString>("lockOwner"); // empty: the account's user
        QTest::addColumn<bool>("writable");

        // An odd number of bytes, so the last block of a body handled in even-sized blocks is a
        // partial one.
        constexpr int large = 2 * 1024 * 1024 + 3;
        QTest::newRow("new small file") << 5000 << true << false << QString() << -1 << QString() << true;
        QTest::newRow("new small file, no checksum known")
            << 5000 << false << false << QString() << -1 << QString() << true;
        QTest::newRow("new large file") << large << true << false << QString() << -1 << QString() << true;
        QTest::newRow("new large file, no checksum known")
            << large << false << false << QString() << -1 << QString() << true;
        // No byte arrives to be written or hashed, yet the file must exist and its record must
        // carry the checksum of empty content.
        QTest::newRow("empty file") << 0 << false << false << QString() << -1 << QString() << true;
        QTest::newRow("replaces a local file") << 5000 << true << true << QString() << -1 << QString() << true;
        // Without a W among the letters the placed file loses its owner's write permission; the
        // next row has the W and keeps it.
        QTest::newRow("read only on the server")
            << 5000 << true << false << QStringLiteral("G") << -1 << QString() << false;
        QTest::newRow("writable on the server")
            << 5000 << true << true << QStringLiteral("GWDNV") << -1 << QString() << true;
        // The temporary file is read only (a token lock is not the user's own lock), the placed file
        // is not (the user's own token lock leaves it writable): its permissions change in place.
        QTest::newRow("own token lock") << 5000 << true << false << QString()
                                        << int(SyncFileItemEnums::LockOwnerType::TokenLock) << QString() << true;
        QTest::newRow("someone else's lock")
            << 5000 << true << true << QString() << int(SyncFileItemEnums::LockOwnerType::UserLock)
            << QStringLiteral("bob") << false;
    }

    void recordTakesThePlacedFile()
    {
        QFETCH(int, size);
        QFETCH(bool, serverChecksum);
        QFETCH(bool, replacesLocalFile);
        QFETCH(QString, permissions);
        QFETCH(int, lockOwnerType);
        QFETCH(QString, lockOwner);
        QFETCH(bool, writable);

        DownloadFixture fixture;
        QVERIFY(fixture.listening);
        const QByteArray data = content(size);
        // The answer carries no checksum header. What the serverChecksum column turns on or off is
        // the checksum known from the item.
        fixture.serve(QStringLiteral("A/f.bin"), {data});
        auto item = fixture.downloadItem(QStringLiteral("A/f.bin"), data,
            replacesLocalFile ? TirvoEnums::TIRVO_INSTRUCTION_SYNC : TirvoEnums::TIRVO_INSTRUCTION_NEW);
        // With nothing to compare against, the recorded checksum below has to come from hashing
        // the content itself.
        if (!serverChecksum)
            item->_checksumHeader.clear();
        // A null string leaves the item's permissions unset, which differs from permissions that
        // grant nothing.
        if (!permissions.isNull()) {
            item->_remotePerm = RemotePermissions::fromServerString(
                permissions, RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, QMap<QString, QString>());
        }
        if (lockOwnerType >= 0) {
            item->_locked = SyncFileItemEnums::LockStatus::LockedItem;
            item->setLockOwnerType(static_cast<SyncFileItemEnums::LockOwnerType>(lockOwnerType));
            // The default owner is the account's own user, so a row has to name somebody else to
            // make the lock a foreign one.
            item->setLockOwnerId(lockOwner.isEmpty() ? fixture.account->davUser() : lockOwner);
        }
        QDir(fixture.localPath).mkdir(QStringLiteral("A"));
        if (replacesLocalFile)
            QVERIFY(fixture.write(QStringLiteral("A/f.bin"), content(4000, 'k'), item));

        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QCOMPARE(item->_status, SyncFileItem::Success);
        const QString path = fixture.localPath + QStringLiteral("A/f.bin");
        QCOMPARE(fixture.read(QStringLiteral("A/f.bin")), data);
        QCOMPARE(fixture.entries(QStringLiteral("A")), QStringList {QStringLiteral("f.bin")});
        QCOMPARE(QFileInfo(path).permissions().testFlag(QFileDevice::WriteOwner), writable);

        // Read from the disk after the run, so the comparisons below are against the file as it
        // stands. Were the record taken before the permissions were set, the change time would
        // differ, and a later look would see a changed file.
        const auto placed = FileSystem::regularFileStat(path);
        QVERIFY(placed);
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal.getFileRecord("A/f.bin", &record));
        QVERIFY(record.isValid());
        QCOMPARE(record._fileSize, qint64(size));
        QCOMPARE(record._fileSize, placed->size);
        // Checked twice on purpose: against the server's time, then against the disk. A record
        // that merely agreed with a wrongly dated file would fail the first check.
        QCOMPARE(record._modtime, serverModtime);
        QCOMPARE(record._modtime, qint64(placed->modTime));
        QCOMPARE(record._modtimeNsec, placed->modTimeNsec);
        QCOMPARE(record._inode, placed->inode);
        QCOMPARE(record._changeTimeNsec, placed->changeTimeNsec);
        QCOMPARE(record._checksumHeader, sha1Header(data));
        // The item keeps the size of the content as well, also when it replaced a file of another
        // size.
        QCOMPARE(item->_size, qint64(size));
        QVERIFY(!fixture.journal.getDownloadInfo(QStringLiteral("A/f.bin"))._valid);
    }

    void transmissionChecksum_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("pieceSize");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<bool>("accepted");

        const QByteArray data = content(5000);
        const QByteArray md5 = QCryptographicHash::hash(data, QCryptographicHash::Md5);
        // The ADLER32 entry does not fit the body; the SHA1 entry after it decides, and the
        // download is accepted.
        QTest::newRow("server checksum list")
            << 5000 << 0 << Headers {{"VU-Checksum", "ADLER32:1 " + sha1Header(data)}} << true;
        // The same MD5 sum in three spellings, base64 and hexadecimal in either case. All have to
        // be recognised as a match.
        QTest::newRow("Content-MD5 in base64") << 5000 << 0 << Headers {{"Content-MD5", md5.toBase64()}} << true;
        QTest::newRow("Content-MD5 in hexadecimal") << 5000 << 0 << Headers {{"Content-MD5", md5.toHex()}} << true;
        QTest::newRow("Content-MD5 upper-case hexadecimal")
            << 5000 << 0 << Headers {{"Content-MD5", md5.toHex().toUpper()}} << true;
        QTest::newRow("no checksum") << 5000 << 0 << Headers {} << true;
        QTest::newRow("wrong checksum") << 5000 << 0 << Headers {{"VU-Checksum", "SHA1:0123456789abcdef"}} << false;
        QTest::newRow("wrong Content-MD5")
            << 5000 << 0
            << Headers {{"Content-MD5", QCryptographicHash::hash("other", QCryptographicHash::Md5).toBase64()}}
            << false;
        // Large enough to be hashed behind the writing, arriving in many small pieces.
        constexpr int largeSize = 9 * 1024 * 1024 + 5;
        QTest::newRow("large body in small pieces")
            << largeSize << 16411 << Headers {{"VU-Checksum", sha1Header(content(largeSize))}} << true;
        QTest::newRow("large body in small pieces, wrong checksum")
            << largeSize << 16411 << Headers {{"VU-Checksum", "SHA1:0123456789abcdef"}} << false;
    }

    void transmissionChecksum()
    {
        QFETCH(int, size);
        QFETCH(int, pieceSize);
        QFETCH(Headers, headers);
        QFETCH(bool, accepted);

        DownloadFixture fixture;
        QVERIFY(fixture.listening);
        const QByteArray data = content(size);
        const QByteArray old = content(4000, 'k');
        // The headers under test are the only checksum in the answer; the item's own one always
        // fits the data.
        fixture.serve(QStringLiteral("f.bin"), {data, "\"v1\"", headers, true, pieceSize});
        auto item = fixture.downloadItem(QStringLiteral("f.bin"), data, TirvoEnums::TIRVO_INSTRUCTION_SYNC);
        QVERIFY(fixture.write(QStringLiteral("f.bin"), old, item));

        // The overall result differs between the rows, so the item's status is checked instead.
        fixture.run({item});
        if (accepted) {
            QCOMPARE(item->_status, SyncFileItem::Success);
            QCOMPARE(fixture.read(QStringLiteral("f.bin")), data);
        } else {
            // The target keeps what it had; the next run downloads again.
            QCOMPARE(item->_status, SyncFileItem::SoftError);
            QVERIFY(item->errorString().contains(QLatin1String("does not match the checksum")));
            QCOMPARE(fixture.read(QStringLiteral("f.bin")), old);
            QVERIFY(fixture.anotherSyncNeeded);
        }
        // One file in either case. After a mismatch the temporary file goes too, since resuming it
        // would only bring the same rejected bytes back.
        QCOMPARE(fixture.entries(), QStringList {QStringLiteral("f.bin")});
    }

    void checksumRecalculationOnTheServer_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<bool>("serverAgrees");
        QTest::addColumn<int>("patchRequests");
        QTest::addColumn<bool>("accepted");

        // Version 23.0.0 is not asked to recalculate: no PATCH is sent and the mismatch stands.
        // With 28.0.0 one PATCH is sent, and its answer decides.
        QTest::newRow("old server") << "23.0.0" << true << 0 << false;
        QTest::newRow("server agrees after recalculating") << "28.0.0" << true << 1 << true;
        QTest::newRow("server still disagrees") << "28.0.0" << false << 1 << false;
    }

    void checksumRecalculationOnTheServer()
    {
        QFETCH(QString, serverVersion);
        QFETCH(bool, serverAgrees);
        QFETCH(int, patchRequests);
        QFETCH(bool, accepted);

        DownloadFixture fixture;
        QVERIFY(fixture.listening);
        fixture.account->setServerVersion(serverVersion);
        const QByteArray data = content(5000);
        // The content is right but the header is not, as if the server had stored an outdated
        // checksum.
        fixture.serve(QStringLiteral("f.bin"), {data, "\"v1\"", {{"VU-Checksum", "SHA1:stale"}}});
        // Captures by reference, which works because the requests are all answered while run() is
        // executing and the locals are alive.
        fixture.server.router().on("PATCH", davRoot + QStringLiteral("f.bin"), [&](const ServerRequest &request) {
            // The right checksum is returned only if the request names the algorithm in the
            // header. The accepted row therefore also shows that the client sends it.
            const bool asked = request.header("X-Recalculate-Hash") == "SHA1";
            return std::optional(ServerResponse(200).withHeader(
                "VU-Checksum", asked && serverAgrees ? sha1Header(data) : QByteArray("SHA1:stale")));
        });
        auto item = fixture.downloadItem(QStringLiteral("f.bin"), data);
        // A server that recalculated and still disagrees is reported at critical level.
        if (patchRequests > 0 && !serverAgrees)
            QTest::ignoreMessage(
                QtCriticalMsg, QRegularExpression(QStringLiteral("^Checksum recalculation has failed for file: ")));

        fixture.run({item});
        QCOMPARE(fixture.requestCount("PATCH"), patchRequests);
        QCOMPARE(item->_status, accepted ? SyncFileItem::Success : SyncFileItem::SoftError);
        // Reading a file that is not there yields an empty array, which is what the rejected rows
        // compare with.
        QCOMPARE(fixture.read(QStringLiteral("f.bin")), accepted ? data : QByteArray());
        QCOMPARE(fixture.entries(), accepted ? QStringList {QStringLiteral("f.bin")} : QStringList());
    }

    void resumeByRange_data()
    {
        QTest::addColumn<bool>("honoursRange");
        QTest::addColumn<QByteArray>("resumeEtag");
        // The position the Range header has to name; -1 for a request that must carry no Range
        // header.
        QTest::addColumn<qint64>("expectedRangeStart");

        QTest::newRow("range honoured") << true << QByteArray("v1") << qint64(120000);
        // The client asks for the rest but gets status 200 with all 300,000 bytes. These have to
        // replace the 120,000 already there; appended to them the file would have 420,000.
        QTest::newRow("range ignored: the whole file comes again") << false << QByteArray("v1") << qint64(120000);
        // The entry's tag v0 is not the item's v1, so the partial bytes belong to other content
        // and the download starts over.
        QTest::newRow("partial file of an older version") << true << QByteArray("v0") << qint64(-1);
    }

    void resumeByRange()
    {
        QFETCH(bool, honoursRange);
        QFETCH(QByteArray, resumeEtag);
        QFETCH(qint64, expectedRangeStart);

        DownloadFixture fixture;
        QVERIFY(fixture.listening);
        const QByteArray data = content(300000);
        ServedFile served {data};
        served.honoursRange = honoursRange;
        fixture.serve(QStringLiteral("f.bin"), served);
        auto item = fixture.downloadItem(QStringLiteral("f.bin"), data);

        // An earlier run left the first part in its temporary file.
        const QString tmpName = QStringLiteral(".f.bin.~5a5a");
        QVERIFY(fixture.write(tmpName, data.left(120000)));
        // Resuming takes both halves: the partial file on disk and a journal entry that names it
        // together with the tag of the content it came from.
        QVERIFY(fixture.journal.setDownloadInfo(QStringLiteral("f.bin"), {tmpName, resumeEtag, 0, true}));

        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QCOMPARE(fixture.read(QStringLiteral("f.bin")), data);
        QCOMPARE(fixture.entries(), QStringList {QStringLiteral("f.bin")});
        const auto gets = fixture.server.requests("GET", davRoot + QStringLiteral("f.bin"));
        // One request has to do in each row; an ignored Range leads to using the full answer, not
        // to asking again.
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets.first().header("Range"),
            expectedRangeStart < 0 ? QByteArray() : "bytes=" + QByteArray::number(expectedRangeStart) + '-');
    }

    // A download from the start names a new temporary file and makes it only once the answer is
    // accepted, exclusively: a file that took the name meanwhile is not written into. It stays as
    // it is, named by the resume entry, and the next run resumes it after a look at it.
    void fileAtTheNewTemporaryNameIsLeftAlone()
    {
        DownloadFixture fixture;
        QVERIFY(fixture.listening);
        const QByteArray data = content(5000);
        fixture.serve(QStringLiteral("f.bin"), {data});
        // The first 1,200 bytes of the real content, so that the second run can continue the file
        // and still pass the checksum.
        const QByteArray otherContent = data.left(1200);
        QString tmpName;
        // The last argument limits this answer to one use. It takes precedence over the one set by
        // serve(), which then handles the second run.
        fixture.server.router().on(
            "GET", davRoot + QStringLiteral("f.bin"),
            [&](const ServerRequest &) {
                // The name is chosen at run time, so it is read from the journal while the request
                // is being answered. That works because the entry is written before the request is
                // sent.
                tmpName = fixture.journal.getDownloadInfo(QStringLiteral("f.bin"))._tmpfile;
                if (!tmpName.isEmpty())
                    fixture.write(tmpName, otherContent);
                return std::optional(ServerResponse(200, data).withHeader("ETag", "\"v1\""));
            },
            1);

        // The first run must fail: the name is taken, and writing into the file there would mix
        // two origins.
        QCOMPARE_NE(fixture.run({fixture.downloadItem(QStringLiteral("f.bin"), data)}), SyncFileItem::Success);
        QVERIFY(!tmpName.isEmpty());
        QCOMPARE(fixture.read(tmpName), otherContent);
        // The file that took the name is the only one in the folder: the failed run placed nothing
        // and left nothing else behind.
        QCOMPARE(fixture.entries(), QStringList {tmpName});
        const auto info = fixture.journal.getDownloadInfo(QStringLiteral("f.bin"));
        QVERIFY(info._valid);
        QCOMPARE(info._tmpfile, tmpName);

        QCOMPARE(fixture.run({fixture.downloadItem(QStringLiteral("f.bin"), data)}), SyncFileItem::Success);
        QCOMPARE(fixture.read(QStringLiteral("f.bin")), data);
        QCOMPARE(fixture.entries(), QStringList {QStringLiteral("f.bin")});
        // The second run starts at the 1,200 bytes it found, which shows it used the file there
        // instead of beginning again.
        QCOMPARE(fixture.server.requests().last().header("Range"), QByteArray("bytes=1200-"));
    }

    // The checksum guards a resumed download too: it covers the whole file, so a partial file that
    // no longer holds the server's first bytes fails it, and the target is never written.
    void resumedDownloadIsCheckedWhole()
    {
        DownloadFixture fixture;
        QVERIFY(fixture.listening);
        const QByteArray data = content(300000);
        fixture.serve(QStringLiteral("f.bin"), {data, "\"v1\"", {{"VU-Checksum", sha1Header(data)}}});
        auto item = fixture.downloadItem(QStringLiteral("f.bin"), data);
        const QString tmpName = QStringLiteral(".f.bin.~5a5b");
        QByteArray damaged = data.left(120000);
        // One flipped bit in the part that is already on disk. The size stays 120,000, so the
        // request looks like that of an intact file, and only a checksum over the whole content
        // can notice.
        damaged[500] = char(damaged[500] ^ 1);
        QVERIFY(fixture.write(tmpName, damaged));
        QVERIFY(fixture.journal.setDownloadInfo(QStringLiteral("f.bin"), {tmpName, "v1", 0, true}));

        fixture.run({item});
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QVERIFY2(item->errorString().contains(QLatin1String("does not match the checksum")),
            qPrintable(item->errorString()));
        QVERIFY(!fixture.entries().contains(QStringLiteral("f.bin")));
        // The mismatch ends the item for this run; there is no second request from the start
        // within it.
        const auto gets = fixture.server.requests("GET", davRoot + QStringLiteral("f.bin"));
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets.first().header("Range"), QByteArray("bytes=120000-"));
    }

    void wrongContentRangeKeepsThePartialFile()
    {
        DownloadFixture fixture;
        QVERIFY(fixture.listening);
        const QByteArray data = content(3000);
        // Asked for the bytes from 1,000 on, the server sends the whole file labelled as starting
        // at 0. Appending that would make a file of 4,000 bytes with the first 1,000 twice.
        fixture.server.router().on("GET", davRoot + QStringLiteral("f.bin"),
            respond(ServerResponse(206, data)
                        .withHeader("ETag", "\"v1\"")
                        .withHeader("Content-Range", "bytes 0-2999/3000")));
        auto item = fixture.downloadItem(QStringLiteral("f.bin"), data);
        const QString tmpName = QStringLiteral(".f.bin.~77");
        QVERIFY(fixture.write(tmpName, data.left(1000)));
        QVERIFY(fixture.journal.setDownloadInfo(QStringLiteral("f.bin"), {tmpName, "v1", 0, true}));

        fixture.run({item});
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(item->errorString(), QStringLiteral("Server returned wrong content-range"));
        QCOMPARE(fixture.entries(), QStringList {tmpName});
        // The partial file is still as it was, with its entry, as the answer was refused before
        // any of it was written.
        QCOMPARE(fixture.read(tmpName), data.left(1000));
        QVERIFY(fixture.journal.getDownloadInfo(QStringLiteral("f.bin"))._valid);
    }

    void replyWithoutEtag()
    {
        DownloadFixture fixture;
        QVERIFY(fixture.listening);
        const QByteArray data = content(3000);
        // The empty second value makes serve() send no ETag. Without a tag the content cannot be
        // tied to a state of the file on the server, so it is refused.
        fixture.serve(QStringLiteral("f.bin"), {data, QByteArray()});
        auto item = fixture.downloadItem(QStringLiteral("f.bin"), data, TirvoEnums::TIRVO_INSTRUCTION_SYNC);
        QVERIFY(fixture.write(QStringLiteral("f.bin"), "mine", item));

        fixture.run({item});
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(item->errorString(), QStringLiteral("No E-Tag received from server, check Proxy/Gateway"));
        QCOMPARE(fixture.read(QStringLiteral("f.bin")), QByteArray("mine"));
        // The temporary file was still empty: it goes with its resume entry.
        QCOMPARE(fixture.entries(), QStringList {QStringLiteral("f.bin")});
        QVERIFY(!fixture.journal.getDownloadInfo(QStringLiteral("f.bin"))._valid);
    }

    void interruptedDownloadLeavesOnlyItsTemporaryFile()
    {
        DownloadFixture fixture;
        QVERIFY(fixture.listening);
        const QByteArray data = content(400000);
        ServedFile served {data};
        fixture.serve(QStringLiteral("f.bin"), served);
        // The first answer comes slowly, so that the run can be stopped in the middle of it.
        fixture.server.router().on("GET", davRoot + QStringLiteral("f.bin"),
            respond(ServerResponse(200, data).withHeader("ETag", "\"v1\"").trickled(16384, 20)), 1);
        auto item = fixture.downloadItem(QStringLiteral("f.bin"), data, TirvoEnums::TIRVO_INSTRUCTION_SYNC);
        QVERIFY(fixture.write(QStringLiteral("f.bin"), "the user's version", item));

        fixture.abortAfterBytes = 50000;
        fixture.run({item});
        QCOMPARE(fixture.read(QStringLiteral("f.bin")), QByteArray("the user's version"));
        // The temporary file is found through the journal, the same way the next run finds it.
        const auto info = fixture.journal.getDownloadInfo(QStringLiteral("f.bin"));
        QVERIFY(info._valid);
        const QByteArray partial = fixture.read(info._tmpfile);
        QVERIFY(partial.size() >= 50000 && partial.size() < data.size());
        // Whatever amount was written, it must be an unbroken beginning of the content; a gap or a
        // repeat would ruin the resumed file.
        QCOMPARE(partial, data.left(partial.size()));
        QCOMPARE(fixture.entries(), (QStringList {info._tmpfile, QStringLiteral("f.bin")}));

        // The next run asks only for the rest.
        fixture.abortAfterBytes = -1;
        // The first item holds the outcome of the stopped run, so a new one is made. It takes over
        // the earlier size and time of the local file, which is still the one discovery saw.
        auto again = fixture.downloadItem(QStringLiteral("f.bin"), data, TirvoEnums::TIRVO_INSTRUCTION_SYNC);
        again->_previousSize = item->_previousSize;
        again->_previousModtime = item->_previousModtime;
        QCOMPARE(fixture.run({again}), SyncFileItem::Success);
        QCOMPARE(fixture.read(QStringLiteral("f.bin")), data);
        QCOMPARE(fixture.entries(), QStringList {QStringLiteral("f.bin")});
        // The start is taken from the actual size of the partial file, which varies from run to
        // run.
        QCOMPARE(fixture.server.requests().last().header("Range"), "bytes=" + QByteArray::number(partial.size()) + '-');
    }

    void temporaryFileIsRecordedBeforeItExists_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("pieceSize");
        QTest::newRow("one file") << 1 << 0;
        // Downloads in flight together, their answers interleaved: the resume entries of some are
        // committed by commits made for others.
        QTest::newRow("several files at once, in pieces") << 12 << 1000;
    }

    // A run killed at any moment leaves no temporary file that the journal does not name: at every
    // commit (what a kill just before it would leave on disk), each temporary file of the folder is
    // named by a committed resume entry.
    void temporaryFileIsRecordedBeforeItExists()
    {
        QFETCH(int, files);
        QFETCH(int, pieceSize);
        DownloadFixture fixture;
        QVERIFY(fixture.listening);
        SyncFileItemVector items;
        QMap<QString, QByteArray> served;
        for (int number = 0; number < files; ++number) {
            const QString path = QStringLiteral("f%1.bin").arg(number);
            // Each file gets its own seed, so content that ended up in the wrong file fails the
            // comparison at the end.
            const QByteArray data = content(5000, char('a' + number));
            fixture.serve(path, {data, "\"v1\"", {}, true, pieceSize});
            items.append(fixture.downloadItem(path, data));
            served.insert(path, data);
            QVERIFY(!fixture.journal.getDownloadInfo(path)._valid);
        }

        // The hook is a C callback that gets a single pointer, so everything it reads or collects
        // is gathered in this struct. It is filled by position from the three paths below.
        struct CommitWatch
        {
            QString journalPath;
            QString localPath;
            QString copy;
            int commits = 0;
            QStringList unrecorded = {};
        } watch {
            fixture.journal.databaseFilePath(), fixture.localPath, fixture.dir.filePath(QStringLiteral("copy.db"))};
        // SQLite keeps commit hooks per connection, so the hook has to be set on the connection
        // the journal itself writes with.
        sqlite3 *connection = JournalTestAccess::database(fixture.journal).sqliteDb();
        QVERIFY(connection);
        sqlite3_commit_hook(
            connection,
            [](void *context) {
                auto &watch = *static_cast<CommitWatch *>(context);
                ++watch.commits;
                QStringList recorded;
                // The hook must not use the connection that is committing, and that one would also
                // see the changes not yet committed. A copy of the files shows just what is on
                // disk at this moment.
                if (copyJournalFiles(watch.journalPath, watch.copy)) {
                    SqlDatabase committed;
                    if (committed.openOrCreateReadWrite(watch.copy))
                        recorded = JournalTestAccess::allValues(committed, "SELECT tmpfile FROM downloadinfo");
                }
                const QStringList temporaryFiles
                    = QDir(watch.localPath).entryList({QStringLiteral(".*.~*")}, QDir::Files | QDir::Hidden);
                // If the copy could not be made or opened, the list of recorded names is empty and
                // each temporary file counts as unrecorded. A failure of the check itself
                // therefore shows up instead of passing.
                for (const QString &name : temporaryFiles) {
                    if (!recorded.contains(name))
                        watch.unrecorded.append(name);
                }
                // Zero lets the commit go on; any other value would turn it into a rollback.
                return 0;
            },
            &watch);

        const auto status = fixture.run(items);
        // Removed before the first check that may leave the test, because the hook points to a
        // local variable and the journal still commits later.
        sqlite3_commit_hook(connection, nullptr, nullptr);
        QCOMPARE(status, SyncFileItem::Success);
        for (auto it = served.cbegin(); it != served.cend(); ++it)
            QCOMPARE(fixture.read(it.key()), it.value());
        // Without a single commit the list of unrecorded files would be empty for no good reason.
        QVERIFY(watch.commits > 0);
        QCOMPARE(watch.unrecorded, QStringList());
    }

    void freeSpaceMeasuredForManyStarts_data()
    {
        QTest::addColumn<QList<int>>("sizes"); // of the files f0.bin, f1.bin ... started in that order
        QTest::addColumn<qint64>("freeBytes"); // what every measure of the disk finds
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<int>("measures");

        const qint64 limit = freeSpaceLimit();
        // Free space of ten times the margin keeps the disk from being the reason of a new
        // measure; these 12 starts fit within one.
        QTest::newRow("small files, one measure") << QList<int>(12, 1000) << limit * 10 << QStringList() << 1;
        // One start more than a measure serves, with tiny files, so the number of starts alone
        // causes the second measure.
        QTest::newRow("measured again after many starts")
            << QList<int>(BrivelPropagator::downloadsPerFreeSpaceMeasure() + 1, 10) << limit * 10 << QStringList() << 2;
        // The first two fit beside the margin on the first measure; the third would not, so the disk
        // is measured again, allowing for all three: the third is refused, the others arrive.
        QTest::newRow("the file that would cross the margin")
            << QList<int> {1000, 1000, 5000} << limit + 3000 << QStringList {QStringLiteral("f2.bin")} << 2;
    }

    // A download that would leave less than the free-space margin on the local disk is refused
    // before its request; one measure of the disk serves many starts, less what each will write.
    void freeSpaceMeasuredForManyStarts()
    {
        QFETCH(QList<int>, sizes);
        QFETCH(qint64, freeBytes);
        QFETCH(QStringList, refused);
        QFETCH(int, measures);
        DownloadFixture fixture;
        QVERIFY(fixture.listening);
        SyncFileItemVector items;
        for (int number = 0; number < sizes.size(); ++number) {
            const QString path = QStringLiteral("f%1.bin").arg(number);
            // The seed wraps around after 26 files, as a row may have more files than there are
            // letters.
            const QByteArray data = content(sizes.at(number), char('a' + number % 26));
            fixture.serve(path, {data});
            items.append(fixture.downloadItem(path, data));
        }
        int measured = 0;
        // The measure is replaced for this run by one that counts its calls and reports the row's
        // free space for the sync folder, so the result does not depend on the real disk.
        fixture.whileRunning = [&](BrivelPropagator &propagator) {
            propagator.setFreeSpaceMeasure([&](const QString &folder) {
                ++measured;
                return QFileInfo(folder) == QFileInfo(fixture.localPath) ? freeBytes : qint64(-1);
            });
        };
        // Called on the base class, since DownloadFixture::run would overwrite the hook just set.
        fixture.SyncFolder::run(fixture.account, items);
        QCOMPARE(measured, measures);
        QStringList refusedFiles;
        for (const auto &item : std::as_const(items)) {
            // The items are visited in the order they were started, so the refused names can be
            // compared as a list.
            if (item->_status == SyncFileItem::Success) {
                QCOMPARE(fixture.read(item->_file).size(), item->_size);
                continue;
            }
            QCOMPARE(item->_status, SyncFileItem::DetailError);
            QCOMPARE(
                item->errorString(), QStringLiteral("The download would reduce free local disk space below the limit"));
            // A refusal comes before a temporary name is recorded, so no resume entry is left
            // either.
            QCOMPARE(fixture.journal.getDownloadInfo(item->_file)._valid, false);
            refusedFiles.append(item->_file);
        }
        QCOMPARE(refusedFiles, refused);
        // Nothing of a refused download is left: no temporary file.
        QCOMPARE(fixture.entries().size(), sizes.size() - refused.size());
        // Only the accepted files were asked for. A refusal after the request would raise this
        // count.
        QCOMPARE(fixture.requestCount("GET"), sizes.size() - refused.size());
    }

    void completeTemporaryFileIsValidated_data()
    {
        QTest::addColumn<bool>("intact");
        QTest::newRow("intact") << true;
        QTest::newRow("damaged") << false;
    }

    void completeTemporaryFileIsValidated()
    {
        QFETCH(bool, intact);
        DownloadFixture fixture;
        QVERIFY(fixture.listening);
        const QByteArray data = content(3000);
        fixture.serve(QStringLiteral("f.bin"), {data});
        auto item = fixture.downloadItem(QStringLiteral("f.bin"), data, TirvoEnums::TIRVO_INSTRUCTION_SYNC);
        QVERIFY(fixture.write(QStringLiteral("f.bin"), "old", item));
        // An earlier run downloaded everything but did not finish.
        QByteArray left = data;
        if (!intact)
            left[1500] = char(left[1500] ^ 0x55);
        const QString tmpName = QStringLiteral(".f.bin.~abc");
        QVERIFY(fixture.write(tmpName, left));
        QVERIFY(fixture.journal.setDownloadInfo(QStringLiteral("f.bin"), {tmpName, "v1", 0, true}));

        fixture.run({item});
        // Nothing is missing, so no request is sent in either row. What the file is checked
        // against is the checksum known from the item.
        QCOMPARE(fixture.requestCount("GET"), 0);
        if (intact) {
            QCOMPARE(item->_status, SyncFileItem::Success);
            QCOMPARE(fixture.read(QStringLiteral("f.bin")), data);
        } else {
            // The damaged file is removed with this run. Kept, it would be complete in size again
            // next time and fail again; with it gone, the next sync can download anew.
            QCOMPARE(item->_status, SyncFileItem::SoftError);
            QCOMPARE(fixture.read(QStringLiteral("f.bin")), QByteArray("old"));
            QVERIFY(fixture.anotherSyncNeeded);
        }
        QCOMPARE(fixture.entries(), QStringList {QStringLiteral("f.bin")});
    }

    void conflictWithEqualContentNeedsNoCopy_data()
    {
        QTest::addColumn<bool>("withChecksum");
        QTest::newRow("settled by the local checksum") << true;
        QTest::newRow("settled by comparing the download") << false;
    }

    void conflictWithEqualContentNeedsNoCopy()
    {
        QFETCH(bool, withChecksum);
        DownloadFixture fixture;
        QVERIFY(fixture.listening);
        const QByteArray data = content(3000);
        fixture.serve(QStringLiteral("f.bin"), {data});
        auto item = fixture.downloadItem(QStringLiteral("f.bin"), data, TirvoEnums::TIRVO_INSTRUCTION_CONFLICT);
        if (!withChecksum)
            item->_checksumHeader.clear();
        QVERIFY(fixture.write(QStringLiteral("f.bin"), data, item));

        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QCOMPARE(item->_status, SyncFileItem::Success);
        // A matching local checksum saves the whole transfer; otherwise one download is needed,
        // whose bytes are then compared with the local file.
        QCOMPARE(fixture.requestCount("GET"), withChecksum ? 0 : 1);
        QCOMPARE(fixture.entries(), QStringList {QStringLiteral("f.bin")});
        QCOMPARE(fixture.read(QStringLiteral("f.bin")), data);
        QVERIFY(fixture.journal.conflictRecordPaths().isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal.getFileRecord("f.bin", &record));
        // Though nothing was replaced, the record carries the server's tag, so the next run sees a
        // file in sync and not the same conflict again.
        QCOMPARE(record._etag, QByteArray("v1"));
    }

    void conflictKeepsBothVersions()
    {
        DownloadFixture fixture;
        QVERIFY(fixture.listening);
        const QByteArray data = content(3000);
        fixture.serve(QStringLiteral("A/f.bin"), {data});
        auto item = fixture.downloadItem(QStringLiteral("A/f.bin"), data, TirvoEnums::TIRVO_INSTRUCTION_CONFLICT);
        QVERIFY(fixture.write(QStringLiteral("A/f.bin"), "the local edit", item));

        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        // The run as a whole succeeds, while the item's own status tells that a conflict copy was
        // made.
        QCOMPARE(item->_status, SyncFileItem::Conflict);
        QCOMPARE(fixture.read(QStringLiteral("A/f.bin")), data);
        const QStringList names = fixture.entries(QStringLiteral("A"));
        QCOMPARE(names.size(), 2);
        // The copy is whichever of the two names is not the original, so the test does not depend
        // on the sort order.
        const QString copy = names.first() == QLatin1String("f.bin") ? names.last() : names.first();
        QVERIFY2(copy.startsWith(QLatin1String("f (conflicted copy ")), qPrintable(copy));
        QCOMPARE(fixture.read(QStringLiteral("A/") + copy), QByteArray("the local edit"));
        // The record is found under the path of the copy and leads back to the file it was made
        // from.
        const auto record = fixture.journal.conflictRecord(QStringLiteral("A/%1").arg(copy).toUtf8());
        QVERIFY(record.isValid());
        QCOMPARE(record._initialBasePath, QByteArray("A/f.bin"));
    }

    void localFileChangedSinceDiscoveryIsKept_data()
    {
        QTest::addColumn<bool>("seenByDiscovery");
        QTest::addColumn<QByteArray>("saved");
        QTest::addColumn<Save>("save");
        QTest::addColumn<bool>("afterTheLastLook");
        QTest::newRow("changed since discovery")
            << true << QByteArray("written afterwards, longer") << Save::NewTime << false;
        // Written in place with the time put back to the nanosecond: only the status change time tells.
        QTest::newRow("changed since discovery, its size and time kept")
            << true << QByteArray("SEEN BY DISCOVERY") << Save::RewrittenTimeKept << false;
        // Discovery found the place of the new file empty; the file is not looked for before the
        // rename, which replaces nothing.
        QTest::newRow("made at the new file's place since discovery")
            << false << QByteArray("written afterwards, longer") << Save::NewTime << false;
        // Saved in the moment between the last look at the file and the download taking its place.
        QTest::newRow("changed after the last look")
            << true << QByteArray("SEEN BY DISCOVERY") << Save::NewTime << true;
        // Another file moved into place with the old size and time: its inode is what differs,
        // besides the change time.
        QTest::newRow("replaced after the last look, its size and time kept")
            << true << QByteArray("SEEN BY DISCOVERY") << Save::ReplacedTimeKept << true;
    }

    void localFileChangedSinceDiscoveryIsKept()
    {
        QFETCH(bool, seenByDiscovery);
        QFETCH(QByteArray, saved);
        QFETCH(Save, save);
        QFETCH(bool, afterTheLastLook);
        DownloadFixture fixture;
        QVERIFY(fixture.listening);
        const QByteArray data = content(3000);
        fixture.serve(QStringLiteral("f.bin"), {data});
        auto item = fixture.downloadItem(QStringLiteral("f.bin"), data,
            seenByDiscovery ? TirvoEnums::TIRVO_INSTRUCTION_SYNC : TirvoEnums::TIRVO_INSTRUCTION_NEW);
        const QString local = fixture.localPath + QStringLiteral("f.bin");
        if (seenByDiscovery)
            QVERIFY(fixture.write(QStringLiteral("f.bin"), "seen by discovery", item));
        // Does the user's saving as the row asks and returns whether it worked. Both rows that
        // keep the time pass the nanosecond value read just before; the other one adds a second.
        const auto userSaves = [&] {
            const qint64 time = modificationTimeNsec(local);
            switch (save) {
            case Save::NewTime:
                return rewriteFile(local, saved, time + nsecPerSec);
            case Save::RewrittenTimeKept:
                return rewriteFile(local, saved, time);
            case Save::ReplacedTimeKept:
                return replaceFile(local, saved, time, fixture.dir.filePath(QStringLiteral("scratch")));
            }
            // Reached only for a value outside the enum; the false then fails the check after the
            // run.
            return false;
        };
        bool saves = false;
        if (afterTheLastLook) {
            // The hook is called for every path about to change, so it acts on the target alone,
            // and once, lest a second call save again over what is being tested.
            fixture.aboutToChange = [&](const QString &fileName) {
                if (fileName == local && !saves)
                    saves = userSaves();
            };
        } else {
            // The user saves before the download ends.
            saves = userSaves();
        }

        fixture.run({item});
        // Also shows that the hook was reached at all. Without it the late rows could end without
        // any change having been made.
        QVERIFY(saves);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->errorString(), QStringLiteral("File has changed since discovery"));
        QVERIFY(fixture.anotherSyncNeeded);
        QCOMPARE(fixture.read(QStringLiteral("f.bin")), saved);
        const auto info = fixture.journal.getDownloadInfo(QStringLiteral("f.bin"));
        QVERIFY(info._valid);
        // The finished download is kept with its resume entry. completeTemporaryFileIsValidated
        // shows that such a file can be put in place without another request.
        QCOMPARE(fixture.read(info._tmpfile), data);
    }

    // A new small file goes into place on the worker that wrote it, after the job's decisions: what
    // changes in the moment between them and the rename is found by the worker's own look right
    // before the rename, and nothing goes through a link, into a moved folder or over a file there.
    // A larger file, written by its path as its body arrives, is looked at by the job: its temporary
    // file goes from the folder it was made in as well, which no later run would look in.
    void lastChangeBeforeTheRename_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const int small = 3000;
        // Larger than what counts as a small file, which takes the row through the other way of
        // writing.
        const int streamed = int(BrivelPropagator::smallFileSize()) + 30000;
        // A link in place of the folder is a normal error, the other changes are soft errors. The
        // text is matched in part only, as it may contain paths.
        QTest::newRow("folder swapped for a link") << QStringLiteral("link") << small << int(SyncFileItem::NormalError)
                                                   << QStringLiteral("is no longer a folder");
        QTest::newRow("folder moved away") << QStringLiteral("move") << small << int(SyncFileItem::SoftError)
                                           << QStringLiteral("moved before the download");
        QTest::newRow("temporary file rewritten") << QStringLiteral("rewrite") << small << int(SyncFileItem::SoftError)
                                                  << QStringLiteral("changed before it was moved into place");
        QTest::newRow("file made at the place") << QStringLiteral("make") << small << int(SyncFileItem::SoftError)
                                                << QStringLiteral("File has changed since discovery");
        // The larger file goes through other checks, so the moved folder is reported here with the
        // system's text for a missing path.
        QTest::newRow("larger file, folder swapped for a link")
            << QStringLiteral("link") << streamed << int(SyncFileItem::NormalError)
            << QStringLiteral("is no longer a folder");
        QTest::newRow("larger file, folder moved away")
            << QStringLiteral("move") << streamed << int(SyncFileItem::SoftError)
            << QStringLiteral("No such file or directory");
    }

    void lastChangeBeforeTheRename()
    {
        QFETCH(QString, change);
        QFETCH(int, size);
        QFETCH(int, status);
        QFETCH(QString, error);
        DownloadFixture fixture;
        QVERIFY(fixture.listening);
        const QByteArray data = content(size);
        fixture.serve(QStringLiteral("A/f.bin"), {data});
        auto item = fixture.downloadItem(QStringLiteral("A/f.bin"), data);
        QDir(fixture.localPath).mkdir(QStringLiteral("A"));
        const QString folder = fixture.localPath + QStringLiteral("A");
        // Both lie beside the sync folder: one receives the folder that is moved away, the other
        // is where the link would lead the download.
        const QString moved = fixture.dir.filePath(QStringLiteral("moved"));
        const QString outside = fixture.dir.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        const QByteArray users = "the user's";
        QString tmpName;
        bool changed = false;
        // Acts once and on the target only. The temporary file and other paths are announced
        // through the same signal and must not trigger the change.
        fixture.aboutToChange = [&](const QString &fileName) {
            if (fileName != folder + QStringLiteral("/f.bin") || changed)
                return;
            // The temporary name is chosen during the run, so this is the moment to read it; the
            // checks after the run need it as well.
            tmpName = fixture.journal.getDownloadInfo(QStringLiteral("A/f.bin"))._tmpfile;
            if (change == QLatin1String("link") || change == QLatin1String("move"))
                changed
                    = QFile::rename(folder, moved) && (change == QLatin1String("move") || QFile::link(outside, folder));
            else
                changed = fixture.write(change == QLatin1String("make") ? QStringLiteral("A/f.bin") : tmpName, users);
        };

        fixture.run({item});
        QVERIFY(changed);
        QCOMPARE(int(item->_status), status);
        QVERIFY2(item->errorString().contains(error), qPrintable(item->errorString()));
        SyncJournalFileRecord record;
        // getFileRecord returns whether the lookup worked, not whether there was a record; that is
        // what isValid tells.
        QVERIFY(fixture.journal.getFileRecord("A/f.bin", &record));
        QVERIFY(!record.isValid());
        // Anything here would have been written through the link, outside the sync folder.
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        if (change == QLatin1String("link") || change == QLatin1String("move")) {
            // The temporary file goes from the folder it was made in, with its resume entry.
            QCOMPARE(QDir(moved).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
            QVERIFY(!fixture.journal.getDownloadInfo(QStringLiteral("A/f.bin"))._valid);
            return;
        }
        // What is there stays as it is, the temporary file named by its resume entry.
        const bool made = change == QLatin1String("make");
        // With a file made at the place there are two, that file and the temporary one; in the
        // other case only the rewritten temporary file is left.
        QCOMPARE(fixture.entries(QStringLiteral("A")).size(), made ? 2 : 1);
        if (made)
            QCOMPARE(fixture.read(QStringLiteral("A/f.bin")), users);
        // For "make" the temporary file still holds the download; for "rewrite" it holds the
        // foreign bytes, which are neither placed nor deleted.
        QCOMPARE(fixture.read(tmpName), made ? data : users);
        QCOMPARE(fixture.journal.getDownloadInfo(QStringLiteral("A/f.bin"))._tmpfile, tmpName);
    }

    // However deep its folder, a larger file's temporary file goes from the folder it was made in
    // when that folder moves away before the rename, and its resume entry with it.
    void deepFolderMovedAwayBeforeTheRename()
    {
        DownloadFixture fixture;
        QVERIFY(fixture.listening);
        // Paths this long cannot be removed by an ordinary path-based deletion. The guard is
        // declared after the fixture, so it runs before the fixture is destroyed, and also when a
        // check leaves the test early.
        const auto removeTree = qScopeGuard([&] { QVERIFY(TestHelpers::removeDeepContents(fixture.localPath)); });
        const QString kept = TestHelpers::makeDeepTree(fixture.localPath, PATH_MAX + 100, "kept", "kept");
        QVERIFY(!kept.isEmpty());
        // The returned path names the file at the bottom, relative to the sync folder; dropping
        // its last part gives the deepest folder.
        const QString folder = kept.section(u'/', 0, -2);
        const QString file = folder + QStringLiteral("/f.bin");
        // Confirms the precondition: a path beyond PATH_MAX is refused by system calls, so code
        // working with whole paths would fail here.
        QVERIFY(QFile::encodeName(fixture.localPath + file).size() > PATH_MAX);
        const QByteArray data = content(int(BrivelPropagator::smallFileSize()) + 30000);
        fixture.serve(file, {data});
        auto item = fixture.downloadItem(file, data);
        bool moved = false;
        fixture.aboutToChange = [&](const QString &fileName) {
            // Only the target's path ends this way, as a temporary name has more behind it.
            if (moved || !fileName.endsWith(QStringLiteral("/f.bin")))
                return;
            // Opens the folder above the deepest one and moves its child by descriptor and name,
            // because the whole path would be too long for a plain rename.
            const int parent = TestHelpers::openDeepFolder(fixture.localPath, folder.section(u'/', 0, -2));
            const int outside
                = ::open(QFile::encodeName(fixture.dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            moved = parent >= 0 && outside >= 0
                && ::renameat(parent, QFile::encodeName(folder.section(u'/', -1)).constData(), outside, "moved") == 0;
            // Closes whichever of the two was opened, also when the other failed.
            for (const int fd : {parent, outside}) {
                if (fd >= 0)
                    ::close(fd);
            }
        };

        fixture.run({item});
        QVERIFY(moved);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal.getFileRecord(file.toUtf8(), &record));
        QVERIFY(!record.isValid());
        // The file that was in the folder from the start is the only thing left in it, so the
        // temporary file was removed although the folder had moved.
        QCOMPARE(QDir(fixture.dir.filePath(QStringLiteral("moved")))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList {QStringLiteral("kept")});
        QVERIFY(!fixture.journal.getDownloadInfo(file)._valid);
    }

    void folderInTheWayOfTheFile_data()
    {
        QTest::addColumn<QString>("localChange");
        QTest::addColumn<bool>("givesWay");
        QTest::newRow("as the last sync left it") << QString() << true;
        // In each of the following rows the folder holds something that may not be on the server,
        // or that cannot be told from it, and so must not be deleted.
        QTest::newRow("a file changed") << QStringLiteral("changed") << false;
        QTest::newRow("a file rewritten, its size and time kept") << QStringLiteral("rewritten") << false;
        QTest::newRow("a file the journal does not know") << QStringLiteral("new") << false;
        QTest::newRow("changed after discovery began") << QStringLiteral("late") << false;
    }

    void folderInTheWayOfTheFile()
    {
        // The server replaced the synced folder g by a file.
        QFETCH(QString, localChange);
        QFETCH(bool, givesWay);
        DownloadFixture fixture;
        QVERIFY(fixture.listening);
        const QByteArray data = content(3000);
        fixture.serve(QStringLiteral("g"), {data});
        const QStringList files = {QStringLiteral("g/h.txt"), QStringLiteral("g/sub/i.txt")};
        for (const QString &path : files) {
            // The content of each file is its own path, so the checks can tell from the bytes
            // which file they are reading.
            QVERIFY(fixture.write(path, path.toUtf8()));
            SyncJournalFileRecord record = makeRecord(path.toUtf8());
            // The records are taken from the real files, down to inode and change time. Any field
            // that did not fit would make the file look changed, and the first row would end with
            // a conflict copy.
            const auto look = FileSystem::regularFileStat(fixture.localPath + path);
            QVERIFY(look);
            record._fileSize = look->size;
            record._modtime = look->modTime;
            record._inode = look->inode;
            record._modtimeNsec = look->modTimeNsec;
            record._changeTimeNsec = look->changeTimeNsec;
            QVERIFY(fixture.journal.setFileRecord(record));
        }
        // The folders need records as well, to count as known to the journal.
        for (const char *path : {"g", "g/sub"})
            QVERIFY(fixture.journal.setFileRecord(makeRecord(path, TirvoEnums::ItemTypeDirectory)));
        if (localChange == QLatin1String("changed"))
            QVERIFY(fixture.write(QStringLiteral("g/h.txt"), "edited here"));
        else if (localChange == QLatin1String("rewritten"))
            QVERIFY(rewriteFile(fixture.localPath + QStringLiteral("g/h.txt"), "G/H.TXT",
                modificationTimeNsec(fixture.localPath + QStringLiteral("g/h.txt"))));
        else if (localChange == QLatin1String("new"))
            QVERIFY(fixture.write(QStringLiteral("g/new.txt"), "new here"));
        else if (localChange == QLatin1String("late"))
            fixture.discoveryStartTime = QDateTime::currentDateTimeUtc().addSecs(-3600);

        // Discovery saw the server's deletion of what the folder held.
        auto item = fixture.downloadItem(QStringLiteral("g"), data, TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE);
        // The run succeeds in each row; whether the folder is deleted or kept as a copy shows only
        // on disk.
        QCOMPARE(fixture.run({item, removal(QStringLiteral("g/h.txt"), SyncFileItem::Down),
                     removal(QStringLiteral("g/sub"), SyncFileItem::Down, TirvoEnums::ItemTypeDirectory),
                     removal(QStringLiteral("g/sub/i.txt"), SyncFileItem::Down)}),
            SyncFileItem::Success);
        QCOMPARE(fixture.read(QStringLiteral("g")), data);
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal.getFileRecord("g", &record));
        // The folder's record gives way to one for the file of the same name.
        QCOMPARE(record._type, TirvoEnums::ItemTypeFile);
        QCOMPARE(record._etag, QByteArray("v1"));

        const QStringList names = fixture.entries();
        if (givesWay) {
            QCOMPARE(names, QStringList {QStringLiteral("g")});
            // The records of what was inside have to go as well, or the journal would name paths
            // below something that is now a file.
            for (const char *path : {"g/h.txt", "g/sub", "g/sub/i.txt"}) {
                QVERIFY(fixture.journal.getFileRecord(path, &record));
                QVERIFY2(!record.isValid(), path);
            }
            return;
        }
        // Nothing of the folder is lost: it is kept whole as a conflict copy.
        QCOMPARE(names.size(), 2);
        const QString copy = names.first() == QLatin1String("g") ? names.last() : names.first();
        QVERIFY2(copy.startsWith(QLatin1String("g (conflicted copy ")), qPrintable(copy));
        // The file deeper down was not touched in any row; it has to be in the copy all the same.
        QCOMPARE(fixture.read(copy + QStringLiteral("/sub/i.txt")), QByteArray("g/sub/i.txt"));
        // In the remaining two rows h.txt itself was left alone and still holds its first content.
        const QByteArray kept = localChange == QLatin1String("changed") ? QByteArray("edited here")
            : localChange == QLatin1String("rewritten")                 ? QByteArray("G/H.TXT")
                                                                        : QByteArray("g/h.txt");
        QCOMPARE(fixture.read(copy + QStringLiteral("/h.txt")), kept);
        // The file unknown to the journal has no record that would mark it as worth keeping; it
        // survives because the whole folder is moved.
        if (localChange == QLatin1String("new"))
            QCOMPARE(fixture.read(copy + QStringLiteral("/new.txt")), QByteArray("new here"));
    }

    void failedRequests_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<bool>("resuming");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("partialFileKept");

        // For 404 and 416 the partial file is of no more use: the file is gone, or the range does
        // not fit. With 423 and 500 the same request may succeed later, so the partial file stays.
        QTest::newRow("deleted on the server") << 404 << true << int(SyncFileItem::SoftError) << false;
        QTest::newRow("range refused") << 416 << true << int(SyncFileItem::SoftError) << false;
        QTest::newRow("locked") << 423 << true << int(SyncFileItem::FileLocked) << true;
        QTest::newRow("server error") << 500 << true << int(SyncFileItem::NormalError) << true;
        // The same server error without an earlier partial file: an empty temporary file has
        // nothing to resume and is not kept.
        QTest::newRow("server error, nothing downloaded yet")
            << 500 << false << int(SyncFileItem::NormalError) << false;
    }

    void failedRequests()
    {
        QFETCH(int, httpStatus);
        QFETCH(bool, resuming);
        QFETCH(int, status);
        QFETCH(bool, partialFileKept);

        DownloadFixture fixture;
        QVERIFY(fixture.listening);
        fixture.server.router().on("GET", davRoot + QStringLiteral("f.bin"), respond(ServerResponse(httpStatus)));
        const QByteArray data = content(3000);
        auto item = fixture.downloadItem(QStringLiteral("f.bin"), data);
        const QString tmpName = QStringLiteral(".f.bin.~1");
        if (resuming) {
            // A third of the content with a matching tag, which makes the request a resuming one.
            QVERIFY(fixture.write(tmpName, data.left(1000)));
            QVERIFY(fixture.journal.setDownloadInfo(QStringLiteral("f.bin"), {tmpName, "v1", 0, true}));
        }

        fixture.run({item});
        QCOMPARE(int(item->_status), status);
        QCOMPARE(int(item->_httpErrorCode), httpStatus);
        QVERIFY(!item->errorString().isEmpty());
        // The entry and the file stay or go together. An entry alone would name a missing file,
        // and a file alone would not be found again.
        QCOMPARE(fixture.journal.getDownloadInfo(QStringLiteral("f.bin"))._valid, partialFileKept);
        QCOMPARE(fixture.entries().size(), partialFileKept ? 1 : 0);
        if (httpStatus == 404)
            QCOMPARE(item->errorString(), QStringLiteral("File was deleted from server"));
    }

    // A download that cannot be written in full fails the item: the local file stays as it was,
    // the temporary file goes with its resume entry, and nothing is recorded as synced.
    void unwritableDownloadIsDiscarded_data()
    {
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("resuming");

        QTest::newRow("new file") << false << false;
        QTest::newRow("changed file") << true << false;
        // Even bytes from an earlier run are dropped when the rest cannot be written.
        QTest::newRow("resumed download") << true << true;
    }

    void unwritableDownloadIsDiscarded()
    {
        QFETCH(bool, changed);
        QFETCH(bool, resuming);

        DownloadFixture fixture;
        QVERIFY(fixture.listening);
        // At 3 MiB the body exceeds the 2 MiB limit set below, so writing fails after part of it
        // is on disk.
        const QByteArray data = content(3 * 1024 * 1024);
        fixture.serve(QStringLiteral("f.bin"), {data});
        auto item = fixture.downloadItem(QStringLiteral("f.bin"), data,
            changed ? TirvoEnums::TIRVO_INSTRUCTION_SYNC : TirvoEnums::TIRVO_INSTRUCTION_NEW);
        if (changed)
            QVERIFY(fixture.write(QStringLiteral("f.bin"), "the old version", item));
        const QString tmpName = QStringLiteral(".f.bin.~1");
        if (resuming) {
            QVERIFY(fixture.write(tmpName, data.left(1000)));
            QVERIFY(fixture.journal.setDownloadInfo(QStringLiteral("f.bin"), {tmpName, "v1", 0, true}));
        }

        {
            // Room enough for the journal.
            const FileSizeLimit limit(2 * 1024 * 1024);
            QVERIFY(limit.isActive());
            // The limit applies to every file the process writes, not to the download alone, and
            // ends with this block, before the checks.
            fixture.run({item});
        }
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        // The system's own text for EFBIG, which shows that the cause of the failed write reaches
        // the item.
        QCOMPARE(item->errorString(), QStringLiteral("File too large"));
        QCOMPARE(fixture.entries(), changed ? QStringList {QStringLiteral("f.bin")} : QStringList());
        if (changed)
            QCOMPARE(fixture.read(QStringLiteral("f.bin")), QByteArray("the old version"));
        QVERIFY(!fixture.journal.getDownloadInfo(QStringLiteral("f.bin"))._valid);
        SyncJournalFileRecord record;
        QVERIFY(fixture.journal.getFileRecord("f.bin", &record));
        QVERIFY(!record.isValid());
    }

    void virtualFiles_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("placeholder of a new file") << int(TirvoEnums::ItemTypeVirtualFile);
        QTest::newRow("hydration") << int(TirvoEnums::ItemTypeVirtualFileDownload);
        QTest::newRow("dehydration") << int(TirvoEnums::ItemTypeVirtualFileDehydration);
    }

    void virtualFiles()
    {
        QFETCH(int, type);
        DownloadFixture fixture;
        QVERIFY(fixture.listening);
        // Replaces the plugin search path by the build's own directory, so no installed plugin can
        // be picked up.
        QCoreApplication::setLibraryPaths({QStringLiteral(VFS_SUFFIX_PLUGIN_DIR)});
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Created VFS instance from plugin")));
        // The shared pointer takes over the object that release() hands out; the run options get a
        // second reference to it below.
        QSharedPointer<Vfs> vfs(createVfsFromPlugin(Vfs::WithSuffix).release());
        QVERIFY(vfs);
        VfsSetupParams params;
        params.localRootPath = fixture.localPath;
        params.journal = &fixture.journal;
        // The root path and the journal are handed over with start(), so it comes before the run
        // makes use of the object.
        vfs->start(params);
        fixture.options._vfs = vfs;
        const QString suffix = vfs->fileSuffix();
        const QString placeholder = QStringLiteral("f.bin") + suffix;

        const QByteArray data = content(3000);
        fixture.serve(QStringLiteral("f.bin"), {data});
        auto item = fixture.downloadItem(QStringLiteral("f.bin"), data, TirvoEnums::TIRVO_INSTRUCTION_SYNC);
        item->_type = TirvoEnums::ItemType(type);
        // The placeholder is created under the name with the suffix, so the item carries it from
        // the start, unlike the two other kinds, which keep f.bin as the item's path.
        if (item->_type == TirvoEnums::ItemTypeVirtualFile) {
            item->_file = placeholder;
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW;
        } else if (item->_type == TirvoEnums::ItemTypeVirtualFileDownload) {
            // The placeholder exists locally with a virtual-file record, the state before
            // hydration. Its tag v0 is older than the item's, and the pin is set on the
            // placeholder's path.
            QVERIFY(fixture.write(placeholder, " "));
            SyncJournalFileRecord record;
            record._path = placeholder.toUtf8();
            record._type = TirvoEnums::ItemTypeVirtualFile;
            record._etag = "v0";
            record._modtime = serverModtime;
            QVERIFY(fixture.journal.setFileRecord(record));
            QVERIFY(fixture.journal.internalPinStates().setForPath(placeholder.toUtf8(), PinState::AlwaysLocal));
        } else {
            // The local file is the synced version: it gives way to a placeholder.
            QVERIFY(fixture.write(QStringLiteral("f.bin"), data, item));
            SyncJournalFileRecord record;
            record._path = "f.bin";
            record._type = TirvoEnums::ItemTypeFile;
            record._etag = "v1";
            record._fileSize = data.size();
            record._modtime = item->_previousModtime;
            QVERIFY(fixture.journal.setFileRecord(record));
            // Dehydration goes from the real name to the one with the suffix, so the item holds
            // both.
            item->_originalFile = QStringLiteral("f.bin");
            item->setRenameTarget(placeholder);
        }

        QCOMPARE(fixture.run({item}), SyncFileItem::Success);
        QCOMPARE(item->_status, SyncFileItem::Success);
        SyncJournalFileRecord record;
        if (item->_type == TirvoEnums::ItemTypeVirtualFileDownload) {
            // Hydration is the only one of the three that needs content from the server; the
            // others have to do without a request.
            QCOMPARE(fixture.requestCount("GET"), 1);
            QCOMPARE(fixture.entries(), QStringList {QStringLiteral("f.bin")});
            QCOMPARE(fixture.read(QStringLiteral("f.bin")), data);
            // The record moves with the name: the placeholder's is gone and the real file has one.
            // Both remaining would describe the same file twice.
            QVERIFY(fixture.journal.getFileRecord(placeholder.toUtf8(), &record));
            QVERIFY(!record.isValid());
            QVERIFY(fixture.journal.getFileRecord("f.bin", &record));
            QVERIFY(record.isValid());
            // The user's choice for the placeholder stays with the file.
            const auto pin = fixture.journal.internalPinStates().rawForPath("f.bin");
            // Checked before it is read, since the pin state may be missing for the path.
            QVERIFY(pin);
            QCOMPARE(*pin, PinState::AlwaysLocal);
        } else {
            QCOMPARE(fixture.requestCount("GET"), 0);
            QCOMPARE(fixture.entries(), QStringList {placeholder});
            QVERIFY(fixture.journal.getFileRecord(placeholder.toUtf8(), &record));
            QVERIFY(record.isVirtualFile());
        }
    }

    void serverPathsStayInsideTheSyncFolder_data()
    {
        QTest::addColumn<QString>("path");
        // Joined to the sync folder this path lands beside it, where the test looks afterwards.
        QTest::newRow("parent") << "../outside.bin";
        // Starts inside the folder and leaves it by the second "..", so a look at the first
        // segment alone would not notice.
        QTest::newRow("deeper parent") << "A/../../outside.bin";
        // Stays inside, but an empty segment is not a valid part of a server path, so it is
        // refused as well.
        QTest::newRow("empty segment") << "A//f.bin";
    }

    void serverPathsStayInsideTheSyncFolder()
    {
        QFETCH(QString, path);
        DownloadFixture fixture;
        QVERIFY(fixture.listening);
        // Answers every request with content, so that a path let through would really produce a
        // file instead of failing for lack of an answer.
        fixture.server.router().onAny(respond(ServerResponse(200, "evil").withHeader("ETag", "\"v1\"")));
        auto item = fixture.downloadItem(path, "evil");

        fixture.run({item});
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        // The path is refused before a request is made, so neither the server nor the disk sees
        // it.
        QCOMPARE(fixture.requestCount("GET"), 0);
        QVERIFY(!QFileInfo::exists(fixture.dir.filePath(QStringLiteral("outside.bin"))));
        QVERIFY(fixture.entries().isEmpty());
    }
};

// Needs no GUI, but an application with an event loop: the test server and the client both run on
// it.
QTEST_GUILESS_MAIN(TestPropagateDownload)
#include "testpropagatedownload.moc"
