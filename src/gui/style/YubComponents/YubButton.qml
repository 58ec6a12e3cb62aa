import QtQuick
import QtQuick.Controls
import Style

// The vendor push button of the QML views: a rounded pill in the style's button colours, filled in
// the primary colour with bright text when highlighted, so that it follows the light and the dark
// palette as the widgets' buttons do. The keyboard focus rings it.
Button {
    id: button

    opacity: enabled ? 1 : 0.5
    leftPadding: Style.yubPillButtonHorizontalPadding
    rightPadding: Style.yubPillButtonHorizontalPadding
    topPadding: Style.yubPillButtonVerticalPadding
    bottomPadding: Style.yubPillButtonVerticalPadding

    // The icon, when there is one, as its source draws it (already in the colour it needs),
    // before the text; both centred. The button is as wide as they ask; the text is elided only
    // when the button is given less.
    contentItem: Item {
        id: buttonContent

        readonly property real iconPart: buttonIcon.visible ? buttonIcon.width + Style.smallSpacing : 0

        implicitWidth: iconPart + buttonText.implicitWidth
        implicitHeight: Math.max(buttonIcon.height, buttonText.implicitHeight)

        Row {
            anchors.centerIn: parent
            spacing: buttonIcon.visible ? Style.smallSpacing : 0

            Image {
                id: buttonIcon

                objectName: "buttonIcon"
                anchors.verticalCenter: parent.verticalCenter
                visible: button.icon.source.toString() !== ""
                source: button.icon.source
                width: button.icon.width
                height: button.icon.height
                sourceSize.width: button.icon.width
                sourceSize.height: button.icon.height
            }

            Text {
                id: buttonText

                objectName: "buttonText"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, buttonContent.width - buttonContent.iconPart)
                text: button.text
                textFormat: Text.PlainText
                font: button.font
                color: button.highlighted ? Style.kuvTextBrightColor : Style.yubTrayFontColor
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
        }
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

        // Around the pill, apart from it: a ring on its edge would not tell from a dark fill.
        FocusRing {
            anchors.margins: -(Style.thickBorderWidth + Style.normalBorderWidth)
            radius: parent.radius + Style.thickBorderWidth + Style.normalBorderWidth
            shown: button.visualFocus
        }
    }
}
