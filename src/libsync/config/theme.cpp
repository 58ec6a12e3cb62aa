/*
 * Answers the questions the rest of the client asks about its brand: names, addresses, fixed
 * feature choices, status texts, icons and colours. Callers reach one shared object through
 * Theme::instance(), and most getters simply return a constant of this build. Images come from the
 * resource tree by flavour folder (colored, white or black) and name, and rendered icons are kept
 * in a cache keyed by both. Light or dark appearance is judged from the application palette; an
 * event filter on the application reports when it flips. The few settable values store the new
 * value first and then emit their change signal.
 */
#include "config/theme.h"

#include "config/configfile.h"
#include "config/corvyntheme.h"
#include "platform/systrayappearance.h"
#include "utility.h"
#include "version.h"
#include "vfs.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QSslSocket>
#include <QSvgRenderer>
#include <QSysInfo>
#include <QTextStream>
#include <array>
#include <utility>

// Debug messages of this category are off by default because the threshold is info. The category
// name starts with "corvyn.", so the rule that Logger::setLogDebug(true) adds covers it as well.
Q_LOGGING_CATEGORY(lcTheme, "corvyn.gui.theme", QtInfoMsg)

namespace Qiv {

namespace {

// Settings of this build. The source revision comes from the build system.
constexpr auto displayName = "Palvor Merrix";
// The name isBranded() compares against. While the GUI name differs from it, themeImagePath()
// serves coloured images even for the tray.
constexpr auto unbrandedDisplayName = "Corvyn";
constexpr auto helpAddress = "https://help.merrixdesk.org/easy/0118";
constexpr auto updateAddress = "https://updates.merrixdesk.org/client/";
// The revision is appended directly, so the trailing slash has to stay.
constexpr auto repositoryCommitPrefix = "https://git.merrixdesk.org/merrixdesk/desktop/commit/";
constexpr auto supplierName = "the merrixdesk project";
constexpr auto sourceRevision = MERRIXDESK_GIT_REVISION;

// The leading colon marks a path in the Qt resource system, and imagePathToUrl() relies on it to
// tell resources from local files.
constexpr auto themePrefix = ":/client/theme/";
// The icon set is SVG: icons are rendered at these sizes.
constexpr std::array svgIconSizes = {16, 32, 64, 128, 256};

const QColor lightModeWindowTextColor(QStringLiteral("#001B40"));
const QColor darkBackgroundLinkColor(0x6193DC);
const QColor ubuntuTrayTint(0xDFDBD2);

QString prefixed(const QString &path)
{
    return QLatin1String(themePrefix) + path;
}

// Turns an image path into a URL that can be loaded. A resource path has its colon replaced by the
// qrc scheme, so ":/client/theme/colored/ok.svg" becomes "qrc:/client/theme/colored/ok.svg"; any
// other path is taken as a local file.
QUrl imagePathToUrl(const QString &imagePath)
{
    if (imagePath.startsWith(u':')) {
        QUrl url;
        url.setScheme(QStringLiteral("qrc"));
        url.setPath(imagePath.mid(1));
        return url;
    }
    return QUrl::fromLocalFile(imagePath);
}

// Outside dark mode the window text takes the brand's dark blue in every colour group.
void installLightModeWindowText()
{
    // Works on a copy of the current palette so that the other roles keep their colours. The
    // Window role, by which darkMode() decides, is not touched, so installing this text colour
    // cannot change the answer.
    QPalette palette = QGuiApplication::palette();
    palette.setBrush(QPalette::WindowText, QBrush(lightModeWindowTextColor));
    QGuiApplication::setPalette(palette);
}

// Draws the SVG scaled to the whole of a new image of the given size. If the renderer holds no
// valid SVG, nothing is drawn and the image stays fully transparent, but it is not null.
QImage renderSvg(QSvgRenderer &renderer, const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so it must be cleared before an SVG that leaves parts
    // uncovered is drawn on it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    // Ends painting before the image is handed to the caller, as the painter would otherwise still
    // be active on it when it is returned.
    painter.end();
    return image;
}

// In Ubuntu's desktop session the pure white of an icon takes the warm grey of its tray instead.
void tintWhitePixels(QPixmap &pixmap)
{
    // With MaskOutColor the set bits of the mask are the pixels that match white exactly. Drawing
    // a QBitmap paints its set bits in the pen colour and leaves the others alone, so only those
    // pixels are recoloured below.
    const QBitmap whitePixels = pixmap.createMaskFromColor(Qt::white, Qt::MaskOutColor);
    QPainter painter(&pixmap);
    painter.setPen(ubuntuTrayTint);
    painter.drawPixmap(pixmap.rect(), whitePixels, whitePixels.rect());
}

} // namespace

Theme *Theme::_instance = nullptr;

// Makes the theme on the first call and returns the same object from then on. If that call comes
// before a GUI application object exists, the constructor leaves the palette alone, and the event
// filter is installed by a later darkMode() call instead.
Theme *Theme::instance()
{
    if (!_instance) {
        _instance = new CorvynTheme;
        _instance->_mono = false;
    }
    return _instance;
}

Theme::Theme()
{
    // Palettes belong to GUI applications: the command-line client runs a plain core application,
    // where asking for the application palette would crash.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // Set before the window text is installed. Changing the palette can send a palette event
        // to eventFilter(), which compares the appearance with this field and would report a false
        // change if it were not yet up to date.
        _darkMode = darkMode();
        if (!_darkMode)
            installLightModeWindowText();
    }
    connectToPaletteSignal();
    _forceOverrideServerUrl = true;
}

