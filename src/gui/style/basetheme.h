#pragma once

#include <QFont>
#include <QObject>
#include <QString>

namespace Qiv {

namespace ButtonStyleEnums {
Q_NAMESPACE

/// The push-button look a widget asks the vendor widget style for, through its dynamic property
/// "buttonStyle". The numbers are the values such a property may hold.
enum class ButtonStyleName {
    Primary = 0,
    Secondary = 1,
    MoreOptions = 2,
};
Q_ENUM_NS(ButtonStyleName)

} // namespace ButtonStyleEnums

// The enclosing namespace already carries the low-level library's meta-object; the enumeration
// gets one of its own and is known to the meta-type system also as "Qiv::ButtonStyleName".
using ButtonStyleName = ButtonStyleEnums::ButtonStyleName;

/// The vendor look of the desktop program: every colour of the vendor palette in a light and a dark
/// variant, the location of every vendor icon, the application font and a few style helpers.
///
/// Widget code calls the getters directly; QML reads the same object as the singleton WLTheme (only
/// the style singleton does). Each colour getter decides between its light and dark text at the
/// moment of the call, from Theme::darkMode(), and returns the text exactly as listed ("#" and six
/// hexadecimal digits in their letter case, or "transparent"): callers build style sheets from it.
/// Nothing is cached, so a getter called after themeColorsChanged() returns the other variant.
///
/// Icon getters that take a `type` return the QML form "qrc:///client/theme/..." for exactly "qml"
/// (case-sensitive) and the resource form ":/client/theme/..." for anything else.
///
/// The class is abstract (the header logo belongs to a vendor); instance() is the one provider of
/// the process, a PalvorTheme. All getters run on the GUI thread.
class BaseTheme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString dialogBackgroundColor READ dialogBackgroundColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString checkboxCheckmarkColor READ checkboxCheckmarkColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString trayFontColor READ trayFontColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString trayBorderColor READ trayBorderColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString trayInputFieldBorderColor READ trayInputFieldBorderColor CONSTANT)
    Q_PROPERTY(QString trayBackgroundColor READ trayBackgroundColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString iconDarkColor READ iconDarkColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString headerBannerColor READ headerBannerColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString buttonIconColor READ buttonIconColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString buttonHoveredColor READ buttonHoveredColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString buttonPressedColor READ buttonPressedColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString toolButtonHoveredColor READ toolButtonHoveredColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString toolButtonPressedColor READ toolButtonPressedColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString pillButtonPrimaryColor READ pillButtonPrimaryColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString pillButtonSecondaryColor READ pillButtonSecondaryColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString pillButtonBorderColor READ pillButtonBorderColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString clipboardBackgroundColor READ clipboardBackgroundColor CONSTANT)
    Q_PROPERTY(QString trayErrorBorderColor READ trayErrorBorderColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString trayErrorTextColor READ trayErrorTextColor NOTIFY themeColorsChanged)
    Q_PROPERTY(QString yubHeaderLogoIcon READ yubHeaderLogoIcon CONSTANT)
    Q_PROPERTY(QString yubHeaderLogoIconThemed READ yubHeaderLogoIconThemed NOTIFY themeColorsChanged)
    Q_PROPERTY(QString websiteIcon READ websiteIcon CONSTANT)
    Q_PROPERTY(QString folderIcon READ folderIcon CONSTANT)
    Q_PROPERTY(QString moreIcon READ moreIcon CONSTANT)
    Q_PROPERTY(QString moreHoverIcon READ moreHoverIcon CONSTANT)
    Q_PROPERTY(QString avatarIcon READ avatarIcon CONSTANT)
    Q_PROPERTY(QString plusIcon READ plusIcon CONSTANT)
    Q_PROPERTY(QString lightPlusIcon READ lightPlusIcon CONSTANT)
    Q_PROPERTY(QString quitIcon READ quitIcon CONSTANT)
    Q_PROPERTY(QString resumeIcon READ resumeIcon CONSTANT)
    Q_PROPERTY(QString pauseIcon READ pauseIcon CONSTANT)
    Q_PROPERTY(QString settingsIcon READ settingsIcon CONSTANT)
    Q_PROPERTY(QString logoutIcon READ logoutIcon CONSTANT)
    Q_PROPERTY(QString deleteIcon READ deleteIcon CONSTANT)
    Q_PROPERTY(QString clipboardIcon READ clipboardIcon CONSTANT)
    Q_PROPERTY(QString lightClipboardIcon READ lightClipboardIcon CONSTANT)
    Q_PROPERTY(QString clipboardIconColored READ clipboardIconColored NOTIFY themeColorsChanged)
    Q_PROPERTY(QString chevronIcon READ chevronIcon CONSTANT)
    Q_PROPERTY(QString syncSuccessIcon READ syncSuccessIcon CONSTANT)
    Q_PROPERTY(QString syncErrorIcon READ syncErrorIcon CONSTANT)
    Q_PROPERTY(QString syncOfflineIcon READ syncOfflineIcon CONSTANT)
    Q_PROPERTY(QString snackbarErrorIcon READ snackbarErrorIcon CONSTANT)
    Q_PROPERTY(QString activityIcon READ activityIcon CONSTANT)

