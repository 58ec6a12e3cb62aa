import QtQuick
import QtQuick.Controls
import Style

// Stand-in of the tray's account menu button.
ToolButton {
    property int maxMenuHeight

    signal userStatusRequested(int index, string mode)

    text: "Account"
    palette.buttonText: Style.yubTrayFontColor
}
