// The general page: options read without being written back, the options it stores, the chain of
// folder-size limits, launch at login, the ignore-list editor opened once, the legal notice, the
// update channel with its confirmation, the update status of the real updater, and the page's
// restyling.
#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "configfolders.h"
#include "folders/folderman.h"
#include "guitestmain.h"
#include "platformfakes.h"
#include "settings/generalsettings.h"
#include "settings/ignorelisteditor.h"
#include "settings/legalnotice.h"
#include "styletesthelpers.h"
#include "updater/vuupdater.h"
#include "utility.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

using namespace Qiv;
using namespace std::chrono_literals;

namespace {

// Finds one of the page's widgets by object name, with a check box as the default type. A name
// that is missing, or that belongs to a widget of another type, ends the whole test program
// through qFatal, so callers use the result without a null check.
template<typename Widget = QCheckBox>
Widget *control(GeneralSettings &page, const char *name)
{
    auto widget = page.findChild<Widget *>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no control %s", name);
    return widget;
}

/// Whether the settings file holds the key at all.
bool isStored(const char *key)
{
    // Searches the raw text for a line break, the key and an equals sign, so the whole key has to
    // match: asking for "sendData" does not find a line "sendDataMore=1". The section a key stands
    // in plays no part, and a file that cannot be opened counts as holding no key.
    QFile file(ConfigFile().configFile());
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(QByteArray("\n").append(key).append('='));
}

// Returns a message box that is a descendant of the page and visible, or null. Hidden boxes are
// passed over because a box that has been answered can stay a child of the page until it is
// deleted.
QMessageBox *openBox(GeneralSettings &page)
{
    const auto boxes = page.findChildren<QMessageBox *>();
    for (QMessageBox *box : boxes) {
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

/// The first column of the page's picture, inside the widget's rectangle, in which something is drawn
/// on the page's background (the start of a text or of a check box).
int firstDrawnColumn(const QImage &page, const QColor &background, const QRect &rect)
{
    // Columns form the outer loop, so the first hit is the leftmost one whatever its row. The
    // contrast limit of 1.5 passes over pixels that barely differ from the background, and -1
    // reports that nothing was drawn in the rectangle.
    for (int x = rect.left(); x <= rect.right(); ++x)
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            if (StyleTest::contrastRatio(page.pixelColor(x, y), background) > 1.5)
                return x;
    return -1;
}

// The cast gives null when there is no updater or when it is of another class. initTestCase()
// checks this once, which is why the later tests dereference the result directly.
VuUpdater *updater()
{
    return qobject_cast<VuUpdater *>(Updater::instance());
}

} // namespace

// Each test builds its own page over the same settings file and the same updater. Values a test
// needs are stored before the page is constructed, since the page reads them then; effects are
// read back through new ConfigFile objects. cleanup() takes the file away, so the next test starts
// from the defaults.
class TestGeneralSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A failure here, in initTestCase(), makes Qt Test skip all test functions, so none of
        // them runs without valid configuration folders.
        QVERIFY(_config.isValid());
        // The update check goes nowhere: a refused connection on this machine.
        qputenv("BRIVEL_UPDATE_URL", "http://127.0.0.1:1/client/");
        QVERIFY(updater());
    }

    void cleanup()
    {
        // Runs after each test function, including one that stopped at a failed check. The launch
        // entry is not part of the settings file, so deleting the file would leave it behind; it
        // is switched off separately.
        QFile::remove(ConfigFile().configFile());
        Utility::setLaunchOnStartup(Theme::instance()->appName(), Theme::instance()->appNameGUI(), false);
    }

