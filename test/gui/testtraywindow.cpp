// The tray window as the program loads it, with the real singletons, alice's accounts on the test
// server and their sync folders: the account menu, the header buttons, the sync problem banner, the
// assistant panel, the drawers, the error box and closing on lost activation. Any QML warning fails
// the test.
#include "app/brivelgui.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "pillbuttonlook.h"
#include "platformfakes.h"
#include "quickitemhelpers.h"
#include "style/vendorlook.h"
#include "styletesthelpers.h"
#include "tray/systray.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJSValue>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace FolderTest;

namespace {

/// Until the search views and the user status page are part of the program, the window finds small
/// stand-ins of them in the test's resources.
class SearchViewsStandIn : public QQmlAbstractUrlInterceptor
{
public:
    QUrl intercept(const QUrl &url, DataType) override
    {
        const QString path = url.path();
        for (const QString &name :
            {QStringLiteral("UnifiedSearchView.qml"), QStringLiteral("UserStatusSelectorPage.qml")}) {
            if (url.scheme() == QLatin1String("qrc") && path == QStringLiteral("/qml/src/gui/tray/") + name
                && !QFile::exists(QLatin1Char(':') + path)) {
                QUrl standIn(url);
                standIn.setPath(QStringLiteral("/test/tray/") + name);
                return standIn;
            }
        }
        return url;
    }
};

/// The items and objects below `root` with that object name, through the object and the item tree.
QList<QObject *> findAll(QObject *root, const QString &name)
{
    QList<QObject *> found;
    QList<QObject *> pending {root};
    QSet<QObject *> seen;
    while (!pending.isEmpty()) {
        QObject *object = pending.takeFirst();
        if (!object || seen.contains(object))
            continue;
        seen.insert(object);
        if (object->objectName() == name)
            found.append(object);
        pending.append(object->children());
        if (auto *item = qobject_cast<QQuickItem *>(object)) {
            for (QQuickItem *child : item->childItems())
                pending.append(child);
        }
    }
    return found;
}

QObject *find(QObject *root, const QString &name)
{
    const QList<QObject *> found = findAll(root, name);
    return found.isEmpty() ? nullptr : found.first();
}

bool visible(QObject *object)
{
    auto *item = qobject_cast<QQuickItem *>(object);
    return item && item->isVisible();
}

/// The entries of a QML menu, in order.
QList<QQuickItem *> menuEntries(QObject *menu)
{
    QList<QQuickItem *> entries;
    const int count = menu->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QQuickItem *entry = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, entry), Q_ARG(int, i));
        entries.append(entry);
    }
    return entries;
}

/// The account rows among the entries of the account menu, in order.
QList<QQuickItem *> accountRows(QObject *menu)
{
    QList<QQuickItem *> rows = menuEntries(menu);
    rows.removeIf([](const QQuickItem *entry) { return !entry || entry->objectName() != QLatin1String("userLine"); });
    return rows;
}

QQuickItem *menuEntry(QObject *menu, const QString &name)
{
    for (QQuickItem *entry : menuEntries(menu)) {
        if (entry && entry->objectName() == name)
            return entry;
    }
    return nullptr;
}

/// The picture of the item's rectangle in the window, once the window has laid out its items.
QImage itemPicture(QQuickWindow *window, QQuickItem *item)
{
    const QImage picture = window->grabWindow();
    return picture.copy(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect());
}

/// The colour of a button's picture just inside its left edge, beside its centred icon.
QColor fillOf(const QImage &picture)
{
    return picture.pixelColor(3, picture.height() / 2);
}

/// The greatest contrast of any pixel of a button's picture to its fill: how clearly its icon shows.
double strongestContrast(const QImage &picture)
{
    const QColor background = fillOf(picture);
    double strongest = 1;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            strongest = std::max(strongest, StyleTest::contrastRatio(picture.pixelColor(x, y), background));
    return strongest;
}

/// The tray window of the program's controller, on a desktop with a system tray.
struct TrayWindow
{
    /// Without a system tray the window is an ordinary one.
    explicit TrayWindow(bool systemTray = true)
    {
        trayIcon.available = systemTray;
        // QML reports problems as warnings naming the file.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("\\.qml|qrc:")));
        Systray::instance()->trayEngine()->addUrlInterceptor(&standIn);
        gui.createTray();
        window = Systray::instance()->trayWindow();
        Systray::instance()->showWindow();
        if (!window || !QTest::qWaitForWindowExposed(window))
            qWarning("The tray window did not show");
    }

    [[nodiscard]] QObject *item(const QString &name) const { return find(window, name); }

    /// Opens the account menu by its button, as a click does.
    QObject *openAccountMenu() const
    {
        QMetaObject::invokeMethod(item(QStringLiteral("accountMenu")), "clicked");
        return item(QStringLiteral("accountMenuPopup"));
    }

    /// Opens the account menu and the actions of its account row; the actions' menu once it is
    /// open, else null.
    [[nodiscard]] QObject *openAccountActions() const
    {
        QObject *menu = openAccountMenu();
        if (!menu || !QTest::qWaitFor([menu] { return menu->property("opened").toBool(); }))
            return nullptr;
        QMetaObject::invokeMethod(item(QStringLiteral("userLineActions")), "clicked");
        QObject *actions = item(QStringLiteral("userLineActionsMenu"));
        return actions && QTest::qWaitFor([actions] { return actions->property("opened").toBool(); }) ? actions
                                                                                                      : nullptr;
    }

