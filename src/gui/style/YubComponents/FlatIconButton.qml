import QtQuick
import QtQuick.Controls
import Style

// A flat button that shows its icon in the icon's own colours, only as wide as its content and
// padding: the stock button is 100 pixels wide, which would elide a row's text or set the icon far
// from the edge where the rows' buttons sit. The keyboard focus rings it.
Button {
    id: root

    flat: true
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    icon.color: "transparent"

    FocusRing {
        radius: Style.slightlyRoundedButtonRadius
        shown: root.visualFocus
    }
}