    // Loading stores nothing through the save handlers.
    void loadingStoresNothing()
    {
        // Both values are stored before the page exists, so that loading has something to put into
        // its controls. They are missing from the key list below because this test writes them
        // itself; a key from that list in the file could come only from the page saving while it
        // loads.
        ConfigFile().setRemotePollInterval(60s);
        ConfigFile().setMoveToTrash(true);
        GeneralSettings page(FolderMan::instance(), AccountManager::instance());
        QCOMPARE(control<QSpinBox>(page, "remotePollIntervalSpinBox")->value(), 60);
        QVERIFY(control(page, "moveFilesToTrashCheckBox")->isChecked());
        for (const char *key : {"monoIcons", "newBigFolderSizeLimit", "useNewBigFolderSizeLimit", "sendData",
                 "confirmExternalStorage", "notifyExistingFoldersOverLimit"})
            QVERIFY2(!isStored(key), key);
        // The interval comes back unchanged through the round trip: 60 in the spin box is 60
        // seconds, read here as 60000 milliseconds.
        QCOMPARE(ConfigFile().remotePollInterval(), 60000ms);
    }

    void pollInterval()
    {
        GeneralSettings page(FolderMan::instance(), AccountManager::instance());
        auto box = control<QSpinBox>(page, "remotePollIntervalSpinBox");
        // With no settings file the page shows the default of 30 seconds. The box counts in
        // seconds while the setting is compared in milliseconds, so 7 becomes 7000 ms.
        QCOMPARE(box->value(), 30);
        QCOMPARE(box->minimum(), 5);
        box->setValue(7);
        QCOMPARE(ConfigFile().remotePollInterval(), 7000ms);
        // QSpinBox clamps to its minimum, so 2 turns into 5. Because the box held 7 before, this
        // is still a change of value, and the clamped 5 is what gets stored, as 5000 ms.
        box->setValue(2);
        QCOMPARE(box->value(), 5);
        QCOMPARE(ConfigFile().remotePollInterval(), 5000ms);
    }

    void serverNotifications()
    {
        // Call notifications start switched off and quota warnings keep their default, so the two
        // dependent settings differ. That lets the end of the test tell "left as they were" from
        // "both set to the same value".
        ConfigFile().setShowCallNotifications(false);
        GeneralSettings page(FolderMan::instance(), AccountManager::instance());
        page.show();
        auto server = control(page, "serverNotificationsCheckBox");
        QVERIFY(server->isChecked());
        server->click();
        QCOMPARE(ConfigFile().optionalServerNotifications(), false);
        // Switching off the main option disables the dependent boxes but does not overwrite their
        // settings: calls stay false and quota warnings stay true, ready for when the main option
        // is switched on again.
        QVERIFY(!control(page, "callNotificationsCheckBox")->isEnabled());
        QVERIFY(!control(page, "quotaWarningNotificationsCheckBox")->isEnabled());
        QCOMPARE(ConfigFile().showCallNotifications(), false);
        QCOMPARE(ConfigFile().showQuotaWarningNotifications(), true);
    }

    void folderLimitChain()
    {
        // All three links of the chain start switched on: the limit itself, the notice about
        // existing folders over it, and the stop of their syncing. Switching off the first can
        // then be seen to reach the other two.
        ConfigFile().setNewBigFolderSizeLimit(true, 300);
        ConfigFile().setNotifyExistingFoldersOverLimit(true);
        ConfigFile().setStopSyncingExistingFoldersOverLimit(true);
        GeneralSettings page(FolderMan::instance(), AccountManager::instance());
        auto limit = control(page, "newFolderLimitCheckBox");
        auto existing = control(page, "existingFolderLimitCheckBox");
        auto stop = control(page, "stopExistingFolderNowBigSyncCheckBox");
        QVERIFY(limit->isChecked() && existing->isChecked() && stop->isChecked());
        QCOMPARE(control<QSpinBox>(page, "newFolderLimitSpinBox")->value(), 300);
        // Clearing the first box stores false for all three options, yet the number survives: the
        // setting reads (false, 300), so the limit is not lost while it is off.
        limit->setChecked(false);
        QCOMPARE(ConfigFile().newBigFolderSizeLimit(), std::make_pair(false, qint64(300)));
        QCOMPARE(ConfigFile().notifyExistingFoldersOverLimit(), false);
        QCOMPARE(ConfigFile().stopSyncingExistingFoldersOverLimit(), false);
        QVERIFY(!existing->isEnabled());
        // The dependent box is disabled but keeps its check mark, although its stored option is
        // now false. What the box shows and what the file holds differ on purpose here, so neither
        // can be derived from the other.
        QVERIFY(existing->isChecked());
    }

