pragma Singleton

import QtQuick
import com.merrixdesk.desktopclient

// Sizes, spacings, radii, timings, font sizes and colours of every view of the tray window. The only
// QML source that reads the style provider (WLTheme); other files only read these properties.
// A pair "dark : light" follows Theme.darkMode.
QtObject {
    id: style

    // Sizes written v(n) grow with the default font's pixel size, at most to twice their value.
    function variableSize(size) {
        return Math.round(size * (1 + Math.min(pixelSize / 100, 1)))
    }

    // The same colour without transparency (palette colours of some platforms carry some).
    function colorWithoutTransparency(color) {
        return Qt.rgba(color.r, color.g, color.b, 1)
    }

    // A mode-aware colour turned into a translucent fill.
    function tintedFill(color, alpha) {
        return Qt.rgba(color.r, color.g, color.b, alpha)
    }

    // Mode and links
    readonly property bool darkMode: Theme.darkMode
    readonly property var fontMetrics: FontMetrics {}
    readonly property int pixelSize: fontMetrics.font.pixelSize
    // The colour emoji font the package depends on, for a text of emoji alone: the desktop may give
    // the program a font of its own, whose monochrome outlines of emoji would come first.
    readonly property string emojiFontFamily: "Noto Color Emoji"
    readonly property url stateOnlineImageSource: Theme.stateOnlineImageSource
    readonly property url stateOfflineImageSource: Theme.stateOfflineImageSource

    // Derived colours
    readonly property color kuvBlue: Theme.wizardHeaderBackgroundColor
    readonly property color kuvTextColor: yubTrayFontColor
    readonly property color kuvSecondaryTextColor: yubTrayFontColor
    readonly property color currentUserHeaderTextColor: yubTrayFontColor
    readonly property color kuvTextBrightColor: "white"
    readonly property color backgroundColor: darkMode ? "#1E2126" : "#FFFFFF"
    readonly property color lightHover: darkMode ? Qt.lighter(backgroundColor, 2) : Qt.darker(backgroundColor, 1.05)
    readonly property color darkerHover: darkMode ? Qt.lighter(backgroundColor, 2.35) : Qt.darker(backgroundColor, 1.25)
    readonly property color menuBorder: darkMode ? Qt.lighter(backgroundColor, 2.5) : Qt.darker(backgroundColor, 1.5)
    readonly property color buttonBackgroundColor: WLTheme.pillButtonSecondaryColor
    readonly property color positiveColor: Qt.rgba(0.38, 0.74, 0.38, 1)
    readonly property color accentColor: UserModel.currentUser ? UserModel.currentUser.accentColor : kuvBlue
    readonly property color currentUserHeaderColor: UserModel.currentUser ? UserModel.currentUser.headerColor : kuvBlue
    readonly property color adjustedCurrentUserHeaderColor: darkMode ? Qt.lighter(currentUserHeaderColor, 2)
                                                                     : Qt.darker(currentUserHeaderColor, 1.5)
    readonly property color errorBoxBackgroundColor: Qt.rgba(0.89, 0.18, 0.18, 1)
    readonly property int errorBoxStripeWidth: 4

    // Font sizes
    readonly property int topLinePixelSize: pixelSize
    readonly property int subLinePixelSize: topLinePixelSize - 2
    readonly property real defaultFontPtSize: fontMetrics.font.pointSize
    readonly property int unifiedSearchResultTitleFontSize: topLinePixelSize
    readonly property int unifiedSearchResultSublineFontSize: subLinePixelSize
    readonly property int unifiedSearchPlaceholderViewTitleFontPixelSize: pixelSize * 1.25
    readonly property int unifiedSearchPlaceholderViewSublineFontPixelSize: subLinePixelSize * 1.25
    readonly property int bigFontPixelSizeResolveConflictsDialog: 20
    readonly property int fontPixelSizeResolveConflictsDialog: 15

    // Tray window and accounts
    readonly property int trayWindowWidth: variableSize(400)
    readonly property int trayWindowHeight: variableSize(510)
    readonly property int trayWindowRadius: 10
    readonly property int trayWindowBorderWidth: variableSize(1)
    readonly property int trayWindowHeaderHeight: variableSize(50)
    readonly property int trayHorizontalMargin: 10
    readonly property int standardSpacing: trayHorizontalMargin
    readonly property int smallSpacing: 5
    readonly property int extraSmallSpacing: 2
    readonly property int extraExtraSmallSpacing: 1
    readonly property int trayDrawerMargin: trayWindowHeaderHeight
    readonly property int accountAvatarSize: trayWindowHeaderHeight - 16
    readonly property int trayListItemIconSize: accountAvatarSize
    readonly property int accountAvatarStateIndicatorSize: 16
    readonly property int accountDropDownCaretSize: 10
    readonly property int accountDropDownCaretMargin: 8
    readonly property int currentAccountButtonWidth: 220
    readonly property int currentAccountLabelWidth: 128
    readonly property int accountIconsMenuMargin: 7
    readonly property int accountLabelsSpacing: 4
    readonly property int userStatusEmojiSize: 8
    readonly property int userStatusSpacing: trayHorizontalMargin
    readonly property int userLineSpacing: smallSpacing
    readonly property int filesActionsWidth: 380
    readonly property int filesActionsHeight: 350
    readonly property double trayWindowMenuWidthFactor: 0.5
    readonly property int trayWindowMenuOffsetX: -2
    readonly property int trayWindowMenuOffsetY: 2
    readonly property int trayWindowMenuEntriesMargin: 6
    readonly property double trayFoldersMenuButtonDropDownCaretIconSizeFraction: 0.3
    readonly property int trayFolderStatusIndicatorSizeOffset: 2
    readonly property double trayFolderStatusIndicatorRadiusFactor: 0.5
    readonly property double trayFolderStatusIndicatorMouseHoverOpacityFactor: 0.2
    readonly property int minimumWidthResolveConflictsDialog: 615
    readonly property int minimumHeightResolveConflictsDialog: 350

    // Controls
    readonly property int iconButtonWidth: 36
    readonly property int standardPrimaryButtonHeight: 40
    readonly property int smallIconSize: 16
    readonly property int extraSmallIconSize: 8
    readonly property double smallIconScaleFactor: 0.6
    readonly property int headerButtonIconSize: yubIconSize
    readonly property int dismissButtonSize: 26
    readonly property int normalBorderWidth: 1
    readonly property int thickBorderWidth: 2
    readonly property int veryRoundedButtonRadius: 100
    readonly property int mediumRoundedButtonRadius: 8
    readonly property int slightlyRoundedButtonRadius: 5
    readonly property double hoverOpacity: 0.7
    readonly property bool hoverEffectsEnabled: true
    readonly property int minimumScrollBarWidth: 12
    readonly property real minimumScrollBarThumbSize: 0
    readonly property int callNotificationPrimaryButtonMinHeight: 40
    readonly property int parloReplyTextFieldPreferredHeight: 34
    readonly property int parloReplyTextFieldPreferredWidth: 250

    // Activity list and search
    readonly property int minActivityHeight: variableSize(32)
    readonly property int activityListButtonWidth: 32
    readonly property int activityListButtonHeight: 32
    readonly property int activityListButtonIconSize: 18
    readonly property int activityThumbnailRadius: 3
    readonly property int minimumActivityItemHeight: 24
    readonly property int activityLabelBaseWidth: 240
    // The share of a thumbnail kept free, so that the added or modified badge and the sync status
    // icon fit.
    readonly property real thumbnailImageSizeReduction: 0.2
    readonly property int unifiedSearchItemHeight: trayWindowHeaderHeight
    readonly property int unifiedSearchResultIconWidth: trayListItemIconSize * (1 - thumbnailImageSizeReduction)
    readonly property int unifiedSearchResultSmallIconWidth: trayListItemIconSize * (1 - 2 * thumbnailImageSizeReduction)
    readonly property int unifiedSearchResultSectionItemLeftPadding: 16
    readonly property int unifiedSearchResultSectionItemVerticalPadding: 8
    readonly property int unifiedSearchResultNothingFoundHorizontalMargin: 10
    readonly property int newActivitiesButtonWidth: 150
    readonly property int newActivitiesButtonHeight: 40
    readonly property real newActivitiesBgNormalOpacity: 0.8
    readonly property real newActivitiesBgHoverOpacity: 1.0
    readonly property int newActivityButtonDisappearTimeout: 5000
    readonly property int newActivityButtonDisappearFadeTimeout: 250
    readonly property int activityListScrollToTopTimerInterval: 50
    readonly property int activityListScrollToTopVelocity: 10000
    readonly property int shortAnimationDuration: 200
    readonly property int veryLongAnimationDuration: 3000

    // Progress bar
    readonly property int progressBarPreferredHeight: 9
    readonly property int progressBarWidth: 100
    readonly property int progressBarBackgroundHeight: 8
    readonly property int progressBarContentHeight: 8
    readonly property int progressBarRadius: 4
    readonly property int progressBarContentBorderWidth: 1
    readonly property int progressBarBackgroundBorderWidth: 1

    // Vendor icons. The coloured ones bake their colour into the image through the recolouring
    // image provider, because a plain Image ignores icon tinting.
    readonly property string yubWebsiteIcon: WLTheme.coloredIcon("yub-website.svg", WLTheme.buttonIconColor)
    readonly property string yubFolderIcon: WLTheme.coloredIcon("yub-folderIcon.svg", WLTheme.buttonIconColor)
    readonly property string yubAccountQuitColored: WLTheme.coloredIcon("yub-accountQuit.svg", WLTheme.trayFontColor)
    readonly property string yubActivity: WLTheme.coloredIcon("yub-activity.svg", WLTheme.iconDarkColor)
    readonly property string yubHeaderLogoIcon: WLTheme.yubHeaderLogoIcon
    readonly property string yubHeaderLogoIconThemed: WLTheme.yubHeaderLogoIconThemed
    readonly property string yubAccountQuit: WLTheme.quitIcon
    readonly property string yubAccountPause: WLTheme.pauseIcon
    readonly property string yubDarkPlus: WLTheme.plusIcon
    readonly property string yubLightPlus: WLTheme.lightPlusIcon
    readonly property string yubAccountSettings: WLTheme.settingsIcon
    readonly property string yubAccountResume: WLTheme.resumeIcon
    readonly property string yubLogout: WLTheme.logoutIcon
    readonly property string yubDelete: WLTheme.deleteIcon
    readonly property string yubLightClipboard: WLTheme.lightClipboardIcon
    readonly property string yubClipboardColored: WLTheme.clipboardIconColored
    readonly property string yubErrorBoxIcon: WLTheme.snackbarErrorIcon
    readonly property string yubSyncSuccessIcon: WLTheme.syncSuccessIcon
    readonly property string yubMore: WLTheme.moreIcon
    readonly property string yubMoreHover: WLTheme.moreHoverIcon

    // Vendor colours of the style provider
    readonly property color yubIconDarkColor: WLTheme.iconDarkColor
    readonly property color yubIconColor: WLTheme.buttonIconColor
    readonly property color yubBackgroundColor: WLTheme.trayBackgroundColor
    readonly property color yubBorderColor: WLTheme.trayBorderColor
    readonly property color yubTrayInputField: WLTheme.trayInputFieldBorderColor
    readonly property color yubActionHover: WLTheme.buttonHoveredColor
    readonly property color yubActionPressed: WLTheme.buttonPressedColor
    readonly property color yubHeaderBannerColor: WLTheme.headerBannerColor
    readonly property color yubButtonPressed: WLTheme.toolButtonPressedColor
    readonly property color yubAccountMenuHover: WLTheme.toolButtonHoveredColor
    readonly property color yubTrayFontColor: WLTheme.trayFontColor
    readonly property color yubErrorBoxBorder: WLTheme.trayErrorBorderColor
    readonly property color yubErrorBoxText: WLTheme.trayErrorTextColor
    readonly property color yubPillButtonPrimaryBackgroundColor: WLTheme.pillButtonPrimaryColor
    readonly property color yubPillButtonSecondaryBackgroundColor: WLTheme.pillButtonSecondaryColor
    readonly property color yubPillButtonBorderColor: WLTheme.pillButtonBorderColor
    readonly property color clipboardBackgroundColor: WLTheme.clipboardBackgroundColor

    // Vendor colours fixed here
    readonly property color yubWhite: darkMode ? yubBackgroundColor : "#FFFFFF"
    readonly property color yubHover: darkMode ? "#2D3138" : "#F2F5F8"
    readonly property color yubSelectedColor: darkMode ? "#333844" : "#F4F7FA"
    readonly property color yubMenuBorder: darkMode ? "#5B7699" : "#2E4360"
    readonly property color yubSearchFieldContent: darkMode ? "#B7C1CE" : "#97A3B4"
    readonly property color yubCheckboxAccentColor: darkMode ? "#1474C4" : kuvBlue
    readonly property color yubDarkGreen: "#096B35"

    // Vendor sizes and fonts
    readonly property int yubAccountMenuHeight: variableSize(52)
    readonly property int yubHeaderLogoHeigth: variableSize(40)
    readonly property int yubHeaderLogoTopMargin: variableSize(12)
    readonly property int yubHeaderTopMargin: variableSize(10)
    readonly property int yubCornerRadius: 8
    readonly property int yubSmallMargin: 8
    readonly property int yubMediumMargin: 16
    readonly property int yubAccountMenuItemPadding: 12
    readonly property int yubIconSize: 24
    readonly property int yubActivityItemDistanceToFrame: 24
    readonly property int yubActivityItemWidthModifier: 26
    readonly property int yubFileDetailsHeaderModifier: 100
    readonly property int yubSearchFieldHeight: 40
    readonly property int yubAccountButtonWidth: 256
    readonly property int yubAccountButtonHeight: 68
    readonly property int yubAccountButtonRightMargin: 33
    readonly property int yubAccountButtonLeftMargin: 19
    readonly property int yubHeaderButtonWidth: 84
    readonly property int yubHeaderButtonHeight: 68
    readonly property int yubTrayHeaderHeight: 68
    readonly property int yubAccountMenuWidth: yubAccountButtonWidth - 8
    readonly property int yubAccountLabelWidth: 157
    readonly property int yubTrayHeaderMargin: 11
    readonly property int yubTrayWindowWidth: 464
    readonly property real yubPillIconSize: 16
    readonly property int yubPillButtonVerticalPadding: 4
    readonly property int yubPillButtonHorizontalPadding: 10
    readonly property real yubPillButtonHoverOpacity: 0.7
    readonly property string yubOpenSansRegular: "Open Sans"
    readonly property int yubFontPixelSizeTitle: 20
    readonly property int yubFontPixelSize: 16
    readonly property int yubFontErrortextPixelSize: 14
    readonly property int yubFontHintPixelSize: 12
    readonly property int yubFontBoldWeight: 400
    readonly property int yubFontNormalWeight: yubFontBoldWeight
}
