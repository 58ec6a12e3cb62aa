// The application's branding: names, addresses, texts, run-time switches, icons, images and colours.
#include "childtestrun.h"
#include "config/configfile.h"
#include "config/corvyntheme.h"
#include "config/theme.h"
#include "platform/systrayappearance.h"
#include "utility.h"
#include "vfs.h"

#include <QApplication>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSslSocket>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;

namespace {

// Set in the child process that runs a test under a plain QCoreApplication, as the command-line client does.
constexpr char coreApplicationVariable[] = "MERRIXDESK_THEME_CORE_APPLICATION";

// The form that QFile and QIcon take for resources. The trailing slash lets a test append the
// flavour and the file name directly.
const QString prefix = QStringLiteral(":/client/theme/");

// The cast gives null under a plain QCoreApplication, as in the child process, and the pointer
// converts to false.
bool hasGuiApplication()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance());
}

// Starts from the current palette, so the other roles stay as they are. setColor() without a group
// sets the colour for the active, inactive and disabled groups alike.
QPalette paletteWithWindow(const QColor &window, const QColor &windowText)
{
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, windowText);
    return palette;
}

// The window is much darker than its text, which is what counts as dark appearance. The light
// counterpart below turns the relation round.
QPalette darkPalette()
{
    return paletteWithWindow(QColor(0x20, 0x20, 0x20), Qt::white);
}

QPalette lightPalette()
{
    return paletteWithWindow(QColor(0xef, 0xef, 0xef), Qt::black);
}

// A colour can differ between the groups, so a single lookup would miss a group that was left
// unchanged.
bool windowTextIsEverywhere(const QColor &color)
{
    const QPalette palette = QGuiApplication::palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        if (palette.color(group, QPalette::WindowText) != color)
            return false;
    }
    return true;
}