    void dataProtection()
    {
        GeneralSettings page(FolderMan::instance(), AccountManager::instance());
        page.show();
        auto necessary = control(page, "sendNecessaryData_checkbox");
        // A click would normally toggle a check box. This one has to be checked afterwards, so the
        // user cannot switch the necessary data off.
        necessary->click();
        QVERIFY(necessary->isChecked());
        auto anonymous = control(page, "sendAnonymousData_checkbox");
        // The optional data starts unchecked in a fresh configuration; it takes a click by the
        // user to store true.
        QVERIFY(!anonymous->isChecked());
        anonymous->click();
        QCOMPARE(ConfigFile().sendData(), true);
    }

    void launchAtLogin()
    {
        GeneralSettings page(FolderMan::instance(), AccountManager::instance());
        page.show();
        auto autostart = control(page, "autostartCheckBox");
        QVERIFY(!autostart->isChecked());
        // One click has two effects, checked separately: the entry with the system, asked for by
        // application name, and the option in the settings file.
        autostart->click();
        QVERIFY(Utility::hasLaunchOnStartup(Theme::instance()->appName()));
        QCOMPARE(ConfigFile().launchOnSystemStartup(), true);
        // No approval is pending on this desktop: no box.
        QVERIFY(!openBox(page));
        autostart->click();
        QVERIFY(!Utility::hasLaunchOnStartup(Theme::instance()->appName()));
    }

    void ignoreEditorOnce()
    {
        GeneralSettings page(FolderMan::instance(), AccountManager::instance());
        page.show();
        auto button = control<QPushButton>(page, "ignoredFilesButton");
        // The second click comes while the first editor is still open and must not create another
        // one, so the page has a single editor among its children.
        button->click();
        button->click();
        QCOMPARE(page.findChildren<IgnoreListEditor *>().size(), 1);
        // Rejecting closes the editor, but its deletion waits for the event loop, hence the
        // retrying comparison. The last click then shows that a closed editor does not keep the
        // page from opening a new one.
        page.findChild<IgnoreListEditor *>()->reject();
        QTRY_COMPARE(page.findChildren<IgnoreListEditor *>().size(), 0);
        button->click();
        QCOMPARE(page.findChildren<IgnoreListEditor *>().size(), 1);
    }

    // The legal notice opens without blocking the page, and goes when it is closed.
    void legalNoticeOpensAndCloses()
    {
        GeneralSettings page(FolderMan::instance(), AccountManager::instance());
        page.show();
        // The slot is called by name through the meta-object, so renaming it breaks this test at
        // run time and not at compile time; invokeMethod() then returns false.
        QVERIFY(QMetaObject::invokeMethod(&page, "slotShowLegalNotice"));
        // Reaching this line with the notice still open is the proof that the call did not block.
        // The QPointer turns null by itself when the notice is destroyed, which the last check
        // waits for after the notice has been hidden.
        const QPointer<LegalNotice> notice = qobject_cast<LegalNotice *>(QApplication::activeModalWidget());
        QVERIFY(notice);
        QVERIFY(notice->isVisible());
        notice->findChild<QPushButton *>(QStringLiteral("closeButton"))->click();
        QVERIFY(!notice->isVisible());
        QTRY_VERIFY(notice.isNull());
    }

