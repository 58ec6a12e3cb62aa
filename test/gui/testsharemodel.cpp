// The share list of one synced item against the test server on a real socket, with a real folder,
// journal and folder manager: the rows and their order, the row data, the changes a user makes and
// what reaches the server, the generated share passwords, and the folders a share change refreshes.
#include "e2ee/encryptedfoldermetadatahandler.h"
#include "e2eefoldertesthelpers.h"
#include "guitestmain.h"
#include "inmemorykeychain.h"
#include "sharefixture.h"
#include "sharing/sharedpath.h"
#include "sharing/sharemanager.h"

#include <QJsonArray>
#include <QRegularExpression>

using namespace Qiv;
using namespace FolderTest;
using namespace ShareTest;

namespace {
/// The display texts of the rows, in row order.
QStringList displayTexts(const ShareModel &model)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts.append(model.index(row).data().toString());
    return texts;
}

// Finds a share by the text the user sees, because ids are given out by the server. The first
// matching row wins, so the text has to be unique in the list, and without a match the pointer is
// null.
SharePtr shareOfRow(const ShareModel &model, const QString &display)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.index(row).data().toString() == display)
            return model.index(row).data(ShareModel::ShareRole).value<SharePtr>();
    }
    return {};
}

// Like shareOfRow, but gives the row itself for reading other roles. An index is good only until
// the rows change, so tests that change shares call this anew for each check. Without a match the
// index is invalid, and its data() gives an invalid QVariant, which toBool() reads as false.
QModelIndex rowOf(const ShareModel &model, const QString &display)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.index(row).data().toString() == display)
            return model.index(row);
    }
    return {};
}

/// The form fields of a request body.
QMap<QString, QString> formOf(const Qiv::Testing::ServerRequest &request)
{
    // A name that occurs twice keeps its last value, since insert replaces the earlier one.
    QMap<QString, QString> fields;
    // Full decoding turns "%2FDocs%2Fa.txt" back into "/Docs/a.txt", so callers can compare with
    // plain text.
    for (const auto &[name, value] : QUrlQuery(QString::fromUtf8(request.body)).queryItems(QUrl::FullyDecoded))
        fields.insert(name, value);
    return fields;
}
} // namespace