QString Theme::appName() const
{
    return QString::fromLatin1(displayName);
}

QString Theme::appNameGUI() const
{
    return QString::fromLatin1(displayName);
}

QString Theme::appShortName() const
{
    return QStringLiteral("PalvorMerrix");
}

QString Theme::configFileName() const
{
    return QStringLiteral("merrixdesk.cfg");
}

QString Theme::version() const
{
    return QStringLiteral(MERRIXDESK_VERSION_FULL);
}

QString Theme::versionSuffix() const
{
    return QStringLiteral(MERRIXDESK_VERSION_SUFFIX);
}

// With the display name set above the names differ, so the answer is true.
bool Theme::isBranded() const
{
    return appNameGUI() != QLatin1String(unbrandedDisplayName);
}

QString Theme::defaultServerFolder() const
{
    return QStringLiteral("/");
}

QString Theme::defaultClientFolder() const
{
    return QString::fromLatin1(displayName);
}

QString Theme::quotaBaseFolder() const
{
    return QStringLiteral("/");
}

bool Theme::singleSyncFolder() const
{
    return false;
}

bool Theme::multiAccount() const
{
    return true;
}

bool Theme::forbidBadSSL() const
{
    return false;
}

bool Theme::enableStaplingOCSP() const
{
    return false;
}

QString Theme::forceConfigAuthType() const
{
    return {};
}

bool Theme::forceSystemNetworkProxy() const
{
    return false;
}

bool Theme::linkSharing() const
{
    return true;
}

bool Theme::userGroupSharing() const
{
    return true;
}

int Theme::userIDType() const
{
    return 0;
}

QString Theme::customUserID() const
{
    return {};
}

QString Theme::userIDHint() const
{
    return {};
}

QString Theme::wizardUrlHint() const
{
    return {};
}

bool Theme::wizardSelectiveSyncDefaultNothing() const
{
    return false;
}

bool Theme::wizardHideExternalStorageConfirmationCheckbox() const
{
    return false;
}

bool Theme::wizardHideFolderSizeLimitCheckbox() const
{
    return false;
}

qint64 Theme::newBigFolderSizeLimit() const
{
    return 500;
}

bool Theme::enforceVirtualFilesSyncFolder() const
{
    return false;
}

bool Theme::disableVirtualFilesSyncFolder() const
{
    return false;
}

bool Theme::displayLegacyImportDialog() const
{
    return false;
}

bool Theme::showVirtualFilesOption() const
{
    // Where the Windows cloud files mode is available, the option is shown without looking at the
    // configuration. With any other mode it appears only if experimental options are switched on
    // in the configuration file.
    if (bestAvailableVfsMode() == Vfs::WindowsCfApi)
        return true;
    return ConfigFile().showExperimentalOptions();
}

QString Theme::helpUrl() const
{
    return QString::fromLatin1(helpAddress);
}

// Builds on helpUrl(), so a changed help address carries over. An empty one gives an empty result,
// since the page name alone would be a relative link that leads nowhere.
QString Theme::conflictHelpUrl() const
{
    const QString baseUrl = helpUrl();
    if (baseUrl.isEmpty())
        return {};
    return Utility::trailingSlashPath(baseUrl) + QStringLiteral("conflicts.html");
}