public:
    /// The process-wide provider (a PalvorTheme), created on first use and never deleted.
    static BaseTheme *instance();

    /// Connects themeColorsChanged() to Theme::darkModeChanged(), creating the application theme
    /// when it does not exist yet.
    BaseTheme();

    /// The vendor icon folder below the theme resource root: "yub/".
    static const QString _yubFolder;

    // Icons
    [[nodiscard]] virtual QString iconBasePath(const QString &type) const;
    /// A folder below the vendor icon folder, ending in "/"; empty here.
    [[nodiscard]] virtual QString iconSubfolder() const;
    /// The URL under which the "svgimage-custom-color" image provider paints a vendor icon file in
    /// `color`. Neither argument is checked: the provider parses them.
    Q_INVOKABLE [[nodiscard]] virtual QString coloredIcon(const QString &fileName, const QString &color) const;
    [[nodiscard]] virtual QString avatarIcon(const QString &type = QStringLiteral("qml")) const;
    [[nodiscard]] virtual QString avatarRoundIcon() const;
    [[nodiscard]] virtual QString folderIcon(const QString &type = QStringLiteral("qml")) const;
    [[nodiscard]] virtual QString syncArrowsIcon() const;
    [[nodiscard]] virtual QString questionMarkIcon() const;
    [[nodiscard]] virtual QString addLiveBackupIcon() const;
    [[nodiscard]] virtual QString websiteIcon(const QString &type = QStringLiteral("qml")) const;
    [[nodiscard]] virtual QString moreIcon() const;
    [[nodiscard]] virtual QString moreHoverIcon() const;
    [[nodiscard]] virtual QString plusIcon(const QString &type = QStringLiteral("qml")) const;
    [[nodiscard]] virtual QString lightPlusIcon() const;
    [[nodiscard]] virtual QString quitIcon() const;
    [[nodiscard]] virtual QString resumeIcon() const;
    [[nodiscard]] virtual QString pauseIcon() const;
    [[nodiscard]] virtual QString settingsIcon(const QString &type = QStringLiteral("qml")) const;
    [[nodiscard]] virtual QString logoutIcon() const;
    [[nodiscard]] virtual QString yubHeaderLogoIcon() const = 0;
    /// The header logo that suits the current mode.
    [[nodiscard]] virtual QString yubHeaderLogoIconThemed() const;
    [[nodiscard]] virtual QString deleteIcon() const;
    [[nodiscard]] virtual QString infoIcon() const;
    [[nodiscard]] virtual QString clipboardIcon() const;
    [[nodiscard]] virtual QString lightClipboardIcon() const;
    /// The clipboard icon through the recolouring image provider, white in dark mode.
    [[nodiscard]] virtual QString clipboardIconColored() const;
    [[nodiscard]] virtual QString chevronIcon() const;
    [[nodiscard]] virtual QString syncSuccessIcon(const QString &type = QStringLiteral("qml")) const;
    [[nodiscard]] virtual QString syncErrorIcon(const QString &type = QStringLiteral("qml")) const;
    [[nodiscard]] virtual QString syncPausedIcon(const QString &type) const;
    [[nodiscard]] virtual QString syncWarningIcon(const QString &type) const;
    [[nodiscard]] virtual QString syncingIcon(const QString &type) const;
    [[nodiscard]] virtual QString syncOfflineIcon(const QString &type = QStringLiteral("qml")) const;
    [[nodiscard]] virtual QString snackbarErrorIcon() const;
    [[nodiscard]] virtual QString activityIcon() const;

    // Sizes and fonts: integers are pixel sizes or weights, texts ending in "px" CSS lengths.
    [[nodiscard]] virtual QString fontFamily() const;
    [[nodiscard]] virtual int fontSizeMedium() const;
    [[nodiscard]] virtual QString fontSizeMediumPx() const;
    [[nodiscard]] virtual int fontSizeLarge() const;
    [[nodiscard]] virtual QString fontSizeLargePx() const;
    [[nodiscard]] virtual int fontSizeXLarge() const;
    [[nodiscard]] virtual QString fontSizeXLargePx() const;
    [[nodiscard]] virtual int fontWeight() const;
    /// The application font: fontFamily() at the pixel size fontSizeMedium() and weight fontWeight().
    [[nodiscard]] virtual QFont font() const;

    // Colours
    [[nodiscard]] virtual QString fontColor() const;
    [[nodiscard]] virtual QString headingFontColor() const;
    [[nodiscard]] virtual QString hintFontColor() const;
    [[nodiscard]] virtual QString secondaryFontColor() const;
    [[nodiscard]] virtual QString trayFontColor() const;
    [[nodiscard]] virtual QString trayBorderColor() const;
    [[nodiscard]] virtual QString trayInputFieldBorderColor() const;
    /// "font-family: <family>; font-size: <size>; font-weight: <weight>; color: <color>; ", the four
    /// texts put in place in one pass (a "%" inside one of them stays as it is).
    [[nodiscard]] virtual QString fontStyleSheet(
        const QString &family, const QString &size, const QString &weight, const QString &color) const;
    [[nodiscard]] virtual QString linkColor() const;
    [[nodiscard]] virtual QString primaryButtonColor() const;
    [[nodiscard]] virtual QString secondaryButtonColor() const;
    [[nodiscard]] virtual QString controlBorderColor() const;
    [[nodiscard]] virtual QString disabledButtonColor() const;
    [[nodiscard]] virtual QString primaryButtonHoveredColor() const;
    [[nodiscard]] virtual QString secondaryButtonHoveredColor() const;
    [[nodiscard]] virtual QString primaryButtonPressedColor() const;
    [[nodiscard]] virtual QString secondaryButtonPressedColor() const;
    [[nodiscard]] virtual QString primaryButtonFocusBorderColor() const;
    [[nodiscard]] virtual QString secondaryButtonFocusBorderColor() const;
    [[nodiscard]] virtual QString disabledButtonTextColor() const;
    [[nodiscard]] virtual QString pillButtonPrimaryColor() const;
    [[nodiscard]] virtual QString pillButtonSecondaryColor() const;
    [[nodiscard]] virtual QString pillButtonBorderColor() const;
    [[nodiscard]] virtual QString clipboardBackgroundColor() const;
    [[nodiscard]] virtual QString dialogBackgroundColor() const;
    [[nodiscard]] virtual QString checkboxCheckmarkColor() const;
    [[nodiscard]] virtual QString trayBackgroundColor() const;
    [[nodiscard]] virtual QString borderColor() const;
    [[nodiscard]] virtual QString menuItemTextColor() const;
    [[nodiscard]] virtual QString menuItemPressedTextColor() const;
    [[nodiscard]] virtual QString iconDarkColor() const;
    [[nodiscard]] virtual QString menuItemSelectedColor() const;
    [[nodiscard]] virtual QString headerBannerColor() const;
    [[nodiscard]] virtual QString menuItemPressedColor() const;
    [[nodiscard]] virtual QString buttonIconColor() const;
    [[nodiscard]] virtual QString buttonPressedColor() const;
    [[nodiscard]] virtual QString buttonHoveredColor() const;
    [[nodiscard]] virtual QString toolButtonHoveredColor() const;
    [[nodiscard]] virtual QString toolButtonPressedColor() const;
    [[nodiscard]] virtual QString errorSurfaceColor() const;
    [[nodiscard]] virtual QString trayErrorBorderColor() const;
    [[nodiscard]] virtual QString trayErrorTextColor() const;
    [[nodiscard]] virtual QString warningSurfaceColor() const;
    [[nodiscard]] virtual QString successSurfaceColor() const;
    [[nodiscard]] virtual QString infoSurfaceColor() const;
    [[nodiscard]] virtual QString itemViewHoverColor() const;

Q_SIGNALS:
    /// Emitted once for every Theme::darkModeChanged(): every notifying property may have changed.
    void themeColorsChanged();

protected:
    /// `dark` in dark mode, else `light`, asked of the application theme at this call.
    [[nodiscard]] static QString byMode(QLatin1String light, QLatin1String dark);
    /// A vendor icon file below the vendor folder, in the form `type` selects.
    [[nodiscard]] QString iconPath(const QString &type, QLatin1String fileName) const;
};

} // namespace Qiv
