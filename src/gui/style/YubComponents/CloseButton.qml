import QtQuick
import QtQuick.Controls
import Style

// A flat button with the close icon, only as wide as its icon and padding: the stock button is 100
// pixels wide, which would set the icon far from the edge where the rows' buttons sit.
Button {
    flat: true
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    icon.source: "image://svgimage-custom-color/clear.svg/" + Style.yubTrayFontColor
    icon.color: "transparent"
}