QString Theme::updateCheckUrl() const
{
    return QString::fromLatin1(updateAddress);
}

// The switch has no default case, so a compiler can warn when a new status lacks a text; a value
// outside the enumeration falls through to the empty string. "theme" is the translation context,
// part of the key by which translations are found, so changing it would lose them.
QString Theme::statusHeaderText(SyncResult::Status status) const
{
    switch (status) {
    case SyncResult::Undefined:
        return QCoreApplication::translate("theme", "Sync status is unknown");
    case SyncResult::NotYetStarted:
        return QCoreApplication::translate("theme", "Waiting to start syncing");
    case SyncResult::SyncPrepare:
        return QCoreApplication::translate("theme", "Preparing to sync");
    case SyncResult::SyncRunning:
        return QCoreApplication::translate("theme", "Sync is running");
    case SyncResult::SyncAbortRequested:
        return QCoreApplication::translate("theme", "Stopping sync");
    case SyncResult::Success:
        return QCoreApplication::translate("theme", "Sync was successful");
    case SyncResult::Problem:
        return QCoreApplication::translate("theme", "Sync was successful but some files were ignored");
    case SyncResult::Error:
        return QCoreApplication::translate("theme", "Error occurred during sync");
    case SyncResult::SetupError:
        return QCoreApplication::translate("theme", "Error occurred during setup");
    case SyncResult::Paused:
        return QCoreApplication::translate("theme", "Sync is paused");
    }
    return {};
}

QString Theme::developerStringInfo() const
{
    // The version for people: the number and its suffix apart ("33.0.7 stable"), where the version
    // string that peers and plug-ins compare runs them together.
    const QString suffix = versionSuffix();
    const QString humanVersion
        = suffix.isEmpty() ? QStringLiteral(MERRIXDESK_VERSION) : QStringLiteral(MERRIXDESK_VERSION) + u' ' + suffix;
    //: %1 is application name. %2 is the human version string.
    return tr("%1 Desktop Client Version %2").arg(appNameGUI(), humanVersion);
}

QString Theme::aboutInfo() const
{
    return developerStringInfo()
        + tr("<p><small>Using virtual files plugin: %1</small></p>").arg(Vfs::modeToString(bestAvailableVfsMode()))
        + QStringLiteral("<br>%1").arg(QSysInfo::productType() + u'-' + QSysInfo::kernelVersion());
}

// Uses the bare version number, without the suffix that developerStringInfo() adds.
QString Theme::about() const
{
    return QStringLiteral("<p>%1 %2</p>").arg(QString::fromLatin1(displayName), QStringLiteral(MERRIXDESK_VERSION));
}

QString Theme::aboutDetails() const
{
    return developerStringInfo() + tr("<p>This release was supplied by %1.</p>").arg(QString::fromLatin1(supplierName))
        + gitSHA1();
}

// The link target holds the full revision, while the visible text shows its first six characters.
// Each chained arg() fills the lowest marker still left, so the calls must stay in the order %1 to
// %6. The translation context differs from the one tr() uses in this class and has to match the
// translation files.
QString Theme::gitSHA1() const
{
    const QString revision = QString::fromLatin1(sourceRevision);
    // The date is "Mmm dd yyyy" with the day padded by a space, the time "hh:mm:ss": those of the
    // source revision, set by the build.
    return QCoreApplication::translate("corvynTheme::aboutInfo()",
        "<p><small>Built from Git revision <a href=\"%1\">%2</a> on %3, %4 using Qt %5, %6</small></p>")
        .arg(QLatin1String(repositoryCommitPrefix) + revision)
        .arg(revision.left(6))
        .arg(QStringLiteral(MERRIXDESK_BUILD_DATE))
        .arg(QStringLiteral(MERRIXDESK_BUILD_TIME))
        .arg(QString::fromLatin1(qVersion()))
        .arg(QSslSocket::sslLibraryVersionString());
}

QString Theme::versionSwitchOutput() const
{
    QString helpText;
    QTextStream stream(&helpText);
    stream << appName() << " version " << version() << '\n';
    stream << "Git revision " << sourceRevision << '\n';
    stream << "Using Qt " << qVersion() << ", built against Qt " << QT_VERSION_STR << '\n';
    // The platform name is empty when no GUI application runs, as in the command-line client, and
    // the line is then left out.
    if (!QGuiApplication::platformName().isEmpty())
        stream << "Using Qt platform plugin '" << QGuiApplication::platformName() << "'" << '\n';
    stream << "Using '" << QSslSocket::sslLibraryVersionString() << "'" << '\n';
    stream << "Running on " << Utility::platformName() << ", " << QSysInfo::currentCpuArchitecture() << '\n';
    stream.flush();
    return helpText;
}