    // Another channel asks first; Cancel puts the box back, the confirmation applies the channel
    // (which the settings refuse when the branding offers only its own) and checks at once.
    void channelConfirmation()
    {
        GeneralSettings page(FolderMan::instance(), AccountManager::instance());
        page.show();
        auto channels = control<QComboBox>(page, "updateChannel");
        const ConfigFile config;
        QCOMPARE(channels->count(), config.validUpdateChannels().size());
        QCOMPARE(channels->currentText(), config.currentUpdateChannel());
        auto restore = control<QPushButton>(page, "restoreUpdateChannelButton");
        QVERIFY(!restore->isEnabled());
        // Choosing the current channel does nothing.
        channels->setCurrentIndex(0);
        QVERIFY(!openBox(page));

        // Channels the branding does not offer are added by hand so that there is something to
        // choose. With a single valid channel at index 0, "beta" lands at index 1, the index
        // selected below.
        for (const QString &channel : {QStringLiteral("beta"), QStringLiteral("daily")}) {
            if (!config.validUpdateChannels().contains(channel))
                channels->addItem(channel);
        }
        channels->setCurrentIndex(1);
        QMessageBox *box = openBox(page);
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Changing update channel?"));
        QVERIFY(box->text().contains(QStringLiteral("- beta: contains versions")));
        // The restore button becomes available as soon as another channel is selected, while the
        // question is still unanswered.
        QVERIFY(restore->isEnabled());
        // The spy is set up before the box is answered, so it covers both answers: Cancel must
        // leave its count at 0, and the confirmation must raise it.
        QSignalSpy checks(updater(), &VuUpdater::downloadStateChanged);
        box->buttons().last()->click();
        QCOMPARE(box->buttons().last()->text(), QStringLiteral("Cancel"));
        QCOMPARE(channels->currentText(), page.updateChannelToLocalized(config.currentUpdateChannel()));
        QCOMPARE(checks.count(), 0);

        // This raises a second question because Cancel moved the selection back. Had index 1 still
        // been current, setting it again would emit no change signal and no box would open.
        channels->setCurrentIndex(1);
        box = openBox(page);
        QVERIFY(box);
        QCOMPARE(box->buttons().first()->text(), QStringLiteral("Change update channel"));
        box->buttons().first()->click();
        // Where "beta" is a valid channel it is now the current one; where it was added by hand
        // the setting keeps its former channel, even though the user confirmed.
        QCOMPARE(ConfigFile().currentUpdateChannel(),
            config.validUpdateChannels().contains(QStringLiteral("beta")) ? QStringLiteral("beta")
                                                                          : config.currentUpdateChannel());
        QVERIFY(checks.count() >= 1);
        QCOMPARE(checks.first().isEmpty(), true);

        // Restoring the default needs no question.
        restore->click();
        QVERIFY(!openBox(page));
        QCOMPARE(ConfigFile().currentUpdateChannel(), config.defaultUpdateChannel());
        QVERIFY(!restore->isEnabled());
    }

    // Every link shown leads somewhere: the privacy policy of the branding. Links for which neither
    // the translation catalogue nor the branding has an address are not shown.
    void linksLeadSomewhere_data()
    {
        // An empty address in a row means that the link must be hidden; a row with an address
        // expects a visible link that opens exactly that address.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QUrl>("address");
        QTest::newRow("privacy policy") << "privacyLinkButton" << QUrl(QStringLiteral(MERRIXDESK_PRIVACY_POLICY_URL));
        QTest::newRow("more information") << "moreInfoLinkButton" << QUrl();
        QTest::newRow("legal notice") << "legalNoticeLinkButton" << QUrl();
        QTest::newRow("open source software") << "openSourceLinkButton" << QUrl();
    }

    void linksLeadSomewhere()
    {
        QFETCH(QString, name);
        QFETCH(QUrl, address);
        // Takes the place of the desktop's URL handling while it lives, so the click is recorded
        // in a list and can be compared.
        GuiTest::RecordingUrlOpener opener;
        GeneralSettings page(FolderMan::instance(), AccountManager::instance());
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        auto link = page.findChild<QWidget *>(name);
        QVERIFY(link);
        QCOMPARE(link->isVisible(), !address.isEmpty());
        if (address.isEmpty())
            return;
        QVERIFY(address.isValid());
        QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(opener.opened, QList<QUrl> {address});
    }