// Each test that needs a server builds its own fixture as a local, so shares, faults and
// capabilities do not carry over. Most checks look from two sides: the rows and signals of the
// model, and what the server's model stored or which requests it got. Checks written without a
// retry or a wait are deliberate: they demand that the effect is there when the call returns.
class TestShareModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowsInOrderOfArrival()
    {
        ShareFixture fixture;
        QVERIFY(fixture.synced);
        auto &shares = fixture.dav.model.shares();
        // The permission number is a sum of bits: 1 read, 2 update, 4 create, 8 delete, 16
        // reshare. So 17 is reading and resharing, and 31 is everything.
        shares.addShare(userShare(QStringLiteral("/Docs/sub"), QStringLiteral("bob1"), 17, QStringLiteral("Bob")));
        shares.addShare(userShare(QStringLiteral("/Docs/sub"), QStringLiteral("carol"), 31));
        shares.addShare(userShare(QStringLiteral("/Docs/sub"), QStringLiteral("bob2"), 1, QStringLiteral("Bob")));
        // Somebody else's share of the item is no row of this user's list.
        auto foreign = userShare(QStringLiteral("/Docs/sub"), QStringLiteral("dave"), 1);
        // The owner is what sets this share apart; path and permissions are as ordinary as those
        // of the others.
        foreign.owner = QStringLiteral("erin");
        shares.addShare(foreign);

        auto model = fixture.open(QStringLiteral("sub"));
        QVERIFY(model);
        QVERIFY(model->canShare());
        // The item's sharing permissions come first, then the listing; the placeholder that offers
        // a public link follows the first share added. Two recipients of one name show their ids.
        QCOMPARE(displayTexts(*model),
            QStringList({QStringLiteral("Internal link"), QStringLiteral("Bob (bob1)"), QStringLiteral("Link share"),
                QStringLiteral("carol"), QStringLiteral("Bob (bob2)")}));
        QCOMPARE(model->index(0).data(ShareModel::ShareTypeRole).toInt(), int(ShareModel::ShareTypeInternalLink));
        QVERIFY(model->index(0).data(ShareModel::LinkRole).toString().contains(QStringLiteral("/f/")));
        // The placeholder is recognised by its fixed id, not by its text. It sits at index 2
        // because bob1, the first share added, took index 1.
        QCOMPARE(model->index(2).data(ShareModel::ShareIdRole).toString(), ShareModel::placeholderLinkShareId);
        // Five rows but three sharees: the internal link and the placeholder have no recipient,
        // and dave's share is not listed.
        QCOMPARE(model->sharees().size(), 3);

        // Without one of the two the other shows its plain name again.
        QSignalSpy changed(model.get(), &ShareModel::sharesChanged);
        // The share is looked up by "Bob (bob2)", the text it has only as long as both Bobs are in
        // the list.
        model->deleteShare(shareOfRow(*model, QStringLiteral("Bob (bob2)")));
        QVERIFY(changed.wait());
        QCOMPARE(displayTexts(*model),
            QStringList({QStringLiteral("Internal link"), QStringLiteral("Bob"), QStringLiteral("Link share"),
                QStringLiteral("carol")}));
        QCOMPARE(fixture.shareRequests("DELETE").size(), 1);
        QCOMPARE(model->sharees().size(), 2);
        // The folder discovers the item on the server again in its next sync, which comes soon.
        SyncJournalFileRecord record;
        // The journal knows items by their path inside the sync folder, so "/Docs/sub" on the
        // server is "sub" here.
        QVERIFY(fixture.folder->journalDb().getFileRecord(QByteArrayLiteral("sub"), &record));
        // The marker replaces the stored etag, so the item no longer looks unchanged when it is
        // compared with the server.
        QCOMPARE(record._etag, QByteArray("_invalid_"));
        // The scheduled sync may already have started by now, and then it counts as running
        // instead of scheduled. Checking just one of the two would depend on timing.
        QVERIFY(fixture.folder->selfSchedule().isScheduledSoon() || fixture.manager->syncQueue()->isAnySyncRunning());
    }

    void placeholderFollowsLinkShares()
    {
        ShareFixture fixture;
        QVERIFY(fixture.synced);
        auto model = fixture.open(QStringLiteral("a.txt"));
        QVERIFY(model);
        // "Link share" is the placeholder's text and "Share link" that of a real public link. The
        // two are easily confused, and this test tells the states apart by nothing else.
        QCOMPARE(displayTexts(*model), QStringList({QStringLiteral("Internal link"), QStringLiteral("Link share")}));

        // A new link takes the placeholder's place, and it comes back when the link goes.
        QSignalSpy changed(model.get(), &ShareModel::sharesChanged);
        model->createNewLinkShare();
        QTRY_COMPARE(
            displayTexts(*model), QStringList({QStringLiteral("Internal link"), QStringLiteral("Share link")}));
        const auto created = fixture.shareRequests("POST");
        QCOMPARE(created.size(), 1);
        QCOMPARE(formOf(created.first()).value(QStringLiteral("path")), QStringLiteral("/Docs/a.txt"));
        // Share type 3 is a public link.
        QCOMPARE(formOf(created.first()).value(QStringLiteral("shareType")), QStringLiteral("3"));
        // A public link has "/s/" in its address, while the internal link has "/f/", so this also
        // shows that the row carries the new share's link and not the internal one.
        const QString link = rowOf(*model, QStringLiteral("Share link")).data(ShareModel::LinkRole).toString();
        QVERIFY(link.contains(QStringLiteral("/index.php/s/")));

        model->deleteShare(shareOfRow(*model, QStringLiteral("Share link")));
        QTRY_COMPARE(
            displayTexts(*model), QStringList({QStringLiteral("Internal link"), QStringLiteral("Link share")}));
    }

    void noRowsWithoutSharing()
    {
        ShareFixture fixture;
        QVERIFY(fixture.synced);
        fixture.dav.model.setCapability(QStringLiteral("files_sharing/api_enabled"), false);
        // Every capability set on the server's model is followed by this call before the model
        // gets a path, because the model decides at that point whether it lists anything.
        fixture.useServerCapabilities();
        // The model is built by hand here, so that its state can be checked directly after
        // setLocalPath.
        ShareModel model;
        model.setAccountState(fixture.accountState.data());
        model.setLocalPath(fixture.localPath(QStringLiteral("sub")));
        QVERIFY(!model.sharingEnabled());
        QCOMPARE(model.rowCount(), 0);
        // No fetch may have been started at all; an empty list alone could also mean that the
        // answer is still on its way.
        QVERIFY(!model.fetchOngoing());

        // An item outside every sync folder has no rows either.
        fixture.dav.model.setCapability(QStringLiteral("files_sharing/api_enabled"), true);
        fixture.useServerCapabilities();
        // Sharing is switched on again first, so the one reason left for an empty list is that the
        // path lies beside the sync folder and not in it.
        model.setLocalPath(fixture.dir.path() + QStringLiteral("/elsewhere.txt"));
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.fetchOngoing());
    }

    void sharePermissionFromTheServer()
    {
        // The journal says the item may not be reshared; the server's sharing permissions say it may.
        ShareFixture fixture;
        fixture.dav.model.setCapability(QStringLiteral("files_sharing/default_permissions"), 31);
        fixture.useServerCapabilities();
        fixture.dav.tree.addFile(QStringLiteral("Docs/b.txt"), QByteArray("b"));
        // The letter R, which stands for resharing, is absent from this string. It has to be set
        // before the sync, because the sync carries it into the journal.
        fixture.dav.tree.setPermissions(QStringLiteral("Docs/b.txt"), QByteArray("GWDNV"));
        QVERIFY(FolderFixture::sync(fixture.folder));
        // 19 is 1 + 2 + 16, so the resharing bit is set. The property is added after the sync and
        // reaches the model through its own request.
        fixture.dav.tree.setProperty(QStringLiteral("Docs/b.txt"),
            QByteArrayLiteral("http://open-collaboration-services.org/ns:share-permissions"), QByteArrayLiteral("19"));
        ShareModel model;
        QSignalSpy permissions(&model, &ShareModel::sharePermissionsChanged);
        model.setAccountState(fixture.accountState.data());
        model.setLocalPath(fixture.localPath(QStringLiteral("b.txt")));
        // Right after setLocalPath the model has just the journal to go by, so sharing is still
        // refused and no list has been requested. Both checks must come before the first retry,
        // which would let the server's answer in.
        QVERIFY(!model.canShare());
        QVERIFY(fixture.shareRequests("GET").isEmpty());
        QTRY_VERIFY(model.canShare());
        // Only now is the share list asked for.
        QTRY_VERIFY(model.hasInitialShareFetchCompleted());
        // Two list requests make up the first fetch. As none had been sent before the permissions
        // came, both belong to it.
        QCOMPARE(fixture.shareRequests("GET").size(), 2);
    }

    void sharedWithMe()
    {
        ShareFixture fixture;
        // A received share is kept apart from the user's own shares: it gives the model an owner
        // to display.
        fixture.dav.model.shares().addReceivedShare(QStringLiteral("/Docs/sub"), 31, QStringLiteral("erin"));
        auto model = fixture.open(QStringLiteral("sub"));
        QVERIFY(model);
        // The owner is waited for, while the rows can be read as soon as open() returns.
        QTRY_VERIFY(model->displayShareOwner());
        QCOMPARE(model->shareOwnerDisplayName(), QStringLiteral("erin"));
        // Just the start is compared; what follows "local-account:" depends on the account.
        QVERIFY(model->shareOwnerAvatar().startsWith(QStringLiteral("image://avatars/user-id=erin/local-account:")));
    }

    // Each row picks bits that separate the three answers. The mode is "upload and editing" only
    // with all of 1 + 2 + 4 + 8 = 15, editing looks at bit 2 alone, and resharing at bit 16 alone.
    // So 7 (1 + 2 + 4) lacks delete and falls back to "view only" although editing is allowed, and
    // 13 (1 + 4 + 8) lacks update and allows no editing. A lone 4 is a file drop: uploading
    // without reading.
    void roles_data()
    {
        QTest::addColumn<int>("permissions");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("editingAllowed");
        QTest::addColumn<bool>("resharingAllowed");
        using Mode = ShareModel::SharePermissionsMode;
        QTest::newRow("file drop") << 4 << int(Mode::ModeFileDropOnly) << false << false;
        QTest::newRow("all but resharing") << 15 << int(Mode::ModeUploadAndEditing) << true << false;
        QTest::newRow("all") << 31 << int(Mode::ModeUploadAndEditing) << true << true;
        QTest::newRow("no delete") << 7 << int(Mode::ModeViewOnly) << true << false;
        QTest::newRow("no update") << 13 << int(Mode::ModeViewOnly) << false << false;
    }

    void roles()
    {
        QFETCH(int, permissions);
        QFETCH(int, mode);
        QFETCH(bool, editingAllowed);
        QFETCH(bool, resharingAllowed);
        ShareFixture fixture;
        // The enforced expiry is set for public links, so it must show in the link's row and leave
        // the internal link's row alone.
        fixture.dav.model.setCapability(QStringLiteral("files_sharing/public/expire_date/enforced"), true);
        fixture.dav.model.setCapability(QStringLiteral("files_sharing/public/expire_date/days"), 7);
        fixture.useServerCapabilities();
        auto user = userShare(QStringLiteral("/Docs/sub"), QStringLiteral("bob"), permissions);
        // The markup in the note must come back character for character; the role neither escapes
        // nor strips it.
        user.note = QStringLiteral("<b>read me</b>");
        user.expireDate = QDate::currentDate().addDays(3).toString(Qt::ISODate);
        fixture.dav.model.shares().addShare(user);
        auto link = linkShare(QStringLiteral("/Docs/sub"));
        link.label = QStringLiteral("Team");
        fixture.dav.model.shares().addShare(link);

        auto model = fixture.open(QStringLiteral("sub"));
        QVERIFY(model);
        // This index can be kept for the whole test, since nothing changes the rows after open().
        const QModelIndex bob = rowOf(*model, QStringLiteral("bob"));
        QVERIFY(bob.isValid());
        QCOMPARE(bob.data(ShareModel::CurrentPermissionModeRole).value<ShareModel::SharePermissionsMode>(),
            ShareModel::SharePermissionsMode(mode));
        QCOMPARE(bob.data(ShareModel::EditingAllowedRole).toBool(), editingAllowed);
        QCOMPARE(bob.data(ShareModel::ResharingAllowedRole).toBool(), resharingAllowed);
        QCOMPARE(bob.data(ShareModel::NoteRole).toString(), QStringLiteral("<b>read me</b>"));
        QVERIFY(bob.data(ShareModel::NoteEnabledRole).toBool());
        // The server sends a plain date, and the role gives it as milliseconds at the start of
        // that day in UTC, whatever the local time zone. The date 1970-01-02, for example, would
        // be 86400000.
        QCOMPARE(bob.data(ShareModel::ExpireDateRole).toLongLong(),
            QDate::currentDate().addDays(3).startOfDay(Qt::UTC).toMSecsSinceEpoch());
        QCOMPARE(
            bob.data(ShareModel::IconUrlRole).toString(), QStringLiteral("image://svgimage-custom-color/user.svg"));
        // The avatar address is checked at both ends: the image provider followed by the server's
        // own address, and then the user's id with the size 64.
        QVERIFY(bob.data(ShareModel::AvatarUrlRole)
                    .toString()
                    .startsWith(QStringLiteral("image://tray-image-provider/") + fixture.dav.server.url().toString()));
        QVERIFY(bob.data(ShareModel::AvatarUrlRole).toString().endsWith(QStringLiteral("avatars/bob/64.png")));
        // The value is invalid and not an empty string, so a user share has no link at all.
        QVERIFY(!bob.data(ShareModel::LinkRole).isValid());
        QVERIFY(!bob.data(ShareModel::PasswordEnforcedRole).toBool());
        QCOMPARE(
            bob.data(ShareModel::SharedItemTypeRole).toInt(), int(ShareModel::SharedItemType::SharedItemTypeFolder));

        // The label is part of the display text, in brackets, which is how this row is found.
        const QModelIndex teamLink = rowOf(*model, QStringLiteral("Share link (Team)"));
        QVERIFY(teamLink.isValid());
        QVERIFY(teamLink.data(ShareModel::ExpireDateEnforcedRole).toBool());
        // The limit is counted from today: today plus the 7 days of the capability.
        QCOMPARE(teamLink.data(ShareModel::EnforcedMaximumExpireDateRole).toLongLong(),
            QDate::currentDate().addDays(7).startOfDay(Qt::UTC).toMSecsSinceEpoch());
        // Enforced and enabled are separate answers. This link was stored without a date, so it
        // has none switched on although the server demands one.
        QVERIFY(!teamLink.data(ShareModel::ExpireDateEnabledRole).toBool());
        QCOMPARE(teamLink.data(ShareModel::LinkShareLabelRole).toString(), QStringLiteral("Team"));
        const QModelIndex internal = rowOf(*model, QStringLiteral("Internal link"));
        // 0 means that there is no limit, even though the enforcement for public links is on.
        QCOMPARE(internal.data(ShareModel::EnforcedMaximumExpireDateRole).toLongLong(), 0);
        // One past the last row gives an invalid index, and reading from it must give an invalid
        // value and not reach beyond the list.
        QVERIFY(!model->index(model->rowCount()).data(ShareModel::ShareRole).isValid());
        // QML reads roles by these names, and this one differs from the name of its enum value, so
        // it cannot be derived from the enum.
        QCOMPARE(model->roleNames().value(ShareModel::IsHideDownloadEnabledChangeInProgress),
            QByteArray("isHideDownloadInProgress"));
        // Pins the number itself: Qt::UserRole is 256, so this role lies 24 above it. A role
        // inserted in front of it would shift the number and show up here.
        QCOMPARE(int(ShareModel::ResharingAllowedRole), 280);
    }

    void permissionChanges()
    {
        ShareFixture fixture;
        auto &shares = fixture.dav.model.shares();
        // The ids are kept because the server's model stores its shares by id.
        const int bobId = shares.addShare(userShare(QStringLiteral("/Docs/sub"), QStringLiteral("bob"), 17));
        const int carolId = shares.addShare(userShare(QStringLiteral("/Docs/sub"), QStringLiteral("carol"), 31));
        auto model = fixture.open(QStringLiteral("sub"));
        QVERIFY(model);
        const auto bob = shareOfRow(*model, QStringLiteral("bob"));
        const auto carol = shareOfRow(*model, QStringLiteral("carol"));

        // While one change waits for the server, another share's change is ignored.
        QSignalSpy rowChanged(model.get(), &QAbstractItemModel::dataChanged);
        model->toggleShareAllowEditing(bob, true);
        // Read without a wait: the flag has to be up before the server has answered, or the next
        // call would not be held back.
        QVERIFY(rowOf(*model, QStringLiteral("bob")).data(ShareModel::IsSharePermissionsChangeInProgress).toBool());
        // Had this gone through, carol would have dropped from 31 to 15.
        model->toggleShareAllowResharing(carol, false);
        // The wait reads the flag from row 0 and not from bob's row, since one running change
        // holds for the whole list.
        QTRY_VERIFY(!model->index(0).data(ShareModel::IsSharePermissionsChangeInProgress).toBool());
        // Allowing editing adds bit 2 and keeps the rest: 17 + 2 = 19.
        QCOMPARE(shares.shares().value(bobId).permissions, 19);
        QCOMPARE(shares.shares().value(carolId).permissions, 31);
        QCOMPARE(fixture.shareRequests("PUT").size(), 1);
        QVERIFY(rowOf(*model, QStringLiteral("bob")).data(ShareModel::EditingAllowedRole).toBool());

        model->toggleShareAllowEditing(bob, false);
        // Taking bit 2 away again leads from 19 back to 17, so resharing is untouched.
        QTRY_COMPARE(shares.shares().value(bobId).permissions, 17);
        // The server stores the new value before its answer has reached the model. Without this
        // second wait carol's change could still meet bob's running one and be ignored.
        QTRY_VERIFY(!model->index(0).data(ShareModel::IsSharePermissionsChangeInProgress).toBool());
        model->toggleShareAllowResharing(carol, false);
        // 31 without bit 16 is 15.
        QTRY_COMPARE(shares.shares().value(carolId).permissions, 15);

        // A preset replaces every bit; the mode a share already has sends nothing.
        QTRY_VERIFY(!model->index(0).data(ShareModel::IsSharePermissionsChangeInProgress).toBool());
        // The count is taken as a baseline once nothing is running. Carol now has 15, which
        // already is "upload and editing", so the first preset must leave the count as it is.
        const int sent = int(fixture.shareRequests("PUT").size());
        model->changePermissionModeFromQml(
            QVariant::fromValue(carol), ShareModel::SharePermissionsMode::ModeUploadAndEditing);
        QCOMPARE(fixture.shareRequests("PUT").size(), sent);
        // From 15 straight to 1: nothing of the former bits is kept.
        model->changePermissionModeFromQml(QVariant::fromValue(carol), ShareModel::SharePermissionsMode::ModeViewOnly);
        QTRY_COMPARE(shares.shares().value(carolId).permissions, 1);
    }

    void refusedChangeDoesNotBlockTheNext()
    {
        ShareFixture fixture;
        auto &shares = fixture.dav.model.shares();
        const int bobId = shares.addShare(userShare(QStringLiteral("/Docs/sub"), QStringLiteral("bob"), 17));
        shares.addShare(linkShare(QStringLiteral("/Docs/sub")));
        auto model = fixture.open(QStringLiteral("sub"));
        QVERIFY(model);
        const auto bob = shareOfRow(*model, QStringLiteral("bob"));
        const auto link = shareOfRow(*model, QStringLiteral("Share link"));

        // The fault answers two PUT requests, one for each of the two changes below; the ones
        // after that get through.
        fixture.dav.model.addFault("PUT", sharesPath + QStringLiteral("/*"), Qiv::Testing::Fault::status(403), 2);
        QSignalSpy errors(model.get(), &ShareModel::serverError);
        model->toggleShareAllowEditing(bob, true);
        // Hiding the download is a different kind of change on another share, and the running
        // permission change does not hold it back. Both requests go out, which is why two errors
        // are expected.
        model->toggleHideDownloadFromQml(QVariant::fromValue(link), true);
        QTRY_COMPARE(errors.size(), 2);
        QCOMPARE(shares.shares().value(bobId).permissions, 17);
        // A flag still up after the refusal would make the model ignore the repeated change below.
        QVERIFY(!rowOf(*model, QStringLiteral("bob")).data(ShareModel::IsSharePermissionsChangeInProgress).toBool());

        // The same two calls as before, now without a fault: 17 becomes 19 and the download is
        // hidden.
        model->toggleShareAllowEditing(bob, true);
        model->toggleHideDownloadFromQml(QVariant::fromValue(link), true);
        QTRY_COMPARE(shares.shares().value(bobId).permissions, 19);
        QTRY_VERIFY(rowOf(*model, QStringLiteral("Share link")).data(ShareModel::HideDownloadEnabledRole).toBool());
    }

    void passwordsOfShares()
    {
        ShareFixture fixture;
        auto &shares = fixture.dav.model.shares();
        const int linkId = shares.addShare(linkShare(QStringLiteral("/Docs/sub")));
        auto model = fixture.open(QStringLiteral("sub"));
        QVERIFY(model);
        const auto link = shareOfRow(*model, QStringLiteral("Share link"));

        // A password switched on shows, once the server took it, the generated password.
        model->toggleSharePasswordProtect(link, true);
        QTRY_VERIFY(rowOf(*model, QStringLiteral("Share link")).data(ShareModel::PasswordProtectEnabledRole).toBool());
        const QString password = rowOf(*model, QStringLiteral("Share link")).data(ShareModel::PasswordRole).toString();
        QVERIFY(password.size() >= 24);
        // The password shown to the user and the one the server stored must be the same, or the
        // link could not be opened with what the row displays.
        QCOMPARE(shares.shares().value(linkId).password, password);

        // A refused password is forgotten and reported with the share's id.
        fixture.dav.model.addFault("PUT", sharesPath + QStringLiteral("/*"), Qiv::Testing::Fault::status(400));
        QSignalSpy passwordErrors(model.get(), &ShareModel::passwordSetError);
        // The row still holds the generated password at this point. The refusal must clear it, so
        // that neither the old nor the refused one is shown.
        model->setSharePassword(link, QStringLiteral("refused one"));
        QVERIFY(passwordErrors.wait());
        QCOMPARE(passwordErrors.first().first().toString(), link->getId());
        QVERIFY(!rowOf(*model, QStringLiteral("Share link")).data(ShareModel::PasswordRole).isValid());

        // Without random bytes no password is made and nothing is sent.
        model->setRandomSource([](int) { return QByteArray(); });
        // Counts the refused request as well, so the comparison below sees just what the toggle
        // adds.
        const auto sent = fixture.shareRequests("PUT").size();
        model->toggleSharePasswordProtect(link, true);
        // Checked without a wait: no server answer is involved, so the error has to come from
        // within the toggle itself. It is the second one, after the refused password.
        QCOMPARE(passwordErrors.size(), 2);
        QCOMPARE(passwordErrors.last().first().toString(), link->getId());
        QCOMPARE(fixture.shareRequests("PUT").size(), sent);
    }

    void generatedPasswords()
    {
        ShareModel model;
        // The escapes are read by C++ first and by the regular expression after that, so four
        // backslashes match a single one.
        const QRegularExpression special(
            QStringLiteral("[\u00aa\u00ba\\\\/|\"'*+\\-_\u00b4\u00a8{}\u00b7#$%&()=\\[\\]<>;:@~]"));
        // Many rounds, because a missing kind of character would show only now and then. Among 24
        // characters drawn evenly from 94, no digit turns up with a chance of (84/94)^24, about 7
        // percent, so without the added characters some 20 of 300 passwords would fail.
        for (int round = 0; round < 300; ++round) {
            const QString password = model.generatePassword();
            // 24 characters are drawn, and up to four are added, one for each kind that is
            // missing: digit, capital, small letter, special character.
            QVERIFY2(password.size() >= 24 && password.size() <= 28, qPrintable(password));
            QVERIFY(password.contains(QRegularExpression(QStringLiteral("[0-9]"))));
            QVERIFY(password.contains(QRegularExpression(QStringLiteral("[A-Z]"))));
            QVERIFY(password.contains(QRegularExpression(QStringLiteral("[a-z]"))));
            QVERIFY(password.contains(special));
        }

        // Bytes from 188 on are drawn again, so that every printable character is as likely: the
        // first batch is thrown away, the second one gives "~" (187 % 94 + 33) throughout, and a
        // digit and two letters are added at random places.
        QList<QByteArray> batches {QByteArray(24, char(200)), QByteArray(24, char(187))};
        // There are 256 byte values, which is 2 * 94 + 68. Taken modulo 94 without redrawing, 68
        // characters would come up three times for every two of the others. Here 200 is above the
        // limit and is dropped, while 187 is the highest value still used. Once the list is empty
        // the source reports failure, so a generator that keeps asking cannot loop for ever.
        model.setRandomSource(
            [&batches](int count) { return batches.isEmpty() ? QByteArray() : batches.takeFirst().left(count); });
        const QString password = model.generatePassword();
        // 24 drawn plus three added. "~" is itself a special character, so none of that kind has
        // to be added.
        QCOMPARE(password.size(), 27);
        QCOMPARE(password.count(QLatin1Char('~')), 24);
        // Both batches were taken, so the first really was asked for and thrown away.
        QVERIFY(batches.isEmpty());

        model.setRandomSource([](int) { return QByteArray(); });
        // An empty result is how the generator reports that it got no random bytes; callers must
        // check for it, as passwordsOfShares expects of the password toggle.
        QCOMPARE(model.generatePassword(), QString());
    }

    void mailRecipientWithEnforcedPasswords()
    {
        ShareFixture fixture;
        fixture.dav.model.setCapability(QStringLiteral("files_sharing/sharebymail/password/enforced"), true);
        fixture.useServerCapabilities();
        auto model = fixture.open(QStringLiteral("sub"));
        QVERIFY(model);
        QSignalSpy asked(model.get(), &ShareModel::requestPasswordForEmailSharee);
        // The address is the id to share with and "X" is the display name.
        const auto mail = ShareePtr::create(QStringLiteral("x@example.org"), QStringLiteral("X"), Sharee::Email);
        model->createNewUserGroupShare(mail);
        QCOMPARE(asked.size(), 1);
        // Shared pointers compare by address, so the signal must hand on this very sharee, which
        // the dialog's answer below then uses again.
        QCOMPARE(asked.first().first().value<ShareePtr>(), mail);
        // Asking replaces the request: nothing may be sent before there is a password.
        QVERIFY(fixture.shareRequests("POST").isEmpty());

        // With a password the share is made, and the list is fetched again.
        QSignalSpy changed(model.get(), &ShareModel::sharesChanged);
        model->createNewUserGroupShareWithPassword(mail, QStringLiteral("secret"));
        // The row is waited for because it takes two round trips, the creation and the new
        // listing. It shows the address with its kind.
        QTRY_VERIFY(rowOf(*model, QStringLiteral("x@example.org (email)")).isValid());
        QCOMPARE(
            formOf(fixture.shareRequests("POST").first()).value(QStringLiteral("password")), QStringLiteral("secret"));
    }

    void encryptedFolder_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("shareDisabled");
        using Status = EncryptionStatusEnums::JournalDbEncryptionStatus;
        // The encrypted folder can be shared with the newer format; with the older one the model
        // reports sharing as disabled.
        QTest::newRow("current encryption") << int(Status::EncryptedMigratedV2_0) << false;
        QTest::newRow("older encryption") << int(Status::EncryptedMigratedV1_2) << true;
    }

    void encryptedFolder()
    {
        QFETCH(int, status);
        QFETCH(bool, shareDisabled);
        ShareFixture fixture;
        QVERIFY(fixture.synced);
        fixture.dav.model.shares().addShare(userShare(QStringLiteral("/Docs/sub"), QStringLiteral("bob"), 31));
        SyncJournalFileRecord record;
        // The record is read, changed in one field and written back, so it keeps everything else
        // the sync stored. This happens before open(), since the model takes the item's encryption
        // from the journal when it gets the path.
        QVERIFY(fixture.folder->journalDb().getFileRecord(QByteArrayLiteral("sub"), &record));
        record._encryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus(status);
        QVERIFY(fixture.folder->journalDb().setFileRecord(record));

        auto model = fixture.open(QStringLiteral("sub"));
        QVERIFY(model);
        QVERIFY(model->isEncryptedItem());
        QCOMPARE(model->isShareDisabledEncryptedFolder(), shareDisabled);
        // Neither a public link nor the internal link is offered for an encrypted item, but a secure
        // file drop in a top-level folder, where the server supports it.
        QVERIFY(model->isSecureFileDropSupportedFolder());
        // Bob is at row 0, where other items have the internal link. The list is the same for both
        // encryption states: disabled sharing is reported through its own property and takes no
        // rows away.
        QCOMPARE(displayTexts(*model), QStringList({QStringLiteral("bob"), QStringLiteral("Secure file drop")}));
        QCOMPARE(model->index(0).data(ShareModel::SharedItemTypeRole).toInt(),
            int(ShareModel::SharedItemType::SharedItemTypeEncryptedTopLevelFolder));
    }

    void otherItemAndBack()
    {
        ShareFixture fixture;
        fixture.dav.model.shares().addShare(userShare(QStringLiteral("/Docs/sub"), QStringLiteral("bob"), 31));
        auto model = fixture.open(QStringLiteral("sub"));
        QVERIFY(model);
        QVERIFY(rowOf(*model, QStringLiteral("bob")).isValid());
        model->setLocalPath(fixture.localPath(QStringLiteral("a.txt")));
        // Waits for the listing of a.txt, so that bob's absence below is the result of a finished
        // fetch and not of a list that is still empty.
        QTRY_VERIFY(model->hasInitialShareFetchCompleted());
        QVERIFY(!rowOf(*model, QStringLiteral("bob")).isValid());
        // Going back must fetch again, as the rows of the first visit were dropped.
        model->setLocalPath(fixture.localPath(QStringLiteral("sub")));
        QTRY_VERIFY(rowOf(*model, QStringLiteral("bob")).isValid());
    }

    void foldersOfASharedPath()
    {
        FolderFixture fixture;
        // One name is the beginning of the other on purpose. "/Photos/a.jpg" starts with the text
        // "/Photo", but the next character is "s" and not a slash, so the folder for "/Photo" does
        // not hold it.
        fixture.dav.tree.addFolder(QStringLiteral("Photo"));
        fixture.dav.tree.addFolder(QStringLiteral("Photos"));
        Folder *photo = fixture.addFolder(QStringLiteral("photo"), QStringLiteral("/Photo"));
        Folder *photos = fixture.addFolder(QStringLiteral("photos"), QStringLiteral("/Photos"));
        // A folder synced from the server's root holds every path of the account, so it is in both
        // results.
        Folder *root = fixture.addFolder(QStringLiteral("root"), QStringLiteral("/"));
        const auto account = fixture.accountState->account();
        QCOMPARE(foldersHoldingSharedPath(fixture.manager.get(), account, QStringLiteral("/Photos/a.jpg")),
            QList<Folder *>({photos, root}));
        // The shared item may be the root of a sync folder itself; an equal path counts as held.
        QCOMPARE(foldersHoldingSharedPath(fixture.manager.get(), account, QStringLiteral("/Photo")),
            QList<Folder *>({photo, root}));
        // The path alone is not enough: an account without folders gets an empty list, though
        // another account syncs the same path.
        QCOMPARE(foldersHoldingSharedPath(fixture.manager.get(), Account::create(), QStringLiteral("/Photo")),
            QList<Folder *>());

        // A change of a share lets every folder that holds the item discover it again soon.
        refreshFolderOfSharedPath(fixture.manager.get(), account, QStringLiteral("/Photos/a.jpg"));
        QVERIFY(photos->selfSchedule().isScheduledSoon());
        QVERIFY(root->selfSchedule().isScheduledSoon());
        // The folder with the similar name must stay unscheduled, which shows that the refresh
        // goes by the same matching as the lookup above.
        QVERIFY(!photo->selfSchedule().isScheduledSoon());
    }

    // A share the share manager lists has the folders of the folder manager the manager was handed
    // discover its item again when it is deleted, though another folder manager exists.
    void aDeletedShareRefreshesTheFoldersOfTheHandedManager()
    {
        ShareFixture fixture;
        QVERIFY(fixture.synced);
        fixture.dav.model.shares().addShare(userShare(QStringLiteral("/Docs/sub"), QStringLiteral("bob"), 31));
        // The second folder manager logs this assertion when it is created, so the expectation has
        // to be in place before that line. QTest also fails the test if the message does not come.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("ASSERT: .*!_instance")));
        // It has no folders of its own. A refresh that went to it would leave the fixture's
        // journal untouched, and the etag check below would fail.
        auto other = std::make_unique<FolderMan>();
        ShareManager manager(fixture.accountState->account(), fixture.manager.get());
        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        // The share manager takes the path on the server, with the remote folder in front, unlike
        // the journal lookup further down.
        manager.fetchShares(QStringLiteral("/Docs/sub"));
        QVERIFY(fetched.wait(TestTimeouts::wait));
        const auto shares = fetched.first().first().value<QList<SharePtr>>();
        QCOMPARE(shares.size(), 1);
        // The spy takes a raw pointer; the list in shares keeps the share alive while its deletion
        // is running.
        QSignalSpy deleted(shares.first().data(), &Share::shareDeleted);
        shares.first()->deleteShare();
        QVERIFY(deleted.wait(TestTimeouts::wait));
        SyncJournalFileRecord record;
        QVERIFY(fixture.folder->journalDb().getFileRecord(QByteArrayLiteral("sub"), &record));
        QCOMPARE(record._etag, QByteArray("_invalid_"));
        QVERIFY(fixture.folder->selfSchedule().isScheduledSoon() || fixture.manager->syncQueue()->isAnySyncRunning());
        // Ends the second manager while the fixture's manager is still there.
        other.reset();
    }

    void encryptedShareInTheSecondFolder()
    {
        // Two folders of alice's account; the encrypted folder lies in the second one.
        ShareFixture fixture;
        QVERIFY(fixture.synced);
        InMemoryKeychain keychain;
        const AccountPtr account = fixture.accountState->account();
        TestHelpers::setEncryptionApiVersion(account, QStringLiteral("2.0"));
        // Alice gets a complete set of keys, because she has to read and write the folder's
        // document. For bob just the certificate is put on the server, which is enough to list him
        // as a user.
        TestHelpers::useUserKeys(account, Testing::E2eeModel::makeUserKeys(QStringLiteral("alice")));
        fixture.dav.model.e2ee().setPublicKey(
            QStringLiteral("bob"), Testing::E2eeModel::makeUserKeys(QStringLiteral("bob")).certificate);
        fixture.dav.tree.addFolder(QStringLiteral("Secure/enc"));
        Folder *secure = fixture.addFolder(QStringLiteral("secure"), QStringLiteral("/Secure"));
        // No sync has run on this folder, so its journal entry is written by hand: a directory
        // named "enc", relative to "/Secure".
        SyncJournalFileRecord record = makeRecord("enc", TirvoEnums::ItemTypeDirectory);
        // The id must be the one the server gave the folder, since the server's model keeps the
        // encrypted documents by file id.
        record._fileId = QByteArray::number(fixture.dav.tree.item(QStringLiteral("Secure/enc")).fileId);
        record._encryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(secure->journalDb().setFileRecord(record));
        {
            // The folder needs a first document with alice in it before anyone can be added.
            // Fetching comes first and is allowed to find nothing, and the upload then creates the
            // document. The block ends the handler before the share job starts on the same folder.
            EncryptedFolderMetadataHandler handler(account, QStringLiteral("Secure/enc"), QStringLiteral("/Secure"),
                &secure->journalDb(), QStringLiteral("enc"));
            QSignalSpy fetched(&handler, &EncryptedFolderMetadataHandler::fetchFinished);
            handler.fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
            QVERIFY(fetched.wait(TestTimeouts::wait));
            QCOMPARE(fetched.first().first().toInt(), 200);
            QSignalSpy uploaded(&handler, &EncryptedFolderMetadataHandler::uploadFinished);
            handler.uploadMetadata();
            QVERIFY(uploaded.wait(TestTimeouts::wait));
            QCOMPARE(uploaded.first().first().toInt(), 200);
        }
        // Drops the requests of the setup, so that those read below come from the share job.
        fixture.dav.server.clearRequests();

        // Bob's key comes from the server; the folder's document lists him; then the share is made.
        ShareManager manager(account, fixture.manager.get());
        QSignalSpy created(&manager, &ShareManager::shareCreated);
        QSignalSpy errors(&manager, &ShareManager::serverError);
        manager.createE2EeShareJob(QStringLiteral("/Secure/enc"),
            ShareePtr::create(QStringLiteral("bob"), QStringLiteral("Bob"), Sharee::User), Share::Permissions(31), {});
        // Waits for either outcome, so an error ends the wait at once and the next line can print
        // its message instead of a bare timeout.
        QVERIFY(QTest::qWaitFor([&] { return !created.isEmpty() || !errors.isEmpty(); }));
        QVERIFY2(errors.isEmpty(), errors.isEmpty() ? "" : qPrintable(errors.first().at(1).toString()));
        QStringList users;
        // A copy is taken because record is filled anew by the journal lookup at the end.
        const QByteArray fileId = record._fileId;
        const QJsonObject document
            = QJsonDocument::fromJson(fixture.dav.model.e2ee().folders().value(fileId).metadata).object();
        for (const QJsonValue &user : document[QStringLiteral("users")].toArray())
            users.append(user[QStringLiteral("userId")].toString());
        // The order of the users in the document carries no meaning, so the names are sorted
        // before comparing.
        users.sort();
        QCOMPARE(users, (QStringList {QStringLiteral("alice"), QStringLiteral("bob")}));
        // The folder is locked while its document is changed. An empty token shows that the job
        // released it, so that later changes are not shut out.
        QVERIFY(fixture.dav.model.e2ee().folders().value(fileId).lockToken.isEmpty());
        const auto posts = fixture.shareRequests("POST");
        QCOMPARE(posts.size(), 1);
        const QUrlQuery body(QString::fromUtf8(posts.first().body));
        QCOMPARE(body.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded), QStringLiteral("/Secure/enc"));
        QCOMPARE(body.queryItemValue(QStringLiteral("shareWith"), QUrl::FullyDecoded), QStringLiteral("bob"));
        // The other folder's journal was not asked to hold anything.
        QVERIFY(fixture.folder->journalDb().getFileRecord(QByteArrayLiteral("enc"), &record));
        QVERIFY(!record.isValid());
    }

    void encryptedShareWithoutFolder()
    {
        // No sync folder is added, so there is no journal in which the encrypted folder could be
        // looked up.
        FolderFixture fixture;
        ShareManager manager(fixture.accountState->account(), fixture.manager.get());
        QSignalSpy errors(&manager, &ShareManager::serverError);
        manager.createE2EeShareJob(QStringLiteral("/Secret"),
            ShareePtr::create(QStringLiteral("bob"), QStringLiteral("Bob"), Sharee::User), Share::Permissions(31), {});
        // The error must be there when the call returns, without a wait, because the job stops
        // before it asks the server anything. That is also why the code is 0 and not an HTTP
        // status.
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().at(0).toInt(), 0);
        QCOMPARE(errors.first().at(1).toString(), QStringLiteral("Failed creating share"));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestShareModel)
#include "testsharemodel.moc"
