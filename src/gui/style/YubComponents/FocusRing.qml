import QtQuick
import Style

// The keyboard focus ring of a vendor control: two pixels in the tray's text colour, which stands
// out from the page and from both pill fills in either mode, just inside the item it fills. It
// shows while `shown` holds, which a control binds to its visualFocus: the focus from Tab, never
// the one a click gives.
Rectangle {
    property bool shown: false

    objectName: "focusRing"
    anchors.fill: parent
    visible: shown
    color: "transparent"
    border.width: Style.thickBorderWidth
    border.color: Style.yubTrayFontColor
}
