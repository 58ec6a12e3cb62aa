// The metadata handler of an encrypted folder against the test server: the order of its requests,
// what it reports, the lock it leaves or releases, nested folders reading with the keys of their
// top-level folder, and documents refused because they do not continue what was accepted before.
#include "e2ee/encryptedfoldermetadatahandler.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/foldermetadata.h"
#include "e2eefoldertesthelpers.h"
#include "jobs/dav/davxml.h"
#include "syncjournaldb.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

using Handler = EncryptedFolderMetadataHandler;

// Each case builds one or more handlers on the account and journal of a server model made afresh
// in init, drives them through the fetch and upload helpers, and then compares three places: the
// handler, the folder as the server holds it, and the journal. The helpers turn the handler's
// signals into a pair of code and message, so a case reads as a sequence of steps. Handlers share
// no state but the server and the journal, so a second handler stands for a later job or another
// writer. Every upload here follows a fetch on the same handler, which sets up the metadata to be
// written.
class TestEncryptedFolderMetadataHandler : public QObject
{
    Q_OBJECT

    std::unique_ptr<E2eeFolderServer> _s;

    /// The requests the handler sent, as "METHOD resource": the WebDAV path relative to the user's
    /// files, or the end-to-end resource with the folder's id written as the path.
    QStringList requestLog() const
    {
        // Covers everything sent since the server model was made or since the last clearRequests,
        // from all handlers of the case, in the order of arrival. Cases that care about one step
        // clear the requests just before it.
        QStringList lines;
        for (const ServerRequest &request : _s->dav.server.requests()) {
            QString resource = request.path;
            // Both kinds of path are cut by position. The WebDAV root goes together with the slash
            // after it, leaving "enc". Of an end-to-end path the first seven fields go, the first
            // being the empty one before the leading slash: "/a/b/c/d/e/f/meta-data/17" becomes
            // "meta-data/17". An API path with another number of segments would need another
            // index.
            if (resource.startsWith(DavServer::davRoot))
                resource = resource.mid(DavServer::davRoot.size() + 1);
            else
                resource = resource.section(QLatin1Char('/'), 7);
            lines.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + resource);
        }
        return lines;
    }

    // For a top-level folder both arguments are the same path; a nested one passes its own path
    // and that of the folder holding the keys, such as "enc/sub" and "enc". The handler is given a
    // plain pointer to the fixture's journal, so it has to be gone before cleanup resets the
    // fixture.
    std::unique_ptr<Handler> makeHandler(const QString &folder, const QString &topLevelFolder)
    {
        return std::make_unique<Handler>(
            _s->account(), folder, QStringLiteral("/"), &_s->journal.journal, topLevelFolder);
    }

    /// Fetches with the handler; the code and message of fetchFinished.
    static std::pair<int, QString> fetch(Handler &handler, Handler::FetchMode mode)
    {
        // The spy has to exist before the call, or a signal sent early would be lost.
        QSignalSpy finished(&handler, &Handler::fetchFinished);
        handler.fetchMetadata(mode);
        // The wait succeeds only for a signal that arrives while it runs. A fetch that ends inside
        // fetchMetadata would therefore give -2 here, which is why the case for refused fetches
        // uses a spy of its own. The value -2 means that no signal came and stays distinct from
        // the handler's own -1.
        if (!finished.wait(TestTimeouts::wait))
            return {-2, QString()};
        return {finished.first().at(0).toInt(), finished.first().at(1).toString()};
    }

    /// Uploads with the handler; the code and message of uploadFinished, which must come once.
    static std::pair<int, QString> upload(Handler &handler, Handler::UploadMode mode)
    {
        // Unlike in fetch, the spy is looked at before waiting, because the refusal at the largest
        // counter reports from within uploadMetadata and a wait begun afterwards would miss it.
        QSignalSpy finished(&handler, &Handler::uploadFinished);
        handler.uploadMetadata(mode);
        // An upload refused before any request ends at once.
        if (finished.isEmpty() && !finished.wait(TestTimeouts::wait))
            return {-2, QString()};
        return {finished.first().at(0).toInt(), finished.first().at(1).toString()};
    }

    /// A new top-level folder's metadata stored on the server with one file.
    void storeNewFolder(const QString &folder)
    {
        // A folder without metadata can be fetched only in the mode that allows this; the handler
        // then offers fresh metadata to fill.
        auto handler = makeHandler(folder, folder);
        QCOMPARE(fetch(*handler, Handler::FetchMode::AllowEmptyMetadata).first, 200);
        // The entry exists in the metadata alone: no blob named with 32 times "a" is put on the
        // server, as neither the upload nor a later fetch asks for one. Key, initialization vector
        // and tag are fillers of 16 bytes.
        QVERIFY(handler->folderMetadata()->addEncryptedFile(
            {QByteArray(16, 'k'), "text/plain", QByteArray(16, 'i'), QByteArray(16, 't'), QString(32, 'a'), "a.txt"}));
        // Afterwards the server holds a document with counter 1 and one file, the folder is
        // unlocked, and the journal remembers counter 1. The cases about replay, locks and
        // conflicts count on from there.
        QCOMPARE(upload(*handler, Handler::UploadMode::DoNotKeepLock).first, 200);
    }