    // "Check Now" in the update group checks with the updater this system uses.
    void checkNowChecks()
    {
        GeneralSettings page(FolderMan::instance(), AccountManager::instance());
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The spy must not be empty right after the click, so the check starts within the click
        // itself. It then ends with CheckFailed, because the address set in initTestCase() refuses
        // the connection.
        QSignalSpy states(updater(), &VuUpdater::downloadStateChanged);
        QTest::mouseClick(control<QWidget>(page, "checkUpdateLinkButton"), Qt::LeftButton);
        QVERIFY(!states.isEmpty());
        QTRY_VERIFY(updater()->downloadState() != VuUpdater::Checking);
        QCOMPARE(updater()->downloadState(), VuUpdater::CheckFailed);
    }

    void updateStatus()
    {
        GeneralSettings page(FolderMan::instance(), AccountManager::instance());
        page.show();
        updater()->setDownloadState(VuUpdater::UpdateDownloaded);
        // isHidden() looks at the button's own state, whereas isVisible() would also depend on the
        // parents being shown.
        QVERIFY(!control<QPushButton>(page, "restartButton")->isHidden());
        QVERIFY(!control<QPushButton>(page, "updateButton")->isEnabled());
        // The expected text takes the updater's status with links and applies the theme's link
        // colour to it, since the label shows the recoloured text and not the raw status.
        QCOMPARE(control<QLabel>(page, "updateStateLabel")->text(), [] {
            QString status = updater()->statusString(VuUpdater::LinkFormat);
            Theme::replaceLinkColorStringBackgroundAware(status);
            return status;
        }());
        updater()->setDownloadState(VuUpdater::LatestVersion);
        QVERIFY(control<QPushButton>(page, "updateButton")->isEnabled());
        QVERIFY(control<QPushButton>(page, "restartButton")->isHidden());
        control(page, "autoCheckForUpdatesCheckBox")->click();
        QCOMPARE(ConfigFile().autoUpdateCheck(), false);
    }

    // The check boxes start where the headings above them start, not indented past them.
    void checkBoxesLineUpWithHeadings()
    {
        GeneralSettings page(FolderMan::instance(), AccountManager::instance());
        page.resize(page.sizeHint());
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const QImage image = page.grab().toImage();
        // A pixel near the corner serves as the page's background colour, so nothing may be drawn
        // at that spot.
        const QColor background = image.pixelColor(2, 2);
        const auto columnOf = [&](QWidget *widget) {
            return firstDrawnColumn(image, background, QRect(widget->mapTo(&page, QPoint()), widget->size()));
        };
        const int heading = columnOf(control<QLabel>(page, "generalGroupBoxTitle"));
        // Rules out -1, the answer for a heading where nothing was drawn, before it is used as the
        // reference. A box may differ by two pixels either way: with a heading at 20, columns 18
        // to 22 pass.
        QVERIFY(heading > 0);
        for (const char *name : {"autostartCheckBox", "serverNotificationsCheckBox", "sendNecessaryData_checkbox"})
            QVERIFY2(std::abs(columnOf(control(page, name)) - heading) <= 2, name);
    }

    void restyling()
    {
        GeneralSettings page(FolderMan::instance(), AccountManager::instance());
        page.show();
        StyleTest::setDarkMode(true);
        // The group is shown explicitly first, so that finding it hidden afterwards is the work of
        // the slot and not its initial state.
        page.findChild<QGroupBox *>(QStringLiteral("advancedGroupBox"))->show();
        QMetaObject::invokeMethod(&page, "slotStyleChanged");
        QVERIFY(page.styleSheet().contains(QStringLiteral("background-color: #1E2126")));
        QVERIFY(!page.findChild<QGroupBox *>(QStringLiteral("advancedGroupBox"))->isVisible());
        QVERIFY(!control(page, "callNotificationsCheckBox")->isVisible());
        StyleTest::setDarkMode(false);
    }

private:
    TemporaryConfigFolders _config;
};

MERRIXDESK_GUI_TEST_MAIN(TestGeneralSettings)
#include "testgeneralsettings.moc"
