// The settings window: one entry and page per account that follow the account registry, the
// entries' labels and avatars, the window's geometry, its shortcuts and its drag strip.
#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "accounts/connectionvalidator.h"
#include "app/brivelgui.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "configfolders.h"
#include "davtesthelpers.h"
#include "folders/folderman.h"
#include "guitestmain.h"
#include "settings/accountsettings.h"
#include "settings/generalsettings.h"
#include "settings/settingsdialog.h"
#include "style/basetheme.h"
#include "styletesthelpers.h"
#include "timings.h"
#include "tray/systray.h"

#include <QAction>
#include <QMouseEvent>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>

using namespace Qiv;

namespace {

/// The account entries of the toolbar, in order.
QList<QAction *> accountEntries(SettingsDialog &dialog)
{
    // Filters the toolbar twice: actions that are not tool button entries are dropped, then the
    // general page's entry by its text. The pointers belong to the dialog's toolbar and are valid
    // only as long as the entries exist.
    QList<QAction *> entries;
    for (QAction *action : dialog.toolBar()->actions()) {
        if (qobject_cast<ToolButtonAction *>(action) && action->text() != QStringLiteral("General"))
            entries.append(action);
    }
    return entries;
}

AccountPtr accountAt(const QString &url, const QString &user)
{
    return TestHelpers::makeAccount(QUrl(url), new TestHelpers::TestCredentials, user);
}

/// Registers the account as connected, the way the folder tests do: validation results are
/// handed to its state, and a recent ETag request keeps it from validating on its own.
AccountState *addAccount(const AccountPtr &account)
{
    // Registration comes first because it creates the state that the next two calls work on. A
    // dialog that is already open gets its new entry during this call.
    AccountState *state = AccountManager::instance()->addAccount(account);
    state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
    state->tagLastSuccessfullETagRequest(QDateTime::currentDateTimeUtc());
    return state;
}

} // namespace

