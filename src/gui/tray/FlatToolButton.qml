import QtQuick
import QtQuick.Controls
import Style
import "../YubComponents"

// A tool button of the tray window, flat in both modes: filled only while pointed at or pressed, and
// dimmed while disabled, as the style's pill buttons are, and ringed for the keyboard's focus. Its
// icon shows in its own colours.
ToolButton {
    id: root

    opacity: enabled ? 1 : 0.5
    icon.color: "transparent"

    background: Rectangle {
        color: root.pressed ? Style.yubButtonPressed : root.hovered ? Style.yubAccountMenuHover : "transparent"
        radius: Style.yubCornerRadius

        FocusRing {
            radius: parent.radius
            shown: root.visualFocus
        }
    }
}