QString Theme::overrideServerUrl() const
{
    return _overrideServerUrl;
}

// Takes off one quotation mark at each end, if present, before storing, so "abc" with its quotes
// and abc without them count as the same value. A JSON array of addresses starts with a bracket
// and passes unchanged. Setting the value already held does nothing.
void Theme::setOverrideServerUrl(const QString &overrideServerUrl)
{
    QString validOverrideServerUrl = overrideServerUrl;
    if (validOverrideServerUrl.startsWith(u'"'))
        validOverrideServerUrl.remove(0, 1);
    if (validOverrideServerUrl.endsWith(u'"'))
        validOverrideServerUrl.chop(1);

    if (_overrideServerUrl != validOverrideServerUrl) {
        _overrideServerUrl = validOverrideServerUrl;
        // Runs before the signal, so that a slot reading multipleOverrideServers() finds the flag
        // that belongs to the new value.
        updateMultipleOverrideServers();
        Q_EMIT overrideServerUrlChanged();
    }
}

// Derives the flag from the stored text. A plain single address is not valid JSON, so the parse
// error here is an ordinary case: it is logged at debug level, the document stays null and the
// flag becomes false. A JSON array with at least one entry sets it, so ["a"] does and [] does not.
void Theme::updateMultipleOverrideServers()
{
    QJsonParseError parseError;
    const QJsonDocument serverUrls = QJsonDocument::fromJson(_overrideServerUrl.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qDebug() << "Parsing array of server urls from APPLICATION_SERVER_URL failed:" << parseError.error
                 << parseError.errorString();
    }
    _multipleOverrideServers = serverUrls.isArray() && !serverUrls.array().isEmpty();
}

bool Theme::multipleOverrideServers() const
{
    return _multipleOverrideServers;
}

bool Theme::forceOverrideServerUrl() const
{
    return _forceOverrideServerUrl;
}

// std::exchange stores the new value and returns the old one, so the signal goes out only on a
// real change and slots already read the new value. The two boolean setters that follow work the
// same way.
void Theme::setForceOverrideServerUrl(bool forceOverride)
{
    if (std::exchange(_forceOverrideServerUrl, forceOverride) != forceOverride)
        Q_EMIT forceOverrideServerUrlChanged();
}

bool Theme::isVfsEnabled() const
{
    return _isVfsEnabled;
}

void Theme::setVfsEnabled(bool enabled)
{
    if (std::exchange(_isVfsEnabled, enabled) != enabled)
        Q_EMIT vfsEnabledChanged();
}

bool Theme::startLoginFlowAutomatically() const
{
    return _startLoginFlowAutomatically;
}

void Theme::setStartLoginFlowAutomatically(bool startLoginFlowAuto)
{
    if (std::exchange(_startLoginFlowAutomatically, startLoginFlowAuto) != startLoginFlowAuto)
        Q_EMIT startLoginFlowAutomaticallyChanged();
}

bool Theme::systrayUseMonoIcons() const
{
    return _mono;
}

// Emits even if the value stays the same, unlike the setters above. The icon cache needs no
// clearing, because the flavour that follows from this setting is part of its key.
void Theme::setSystrayUseMonoIcons(bool mono)
{
    _mono = mono;
    Q_EMIT systrayUseMonoIconsChanged(mono);
}

// A dark tray needs white icons and a light one black. The tray is asked on every call with mono
// set, so a later lookup follows a change of its appearance.
QString Theme::systrayIconFlavor(bool mono) const
{
    if (mono)
        return Utility::hasDarkSystray() ? QStringLiteral("white") : QStringLiteral("black");
    return QStringLiteral("colored");
}

// The size is ignored because an SVG scales to any size. The tray flavour applies only to an
// unbranded client; with branding the path always leads to the coloured folder. For the name "ok"
// that is ":/client/theme/colored/ok.svg".
QString Theme::themeImagePath(const QString &name, int /*size*/, bool sysTray) const
{
    const QString flavor = (sysTray && !isBranded()) ? systrayIconFlavor(_mono) : QStringLiteral("colored");
    return prefixed(flavor + u'/' + name + QStringLiteral(".svg"));
}

