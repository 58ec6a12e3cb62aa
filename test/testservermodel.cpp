// The test server's model of the file server, without sockets: the tree (ETags, file ids, sizes,
// quota, trash), the WebDAV methods with their status codes and headers, authentication, the OCS
// capabilities, and the scripted faults and hooks.
#include "jobs/dav/davxml.h"
#include "servermodeltesthelpers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrl>

using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
/// The ETags of the item at the path and of every folder above it, deepest first.
QList<QByteArray> etagChain(DavTree &tree, const QString &path)
{
    QList<QByteArray> etags;
    // The root has no parent, which ends the walk. "A/B/c.txt" gives four ETags: the file, B, A
    // and the root.
    for (const DavItem *item = &tree.item(path); item; item = item->parent)
        etags.append(item->etag);
    return etags;
}

QByteArray propfindBody(const QList<QByteArray> &properties)
{
    return Qiv::DavXml::propfindBody(properties, Qiv::DavXml::VuPrefix::Declared);
}

// Joins namespace and local name with a colon, the same form in which the tree keys its stored
// properties, such as "urn:t:plain".
QByteArray vu(const char *localName)
{
    return QByteArray("http://merrixdesk.org/ns:") + localName;
}
} // namespace

// Requests go to the model as plain calls and the answer is the return value, so a test can look
// into the tree right after a request without waiting. Each test builds its own tree or model. The
// model's user is alice, which is why that name is in the paths and logins.
class TestServerModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Server model and client each have their own setting for the two namespaces. If they drifted
    // apart, the client would look for properties under names the model does not use.
    void serverNamespacesAreTheProducts()
    {
        QCOMPARE(ServerModel::defaultOptions().vuNamespace, Qiv::DavXml::PropertyNamespaces().vu);
        QCOMPARE(ServerModel::defaultOptions().kuvNamespace, Qiv::DavXml::PropertyNamespaces().kuv);
    }

    void changeGivesNewEtagsUpToTheRoot()
    {
        DavTree tree;
        tree.addFile(QStringLiteral("A/B/c.txt"), 3);
        tree.addFile(QStringLiteral("A/sibling.txt"), 3);
        // The ETags are copied before the write, as the items themselves are changed by it.
        const auto before = etagChain(tree, QStringLiteral("A/B/c.txt"));
        const QByteArray siblingBefore = tree.item(QStringLiteral("A/sibling.txt")).etag;

        QString error;
        QVERIFY(tree.writeFile(QStringLiteral("A/B/c.txt"), QByteArray("new"), 1000, &error));
        const auto after = etagChain(tree, QStringLiteral("A/B/c.txt"));
        QCOMPARE(after.size(), 4);
        // Each level is checked by itself: 0 is the file and 3 the root, and a failure prints the
        // level whose ETag stayed the same.
        for (int i = 0; i < after.size(); ++i)
            QVERIFY2(after.at(i) != before.at(i), qPrintable(QString::number(i)));
        // The change climbs to the parents but does not spread sideways, so a client that compares
        // ETags need not look at the sibling again.
        QCOMPARE(tree.item(QStringLiteral("A/sibling.txt")).etag, siblingBefore);
        QCOMPARE(tree.item(QStringLiteral("A/B/c.txt")).modificationTime, 1000);
    }

    // A move keeps the identity of the folder and of what is in it, so a client can recognise a
    // rename by the file id. A copy or a file added again is something new, even with equal
    // content.
    void moveKeepsTheFileIdCopyMakesNewOnes()
    {
        DavTree tree;
        tree.addFile(QStringLiteral("A/sub/f.txt"), 5);
        tree.addFolder(QStringLiteral("B"));
        const qint64 folderId = tree.item(QStringLiteral("A/sub")).fileId;
        const qint64 fileId = tree.item(QStringLiteral("A/sub/f.txt")).fileId;
        const QByteArray fileEtag = tree.item(QStringLiteral("A/sub/f.txt")).etag;
        const QByteArray oldParentEtag = tree.item(QStringLiteral("A")).etag;
        const QByteArray newParentEtag = tree.item(QStringLiteral("B")).etag;

        QString error;
        QVERIFY(tree.move(QStringLiteral("A/sub"), QStringLiteral("B/moved"), &error));
        QVERIFY(!tree.contains(QStringLiteral("A/sub")));
        QCOMPARE(tree.item(QStringLiteral("B/moved")).fileId, folderId);
        QCOMPARE(tree.item(QStringLiteral("B/moved/f.txt")).fileId, fileId);
        // The moved file keeps its ETag, since its content did not change. The folders it left and
        // entered get new ones.
        QCOMPARE(tree.item(QStringLiteral("B/moved/f.txt")).etag, fileEtag);
        QVERIFY(tree.item(QStringLiteral("A")).etag != oldParentEtag);
        QVERIFY(tree.item(QStringLiteral("B")).etag != newParentEtag);
        // The 5 bytes leave the one folder's size and enter the other's.
        QCOMPARE(tree.item(QStringLiteral("A")).size, 0);
        QCOMPARE(tree.item(QStringLiteral("B")).size, 5);

        QVERIFY(tree.copy(QStringLiteral("B/moved"), QStringLiteral("A/copy"), true, &error));
        QVERIFY(tree.item(QStringLiteral("A/copy")).fileId != folderId);
        QVERIFY(tree.item(QStringLiteral("A/copy/f.txt")).fileId != fileId);
        QCOMPARE(tree.content(QStringLiteral("A/copy/f.txt")).bytes(),
            tree.content(QStringLiteral("B/moved/f.txt")).bytes());

        // The same content under a new name is a new file.
        const qint64 copyId = tree.item(QStringLiteral("A/copy/f.txt")).fileId;
        tree.remove(QStringLiteral("A/copy/f.txt"));
        tree.addFile(QStringLiteral("A/copy/f.txt"), tree.content(QStringLiteral("B/moved/f.txt")));
        QVERIFY(tree.item(QStringLiteral("A/copy/f.txt")).fileId != copyId);
    }

    void folderSizesAndQuota()
    {
        DavTree tree;
        tree.addFile(QStringLiteral("A/a"), 100);
        tree.addFile(QStringLiteral("A/B/b"), 50);
        QCOMPARE(tree.item(QStringLiteral("A")).size, 150);
        QCOMPARE(tree.root().size, 150);
        // Without any limit the answer is the fixed value -3, not a number of bytes, so it must
        // not be used in sums.
        QCOMPARE(tree.availableBytes(tree.item(QStringLiteral("A/B"))), -3);

        tree.setQuotaLimit(QString(), 1000);
        tree.setQuotaLimit(QStringLiteral("A/B"), 80);
        // A has no limit of its own and comes under the root's: 1000 - 150 = 850. B has its own
        // limit: 80 - 50 = 30.
        QCOMPARE(tree.availableBytes(tree.item(QStringLiteral("A"))), 850);
        QCOMPARE(tree.availableBytes(tree.item(QStringLiteral("A/B"))), 30);
        tree.remove(QStringLiteral("A/a"));
        QCOMPARE(tree.item(QStringLiteral("A")).size, 50);
    }

    void listingOrderHrefsAndDepth_data()
    {
        QTest::addColumn<QByteArray>("depth");
        QTest::addColumn<QStringList>("hrefs");
        const QString root = QStringLiteral("/remote.php/dav/files/alice/dir/");
        QTest::newRow("0") << QByteArray("0") << QStringList {root};
        // Entries come in order of their names, with files and folders mixed. Hrefs are
        // percent-encoded as UTF-8, so the last name starts with "%C3%BC", and a folder ends with
        // a slash.
        QTest::newRow("1") << QByteArray("1")
                           << QStringList {root, root + QStringLiteral("a%20b%23c.txt"), root + QStringLiteral("sub/"),
                                  root + QStringLiteral("%C3%BC.txt")};
        // With infinite depth the contents of a folder follow right after the folder, before its
        // next sibling.
        QTest::newRow("infinity") << QByteArray("infinity")
                                  << QStringList {root, root + QStringLiteral("a%20b%23c.txt"),
                                         root + QStringLiteral("sub/"), root + QStringLiteral("sub/deep"),
                                         root + QStringLiteral("%C3%BC.txt")};
    }

    void listingOrderHrefsAndDepth()
    {
        QFETCH(QByteArray, depth);
        QFETCH(QStringList, hrefs);
        ServerModel model;
        // Adding a file also creates the folders above it. The files are added in another order
        // than the listing shows, so the order expected cannot come from the order of adding.
        model.files().addFile(QStringLiteral("dir/sub/deep"), 1);
        model.files().addFile(QStringLiteral("dir/a b#c.txt"), 1);
        model.files().addFile(QStringLiteral("dir/ü.txt"), 1);
        ModelClient client(model);
        const auto reply = client.dav("PROPFIND", QStringLiteral("dir"), {}, {{"Depth", depth}});
        QCOMPARE(reply.status(), 207);
        QVERIFY(reply.header("Content-Type").startsWith("application/xml; charset=utf-8"));
        QCOMPARE(parseMultistatus(reply.body()).hrefs, hrefs);
    }

    void listingReportsEachPropertyWithItsStatus()
    {
        ServerModel model;
        DavTree &tree = model.files();
        tree.addFile(QStringLiteral("dir/f.txt"), QByteArray("hello"));
        // The listing writes each share type as an element of its own; read as plain text, the two
        // values run together to "03".
        tree.setShareTypes(QStringLiteral("dir/f.txt"), {0, 3});
        tree.setPermissions(QStringLiteral("dir/f.txt"), "RGW");
        // With 5 bytes used, this limit leaves the 995 expected for the folder below.
        tree.setQuotaLimit(QStringLiteral("dir"), 1000);
        ModelClient client(model);
        const auto listing = client.list(QStringLiteral("dir"),
            propfindBody({"getetag", "getcontentlength", "quota-available-bytes", "quota-used-bytes", vu("id"),
                vu("fileid"), vu("permissions"), vu("checksums"), vu("share-types"), vu("size"),
                "http://example.org/other:unknown"}));
        const QString folder = QStringLiteral("/remote.php/dav/files/alice/dir/");
        const QString file = folder + QStringLiteral("f.txt");
        const DavItem &item = tree.item(QStringLiteral("dir/f.txt"));

        QCOMPARE(listing.property(file, QStringLiteral("getetag")).status, 200);
        // The tree keeps the ETag bare, and the quotes are added in the listing.
        QCOMPARE(listing.property(file, QStringLiteral("getetag")).value, QString::fromUtf8('"' + item.etag + '"'));
        QCOMPARE(listing.property(file, QStringLiteral("getcontentlength")).value, QStringLiteral("5"));
        // The two ids differ: "id" is the tree's remote id, while "fileid" is the bare number.
        QCOMPARE(listing.property(file, QStringLiteral("id")).value, QString::fromUtf8(tree.remoteId(item)));
        QCOMPARE(listing.property(file, QStringLiteral("fileid")).value, QString::number(item.fileId));
        QCOMPARE(listing.property(file, QStringLiteral("permissions")).value, QStringLiteral("RGW"));
        // The file was added with its content, so the tree has a SHA-1 for it without a client
        // ever sending one.
        QCOMPARE(listing.property(file, QStringLiteral("checksums")).value,
            QStringLiteral("SHA1:aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d"));
        QCOMPARE(listing.property(file, QStringLiteral("share-types")).value, QStringLiteral("03"));
        // What a file does not have is reported as not found.
        QCOMPARE(listing.property(file, QStringLiteral("quota-used-bytes")).status, 404);
        QCOMPARE(listing.property(file, QStringLiteral("unknown")).status, 404);
        // And what a folder does not have.
        QCOMPARE(listing.property(folder, QStringLiteral("getcontentlength")).status, 404);
        QCOMPARE(listing.property(folder, QStringLiteral("checksums")).status, 404);
        QCOMPARE(listing.property(folder, QStringLiteral("quota-used-bytes")).value, QStringLiteral("5"));
        QCOMPARE(listing.property(folder, QStringLiteral("quota-available-bytes")).value, QStringLiteral("995"));
        QCOMPARE(listing.property(folder, QStringLiteral("size")).value, QStringLiteral("5"));
    }

    void listingOfAllPropertiesAndOfNames()
    {
        ServerModel model;
        model.files().addFile(QStringLiteral("f.txt"), 3);
        ModelClient client(model);
        const QString href = QStringLiteral("/remote.php/dav/files/alice/f.txt");

        const auto all = client.list(QStringLiteral("f.txt"));
        QCOMPARE(all.property(href, QStringLiteral("getcontentlength")).value, QStringLiteral("3"));
        QCOMPARE(all.property(href, QStringLiteral("resourcetype")).status, 200);
        // When all properties are asked for, one that the file lacks is left out. It would be
        // listed with status 404 if it had been asked for by name.
        QVERIFY(!all.properties.value(href).contains(QStringLiteral("quota-used-bytes")));

        const auto names = client.list(
            QStringLiteral("f.txt"), "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:propname/></d:propfind>");
        // Asking for names gives each property with status 200 and no value.
        QCOMPARE(names.property(href, QStringLiteral("getcontentlength")).status, 200);
        QCOMPARE(names.property(href, QStringLiteral("getcontentlength")).value, QString());
    }

    void listingErrors_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("missing") << QStringLiteral("none") << QByteArray() << 404;
        // A path with dot segments is refused as a bad request, not looked up and reported as
        // missing.
        QTest::newRow("dot segments") << QStringLiteral("A/../..") << QByteArray() << 400;
        // The first body breaks off before its elements are closed; the second is well-formed, but
        // its root element is not a propfind. Both ask about the root folder, so the path cannot
        // be the cause.
        QTest::newRow("not xml") << QString() << QByteArray("<d:propfind xmlns:d=\"DAV:\"><d:prop>") << 400;
        QTest::newRow("no propfind") << QString() << QByteArray("<x xmlns=\"DAV:\"/>") << 400;
    }

    void listingErrors()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        ServerModel model;
        QCOMPARE(ModelClient(model).dav("PROPFIND", path, body, {{"Depth", "1"}}).status(), status);
    }

    void mkcol_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("created") << QStringLiteral("A/new") << QByteArray() << 201;
        QTest::newRow("exists") << QStringLiteral("A") << QByteArray() << 405;
        QTest::newRow("over a file") << QStringLiteral("A/f") << QByteArray() << 405;
        // Missing parents are not created on the way, unlike with addFile() on the tree: the
        // request fails with a conflict.
        QTest::newRow("missing parent") << QStringLiteral("none/new") << QByteArray() << 409;
        QTest::newRow("with a body") << QStringLiteral("A/new") << QByteArray("<x/>") << 415;
        QTest::newRow("no permission") << QStringLiteral("ro/new") << QByteArray() << 403;
    }

    void mkcol()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        ServerModel model;
        model.files().addFile(QStringLiteral("A/f"), 1);
        model.files().addFolder(QStringLiteral("ro"));
        // The letters decide what may be done with the folder; this set lacks what making a
        // subfolder needs.
        model.files().setPermissions(QStringLiteral("ro"), "RGDNV");
        const auto reply = ModelClient(model).dav("MKCOL", path, body);
        QCOMPARE(reply.status(), status);
        if (status == 201) {
            const DavItem &folder = model.files().item(path);
            QVERIFY(folder.isCollection);
            // A client learns the new folder's id from this header and needs no listing for it.
            QCOMPARE(reply.header("VU-FileId"), model.files().remoteId(folder));
        } else {
            // Refusals carry an XML body with the exception, whatever their status.
            QVERIFY(reply.body().contains("<s:exception>"));
        }
    }

    void deleteIntoTheTrashOrForGood()
    {
        ServerModel model;
        model.files().addFile(QStringLiteral("A/a"), 1);
        model.files().addFile(QStringLiteral("A/b"), 1);
        ModelClient client(model);
        // The first file goes to the trash by default, while the second skips it because of the
        // header. The third request finds nothing left to delete, and the root cannot be deleted
        // at all.
        QCOMPARE(client.dav("DELETE", QStringLiteral("A/a")).status(), 204);
        QCOMPARE(client.dav("DELETE", QStringLiteral("A/b"), {}, {{"X-KUV-Skip-Trashbin", "true"}}).status(), 204);
        QCOMPARE(client.dav("DELETE", QStringLiteral("A/b")).status(), 404);
        QCOMPARE(client.dav("DELETE", QString()).status(), 403);
        QVERIFY(!model.files().contains(QStringLiteral("A/a")));
        QCOMPARE(model.files().trash().size(), 1);
        // The trash remembers the full path from the root, not just the name.
        QCOMPARE(model.files().trash().front().originalPath, QStringLiteral("A/a"));
    }

    void locksGuardChanges_data()
    {
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("sendToken");
        QTest::addColumn<int>("status");
        // Requests come from alice. A user lock lets its owner through, but an app lock or a token
        // lock stops even the owner when no token is sent. With the token it does not matter that
        // bob holds the lock.
        QTest::newRow("own user lock") << int(DavItem::UserLock) << QStringLiteral("alice") << false << 204;
        QTest::newRow("other user's lock") << int(DavItem::UserLock) << QStringLiteral("bob") << false << 423;
        QTest::newRow("app lock") << int(DavItem::AppLock) << QStringLiteral("alice") << false << 423;
        QTest::newRow("token lock without token") << int(DavItem::TokenLock) << QStringLiteral("alice") << false << 423;
        QTest::newRow("token lock with token") << int(DavItem::TokenLock) << QStringLiteral("bob") << true << 204;
    }

    void locksGuardChanges()
    {
        QFETCH(int, ownerType);
        QFETCH(QString, owner);
        QFETCH(bool, sendToken);
        QFETCH(int, status);
        ServerModel model;
        model.files().addFile(QStringLiteral("A/doc.odt"), 4);
        // The owner type is an int in the data rows and is turned back into the enumeration here.
        // The last value is the token that the If header below has to name.
        model.files().setLock(QStringLiteral("A/doc.odt"),
            {owner, owner, DavItem::LockOwnerType(ownerType), QStringLiteral("editor"), QStringLiteral("t0k3n")});
        ModelClient client(model);
        QList<ServerRequest::Header> headers;
        if (sendToken)
            headers.append(ServerRequest::Header(
                "If", "<http://127.0.0.1/remote.php/dav/files/alice/A/doc.odt> (<opaquelocktoken:t0k3n>)"));

        // The same headers go with both requests, because the lock outlasts the write. When both
        // are refused, the file is still there and the folder can be tried.
        QCOMPARE(client.dav("PUT", QStringLiteral("A/doc.odt"), "new", headers).status(), status);
        QCOMPARE(client.dav("DELETE", QStringLiteral("A/doc.odt"), {}, headers).status(), status);
        // The lock of a file keeps its folder from going too.
        if (status == 423)
            QCOMPARE(client.dav("DELETE", QStringLiteral("A")).status(), 423);
    }

    void moveAndCopy_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("destination");
        QTest::addColumn<QByteArray>("overwrite");
        QTest::addColumn<int>("status");
        const QByteArray url = "http://127.0.0.1:1234/remote.php/dav/files/alice/";
        const QByteArray path = "/remote.php/dav/files/alice/";
        // The destination may be a full URL or just its path; both name the same place, and the
        // encoded space becomes part of the new name.
        QTest::newRow("move to a new name, URL") << QByteArray("MOVE") << url + "B/new%20name" << QByteArray() << 201;
        QTest::newRow("move to a new name, path") << QByteArray("MOVE") << path + "B/new%20name" << QByteArray() << 201;
        // Replacing a file answers 204, a new name 201. With "F" an existing target stops the
        // request with 412, and with no header none is sent at all.
        QTest::newRow("move over a file") << QByteArray("MOVE") << path + "B/existing" << QByteArray("T") << 204;
        QTest::newRow("move, no overwrite") << QByteArray("MOVE") << path + "B/existing" << QByteArray("F") << 412;
        QTest::newRow("move, missing folder") << QByteArray("MOVE") << path + "none/x" << QByteArray() << 409;
        // A destination that does not lie below the user's files gives 502. The row with ".."
        // begins with the right prefix and climbs out afterwards, which gives 403.
        QTest::newRow("move outside the tree")
            << QByteArray("MOVE") << QByteArray("/elsewhere/x") << QByteArray() << 502;
        QTest::newRow("move onto itself") << QByteArray("MOVE") << path + "A/f" << QByteArray() << 403;
        QTest::newRow("move out through ..") << QByteArray("MOVE") << path + "B/../../bob/x" << QByteArray() << 403;
        QTest::newRow("copy") << QByteArray("COPY") << path + "B/new%20name" << QByteArray() << 201;
        QTest::newRow("copy, no overwrite") << QByteArray("COPY") << path + "B/existing" << QByteArray("F") << 412;
    }

    void moveAndCopy()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, destination);
        QFETCH(QByteArray, overwrite);
        QFETCH(int, status);
        ServerModel model;
        DavTree &tree = model.files();
        tree.addFile(QStringLiteral("A/f"), QByteArray("content"));
        tree.addFile(QStringLiteral("B/existing"), 2);
        const qint64 fileId = tree.item(QStringLiteral("A/f")).fileId;
        QList<ServerRequest::Header> headers {{"Destination", destination}};
        if (!overwrite.isEmpty())
            headers.append({"Overwrite", overwrite});
        const auto reply = ModelClient(model).dav(method, QStringLiteral("A/f"), {}, headers);
        QCOMPARE(reply.status(), status);
        if (status >= 300) {
            // After a refusal the source has to be where it was, with the same id.
            QCOMPARE(tree.item(QStringLiteral("A/f")).fileId, fileId);
            return;
        }
        // Skipping the 6 characters of "alice/" leaves the path inside the tree, so both the URL
        // and the plain path give "B/new name" after decoding.
        const QString target = QUrl::fromPercentEncoding(destination.mid(destination.indexOf("alice/") + 6));
        const DavItem &moved = tree.item(target);
        QCOMPARE(tree.content(target).bytes(), QByteArray("content"));
        QCOMPARE(reply.header("VU-FileId"), tree.remoteId(moved));
        QCOMPARE(tree.contains(QStringLiteral("A/f")), method == "COPY");
        // The two comparisons have to agree: a moved file keeps its id, also when it replaces
        // another file, and a copied one gets a new id.
        QCOMPARE(moved.fileId == fileId, method == "MOVE");
    }

    void movePermissions_data()
    {
        QTest::addColumn<QByteArray>("permissions");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("status");
        // A new name in the same folder is a rename and needs N; another folder is a move and
        // needs V. Each refused row has the other letter, so one cannot stand in for the other.
        QTest::newRow("rename needs N") << QByteArray("RGDVW") << QStringLiteral("A/g") << 403;
        QTest::newRow("rename with N") << QByteArray("RGDNW") << QStringLiteral("A/g") << 201;
        QTest::newRow("move needs V") << QByteArray("RGDNW") << QStringLiteral("B/f") << 403;
        QTest::newRow("move with V") << QByteArray("RGDVW") << QStringLiteral("B/f") << 201;
    }

    void movePermissions()
    {
        QFETCH(QByteArray, permissions);
        QFETCH(QString, target);
        QFETCH(int, status);
        ServerModel model;
        model.files().addFile(QStringLiteral("A/f"), 1);
        model.files().addFolder(QStringLiteral("B"));
        model.files().setPermissions(QStringLiteral("A/f"), permissions);
        const auto reply = ModelClient(model).dav(
            "MOVE", QStringLiteral("A/f"), {}, {{"Destination", model.davPath(target).toUtf8()}});
        QCOMPARE(reply.status(), status);
    }

    void putStoresContentTimeAndChecksum()
    {
        ServerModel model;
        model.files().addFolder(QStringLiteral("A"));
        ModelClient client(model);
        // The modification time and the checksum come from the client. The checksum matches the
        // body "hello"; one that does not match is refused, as putIsRefused() shows.
        const auto created = client.dav("PUT", QStringLiteral("A/f.txt"), "hello",
            {{"X-VU-Mtime", "1700000000"}, {"VU-Checksum", "SHA1:aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d"}});
        QCOMPARE(created.status(), 201);
        // A reference into the tree, compared with the headers before the file is written again.
        const DavItem &file = model.files().item(QStringLiteral("A/f.txt"));
        QCOMPARE(created.header("ETag"), model.files().quotedEtag(file));
        QCOMPARE(created.header("VU-ETag"), model.files().quotedEtag(file));
        QCOMPARE(created.header("VU-FileId"), model.files().remoteId(file));
        // Tells the client that its modification time was taken, so it need not set it in a second
        // request.
        QCOMPARE(created.header("X-VU-MTime"), QByteArray("accepted"));
        QCOMPARE(file.modificationTime, 1700000000);
        QCOMPARE(model.files().content(QStringLiteral("A/f.txt")).bytes(), QByteArray("hello"));

        const auto download = client.dav("GET", QStringLiteral("A/f.txt"));
        QCOMPARE(download.status(), 200);
        QCOMPARE(download.body(), QByteArray("hello"));
        QCOMPARE(download.header("VU-Checksum"), QByteArray("SHA1:aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d"));
        QCOMPARE(download.header("ETag"), created.header("ETag"));
        QCOMPARE(download.header("Last-Modified"), httpDate(1700000000));

        const auto replaced = client.dav("PUT", QStringLiteral("A/f.txt"), "bye");
        QCOMPARE(replaced.status(), 204);
        QVERIFY(replaced.header("ETag") != created.header("ETag"));
        // No time was sent with this upload, so there is nothing to confirm.
        QVERIFY(replaced.header("X-VU-MTime").isEmpty());
        // A new content drops the old checksum.
        QVERIFY(client.dav("GET", QStringLiteral("A/f.txt")).header("VU-Checksum").isEmpty());
    }

    void putIsRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QList<ServerRequest::Header>>("headers");
        QTest::addColumn<int>("status");
        // The rows share the body "12345". Its 5 bytes do not agree with the announced length of
        // 9, and they are more than the 3 that the small folder may hold.
        QTest::newRow("checksum mismatch")
            << QStringLiteral("A/f") << QList<ServerRequest::Header> {{"VU-Checksum", "MD5:00"}} << 400;
        QTest::newRow("length mismatch") << QStringLiteral("A/f")
                                         << QList<ServerRequest::Header> {{"VU-Total-Length", "9"}} << 400;
        QTest::newRow("if-match mismatch")
            << QStringLiteral("A/f") << QList<ServerRequest::Header> {{"If-Match", "\"old\""}} << 412;
        // There is no ETag to match when the file does not exist, so the condition fails instead
        // of being ignored.
        QTest::newRow("if-match of a new file")
            << QStringLiteral("A/new") << QList<ServerRequest::Header> {{"If-Match", "\"x\""}} << 412;
        QTest::newRow("if etag list mismatch")
            << QStringLiteral("A/f") << QList<ServerRequest::Header> {{"If", "([\"old\"])"}} << 412;
        QTest::newRow("missing folder") << QStringLiteral("none/f") << QList<ServerRequest::Header>() << 409;
        QTest::newRow("onto a folder") << QStringLiteral("A") << QList<ServerRequest::Header>() << 405;
        QTest::newRow("read-only file") << QStringLiteral("A/ro") << QList<ServerRequest::Header>() << 403;
        // The letters are those of the folder, since a new file has none of its own yet.
        QTest::newRow("folder without C") << QStringLiteral("noc/new") << QList<ServerRequest::Header>() << 403;
        QTest::newRow("over quota") << QStringLiteral("small/new") << QList<ServerRequest::Header>() << 507;
    }

    void putIsRefused()
    {
        QFETCH(QString, path);
        QFETCH(QList<ServerRequest::Header>, headers);
        QFETCH(int, status);
        ServerModel model;
        DavTree &tree = model.files();
        tree.addFile(QStringLiteral("A/f"), QByteArray("old"));
        tree.addFile(QStringLiteral("A/ro"), 1);
        tree.setPermissions(QStringLiteral("A/ro"), "RG");
        tree.addFolder(QStringLiteral("noc"));
        tree.setPermissions(QStringLiteral("noc"), "RGK");
        tree.addFolder(QStringLiteral("small"));
        tree.setQuotaLimit(QStringLiteral("small"), 3);
        // A change anywhere in the tree gives the root a new ETag, so one comparison at the end
        // shows that a refused upload left no trace.
        const QByteArray etagBefore = tree.root().etag;

        const auto reply = ModelClient(model).dav("PUT", path, "12345", headers);
        QCOMPARE(reply.status(), status);
        QVERIFY(reply.body().contains("<s:message>"));
        QCOMPARE(tree.root().etag, etagBefore);
        QCOMPARE(tree.content(QStringLiteral("A/f")).bytes(), QByteArray("old"));
    }

    void putWithMatchingPreconditions()
    {
        ServerModel model;
        const QByteArray etag = model.files().addFile(QStringLiteral("f"), 1).etag;
        ModelClient client(model);
        // If-Match takes the ETag in quotes, while the tree hands it out without them.
        QCOMPARE(client.dav("PUT", QStringLiteral("f"), "2", {{"If-Match", '"' + etag + '"'}}).status(), 204);
        // The first upload made the earlier ETag stale, so the second condition has to be built
        // from the current one.
        const QByteArray newEtag = model.files().item(QStringLiteral("f")).etag;
        const QByteArray tagged = "<" + model.davPath(QStringLiteral("f")).toUtf8() + "> ([\"" + newEtag + "\"])";
        QCOMPARE(client.dav("PUT", QStringLiteral("f"), "3", {{"If", tagged}}).status(), 204);
        QCOMPARE(model.files().content(QStringLiteral("f")).bytes(), QByteArray("3"));
    }

    void getRanges_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentRange");
        QTest::newRow("none") << QByteArray() << 200 << QByteArray("0123456789") << QByteArray();
        // Both ends of a range count and start at 0. Of 10 bytes, "4-" gives the six from 4 to 9,
        // and "2-3" gives two.
        QTest::newRow("from an offset") << QByteArray("bytes=4-") << 206 << QByteArray("456789")
                                        << QByteArray("bytes 4-9/10");
        QTest::newRow("closed") << QByteArray("bytes=2-3") << 206 << QByteArray("23") << QByteArray("bytes 2-3/10");
        // A range that starts at the size has no byte to give. The answer then names the size
        // alone, so the client can correct itself.
        QTest::newRow("beyond the end") << QByteArray("bytes=10-") << 416 << QByteArray() << QByteArray("bytes */10");
    }

    void getRanges()
    {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentRange);
        ServerModel model;
        model.files().addFile(QStringLiteral("f"), QByteArray("0123456789"));
        QList<ServerRequest::Header> headers;
        // An absent Range is left out, not sent empty. In the same way an absent Content-Range
        // reads as empty and compares equal to the empty value of that row.
        if (!range.isEmpty())
            headers.append({"Range", range});
        const auto reply = ModelClient(model).dav("GET", QStringLiteral("f"), {}, headers);
        QCOMPARE(reply.status(), status);
        QCOMPARE(reply.header("Content-Range"), contentRange);
        // The body of a 416 is left unchecked.
        if (status != 416)
            QCOMPARE(reply.body(), body);
    }

    void getOfFoldersAndMissingFiles()
    {
        ServerModel model;
        model.files().addFolder(QStringLiteral("A"));
        ModelClient client(model);
        QCOMPARE(client.dav("GET", QStringLiteral("none")).status(), 404);
        QCOMPARE(client.dav("GET", QStringLiteral("A")).status(), 405);
        // The header announces WebDAV classes 1 and 3 but not 2, the class for locks.
        QCOMPARE(client.dav("OPTIONS", QStringLiteral("A")).header("DAV"), QByteArray("1, 3"));
    }

    void deadPropertiesAreStoredAllOrNothing()
    {
        ServerModel model;
        model.files().addFile(QStringLiteral("f"), 1);
        ModelClient client(model);
        // The nested value declares a prefix of its own on an inner element. The text has an
        // escaped ampersand, to see what is kept and what is decoded.
        const QByteArray set
            = "<?xml version=\"1.0\"?><d:propertyupdate xmlns:d=\"DAV:\" xmlns:t=\"urn:t\"><d:set><d:prop>"
              "<t:plain>a &amp; b</t:plain><t:nested><t:x xmlns:u=\"urn:u\"><u:y>1</u:y></t:x></t:nested>"
              "</d:prop></d:set></d:propertyupdate>";
        const auto stored = parseMultistatus(client.dav("PROPPATCH", QStringLiteral("f"), set).body());
        const QString href = QStringLiteral("/remote.php/dav/files/alice/f");
        QCOMPARE(stored.property(href, QStringLiteral("plain")).status, 200);

        const QByteArray ask
            = "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\" xmlns:t=\"urn:t\"><d:prop><t:plain/>"
              "<t:nested/></d:prop></d:propfind>";
        const auto reply = client.dav("PROPFIND", QStringLiteral("f"), ask, {{"Depth", "0"}});
        const auto listing = parseMultistatus(reply.body());
        // The parsed listing decodes the text to "a & b", while the tree keeps it as XML, escaped,
        // as the comparison further down shows.
        QCOMPARE(listing.property(href, QStringLiteral("plain")).value, QStringLiteral("a & b"));
        // The nested elements keep their namespaces.
        QVERIFY2(reply.body().contains("\"urn:u\""), reply.body().constData());
        QCOMPARE(listing.property(href, QStringLiteral("nested")).value, QStringLiteral("1"));

        // Setting a live property fails, and takes the other changes of the request with it.
        const QByteArray refused
            = "<?xml version=\"1.0\"?><d:propertyupdate xmlns:d=\"DAV:\" xmlns:t=\"urn:t\"><d:set><d:prop>"
              "<t:plain>changed</t:plain><d:getetag>x</d:getetag></d:prop></d:set><d:remove><d:prop>"
              "<t:nested/></d:prop></d:remove></d:propertyupdate>";
        const auto failed = parseMultistatus(client.dav("PROPPATCH", QStringLiteral("f"), refused).body());
        // The ETag is the cause and gets 403. The plain property was fine in itself and gets 424,
        // the status for a change that failed because of another.
        QCOMPARE(failed.property(href, QStringLiteral("getetag")).status, 403);
        QCOMPARE(failed.property(href, QStringLiteral("plain")).status, 424);
        QCOMPARE(model.files().property(QStringLiteral("f"), "urn:t:plain"), QByteArray("a &amp; b"));

        const QByteArray remove
            = "<?xml version=\"1.0\"?><d:propertyupdate xmlns:d=\"DAV:\" xmlns:t=\"urn:t\"><d:remove>"
              "<d:prop><t:nested/></d:prop></d:remove></d:propertyupdate>";
        QCOMPARE(client.dav("PROPPATCH", QStringLiteral("f"), remove).status(), 207);
        // A null value means that the property does not exist, which an empty one would not show.
        QVERIFY(model.files().property(QStringLiteral("f"), "urn:t:nested").isNull());
    }

    void userLocks()
    {
        ServerModel model;
        const QByteArray etag = model.files().addFile(QStringLiteral("doc.odt"), 3).etag;
        ModelClient client(model);
        // Type 2 asks for a token lock. The If-Match holds here because the file has not changed
        // since its ETag was read.
        const auto locked = client.dav("LOCK", QStringLiteral("doc.odt"), {},
            {{"X-User-Lock", "1"}, {"X-User-Lock-Type", "2"}, {"If-Match", '"' + etag + '"'}});
        QCOMPARE(locked.status(), 200);
        // The reference stays in use through the unlock below, so it shows the item's current
        // state each time.
        const DavItem &file = model.files().item(QStringLiteral("doc.odt"));
        QVERIFY(file.lock);
        QCOMPARE(file.lock->ownerId, QStringLiteral("alice"));
        QCOMPARE(file.lock->ownerType, DavItem::TokenLock);
        // Locking counts as a change, so other clients notice it by the ETag. The answer carries
        // the new ETag, which saves the one that locked from taking it for a change by someone
        // else.
        QVERIFY(file.etag != etag);
        QVERIFY(locked.body().contains("<kuv:lock>1</kuv:lock>"));
        QVERIFY(locked.body().contains(QByteArray("<d:getetag>" + file.etag + "</d:getetag>")));
        QVERIFY(
            locked.body().contains(QByteArray("<kuv:lock-token>" + file.lock->token.toUtf8() + "</kuv:lock-token>")));

        const auto listing = client.list(QStringLiteral("doc.odt"),
            propfindBody({"http://merrixdesk.org/ns/kuv:lock", "http://merrixdesk.org/ns/kuv:lock-owner-type"}));
        const QString href = QStringLiteral("/remote.php/dav/files/alice/doc.odt");
        QCOMPARE(listing.property(href, QStringLiteral("lock")).value, QStringLiteral("1"));
        QCOMPARE(listing.property(href, QStringLiteral("lock-owner-type")).value, QStringLiteral("2"));

        QCOMPARE(client.dav("UNLOCK", QStringLiteral("doc.odt"), {}, {{"X-User-Lock", "1"}}).status(), 200);
        QVERIFY(!file.lock);
        // Unlocking a file that has no lock fails with 412 and reports the state, here no lock.
        const auto again = client.dav("UNLOCK", QStringLiteral("doc.odt"), {}, {{"X-User-Lock", "1"}});
        QCOMPARE(again.status(), 412);
        QVERIFY(again.body().contains("<kuv:lock>0</kuv:lock>"));

        model.files().setLock(
            QStringLiteral("doc.odt"), {QStringLiteral("bob"), QStringLiteral("Bob"), DavItem::UserLock, {}, {}});
        const auto refused = client.dav("LOCK", QStringLiteral("doc.odt"), {}, {{"X-User-Lock", "1"}});
        QCOMPARE(refused.status(), 423);
        // The refusal names the holder of the lock, so that a client can tell its user who it is.
        QVERIFY(refused.body().contains("<kuv:lock-owner-displayname>Bob</kuv:lock-owner-displayname>"));
        QCOMPARE(client.dav("UNLOCK", QStringLiteral("doc.odt"), {}, {{"X-User-Lock", "1"}}).status(), 423);
    }

    void checksumRecalculation()
    {
        ServerModel model;
        model.files().addFile(QStringLiteral("f"), QByteArray("hello"));
        ModelClient client(model);
        // The server hashes the stored content anew with the type asked for, and the result takes
        // the place of the checksum that downloads report.
        const auto reply = client.dav("PATCH", QStringLiteral("f"), {}, {{"X-Recalculate-Hash", "MD5"}});
        QCOMPARE(reply.status(), 200);
        QCOMPARE(reply.header("VU-Checksum"), QByteArray("MD5:5d41402abc4b2a76b9719d911017c592"));
        QCOMPARE(client.dav("GET", QStringLiteral("f")).header("VU-Checksum"), reply.header("VU-Checksum"));
        // An unknown hash type is a bad request, and a missing file is still a 404.
        QCOMPARE(client.dav("PATCH", QStringLiteral("f"), {}, {{"X-Recalculate-Hash", "CRC9"}}).status(), 400);
        QCOMPARE(client.dav("PATCH", QStringLiteral("none"), {}, {{"X-Recalculate-Hash", "MD5"}}).status(), 404);
    }

    void authentication()
    {
        ServerModel model;
        ModelClient client(model);
        // From here on the client adds no login, so the requests below show which paths need one.
        // The status page and the connection check at "/index.php/204" answer without it.
        client.signRequests = false;
        const auto dav = client.dav("PROPFIND", QString());
        QCOMPARE(dav.status(), 401);
        QVERIFY(dav.header("WWW-Authenticate").startsWith("Basic "));
        QCOMPARE(client.send("GET", QStringLiteral("/ocs/v1.php/cloud/user")).status(), 401);
        QCOMPARE(client.send("GET", QStringLiteral("/status.php")).status(), 200);
        QCOMPARE(client.send("GET", QStringLiteral("/index.php/204")).status(), 204);

        const auto wrong = client.request(
            "PROPFIND", model.davPath(), {}, {{"Authorization", "Basic " + QByteArray("alice:wrong").toBase64()}});
        QCOMPARE(model.handle(wrong).status(), 401);
        // The same request is accepted once the password has changed, so the model compares it
        // anew with each request and remembers no refusal.
        model.setPassword(QStringLiteral("wrong"));
        QCOMPARE(model.handle(wrong).status(), 207);
    }

    // The login link's page offers "Grant access"; its form grants the login that is waiting, once,
    // and only with the current token.
    void browserLoginPageGrantsAccess()
    {
        ServerModel model;
        ModelClient client(model);
        client.signRequests = false;
        const auto start = client.send("POST", QStringLiteral("/index.php/login/v2"));
        QCOMPARE(start.status(), 200);
        const auto reply = QJsonDocument::fromJson(start.body()).object();
        // The reply holds a full URL, but the model is called directly and needs just the path.
        const QString link = QUrl(reply.value(QStringLiteral("login")).toString()).path();
        const QByteArray poll = "token=" + model.loginFlow().token().toUtf8();
        // While nobody has granted access, a poll is answered with 404. To the client that means
        // keep asking.
        QCOMPARE(client.send("POST", QStringLiteral("/index.php/login/v2/poll"), poll).status(), 404);

        const auto page = client.send("GET", link);
        QCOMPARE(page.status(), 200);
        QVERIFY(page.body().contains("Grant access"));
        QVERIFY(page.body().contains(QByteArray("action=\"" + link.toUtf8() + "/grant\"")));
        QCOMPARE(client.send("GET", QStringLiteral("/index.php/login/v2/flow/other")).status(), 404);
        QCOMPARE(client.send("POST", QStringLiteral("/index.php/login/v2/flow/other/grant")).status(), 404);
        // Opening the grant address with GET grants nothing, and the poll after it still finds the
        // login waiting.
        QCOMPARE(client.send("GET", link + QStringLiteral("/grant")).status(), 404);
        QCOMPARE(client.send("POST", QStringLiteral("/index.php/login/v2/poll"), poll).status(), 404);

        QVERIFY(!model.acceptsLogin(QStringLiteral("alice"), QStringLiteral("app-password-1")));
        QCOMPARE(client.send("POST", link + QStringLiteral("/grant")).status(), 200);
        const auto granted = client.send("POST", QStringLiteral("/index.php/login/v2/poll"), poll);
        QCOMPARE(granted.status(), 200);
        // The link is used up by the grant and cannot be opened a second time.
        QCOMPARE(client.send("GET", link).status(), 404);
        // The app password logs in, to the push channel too, as the user's own password does.
        const QString appPassword
            = QJsonDocument::fromJson(granted.body()).object().value(QStringLiteral("appPassword")).toString();
        QVERIFY(!appPassword.isEmpty());
        QVERIFY(model.acceptsLogin(QStringLiteral("alice"), appPassword));
        QVERIFY(model.acceptsLogin(QStringLiteral("alice"), model.options().password));
        // The app password belongs to the user who granted it and does not open another account.
        QVERIFY(!model.acceptsLogin(QStringLiteral("bob"), appPassword));
        QVERIFY(!model.acceptsLogin(QStringLiteral("alice"), QStringLiteral("wrong")));
    }

    void capabilitiesAndUser()
    {
        ServerModel model;
        ModelClient client(model);
        // Missing levels turn into empty objects, so a malformed reply makes the comparisons fail
        // instead of the helper.
        const auto dataOf = [](const QJsonObject &reply) {
            return reply.value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
        };
        // Without the format parameter the OCS API answers XML; ask for JSON.
        const auto json = [&client](const QString &path) {
            auto request = client.request("GET", path, {}, {{"OCS-APIREQUEST", "true"}});
            request.query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
            return QJsonDocument::fromJson(client.model.handle(request).body()).object();
        };
        auto reply = json(QStringLiteral("/ocs/v1.php/cloud/capabilities"));
        QCOMPARE(reply.value(QStringLiteral("ocs"))
                     .toObject()
                     .value(QStringLiteral("meta"))
                     .toObject()
                     .value(QStringLiteral("statuscode")),
            100);
        auto caps = dataOf(reply).value(QStringLiteral("capabilities")).toObject();
        QCOMPARE(caps.value(QStringLiteral("dav")).toObject().value(QStringLiteral("chunking")).toString(),
            QStringLiteral("1.0"));
        QCOMPARE(caps.value(QStringLiteral("core"))
                     .toObject()
                     .value(QStringLiteral("status"))
                     .toObject()
                     .value(QStringLiteral("version")),
            QStringLiteral("28.0.3.2"));

        // An undefined value takes the entry out altogether, and the slash in the name leads from
        // one object into the next.
        model.setCapability(QStringLiteral("dav/chunking"), QJsonValue::Undefined);
        model.setCapability(QStringLiteral("files/locking"), QStringLiteral("0.9"));
        model.setServerVersion(QStringLiteral("30.0.1.0"));
        reply = json(QStringLiteral("/ocs/v2.php/cloud/capabilities"));
        caps = dataOf(reply).value(QStringLiteral("capabilities")).toObject();
        QVERIFY(!caps.value(QStringLiteral("dav")).toObject().contains(QStringLiteral("chunking")));
        QCOMPARE(caps.value(QStringLiteral("files")).toObject().value(QStringLiteral("locking")).toString(),
            QStringLiteral("0.9"));
        QCOMPARE(caps.value(QStringLiteral("core"))
                     .toObject()
                     .value(QStringLiteral("status"))
                     .toObject()
                     .value(QStringLiteral("version")),
            QStringLiteral("30.0.1.0"));
        const auto status = QJsonDocument::fromJson(client.send("GET", QStringLiteral("/status.php")).body()).object();
        QCOMPARE(status.value(QStringLiteral("version")).toString(), QStringLiteral("30.0.1.0"));
        QCOMPARE(status.value(QStringLiteral("versionstring")).toString(), QStringLiteral("30.0.1"));

        const auto user = dataOf(json(QStringLiteral("/ocs/v1.php/cloud/user")));
        QCOMPARE(user.value(QStringLiteral("id")).toString(), QStringLiteral("alice"));
        QCOMPARE(user.value(QStringLiteral("display-name")).toString(), QStringLiteral("Alice"));
    }

    // The current user on both API versions: the envelope's status fields of each version, the
    // user's id, name and quota.
    void currentUser_data()
    {
        QTest::addColumn<QString>("api");
        QTest::addColumn<int>("statusCode");
        // Success is 100 in the envelope of the first version and 200 in that of the second, while
        // the HTTP status is 200 for both.
        QTest::newRow("v1") << QStringLiteral("v1") << 100;
        QTest::newRow("v2") << QStringLiteral("v2") << 200;
    }

    void currentUser()
    {
        QFETCH(QString, api);
        ServerModel model;
        model.files().addFile(QStringLiteral("a.txt"), 1500);
        ModelClient client(model);
        auto request = client.request(
            "GET", QStringLiteral("/ocs/%1.php/cloud/user").arg(api), {}, {{"OCS-APIREQUEST", "true"}});
        request.query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
        const auto reply = model.handle(request);
        QCOMPARE(reply.status(), 200);
        const QJsonObject ocs = QJsonDocument::fromJson(reply.body()).object().value(QStringLiteral("ocs")).toObject();
        const QJsonObject meta = ocs.value(QStringLiteral("meta")).toObject();
        QCOMPARE(meta.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
        // Compares with the value of the named column in the current row, so it needs no fetch of
        // its own.
        QTEST(meta.value(QStringLiteral("statuscode")).toInt(), "statusCode");
        QCOMPARE(meta.value(QStringLiteral("message")).toString(), QStringLiteral("OK"));
        const QJsonObject user = ocs.value(QStringLiteral("data")).toObject();
        QCOMPARE(user.value(QStringLiteral("id")).toString(), QStringLiteral("alice"));
        QCOMPARE(user.value(QStringLiteral("display-name")).toString(), QStringLiteral("Alice"));
        // The used quota is the size of the whole tree, here the one file of 1500 bytes.
        QCOMPARE(user.value(QStringLiteral("quota")).toObject().value(QStringLiteral("used")).toInteger(), 1500);
    }

    void faultsAnswerInsteadOfTheModelOrAfterIt()
    {
        ServerModel model;
        model.files().addFolder(QStringLiteral("A"));
        ModelClient client(model);

        // A refusal changes nothing; it is used up after the given number of requests.
        model.addFault("PUT", model.davPath(QStringLiteral("A/f")), Fault::status(507), 1);
        // The fault is set for one request, so the first upload meets it and the second reaches
        // the model.
        QCOMPARE(client.dav("PUT", QStringLiteral("A/f"), "x").status(), 507);
        QVERIFY(!model.files().contains(QStringLiteral("A/f")));
        QCOMPARE(client.dav("PUT", QStringLiteral("A/f"), "x").status(), 201);

        // A lost reply: the change is made, the client never hears of it.
        model.addFault("MOVE", model.davPath(QStringLiteral("A/*")), Fault::lostReply());
        const auto lost = client.dav(
            "MOVE", QStringLiteral("A/f"), {}, {{"Destination", model.davPath(QStringLiteral("A/g")).toUtf8()}});
        // There is no connection here to drop. The answer says how it is to be delivered, and the
        // server on real sockets acts on that.
        QCOMPARE(lost.delivery(), ServerResponse::Delivery::CloseBeforeReply);
        QVERIFY(model.files().contains(QStringLiteral("A/g")));

        // A changed answer keeps the model's work: here a listing with another status.
        model.addFault("PROPFIND", model.davPath(QStringLiteral("A")), Fault::withStatus(200), -1);
        const auto listing = client.dav("PROPFIND", QStringLiteral("A"), {}, {{"Depth", "1"}});
        QCOMPARE(listing.status(), 200);
        // The folder itself and "A/g": the body is the model's own, and just the status was
        // replaced.
        QCOMPARE(parseMultistatus(listing.body()).hrefs.size(), 2);
        // A count of -1 keeps the fault in force, so the second listing gets the changed status
        // too.
        QCOMPARE(client.dav("PROPFIND", QStringLiteral("A"), {}, {{"Depth", "1"}}).status(), 200);

        // Faults added later are tried first.
        model.addFault({}, model.davPath(QStringLiteral("A/*")), Fault::hang());
        // The fault without a method applies to each method. Nothing goes out for this request
        // until the faults are cleared.
        QCOMPARE(client.dav("GET", QStringLiteral("A/g")).delivery(), ServerResponse::Delivery::Hang);
        model.clearFaults();
        QCOMPARE(client.dav("GET", QStringLiteral("A/g")).status(), 200);
    }

    void hooksChangeTheTreeAtAGivenMoment()
    {
        ServerModel model;
        model.files().addFile(QStringLiteral("A/f"), QByteArray("discovered"));
        ModelClient client(model);
        // The file changes on the server between the listing and the download.
        model.afterRequest("PROPFIND", model.davPath(QStringLiteral("A")),
            [&model](const ServerRequest &) { model.files().addFile(QStringLiteral("A/f"), QByteArray("changed")); });
        const auto listing = client.list(QStringLiteral("A"));
        const QString href = QStringLiteral("/remote.php/dav/files/alice/A/f");
        // The hook runs after the listing is made, so this still shows the 10 bytes of
        // "discovered". The download then gets the 7 of "changed".
        QCOMPARE(listing.property(href, QStringLiteral("getcontentlength")).value, QStringLiteral("10"));
        QCOMPARE(client.dav("GET", QStringLiteral("A/f")).body(), QByteArray("changed"));

        // Before the model answers: the upload finds a folder that vanished.
        model.onRequest("PUT", model.davPath(QStringLiteral("A/*")),
            [&model](const ServerRequest &) { model.files().remove(QStringLiteral("A")); });
        // The hook removes the folder before the model looks at the request, which then fails like
        // any upload into a missing folder.
        QCOMPARE(client.dav("PUT", QStringLiteral("A/new"), "x").status(), 409);
    }
};

// Nothing here needs windows, so the test runs on a core application.
QTEST_GUILESS_MAIN(TestServerModel)
#include "testservermodel.moc"