    GuiTest::FakeTrayIcon trayIcon;
    GuiTest::RecordingUrlOpener browser;
    BrivelGui gui {FolderMan::instance(), AccountManager::instance(), nullptr};
    SearchViewsStandIn standIn;
    QQuickWindow *window = nullptr;
};

/// The fixture's account and more of alice's accounts on the same server, each with a sync folder.
struct AccountsFixture : FolderFixture
{
    /// The server offers user status, and the account knows it.
    void enableUserStatus()
    {
        dav.model.setCapability(QStringLiteral("user_status/enabled"), true);
        accountState->account()->setCapabilities(dav.model.capabilities().toVariantMap());
    }

    AccountState *addAccount(const QString &id, const QString &displayName)
    {
        auto account
            = TestHelpers::makeAccount(dav.url(), new TestHelpers::TestCredentials, QStringLiteral("alice"), id);
        account->setDavDisplayName(displayName);
        AccountState *state = AccountManager::instance()->addAccount(account);
        connect(state);
        return state;
    }
};

} // namespace

class TestTrayWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The window looks as the program shows it: the vendor's style and colours of the controls.
    void initTestCase() { installVendorLook(); }

    // With no account the window still loads: the fallback avatar, no name, "Add account" in the
    // menu, and no pause entry without sync folders.
    void withoutAccount()
    {
        AccountManager::instance()->shutdown();
        TrayWindow tray;
        QVERIFY(tray.window);
        QCOMPARE(tray.item(QStringLiteral("currentAccountAvatar"))->property("source").toUrl(),
            QUrl(QStringLiteral("image://avatars/fallbackBlack")));
        QCOMPARE(tray.item(QStringLiteral("currentAccountName"))->property("text").toString(), QString());
        QObject *menu = tray.openAccountMenu();
        QVERIFY(menu);
        QTRY_VERIFY(menu->property("visible").toBool());
        QVERIFY(visible(menuEntry(menu, QStringLiteral("addAccountEntry"))));
        QVERIFY(!visible(menuEntry(menu, QStringLiteral("pauseEntry"))));
        QVERIFY(visible(menuEntry(menu, QStringLiteral("settingsEntry"))));
        QVERIFY(visible(menuEntry(menu, QStringLiteral("exitEntry"))));
        QVERIFY(findAll(tray.window, QStringLiteral("userLine")).isEmpty());
        QVERIFY(!visible(tray.item(QStringLiteral("syncProblemBanner"))));

        QSignalSpy wizard(Systray::instance(), &Systray::openAccountWizard);
        QMetaObject::invokeMethod(menuEntry(menu, QStringLiteral("addAccountEntry")), "triggered");
        QCOMPARE(wizard.size(), 1);
    }

    // An account added while the window is loaded, as the set-up adds one, takes its row above
    // "Add account" at once, in the accounts' order.
    void accountMenuAfterAnAccountIsAdded()
    {
        AccountsFixture fixture;
        TrayWindow tray;
        QVERIFY(tray.window);
        QObject *menu = tray.openAccountMenu();
        QTRY_VERIFY(menu->property("visible").toBool());
        menu->setProperty("visible", false);
        QTRY_VERIFY(!menu->property("visible").toBool());

        fixture.addAccount(QStringLiteral("1"), QStringLiteral("Alice at work"));
        tray.openAccountMenu();
        QTRY_VERIFY(menu->property("visible").toBool());
        QStringList entries;
        for (QQuickItem *entry : menuEntries(menu)) {
            if (entry && entry->objectName() == QLatin1String("userLine"))
                entries.append(entry->property("name").toString());
            else if (entry && entry->isVisible())
                entries.append(entry->objectName().isEmpty() ? QStringLiteral("-") : entry->objectName());
        }
        QCOMPARE(entries,
            QStringList({UserModel::instance()->findUserForAccount(fixture.accountState.data())->name(),
                QStringLiteral("Alice at work"), QStringLiteral("-"), QStringLiteral("addAccountEntry"),
                QStringLiteral("-"), QStringLiteral("settingsEntry"), QStringLiteral("exitEntry")}));
    }

    // One row per account; a click on a row makes it the current account and closes the menu. The
    // pause entry names what it will do, and pauses or resumes every folder.
    void accountMenu()
    {
        AccountsFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f0"));
        QVERIFY(folder);
        fixture.manager->setSyncEnabled(false);
        fixture.addAccount(QStringLiteral("1"), QStringLiteral("Alice at work"));
        fixture.addAccount(QStringLiteral("2"), QStringLiteral("Alice at home"));
        TrayWindow tray;
        QVERIFY(tray.window);
        UserModel *users = UserModel::instance();
        QCOMPARE(users->numUsers(), 3);
        users->setCurrentUserId(0);
        QCOMPARE(
            tray.item(QStringLiteral("currentAccountName"))->property("text").toString(), users->currentUser()->name());

        Systray::instance()->setSyncIsPaused(false);
        QObject *menu = tray.openAccountMenu();
        QTRY_VERIFY(menu->property("visible").toBool());
        QList<QQuickItem *> rows = accountRows(menu);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(findAll(tray.window, QStringLiteral("userLine")).size(), 3);
        QCOMPARE(rows.at(2)->property("name").toString(), QStringLiteral("Alice at home"));
        // The menu's entries are its own: the first account is its top row, in sight.
        QCOMPARE(menu->property("count").toInt(), 9);
        QCOMPARE(rows.at(0)->property("y").toReal(), 0.0);
        QMetaObject::invokeMethod(rows.at(2), "clicked");
        QCOMPARE(users->currentUserId(), 2);
        QTRY_VERIFY(!menu->property("visible").toBool());
        QCOMPARE(tray.item(QStringLiteral("currentAccountName"))->property("text").toString(),
            QStringLiteral("Alice at home"));

        tray.openAccountMenu();
        QTRY_VERIFY(menu->property("visible").toBool());
        QQuickItem *pause = menuEntry(menu, QStringLiteral("pauseEntry"));
        QVERIFY(visible(pause));
        QCOMPARE(pause->property("text").toString(), QStringLiteral("Pause sync for all"));
        QMetaObject::invokeMethod(pause, "triggered");
        QVERIFY(folder->syncPaused());
        QVERIFY(Systray::instance()->syncIsPaused());
        menu->setProperty("visible", false);
        tray.openAccountMenu();
        QCOMPARE(pause->property("text").toString(), QStringLiteral("Resume sync for all"));

        // The menu stays inside the window below the header.
        const int maxMenuHeight = tray.window->property("maxMenuHeight").toInt();
        QCOMPARE(maxMenuHeight,
            tray.window->height() - tray.item(QStringLiteral("trayHeader"))->property("height").toInt() - 2);
        QVERIFY(menu->property("height").toReal() <= maxMenuHeight);
        QObject *wheel = tray.item(QStringLiteral("accountMenuWheelHandler"));
        QVERIFY(wheel && wheel->property("target").value<QQuickItem *>());

        // The row's actions: logging out the account of the row. The menu made its rows anew when it
        // closed.
        rows = accountRows(menu);
        QCOMPARE(rows.size(), 3);
        QObject *logOut = findAll(rows.at(1), QStringLiteral("logInOutEntry")).value(0);
        QVERIFY(logOut);
        QCOMPARE(logOut->property("text").toString(), QStringLiteral("Log out"));
        QMetaObject::invokeMethod(logOut, "triggered");
        QVERIFY(!UserModel::instance()->isUserConnected(1));
        QCOMPARE(logOut->property("text").toString(), QStringLiteral("Log in"));

        // The row's action closed the menu; opening the tray window again starts with it closed too.
        QTRY_VERIFY(!menu->property("visible").toBool());
        tray.openAccountMenu();
        QTRY_VERIFY(menu->property("visible").toBool());
        Systray::instance()->hideWindow();
        Systray::instance()->showWindow();
        QTRY_VERIFY(!menu->property("visible").toBool());

        QSignalSpy settings(Systray::instance(), &Systray::openSettings);
        QMetaObject::invokeMethod(menuEntry(menu, QStringLiteral("settingsEntry")), "triggered");
        QCOMPARE(settings.size(), 1);
    }

    void accountActionsButtonIsFlat_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // An account row's actions button has no fill of its own in either mode: only its dots show.
    void accountActionsButtonIsFlat()
    {
        QFETCH(bool, dark);
        StyleTest::setDarkMode(dark);
        const auto restore = qScopeGuard([] { StyleTest::setDarkMode(false); });
        AccountsFixture fixture;
        TrayWindow tray;
        QObject *menu = tray.openAccountMenu();
        QTRY_VERIFY(menu->property("opened").toBool());
        auto button = qobject_cast<QQuickItem *>(tray.item(QStringLiteral("userLineActions")));
        QVERIFY(button);
        const QPointF corner = button->mapToScene(QPointF(2, 2));
        const QImage window = tray.window->grabWindow();
        const QColor inside = window.pixelColor(corner.toPoint());
        const QColor beside = window.pixelColor(corner.toPoint() - QPoint(6, 0));
        QVERIFY2(StyleTest::contrastRatio(inside, beside) < 1.05, qPrintable(inside.name() + beside.name()));
    }

    // The actions of an account row, with the status entries of a server with user status, have an
    // icon each: their texts start in one column.
    void accountActionsInOneColumn()
    {
        AccountsFixture fixture;
        fixture.enableUserStatus();
        TrayWindow tray;
        QObject *actions = tray.openAccountActions();
        QVERIFY(actions);
        QList<qreal> starts;
        for (QQuickItem *entry : menuEntries(actions)) {
            if (!entry->isVisible())
                continue;
            const auto content = entry->property("contentItem").value<QQuickItem *>();
            QVERIFY(content);
            const QList<QQuickItem *> parts = content->childItems();
            const auto text = std::find_if(
                parts.cbegin(), parts.cend(), [](const QQuickItem *part) { return part->inherits("QQuickText"); });
            QVERIFY2(text != parts.cend(), qPrintable(entry->objectName()));
            starts.append((*text)->mapToScene(QPointF(0, 0)).x());
        }
        QCOMPARE(starts.size(), 4);
        for (const qreal start : std::as_const(starts))
            QCOMPARE(start, starts.first());
    }

    void statusEntriesOpenTheUserStatusPage_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("mode");
        QTest::newRow("set status") << QStringLiteral("setStatusEntry") << QStringLiteral("setStatus");
        QTest::newRow("status message") << QStringLiteral("statusMessageEntry") << QStringLiteral("statusMessage");
    }

    // "Set status" and "Status message" of an account's actions close the account menu and open the
    // user status page in their mode.
    void statusEntriesOpenTheUserStatusPage()
    {
        QFETCH(QString, entry);
        QFETCH(QString, mode);
        AccountsFixture fixture;
        fixture.enableUserStatus();
        TrayWindow tray;
        QObject *actions = tray.openAccountActions();
        QVERIFY(actions);
        QQuickItem *choice = menuEntry(actions, entry);
        QVERIFY(choice);
        QVERIFY(choice->isVisible());
        QVERIFY(QMetaObject::invokeMethod(choice, "triggered"));
        QObject *userStatus = tray.item(QStringLiteral("userStatusDrawer"));
        QTRY_VERIFY(userStatus->property("opened").toBool());
        QCOMPARE(userStatus->property("mode").toString(), mode);
        QTRY_VERIFY(!tray.item(QStringLiteral("accountMenuPopup"))->property("visible").toBool());
    }

    void accountMenuByKeyboard_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // The keyboard alone goes from the header through the account menu to the account's actions
    // and opens its status message page: Tab reaches the account button and the header's next
    // button, Enter opens the menu, the arrow keys go through its entries, the right one opens the
    // account's actions, Enter picks one. Whatever the keyboard is on shows its focus ring.
    void accountMenuByKeyboard()
    {
        QFETCH(bool, dark);
        StyleTest::setDarkMode(dark);
        const auto restore = qScopeGuard([] { StyleTest::setDarkMode(false); });
        AccountsFixture fixture;
        fixture.enableUserStatus();
        TrayWindow tray;
        QVERIFY(tray.window);
        tray.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(tray.window));
        // The mouse rests below the menus, where it points at none of their entries.
        QTest::mouseMove(tray.window, QPoint(tray.window->width() / 2, tray.window->height() - 2));
        const auto press = [&tray](Qt::Key key) { return GuiTest::pressToFocus(tray.window, key); };
        // The menu was gone through before, and left further down.
        QObject *menu = tray.openAccountMenu();
        QTRY_VERIFY(menu->property("opened").toBool());
        for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Escape})
            QTest::keyClick(tray.window, key);
        QTRY_VERIFY(!menu->property("visible").toBool());
        QStringList reached;
        while (reached.size() < 6 && reached.value(reached.size() - 1) != QLatin1String("accountMenu"))
            reached.append(press(Qt::Key_Tab));
        QCOMPARE(reached.last(), QStringLiteral("accountMenu"));
        QCOMPARE(press(Qt::Key_Tab), QStringLiteral("websiteButton"));
        QCOMPARE(press(Qt::Key_Backtab), QStringLiteral("accountMenu"));

        // The arrow keys start at the top.
        QTest::keyClick(tray.window, Qt::Key_Return);
        QTRY_VERIFY(menu->property("opened").toBool());
        QCOMPARE(press(Qt::Key_Down), QStringLiteral("userLine"));
        QStringList entries;
        for (int down = 0; down < 3; ++down)
            entries.append(press(Qt::Key_Down));
        QCOMPARE(entries,
            QStringList(
                {QStringLiteral("addAccountEntry"), QStringLiteral("settingsEntry"), QStringLiteral("exitEntry")}));
        for (int up = 0; up < 3; ++up)
            press(Qt::Key_Up);
        QCOMPARE(tray.window->activeFocusItem()->objectName(), QStringLiteral("userLine"));

        QTest::keyClick(tray.window, Qt::Key_Right);
        QObject *actions = tray.item(QStringLiteral("userLineActionsMenu"));
        QTRY_VERIFY(actions->property("opened").toBool());
        QCOMPARE(press(Qt::Key_Down), QStringLiteral("setStatusEntry"));
        QCOMPARE(press(Qt::Key_Down), QStringLiteral("statusMessageEntry"));
        QTest::keyClick(tray.window, Qt::Key_Return);
        QObject *userStatus = tray.item(QStringLiteral("userStatusDrawer"));
        QTRY_VERIFY(userStatus->property("opened").toBool());
        QCOMPARE(userStatus->property("mode").toString(), QStringLiteral("statusMessage"));
        QTRY_VERIFY(!menu->property("visible").toBool());
        // The keyboard is on the page: Tab goes to its emoji button first.
        QTRY_VERIFY(tray.item(QStringLiteral("emojiButton")));
        QCOMPARE(press(Qt::Key_Tab), QStringLiteral("emojiButton"));
    }

    // With more accounts than the menu shows, the arrow keys scroll the entry they reach into the
    // menu's sight: down past the last row shown to "Exit", and up again to the first account.
    void accountMenuScrollsToTheKeyboard()
    {
        AccountsFixture fixture;
        for (int account = 1; account < 12; ++account)
            fixture.addAccount(QString::number(account), QStringLiteral("Alice %1").arg(account));
        TrayWindow tray;
        QVERIFY(tray.window);
        QCOMPARE(UserModel::instance()->numUsers(), 12);
        tray.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(tray.window));
        // The menu is as high as the window: the mouse rests beside it, pointing at none of its entries.
        QTest::mouseMove(tray.window, QPoint(tray.window->width() - 2, tray.window->height() - 2));
        QObject *menu = tray.openAccountMenu();
        QTRY_VERIFY(menu->property("opened").toBool());
        QVERIFY(menu->property("x").toReal() + menu->property("width").toReal() < tray.window->width() - 2);
        auto *list = menu->property("contentItem").value<QQuickItem *>();
        QVERIFY(list);
        QVERIFY2(list->property("contentHeight").toReal() > list->height(), "the menu shows every entry");
        const QList<QQuickItem *> rows = accountRows(menu);
        QCOMPARE(rows.size(), 12);
        // Whether the entry with the keyboard's focus lies whole within the menu's list.
        const auto inSight = [&] {
            QQuickItem *focused = tray.window->activeFocusItem();
            if (!focused)
                return QStringLiteral("no focus");
            const QRectF area = focused->mapRectToItem(list, QRectF(0, 0, focused->width(), focused->height()));
            if (area.top() < 0 || area.bottom() > list->height() + 0.5) {
                return QStringLiteral("%1 at %2..%3 of %4, list at %5, menu's current entry %6")
                    .arg(focused->objectName())
                    .arg(area.top())
                    .arg(area.bottom())
                    .arg(list->height())
                    .arg(list->property("contentY").toReal())
                    .arg(menu->property("currentIndex").toInt());
            }
            return QString();
        };

        QStringList reached;
        while (reached.size() < 20 && reached.value(reached.size() - 1) != QLatin1String("exitEntry")) {
            reached.append(GuiTest::pressToFocus(tray.window, Qt::Key_Down));
            const QString problem = inSight();
            QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("Down %1: %2").arg(reached.size()).arg(problem)));
        }
        QCOMPARE(reached.count(QStringLiteral("userLine")), 12);
        QCOMPARE(reached.last(), QStringLiteral("exitEntry"));
        for (int up = 0; up < reached.size() - 1; ++up) {
            GuiTest::pressToFocus(tray.window, Qt::Key_Up);
            const QString problem = inSight();
            QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("Up %1: %2").arg(up + 1).arg(problem)));
        }
        QCOMPARE(tray.window->activeFocusItem(), rows.first());
    }

    // The banner names another account with sync problems and switches to it; the current
    // account's own problems need no banner.
    void syncProblemBanner_data()
    {
        QTest::addColumn<QList<int>>("failing");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("switchesTo");

        QTest::newRow("none") << QList<int> {} << QString() << 0;
        QTest::newRow("the current one") << QList<int> {0} << QString() << 0;
        QTest::newRow("another one") << QList<int> {1} << QStringLiteral("Issue with account Alice at work") << 1;
        QTest::newRow("several") << QList<int> {1, 2} << QStringLiteral("Issues with several accounts") << 1;
    }

    void syncProblemBanner()
    {
        QFETCH(QList<int>, failing);
        QFETCH(QString, text);
        QFETCH(int, switchesTo);
        AccountsFixture fixture;
        QList<AccountState *> states {fixture.accountState.data(),
            fixture.addAccount(QStringLiteral("1"), QStringLiteral("Alice at work")),
            fixture.addAccount(QStringLiteral("2"), QStringLiteral("Alice at home"))};
        fixture.manager->setSyncEnabled(false);
        for (int row : failing) {
            Folder *folder
                = fixture.manager->addFolder(states.at(row), fixture.definition(QStringLiteral("f%1").arg(row)));
            QVERIFY(folder);
            folder->setSyncState(SyncResult::Error);
        }
        TrayWindow tray;
        UserModel::instance()->setCurrentUserId(0);
        UserModel::instance()->refreshSyncErrorUsers();
        QObject *banner = tray.item(QStringLiteral("syncProblemBanner"));
        QCOMPARE(visible(banner), !text.isEmpty());
        if (text.isEmpty())
            return;
        QCOMPARE(tray.item(QStringLiteral("syncProblemText"))->property("text").toString(), text);
        QMetaObject::invokeMethod(banner, "clicked");
        QCOMPARE(UserModel::instance()->currentUserId(), switchesTo);
    }

    // The featured app's button opens and closes the assistant panel in place of the search field
    // and the sync status; the panel goes when the server no longer offers the assistant.
    void assistantPanel()
    {
        // A desktop's whole palette, as people have it: disabled colours of its own.
        StyleTest::setDarkMode(false);
        AccountsFixture fixture;
        TrayWindow tray;
        QObject *featured = tray.item(QStringLiteral("featuredAppButton"));
        QObject *header = tray.item(QStringLiteral("trayHeader"));
        QVERIFY(!visible(featured));
        auto capabilities = fixture.dav.model.capabilities().toVariantMap();
        capabilities.insert(QStringLiteral("assistant"),
            QVariantMap {{QStringLiteral("enabled"), true}, {QStringLiteral("version"), QStringLiteral("1.1.0")}});
        fixture.accountState->account()->setCapabilities(capabilities);
        QVERIFY(visible(featured));

        QVERIFY(visible(tray.item(QStringLiteral("syncStatus"))));
        QVERIFY(visible(tray.item(QStringLiteral("unifiedSearch"))));
        QMetaObject::invokeMethod(header, "featuredAppButtonClicked");
        QVERIFY(visible(tray.item(QStringLiteral("assistantPanel"))));
        QVERIFY(!visible(tray.item(QStringLiteral("syncStatus"))));
        QVERIFY(!visible(tray.item(QStringLiteral("activityList"))));
        QVERIFY(!visible(tray.item(QStringLiteral("unifiedSearch"))));
        QObject *field = tray.item(QStringLiteral("assistantQuestionField"));
        QVERIFY(field);
        auto send = qobject_cast<QQuickItem *>(tray.item(QStringLiteral("assistantSendButton")));
        QVERIFY(!send->isEnabled());
        field->setProperty("text", QStringLiteral("   "));
        QVERIFY(!send->isEnabled());
        // Disabled, the send button is flat, as the other buttons are, and faint.
        const QImage disabled = itemPicture(tray.window, send);
        const QImage panel = tray.window->grabWindow();
        const QPoint besides = send->mapToScene(QPointF(send->width() + 2, send->height() / 2)).toPoint();
        QVERIFY2(StyleTest::contrastRatio(fillOf(disabled), panel.pixelColor(besides)) < 1.05,
            qPrintable(fillOf(disabled).name() + panel.pixelColor(besides).name()));
        field->setProperty("text", QStringLiteral("  Hello?  "));
        QVERIFY(send->isEnabled());
        const double enabledContrast = strongestContrast(itemPicture(tray.window, send));
        QVERIFY2(enabledContrast >= 4.5 && strongestContrast(disabled) < enabledContrast / 2,
            qPrintable(QStringLiteral("%1 %2").arg(strongestContrast(disabled)).arg(enabledContrast)));
        User *user = UserModel::instance()->currentUser();
        QMetaObject::invokeMethod(tray.item(QStringLiteral("assistantSendButton")), "clicked");
        QCOMPARE(field->property("text").toString(), QString());
        QCOMPARE(user->assistantMessages().size(), 1);
        QCOMPARE(user->assistantMessages().first().toMap().value(QStringLiteral("text")).toString(),
            QStringLiteral("Hello?"));
        // A new chat asks first, then clears the conversation.
        QMetaObject::invokeMethod(tray.item(QStringLiteral("assistantNewChatButton")), "clicked");
        QObject *confirm = tray.item(QStringLiteral("newConversationDialog"));
        QTRY_VERIFY(confirm->property("opened").toBool());
        QCOMPARE(confirm->property("title").toString(), QStringLiteral("Start new conversation?"));
        // Its buttons are the style's pills, the one that clears the main one, standing apart.
        auto newConversation = qobject_cast<QQuickItem *>(tray.item(QStringLiteral("newConversationButton")));
        auto cancel = qobject_cast<QQuickItem *>(tray.item(QStringLiteral("cancelNewConversationButton")));
        QVERIFY(newConversation && cancel);
        QCOMPARE(GuiTest::pillLook(newConversation), QStringLiteral("primary"));
        QCOMPARE(GuiTest::pillLook(cancel), QStringLiteral("secondary"));
        QVERIFY(GuiTest::horizontalGap(newConversation, cancel) >= 8);
        QMetaObject::invokeMethod(confirm, "accept");
        QTRY_VERIFY(user->assistantMessages().isEmpty());

        QMetaObject::invokeMethod(header, "featuredAppButtonClicked");
        QVERIFY(!visible(tray.item(QStringLiteral("assistantPanel"))));
        QVERIFY(visible(tray.item(QStringLiteral("syncStatus"))));
        QVERIFY(visible(tray.item(QStringLiteral("unifiedSearch"))));

        QMetaObject::invokeMethod(header, "featuredAppButtonClicked");
        QVERIFY(visible(tray.item(QStringLiteral("assistantPanel"))));
        capabilities.remove(QStringLiteral("assistant"));
        fixture.accountState->account()->setCapabilities(capabilities);
        QVERIFY(!visible(tray.item(QStringLiteral("assistantPanel"))));
        QVERIFY(!tray.window->property("showAssistantPanel").toBool());
    }

    // Without team folders the files button opens the local folder directly and shows no caret.
    void filesButton()
    {
        AccountsFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("Documents"));
        QVERIFY(folder);
        fixture.manager->setSyncEnabled(false);
        TrayWindow tray;
        QObject *files = tray.item(QStringLiteral("foldersButton"));
        QVERIFY(visible(files));
        QVERIFY(!visible(tray.item(QStringLiteral("foldersCaret"))));
        QMetaObject::invokeMethod(files, "clicked");
        QCOMPARE(tray.browser.opened.size(), 1);
        QCOMPARE(QDir(tray.browser.opened.first().toLocalFile()), QDir(folder->path()));
        QVERIFY(!tray.item(QStringLiteral("foldersMenu"))->property("visible").toBool());
    }

    // With team folders the files button shows a caret and toggles a menu of the local folder and
    // the team folders; choosing a team folder opens it and closes the menu.
    void teamFoldersMenu()
    {
        AccountsFixture fixture;
        QVERIFY(fixture.addFolder(QStringLiteral("Sync")));
        fixture.manager->setSyncEnabled(false);
        fixture.dav.model.tray().addGroupFolder(1, QStringLiteral("Team/Projects"));
        TrayWindow tray;
        User *user = UserModel::instance()->currentUser();
        QVERIFY(user);
        user->slotFetchGroupFolders();
        QVERIFY(QTest::qWaitFor([user] { return user->groupFolders().size() == 2; }));
        QObject *files = tray.item(QStringLiteral("foldersButton"));
        QVERIFY(visible(tray.item(QStringLiteral("foldersCaret"))));
        QMetaObject::invokeMethod(files, "clicked");
        QObject *menu = tray.item(QStringLiteral("foldersMenu"));
        QTRY_VERIFY(menu->property("opened").toBool());
        const QList<QQuickItem *> entries = menuEntries(menu);
        QCOMPARE(entries.size(), 2);
        // The menu stays inside the window, apart from its edge; paths are shortened in the middle,
        // so that the local folder's two lines keep the ends that tell them apart.
        const auto background = menu->property("background").value<QQuickItem *>();
        QVERIFY(background->mapToScene(QPointF(background->width(), 0)).x() <= tray.window->width() - 10);
        for (const char *line : {"folderEntryName", "folderEntryParentPath"})
            QCOMPARE(find(entries.at(0), QString::fromLatin1(line))->property("elide").toInt(), int(Qt::ElideMiddle));
        QCOMPARE(entries.at(1)->property("text").toString(), QStringLiteral("Projects"));
        QCOMPARE(findAll(tray.window, QStringLiteral("groupIcon")).size(), 2);
        QVERIFY(!visible(findAll(entries.at(0), QStringLiteral("groupIcon")).value(0)));
        QVERIFY(visible(findAll(entries.at(1), QStringLiteral("groupIcon")).value(0)));
        QMetaObject::invokeMethod(entries.at(1), "triggered");
        QTRY_VERIFY(!menu->property("visible").toBool());
        QCOMPARE(tray.browser.opened.size(), 1);
        QVERIFY2(tray.browser.opened.first().toString().contains(QLatin1String("Projects")),
            qPrintable(tray.browser.opened.first().toString()));

        // A second click on the button closes the menu it opened.
        QMetaObject::invokeMethod(files, "clicked");
        QTRY_VERIFY(menu->property("visible").toBool());
        QMetaObject::invokeMethod(files, "clicked");
        QTRY_VERIFY(!menu->property("visible").toBool());
    }

    // The sync status row offers to resolve the current account's conflicts, in a conflicts window
    // of the tray with the list of all of them; its status line stays whole beside the button.
    void resolveConflicts()
    {
        AccountsFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("Documents"));
        QVERIFY(folder);
        fixture.manager->setSyncEnabled(false);
        folder->setSyncState(SyncResult::Success);
        TrayWindow tray;
        QObject *button = tray.item(QStringLiteral("resolveConflictsButton"));
        QVERIFY(button);
        QVERIFY(!visible(button));
        Activity conflict;
        conflict._type = Activity::SyncFileItemType;
        conflict._id = 5;
        conflict._accountName = fixture.accountState->account()->displayName();
        conflict._folder = QStringLiteral("Documents");
        conflict._file = QStringLiteral("Budget (conflicted copy alice 2024-03-01 120000).ods");
        conflict._syncFileItemStatus = SyncFileItem::Conflict;
        UserModel::instance()->currentUser()->getActivityModel()->addSyncFileItemToActivityList(conflict);
        Q_EMIT FolderMan::instance()->folderSyncStateChange(folder);
        QTRY_VERIFY(visible(button));
        QCOMPARE(button->property("text").toString(), QStringLiteral("Resolve conflicts"));
        // Beside the button the status line is read whole, on more lines when it must.
        folder->setSyncState(SyncResult::Error);
        Q_EMIT FolderMan::instance()->folderSyncStateChange(folder);
        auto *status = qobject_cast<QQuickItem *>(tray.item(QStringLiteral("syncStatusText")));
        QVERIFY(status);
        QCOMPARE(status->property("text").toString(), QStringLiteral("Some files couldn't be synced!"));
        const auto *buttonItem = qobject_cast<QQuickItem *>(button);
        QTRY_VERIFY(status->mapToScene(QPointF(status->width(), 0)).x() <= buttonItem->mapToScene(QPointF()).x());
        QVERIFY(!status->property("truncated").toBool());
        QMetaObject::invokeMethod(button, "clicked");
        QList<QWindow *> conflicts;
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (window->property("allConflicts").isValid())
                conflicts.append(window);
        }
        QCOMPARE(conflicts.size(), 1);
        QVERIFY(conflicts.first()->isVisible());
        QCOMPARE(
            conflicts.first()->property("allConflicts").value<QJSValue>().property(QStringLiteral("length")).toInt(),
            1);
    }

    // The user status drawer and the file details drawer open on request and close when the tray
    // window is opened again.
    void drawers()
    {
        AccountsFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("Documents"));
        QVERIFY(folder);
        fixture.manager->setSyncEnabled(false);
        const QString path = folder->path() + QStringLiteral("notes.txt");
        QVERIFY(FolderFixture::writeFile(path, "notes"));
        TrayWindow tray;
        QObject *header = tray.item(QStringLiteral("trayHeader"));
        QMetaObject::invokeMethod(
            header, "userStatusRequested", Q_ARG(int, 0), Q_ARG(QString, QStringLiteral("statusMessage")));
        QObject *userStatus = tray.item(QStringLiteral("userStatusDrawer"));
        QTRY_VERIFY(userStatus->property("opened").toBool());
        QCOMPARE(userStatus->property("mode").toString(), QStringLiteral("statusMessage"));

        QSignalSpy pages(Systray::instance(), &Systray::showFileDetailsPage);
        Systray::instance()->presentShareViewInTray(path);
        QObject *details = tray.item(QStringLiteral("fileDetailsDrawer"));
        QTRY_VERIFY(details->property("opened").toBool());
        QCOMPARE(details->property("localPath").toString(), path);
        QTRY_COMPARE(pages.size(), 1);
        QCOMPARE(pages.first().at(1).value<Systray::FileDetailsPage>(), Systray::FileDetailsPage::Sharing);

        Systray::instance()->hideWindow();
        QTRY_VERIFY(!details->property("visible").toBool());
        QTRY_VERIFY(!userStatus->property("visible").toBool());
    }

    // The window shows the tray's error messages in a message box titled like the window.
    void errorMessage()
    {
        AccountsFixture fixture;
        TrayWindow tray;
        Q_EMIT Systray::instance()->showErrorMessageDialog(QStringLiteral("The server is gone"));
        QObject *box = tray.item(QStringLiteral("errorMessageDialog"));
        QVERIFY(box);
        QCOMPARE(box->property("text").toString(), QStringLiteral("The server is gone"));
        QCOMPARE(box->property("title").toString(), Systray::instance()->windowTitle());
    }

    // Images named by the server load through the tray's image provider, which fetches nothing from
    // a host that is not the account's: the activity list's icons and previews and a caller's
    // picture naming another server send it no request.
    void foreignImagesAreNotFetched()
    {
        AccountsFixture fixture;
        TestHelpers::DavServer foreign;
        const QString image
            = foreign.server.url().toString() + foreign.model.tray().imagePath(QStringLiteral("icon.svg"));
        TrayWindow tray;
        User *user = UserModel::instance()->currentUser();
        QVERIFY(user);
        Activity activity;
        activity._type = Activity::NotificationType;
        activity._id = 77;
        activity._accountName = fixture.accountState->account()->displayName();
        activity._subject = QStringLiteral("A picture");
        activity._icon = image;
        PreviewData preview;
        preview._source = image;
        activity._previews = {preview};
        user->getActivityModel()->addNotificationToActivityList(activity);
        Activity call;
        call._id = 78;
        call._subject = QStringLiteral("Bob would like to talk with you");
        call._parloNotificationData._userAvatar = image;
        Systray::instance()->createCallDialog(call, fixture.accountState);

        // Every image of the windows has had its turn.
        const auto loading = [] {
            for (QWindow *window : QGuiApplication::topLevelWindows()) {
                auto *quickWindow = qobject_cast<QQuickWindow *>(window);
                QList<QQuickItem *> pending {quickWindow ? quickWindow->contentItem() : nullptr};
                while (!pending.isEmpty()) {
                    QQuickItem *item = pending.takeFirst();
                    if (!item)
                        continue;
                    if (item->inherits("QQuickImage") && item->property("status").toInt() == 2)
                        return true;
                    pending.append(item->childItems());
                }
            }
            return false;
        };
        QVERIFY(QTest::qWaitFor([&] { return !loading(); }));
        QCOMPARE(findAll(tray.window, QStringLiteral("activityIcon")).size() > 0, true);
        QVERIFY(foreign.server.requests().isEmpty());
    }

    // As a menu of the tray, the window goes when another window takes the activation; as an
    // ordinary window, where the desktop has no tray, it stays.
    void closesOnLostActivation_data()
    {
        QTest::addColumn<bool>("systemTray");

        QTest::newRow("tray menu") << true;
        QTest::newRow("ordinary window") << false;
    }

    void closesOnLostActivation()
    {
        QFETCH(bool, systemTray);
        AccountsFixture fixture;
        TrayWindow tray(systemTray);
        QCOMPARE(Systray::instance()->useNormalWindow(), !systemTray);
        QCOMPARE(bool(tray.window->flags() & Qt::FramelessWindowHint), systemTray);
        QVERIFY(Systray::instance()->isOpen());
        tray.window->requestActivate();
        QTRY_VERIFY(tray.window->isActive());
        QWindow other;
        other.resize(50, 50);
        other.show();
        other.requestActivate();
        QTRY_VERIFY(other.isActive());
        QCOMPARE(tray.window->isVisible(), !systemTray);
        QCOMPARE(Systray::instance()->isOpen(), !systemTray);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestTrayWindow)
#include "testtraywindow.moc"