// themeImagePath() here makes no use of the size, so the 16 or 64 passed by the getters below does
// not alter the URL.
QUrl Theme::themeImageUrl(const QString &name, int size) const
{
    return imagePathToUrl(themeImagePath(name, size));
}

QUrl Theme::stateOnlineImageSource() const
{
    return themeImageUrl(QStringLiteral("state-ok"));
}

QUrl Theme::stateOfflineImageSource() const
{
    return themeImageUrl(QStringLiteral("state-offline"), 16);
}

QUrl Theme::statusOnlineImageSource() const
{
    return themeImageUrl(QStringLiteral("user-status-online"), 16);
}

QUrl Theme::statusDoNotDisturbImageSource() const
{
    return themeImageUrl(QStringLiteral("user-status-dnd"), 16);
}

QUrl Theme::statusAwayImageSource() const
{
    return themeImageUrl(QStringLiteral("user-status-away"), 16);
}

QUrl Theme::statusBusyImageSource() const
{
    return themeImageUrl(QStringLiteral("user-status-busy"), 16);
}

QUrl Theme::statusInvisibleImageSource() const
{
    return themeImageUrl(QStringLiteral("user-status-invisible"), 64);
}

QUrl Theme::syncStatusOk() const
{
    return themeImageUrl(QStringLiteral("state-ok"), 16);
}

QUrl Theme::syncStatusError() const
{
    return themeImageUrl(QStringLiteral("state-error"), 16);
}

QUrl Theme::syncStatusRunning() const
{
    return themeImageUrl(QStringLiteral("state-sync"), 16);
}

QUrl Theme::syncStatusPause() const
{
    return themeImageUrl(QStringLiteral("state-pause"), 16);
}

QUrl Theme::syncStatusWarning() const
{
    return themeImageUrl(QStringLiteral("state-warning"), 16);
}

QUrl Theme::folderOffline() const
{
    return themeImageUrl(QStringLiteral("state-offline"));
}

QUrl Theme::offline() const
{
    return themeImageUrl(QStringLiteral("offline"));
}

QUrl Theme::ok() const
{
    return themeImageUrl(QStringLiteral("ok"));
}

QUrl Theme::error() const
{
    return themeImageUrl(QStringLiteral("error"));
}

QUrl Theme::sync() const
{
    return themeImageUrl(QStringLiteral("sync"));
}

QUrl Theme::pause() const
{
    return themeImageUrl(QStringLiteral("pause"));
}

QUrl Theme::warning() const
{
    return themeImageUrl(QStringLiteral("warning"));
}

// Renders an icon once per name and flavour and then serves it from the cache, for example under
// "state-ok,colored". The name carries neither folder nor extension. A name without a readable SVG
// gives transparent pixmaps, which are cached like the others, so the file is not tried again.
QIcon Theme::themeIcon(const QString &name, bool sysTray) const
{
    const QString flavor = sysTray ? systrayIconFlavor(_mono) : QStringLiteral("colored");
    // A reference to the cache entry, created empty on first use, so the pixmaps added below land
    // in the cache itself.
    QIcon &cached = _iconCache[name + u',' + flavor];
    if (cached.isNull()) {
        QSvgRenderer renderer(prefixed(flavor + u'/' + name + QStringLiteral(".svg")));
        const bool ubuntuTray = qEnvironmentVariable("DESKTOP_SESSION") == QLatin1String("ubuntu");
        for (const int size : svgIconSizes) {
            QPixmap pixmap = QPixmap::fromImage(renderSvg(renderer, QSize(size, size)));
            if (pixmap.isNull())
                continue;
            if (ubuntuTray)
                tintWhitePixels(pixmap);
            cached.addPixmap(pixmap);
        }
    }
    // A mask icon lets the platform recolour it to suit its tray, which only makes sense for
    // single-colour images. Coloured icons must not be marked, or their colours could be lost.
    cached.setIsMask(sysTray && _mono);
    return cached;
}

QIcon Theme::applicationIcon() const
{
    return themeIcon(QStringLiteral("merrixdesk-macOS-icon"));
}

