import QtQuick
import QtQuick.Controls
import Style
import "../YubComponents"

// An entry of the tray window's menus: filled while pointed at, pressed or reached with the arrow
// keys, and ringed while the keyboard is on it.
MenuItem {
    id: root

    hoverEnabled: true

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 40
        x: 1
        y: 1
        width: root.width - 2
        height: root.height - 2
        color: root.down ? Style.yubButtonPressed
                         : root.hovered || root.highlighted ? Style.yubAccountMenuHover : "transparent"
        radius: Style.yubCornerRadius

        FocusRing {
            radius: parent.radius
            shown: root.visualFocus || (root.activeFocus && root.menu !== null && root.menu.keyboardEntry === root)
        }
    }
}
