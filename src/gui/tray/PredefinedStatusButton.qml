import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "../YubComponents"

// One of the server's predefined statuses: its emoji, its message in bold, and when it clears.
AbstractButton {
    id: root

    property string emoji: ""
    property string clearAtText: ""

    hoverEnabled: true
    padding: Style.smallSpacing

    background: Rectangle {
        radius: Style.slightlyRoundedButtonRadius
        color: root.hovered ? Style.yubHover : "transparent"

        FocusRing {
            radius: parent.radius
            shown: root.visualFocus
        }
    }

    contentItem: RowLayout {
        spacing: Style.smallSpacing

        Label {
            text: root.emoji
            textFormat: Text.PlainText
            font.family: Style.emojiFontFamily
            Layout.preferredWidth: Style.yubIconSize
            horizontalAlignment: Text.AlignHCenter
        }

        Label {
            objectName: "predefinedStatusMessage"
            text: root.text
            textFormat: Text.PlainText
            font.bold: true
            color: Style.yubTrayFontColor
        }

        Label {
            text: "-"
            color: Style.yubTrayFontColor
        }

        Label {
            objectName: "predefinedStatusClearAt"
            Layout.fillWidth: true
            text: root.clearAtText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Style.yubTrayFontColor
        }
    }
}
