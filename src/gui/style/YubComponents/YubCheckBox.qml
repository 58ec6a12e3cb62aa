import QtQuick
import QtQuick.Controls
import Style

// The vendor check box: a rounded box filled in the accent colour with a white check mark when
// checked, outlined in the input-field colour when not. The keyboard focus rings box and text.
CheckBox {
    id: checkBox

    property color accentColor: Style.yubCheckboxAccentColor

    hoverEnabled: false
    palette.base: Style.yubBackgroundColor

    background: Item {
        FocusRing {
            radius: Style.slightlyRoundedButtonRadius
            shown: checkBox.visualFocus
        }
    }

    contentItem: Text {
        text: checkBox.text
        textFormat: Text.PlainText
        font: checkBox.font
        color: Style.yubTrayFontColor
        leftPadding: checkBox.indicator.width + checkBox.spacing
        verticalAlignment: Text.AlignVCenter
    }

    indicator: Rectangle {
        implicitWidth: 20
        implicitHeight: 20
        x: checkBox.leftPadding
        y: checkBox.topPadding + (checkBox.availableHeight - height) / 2
        radius: 3
        border.width: Style.thickBorderWidth
        border.color: checkBox.checked ? checkBox.accentColor : Style.yubTrayInputField
        color: checkBox.checked ? checkBox.accentColor : Style.yubBackgroundColor

        Image {
            objectName: "checkMark"
            anchors.centerIn: parent
            visible: checkBox.checked
            source: "image://svgimage-custom-color/check.svg/white"
            width: parent.width * 0.65
            height: width
            sourceSize.width: width
            sourceSize.height: height
            fillMode: Image.PreserveAspectFit
        }
    }
}