// The account registry and the config file are shared by the whole process, while each test builds
// its own dialogs as locals. These are destroyed before cleanup() empties the registry and removes
// the file, so a test starts without accounts or saved geometry.
class TestSettingsDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_config.isValid());
        // The accounts' periodic connection checks never come by themselves.
        Timings timings = Timings::current();
        // An hour is far longer than the test runs, so the interval does not elapse during it.
        timings.connectionCheckInterval = std::chrono::hours(1);
        _checkTimings = std::make_unique<Timings::Override>(timings);
        // No update check leaves the process.
        qputenv("BRIVEL_UPDATE_URL", "http://127.0.0.1:1/client/");
    }

    // Runs after each test function and each data row. Without removing the file, the size saved
    // by geometry() would replace the default size in a later dialog.
    void cleanup()
    {
        AccountManager::instance()->shutdown();
        QFile::remove(ConfigFile().configFile());
    }

    void entriesAndPages()
    {
        TestHelpers::DavServer dav;
        addAccount(dav.account);
        const AccountPtr second = accountAt(QStringLiteral("https://cloud.example.org:8443/"), QStringLiteral("bob"));
        AccountState *secondState = addAccount(second);

        SettingsDialog dialog(FolderMan::instance(), AccountManager::instance(), Systray::instance());
        QCOMPARE(dialog.objectName(), QStringLiteral("Settings"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("%1 Settings").arg(Theme::instance()->appNameGUI()));
        const QList<QAction *> entries = accountEntries(dialog);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0)->text(), dav.account->displayName());
        QCOMPARE(entries.at(1)->text(), second->displayName());
        QCOMPARE(entries.at(1)->toolTip(), second->displayName());
        // The icon text has two lines, the name and below it the host. value(1) gives an empty
        // string if the second line is missing, so the test fails instead of asserting.
        QCOMPARE(entries.at(1)->iconText().split(QLatin1Char('\n')).value(1), QStringLiteral("cloud.example.org:8443"));
        QVERIFY(dialog.findChild<QToolButton *>(QStringLiteral("settingsdialog_toolbutton_") + second->displayName()));
        QVERIFY(dialog.findChild<AccountSettings *>(QStringLiteral("accountSettings_") + second->displayName()));
        // The last account added is shown until the first page comes up: the general page.
        QCOMPARE(dialog.currentPage()->objectName(), QStringLiteral("accountSettings_") + second->displayName());
        // The general page comes up from the event loop, so it has to be waited for. The
        // comparison before this one holds only because no event has been processed since the
        // dialog was built.
        QTRY_COMPARE(dialog.currentPage(), static_cast<QWidget *>(dialog.generalSettings()));
        QVERIFY(dialog.toolBar()->actions().first()->isChecked());

        SettingsDialog onAccount(FolderMan::instance(), AccountManager::instance(), Systray::instance());
        // Set before the event loop runs, so that the initial page is chosen with the account
        // already known.
        onAccount.setInitialAccount(secondState);
        QTRY_COMPARE(onAccount.currentPage()->objectName(), QStringLiteral("accountSettings_") + second->displayName());
        QVERIFY(entries.at(1)->isChecked() || accountEntries(onAccount).at(1)->isChecked());
    }

    void followsRegistry()
    {
        TestHelpers::DavServer dav;
        AccountState *first = addAccount(dav.account);
        SettingsDialog dialog(FolderMan::instance(), AccountManager::instance(), Systray::instance());
        dialog.show();
        // Waits until the initial switch to the general page is over. Still pending, it could
        // later replace the page that adding the second account brings up.
        QTRY_COMPARE(dialog.currentPage(), static_cast<QWidget *>(dialog.generalSettings()));

        const AccountPtr second = accountAt(QStringLiteral("https://other.example.org/"), QStringLiteral("bob"));
        AccountState *secondState = addAccount(second);
        QCOMPARE(accountEntries(dialog).size(), 2);
        QCOMPARE(accountEntries(dialog).last()->text(), second->displayName());
        QCOMPARE(dialog.currentPage()->objectName(), QStringLiteral("accountSettings_") + second->displayName());

        // Removing another account leaves the page; removing the shown one shows the general page.
        // The removed account's page leaves the window at once, not when it is deleted.
        auto *stack = dialog.findChild<QStackedWidget *>();
        QVERIFY(stack);
        const int pages = stack->count();
        // Guarded, because the page may be deleted while its account is removed. The check below
        // accepts both outcomes: already deleted, or alive but no longer in the stack.
        const QPointer<AccountSettings> firstPage
            = dialog.findChild<AccountSettings *>(QStringLiteral("accountSettings_") + dav.account->displayName());
        QVERIFY(firstPage);
        AccountManager::instance()->deleteAccount(first);
        QCOMPARE(stack->count(), pages - 1);
        QVERIFY(!firstPage || stack->indexOf(firstPage) < 0);
        QCOMPARE(accountEntries(dialog).size(), 1);
        QCOMPARE(dialog.currentPage()->objectName(), QStringLiteral("accountSettings_") + second->displayName());
        QPointer<SettingsDialog> alive(&dialog);
        AccountManager::instance()->deleteAccount(secondState);
        // Compared without waiting: the switch to the general page has to happen within
        // deleteAccount() itself.
        QCOMPARE(dialog.currentPage(), static_cast<QWidget *>(dialog.generalSettings()));
        // The last account gone: hidden, not closed.
        QVERIFY(!dialog.isVisible());
        QVERIFY(alive);
        // Closing the window saves its geometry, as geometry() shows. The missing key therefore
        // proves that the window was only hidden.
        QVERIFY(
            !QSettings(ConfigFile().configFile(), QSettings::IniFormat).contains(QStringLiteral("Settings/geometry")));
    }

    void labels_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host");
        QTest::newRow("8443") << "https://cloud.example.org:8443/"
                              << "cloud.example.org:8443";
        // 443 for https and 80 for http are the default ports, so they are left out of the label
        // even when the URL spells them out. The port 8443 stays.
        QTest::newRow("443") << "https://cloud.example.org:443/"
                             << "cloud.example.org";
        QTest::newRow("80") << "http://cloud.example.org:80/"
                            << "cloud.example.org";
        QTest::newRow("no port") << "https://cloud.example.org/"
                                 << "cloud.example.org";
    }

    void labels()
    {
        QFETCH(QString, url);
        const AccountPtr account = accountAt(url, QStringLiteral("bob"));
        // QTEST compares with the column "host" of the current row. With a width of 0 the name is
        // not shortened: the first line below has to equal the full name.
        QTEST(SettingsDialog::shortDisplayNameForSettings(account.data(), 0).split(QLatin1Char('\n')).value(1), "host");
        QCOMPARE(SettingsDialog::shortDisplayNameForSettings(account.data(), 0).split(QLatin1Char('\n')).value(0),
            account->prettyName());
    }

    void longNameElided()
    {
        const AccountPtr account
            = accountAt(QStringLiteral("https://cloud.example.org/"), QString(80, QLatin1Char('w')));
        // 80 letters "w" are far wider than 60 pixels, so the name has to be cut and end up with
        // the ellipsis character U+2026.
        const QString name
            = SettingsDialog::shortDisplayNameForSettings(account.data(), 60).split(QLatin1Char('\n')).value(0);
        QVERIFY(name.contains(QChar(0x2026)));
        // The limit applies to the shortened name with its ellipsis included, measured in the
        // default font.
        QVERIFY(QFontMetrics(QFont()).horizontalAdvance(name) <= 60);
    }

    void displayNameAndAvatar()
    {
        TestHelpers::DavServer dav;
        addAccount(dav.account);
        SettingsDialog dialog(FolderMan::instance(), AccountManager::instance(), Systray::instance());
        QAction *entry = accountEntries(dialog).first();
        // Taken before the change, because the tooltip is expected to keep the old name while the
        // text and the icon text follow the new one.
        const QString oldName = dav.account->displayName();
        dav.account->setDavDisplayName(QStringLiteral("Alice Liddell"));
        QCOMPARE(entry->text(), dav.account->displayName());
        QVERIFY(entry->iconText().startsWith(QStringLiteral("Alice Liddell\n")));
        QCOMPARE(entry->toolTip(), oldName);
    }

    void avatarFillsTheIconSize_data()
    {
        QTest::addColumn<int>("side");
        // The sizes cover both directions: 1 and 64 or 128 pixels have to be scaled up and down to
        // the same 32.
        QTest::newRow("one pixel") << 1;
        QTest::newRow("64 pixels") << 64;
        QTest::newRow("128 pixels, as asked for") << 128;
    }

    // Whatever size the server sent, the avatar fills the toolbar's icon size, as the placeholder
    // does: inside a 3-pixel ring in the window-text colour while unchecked, alone when checked.
    void avatarFillsTheIconSize()
    {
        QFETCH(int, side);
        TestHelpers::DavServer dav;
        addAccount(dav.account);
        SettingsDialog dialog(FolderMan::instance(), AccountManager::instance(), Systray::instance());
        QAction *entry = accountEntries(dialog).first();
        QImage avatar(side, side, QImage::Format_ARGB32);
        avatar.fill(Qt::red);
        // Set after the dialog was built, so this goes through the update of an existing entry and
        // not through its creation.
        dav.account->setAvatar(avatar);
        const QSize iconSize = dialog.toolBar()->iconSize();
        QCOMPARE(iconSize, QSize(32, 32));
        // One size per state, equal to the toolbar's: the icon is then drawn as it is, without
        // being scaled once more.
        QCOMPARE(entry->icon().availableSizes(QIcon::Normal, QIcon::Off), QList<QSize>({iconSize}));
        QCOMPARE(entry->icon().availableSizes(QIcon::Normal, QIcon::On), QList<QSize>({iconSize}));
        const QImage ringed = entry->icon().pixmap(iconSize, QIcon::Normal, QIcon::Off).toImage();
        // The ring covers rows 0 to 2 at the top of the middle column, so row 1 shows the ring and
        // row 4 already the avatar. The names leave out alpha, so only the colour is compared.
        QCOMPARE(ringed.pixelColor(16, 1).name(), dialog.palette().color(QPalette::WindowText).name());
        QCOMPARE(ringed.pixelColor(16, 4).name(), QColor(Qt::red).name());
        QCOMPARE(ringed.pixelColor(16, 16).name(), QColor(Qt::red).name());
        const QImage plain = entry->icon().pixmap(iconSize, QIcon::Normal, QIcon::On).toImage();
        // Row 2 would still be ring in the unchecked icon. Red here shows that the checked one has
        // no ring, and the transparent corner that the avatar is cut to a circle.
        QCOMPARE(plain.pixelColor(16, 2).name(), QColor(Qt::red).name());
        QCOMPARE(plain.pixelColor(0, 0).alpha(), 0);
    }

    // The placeholder of an account without avatar: a disc in the window-text colour with the
    // figure in the window colour, drawn again when the appearance switches.
    void placeholderFollowsAppearance()
    {
        TestHelpers::DavServer dav;
        addAccount(dav.account);
        SettingsDialog dialog(FolderMan::instance(), AccountManager::instance(), Systray::instance());
        QAction *entry = accountEntries(dialog).first();
        // Light comes first, so the second pass passes only if the entry, built before the switch,
        // is drawn again in the new palette.
        for (const bool dark : {false, true}) {
            StyleTest::setDarkMode(dark);
            const QImage image = entry->icon().pixmap(QSize(32, 32), QIcon::Normal, QIcon::Off).toImage();
            QCOMPARE(image.size(), QSize(32, 32));
            QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
            // Row 3 lies near the top of the disc, above the figure. The palette is read after the
            // switch, so the expected colour changes with the appearance.
            QCOMPARE(image.pixelColor(16, 3).name(), dialog.palette().color(QPalette::WindowText).name());
        }
        // The appearance applies to the whole process, so it is set back for the tests that
        // follow.
        StyleTest::setDarkMode(false);
    }

    void geometry()
    {
        // Declared outside the block, since the second dialog is compared with it after the first
        // one is gone.
        int minimumHeight = 0;
        {
            SettingsDialog dialog(FolderMan::instance(), AccountManager::instance(), Systray::instance());
            minimumHeight = dialog.minimumHeight();
            QVERIFY(minimumHeight >= dialog.generalSettings()->sizeHint().height() + 100);
            QCOMPARE(dialog.minimumWidth(), 790);
            QCOMPARE(dialog.width(), 950);
            // The default height of 500 gives way to the minimum: with a minimum of 620, the
            // window would open 620 high.
            QCOMPARE(dialog.height(), qMax(500, minimumHeight));
            dialog.show();
            // The width of 1000 differs from the default of 950, so the second dialog can get it
            // only from the saved geometry.
            dialog.resize(1000, minimumHeight + 50);
            // Ctrl+W closes the window, which saves its geometry.
            QAction *closeAction = dialog.actions().first();
            QCOMPARE(closeAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+W")));
            closeAction->trigger();
            QVERIFY(!dialog.isVisible());
        }
        SettingsDialog again(FolderMan::instance(), AccountManager::instance(), Systray::instance());
        // The size is restored while the dialog is being built, so it can be compared without
        // showing the window.
        QCOMPARE(again.size(), QSize(1000, minimumHeight + 50));
    }

    // The window stays within the free part of the screen at any scale: its pages scroll instead.
    void fitsTheScreen()
    {
        SettingsDialog dialog(FolderMan::instance(), AccountManager::instance(), Systray::instance());
        const QSize available = dialog.screen()->availableGeometry().size();
        const auto fits = [&available](const QSize &size) {
            return size.width() <= available.width() && size.height() <= available.height();
        };
        const auto sizes = QStringLiteral("%1 × %2, at least %3 × %4, on %5 × %6")
                               .arg(dialog.width())
                               .arg(dialog.height())
                               .arg(dialog.minimumWidth())
                               .arg(dialog.minimumHeight())
                               .arg(available.width())
                               .arg(available.height());
        // The minimum size is checked as well: if it were larger than the free area, the user
        // could not shrink the window to fit.
        QVERIFY2(fits(dialog.size()) && fits(dialog.minimumSize()), qPrintable(sizes));
    }

    void shortcuts()
    {
        SettingsDialog dialog(FolderMan::instance(), AccountManager::instance(), Systray::instance());
        QList<QKeySequence> keys;
        for (const QAction *action : dialog.actions())
            keys.append(action->shortcut());
        // Compares the whole list, so an additional action or another order fails too. geometry()
        // relies on Ctrl+W being the first.
        QCOMPARE(keys,
            QList<QKeySequence>({QKeySequence(QStringLiteral("Ctrl+W")), QKeySequence(Qt::Key_F12),
                QKeySequence(Qt::CTRL | Qt::Key_L)}));
    }

    void dragHandle()
    {
        SettingsDialog dialog(FolderMan::instance(), AccountManager::instance(), Systray::instance());
        dialog.show();
        auto handle = dialog.findChild<QWidget *>(QStringLiteral("settings_window_drag_handle"));
        QVERIFY(handle);
        // The strip lies at the top left corner, 28 pixels high, and spans the full width of the
        // window.
        QCOMPARE(handle->geometry(), QRect(0, 0, dialog.width(), 28));
        for (const auto button : {Qt::LeftButton, Qt::RightButton}) {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), handle->mapToGlobal(QPointF(5, 5)), button,
                button, Qt::NoModifier);
            // A new event starts out as accepted. With the flag cleared first, it is set
            // afterwards only if the press was really taken: by the left button, not by the right
            // one.
            press.setAccepted(false);
            QApplication::sendEvent(handle, &press);
            QCOMPARE(press.isAccepted(), button == Qt::LeftButton);
        }
    }

private:
    // Lives as long as the test object, so the config file stays in the temporary folder for all
    // tests, the removal in cleanup() included.
    TemporaryConfigFolders _config;
    // A pointer, because the override can only be built in initTestCase(). It is held as a member
    // so that the changed interval stays in force after that function returns.
    std::unique_ptr<Timings::Override> _checkTimings;
};

MERRIXDESK_GUI_TEST_MAIN(TestSettingsDialog)
#include "testsettingsdialog.moc"