// Icons can't be compared directly, so the tests compare what they draw. The common format makes
// images from different sources comparable and keeps the alpha channel for the transparency
// checks.
QImage iconImage(const QIcon &icon, int size = 16, QIcon::Mode mode = QIcon::Normal, QIcon::State state = QIcon::Off)
{
    return icon.pixmap(QSize(size, size), mode, state).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// Runs in two kinds of process: normally under a QApplication, and once more, for a single test,
// in a child process without a GUI. The palette and the environment belong to the whole process,
// so init() and cleanup() put them back around each test and each row. Tests that change switches
// do so on a local CorvynTheme, which starts with the initial values and leaves the shared
// instance alone.
class TestTheme : public QObject
{
    Q_OBJECT

private:
    // Filled by init() and given back by cleanup(). It stays unused without a GUI application.
    QPalette _savedPalette;

private Q_SLOTS:
    // Needed even for tests that set no palette themselves: creating a theme under a light palette
    // changes the window text colour of the application.
    void init()
    {
        if (hasGuiApplication())
            _savedPalette = QGuiApplication::palette();
    }

    // The environment variable is removed here and not at the end of its test, because a failed
    // check leaves the test slot early while cleanup() still runs.
    void cleanup()
    {
        if (hasGuiApplication())
            QGuiApplication::setPalette(_savedPalette);
        qunsetenv("DESKTOP_SESSION");
    }

    void singletonIsTheVendorTheme()
    {
        Theme *theme = Theme::instance();
        QVERIFY(qobject_cast<CorvynTheme *>(theme));
        // A second call returns the same object, so switches and signal connections made on it are
        // shared.
        QCOMPARE(Theme::instance(), theme);
        QVERIFY(!theme->systrayUseMonoIcons());
    }

    void fixedValues_data()
    {
        QTest::addColumn<QVariant>("actual");
        QTest::addColumn<QVariant>("expected");

        // The getters run while the table is built and their results are copied into the rows, so
        // this local theme need not outlive the function.
        const CorvynTheme theme;
        // Wraps both sides in QVariant, which lets one table hold texts, booleans, numbers and
        // colours.
        const auto row = [](const char *name, const QVariant &actual, const QVariant &expected) {
            QTest::newRow(name) << actual << expected;
        };
        row("appName", theme.appName(), QStringLiteral("Palvor Merrix"));
        row("appNameGUI", theme.appNameGUI(), QStringLiteral("Palvor Merrix"));
        row("appShortName", theme.appShortName(), QStringLiteral("PalvorMerrix"));
        row("configFileName", theme.configFileName(), QStringLiteral("merrixdesk.cfg"));
        row("version", theme.version(), QStringLiteral("33.0.7stable"));
        row("versionSuffix", theme.versionSuffix(), QStringLiteral("stable"));
        row("isBranded", theme.isBranded(), true);
        row("defaultServerFolder", theme.defaultServerFolder(), QStringLiteral("/"));
        row("defaultClientFolder", theme.defaultClientFolder(), QStringLiteral("Palvor Merrix"));
        row("quotaBaseFolder", theme.quotaBaseFolder(), QStringLiteral("/"));
        row("singleSyncFolder", theme.singleSyncFolder(), false);
        row("multiAccount", theme.multiAccount(), true);
        row("forbidBadSSL", theme.forbidBadSSL(), false);
        row("enableStaplingOCSP", theme.enableStaplingOCSP(), false);
        row("forceConfigAuthType", theme.forceConfigAuthType(), QString());
        row("forceSystemNetworkProxy", theme.forceSystemNetworkProxy(), false);
        row("linkSharing", theme.linkSharing(), true);
        row("userGroupSharing", theme.userGroupSharing(), true);
        row("userIDType", theme.userIDType(), 0);
        row("customUserID", theme.customUserID(), QString());
        row("userIDHint", theme.userIDHint(), QString());
        // The qualified call reaches the base class version past the override. The value of the
        // derived class is checked in addresses_data().
        row("base wizardUrlHint", theme.Theme::wizardUrlHint(), QString());
        row("wizardSelectiveSyncDefaultNothing", theme.wizardSelectiveSyncDefaultNothing(), false);
        row("wizardHideExternalStorageConfirmationCheckbox", theme.wizardHideExternalStorageConfirmationCheckbox(),
            false);
        row("wizardHideFolderSizeLimitCheckbox", theme.wizardHideFolderSizeLimitCheckbox(), false);
        row("newBigFolderSizeLimit", theme.newBigFolderSizeLimit(), qint64(500));
        row("enforceVirtualFilesSyncFolder", theme.enforceVirtualFilesSyncFolder(), false);
        row("disableVirtualFilesSyncFolder", theme.disableVirtualFilesSyncFolder(), false);
        row("displayLegacyImportDialog", theme.displayLegacyImportDialog(), false);
        row("about", theme.about(), QStringLiteral("<p>Palvor Merrix 33.0.7</p>"));
        row("developerStringInfo", theme.developerStringInfo(),
            QStringLiteral("Palvor Merrix Desktop Client Version 33.0.7 stable"));
        row("wizardHeaderTitleColor", theme.wizardHeaderTitleColor(), QColor(0x00, 0x1b, 0x41));
        row("wizardHeaderBackgroundColor", theme.wizardHeaderBackgroundColor(), QColor(0x00, 0x77, 0xc2));
        row("defaultColor", Theme::defaultColor(), QColor(0x00, 0x77, 0xc2));
    }

    void fixedValues()
    {
        QFETCH(QVariant, actual);
        QFETCH(QVariant, expected);
        QCOMPARE(actual, expected);
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("path");

        const CorvynTheme theme;
        QTest::newRow("help") << theme.helpUrl() << QStringLiteral("/easy/0118");
        QTest::newRow("update check") << theme.updateCheckUrl() << QStringLiteral("/client/");
        // The expected path is empty: the hint is a bare scheme and host without a trailing slash.
        QTest::newRow("wizard hint") << theme.wizardUrlHint() << QString();
    }

    void addresses()
    {
        QFETCH(QString, address);
        QFETCH(QString, path);
        const QUrl url(address);
        // Validity alone says little, as QUrl also accepts relative addresses, so the scheme and
        // the host are checked too.
        QVERIFY2(url.isValid(), qPrintable(address));
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QVERIFY(!url.host().isEmpty());
        QCOMPARE(url.path(), path);
    }

    void conflictHelpUrlHasOneSlash()
    {
        const CorvynTheme theme;
        // The help address ends without a slash, so exactly one has to be inserted before the page
        // name.
        QCOMPARE(theme.conflictHelpUrl(), theme.helpUrl() + QStringLiteral("/conflicts.html"));
    }

    void statusHeaderText_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");

        // Plain numbers are used here instead of the enumerators, so the rows also pin the numeric
        // values of the statuses. 10 lies beyond the last one and has an empty text.
        QTest::newRow("Undefined") << 0 << QStringLiteral("Sync status is unknown");
        QTest::newRow("NotYetStarted") << 1 << QStringLiteral("Waiting to start syncing");
        QTest::newRow("SyncPrepare") << 2 << QStringLiteral("Preparing to sync");
        QTest::newRow("SyncRunning") << 3 << QStringLiteral("Sync is running");
        QTest::newRow("SyncAbortRequested") << 4 << QStringLiteral("Stopping sync");
        QTest::newRow("Success") << 5 << QStringLiteral("Sync was successful");
        QTest::newRow("Problem") << 6 << QStringLiteral("Sync was successful but some files were ignored");
        QTest::newRow("Error") << 7 << QStringLiteral("Error occurred during sync");
        QTest::newRow("SetupError") << 8 << QStringLiteral("Error occurred during setup");
        QTest::newRow("Paused") << 9 << QStringLiteral("Sync is paused");
        QTest::newRow("out of range") << 10 << QString();
    }

    void statusHeaderText()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        QCOMPARE(CorvynTheme().statusHeaderText(static_cast<SyncResult::Status>(status)), text);
    }

    void gitSHA1NamesRevisionBuildAndLibraries()
    {
        const CorvynTheme theme;
        const QString text = theme.gitSHA1();
        // The groups are, in order: the address up to the commit, the revision in the link, the
        // revision as displayed, the build date, the build time, the Qt version and the TLS
        // library. The day may begin with a space, which is how __DATE__ writes days below 10.
        const QRegularExpression pattern(QStringLiteral(
            "^<p><small>Built from Git revision <a href=\"(https://[^\"]+/commit/)([^\"]*)\">([^<]*)</a> on "
            "([A-Z][a-z]{2} [ 123][0-9] [0-9]{4}), ([0-2][0-9]:[0-5][0-9]:[0-5][0-9]) using Qt (.+), "
            "(.+)</small></p>$"));
        const auto match = pattern.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        const QString revision = match.captured(2);
        // The build names the full revision id of its source tree.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(revision).hasMatch(), qPrintable(revision));
        // The link carries the full revision, while the visible text is its first six characters.
        QCOMPARE(match.captured(3), revision.left(6));
        // The version of the Qt library loaded at run time, which may differ from the one used for
        // building.
        QCOMPARE(match.captured(6), QString::fromLatin1(qVersion()));
        QVERIFY(!QSslSocket::sslLibraryVersionString().isEmpty());
        QCOMPARE(match.captured(7), QSslSocket::sslLibraryVersionString());
        // The same revision is the one --version reports.
        QVERIFY(theme.versionSwitchOutput().contains(QStringLiteral("\nGit revision ") + revision + u'\n'));
        // The details end with this very text, so a change to its format shows up there as well.
        QVERIFY(theme.aboutDetails().endsWith(text));
    }

    void aboutTexts()
    {
        const CorvynTheme theme;
        // The expected text is put together from the same sources as the real one, because the
        // plugin mode and the system names depend on the machine.
        QCOMPARE(theme.aboutInfo(),
            theme.developerStringInfo() + QStringLiteral("<p><small>Using virtual files plugin: ")
                + Vfs::modeToString(bestAvailableVfsMode()) + QStringLiteral("</small></p><br>")
                + QSysInfo::productType() + u'-' + QSysInfo::kernelVersion());
        const QString details = theme.aboutDetails();
        QVERIFY(details.startsWith(theme.developerStringInfo() + QStringLiteral("<p>This release was supplied by ")));
    }

    void versionSwitchOutput()
    {
        const QString output = CorvynTheme().versionSwitchOutput();
        QVERIFY(output.endsWith(u'\n'));
        QStringList lines = output.split(u'\n');
        // The output ends with a line feed, so the split leaves an empty entry at the end, which
        // is no line.
        lines.removeLast();

        // The second entry is copied from the output because the revision differs between builds;
        // its beginning is checked separately below. value() gives an empty string when the line
        // is missing, where at() would abort.
        QStringList expected = {
            QStringLiteral("Palvor Merrix version 33.0.7stable"),
            lines.value(1),
            QStringLiteral("Using Qt %1, built against Qt %2")
                .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR)),
        };
        // Without a GUI application the platform name is empty and no plugin line is expected.
        // Otherwise the line has to stand between the Qt versions and the TLS library. The run
        // needs the offscreen platform.
        if (TestHelpers::isChildRun()) {
            QVERIFY(QGuiApplication::platformName().isEmpty());
        } else {
            QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
            expected << QStringLiteral("Using Qt platform plugin 'offscreen'");
        }
        expected
            << QStringLiteral("Using '%1'").arg(QSslSocket::sslLibraryVersionString())
            << QStringLiteral("Running on %1, %2").arg(Utility::platformName(), QSysInfo::currentCpuArchitecture());
        QVERIFY(lines.value(1).startsWith(QStringLiteral("Git revision ")));
        // Comparing whole lists also catches extra, missing or reordered lines.
        QCOMPARE(lines, expected);
        QVERIFY(output.contains(QSslSocket::sslLibraryVersionString()));
    }

    void versionSwitchOutputWithoutGuiPlatform()
    {
        // The command-line client has no GUI platform: the platform plugin line is left out, and
        // creating the theme there must not need one either.
        if (TestHelpers::isChildRun()) {
            QVERIFY(!hasGuiApplication());
            // Called as a plain function inside the child, with the checks for the case without a
            // GUI.
            versionSwitchOutput();
            // Creates the shared theme without a palette to read; the answer then is not dark.
            QVERIFY(!Theme::instance()->darkMode());
            // Keeps the child from starting another child.
            return;
        }
        // Runs this same test in a new process with the variable set, which makes main() create a
        // plain QCoreApplication. An empty text means success; otherwise it describes the failure.
        const QString failure = TestHelpers::runCurrentTestInChild(QString::fromLatin1(coreApplicationVariable), "1");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void initialSwitches()
    {
        // These defaults are the starting point for the tests of the switches, which count signals
        // relative to them.
        const CorvynTheme theme;
        QVERIFY(theme.forceOverrideServerUrl());
        QVERIFY(!theme.multipleOverrideServers());
        QVERIFY(!theme.isVfsEnabled());
        QVERIFY(!theme.startLoginFlowAutomatically());
        QVERIFY(!theme.systrayUseMonoIcons());
        QVERIFY(theme.overrideServerUrl().isEmpty());
    }

    void overrideServerUrl_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("multiple");
        QTest::addColumn<bool>("parseFailure");

        // An address that is no JSON is still stored and used. The failed parse leaves a debug
        // message and the flag for several servers stays false.
        QTest::newRow("plain") << QStringLiteral("https://cloud.example.org")
                               << QStringLiteral("https://cloud.example.org") << false << true;
        QTest::newRow("quoted") << QStringLiteral("\"https://cloud.example.org\"")
                                << QStringLiteral("https://cloud.example.org") << false << true;
        // One leading quote is removed, not all of them, so the second one stays in the stored
        // text.
        QTest::newRow("two leading quotes") << QStringLiteral("\"\"https://cloud.example.org")
                                            << QStringLiteral("\"https://cloud.example.org") << false << true;
        // Being a filled array is what counts: even a single entry turns the flag on.
        QTest::newRow("array of one") << QStringLiteral("[\"https://a.example.org\"]")
                                      << QStringLiteral("[\"https://a.example.org\"]") << true << false;
        // The outer quotes go first, and what remains is a valid array with two entries.
        QTest::newRow("quoted array") << QStringLiteral("\"[\"https://a.example.org\", \"https://b.example.org\"]\"")
                                      << QStringLiteral("[\"https://a.example.org\", \"https://b.example.org\"]")
                                      << true << false;
        // Valid JSON, so nothing is logged, but without an entry there are no servers to choose
        // from. The object in the next row is treated the same way.
        QTest::newRow("empty array") << QStringLiteral("[]") << QStringLiteral("[]") << false << false;
        QTest::newRow("object") << QStringLiteral("{\"a\": 1}") << QStringLiteral("{\"a\": 1}") << false << false;
    }

    void overrideServerUrl()
    {
        QFETCH(QString, input);
        QFETCH(QString, stored);
        QFETCH(bool, multiple);
        QFETCH(bool, parseFailure);

        CorvynTheme theme;
        QSignalSpy changed(&theme, &Theme::overrideServerUrlChanged);
        if (parseFailure) {
            // Announced before the call, since Qt Test matches messages as they arrive. The test
            // also fails if an announced message does not come.
            QTest::ignoreMessage(QtDebugMsg,
                QRegularExpression(
                    QStringLiteral("^Parsing array of server urls from APPLICATION_SERVER_URL failed: \\d+ .+")));
        }
        theme.setOverrideServerUrl(input);
        QCOMPARE(theme.overrideServerUrl(), stored);
        QCOMPARE(theme.multipleOverrideServers(), multiple);
        QCOMPARE(changed.count(), 1);

        // The same value again changes nothing and logs nothing.
        theme.setOverrideServerUrl(input);
        QCOMPARE(changed.count(), 1);
    }

    void multipleServersFollowTheAddress()
    {
        CorvynTheme theme;
        theme.setOverrideServerUrl(QStringLiteral("[\"https://a.example.org\"]"));
        QVERIFY(theme.multipleOverrideServers());
        // Going back to a plain address has to clear the flag that the array set. The new text is
        // parsed again, hence the expected message.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Parsing array of server urls")));
        theme.setOverrideServerUrl(QStringLiteral("https://a.example.org"));
        QVERIFY(!theme.multipleOverrideServers());
    }

    void switchesSignalOnlyOnChange()
    {
        CorvynTheme theme;
        QSignalSpy force(&theme, &Theme::forceOverrideServerUrlChanged);
        QSignalSpy vfs(&theme, &Theme::vfsEnabledChanged);
        QSignalSpy loginFlow(&theme, &Theme::startLoginFlowAutomaticallyChanged);

        // These are the initial values, so none of the three setters has anything to announce.
        theme.setForceOverrideServerUrl(true);
        theme.setVfsEnabled(false);
        theme.setStartLoginFlowAutomatically(false);
        QCOMPARE(force.count() + vfs.count() + loginFlow.count(), 0);

        theme.setForceOverrideServerUrl(false);
        theme.setVfsEnabled(true);
        theme.setStartLoginFlowAutomatically(true);
        // Repeats the value just set: the count below must remain 1.
        theme.setVfsEnabled(true);
        QCOMPARE(force.count(), 1);
        QCOMPARE(vfs.count(), 1);
        QCOMPARE(loginFlow.count(), 1);
        QVERIFY(!theme.forceOverrideServerUrl());
        QVERIFY(theme.isVfsEnabled());
        QVERIFY(theme.startLoginFlowAutomatically());

        // The QML properties write through the same setters.
        QVERIFY(theme.setProperty("isVfsEnabled", false));
        // The second signal in total: one came from the setter above and one from the property.
        QCOMPARE(vfs.count(), 2);
        QVERIFY(!theme.isVfsEnabled());
    }

    void monoIconsAlwaysSignal()
    {
        CorvynTheme theme;
        QSignalSpy spy(&theme, &Theme::systrayUseMonoIconsChanged);
        // The switch is off already and the signal still comes, unlike with the other switches.
        // Receivers must expect it without a change and can take the value from its argument.
        theme.setSystrayUseMonoIcons(false);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), false);
        theme.setSystrayUseMonoIcons(true);
        QVERIFY(theme.systrayUseMonoIcons());
        QCOMPARE(spy.count(), 2);
    }

    void showVirtualFilesOption()
    {
        QTemporaryDir configDir;
        QVERIFY(configDir.isValid());
        // Moves the configuration to a temporary folder, so the user's own settings are neither
        // read nor written.
        QVERIFY(ConfigFile::setConfDir(configDir.path()));
        // A condition for the rest: the option is expected to depend on the setting alone, which
        // is checked here for modes other than this one.
        QVERIFY(bestAvailableVfsMode() != Vfs::WindowsCfApi);

        const CorvynTheme theme;
        QVERIFY(!theme.showVirtualFilesOption());
        {
            // The braces matter: leaving the block destroys the settings object, which writes its
            // values to the file before the theme reads it.
            QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("showExperimentalOptions"), true);
        }
        // The same theme object now answers differently, so the value is read afresh and not kept
        // from the first call.
        QVERIFY(theme.showVirtualFilesOption());
        {
            QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("showExperimentalOptions"), false);
        }
        QVERIFY(!theme.showVirtualFilesOption());
    }

    void imageSources_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("name");

        const CorvynTheme theme;
        QTest::newRow("stateOnline") << theme.stateOnlineImageSource() << "state-ok";
        QTest::newRow("stateOffline") << theme.stateOfflineImageSource() << "state-offline";
        QTest::newRow("statusOnline") << theme.statusOnlineImageSource() << "user-status-online";
        QTest::newRow("statusDoNotDisturb") << theme.statusDoNotDisturbImageSource() << "user-status-dnd";
        QTest::newRow("statusAway") << theme.statusAwayImageSource() << "user-status-away";
        QTest::newRow("statusBusy") << theme.statusBusyImageSource() << "user-status-busy";
        QTest::newRow("statusInvisible") << theme.statusInvisibleImageSource() << "user-status-invisible";
        QTest::newRow("syncStatusOk") << theme.syncStatusOk() << "state-ok";
        QTest::newRow("syncStatusError") << theme.syncStatusError() << "state-error";
        QTest::newRow("syncStatusRunning") << theme.syncStatusRunning() << "state-sync";
        QTest::newRow("syncStatusPause") << theme.syncStatusPause() << "state-pause";
        QTest::newRow("syncStatusWarning") << theme.syncStatusWarning() << "state-warning";
        QTest::newRow("folderOffline") << theme.folderOffline() << "state-offline";
        QTest::newRow("offline") << theme.offline() << "offline";
        QTest::newRow("ok") << theme.ok() << "ok";
        QTest::newRow("error") << theme.error() << "error";
        QTest::newRow("sync") << theme.sync() << "sync";
        QTest::newRow("pause") << theme.pause() << "pause";
        QTest::newRow("warning") << theme.warning() << "warning";
        // The last two rows name their address directly and do not ask the theme. They check that
        // the resource is built in and can be drawn.
        QTest::newRow("application icon")
            << QUrl(QStringLiteral("qrc:/client/theme/colored/merrixdesk-macOS-icon.svg")) << "merrixdesk-macOS-icon";
        QTest::newRow("wizard logo") << QUrl(QStringLiteral("qrc:/client/theme/colored/wizard_logo.svg"))
                                     << "wizard_logo";
    }

    void imageSources()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, name);
        QCOMPARE(url, QUrl(QStringLiteral("qrc:/client/theme/colored/%1.svg").arg(name)));
        // The image is shipped and draws something.
        const QString path = u':' + url.path();
        QVERIFY2(QFile::exists(path), qPrintable(path));
        const QImage image = iconImage(QIcon(path), 32);
        QVERIFY(!image.isNull());
        // One pixel that is not fully transparent is enough, and the flag ends both loops. An
        // image that fails to load would leave the whole area transparent.
        bool drawn = false;
        for (int y = 0; y < image.height() && !drawn; ++y) {
            for (int x = 0; x < image.width() && !drawn; ++x)
                drawn = qAlpha(image.pixel(x, y)) > 0;
        }
        QVERIFY(drawn);
    }

    void themeImagePath()
    {
        CorvynTheme theme;
        QCOMPARE(theme.themeImagePath(QStringLiteral("ok")), prefix + QStringLiteral("colored/ok.svg"));
        // A requested size does not change the path, since these images are scalable.
        QCOMPARE(theme.themeImagePath(QStringLiteral("ok"), 64), prefix + QStringLiteral("colored/ok.svg"));
        // A branded build keeps colored images for the tray too.
        theme.setSystrayUseMonoIcons(true);
        QCOMPARE(theme.themeImagePath(QStringLiteral("state-ok"), 16, true),
            prefix + QStringLiteral("colored/state-ok.svg"));
    }

    void monochromeFlavours()
    {
        const CorvynTheme theme;
        QCOMPARE(theme.systrayIconFlavor(false), QStringLiteral("colored"));
        // The flavour contrasts with the surroundings: a dark tray needs white icons. It is
        // computed here because it depends on the palette in use.
        const QString mono = Utility::hasDarkSystray() ? QStringLiteral("white") : QStringLiteral("black");
        QCOMPARE(theme.systrayIconFlavor(true), mono);
        QVERIFY(theme.monoIconsAvailable());
        // Both flavours have to be complete, as the appearance can switch while the program runs.
        for (const QString &flavor : {QStringLiteral("white"), QStringLiteral("black")}) {
            for (const char *state : {"ok", "error", "pause", "sync", "offline", "warning"})
                QVERIFY(QFile::exists(prefix + flavor + QStringLiteral("/state-%1.svg").arg(QLatin1String(state))));
        }
    }

    void themeIconRendersAllSizes()
    {
        const CorvynTheme theme;
        const QIcon icon = theme.themeIcon(QStringLiteral("state-ok"));
        QVERIFY(!icon.isNull());
        // The icon holds a rendered pixmap for five sizes, from 16 to 256, doubling at each step.
        QCOMPARE(icon.availableSizes(), (QList<QSize> {{16, 16}, {32, 32}, {64, 64}, {128, 128}, {256, 256}}));
        QVERIFY(!icon.isMask());
        // Colored state-ok: a green square with a white check mark.
        const QImage image = iconImage(icon, 16);
        // Near the corner the pixel belongs to the square and not to the check mark.
        QCOMPARE(QColor(image.pixel(2, 2)), QColor(0x2e, 0x9b, 0x4f));
        QVERIFY(!theme.applicationIcon().isNull());
        QVERIFY(!theme.folderOfflineIcon().isNull());
    }

    void themeIconOfMissingImageIsTransparent()
    {
        const CorvynTheme theme;
        // The missing image is reported as a warning that contains its name.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no-such-icon")));
        const QIcon icon = theme.themeIcon(QStringLiteral("no-such-icon"));
        // The five pixmaps exist although nothing could be drawn, so isNull() would not reveal a
        // missing image. That is why the pixels are checked.
        QCOMPARE(icon.availableSizes().size(), 5);
        const QImage image = iconImage(icon, 16);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                QCOMPARE(qAlpha(image.pixel(x, y)), 0);
        }
    }

    void trayIconsAreMasksInTheirOwnCacheEntry()
    {
        CorvynTheme theme;
        theme.setSystrayUseMonoIcons(true);
        // Both requests use the same name. A cache that looked at the name alone would hand the
        // tray icon to the second caller, or the coloured one to the tray.
        const QIcon tray = theme.themeIcon(QStringLiteral("state-ok"), true);
        QVERIFY(tray.isMask());
        const QIcon colored = theme.themeIcon(QStringLiteral("state-ok"));
        QVERIFY(!colored.isMask());
        // The mask mark is not the sole difference: the monochrome image itself looks different.
        QVERIFY(iconImage(tray) != iconImage(colored));
        // Asking again keeps both entries and their mask marks.
        QVERIFY(theme.themeIcon(QStringLiteral("state-ok"), true).isMask());
        QCOMPARE(iconImage(theme.themeIcon(QStringLiteral("state-ok"), true)), iconImage(tray));
        // A tray icon without monochrome icons is the colored one and no mask.
        theme.setSystrayUseMonoIcons(false);
        // The tray argument alone is not enough. With the switch off, the same request has to give
        // the coloured image in spite of the mask cached before.
        const QIcon colorTray = theme.themeIcon(QStringLiteral("state-ok"), true);
        QVERIFY(!colorTray.isMask());
        QCOMPARE(iconImage(colorTray), iconImage(colored));
    }

    void ubuntuTintsWhitePixels_data()
    {
        QTest::addColumn<QByteArray>("session");
        QTest::addColumn<QColor>("white");

        QTest::newRow("unset") << QByteArray() << QColor(Qt::white);
        QTest::newRow("ubuntu") << QByteArray("ubuntu") << QColor(0xdf, 0xdb, 0xd2);
        // The name is compared with its case, so this session gets no tint.
        QTest::newRow("Ubuntu") << QByteArray("Ubuntu") << QColor(Qt::white);
        QTest::newRow("gnome") << QByteArray("gnome") << QColor(Qt::white);
    }

    void ubuntuTintsWhitePixels()
    {
        QFETCH(QByteArray, session);
        QFETCH(QColor, white);
        // Distinguishes an unset variable from an empty one. It has to be set before the icon is
        // made, because the pixels are tinted while rendering.
        if (!session.isNull())
            qputenv("DESKTOP_SESSION", session);

        // The test image is white on its left half and red on its right half.
        const CorvynTheme theme;
        const QIcon icon = theme.themeIcon(QStringLiteral("white-and-red"));
        // The smallest and the largest size: the tint has to reach both ends of the range.
        for (const int size : {16, 256}) {
            const QImage image = iconImage(icon, size);
            QCOMPARE(image.size(), QSize(size, size));
            // The samples lie near the outer edges, for size 16 at x = 1 and x = 14, far from the
            // border between the halves where colours may blend. Red must stay red, so the tint
            // touches white pixels alone.
            QCOMPARE(QColor(image.pixel(1, size / 2)), white);
            QCOMPARE(QColor(image.pixel(size - 2, size / 2)), QColor(Qt::red));
        }
    }

    void stateIcons_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("syncStateName");
        QTest::addColumn<QString>("folderStateName");

        QTest::newRow("Undefined") << 0 << "state-warning"
                                   << "warning";
        QTest::newRow("NotYetStarted") << 1 << "state-sync"
                                       << "sync";
        // While a sync is being prepared the icons already show the "ok" state and not the running
        // one.
        QTest::newRow("SyncPrepare") << 2 << "state-ok"
                                     << "ok";
        QTest::newRow("SyncRunning") << 3 << "state-sync"
                                     << "sync";
        QTest::newRow("SyncAbortRequested") << 4 << "state-pause"
                                            << "pause";
        QTest::newRow("Success") << 5 << "state-ok"
                                 << "ok";
        QTest::newRow("Problem") << 6 << "state-warning"
                                 << "warning";
        QTest::newRow("Error") << 7 << "state-error"
                               << "error";
        // The one row where the two names differ in more than the prefix: a folder with a setup
        // error is shown as offline, while the overall state is an error.
        QTest::newRow("SetupError") << 8 << "state-error"
                                    << "offline";
        QTest::newRow("Paused") << 9 << "state-pause"
                                << "pause";
        // A value outside the enum falls back to the error icons and not to an empty icon.
        QTest::newRow("out of range") << 10 << "state-error"
                                      << "error";
    }

    void stateIcons()
    {
        QFETCH(int, status);
        QFETCH(QString, syncStateName);
        QFETCH(QString, folderStateName);

        CorvynTheme theme;
        const auto syncStatus = static_cast<SyncResult::Status>(status);
        // The mapping is checked by its effect: the state icon has to draw the same picture as the
        // icon fetched by its expected name.
        QCOMPARE(iconImage(theme.syncStateIcon(syncStatus)), iconImage(theme.themeIcon(syncStateName)));
        QCOMPARE(iconImage(theme.folderStateIcon(syncStatus)), iconImage(theme.themeIcon(folderStateName)));
        // Switched on after the coloured checks, so the tray icon below must be the monochrome one
        // of the same name, with its mask mark.
        theme.setSystrayUseMonoIcons(true);
        const QIcon trayIcon = theme.syncStateIcon(syncStatus, true);
        QVERIFY(trayIcon.isMask());
        QCOMPARE(iconImage(trayIcon), iconImage(theme.themeIcon(syncStateName, true)));
    }

    void uiThemeIcon()
    {
        const CorvynTheme theme;
        const QImage onDark = iconImage(theme.uiThemeIcon(QStringLiteral("state-ok.svg"), true));
        const QImage onLight = iconImage(theme.uiThemeIcon(QStringLiteral("state-ok.svg"), false));
        QVERIFY(!onDark.isNull() && !onLight.isNull());
        QVERIFY(onDark != onLight);
        // A missing file gives a null icon here, unlike themeIcon(), which gives transparent
        // pixmaps.
        QVERIFY(theme.uiThemeIcon(QStringLiteral("no-such-icon.svg"), true).isNull());
    }

    void customMedia_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("expectedType");
        QTest::addColumn<QString>("expectedText");

        // The test resources ship a loadable vUSetupTop.png and an unreadable vUSetupSide.png.
        QTest::newRow("image") << int(Theme::vUSetupTop) << int(QMetaType::QPixmap) << QString();
        // A file that exists but can't be loaded as an image comes back as its name in text form,
        // so the caller gets a string in place of a pixmap.
        QTest::newRow("unreadable") << int(Theme::vUSetupSide) << int(QMetaType::QString)
                                    << QStringLiteral("vUSetupSide");
        // Neither a missing file nor an unknown type is an error: both give an invalid QVariant.
        QTest::newRow("missing") << int(Theme::vUSetupBottom) << int(QMetaType::UnknownType) << QString();
        QTest::newRow("out of range") << 7 << int(QMetaType::UnknownType) << QString();
    }

    void customMedia()
    {
        QFETCH(int, type);
        QFETCH(int, expectedType);
        QFETCH(QString, expectedText);

        CorvynTheme theme;
        const QVariant media = theme.customMedia(static_cast<Theme::CustomMediaType>(type));
        // The type has to be checked first, since value() on a variant of another type would just
        // give a default object.
        QCOMPARE(media.metaType().id(), expectedType);
        if (expectedType == QMetaType::QPixmap)
            QCOMPARE(media.value<QPixmap>().toImage().pixelColor(0, 0), QColor(Qt::red));
        if (expectedType == QMetaType::QString)
            QCOMPARE(media.toString(), expectedText);
    }

    void hidpiFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<bool>("at2xExists");
        QTest::addColumn<QString>("expected");

        QTest::newRow("high dpi") << "a.b.png" << 2.0 << true << "a.b@2x.png";
        QTest::newRow("high dpi without @2x file") << "a.b.png" << 2.0 << false << "a.b.png";
        QTest::newRow("normal dpi") << "a.b.png" << 1.0 << true << "a.b.png";
        // Without a dot there is no place for the suffix, and the name stays even though "logo@2x"
        // exists.
        QTest::newRow("no dot") << "logo" << 2.0 << true << "logo";
    }

    void hidpiFileName()
    {
        QFETCH(QString, name);
        QFETCH(qreal, ratio);
        QFETCH(bool, at2xExists);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The full path is passed on, so a dot in the folder name would be found as the last dot
        // in the row that has none.
        QVERIFY(!dir.path().contains(u'.'));
        QFile plain(dir.filePath(name));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        if (at2xExists) {
            for (const QString &at2x :
                {dir.filePath(QStringLiteral("a.b@2x.png")), dir.filePath(QStringLiteral("logo@2x"))}) {
                QFile file(at2x);
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        }
        // An image serves as the paint device because its pixel ratio can be set freely,
        // independent of the screen.
        QImage device(4, 4, QImage::Format_ARGB32);
        device.setDevicePixelRatio(ratio);
        QCOMPARE(Theme::isHidpi(&device), ratio > 1);
        QCOMPARE(Theme::hidpiFileName(dir.filePath(name), &device), dir.filePath(expected));
    }

    void hidpiFileNameByBackground()
    {
        QImage device(4, 4, QImage::Format_ARGB32);
        // The flavour is the opposite of the background: white images on black, black images on
        // white.
        QCOMPARE(Theme::hidpiFileName(QStringLiteral("state-ok.svg"), QColor(Qt::black), &device),
            prefix + QStringLiteral("white/state-ok.svg"));
        QCOMPARE(Theme::hidpiFileName(QStringLiteral("state-ok.svg"), QColor(Qt::white), &device),
            prefix + QStringLiteral("black/state-ok.svg"));
    }

    void colorDarkness_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<double>("darkness");
        QTest::addColumn<bool>("dark");

        // The limit lies between these two greys. 0x80 gives about 0.498 and is not dark, while
        // 0x7f gives about 0.502 and is.
        QTest::newRow("#808080") << QColor(0x80, 0x80, 0x80) << 1 - 128 / 255.0 << false;
        QTest::newRow("#7f7f7f") << QColor(0x7f, 0x7f, 0x7f) << 1 - 127 / 255.0 << true;
        QTest::newRow("black") << QColor(Qt::black) << 1.0 << true;
        QTest::newRow("white") << QColor(Qt::white) << 0.0 << false;
        // The channels are weighted by perceived brightness. Full blue adds just 0.114 and leaves
        // a darkness of 0.886, while full green adds 0.587 and leaves 0.413.
        QTest::newRow("pure blue") << QColor(Qt::blue) << 1 - 0.114 << true;
        QTest::newRow("pure green") << QColor(Qt::green) << 1 - 0.587 << false;
    }

    void colorDarkness()
    {
        QFETCH(QColor, color);
        QFETCH(double, darkness);
        QFETCH(bool, dark);
        // A small tolerance, as the weighted sum is rounded in floating point.
        QVERIFY(qAbs(Theme::getColorDarkness(color) - darkness) < 1e-9);
        QCOMPARE(Theme::isDarkColor(color), dark);
        // QML reaches the same functions.
        bool invoked = false;
        // Looks the function up by name at run time, which works as long as it is registered with
        // the meta-object system. The result of the call itself is checked first, since the flag
        // would stay false if nothing was invoked.
        QVERIFY(QMetaObject::invokeMethod(
            Theme::instance(), "isDarkColor", Q_RETURN_ARG(bool, invoked), Q_ARG(QColor, color)));
        QCOMPARE(invoked, dark);
    }

    void backgroundAwareLinkColor()
    {
        QPalette palette = QGuiApplication::palette();
        palette.setColor(QPalette::Link, QColor(0x12, 0x34, 0x56));
        palette.setColor(QPalette::Base, Qt::white);
        QGuiApplication::setPalette(palette);

        // On a dark background the palette's link colour is replaced by a lighter one; on a light
        // background it is used unchanged.
        QCOMPARE(Theme::getBackgroundAwareLinkColor(Qt::black), QColor(0x61, 0x93, 0xdc));
        QCOMPARE(Theme::getBackgroundAwareLinkColor(Qt::white), QColor(0x12, 0x34, 0x56));
        // Without an argument the Base colour of the application palette is the background. It is
        // white here and becomes black below, which switches the result.
        QCOMPARE(Theme::getBackgroundAwareLinkColor(), QColor(0x12, 0x34, 0x56));
        palette.setColor(QPalette::Base, Qt::black);
        QGuiApplication::setPalette(palette);
        QCOMPARE(Theme::getBackgroundAwareLinkColor(), QColor(0x61, 0x93, 0xdc));

        QString text = QStringLiteral("see <a href=\"x\">x</a>");
        // The text is changed in place. Base is still black here, so the light variant is
        // inserted, while the second call names a white background and gets the palette colour.
        Theme::replaceLinkColorStringBackgroundAware(text);
        QCOMPARE(text, QStringLiteral("see <a style='color:#6193dc;' href=\"x\">x</a>"));
        text = QStringLiteral("<a href=\"x\">x</a>");
        Theme::replaceLinkColorStringBackgroundAware(text, Qt::white);
        QCOMPARE(text, QStringLiteral("<a style='color:#123456;' href=\"x\">x</a>"));
    }

    void replaceLinkColorString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        QTest::newRow("plain link") << "Open <a href=\"https://x\">here</a>."
                                    << "Open <a style='color:#0a0b0c;' href=\"https://x\">here</a>.";
        // An existing colour is replaced and not joined by a second style, so the function can be
        // applied again after a change of theme. Upper and lower case digits are both recognised.
        QTest::newRow("coloured link") << "<a style='color:#FFaa00;' href=\"https://x\">x</a>"
                                       << "<a style='color:#0a0b0c;' href=\"https://x\">x</a>";
        // Both forms in one text: the plain link gains a style and the coloured one has its colour
        // exchanged.
        QTest::newRow("two links")
            << "<a href=\"1\">1</a> <a style='color:#123456;' href=\"2\">2</a>"
            << "<a style='color:#0a0b0c;' href=\"1\">1</a> <a style='color:#0a0b0c;' href=\"2\">2</a>";
        // An anchor without an address is no link and stays as it is, like the other tags.
        QTest::newRow("other tags") << "<b>bold</b><a name=\"anchor\">x</a>"
                                    << "<b>bold</b><a name=\"anchor\">x</a>";
        // The short form with three digits is not recognised as a colour, and the tag already has
        // a style before its address, so the text stays unchanged.
        QTest::newRow("short colour") << "<a style='color:#fff;' href=\"x\">"
                                      << "<a style='color:#fff;' href=\"x\">";
    }

    void replaceLinkColorString()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        Theme::replaceLinkColorString(text, QColor(0x0a, 0x0b, 0x0c));
        QCOMPARE(text, expected);
    }

    void colorAwareIcon_data()
    {
        QTest::addColumn<QColor>("base");
        QTest::addColumn<QColor>("highlightedText");
        QTest::addColumn<bool>("offInverted");
        QTest::addColumn<bool>("onInverted");

        // The two states follow different colours: Off is inverted for a dark Base, On for a light
        // highlighted text.
        QTest::newRow("light base, dark highlight text") << QColor(Qt::white) << QColor(Qt::black) << false << false;
        QTest::newRow("dark base, light highlight text") << QColor(Qt::black) << QColor(Qt::white) << true << true;
        // This row tells the two rules apart, since here the states need different images.
        QTest::newRow("light base, light highlight text") << QColor(Qt::white) << QColor(Qt::white) << false << true;
    }

    void colorAwareIcon()
    {
        QFETCH(QColor, base);
        QFETCH(QColor, highlightedText);
        QFETCH(bool, offInverted);
        QFETCH(bool, onInverted);

        QPalette palette = QGuiApplication::palette();
        palette.setColor(QPalette::Base, base);
        palette.setColor(QPalette::HighlightedText, highlightedText);
        const QString name = prefix + QStringLiteral("colored/white-and-red.svg");
        const QIcon icon = Theme::createColorAwareIcon(name, palette, QSize(16, 16));

        // The left half is white, inverted black.
        const auto leftPixel = [&](QIcon::Mode mode, QIcon::State state) {
            return QColor(iconImage(icon, 16, mode, state).pixel(1, 8));
        };
        const QColor off = offInverted ? QColor(Qt::black) : QColor(Qt::white);
        const QColor on = onInverted ? QColor(Qt::black) : QColor(Qt::white);
        // The mode must make no difference. Without a pixmap for each mode Qt would derive one,
        // for example a greyed image for Disabled.
        for (const auto mode : {QIcon::Normal, QIcon::Active, QIcon::Selected, QIcon::Disabled}) {
            QCOMPARE(leftPixel(mode, QIcon::Off), off);
            QCOMPARE(leftPixel(mode, QIcon::On), on);
        }

        // The overload without a palette argument has to read the application's, so it is set
        // first.
        QGuiApplication::setPalette(palette);
        const QIcon withAppPalette = Theme::createColorAwareIcon(name, QSize(16, 16));
        QCOMPARE(QColor(iconImage(withAppPalette).pixel(1, 8)), off);
    }

    void colorAwarePixmap()
    {
        const QString name = prefix + QStringLiteral("colored/vUSetupTop.png");
        QPalette palette = QGuiApplication::palette();
        palette.setColor(QPalette::Base, Qt::white);
        QCOMPARE(Theme::createColorAwarePixmap(name, palette).toImage().pixelColor(0, 0), QColor(Qt::red));
        palette.setColor(QPalette::Base, Qt::black);
        // The image is inverted on a dark base: red, 255/0/0, becomes cyan, 0/255/255.
        QCOMPARE(Theme::createColorAwarePixmap(name, palette).toImage().pixelColor(0, 0), QColor(Qt::cyan));
        QGuiApplication::setPalette(palette);
        QCOMPARE(Theme::createColorAwarePixmap(name).toImage().pixelColor(0, 0), QColor(Qt::cyan));
    }

    void wizardImages()
    {
        const CorvynTheme theme;
        const QPixmap logo = theme.wizardApplicationLogo();
        QVERIFY(!logo.isNull());
        // The logo is scaled into a box of 200 by 100, and the next check shows that its
        // proportion of two to one survives.
        QVERIFY(logo.width() <= 200 && logo.height() <= 100);
        QCOMPARE(logo.width(), 2 * logo.height());
        const QPixmap headerLogo = theme.wizardHeaderLogo();
        QCOMPARE(headerLogo.size(), QSize(128, 64));

        const QPixmap banner = theme.wizardHeaderBanner();
        // The banner grows with the screen resolution but does not shrink below its base size. At
        // 144 dots per inch the ratio is 1.5 and the expected size 1125 by 117; at 96 or less it
        // is 750 by 78.
        const qreal ratio = QGuiApplication::primaryScreen()->logicalDotsPerInch() / 96.0;
        const QSize expected = ratio > 1 ? QSize(qRound(750 * ratio), qRound(78 * ratio)) : QSize(750, 78);
        QCOMPARE(banner.size(), expected);
        // A point near the corner, where the banner shows the plain header background colour.
        QCOMPARE(banner.toImage().pixelColor(10, 10), QColor(0x00, 0x77, 0xc2));
    }

    void systemPaletteHasTwentyRoles()
    {
        QPalette palette = QGuiApplication::palette();
        // Two unmistakable colours show that these keys carry the right roles. The other two roles
        // are compared with whatever the palette holds.
        palette.setColor(QPalette::LinkVisited, QColor(0x11, 0x22, 0x33));
        palette.setColor(QPalette::Shadow, QColor(0x44, 0x55, 0x66));
        QGuiApplication::setPalette(palette);

        const QVariantMap map = CorvynTheme().systemPalette();
        QCOMPARE(map.size(), 20);
        QCOMPARE(map.value(QStringLiteral("linkVisited")).value<QColor>(), QColor(0x11, 0x22, 0x33));
        QCOMPARE(map.value(QStringLiteral("shadow")).value<QColor>(), QColor(0x44, 0x55, 0x66));
        QCOMPARE(map.value(QStringLiteral("placeholderText")).value<QColor>(),
            QGuiApplication::palette().color(QPalette::PlaceholderText));
        QCOMPARE(map.value(QStringLiteral("toolTipBase")).value<QColor>(),
            QGuiApplication::palette().color(QPalette::ToolTipBase));
    }

    void constructionSetsWindowTextInLightModeOnly()
    {
        QGuiApplication::setPalette(lightPalette());
        {
            const CorvynTheme theme;
            QVERIFY(!theme.darkMode());
            // Creating the theme replaced the black text. This colour is close to the wizard's
            // title colour but not equal to it: the last byte is 0x40 here and 0x41 there.
            QVERIFY(windowTextIsEverywhere(QColor(0x00, 0x1b, 0x40)));
        }
        QGuiApplication::setPalette(darkPalette());
        {
            const CorvynTheme theme;
            QVERIFY(theme.darkMode());
            // The dark palette's own white text is left alone.
            QVERIFY(windowTextIsEverywhere(Qt::white));
        }
    }

    void systemPaletteHasChanged()
    {
        CorvynTheme theme;
        QSignalSpy darkModeChanged(&theme, &Theme::darkModeChanged);
        QSignalSpy paletteChanged(&theme, &Theme::systemPaletteChanged);

        QGuiApplication::setPalette(darkPalette());
        // Expects one change, so the test has to start with a light palette. The count is read
        // right after the palette is set, without running the event loop, so the signal has to be
        // sent within that call.
        QCOMPARE(darkModeChanged.count(), 1);
        QTest::ignoreMessage(QtInfoMsg, "system palette changed");
        // The slot is called directly here. In dark mode it leaves the text white, and in light
        // mode, further below, it sets the same colour as a new theme does.
        theme.systemPaletteHasChanged();
        QVERIFY(windowTextIsEverywhere(Qt::white));

        QGuiApplication::setPalette(lightPalette());
        QCOMPARE(darkModeChanged.count(), 2);
        QTest::ignoreMessage(QtInfoMsg, "system palette changed");
        theme.systemPaletteHasChanged();
        QVERIFY(windowTextIsEverywhere(QColor(0x00, 0x1b, 0x40)));
        // Recolouring the text is no change of appearance, and the slot signals nothing itself.
        QCOMPARE(darkModeChanged.count(), 2);
        QCOMPARE(paletteChanged.count(), 0);
    }

    void darkModeFollowsThePalette()
    {
        CorvynTheme theme;
        // Set before the spy exists, so a change caused by this line is not counted.
        QGuiApplication::setPalette(lightPalette());
        QSignalSpy spy(&theme, &Theme::darkModeChanged);
        QVERIFY(!theme.darkMode());
        QVERIFY(!theme.property("darkMode").toBool());

        QGuiApplication::setPalette(darkPalette());
        QCOMPARE(spy.count(), 1);
        QVERIFY(theme.darkMode());
        // Asking again adds no second watch.
        QVERIFY(theme.darkMode());
        theme.connectToPaletteSignal();
        QGuiApplication::setPalette(lightPalette());
        // If the repeated calls had connected again, this single change would have been signalled
        // more than once and the count would be above 2.
        QCOMPARE(spy.count(), 2);
        QVERIFY(!theme.darkMode());
    }
};

int main(int argc, char *argv[])
{
    // Set for the child process started by versionSwitchOutputWithoutGuiPlatform(). The kind of
    // application has to be chosen here, because a process can have just one application object
    // and it must exist before the tests use it.
    if (qEnvironmentVariableIsSet(coreApplicationVariable)) {
        QCoreApplication app(argc, argv);
        TestTheme test;
        return QTest::qExec(&test, argc, argv);
    }
    // Icons, pixmaps and palettes need a GUI application, which is why the usual run creates a
    // full one.
    QApplication app(argc, argv);
    TestTheme test;
    // Records where this source file lies, so that Qt Test can find test data relative to it.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "testtheme.moc"