// The icon name must include its extension, as none is added here, unlike in themeIcon(). The
// result is not cached, so each call loads the image again.
QIcon Theme::uiThemeIcon(const QString &iconName, bool uiHasDarkBg) const
{
    const QString flavor = uiHasDarkBg ? QStringLiteral("white/") : QStringLiteral("black/");
    return QIcon(QPixmap(prefixed(flavor + iconName)));
}

// Several states share a picture: a waiting sync already shows the sync icon, while a sync in
// preparation shows the ok icon. An unknown status gets the error icon, so the name passed to
// themeIcon() is never empty.
QIcon Theme::syncStateIcon(SyncResult::Status status, bool sysTray) const
{
    QString statusIcon;
    switch (status) {
    case SyncResult::Undefined:
    case SyncResult::Problem:
        statusIcon = QStringLiteral("state-warning");
        break;
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
        statusIcon = QStringLiteral("state-sync");
        break;
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
        statusIcon = QStringLiteral("state-ok");
        break;
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        statusIcon = QStringLiteral("state-pause");
        break;
    case SyncResult::Error:
    case SyncResult::SetupError:
    default:
        statusIcon = QStringLiteral("state-error");
        break;
    }
    return themeIcon(statusIcon, sysTray);
}

// Uses the image names without the "state-" prefix. It groups the states as syncStateIcon() does,
// except that a setup error shows the offline icon here and not the error icon.
QIcon Theme::folderStateIcon(SyncResult::Status status) const
{
    QString statusIcon;
    switch (status) {
    case SyncResult::Undefined:
    case SyncResult::Problem:
        statusIcon = QStringLiteral("warning");
        break;
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
        statusIcon = QStringLiteral("sync");
        break;
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
        statusIcon = QStringLiteral("ok");
        break;
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        statusIcon = QStringLiteral("pause");
        break;
    case SyncResult::SetupError:
        statusIcon = QStringLiteral("offline");
        break;
    case SyncResult::Error:
    default:
        statusIcon = QStringLiteral("error");
        break;
    }
    return themeIcon(statusIcon);
}

QIcon Theme::folderOfflineIcon(bool sysTray) const
{
    return themeIcon(QStringLiteral("state-offline"), sysTray);
}

// Checks only the folder that the tray would use now, white or black, not both.
bool Theme::monoIconsAvailable() const
{
    return QDir(prefixed(systrayIconFlavor(true) + u'/')).exists();
}

// Has three outcomes that a caller must tell apart: an invalid QVariant if there is no such file,
// the enumerator's name as a string if the file exists but cannot be loaded, and otherwise the
// pixmap. The file is named after the enumerator, so renaming an enumerator means renaming its
// image.
QVariant Theme::customMedia(CustomMediaType type)
{
    const QString key = QString::fromLatin1(QMetaEnum::fromType<CustomMediaType>().valueToKey(type));
    const QString imagePath = prefixed(QStringLiteral("colored/%1.png").arg(key));
    if (!QFile::exists(imagePath))
        return {};
    const QPixmap pixmap(imagePath);
    if (pixmap.isNull())
        return key;
    return pixmap;
}

// Without a device the primary screen decides, and without a screen the answer is false. Any ratio
// above 1 counts, so 1.25 is enough.
bool Theme::isHidpi(QPaintDevice *dev)
{
    if (dev)
        return dev->devicePixelRatio() > 1;
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen && screen->devicePixelRatio() > 1;
}

QString Theme::hidpiFileName(const QString &fileName, QPaintDevice *dev)
{
    if (!isHidpi(dev))
        return fileName;
    const qsizetype dotIndex = fileName.lastIndexOf(u'.');
    if (dotIndex < 0)
        return fileName;
    QString at2xFileName = fileName;
    at2xFileName.insert(dotIndex, QStringLiteral("@2x"));
    return QFile::exists(at2xFileName) ? at2xFileName : fileName;
}

QString Theme::hidpiFileName(const QString &iconName, const QColor &backgroundColor, QPaintDevice *dev)
{
    const QString flavor = isDarkColor(backgroundColor) ? QStringLiteral("white/") : QStringLiteral("black/");
    return hidpiFileName(prefixed(flavor + iconName), dev);
}

QColor Theme::wizardHeaderTitleColor() const
{
    return QColor(QStringLiteral("#001b41"));
}

QColor Theme::wizardHeaderBackgroundColor() const
{
    return QColor(QStringLiteral("#0077c2"));
}

QColor Theme::defaultColor()
{
    return QColor(QStringLiteral("#0077c2"));
}

