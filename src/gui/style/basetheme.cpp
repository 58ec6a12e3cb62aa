/*
 * Supplies the icon paths, colors and font settings of the user interface through one shared
 * object, which is created as a PalvorTheme on first use. Icon getters join a base path, the icon
 * folder, a subfolder and a file name in iconPath, and the requested type decides between a QML
 * URL and a resource path. Most color getters hand a light and a dark value to byMode, which asks
 * Theme for the current mode at every call. Nothing is cached, so a change of mode only has to be
 * announced for users to read the values again.
 */
#include "style/basetheme.h"

#include "config/theme.h"
#include "style/palvortheme.h"

namespace Qiv {

namespace {
// The two values of an icon getter's `type` that the getters without one use.
const QString qmlForm = QStringLiteral("qml");
// iconBasePath compares with "qml" only, so any other text would select the resource path just as
// well.
const QString resourceForm;
} // namespace

// Ends with a slash because the parts of a path are joined without separators.
const QString BaseTheme::_yubFolder = QStringLiteral("yub/");

// The static local is initialized once, on the first call, even if several threads arrive
// together. The object is never deleted, so it stays usable during shutdown. The PalvorTheme
// constructor must not call this function, as the initialization would then enter itself.
BaseTheme *BaseTheme::instance()
{
    static BaseTheme *const provider = new PalvorTheme;
    return provider;
}

// Passes a change of mode on to the users of this object. They have to read the colors again,
// since a string they fetched earlier keeps its old value.
BaseTheme::BaseTheme()
{
    connect(Theme::instance(), &Theme::darkModeChanged, this, &BaseTheme::themeColorsChanged);
}

// Reads the mode at the time of the call; only the chosen literal is turned into a QString.
QString BaseTheme::byMode(QLatin1String light, QLatin1String dark)
{
    return Theme::instance()->darkMode() ? QString(dark) : QString(light);
}

QString BaseTheme::iconPath(const QString &type, QLatin1String fileName) const
{
    return iconBasePath(type) + _yubFolder + iconSubfolder() + fileName;
}

// QML loads images by URL and needs the qrc scheme, while Qt's file and icon classes take the ":/"
// form. The comparison is case-sensitive, and every type but "qml" gets the second form.
QString BaseTheme::iconBasePath(const QString &type) const
{
    return type == QLatin1String("qml") ? QStringLiteral("qrc:///client/theme/") : QStringLiteral(":/client/theme/");
}

// Empty here, so icons lie directly in the icon folder. A value that is not empty has to end with
// a slash, since both iconPath and coloredIcon append the file name straight after it.
QString BaseTheme::iconSubfolder() const
{
    return {};
}

QString BaseTheme::coloredIcon(const QString &fileName, const QString &color) const
{
    return QLatin1String("image://svgimage-custom-color/") + _yubFolder + iconSubfolder() + fileName + u'/' + color;
}

// Getters with a type parameter serve both QML and C++ code; those without one are fixed to a
// single form.
QString BaseTheme::avatarIcon(const QString &type) const
{
    return iconPath(type, QLatin1String("yub-settingsAvatar.svg"));
}

QString BaseTheme::avatarRoundIcon() const
{
    return iconPath(resourceForm, QLatin1String("yub-settingsAvatarRound.svg"));
}

QString BaseTheme::folderIcon(const QString &type) const
{
    return iconPath(type, QLatin1String("yub-folderIcon.svg"));
}

QString BaseTheme::syncArrowsIcon() const
{
    return iconPath(resourceForm, QLatin1String("yub-syncArrows.svg"));
}

QString BaseTheme::questionMarkIcon() const
{
    return iconPath(resourceForm, QLatin1String("yub-questionmark.svg"));
}

QString BaseTheme::addLiveBackupIcon() const
{
    return iconPath(resourceForm, QLatin1String("yub-addlivebackup.svg"));
}

QString BaseTheme::websiteIcon(const QString &type) const
{
    return iconPath(type, QLatin1String("yub-website.svg"));
}

QString BaseTheme::moreIcon() const
{
    return iconPath(qmlForm, QLatin1String("yub-more.svg"));
}

QString BaseTheme::moreHoverIcon() const
{
    return iconPath(qmlForm, QLatin1String("yub-more-hover.svg"));
}

// The dark and the light plus are separate getters that do not look at the mode, so the caller
// picks the one that suits its background.
QString BaseTheme::plusIcon(const QString &type) const
{
    return iconPath(type, QLatin1String("yub-darkPlus.svg"));
}

QString BaseTheme::lightPlusIcon() const
{
    return iconPath(qmlForm, QLatin1String("yub-lightPlus.svg"));
}

QString BaseTheme::quitIcon() const
{
    return iconPath(qmlForm, QLatin1String("yub-accountQuit.svg"));
}

QString BaseTheme::resumeIcon() const
{
    return iconPath(qmlForm, QLatin1String("yub-accountResume.svg"));
}

QString BaseTheme::pauseIcon() const
{
    return iconPath(qmlForm, QLatin1String("yub-accountPause.svg"));
}

QString BaseTheme::settingsIcon(const QString &type) const
{
    return iconPath(type, QLatin1String("yub-settings.svg"));
}

QString BaseTheme::logoutIcon() const
{
    return iconPath(qmlForm, QLatin1String("yub-accountLogout.svg"));
}

// Makes no difference between the modes: it returns the same logo as the plain getter.
QString BaseTheme::yubHeaderLogoIconThemed() const
{
    return yubHeaderLogoIcon();
}

QString BaseTheme::deleteIcon() const
{
    return iconPath(qmlForm, QLatin1String("yub-accountDelete.svg"));
}

QString BaseTheme::infoIcon() const
{
    return iconPath(qmlForm, QLatin1String("yub-info.svg"));
}

QString BaseTheme::clipboardIcon() const
{
    return iconPath(qmlForm, QLatin1String("yub-clipboard.svg"));
}

QString BaseTheme::lightClipboardIcon() const
{
    return iconPath(qmlForm, QLatin1String("yub-lightClipboard.svg"));
}

// Writes the path out instead of calling coloredIcon, so a change to the icon folder or subfolder
// does not reach it. In light mode the result ends in "yub-clipboard.svg/#001B41".
QString BaseTheme::clipboardIconColored() const
{
    return QLatin1String("image://svgimage-custom-color/yub/yub-clipboard.svg/")
        + byMode(QLatin1String("#001B41"), QLatin1String("#FFFFFF"));
}

QString BaseTheme::chevronIcon() const
{
    return iconPath(qmlForm, QLatin1String("yub-chevron.svg"));
}

QString BaseTheme::syncSuccessIcon(const QString &type) const
{
    return iconPath(type, QLatin1String("yub-syncstate-success.svg"));
}

QString BaseTheme::syncErrorIcon(const QString &type) const
{
    return iconPath(type, QLatin1String("yub-syncstate-error.svg"));
}

QString BaseTheme::syncPausedIcon(const QString &type) const
{
    return iconPath(type, QLatin1String("yub-syncstate-paused.svg"));
}

QString BaseTheme::syncWarningIcon(const QString &type) const
{
    return iconPath(type, QLatin1String("yub-syncstate-warning.svg"));
}

QString BaseTheme::syncingIcon(const QString &type) const
{
    return iconPath(type, QLatin1String("yub-syncstate-syncing.svg"));
}

// The file name starts with "yub-state", unlike the "yub-syncstate" of its siblings.
QString BaseTheme::syncOfflineIcon(const QString &type) const
{
    return iconPath(type, QLatin1String("yub-state-offline.svg"));
}

QString BaseTheme::snackbarErrorIcon() const
{
    return iconPath(qmlForm, QLatin1String("yub-snackbar-error.svg"));
}

QString BaseTheme::activityIcon() const
{
    return iconPath(qmlForm, QLatin1String("yub-activity.svg"));
}

QString BaseTheme::fontFamily() const
{
    return QStringLiteral("Open Sans");
}

// A plain number of pixels, used by font(); the Px variant derives its text from it, so the two
// cannot drift apart.
int BaseTheme::fontSizeMedium() const
{
    return 16;
}

// Adds the unit that style sheets need: 16 becomes "16px".
QString BaseTheme::fontSizeMediumPx() const
{
    return QString::number(fontSizeMedium()) + QLatin1String("px");
}

int BaseTheme::fontSizeLarge() const
{
    return 20;
}

QString BaseTheme::fontSizeLargePx() const
{
    return QString::number(fontSizeLarge()) + QLatin1String("px");
}

int BaseTheme::fontSizeXLarge() const
{
    return 24;
}

QString BaseTheme::fontSizeXLargePx() const
{
    return QString::number(fontSizeXLarge()) + QLatin1String("px");
}

// The normal weight on the CSS scale, so the number also fits a style sheet. font() casts it,
// which relies on QFont::Weight using the same scale.
int BaseTheme::fontWeight() const
{
    return 400;
}

// Sets the size in pixels, not points, so that widgets match text styled with the Px getters.
QFont BaseTheme::font() const
{
    QFont font(fontFamily());
    font.setPixelSize(fontSizeMedium());
    font.setWeight(static_cast<QFont::Weight>(fontWeight()));
    return font;
}

QString BaseTheme::fontColor() const
{
    return byMode(QLatin1String("#000000"), QLatin1String("#D6E4F5"));
}

QString BaseTheme::headingFontColor() const
{
    return byMode(QLatin1String("#104996"), QLatin1String("#5FA8E0"));
}

QString BaseTheme::hintFontColor() const
{
    return byMode(QLatin1String("#97A3B4"), QLatin1String("#A8B4C6"));
}

QString BaseTheme::secondaryFontColor() const
{
    return byMode(QLatin1String("#616161"), QLatin1String("#D6D6D6"));
}

QString BaseTheme::trayFontColor() const
{
    return byMode(QLatin1String("#001B41"), QLatin1String("#D6E4F5"));
}

QString BaseTheme::trayBorderColor() const
{
    return byMode(QLatin1String("#D7D7D7"), QLatin1String("#3A3D42"));
}

// The same in both modes, so it has to stay visible on the light and on the dark tray background.
QString BaseTheme::trayInputFieldBorderColor() const
{
    return QStringLiteral("#718095");
}

// The arg overload with several strings replaces all places in one pass, so a "%1" inside a value
// is not replaced again. All four parameters are strings, so swapped arguments would compile. The
// size must carry its unit, as in "16px", and the trailing "; " lets the caller append more
// declarations.
QString BaseTheme::fontStyleSheet(
    const QString &family, const QString &size, const QString &weight, const QString &color) const
{
    return QStringLiteral("font-family: %1; font-size: %2; font-weight: %3; color: %4; ")
        .arg(family, size, weight, color);
}

QString BaseTheme::linkColor() const
{
    return byMode(QLatin1String("#02306A"), QLatin1String("#5FA8E0"));
}

// In light mode the button darkens from normal over hovered to pressed; in dark mode it gets
// lighter when hovered (#4B7CC4) and darker when pressed (#2A4D82).
QString BaseTheme::primaryButtonColor() const
{
    return byMode(QLatin1String("#0F6CBD"), QLatin1String("#3D6BB0"));
}

QString BaseTheme::secondaryButtonColor() const
{
    return byMode(QLatin1String("#FFFFFF"), QLatin1String("#2A2E35"));
}

// In dark mode this equals the primary button color, so the outline of a control matches the
// filled buttons.
QString BaseTheme::controlBorderColor() const
{
    return byMode(QLatin1String("#D1D1D1"), QLatin1String("#3D6BB0"));
}

QString BaseTheme::disabledButtonColor() const
{
    return byMode(QLatin1String("#F0F0F0"), QLatin1String("#33363C"));
}

QString BaseTheme::primaryButtonHoveredColor() const
{
    return byMode(QLatin1String("#115EA3"), QLatin1String("#4B7CC4"));
}

QString BaseTheme::secondaryButtonHoveredColor() const
{
    return byMode(QLatin1String("#F5F5F5"), QLatin1String("#343841"));
}

QString BaseTheme::primaryButtonPressedColor() const
{
    return byMode(QLatin1String("#0C3B5E"), QLatin1String("#2A4D82"));
}

QString BaseTheme::secondaryButtonPressedColor() const
{
    return byMode(QLatin1String("#E0E0E0"), QLatin1String("#3D424D"));
}

// Black on light and white on dark give the strongest contrast, so keyboard focus stays visible.
QString BaseTheme::primaryButtonFocusBorderColor() const
{
    return byMode(QLatin1String("#000000"), QLatin1String("#FFFFFF"));
}

QString BaseTheme::secondaryButtonFocusBorderColor() const
{
    return byMode(QLatin1String("#000000"), QLatin1String("#FFFFFF"));
}

QString BaseTheme::disabledButtonTextColor() const
{
    return byMode(QLatin1String("#BDBDBD"), QLatin1String("#5A5D63"));
}

// Equal to pillButtonBorderColor in both modes, so a pill filled with it shows no separate
// outline. Change the two together to keep that.
QString BaseTheme::pillButtonPrimaryColor() const
{
    return byMode(QLatin1String("#0B2A63"), QLatin1String("#3D6BB0"));
}

QString BaseTheme::pillButtonSecondaryColor() const
{
    return byMode(QLatin1String("#FFFFFF"), QLatin1String("#2A2E35"));
}

QString BaseTheme::pillButtonBorderColor() const
{
    return byMode(QLatin1String("#0B2A63"), QLatin1String("#3D6BB0"));
}

// A color name, not a hex value: code that takes the string apart as #RRGGBB cannot handle it.
QString BaseTheme::clipboardBackgroundColor() const
{
    return QStringLiteral("transparent");
}

QString BaseTheme::dialogBackgroundColor() const
{
    return byMode(QLatin1String("#FFFFFF"), QLatin1String("#1E2126"));
}

QString BaseTheme::checkboxCheckmarkColor() const
{
    return QStringLiteral("#FFFFFF");
}

QString BaseTheme::trayBackgroundColor() const
{
    // Matches dialogBackgroundColor in both modes; changing just one makes tray and dialogs
    // differ.
    return byMode(QLatin1String("#FFFFFF"), QLatin1String("#1E2126"));
}

QString BaseTheme::borderColor() const
{
    return byMode(QLatin1String("#2E4360"), QLatin1String("#5B7699"));
}

QString BaseTheme::menuItemTextColor() const
{
    return byMode(QLatin1String("#001B41"), QLatin1String("#D6E4F5"));
}

// Same as the normal menu text, so a pressed item does not stand out by its text color.
QString BaseTheme::menuItemPressedTextColor() const
{
    return byMode(QLatin1String("#001B41"), QLatin1String("#D6E4F5"));
}

QString BaseTheme::iconDarkColor() const
{
    return byMode(QLatin1String("#001B41"), QLatin1String("#D6E4F5"));
}

// Shares its values with headerBannerColor and menuItemPressedColor, so a selected item and a
// pressed one have the same background color.
QString BaseTheme::menuItemSelectedColor() const
{
    return byMode(QLatin1String("#F4F7FA"), QLatin1String("#333844"));
}

QString BaseTheme::headerBannerColor() const
{
    return byMode(QLatin1String("#F4F7FA"), QLatin1String("#333844"));
}

QString BaseTheme::menuItemPressedColor() const
{
    return byMode(QLatin1String("#F4F7FA"), QLatin1String("#333844"));
}

QString BaseTheme::buttonIconColor() const
{
    return byMode(QLatin1String("#1474C4"), QLatin1String("#5FA8E0"));
}

QString BaseTheme::buttonPressedColor() const
{
    return byMode(QLatin1String("#0B2A63"), QLatin1String("#123B85"));
}

// Equal to buttonIconColor in both modes, so an icon in that color would vanish on a background in
// this one.
QString BaseTheme::buttonHoveredColor() const
{
    return byMode(QLatin1String("#1474C4"), QLatin1String("#5FA8E0"));
}

QString BaseTheme::toolButtonHoveredColor() const
{
    return byMode(QLatin1String("#DBEDF8"), QLatin1String("#233240"));
}

QString BaseTheme::toolButtonPressedColor() const
{
    return byMode(QLatin1String("#95CAEB"), QLatin1String("#2C4A63"));
}

QString BaseTheme::errorSurfaceColor() const
{
    return byMode(QLatin1String("#EEACB2"), QLatin1String("#B25C63"));
}

QString BaseTheme::trayErrorBorderColor() const
{
    return byMode(QLatin1String("#F50C00"), QLatin1String("#FF6B61"));
}

// Stronger than the border color against the tray background: darker in light mode (#C80A00 to
// #F50C00), lighter in dark mode (#FF8A80 to #FF6B61).
QString BaseTheme::trayErrorTextColor() const
{
    return byMode(QLatin1String("#C80A00"), QLatin1String("#FF8A80"));
}

QString BaseTheme::warningSurfaceColor() const
{
    return byMode(QLatin1String("#F4BFAB"), QLatin1String("#C98F5E"));
}

QString BaseTheme::successSurfaceColor() const
{
    return byMode(QLatin1String("#9FD89F"), QLatin1String("#5FA86A"));
}

QString BaseTheme::infoSurfaceColor() const
{
    return byMode(QLatin1String("#11C7E6"), QLatin1String("#4DD9F0"));
}

// The light value is in lower case, which a color parser accepts but a case-sensitive text
// comparison with "#E5F3FF" does not.
QString BaseTheme::itemViewHoverColor() const
{
    return byMode(QLatin1String("#e5f3ff"), QLatin1String("#242A33"));
}

} // namespace Qiv

#include "moc_basetheme.cpp"
