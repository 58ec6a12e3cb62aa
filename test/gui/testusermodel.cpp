// The tray's list of accounts: one user per account in the account manager, the current user kept
// across starts, the rows' roles and their change notifications, and removing an account through
// the question box (clicked offscreen), under QAbstractItemModelTester.
#include "folderfixture.h"
#include "guitestmain.h"
#include "networkjobtesthelpers.h"
#include "platformfakes.h"
#include "style/basetheme.h"
#include "styletesthelpers.h"
#include "tray/usermodel.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>

using namespace Qiv;
using namespace FolderTest;

namespace {

/// The fixture's account (id "0") and more of alice's accounts on the same server.
struct UsersFixture : FolderFixture
{
    // Adds one more account to the global AccountManager and brings it up through the fixture. The
    // id must differ from the fixture's "0" and be a number in text form: the tests compare it
    // with the unsigned value in ConfigFile, so id "5" is stored as 5u. An empty displayName
    // leaves the account's own name untouched.
    AccountState *addAccount(const QString &id, const QString &displayName = QString())
    {
        auto account
            = TestHelpers::makeAccount(dav.url(), new TestHelpers::TestCredentials, QStringLiteral("alice"), id);
        if (!displayName.isEmpty())
            account->setDavDisplayName(displayName);
        AccountState *state = AccountManager::instance()->addAccount(account);
        // The fixture's one-argument connect for an account state, not QObject::connect.
        connect(state);
        return state;
    }

    /// Answers the open removal question with "Remove connection".
    static void confirmRemoval(UserModel &model)
    {
        // On failure QVERIFY returns from the function it stands in, so this helper has to return
        // void.
        QVERIFY(model.removalBox());
        // The button is found by its visible text, so a changed label in the box has to be changed
        // here too.
        for (QAbstractButton *button : model.removalBox()->buttons()) {
            if (button->text() == QLatin1String("Remove connection"))
                button->click();
        }
    }

    // Reads the names through data() in row order, so comparing with a list checks the order of
    // the rows as well as their content.
    [[nodiscard]] static QStringList names(const UserModel &model)
    {
        QStringList names;
        for (int row = 0; row < model.rowCount(); ++row)
            names.append(model.data(model.index(row), UserModel::NameRole).toString());
        return names;
    }
};

} // namespace