// The logo is fitted into a box of 200 by 100, or 400 by 200 on a high resolution primary screen.
// actualSize() picks a size within that box, so the pixmap may be smaller than the box.
QPixmap Theme::wizardApplicationLogo() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const int maxHeight = (screen && screen->devicePixelRatio() > 1) ? 200 : 100;
    const int maxWidth = 2 * maxHeight;
    const QIcon logo(prefixed(QStringLiteral("colored/wizard_logo.svg")));
    return logo.pixmap(logo.actualSize(QSize(maxWidth, maxHeight)));
}

QPixmap Theme::wizardHeaderLogo() const
{
    const QIcon logo(prefixed(QStringLiteral("colored/wizard_logo.svg")));
    return logo.pixmap(logo.actualSize(QSize(128, 64)));
}

QPixmap Theme::wizardHeaderBanner() const
{
    const QColor color = wizardHeaderBackgroundColor();
    if (!color.isValid())
        return {};
    QSize size(750, 78);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        // Measured against 96 dots per inch. At 144 the ratio is 1.5 and the banner becomes 1125
        // by 117; below 96 it keeps the base size and does not shrink.
        const qreal ratio = screen->logicalDotsPerInch() / 96.0;
        if (ratio > 1.0)
            size = QSize(qRound(size.width() * ratio), qRound(size.height() * ratio));
    }
    QPixmap banner(size);
    banner.fill(color);
    return banner;
}

double Theme::getColorDarkness(const QColor &color)
{
    // Luma by the ITU-R BT.601 weights, turned round so that black is 1 and white 0.
    return 1 + (0.299 * color.red() + 0.587 * color.green() + 0.114 * color.blue()) / -255;
}

// The threshold splits greys in the middle: 127 gives about 0.502 and is dark, 128 gives about
// 0.498 and is not. The blue #0077c2 comes to about 0.64, so it counts as dark. Transparency plays
// no part.
bool Theme::isDarkColor(const QColor &color)
{
    return getColorDarkness(color) > 0.5;
}

// On a dark background a fixed lighter blue is used; on a light one the palette's own link colour
// stands.
QColor Theme::getBackgroundAwareLinkColor(const QColor &backgroundColor)
{
    return isDarkColor(backgroundColor) ? darkBackgroundLinkColor : QGuiApplication::palette().color(QPalette::Link);
}

QColor Theme::getBackgroundAwareLinkColor()
{
    return getBackgroundAwareLinkColor(QGuiApplication::palette().color(QPalette::Base));
}

void Theme::replaceLinkColorString(QString &linkString, const QColor &color)
{
    // Matches a plain link opening and also one that already carries the colour style written
    // below. A repeated call therefore swaps the colour and does not add a second style. The
    // pattern and the replacement text must change together for this to hold.
    static const QRegularExpression linkOpening(QStringLiteral("(<a href|<a style='color:#([a-zA-Z0-9]{6});' href)"));
    linkString.replace(linkOpening, QStringLiteral("<a style='color:%1;' href").arg(color.name()));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString, const QColor &backgroundColor)
{
    replaceLinkColorString(linkString, getBackgroundAwareLinkColor(backgroundColor));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString)
{
    replaceLinkColorStringBackgroundAware(linkString, QGuiApplication::palette().color(QPalette::Base));
}

// Takes the full path of an SVG, expected to be drawn dark, and makes light and dark variants of
// it. The off state follows the Base colour and the on state the HighlightedText colour, so the
// icon contrasts in a plain row and matches the text in a selected one.
QIcon Theme::createColorAwareIcon(const QString &name, const QPalette &palette, const QSize &size)
{
    QSvgRenderer renderer(name);
    const QImage plain = renderSvg(renderer, size);
    QImage inverted = renderSvg(renderer, size);
    // InvertRgb leaves the alpha channel alone, so the transparent surroundings stay transparent.
    inverted.invertPixels(QImage::InvertRgb);

    // Off sits on the Base colour, so a dark base calls for the inverted picture. On goes with the
    // highlighted text: white text is not dark and selects the inverted picture, black text the
    // plain one.
    const QPixmap offPixmap = QPixmap::fromImage(isDarkColor(palette.color(QPalette::Base)) ? inverted : plain);
    const QPixmap onPixmap
        = QPixmap::fromImage(isDarkColor(palette.color(QPalette::HighlightedText)) ? plain : inverted);

    QIcon icon;
    for (const auto mode : {QIcon::Normal, QIcon::Active, QIcon::Selected})
        icon.addPixmap(offPixmap, mode, QIcon::Off);
    for (const auto mode : {QIcon::Normal, QIcon::Active, QIcon::Selected})
        icon.addPixmap(onPixmap, mode, QIcon::On);
    // Without pixmaps of their own for the disabled mode, QIcon would generate greyed ones from
    // the normal mode.
    icon.addPixmap(offPixmap, QIcon::Disabled, QIcon::Off);
    icon.addPixmap(onPixmap, QIcon::Disabled, QIcon::On);
    return icon;
}