private Q_SLOTS:
    // Runs before every test function and every data row, so no counter, lock token, injected
    // fault or remembered trust passes from one case to the next.
    void init()
    {
        _s = std::make_unique<E2eeFolderServer>();
        QVERIFY(_s->dav.listening);
        // Both folders exist on the server without metadata, so a plain request for it is answered
        // with 404 until a case stores some.
        _s->dav.tree.addFolder(QStringLiteral("enc"));
        _s->dav.tree.addFolder(QStringLiteral("enc/sub"));
    }

    void cleanup() { _s.reset(); }

    // Follows a folder from its first document to its first update, checking the requests, the
    // order of the signals and what the journal keeps after each.
    void newFolderThenUpdate()
    {
        const QString id = QString::fromLatin1(_s->fileIdOf(QStringLiteral("enc")));
        auto handler = makeHandler(QStringLiteral("enc"), QStringLiteral("enc"));
        QCOMPARE(fetch(*handler, Handler::FetchMode::AllowEmptyMetadata).first, 200);
        QCOMPARE(handler->folderId(), id.toLatin1());
        QVERIFY(handler->folderMetadata()->isRootEncryptedFolder());

        // Connected before the upload so that the order in which the two signals arrive can be
        // recorded.
        QSignalSpy unlocked(handler.get(), &Handler::folderUnlocked);
        QStringList order;
        // The state is read inside the slot because it is that moment which counts: when
        // folderUnlocked is sent, the lock is already given up but the unlock still counts as
        // running. A slot that starts the next job from this signal meets exactly this state.
        connect(handler.get(), &Handler::folderUnlocked, this, [&order, &handler](const QByteArray &, int status) {
            order.append(QStringLiteral("unlocked %1 running %2 locked %3")
                             .arg(status)
                             .arg(handler->isUnlockRunning())
                             .arg(handler->isFolderLocked()));
        });
        connect(handler.get(), &Handler::uploadFinished, this,
            [&order](int code) { order.append(QStringLiteral("upload %1").arg(code)); });
        QCOMPARE(upload(*handler, Handler::UploadMode::DoNotKeepLock), std::make_pair(200, QString()));
        QCOMPARE(order, (QStringList {"unlocked 200 running 1 locked 0", "upload 200"}));
        QVERIFY(!handler->isFolderLocked());
        // The first two requests come from the fetch, the rest from the upload. A folder without a
        // document gets its first one by POST, while the update further down uses PUT.
        QCOMPARE(requestLog(),
            (QStringList {"PROPFIND enc", "GET meta-data/" + id, "POST lock/" + id, "POST meta-data/" + id,
                "DELETE lock/" + id}));
        QVERIFY(!_s->folder("enc").metadata.isEmpty());
        QVERIFY(!_s->folder("enc").signature.isEmpty());
        QCOMPARE(_s->folder("enc").counter, 1U);
        // The journal holds the token for as long as the lock is held; one left here would make
        // later reads treat the folder as still locked.
        QVERIFY(_s->journal.journal.e2EeLockedFolder(id.toLatin1()).isEmpty());

        // A second job reads what was stored and updates it under the next counter.
        _s->dav.server.clearRequests();
        auto second = makeHandler(QStringLiteral("enc"), QStringLiteral("enc"));
        QCOMPARE(fetch(*second, Handler::FetchMode::NonEmptyMetadata).first, 200);
        QVERIFY(second->folderMetadata()->addEncryptedFile(
            {QByteArray(16, 'k'), "text/plain", QByteArray(16, 'i'), QByteArray(16, 't'), QString(32, 'b'), "b.txt"}));
        QCOMPARE(upload(*second, Handler::UploadMode::DoNotKeepLock).first, 200);
        // Under the lock the document is checked to be still the one read before it is replaced.
        QCOMPARE(requestLog(),
            (QStringList {"PROPFIND enc", "GET meta-data/" + id, "POST lock/" + id, "GET meta-data/" + id,
                "PUT meta-data/" + id, "DELETE lock/" + id}));
        QCOMPARE(_s->folder("enc").counter, 2U);

        // What later fetches are measured against: the last accepted counter, the users and the
        // format of the document. The counter follows the stores one by one, 1 for the new
        // document and 2 for the update.
        EncryptedFolderTrust trust;
        QVERIFY(_s->journal.journal.getE2EeFolderTrust(id.toLatin1(), &trust));
        QCOMPARE(trust.counter, 2U);
        QCOMPARE(trust.userIds, QSet<QString> {QStringLiteral("alice")});
        QCOMPARE(trust.encryptionStatus, EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);
    }

    // The same missing document is an error or a new folder depending on the mode, while a server
    // error stays an error even where empty metadata is allowed. Otherwise a passing fault could
    // make an existing folder look new.
    void fetchFailures_data()
    {
        QTest::addColumn<Handler::FetchMode>("mode");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code");
        QTest::newRow("missing metadata, none allowed") << Handler::FetchMode::NonEmptyMetadata << 404 << 404;
        QTest::newRow("server error, empty allowed") << Handler::FetchMode::AllowEmptyMetadata << 500 << 500;
    }

    void fetchFailures()
    {
        QFETCH(Handler::FetchMode, mode);
        QFETCH(int, status);
        QFETCH(int, code);
        // The 404 row needs no injected fault, since the folder has no metadata yet and the model
        // answers with 404 by itself.
        if (status != 404)
            _s->fail("GET", QStringLiteral("meta-data/*"), status);
        auto handler = makeHandler(QStringLiteral("enc"), QStringLiteral("enc"));
        QCOMPARE(fetch(*handler, mode), std::make_pair(code, QStringLiteral("Error fetching metadata.")));
        QVERIFY(!handler->folderMetadata());
    }

    void fetchRefusedBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("remoteRoot");
        QTest::addColumn<QString>("rootPath");
        QTest::newRow("empty top-level path") << "/"
                                              << "";
        QTest::newRow("folder outside the sync root") << "/other"
                                                      << "/";
    }

    // Paths that cannot be resolved have to be turned down locally, before the listing of the
    // folder is requested.
    void fetchRefusedBeforeAnyRequest()
    {
        QFETCH(QString, remoteRoot);
        QFETCH(QString, rootPath);
        Handler handler(_s->account(), QStringLiteral("enc"), remoteRoot, &_s->journal.journal, QStringLiteral("enc"));
        QSignalSpy finished(&handler, &Handler::fetchFinished);
        handler.fetchMetadata(RootEncryptedFolderInfo(rootPath, {}, {}, {}, 0));
        // There is no wait in between: the signal has been sent by the time fetchMetadata returns.
        // A refusal that came later through the event loop would fail this check.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(0).toInt(), -1);
        QVERIFY(_s->dav.server.requests().isEmpty());
    }

    void lockRefused()
    {
        auto handler = makeHandler(QStringLiteral("enc"), QStringLiteral("enc"));
        QCOMPARE(fetch(*handler, Handler::FetchMode::AllowEmptyMetadata).first, 200);
        // Setting the token in the model makes it look as if another client holds the lock, so the
        // handler's request for one is answered with 423. The upload has to stop there, before it
        // sends the document.
        _s->folder("enc").lockToken = "someone else";
        QCOMPARE(upload(*handler, Handler::UploadMode::DoNotKeepLock),
            std::make_pair(423, QStringLiteral("Error locking folder.")));
        QVERIFY(!handler->isFolderLocked());
        QVERIFY(_s->folder("enc").metadata.isEmpty());
        QVERIFY(!requestLog().contains(QStringLiteral("POST meta-data/") + QString::fromLatin1(_s->fileIdOf("enc"))));
    }

    // A caller that already holds the lock hands its token to the handler, which then neither
    // locks nor unlocks. The lock belongs to the caller, so it outlives the upload even with
    // DoNotKeepLock.
    void uploadWithGivenToken()
    {
        const QString id = QString::fromLatin1(_s->fileIdOf(QStringLiteral("enc")));
        auto handler = makeHandler(QStringLiteral("enc"), QStringLiteral("enc"));
        QCOMPARE(fetch(*handler, Handler::FetchMode::AllowEmptyMetadata).first, 200);
        // The model and the handler need the same token, or the store would not be made under the
        // lock that is held.
        _s->folder("enc").lockToken = "held elsewhere";
        handler->setFolderToken("held elsewhere");
        _s->dav.server.clearRequests();
        QCOMPARE(upload(*handler, Handler::UploadMode::DoNotKeepLock).first, 200);
        QCOMPARE(requestLog(), QStringList {"POST meta-data/" + id});
        QCOMPARE(_s->folder("enc").lockToken, QByteArray("held elsewhere"));
    }

    // With KeepLock the upload ends while the folder stays locked, so that further work can be
    // done under the same lock; the caller then has to release it with unlockFolder.
    void keepLockThenUnlock()
    {
        const QByteArray id = _s->fileIdOf(QStringLiteral("enc"));
        auto handler = makeHandler(QStringLiteral("enc"), QStringLiteral("enc"));
        QCOMPARE(fetch(*handler, Handler::FetchMode::AllowEmptyMetadata).first, 200);
        QCOMPARE(upload(*handler, Handler::UploadMode::KeepLock).first, 200);
        QVERIFY(handler->isFolderLocked());
        QCOMPARE(_s->folder("enc").lockToken, handler->folderToken());
        QVERIFY(!_s->journal.journal.e2EeLockedFolder(id).isEmpty());

        QSignalSpy unlocked(handler.get(), &Handler::folderUnlocked);
        QSignalSpy uploads(handler.get(), &Handler::uploadFinished);
        handler->unlockFolder();
        // A second call while the first runs is ignored.
        handler->unlockFolder();
        QVERIFY(unlocked.wait(TestTimeouts::wait));
        QCOMPARE(unlocked.first().at(1).toInt(), 200);
        QVERIFY(_s->folder("enc").lockToken.isEmpty());
        QVERIFY(_s->journal.journal.e2EeLockedFolder(id).isEmpty());

        // With no lock left to release, the handler answers within the call, as the missing wait
        // shows, with 204 instead of 200. The count of 2 also proves that the ignored second call
        // above sent no signal: one came from the first call and one from this.
        handler->unlockFolder();
        QCOMPARE(unlocked.size(), 2);
        QCOMPARE(unlocked.last().at(1).toInt(), 204);
        // The spy was made after the upload had finished, so it shows that a separate unlock does
        // not report the upload a second time.
        QVERIFY(uploads.isEmpty());
    }

    // The document is stored before the unlock is tried, so the upload still counts as done with
    // 200, and the failure shows only in folderUnlocked. The handler goes on reporting the folder
    // as locked, because the server has not released it.
    void failedUnlockAfterUpload()
    {
        auto handler = makeHandler(QStringLiteral("enc"), QStringLiteral("enc"));
        QCOMPARE(fetch(*handler, Handler::FetchMode::AllowEmptyMetadata).first, 200);
        _s->fail("DELETE", QStringLiteral("lock/*"), 500);
        QSignalSpy unlocked(handler.get(), &Handler::folderUnlocked);
        QCOMPARE(upload(*handler, Handler::UploadMode::DoNotKeepLock).first, 200);
        QCOMPARE(unlocked.size(), 1);
        QCOMPARE(unlocked.first().at(1).toInt(), 500);
        QVERIFY(handler->isFolderLocked());
    }

    // An upload that fails after locking has to give the lock back before it reports, or the
    // folder would stay blocked for every other writer.
    void refusedStoreUnlocks()
    {
        auto handler = makeHandler(QStringLiteral("enc"), QStringLiteral("enc"));
        QCOMPARE(fetch(*handler, Handler::FetchMode::AllowEmptyMetadata).first, 200);
        _s->fail("POST", QStringLiteral("meta-data/*"), 409);
        QCOMPARE(upload(*handler, Handler::UploadMode::DoNotKeepLock),
            std::make_pair(409, QStringLiteral("Failed to upload metadata")));
        QVERIFY(!handler->isFolderLocked());
        QVERIFY(_s->folder("enc").lockToken.isEmpty());
    }

    void replayedDocumentRefused()
    {
        storeNewFolder(QStringLiteral("enc"));
        const QByteArray firstDocument = _s->folder("enc").metadata;
        const QByteArray firstSignature = _s->folder("enc").signature;
        auto second = makeHandler(QStringLiteral("enc"), QStringLiteral("enc"));
        QCOMPARE(fetch(*second, Handler::FetchMode::NonEmptyMetadata).first, 200);
        // Nothing was added, yet the store raises the counter from 1 to 2, and the journal
        // remembers 2. This is what makes the saved first document an old one.
        QCOMPARE(upload(*second, Handler::UploadMode::DoNotKeepLock).first, 200);

        // The server hands out the older, validly signed document again.
        _s->folder("enc").metadata = firstDocument;
        // Document and signature are put back as a pair. With the newer signature the fetch could
        // fail for the mismatch, and the case would no longer show that age alone is enough to
        // refuse.
        _s->folder("enc").signature = firstSignature;
        auto third = makeHandler(QStringLiteral("enc"), QStringLiteral("enc"));
        const auto [code, message] = fetch(*third, Handler::FetchMode::NonEmptyMetadata);
        QCOMPARE(code, -1);
        QVERIFY2(message.contains(QStringLiteral("older copy")), qPrintable(message));
        QVERIFY(!third->folderMetadata());
    }

    // A document read while the journal holds a lock token of the folder may be one stored under
    // that lock and rolled back when it is released: accepted, but not remembered.
    void documentUnderALockLeftBehindNotRemembered()
    {
        storeNewFolder(QStringLiteral("enc"));
        const QByteArray id = _s->fileIdOf(QStringLiteral("enc"));
        auto writer = makeHandler(QStringLiteral("enc"), QStringLiteral("enc"));
        QCOMPARE(fetch(*writer, Handler::FetchMode::NonEmptyMetadata).first, 200);
        QVERIFY(writer->folderMetadata()->addEncryptedFile(
            {QByteArray(16, 'k'), "text/plain", QByteArray(16, 'i'), QByteArray(16, 't'), QString(32, 'b'), "b.txt"}));
        // The server now has a document with counter 2 and two files, but it can still be rolled
        // back because the lock under which it was stored is kept.
        QCOMPARE(upload(*writer, Handler::UploadMode::KeepLock).first, 200);
        QVERIFY(!_s->journal.journal.e2EeLockedFolder(id).isEmpty());

        auto reader = makeHandler(QStringLiteral("enc"), QStringLiteral("enc"));
        QCOMPARE(fetch(*reader, Handler::FetchMode::NonEmptyMetadata).first, 200);
        QCOMPARE(reader->folderMetadata()->files().size(), 2);
        EncryptedFolderTrust trust;
        QVERIFY(_s->journal.journal.getE2EeFolderTrust(id, &trust));
        // Neither the upload under the kept lock nor the read has moved the remembered counter
        // from 1 to 2.
        QCOMPARE(trust.counter, 1U);

        QSignalSpy unlocked(writer.get(), &Handler::folderUnlocked);
        // The rollback brings back the document with counter 1 and one file. Had the journal
        // remembered 2, the next fetch would refuse this document as an older copy and the folder
        // could not be read any more.
        writer->unlockFolder(Handler::UnlockFolderWithResult::Failure, Handler::RollBack::MetadataChanges);
        QVERIFY(unlocked.wait(TestTimeouts::wait));
        auto later = makeHandler(QStringLiteral("enc"), QStringLiteral("enc"));
        QCOMPARE(fetch(*later, Handler::FetchMode::NonEmptyMetadata).first, 200);
        QCOMPARE(later->folderMetadata()->files().size(), 1);
    }

    // Both handlers read counter 1 and each adds a different file. The first store wins; the
    // second finds under its lock that the document is no longer the one it read, gives up with
    // 409 and unlocks. Otherwise the entry for b.txt would be lost without notice.
    void concurrentChangeNotOverwritten()
    {
        storeNewFolder(QStringLiteral("enc"));
        auto first = makeHandler(QStringLiteral("enc"), QStringLiteral("enc"));
        auto second = makeHandler(QStringLiteral("enc"), QStringLiteral("enc"));
        QCOMPARE(fetch(*first, Handler::FetchMode::NonEmptyMetadata).first, 200);
        QCOMPARE(fetch(*second, Handler::FetchMode::NonEmptyMetadata).first, 200);
        QVERIFY(first->folderMetadata()->addEncryptedFile(
            {QByteArray(16, 'k'), "text/plain", QByteArray(16, 'i'), QByteArray(16, 't'), QString(32, 'b'), "b.txt"}));
        QVERIFY(second->folderMetadata()->addEncryptedFile(
            {QByteArray(16, 'k'), "text/plain", QByteArray(16, 'i'), QByteArray(16, 't'), QString(32, 'c'), "c.txt"}));
        QCOMPARE(upload(*first, Handler::UploadMode::DoNotKeepLock).first, 200);
        const QByteArray afterFirst = _s->folder("enc").metadata;

        // The second writer read the document before the first changed it: it must not replace it.
        QCOMPARE(upload(*second, Handler::UploadMode::DoNotKeepLock),
            std::make_pair(409, QStringLiteral("Failed to upload metadata")));
        QCOMPARE(_s->folder("enc").metadata, afterFirst);
        QVERIFY(_s->folder("enc").lockToken.isEmpty());
    }

    void vanishedDocumentRefused()
    {
        storeNewFolder(QStringLiteral("enc"));
        // To the handler this looks like a new folder, as the server again answers with 404. Only
        // the journal knows that a document was accepted before, so even the mode that allows
        // empty metadata must end with -1 and not offer a fresh document.
        _s->folder("enc").metadata.clear();
        auto handler = makeHandler(QStringLiteral("enc"), QStringLiteral("enc"));
        QCOMPARE(fetch(*handler, Handler::FetchMode::AllowEmptyMetadata).first, -1);
        QVERIFY(!handler->folderMetadata());
    }

    void downgradedDocumentRefused()
    {
        storeNewFolder(QStringLiteral("enc"));
        // The server drops to the legacy API and serves a 1.2 document written for the user.
        _s->setApiVersion(QStringLiteral("1.2"));
        // Built without a handler, since a fetch for this folder would already be refused. With
        // empty input and the API at 1.2 the object creates a new legacy document, which is
        // complete only once setupComplete has arrived.
        auto legacy = std::make_unique<FolderMetadata>(_s->account(), QStringLiteral("/"), QByteArray(),
            RootEncryptedFolderInfo(), QByteArray(), FolderMetadata::FolderType::Root);
        QSignalSpy setUp(legacy.get(), &FolderMetadata::setupComplete);
        QVERIFY(setUp.wait(TestTimeouts::wait));
        _s->folder("enc").metadata = legacy->encryptedMetadata();
        _s->folder("enc").signature.clear();
        QVERIFY(!_s->folder("enc").metadata.isEmpty());

        auto handler = makeHandler(QStringLiteral("enc"), QStringLiteral("enc"));
        const auto [code, message] = fetch(*handler, Handler::FetchMode::NonEmptyMetadata);
        QCOMPARE(code, -1);
        QVERIFY2(message.contains(QStringLiteral("older version")), qPrintable(message));
    }

    /// Makes the next metadata request for the folder get the reply, before the model sees it.
    void replyToNextMetadataRequest(const QString &folder, const QByteArray &reply)
    {
        // The path holds the folder's id and no wildcard, so requests for other folders still
        // reach the model. When it is called decides which request is hit: before a fetch it is
        // the fetch itself, after one it is the comparison made under the lock during the upload.
        _s->dav.model.addFault("GET", _s->e2ee.apiPath(2) + QStringLiteral("meta-data/") + _s->fileIdOf(folder),
            Fault::reply(ServerResponse(200, reply, "application/json; charset=utf-8")));
    }

    // Under the lock the document is compared, not the reply's bytes: the same document in another
    // reply is still the one read; another document in a reply of the form read is another one.
    void checkUnderTheLockComparesTheDocument_data()
    {
        // The two flags choose how the second read differs from the first: in the document, in the
        // reply around it, or in both.
        QTest::addColumn<bool>("sameDocument");
        QTest::addColumn<bool>("sameForm");
        QTest::addColumn<int>("code");
        QTest::newRow("same document, other reply") << true << false << 200;
        QTest::newRow("other document") << false << false << 409;
        QTest::newRow("other document of the same size in the form read") << false << true << 409;
    }

    void checkUnderTheLockComparesTheDocument()
    {
        QFETCH(bool, sameDocument);
        QFETCH(bool, sameForm);
        QFETCH(int, code);
        storeNewFolder(QStringLiteral("enc"));
        auto handler = makeHandler(QStringLiteral("enc"), QStringLiteral("enc"));
        QCOMPARE(fetch(*handler, Handler::FetchMode::NonEmptyMetadata).first, 200);
        const QByteArray stored = _s->folder("enc").metadata;
        // A reference into the model, so writing to it changes what the server serves, whereas the
        // copy above keeps the document as the handler read it.
        QByteArray &serverDocument = _s->folder("enc").metadata;
        if (!sameDocument) {
            // One character of the middle, in the encrypted part, is another one.
            const qsizetype middle = serverDocument.size() / 2;
            // Flipping the lowest bit changes one character and keeps the length, for example "b"
            // (0x62) becomes "c" (0x63). A comparison by size alone would not notice.
            serverDocument[middle] = static_cast<char>(serverDocument.at(middle) ^ 1);
        }
        // The order matters: the reply is built from the document as it stands, changed or not,
        // and only then is the stored one put back. The difference is thus seen in that one reply.
        // In the row with the same form no reply is injected, and the model itself serves the
        // changed document.
        if (!sameForm) {
            // The helper's reply has none of the model's status members.
            replyToNextMetadataRequest(QStringLiteral("enc"), _s->metadataReply(QStringLiteral("enc")));
            serverDocument = stored;
        }
        const QByteArray before = serverDocument;

        QCOMPARE(upload(*handler, Handler::UploadMode::DoNotKeepLock).first, code);
        // Taken after all preparations, the earlier copy tells whether the upload itself wrote:
        // the document is replaced where the code is 200 and left alone where it is 409.
        QCOMPARE(_s->folder("enc").metadata != before, sameDocument);
        QVERIFY(_s->folder("enc").lockToken.isEmpty());
    }

    // A reply that is no JSON is an unreadable document, never a folder without metadata that a
    // write would replace by one holding only the new entry.
    void unreadableReplyIsNoNewFolder_data()
    {
        QTest::addColumn<Handler::FetchMode>("mode");
        QTest::newRow("empty allowed") << Handler::FetchMode::AllowEmptyMetadata;
        QTest::newRow("none allowed") << Handler::FetchMode::NonEmptyMetadata;
    }

    void unreadableReplyIsNoNewFolder()
    {
        QFETCH(Handler::FetchMode, mode);
        storeNewFolder(QStringLiteral("enc"));
        const QByteArray stored = _s->folder("enc").metadata;
        // The status is 200, so the failure can come only from reading the body. That is why the
        // code is -1 and the message differs from the one for an HTTP error.
        replyToNextMetadataRequest(QStringLiteral("enc"), "<html>not json</html>");
        auto handler = makeHandler(QStringLiteral("enc"), QStringLiteral("enc"));
        QCOMPARE(fetch(*handler, mode), std::make_pair(-1, QStringLiteral("Error parsing or decrypting metadata.")));
        QVERIFY(!handler->folderMetadata());
        QCOMPARE(_s->folder("enc").metadata, stored);
    }

    // The listed folder may come after its subfolders in the listing: its own id is taken.
    void folderIdOfTheListedFolder()
    {
        const QByteArray vu = DavXml::propertyNamespaces().vu;
        const auto entry = [](const QString &path, const QByteArray &fileId) -> QByteArray {
            return "<d:response><d:href>" + (DavServer::davRoot + QLatin1Char('/') + path).toUtf8()
                + "/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype><vu:fileid>" + fileId
                + "</vu:fileid></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        };
        // The subfolder is put first on purpose: code that takes the id of the first response
        // would use the one of enc/sub and then read and lock the wrong folder.
        const QByteArray listing = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:vu=\"" + vu + "\">"
            + entry(QStringLiteral("enc/sub"), _s->fileIdOf(QStringLiteral("enc/sub")))
            + entry(QStringLiteral("enc"), _s->fileIdOf(QStringLiteral("enc"))) + "</d:multistatus>";
        _s->dav.model.addFault("PROPFIND", DavServer::davRoot + QStringLiteral("/enc*"),
            Fault::reply(ServerResponse(207, listing, "application/xml; charset=utf-8")));

        auto handler = makeHandler(QStringLiteral("enc"), QStringLiteral("enc"));
        QCOMPARE(fetch(*handler, Handler::FetchMode::AllowEmptyMetadata).first, 200);
        QCOMPARE(handler->folderId(), _s->fileIdOf(QStringLiteral("enc")));
        // Entry 0 is the listing, entry 1 the request for the metadata, which has to use the id
        // found there.
        QCOMPARE(requestLog().at(1), QStringLiteral("GET meta-data/") + QString::fromLatin1(handler->folderId()));
    }

    // The names of the files in the folder's listing, without the folder and its subfolders.
    void listedFileNames()
    {
        // One name has the form of an encrypted file and the other does not; both are expected, so
        // the list is not filtered by the form of the name. The subfolder made in init has to be
        // absent.
        _s->dav.tree.addFile(QStringLiteral("enc/0123456789abcdef0123456789abcdef"), 3);
        _s->dav.tree.addFile(QStringLiteral("enc/notes.txt"), 3);
        auto handler = makeHandler(QStringLiteral("enc"), QStringLiteral("enc"));
        QCOMPARE(fetch(*handler, Handler::FetchMode::AllowEmptyMetadata).first, 200);
        QStringList names = handler->listedFileNames();
        names.sort();
        QCOMPARE(names, (QStringList {"0123456789abcdef0123456789abcdef", "notes.txt"}));
    }

    void nestedFolderUsesTopLevelKeys()
    {
        storeNewFolder(QStringLiteral("enc"));
        auto nested = makeHandler(QStringLiteral("enc/sub"), QStringLiteral("enc"));
        QCOMPARE(fetch(*nested, Handler::FetchMode::AllowEmptyMetadata).first, 200);
        const QSharedPointer<FolderMetadata> metadata = nested->folderMetadata();
        QVERIFY(!metadata->isRootEncryptedFolder());
        QVERIFY(metadata->addEncryptedFile(
            {QByteArray(16, 'k'), "text/plain", QByteArray(16, 'i'), QByteArray(16, 't'), QString(32, 'c'), "c.txt"}));
        QCOMPARE(upload(*nested, Handler::UploadMode::DoNotKeepLock).first, 200);

        auto top = makeHandler(QStringLiteral("enc"), QStringLiteral("enc"));
        QCOMPARE(fetch(*top, Handler::FetchMode::NonEmptyMetadata).first, 200);
        // The nested folder has no key of its own: what it encrypts with equals the key of the
        // top-level document. For the same reason its stored document carries no list of users, as
        // checked at the end.
        QCOMPARE(metadata->binaryMetadataKeyForEncryption(), top->folderMetadata()->binaryMetadataKeyForEncryption());

        // Read again, the nested document opens with the top-level key and lists its file.
        auto again = makeHandler(QStringLiteral("enc/sub"), QStringLiteral("enc"));
        QCOMPARE(fetch(*again, Handler::FetchMode::NonEmptyMetadata).first, 200);
        QCOMPARE(again->folderMetadata()->files().size(), 1);
        QCOMPARE(again->folderMetadata()->files().first().originalFilename, QStringLiteral("c.txt"));
        QVERIFY(!QJsonDocument::fromJson(_s->folder("enc/sub").metadata).object().contains(QStringLiteral("users")));
    }

    // A document whose counter is the largest one a document carries is not written again: the
    // upload ends with a clear error before the folder is locked.
    void counterAtTheLargestValueIsNotWritten()
    {
        storeNewFolder(QStringLiteral("enc"));
        auto nested = makeHandler(QStringLiteral("enc/sub"), QStringLiteral("enc"));
        QCOMPARE(fetch(*nested, Handler::FetchMode::AllowEmptyMetadata).first, 200);
        QCOMPARE(upload(*nested, Handler::UploadMode::DoNotKeepLock).first, 200);
        const QByteArray key = nested->folderMetadata()->binaryMetadataKeyForEncryption();

        // Another client wrote the largest counter.
        QJsonObject document = QJsonDocument::fromJson(_s->folder("enc/sub").metadata).object();
        QJsonObject part = document["metadata"].toObject();
        const QByteArray nonce = QByteArray::fromBase64(part["nonce"].toString().toLatin1());
        // The member holds two base64 parts joined by a bar, cipher text first and nonce second,
        // so the part before the bar is taken for decryption.
        QByteArray inner = EncryptionHelper::decryptThenUnGzipData(key,
            QByteArray::fromBase64(part["ciphertext"].toString().section(QLatin1Char('|'), 0, 0).toLatin1()), nonce);
        // Makes sure that the replacement below really finds its text. If the counter were written
        // elsewhere or had another value, the document would stay unchanged and the case would
        // test nothing.
        QVERIFY2(inner.startsWith(R"({"counter":1,)"), inner.constData());
        // The number is 2 to the power of 63 minus 1, the largest signed 64-bit value; the check
        // against maxCounter after the fetch confirms that it survives the reading.
        inner.replace(R"({"counter":1,)", R"({"counter":9223372036854775807,)");
        QByteArray tag;
        // Encrypting again gives a new tag through the last argument. It has to be stored with the
        // cipher text, because the old tag does not fit the changed content.
        const QByteArray cipherText = EncryptionHelper::gzipThenEncryptData(key, inner, nonce, tag);
        part["ciphertext"] = QString::fromLatin1(cipherText.toBase64() + '|' + nonce.toBase64());
        part["authenticationTag"] = QString::fromLatin1(tag.toBase64());
        // The inner object is a copy, so the changes reach the document only by putting it back.
        document["metadata"] = part;
        _s->folder("enc/sub").metadata = QJsonDocument(document).toJson(QJsonDocument::Compact);

        auto again = makeHandler(QStringLiteral("enc/sub"), QStringLiteral("enc"));
        QCOMPARE(fetch(*again, Handler::FetchMode::NonEmptyMetadata).first, 200);
        QCOMPARE(again->folderMetadata()->counter(), FolderMetadata::maxCounter);
        QVERIFY(again->folderMetadata()->addEncryptedFile(
            {QByteArray(16, 'k'), "text/plain", QByteArray(16, 'i'), QByteArray(16, 't'), QString(32, 'c'), "c.txt"}));
        const QByteArray stored = _s->folder("enc/sub").metadata;
        // With the requests of the fetch removed, an empty log proves that the upload was refused
        // before it asked for the lock or sent anything else.
        _s->dav.server.clearRequests();
        QCOMPARE(upload(*again, Handler::UploadMode::DoNotKeepLock),
            std::make_pair(-1,
                QStringLiteral("The metadata of the encrypted folder cannot be changed any more: its counter has "
                               "reached the largest value.")));
        QVERIFY(requestLog().isEmpty());
        QVERIFY(!again->isFolderLocked());
        QCOMPARE(_s->folder("enc/sub").metadata, stored);
    }

    void nestedFolderWithoutTopLevelFails()
    {
        auto nested = makeHandler(QStringLiteral("enc/sub"), QStringLiteral("enc"));
        // The fault names the id of the top-level folder, so what fails is the request for the
        // keys and not the one for the nested folder. The mode that allows empty metadata does not
        // help: without those keys the nested folder can be neither read nor set up.
        _s->fail("GET", QStringLiteral("meta-data/") + _s->fileIdOf("enc"), 500);
        QCOMPARE(fetch(*nested, Handler::FetchMode::AllowEmptyMetadata).first, -1);
    }
};

// Supplies a main with a QCoreApplication, whose event loop the waits need to receive replies, and
// does without a display.
QTEST_GUILESS_MAIN(TestEncryptedFolderMetadataHandler)
#include "testencryptedfoldermetadatahandler.moc"
