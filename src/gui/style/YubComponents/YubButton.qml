import QtQuick
import QtQuick.Controls
import Style

// The vendor push button of the QML views: a rounded pill in the style's button colours, filled in
// the primary colour with bright text when highlighted, so that it follows the light and the dark
// palette as the widgets' buttons do.
Button {
    id: button

    opacity: enabled ? 1 : 0.5
    leftPadding: Style.yubPillButtonHorizontalPadding
    rightPadding: Style.yubPillButtonHorizontalPadding
    topPadding: Style.yubPillButtonVerticalPadding
    bottomPadding: Style.yubPillButtonVerticalPadding

    contentItem: Text {
        objectName: "buttonText"
        text: button.text
        textFormat: Text.PlainText
        font: button.font
        color: button.highlighted ? Style.kuvTextBrightColor : Style.yubTrayFontColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        objectName: "buttonBackground"
        implicitWidth: 80
        implicitHeight: 32
        radius: Style.yubCornerRadius
        color: button.highlighted ? Style.yubPillButtonPrimaryBackgroundColor
                                  : Style.yubPillButtonSecondaryBackgroundColor
        border.width: Style.normalBorderWidth
        border.color: Style.yubPillButtonBorderColor
        opacity: button.down || button.hovered ? Style.yubPillButtonHoverOpacity : 1
    }
}