QIcon Theme::createColorAwareIcon(const QString &name, const QSize &size)
{
    return createColorAwareIcon(name, QGuiApplication::palette(), size);
}

// Loads with QImage, so formats other than SVG work too, at their own size. An image that cannot
// be loaded gives a null pixmap.
QPixmap Theme::createColorAwarePixmap(const QString &name, const QPalette &palette)
{
    QImage image(name);
    if (isDarkColor(palette.color(QPalette::Base)))
        image.invertPixels(QImage::InvertRgb);
    return QPixmap::fromImage(image);
}

QPixmap Theme::createColorAwarePixmap(const QString &name)
{
    return createColorAwarePixmap(name, QGuiApplication::palette());
}

// Reads the palette afresh and does not use _darkMode, so the answer is current even before the
// palette event arrives. Without a GUI application it is false.
bool Theme::darkMode() const
{
    connectToPaletteSignal();
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    // Qt 6.4's style hints report no colour scheme, so the application palette decides.
    return isDarkColor(QGuiApplication::palette().color(QPalette::Window));
}

void Theme::connectToPaletteSignal() const
{
    // Qt 6.4 has no colour-scheme signal: the theme watches the application's palette changes.
    // Installing the same filter again replaces the earlier installation, so it is watched once.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        qGuiApp->installEventFilter(const_cast<Theme *>(this));
}

bool Theme::eventFilter(QObject *watched, QEvent *event)
{
    // Only a palette change that turns the appearance between light and dark counts, not one that
    // merely recolours, such as the window text set by systemPaletteHasChanged().
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange) {
        const bool dark = isDarkColor(QGuiApplication::palette().color(QPalette::Window));
        if (dark != _darkMode) {
            // Updated before the signal, so that a slot which changes the palette again without
            // flipping the appearance does not set off another signal.
            _darkMode = dark;
            Q_EMIT darkModeChanged();
        }
    }
    return QObject::eventFilter(watched, event);
}

QVariantMap Theme::systemPalette() const
{
    // The array size is written out: with a new role the 20 must grow too. A number larger than
    // the list would still compile and leave pairs with a null key.
    static const std::array<std::pair<const char *, QPalette::ColorRole>, 20> roles = {{
        {"base", QPalette::Base},
        {"alternateBase", QPalette::AlternateBase},
        {"text", QPalette::Text},
        {"toolTipBase", QPalette::ToolTipBase},
        {"toolTipText", QPalette::ToolTipText},
        {"brightText", QPalette::BrightText},
        {"buttonText", QPalette::ButtonText},
        {"button", QPalette::Button},
        {"highlightedText", QPalette::HighlightedText},
        {"placeholderText", QPalette::PlaceholderText},
        {"windowText", QPalette::WindowText},
        {"window", QPalette::Window},
        {"dark", QPalette::Dark},
        {"highlight", QPalette::Highlight},
        {"light", QPalette::Light},
        {"link", QPalette::Link},
        {"midlight", QPalette::Midlight},
        {"mid", QPalette::Mid},
        {"linkVisited", QPalette::LinkVisited},
        {"shadow", QPalette::Shadow},
    }};
    const QPalette palette = QGuiApplication::palette();
    QVariantMap systemPalette;
    for (const auto &[key, role] : roles)
        systemPalette.insert(QString::fromLatin1(key), QVariant::fromValue(palette.color(role)));
    return systemPalette;
}

// Puts the brand's window text back after a palette change, unless the appearance is now dark. It
// asks darkMode() and not the stored flag, so it does not matter whether eventFilter() ran first.
void Theme::systemPaletteHasChanged()
{
    qCInfo(lcTheme) << "system palette changed";
    if (!darkMode())
        installLightModeWindowText();
}

} // namespace Qiv

#include "moc_theme.cpp"
