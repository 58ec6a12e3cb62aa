#pragma once

#include "discovery/syncresult.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

class QPaintDevice;

namespace Qiv {

/// The branding of the application: names, version texts, addresses, feature switches, icons,
/// images and colours.
///
/// One instance per process, reached through instance(); it is always a CorvynTheme. The desktop
/// program also hands it to QML. Everything that is fixed at build time is returned as a constant;
/// only showVirtualFilesOption() reads the settings file. The setters, signals and the icon cache
/// belong to the main thread.
class Theme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool branded READ isBranded CONSTANT)
    Q_PROPERTY(QString appNameGUI READ appNameGUI CONSTANT)
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(QString appShortName READ appShortName CONSTANT)
    Q_PROPERTY(QUrl stateOnlineImageSource READ stateOnlineImageSource CONSTANT)
    Q_PROPERTY(QUrl stateOfflineImageSource READ stateOfflineImageSource CONSTANT)
    Q_PROPERTY(QUrl statusOnlineImageSource READ statusOnlineImageSource CONSTANT)
    Q_PROPERTY(QUrl statusDoNotDisturbImageSource READ statusDoNotDisturbImageSource CONSTANT)
    Q_PROPERTY(QUrl statusAwayImageSource READ statusAwayImageSource CONSTANT)
    Q_PROPERTY(QUrl statusBusyImageSource READ statusBusyImageSource CONSTANT)
    Q_PROPERTY(QUrl statusInvisibleImageSource READ statusInvisibleImageSource CONSTANT)
    Q_PROPERTY(QIcon folderOfflineIcon READ folderOfflineIcon CONSTANT)
    Q_PROPERTY(QIcon applicationIcon READ applicationIcon CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString helpUrl READ helpUrl CONSTANT)
    Q_PROPERTY(QString conflictHelpUrl READ conflictHelpUrl CONSTANT)
    Q_PROPERTY(
        QString overrideServerUrl READ overrideServerUrl WRITE setOverrideServerUrl NOTIFY overrideServerUrlChanged)
    Q_PROPERTY(bool forceOverrideServerUrl READ forceOverrideServerUrl WRITE setForceOverrideServerUrl NOTIFY
            forceOverrideServerUrlChanged)
    Q_PROPERTY(bool isVfsEnabled READ isVfsEnabled WRITE setVfsEnabled NOTIFY vfsEnabledChanged)
    Q_PROPERTY(bool startLoginFlowAutomatically READ startLoginFlowAutomatically WRITE setStartLoginFlowAutomatically
            NOTIFY startLoginFlowAutomaticallyChanged)
    Q_PROPERTY(QColor wizardHeaderTitleColor READ wizardHeaderTitleColor CONSTANT)
    Q_PROPERTY(QColor wizardHeaderBackgroundColor READ wizardHeaderBackgroundColor CONSTANT)
    Q_PROPERTY(QString updateCheckUrl READ updateCheckUrl CONSTANT)
    Q_PROPERTY(QColor defaultColor READ defaultColor CONSTANT)
    Q_PROPERTY(QVariantMap systemPalette READ systemPalette NOTIFY systemPaletteChanged)
    Q_PROPERTY(bool darkMode READ darkMode NOTIFY darkModeChanged)

