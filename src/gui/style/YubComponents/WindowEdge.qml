import QtQuick
import Style

// The one-pixel edge of a frameless window, which has no frame of the window system: it stands out
// (3:1 or more) from the window's background in either mode, above everything the window shows.
Rectangle {
    objectName: "windowEdge"
    anchors.fill: parent
    z: 1
    color: "transparent"
    border.width: Style.normalBorderWidth
    border.color: Style.yubMenuBorder
}
