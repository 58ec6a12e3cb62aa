// The share and sharee objects and the share manager against the test server's share API on a real
// socket: parsing of server replies, the permissions of a reshare, links that need a password, and
// changes of single shares with what they send and signal.
#include "davtesthelpers.h"
#include "guitestmain.h"
#include "platformfakes.h"
#include "sharing/passwordinputdialog.h"
#include "sharing/profilepagemenu.h"
#include "sharing/sharemanager.h"
#include "style/basetheme.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {
const QString sharesPath = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares");

// Text that is not valid JSON gives an empty object instead of an error, so a typo in a fixture
// shows up as missing keys in the comparisons that follow.
QJsonObject fixture(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// A share as the test server stores it, not as the client parses it. Type 3, a link, starts with
// permission 1 (read); other types start with 31, all five bits. The path has no leading slash,
// like the folder name in the server's tree, while the client calls ask for "/A".
ShareModel::Share modelShare(int type, const QString &shareWith = {})
{
    ShareModel::Share share;
    share.shareType = type;
    share.path = QStringLiteral("A");
    share.shareWith = shareWith;
    share.permissions = type == 3 ? 1 : 31;
    return share;
}

/// The server with the folder A and the manager's account on it.
struct SharingServer : DavServer
{
    SharingServer() { tree.addFolder(QStringLiteral("A")); }
    // Counts over all requests the server has recorded so far, so a test that wants to know what
    // one call sent takes the count before it and compares with that count plus one or plus
    // nothing.
    [[nodiscard]] int requestCount(const QByteArray &method) const
    {
        return int(std::count_if(server.requests().cbegin(), server.requests().cend(),
            [&method](const ServerRequest &request) { return request.method == method; }));
    }
    // Lists the shares of "/A" through a manager of its own, so spies on a test's other managers
    // do not see this listing. The returned pointers keep the shares alive after that manager is
    // gone. An empty result stands both for no shares and for no answer within the spy's default
    // wait.
    [[nodiscard]] QList<SharePtr> fetch()
    {
        ShareManager manager(account, nullptr);
        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        manager.fetchShares(QStringLiteral("/A"));
        if (!fetched.wait())
            return {};
        return fetched.first().first().value<QList<SharePtr>>();
    }
};
} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data", if there is one. Tests that need a server build their own SharingServer on the
// stack, so shares, faults and capabilities do not leak from one test into the next.
class TestSharing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseReplies()
    {
        auto account = Account::create();
        // The parse methods are called directly, so nothing is requested from this address. It has
        // a subfolder and a trailing slash, which shows that links built from it keep "/sub" and
        // get no double slash.
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.org/sub/")));
        account->setServerVersion(QStringLiteral("28.0.1"));
        ShareManager manager(account, nullptr);

        // A numeric owner reads as its digits, except for links.
        const QJsonObject numericOwner = fixture(R"({"id": 12, "uid_owner": 42, "share_type": 0,
            "share_with": "bob", "share_with_displayname": "Bob", "permissions": 19,
            "expiration": "2027-01-02 00:00:00", "note": 5, "password": "x"})");
        const auto user = manager.parseUserGroupShare(numericOwner);
        QCOMPARE(user->getId(), QStringLiteral("12"));
        QCOMPARE(user->getUidOwner(), QStringLiteral("42"));
        QCOMPARE(user->getExpireDate(), QDate(2027, 1, 2));
        // Unlike the numeric owner, a numeric note is not turned into digits: 5 reads as no note.
        QCOMPARE(user->getNote(), QString());
        QVERIFY(user->isPasswordSet());
        QCOMPARE(user->getPermissions().toInt(), 19);
        QCOMPARE(user->getShareWith()->shareWith(), QStringLiteral("bob"));
        QCOMPARE(user->getShareWith()->type(), Sharee::User);
        QCOMPARE(manager.parseShare(numericOwner)->getUidOwner(), QStringLiteral("42"));
        // The same object read as a link has no owner, because the link parser accepts the owner
        // as a string and not as a number.
        QCOMPARE(manager.parseLinkShare(numericOwner)->getUidOwner(), QString());

        // A link without "url" on a recent server, and with one.
        const QJsonObject link = fixture(R"({"id": "3", "token": "tok", "share_with": "hashed", "label": "L",
            "hide_download": 1, "permissions": 5, "expiration": null, "note": "n", "name": "nm"})");
        // Without a "url" the link is put together from the account's address, "index.php/s/" and
        // the token. The id is a string here and a number above; both forms occur in replies.
        const auto linkShare = manager.parseLinkShare(link);
        QCOMPARE(linkShare->getLink(), QUrl(QStringLiteral("https://cloud.example.org/sub/index.php/s/tok")));
        QCOMPARE(linkShare->getDirectDownloadLink(),
            QUrl(QStringLiteral("https://cloud.example.org/sub/index.php/s/tok/download")));
        // The reply has no "password" key; for a link, the value in "share_with" is what marks it
        // as protected.
        QVERIFY(linkShare->isPasswordSet());
        QVERIFY(linkShare->getHideDownload());
        // Permissions 5 are 4 (create) plus 1 (read): the create bit allows the upload and the
        // read bit the file listing.
        QVERIFY(linkShare->getPublicUpload());
        QVERIFY(linkShare->getShowFileListing());
        QCOMPARE(linkShare->getShareType(), Share::TypeLink);
        // A null expiration gives an invalid date, which is how a share without expiry reads.
        QCOMPARE(linkShare->getExpireDate(), QDate());
        QCOMPARE(linkShare->getLabel(), QStringLiteral("L"));
        // Inserting into the copy detaches it, so the object used again below still has no "url"
        // and its link still has to be built from the token.
        QJsonObject withUrl = link;
        withUrl.insert(QStringLiteral("url"), QStringLiteral("https://other.example.org/s/x"));
        QCOMPARE(manager.parseLinkShare(withUrl)->getLink(), QUrl(QStringLiteral("https://other.example.org/s/x")));

        // On a server before 8.0.0 the link goes through public.php.
        account->setServerVersion(QStringLiteral("7.0.2"));
        // The same manager and the same object now give another link, so the account's version is
        // looked up at parsing time and not kept from the manager's construction.
        const QUrl old = manager.parseLinkShare(link)->getLink();
        QCOMPARE(old.path(), QStringLiteral("/sub/public.php"));
        QCOMPARE(QUrlQuery(old).queryItemValue(QStringLiteral("service")), QStringLiteral("files"));
        QCOMPARE(QUrlQuery(old).queryItemValue(QStringLiteral("t")), QStringLiteral("tok"));

        // Listing: a missing type is a user share, a team is a plain share, data that is no array is none.
        const QJsonObject envelope {{QStringLiteral("ocs"),
            QJsonObject {{QStringLiteral("data"),
                QJsonArray {fixture(R"({"id": 1})"), fixture(R"({"id": 2, "share_type": 7})"),
                    fixture(R"({"id": 3, "share_type": 3, "token": "t"})")}}}}};
        // Three entries go in and three come out in the same order: id 1 without a type becomes
        // type 0 (user), id 2 with type 7 becomes a team, and id 3 with type 3 becomes a link.
        const auto shares = manager.parseShares(QJsonDocument(envelope));
        QCOMPARE(shares.size(), 3);
        QVERIFY(shares[0].dynamicCast<UserGroupShare>());
        QCOMPARE(shares[0]->getShareType(), Share::TypeUser);
        QVERIFY(!shares[1].dynamicCast<UserGroupShare>() && !shares[1].dynamicCast<LinkShare>());
        QCOMPARE(shares[1]->getShareType(), Share::TypeTeam);
        QVERIFY(shares[2].dynamicCast<LinkShare>());
        QVERIFY(manager.parseShares(QJsonDocument::fromJson(R"({"ocs": {"data": {"id": 1}}})")).isEmpty());
    }

    // A share or recipient type that no enumerator names is kept as the number the server sent: the
    // share is a plain one, its recipient of that type.
    void unnamedShareTypes_data()
    {
        // These numbers would betray a narrowed type: the low four bits of 16 and 80, and the low
        // eight bits of 4096, are all 0, which is the user share. The negative row shows that the
        // sign survives too.
        QTest::addColumn<int>("type");
        QTest::newRow("16") << 16;
        QTest::newRow("80") << 80;
        QTest::newRow("4096") << 4096;
        QTest::newRow("-100") << -100;
    }

    void unnamedShareTypes()
    {
        QFETCH(int, type);
        // An account without an address is enough, as reading these shares neither sends a request
        // nor builds a link.
        ShareManager manager(Account::create(), nullptr);
        QJsonObject share = fixture(R"({"id": 5, "share_with": "bo", "share_with_displayname": "Bo"})");
        share.insert(QStringLiteral("share_type"), type);
        const auto shares = manager.parseShares(QJsonDocument(
            QJsonObject {{QStringLiteral("ocs"), QJsonObject {{QStringLiteral("data"), QJsonArray {share}}}}}));
        QCOMPARE(shares.size(), 1);
        // A plain share is recognised by both casts giving null, since neither subclass may claim
        // a type it does not know.
        QVERIFY(!shares[0].dynamicCast<UserGroupShare>() && !shares[0].dynamicCast<LinkShare>());
        QCOMPARE(int(shares[0]->getShareType()), type);
        QVERIFY(!Share::isShareTypeUserGroupEmailRoomOrRemote(shares[0]->getShareType()));
        QCOMPARE(int(shares[0]->getShareWith()->type()), type);
        // An unnamed type adds nothing in brackets after the display name, in contrast to "Bo
        // (group)" and the like.
        QCOMPARE(shares[0]->getShareWith()->format(), QStringLiteral("Bo"));
    }

    void shareTypes_data()
    {
        // The types go through int columns because the enumerators would need a registered
        // metatype to be stored in test data.
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("withRecipient");
        QTest::newRow("user") << int(Share::TypeUser) << true;
        QTest::newRow("group") << int(Share::TypeGroup) << true;
        QTest::newRow("email") << int(Share::TypeEmail) << true;
        QTest::newRow("remote") << int(Share::TypeRemote) << true;
        QTest::newRow("room") << int(Share::TypeRoom) << true;
        // A team is left out although it is a group of people; this agrees with parseShares, which
        // makes it a plain share and not a UserGroupShare.
        QTest::newRow("team") << int(Share::TypeTeam) << false;
        QTest::newRow("link") << int(Share::TypeLink) << false;
        QTest::newRow("placeholder") << int(Share::TypePlaceholderLink) << false;
    }

    void shareTypes()
    {
        QFETCH(int, type);
        QFETCH(bool, withRecipient);
        QCOMPARE(Share::isShareTypeUserGroupEmailRoomOrRemote(Share::ShareType(type)), withRecipient);
    }

    void sharees_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("format");
        QTest::newRow("user") << int(Sharee::User) << QStringLiteral("Bo");
        QTest::newRow("group") << int(Sharee::Group) << QStringLiteral("Bo (group)");
        QTest::newRow("email") << int(Sharee::Email) << QStringLiteral("Bo (email)");
        QTest::newRow("federated") << int(Sharee::Federated) << QStringLiteral("Bo (remote)");
        QTest::newRow("team") << int(Sharee::Team) << QStringLiteral("Bo (team)");
        QTest::newRow("room") << int(Sharee::Room) << QStringLiteral("Bo (conversation)");
    }

    void sharees()
    {
        QFETCH(int, type);
        QFETCH(QString, format);
        Sharee sharee(QStringLiteral("bo"), QStringLiteral("Bo"), Sharee::Type(type),
            QStringLiteral("https://cloud.example.org/icons/user/black"));
        QCOMPARE(sharee.format(), format);
        // The last segment of the icon address, "black", is cut off, so that a colour can be
        // chosen when the icon is drawn.
        QCOMPARE(sharee.iconUrl(), QStringLiteral("https://cloud.example.org/icons/user"));
        QCOMPARE(sharee.iconUrlColoured(), QString());
        sharee.setIsIconColourful(true);
        // The coloured address is the image provider's prefix, the shortened icon address and the
        // theme's font colour as last segment. The colour is read from the theme at run time, so
        // the test holds for whatever colour that is.
        QCOMPARE(sharee.iconUrlColoured(),
            QStringLiteral("image://svgimage-custom-color/") + sharee.iconUrl() + QLatin1Char('/')
                + BaseTheme::instance()->fontColor());
        // Nothing the address depends on has changed since the last call, and the update reports
        // that by returning false.
        QVERIFY(!sharee.updateIconUrl());
    }

    void listing()
    {
        SharingServer dav;
        QVERIFY(dav.listening);
        // An empty listing is the server's 404: no shares, no error.
        ShareManager manager(dav.account, nullptr);
        // The spies stay on one manager for the whole test and collect its signals, so first() is
        // the empty listing and last() the most recent one. They are set up before the request so
        // that no signal can be missed.
        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        QSignalSpy errors(&manager, &ShareManager::serverError);
        manager.fetchShares(QStringLiteral("/A"));
        QVERIFY(fetched.wait());
        QVERIFY(fetched.first().first().value<QList<SharePtr>>().isEmpty());
        QVERIFY(errors.isEmpty());

        dav.model.shares().addShare(modelShare(3));
        dav.model.shares().addShare(modelShare(0, QStringLiteral("bob")));
        // This goes through a separate manager, so the spy above still holds one listing
        // afterwards.
        const auto shares = dav.fetch();
        QCOMPARE(shares.size(), 2);
        QVERIFY(shares[0].dynamicCast<LinkShare>());
        // The server model numbers its tokens, and the link was added first, hence "token1". The
        // address comes from the running server, because its port is not fixed.
        QCOMPARE(shares[0].dynamicCast<LinkShare>()->getLink(), dav.server.url(QStringLiteral("/index.php/s/token1")));
        QCOMPARE(shares[1]->getShareWith()->shareWith(), QStringLiteral("bob"));

        // The server's 404 for a path it does not know is a listing too, as for an empty one.
        manager.fetchShares(QStringLiteral("/missing"));
        QVERIFY(fetched.wait());
        QVERIFY(fetched.last().first().value<QList<SharePtr>>().isEmpty());
        // Other failures are errors.
        dav.model.addFault("GET", sharesPath, Fault::status(500));
        // The fault had to be added after the earlier listings, which use the same method and path
        // and would have met it.
        manager.fetchShares(QStringLiteral("/A"));
        QVERIFY(errors.wait());
        QCOMPARE(errors.first().first().toInt(), 500);
    }

    void reshareNarrowsPermissions_data()
    {
        QTest::addColumn<int>("received");
        QTest::addColumn<int>("desired");
        QTest::addColumn<int>("sent");
        // A received value of 0 means that the folder was not shared with the account at all, so
        // there is nothing to narrow by and the desired permissions are sent unchanged.
        QTest::newRow("not received") << 0 << 31 << 31;
        QTest::newRow("not received, restricted") << 0 << 3 << 3;
        // Permissions are narrowed bit by bit. 17 is 16 (share) plus 1 (read), so 31 & 17 leaves
        // 17, and in the next row 3 & 17 leaves 1, because the update bit 2 was not received.
        QTest::newRow("received restricted, desired all") << 17 << 31 << 17;
        QTest::newRow("both restricted") << 17 << 3 << 1;
        QTest::newRow("received unrestricted") << 31 << 5 << 5;
    }

    void reshareNarrowsPermissions()
    {
        QFETCH(int, received);
        QFETCH(int, desired);
        QFETCH(int, sent);
        SharingServer dav;
        QVERIFY(dav.listening);
        // Zero adds no received share, as opposed to a received share without permissions.
        if (received)
            dav.model.shares().addReceivedShare(QStringLiteral("A"), received);
        ShareManager manager(dav.account, nullptr);
        QSignalSpy created(&manager, &ShareManager::shareCreated);
        manager.createShare(
            QStringLiteral("/A"), Share::TypeUser, QStringLiteral("bob"), Share::Permissions::fromInt(desired), {});
        QVERIFY(created.wait());
        const auto share = created.first().first().value<SharePtr>();
        QCOMPARE(share->getPermissions().toInt(), sent);
        QCOMPARE(share->getShareWith()->shareWith(), QStringLiteral("bob"));
        // Both sides are compared: the share built from the reply and the one the server stored.
        QCOMPARE(dav.model.shares().shares().first().permissions, sent);
        // The received shares were asked for first.
        const auto requests = dav.server.requests();
        // One check and one creation make up the whole exchange. The new share is read from the
        // answer to the POST, without another listing.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].query.queryItemValue(QStringLiteral("shared_with_me")), QStringLiteral("true"));
        QCOMPARE(requests[1].method, QByteArray("POST"));
    }

    void failedCheckCreatesNoShare()
    {
        SharingServer dav;
        QVERIFY(dav.listening);
        // The check for received shares is a GET on the same path as a listing and differs just in
        // its query, so this fault hits it.
        dav.model.addFault("GET", sharesPath, Fault::status(500));
        ShareManager manager(dav.account, nullptr);
        QSignalSpy errors(&manager, &ShareManager::serverError);
        manager.createShare(QStringLiteral("/A"), Share::TypeUser, QStringLiteral("bob"), SharePermissionRead, {});
        QVERIFY(errors.wait());
        QCOMPARE(errors.first().first().toInt(), 500);
        // A count of zero means something only after outstanding replies have been handled; before
        // that, a POST might still follow.
        QVERIFY(waitForRepliesHandled(dav.account));
        QCOMPARE(dav.requestCount("POST"), 0);
    }

    void linkNeedsPassword()
    {
        SharingServer dav;
        QVERIFY(dav.listening);
        // The server now refuses links without a password. The manager is expected to turn that
        // refusal into linkShareRequiresPassword, so that the caller can ask for a password, and
        // not into serverError.
        dav.model.setCapability(QStringLiteral("files_sharing/public/password/enforced"), true);
        ShareManager manager(dav.account, nullptr);
        QSignalSpy needsPassword(&manager, &ShareManager::linkShareRequiresPassword);
        QSignalSpy created(&manager, &ShareManager::linkShareCreated);
        QSignalSpy errors(&manager, &ShareManager::serverError);
        manager.createLinkShare(QStringLiteral("/A"), {}, {});
        QVERIFY(needsPassword.wait());
        QCOMPARE(needsPassword.first().first().toString(), QStringLiteral("Password needed for link and mail shares"));
        QVERIFY(errors.isEmpty());

        // The password goes along with the creation, so the server that refused the link above
        // accepts this one. A file drop has the create permission alone: people can upload but not
        // see what is there.
        manager.createSecureFileDropShare(QStringLiteral("/A"), QStringLiteral("drop"), QStringLiteral("pw"));
        QVERIFY(created.wait());
        const auto link = created.first().first().value<QSharedPointer<LinkShare>>();
        QCOMPARE(link->getName(), QStringLiteral("drop"));
        QCOMPARE(link->getPermissions().toInt(), int(SharePermissionCreate));
        QVERIFY(link->isPasswordSet());
        // Still the one signal from the first attempt, so the second link asked for nothing.
        QCOMPARE(needsPassword.size(), 1);
        QVERIFY(errors.isEmpty());
    }

    void changeLinkShare()
    {
        SharingServer dav;
        QVERIFY(dav.listening);
        // One link goes through all the steps below, and later steps build on the state that
        // earlier ones leave, so their order matters.
        auto linkModel = modelShare(3);
        linkModel.label = QStringLiteral("same");
        linkModel.password = QStringLiteral("old");
        dav.model.shares().addShare(linkModel);
        const auto link = dav.fetch().first().dynamicCast<LinkShare>();
        QVERIFY(link);

        // The current label is sent, but nothing changes.
        QSignalSpy labelSet(link.data(), &LinkShare::labelSet);
        const int puts = dav.requestCount("PUT");
        link->setLabel(QStringLiteral("same"));
        QTRY_COMPARE(dav.requestCount("PUT"), puts + 1);
        // Without this wait, a late labelSet would be missed by the check below, or be taken for
        // the answer to the next setLabel.
        QVERIFY(waitForRepliesHandled(dav.account));
        QVERIFY(labelSet.isEmpty());
        link->setLabel(QStringLiteral("new"));
        QVERIFY(labelSet.wait());
        QCOMPARE(link->getLabel(), QStringLiteral("new"));

        // An empty password clears the flag once the server took it.
        QSignalSpy passwordSet(link.data(), &Share::passwordSet);
        QVERIFY(link->isPasswordSet());
        link->setPassword({});
        QVERIFY(passwordSet.wait());
        QVERIFY(!link->isPasswordSet());

        // Under enforced passwords clearing is refused through passwordSetError only.
        dav.model.setCapability(QStringLiteral("files_sharing/public/password/enforced"), true);
        // The link has lost its password in the step before, yet clearing it again is still sent,
        // and the server answers with 400.
        QSignalSpy passwordError(link.data(), &Share::passwordSetError);
        QSignalSpy serverError(link.data(), &Share::serverError);
        link->setPassword({});
        QVERIFY(passwordError.wait());
        QCOMPARE(passwordError.first().first().toInt(), 400);
        QVERIFY(serverError.isEmpty());

        // The expiry date comes from the server's reply.
        QSignalSpy expireDateSet(link.data(), &LinkShare::expireDateSet);
        link->setExpireDate(QDate(2031, 5, 6));
        QVERIFY(expireDateSet.wait());
        QCOMPARE(link->getExpireDate(), QDate(2031, 5, 6));
        dav.model.setCapability(QStringLiteral("files_sharing/public/expire_date"),
            QJsonObject {{QStringLiteral("enforced"), true}, {QStringLiteral("days"), 3}});
        // An invalid date asks for the expiry to be removed, which the server refuses once an
        // expiry is enforced. This refusal comes through the general serverError, whereas the
        // refused password had a signal of its own, and the date set before stays.
        link->setExpireDate(QDate());
        QVERIFY(serverError.wait());
        QCOMPARE(link->getExpireDate(), QDate(2031, 5, 6));

        QSignalSpy hideDownloadSet(link.data(), &Share::hideDownloadSet);
        link->setHideDownload(true);
        QVERIFY(hideDownloadSet.wait());
        QVERIFY(link->getHideDownload());
        QVERIFY(dav.model.shares().shares().first().hideDownload);

        QSignalSpy nameSet(link.data(), &LinkShare::nameSet);
        // An ampersand separates parameters in an encoded request. Sent unescaped, the name would
        // reach the server as "a", so the comparison is made with what the server stored.
        link->setName(QStringLiteral("a&b"));
        QVERIFY(nameSet.wait());
        QCOMPARE(dav.model.shares().shares().first().name, QStringLiteral("a&b"));
    }

    void changeUserShare()
    {
        SharingServer dav;
        QVERIFY(dav.listening);
        dav.model.shares().addShare(modelShare(0, QStringLiteral("bob")));
        const auto share = dav.fetch().first().dynamicCast<UserGroupShare>();
        QVERIFY(share);

        // The current expiry date is not sent.
        QSignalSpy expireDateSet(share.data(), &UserGroupShare::expireDateSet);
        const int puts = dav.requestCount("PUT");
        // The share has no expiry date, so an invalid date equals the current one. The signal is
        // emitted within the call itself, which is why it is checked without waiting. Callers thus
        // get their answer even when nothing is sent.
        share->setExpireDate(QDate());
        QCOMPARE(expireDateSet.size(), 1);
        QCOMPARE(dav.requestCount("PUT"), puts);

        QSignalSpy permissionsSet(share.data(), &Share::permissionsSet);
        share->setPermissions(SharePermissionRead | SharePermissionUpdate);
        QVERIFY(permissionsSet.wait());
        // Read is 1 and update is 2, so 3 is expected in the client's share and in the server's.
        QCOMPARE(share->getPermissions().toInt(), 3);
        QCOMPARE(dav.model.shares().shares().first().permissions, 3);

        QSignalSpy noteSet(share.data(), &UserGroupShare::noteSet);
        share->setNote(QStringLiteral("read this"));
        QVERIFY(noteSet.wait());
        QCOMPARE(share->getNote(), QStringLiteral("read this"));

        // A refused note: noteSetError, the note unchanged.
        dav.model.addFault("PUT", sharesPath + QStringLiteral("/*"), Fault::status(500));
        QSignalSpy noteSetError(share.data(), &UserGroupShare::noteSetError);
        // The fault covers PUT alone, so the deletion further down, which uses another method, is
        // not affected by it.
        share->setNote(QStringLiteral("other"));
        QVERIFY(noteSetError.wait());
        QCOMPARE(share->getNote(), QStringLiteral("read this"));

        QSignalSpy deleted(share.data(), &Share::shareDeleted);
        share->deleteShare();
        QVERIFY(deleted.wait());
        QVERIFY(dav.model.shares().shares().isEmpty());
    }

    void passwordDialog_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("accept");
        // The rows differ in both respects at once: with texts the two labels are shown, without
        // them they are hidden while the password field remains.
        QTest::newRow("both shown, accepted") << QStringLiteral("Enter it") << QStringLiteral("Wrong") << true;
        QTest::newRow("field only, cancelled") << QString() << QString() << false;
    }

    void passwordDialog()
    {
        QFETCH(QString, description);
        QFETCH(QString, error);
        QFETCH(bool, accept);
        PasswordInputDialog dialog(description, error);
        QCOMPARE(dialog.objectName(), QStringLiteral("Qiv__PasswordInputDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Password for share required"));
        QCOMPARE(dialog.windowModality(), Qt::ApplicationModal);
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QSignalSpy finished(&dialog, &QDialog::finished);
        // open() returns at once, whereas exec() would block the test in its own event loop. The
        // dialog has to be shown before the checks below, because a child of a hidden window never
        // counts as visible.
        dialog.open();
        // The children are found by object name, so renaming them in the dialog's form breaks this
        // test.
        const auto label = dialog.findChild<QLabel *>(QStringLiteral("passwordLineEditLabel"));
        const auto errorLabel = dialog.findChild<QLabel *>(QStringLiteral("labelErrorMessage"));
        const auto field = dialog.findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"));
        const auto buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QVERIFY(label && errorLabel && field && buttons);
        QCOMPARE(label->isVisible(), !description.isEmpty());
        QCOMPARE(label->text(), description);
        QCOMPARE(errorLabel->isVisible(), !error.isEmpty());
        QCOMPARE(errorLabel->text(), error);
        QVERIFY(field->isVisible());
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        QTest::keyClicks(field, QStringLiteral("s3cret"));
        buttons->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        // click() closes the dialog synchronously, so the signal is already there.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(dialog.result(), accept ? int(QDialog::Accepted) : int(QDialog::Rejected));
        // The typed text can be read after a cancel too. A caller therefore has to go by the
        // result, and not by whether the password is empty.
        QCOMPARE(dialog.password(), QStringLiteral("s3cret"));
    }

    void shareGoneBeforeReply()
    {
        SharingServer dav;
        QVERIFY(dav.listening);
        dav.model.shares().addShare(modelShare(0, QStringLiteral("bob")));
        auto share = dav.fetch().first();
        // The delay of 100 ms keeps the request under way while the share is released.
        dav.model.addFault("PUT", sharesPath + QStringLiteral("/*"), Fault::delayed(100));
        share->setPermissions(SharePermissionRead);
        // The list and the manager from fetch() are already gone, so this drops the test's
        // remaining reference to the share.
        share.reset();
        // Releasing the share does not withdraw the change: the server still applies permission 1.
        QTRY_COMPARE(dav.model.shares().shares().first().permissions, 1);
        // The reply reaches no share, and nothing breaks.
        QVERIFY(waitForRepliesHandled(dav.account));
    }

    void profileMenu()
    {
        SharingServer dav;
        QVERIFY(dav.listening);
        dav.account->setServerVersion(QStringLiteral("28.0.3"));
        const auto action = [](const QString &title, const QString &link) {
            return QJsonObject {{QStringLiteral("title"), title}, {QStringLiteral("icon"), QString()},
                {QStringLiteral("hyperlink"), link}};
        };
        // The actions must be in place before the menu is created, because its constructor already
        // asks for them; the wait below sees them arrive without the menu being shown.
        dav.model.services().setHovercardActions(QStringLiteral("bob"),
            QJsonArray {action(QStringLiteral("Profile"), QStringLiteral("https://example.org/u/bob")),
                action(QStringLiteral("Mail"), QStringLiteral("mailto:bob@example.org"))});
        // Collects the addresses that the entries open, so that the comparison below can tell
        // which of them got through.
        GuiTest::RecordingUrlOpener opener;
        ProfilePageMenu menu(dav.account, QStringLiteral("bob"));
        QTRY_COMPARE(menu.menuActions().size(), 2);
        QCOMPARE(menu.menuActions().at(0)->text(), QStringLiteral("Profile"));
        QCOMPARE(menu.menuActions().at(1)->text(), QStringLiteral("Mail"));

        // Shown without waiting; entries open their link in the browser, and a link the browser must
        // not open is refused.
        menu.popup(QPoint(10, 10));
        // popup() does not block, so the open menu can be looked up straight away as the
        // application's active popup.
        auto shown = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(shown);
        QCOMPARE(shown->actions(), menu.menuActions());
        menu.menuActions().at(0)->trigger();
        menu.menuActions().at(1)->trigger();
        // Both entries were triggered but one address arrived: the https link was opened, the
        // mailto link was not.
        QCOMPARE(opener.opened, QList<QUrl>({QUrl(QStringLiteral("https://example.org/u/bob"))}));
        shown->close();

        // A user without a card gets an empty menu.
        ProfilePageMenu unknown(dav.account, QStringLiteral("nobody"));
        // There is no action to wait for here, so the test waits for the reply to be handled; an
        // empty menu before that would prove nothing.
        QVERIFY(waitForRepliesHandled(dav.account));
        QVERIFY(unknown.menuActions().isEmpty());
    }
};

// The class is declared in a source file, so its moc output has to be included at the end, after
// the declaration it refers to.
MERRIXDESK_GUI_TEST_MAIN(TestSharing)
#include "testsharing.moc"