public:
    /// The media slots of the setup wizard; the enumerator's name is the image's file name. The type
    /// holds any int, so that a number naming no slot is a value customMedia() can refuse.
    enum CustomMediaType : int {
        vUSetupTop,
        vUSetupSide,
        vUSetupBottom,
        vUSetupResultTop,
    };
    Q_ENUM(CustomMediaType)

    /// The process-wide theme, created on first use (first call on the main thread) and never deleted.
    static Theme *instance();

    // Identity
    [[nodiscard]] QString appName() const;
    [[nodiscard]] QString appNameGUI() const;
    [[nodiscard]] QString appShortName() const;
    [[nodiscard]] QString configFileName() const;
    [[nodiscard]] QString version() const;
    [[nodiscard]] QString versionSuffix() const;
    /// Whether the display name differs from the unbranded client's name.
    [[nodiscard]] bool isBranded() const;

    // Folders
    [[nodiscard]] QString defaultServerFolder() const;
    [[nodiscard]] QString defaultClientFolder() const;
    [[nodiscard]] QString quotaBaseFolder() const;

    // Fixed feature switches
    [[nodiscard]] bool singleSyncFolder() const;
    [[nodiscard]] bool multiAccount() const;
    [[nodiscard]] bool forbidBadSSL() const;
    [[nodiscard]] bool enableStaplingOCSP() const;
    [[nodiscard]] QString forceConfigAuthType() const;
    [[nodiscard]] bool forceSystemNetworkProxy() const;
    [[nodiscard]] bool linkSharing() const;
    [[nodiscard]] bool userGroupSharing() const;
    /// 0: user name, 1: e-mail address, 2: custom identifier labelled by customUserID().
    [[nodiscard]] int userIDType() const;
    [[nodiscard]] QString customUserID() const;
    [[nodiscard]] QString userIDHint() const;
    /// Placeholder of the server address field in the setup wizard.
    [[nodiscard]] virtual QString wizardUrlHint() const;
    [[nodiscard]] bool wizardSelectiveSyncDefaultNothing() const;
    [[nodiscard]] bool wizardHideExternalStorageConfirmationCheckbox() const;
    [[nodiscard]] bool wizardHideFolderSizeLimitCheckbox() const;
    /// Megabytes above which a newly found remote folder needs the user's confirmation.
    [[nodiscard]] qint64 newBigFolderSizeLimit() const;
    [[nodiscard]] bool enforceVirtualFilesSyncFolder() const;
    [[nodiscard]] bool disableVirtualFilesSyncFolder() const;
    [[nodiscard]] bool displayLegacyImportDialog() const;
    /// Whether the user interface offers virtual files: the best available mode is the native
    /// one, or the settings file enables experimental options. Probes and reads on every call.
    [[nodiscard]] bool showVirtualFilesOption() const;

    // Addresses
    [[nodiscard]] QString helpUrl() const;
    [[nodiscard]] QString conflictHelpUrl() const;
    [[nodiscard]] QString updateCheckUrl() const;

    // Texts
    /// Translated header text of a folder's sync state; empty for a value outside the enumeration.
    [[nodiscard]] QString statusHeaderText(SyncResult::Status status) const;
    [[nodiscard]] QString developerStringInfo() const;
    [[nodiscard]] QString aboutInfo() const;
    [[nodiscard]] QString about() const;
    [[nodiscard]] QString aboutDetails() const;
    /// Source revision, build date and time, and the Qt and TLS library versions in use.
    [[nodiscard]] QString gitSHA1() const;
    /// The text printed for --version.
    [[nodiscard]] QString versionSwitchOutput() const;

    // Run-time switches
    [[nodiscard]] QString overrideServerUrl() const;
    /// Whether the override address is a non-empty JSON array of addresses.
    [[nodiscard]] bool multipleOverrideServers() const;
    [[nodiscard]] bool forceOverrideServerUrl() const;
    [[nodiscard]] bool isVfsEnabled() const;
    [[nodiscard]] bool startLoginFlowAutomatically() const;
    [[nodiscard]] bool systrayUseMonoIcons() const;
    /// Always emits systrayUseMonoIconsChanged, also when the value does not change.
    void setSystrayUseMonoIcons(bool mono);

    // Image paths and URLs
    [[nodiscard]] QString systrayIconFlavor(bool mono) const;
    /// Resource path of a named image. The icon set is SVG, so the size does not enter the path.
    [[nodiscard]] QString themeImagePath(const QString &name, int size = -1, bool sysTray = false) const;
    [[nodiscard]] QUrl stateOnlineImageSource() const;
    [[nodiscard]] QUrl stateOfflineImageSource() const;
    [[nodiscard]] QUrl statusOnlineImageSource() const;
    [[nodiscard]] QUrl statusDoNotDisturbImageSource() const;
    [[nodiscard]] QUrl statusAwayImageSource() const;
    [[nodiscard]] QUrl statusBusyImageSource() const;
    [[nodiscard]] QUrl statusInvisibleImageSource() const;
    [[nodiscard]] QUrl syncStatusOk() const;
    [[nodiscard]] QUrl syncStatusError() const;
    [[nodiscard]] QUrl syncStatusRunning() const;
    [[nodiscard]] QUrl syncStatusPause() const;
    [[nodiscard]] QUrl syncStatusWarning() const;
    [[nodiscard]] QUrl folderOffline() const;
    [[nodiscard]] QUrl offline() const;
    [[nodiscard]] QUrl ok() const;
    [[nodiscard]] QUrl error() const;
    [[nodiscard]] QUrl sync() const;
    [[nodiscard]] QUrl pause() const;
    [[nodiscard]] QUrl warning() const;

    // Icons
    /// The icon of a name in the colored flavour, or in the tray flavour when `sysTray` is set.
    /// Rendered once per name and flavour and then served from the cache.
    [[nodiscard]] QIcon themeIcon(const QString &name, bool sysTray = false) const;
    [[nodiscard]] QIcon applicationIcon() const;
    [[nodiscard]] QIcon uiThemeIcon(const QString &iconName, bool uiHasDarkBg) const;
    [[nodiscard]] QIcon syncStateIcon(SyncResult::Status status, bool sysTray = false) const;
    [[nodiscard]] QIcon folderStateIcon(SyncResult::Status status) const;
    [[nodiscard]] QIcon folderOfflineIcon(bool sysTray = false) const;
    [[nodiscard]] bool monoIconsAvailable() const;
    /// The wizard image of a media slot: a pixmap, the slot's name when the file cannot be
    /// loaded, or an invalid variant when there is no such file.
    QVariant customMedia(CustomMediaType type);

    // High-DPI images
    static bool isHidpi(QPaintDevice *dev = nullptr);
    /// The "@2x" variant of the file on a high-DPI device when it exists, else the name itself.
    static QString hidpiFileName(const QString &fileName, QPaintDevice *dev = nullptr);
    /// The named monochrome image that suits the background colour, in its high-DPI variant.
    static QString hidpiFileName(const QString &iconName, const QColor &backgroundColor, QPaintDevice *dev = nullptr);

    // Wizard images and colours
    [[nodiscard]] QColor wizardHeaderTitleColor() const;
    [[nodiscard]] QColor wizardHeaderBackgroundColor() const;
    static QColor defaultColor();
    [[nodiscard]] QPixmap wizardApplicationLogo() const;
    [[nodiscard]] QPixmap wizardHeaderLogo() const;
    [[nodiscard]] QPixmap wizardHeaderBanner() const;

    // Colour helpers
    /// 1 minus the luma of the colour (0 for white, 1 for black).
    Q_INVOKABLE static double getColorDarkness(const QColor &color);
    Q_INVOKABLE static bool isDarkColor(const QColor &color);
    static QColor getBackgroundAwareLinkColor(const QColor &backgroundColor);
    static QColor getBackgroundAwareLinkColor();
    /// Gives every link opening of the rich text the colour `color`.
    static void replaceLinkColorString(QString &linkString, const QColor &color);
    static void replaceLinkColorStringBackgroundAware(QString &linkString, const QColor &backgroundColor);
    static void replaceLinkColorStringBackgroundAware(QString &linkString);
    /// An icon of the SVG that stays visible on the palette's base and highlight colours.
    static QIcon createColorAwareIcon(const QString &name, const QPalette &palette, const QSize &size);
    static QIcon createColorAwareIcon(const QString &name, const QSize &size);
    static QPixmap createColorAwarePixmap(const QString &name, const QPalette &palette);
    static QPixmap createColorAwarePixmap(const QString &name);

    // Dark mode and palette
    [[nodiscard]] bool darkMode() const;
    /// Makes darkModeChanged follow the application's appearance; repeated calls add nothing.
    void connectToPaletteSignal() const;
    [[nodiscard]] QVariantMap systemPalette() const;