// Each test builds its own fixture and its own UserModel on the stack, the fixture first, so that
// the model is destroyed before the accounts it was built from. Functions ending in _data supply
// the rows that the test of the same name fetches with QFETCH.
class TestUserModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Pins the role names and their numbers. The names are listed in enum order, starting at
    // Qt::UserRole + 1: "name" is +1, and "id", at index 11, is +12. A role inserted in the middle
    // shifts all that follow, and the list here must be changed with it.
    void rolesAreTheQmlNames()
    {
        UsersFixture fixture;
        UserModel model;
        model.setContext(fixture.trayContext());
        const auto roles = model.roleNames();
        const QList<QByteArray> expected {"name", "server", "serverHasUserStatus", "status", "statusIcon",
            "statusEmoji", "statusMessage", "desktopNotificationsAllowed", "avatar", "isCurrentUser", "isConnected",
            "id", "canLogout", "removeAccountText", "syncStatusIcon", "syncStatusOk"};
        // The loop below walks only the expected names, so it is this size check that catches an
        // additional role.
        QCOMPARE(roles.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(roles.value(Qt::UserRole + 1 + i), expected.at(i));
        QCOMPARE(model.data(model.index(0), UserModel::IdRole).toInt(), 0);
        QCOMPARE(
            model.data(model.index(0), UserModel::RemoveAccountTextRole).toString(), QStringLiteral("Remove account"));
        // The server is shown without its scheme.
        QCOMPARE(model.data(model.index(0), UserModel::ServerRole).toString(),
            fixture.dav.url().toString().remove(QStringLiteral("http://")));
        // A role outside the list and a row past the end both give an invalid QVariant. Row 1 does
        // not exist here, as the fixture has a single account.
        QVERIFY(!model.data(model.index(0), Qt::DisplayRole).isValid());
        QVERIFY(!model.data(model.index(1), UserModel::NameRole).isValid());
    }

    // The stored value is an account id, the expected one a row. With the accounts 0, 3 and 5, id
    // 3 is found in row 1, while 9 matches no account and falls back to row 0.
    void restoresTheCurrentUser_data()
    {
        QTest::addColumn<uint>("stored");
        QTest::addColumn<int>("current");
        QTest::newRow("stored account") << 3u << 1;
        QTest::newRow("unknown account") << 9u << 0;
    }

    void restoresTheCurrentUser()
    {
        QFETCH(uint, stored);
        QFETCH(int, current);
        UsersFixture fixture;
        fixture.addAccount(QStringLiteral("3"));
        fixture.addAccount(QStringLiteral("5"));
        // Has to be stored before setContext, because the restored user is expected to be current
        // right after it.
        ConfigFile().setLastSelectedAccount(stored);
        UserModel model;
        model.setContext(fixture.trayContext());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.currentUserId(), current);
        QVERIFY(model.currentUser()->isCurrentUser());
        QCOMPARE(model.data(model.index(current), UserModel::IsCurrentUserRole).toBool(), true);
        QCOMPARE(model.currentActivityModel(), model.currentUser()->getActivityModel());
    }

    void followsTheAccountManager()
    {
        UsersFixture fixture;
        // Drops the fixture's own account, so that the model starts with no rows and no current
        // user (-1).
        AccountManager::instance()->shutdown();
        UserModel model;
        model.setContext(fixture.trayContext());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QSignalSpy current(&model, &UserModel::currentUserChanged);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.currentUserId(), -1);

        // The first account also ends the account list's restoring: the list is built then.
        AccountState *first = fixture.addAccount(QStringLiteral("7"));
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.currentUserId(), 0);
        QCOMPARE(model.findUserForAccount(first), model.currentUser());
        fixture.addAccount(QStringLiteral("8"));
        QCOMPARE(model.rowCount(), 2);
        // Adding an account leaves the current user alone.
        QCOMPARE(model.currentUserId(), 0);
        QCOMPARE(model.findUserIdForAccount(AccountManager::instance()->accounts().at(1).data()), 1);

        // An account removed elsewhere takes its row with it.
        AccountManager::instance()->deleteAccount(first);
        // The removed account was the current one. The row number stays 0, but it now stands for
        // account 8, which moved up from row 1.
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.currentUserId(), 0);
        QVERIFY(!current.isEmpty());
    }

    // setCurrentUserId takes a row, while the settings keep the account id: row 2 is account "5",
    // so 5 is stored. Choosing a user signals and stores only if something changes.
    void choosingTheCurrentUser()
    {
        UsersFixture fixture;
        fixture.addAccount(QStringLiteral("3"));
        fixture.addAccount(QStringLiteral("5"));
        UserModel model;
        model.setContext(fixture.trayContext());
        // Created after setContext, so signals sent while the list was built are not counted.
        QSignalSpy current(&model, &UserModel::currentUserChanged);
        model.setCurrentUserId(2);
        QCOMPARE(current.size(), 1);
        QCOMPARE(ConfigFile().lastSelectedAccount(), 5u);

        // The row that is current already: nothing.
        ConfigFile().setLastSelectedAccount(42);
        // The 42 just written belongs to no account here. Had this call stored the choice again, 5
        // would have replaced it, which the last check of the setting below would show.
        model.setCurrentUserId(2);
        QCOMPARE(current.size(), 1);
        // Its mark lost: repaired, signalled, not stored.
        model.currentUser()->setCurrentUser(false);
        model.setCurrentUserId(2);
        QCOMPARE(current.size(), 2);
        QVERIFY(model.currentUser()->isCurrentUser());
        QCOMPARE(ConfigFile().lastSelectedAccount(), 42u);

        // A row past the end is ignored: no signal, and the current user stays.
        model.setCurrentUserId(7);
        QCOMPARE(current.size(), 2);
        // Unlike other rows that don't exist, -1 is accepted and means no current user. It is
        // signalled, and the accessors then return null and an empty string.
        model.setCurrentUserId(-1);
        QCOMPARE(current.size(), 3);
        QCOMPARE(model.currentUser(), nullptr);
        QCOMPARE(model.currentUserServer(), QString());
    }

    // A change in an account must refresh just its own row and name just the roles affected. In
    // dataChanged, argument 0 is the first changed index and argument 2 the list of roles, which
    // is compared in order.
    void rowChangesCarryTheirRoles()
    {
        UsersFixture fixture;
        AccountState *second = fixture.addAccount(QStringLiteral("3"));
        AccountState *third = fixture.addAccount(QStringLiteral("5"));
        UserModel model;
        model.setContext(fixture.trayContext());
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        third->account()->setAvatar(QImage(8, 8, QImage::Format_ARGB32));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 2);
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int> {UserModel::AvatarRole});
        QCOMPARE(model.data(model.index(2), UserModel::AvatarRole).toString(), QStringLiteral("image://avatars/5"));
        QVERIFY(!model.avatarById(5).isNull());
        QVERIFY(model.avatarById(3).isNull());

        Q_EMIT third->account()->userStatusChanged();
        QCOMPARE(changed.last().at(2).value<QList<int>>(),
            QList<int>({UserModel::StatusRole, UserModel::StatusIconRole, UserModel::StatusEmojiRole,
                UserModel::StatusMessageRole}));
        third->setDesktopNotificationsAllowed(false);
        QCOMPARE(changed.last().at(2).value<QList<int>>(), QList<int> {UserModel::DesktopNotificationsAllowedRole});

        // After a removal, the user that moved up refreshes its new row.
        AccountManager::instance()->deleteAccount(second);
        // Forgets what was reported up to and including the removal, so that only the new avatar
        // counts. Removing account 3 from row 1 moved account 5 from row 2 to row 1.
        changed.clear();
        third->account()->setAvatar(QImage(4, 4, QImage::Format_ARGB32));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
    }

    // The rows are A (id 0), B (id 3) and C (id 5). "current", "removed" and "expectedCurrent" are
    // row numbers, "expectedStored" is an account id. Where the current row number changes, the id
    // of the current user is stored: with C current and A removed, C moves from row 2 to 1 and 5
    // is stored. Where the number stays the same, the 0 set before the removal remains.
    void removalKeepsTheRightCurrentUser_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("expectedCurrent");
        QTest::addColumn<uint>("expectedStored");

        QTest::newRow("C current, A removed") << 2 << 0 << QStringList {"B", "C"} << 1 << 5u;
        QTest::newRow("B current, B removed") << 1 << 1 << QStringList {"A", "C"} << 1 << 0u;
        QTest::newRow("C current, C removed") << 2 << 2 << QStringList {"A", "B"} << 1 << 3u;
        QTest::newRow("A current, C removed") << 0 << 2 << QStringList {"A", "B"} << 0 << 0u;
    }

    void removalKeepsTheRightCurrentUser()
    {
        QFETCH(int, current);
        QFETCH(int, removed);
        QFETCH(QStringList, names);
        QFETCH(int, expectedCurrent);
        QFETCH(uint, expectedStored);
        UsersFixture fixture;
        fixture.accountState->account()->setDavDisplayName(QStringLiteral("A"));
        fixture.addAccount(QStringLiteral("3"), QStringLiteral("B"));
        fixture.addAccount(QStringLiteral("5"), QStringLiteral("C"));
        UserModel model;
        model.setContext(fixture.trayContext());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setCurrentUserId(current);
        // setCurrentUserId has just stored its own choice, for example 5 for row 2. Without this
        // reset the first case would find its expected 5 even if the removal stored nothing.
        ConfigFile().setLastSelectedAccount(0);

        model.removeAccount(removed);
        UsersFixture::confirmRemoval(model);
        QCOMPARE(UsersFixture::names(model), names);
        QCOMPARE(model.currentUserId(), expectedCurrent);
        // Checks the user object as well as the row number, since the same number can stand for
        // another user after a removal.
        QCOMPARE(model.currentUser()->name(), names.at(expectedCurrent));
        QCOMPARE(ConfigFile().lastSelectedAccount(), expectedStored);
    }

    // Removes row 0 twice: the second account moves up and becomes current, then the list is empty
    // and the current row is -1. The accounts must be gone from the account manager too, not just
    // from the model.
    void removingTheLastAccounts()
    {
        UsersFixture fixture;
        fixture.addAccount(QStringLiteral("3"));
        UserModel model;
        model.setContext(fixture.trayContext());
        model.removeAccount(0);
        UsersFixture::confirmRemoval(model);
        QCOMPARE(model.currentUserId(), 0);
        model.removeAccount(0);
        UsersFixture::confirmRemoval(model);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.currentUserId(), -1);
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
    }

    // The name contains markup on purpose. The box shows rich text, so the name has to arrive
    // escaped, with the surrounding italic tags as the only real markup.
    void removalBoxAsksFirst()
    {
        UsersFixture fixture;
        fixture.accountState->account()->setDavDisplayName(QStringLiteral("Ann <b>&</b>"));
        UserModel model;
        model.setContext(fixture.trayContext());
        model.removeAccount(0);
        QMessageBox *box = model.removalBox();
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QCOMPARE(box->windowTitle(), QStringLiteral("Confirm Account Removal"));
        QVERIFY(box->text().contains(QStringLiteral("<i>Ann &lt;b&gt;&amp;&lt;/b&gt;</i>")));
        const auto buttons = box->buttons();
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons.at(0)->text(), QStringLiteral("Remove connection"));
        QCOMPARE(buttons.at(1)->text(), QStringLiteral("Cancel"));
        QCOMPARE(buttons.at(0)->property("buttonStyle").value<ButtonStyleName>(), ButtonStyleName::Primary);
        // The buttons stand in the platform's order, as the yes and no of any other question do.
        QMessageBox plain(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
        plain.show();
        // The buttons' positions are compared below, so the plain box must be shown and laid out
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        // Compares two orderings rather than fixed positions, so the check holds whether the
        // platform puts the accepting button left or right.
        QCOMPARE(buttons.at(0)->x() < buttons.at(1)->x(),
            plain.button(QMessageBox::Yes)->x() < plain.button(QMessageBox::No)->x());
        QVERIFY(QDir().mkpath(QStringLiteral(MERRIXDESK_SCREENSHOT_DIR)));
        QVERIFY(box->grab().save(QStringLiteral(MERRIXDESK_SCREENSHOT_DIR "/accountremoval-light.png")));

        // Cancel keeps the account.
        buttons.at(1)->click();
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        // There is no row 5, so this must not open another question.
        model.removeAccount(5);
        // Runs the event loop until the cancelled box is gone, as it need not have disappeared
        // directly after the click.
        QTRY_VERIFY(!model.removalBox());
    }

    void removalBoxIconFollowsThePalette_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // The question icon is drawn in the box's text colour, in the size of every message box's icon,
    // and stands out from its background in either palette.
    void removalBoxIconFollowsThePalette()
    {
        QFETCH(bool, dark);
        StyleTest::setDarkMode(dark);
        // Dark mode outlives the test function, and a failed check returns early, so a scope guard
        // switches it back on every way out.
        const auto lightAgain = qScopeGuard([] { StyleTest::setDarkMode(false); });
        UsersFixture fixture;
        UserModel model;
        model.setContext(fixture.trayContext());
        model.removeAccount(0);
        QMessageBox *box = model.removalBox();
        QVERIFY(box);
        const QImage icon = box->iconPixmap().toImage();
        QVERIFY(!icon.isNull());
        // As large as the icon of any other message box.
        const int size = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
        QCOMPARE(icon.size(), QSize(size, size));
        const QColor text(BaseTheme::instance()->trayFontColor());
        const QColor background(BaseTheme::instance()->dialogBackgroundColor());
        int drawn = 0;
        for (int y = 0; y < icon.height(); ++y) {
            for (int x = 0; x < icon.width(); ++x) {
                const QColor pixel = icon.pixelColor(x, y);
                // Partly transparent pixels, such as smoothed edges, are left out; only fully
                // opaque ones must match the text colour exactly.
                if (pixel.alpha() < 255)
                    continue;
                ++drawn;
                QCOMPARE(pixel.rgb(), text.rgb());
            }
        }
        // Without this, an icon with no opaque pixel would pass the loop unchecked.
        QVERIFY(drawn > 0);
        // The loop tied the icon's pixels to the text colour, so the contrast of text against
        // background holds for the icon too.
        QVERIFY(StyleTest::contrastRatio(text, background) >= 4.5);
        // Only the dark picture is saved here; removalBoxAsksFirst saves the light one.
        if (dark) {
            QVERIFY(QDir().mkpath(QStringLiteral(MERRIXDESK_SCREENSHOT_DIR)));
            QVERIFY(box->grab().save(QStringLiteral(MERRIXDESK_SCREENSHOT_DIR "/accountremoval-dark.png")));
        }
        box->close();
    }

    void syncErrorUsersOnlyWhileConnected()
    {
        UsersFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        // Keeps the folder from syncing by itself, so that the state set by hand below stays.
        fixture.manager->setSyncEnabled(false);
        UserModel model;
        model.setContext(fixture.trayContext());
        QSignalSpy changed(&model, &UserModel::syncErrorUsersChanged);
        QVERIFY(!model.hasSyncErrors());
        QCOMPARE(model.firstSyncErrorUserId(), -1);

        folder->setSyncState(SyncResult::Error);
        // Asks for the recount directly, so the checks that follow need no waiting.
        model.refreshSyncErrorUsers();
        QCOMPARE(model.firstSyncErrorUserId(), 0);
        QCOMPARE(model.syncErrorUserCount(), 1);
        QCOMPARE(model.firstSyncErrorUser(), model.currentUser());
        QCOMPARE(changed.size(), 1);
        // Nothing changed since the last refresh, so no second signal may follow.
        model.refreshSyncErrorUsers();
        QCOMPARE(changed.size(), 1);

        fixture.disconnect();
        // The folder's error state was not reset, yet a user whose account is disconnected no
        // longer counts as having sync errors.
        QVERIFY(!model.hasSyncErrors());
    }

    void opensTheServer_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("opened");
        QTest::newRow("http") << "http://cloud.example/sub"
                              << "http://cloud.example/sub";
        QTest::newRow("https") << "https://cloud.example"
                               << "https://cloud.example";
    }

    void opensTheServer()
    {
        QFETCH(QString, url);
        QFETCH(QString, opened);
        UsersFixture fixture;
        // Records the opened addresses in place of a browser, and has to exist before the model
        // opens anything.
        GuiTest::RecordingUrlOpener opener;
        fixture.accountState->account()->setUrl(QUrl(url));
        UserModel model;
        model.setContext(fixture.trayContext());
        model.openCurrentAccountServer();
        // Exactly one address is opened, with scheme and path as set on the account.
        QCOMPARE(opener.opened, QList<QUrl> {QUrl(opened)});
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it.
MERRIXDESK_GUI_TEST_MAIN(TestUserModel)
#include "testusermodel.moc"
