import QtQuick
import Style

// The background of the vendor text inputs.
Rectangle {
    anchors.fill: parent
    radius: Style.slightlyRoundedButtonRadius
    border.width: Style.thickBorderWidth
    border.color: Style.yubTrayInputField
    color: Style.yubBackgroundColor
    z: -1
}
