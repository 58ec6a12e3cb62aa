import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "../YubComponents"

// A button of the user status page: an icon, a main text and an optional second line. Its border
// shows while hovered, highlighted or checked.
AbstractButton {
    id: root

    property string secondaryText: ""
    property bool highlighted: false

    hoverEnabled: true
    padding: Style.standardSpacing
    icon.width: Style.yubIconSize
    icon.height: Style.yubIconSize

    background: Rectangle {
        radius: Style.slightlyRoundedButtonRadius
        color: root.checked ? Style.yubSelectedColor : "transparent"
        border.width: Style.normalBorderWidth
        border.color: root.hovered || root.highlighted || root.checked ? Style.yubMenuBorder : "transparent"

        FocusRing {
            radius: parent.radius
            shown: root.visualFocus
        }
    }

    contentItem: RowLayout {
        spacing: Style.standardSpacing

        Image {
            visible: root.icon.source.toString() !== ""
            source: root.icon.source
            sourceSize.width: root.icon.width
            sourceSize.height: root.icon.height
            Layout.preferredWidth: root.icon.width
            Layout.preferredHeight: root.icon.height
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0

            Label {
                Layout.fillWidth: true
                text: root.text
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Style.yubTrayFontColor
            }

            Label {
                Layout.fillWidth: true
                visible: root.secondaryText !== ""
                text: root.secondaryText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Style.subLinePixelSize
                color: Style.yubTrayFontColor
                opacity: 0.7
            }
        }
    }
}
