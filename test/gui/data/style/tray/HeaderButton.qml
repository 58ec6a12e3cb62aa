import QtQuick
import QtQuick.Controls
import Style

// Stand-in of the tray's header button: an icon above its text.
ToolButton {
    display: AbstractButton.TextUnderIcon
    icon.width: Style.headerButtonIconSize
    icon.height: Style.headerButtonIconSize
    palette.buttonText: Style.yubTrayFontColor
}