public Q_SLOTS:
    void setOverrideServerUrl(const QString &overrideServerUrl);
    void setForceOverrideServerUrl(bool forceOverride);
    void setVfsEnabled(bool enabled);
    void setStartLoginFlowAutomatically(bool startLoginFlowAuto);
    /// Keeps the light-mode window text colour after the system changed the palette.
    void systemPaletteHasChanged();

Q_SIGNALS:
    void systrayUseMonoIconsChanged(bool mono);
    void systemPaletteChanged(const QPalette &palette);
    void darkModeChanged();
    void overrideServerUrlChanged();
    void forceOverrideServerUrlChanged();
    void vfsEnabledChanged();
    void startLoginFlowAutomaticallyChanged();

protected:
    Theme();

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateMultipleOverrideServers();
    [[nodiscard]] QUrl themeImageUrl(const QString &name, int size = -1) const;

    static Theme *_instance;

    bool _mono = false;
    QString _overrideServerUrl;
    bool _forceOverrideServerUrl = false;
    bool _multipleOverrideServers = false;
    bool _isVfsEnabled = false;
    bool _startLoginFlowAutomatically = false;
    mutable QHash<QString, QIcon> _iconCache;
    // The appearance at the last palette change, so that darkModeChanged marks real switches.
    bool _darkMode = false;
};

} // namespace Qiv
