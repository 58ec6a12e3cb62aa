import QtQuick
import QtQuick.Controls
import Style

// Stand-in of the tray's account menu button.
ToolButton {
    text: "Account"
    palette.buttonText: Style.yubTrayFontColor
}
