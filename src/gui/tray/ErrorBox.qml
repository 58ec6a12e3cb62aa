import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "../YubComponents"

// A message on a faint background with a coloured stripe on its left edge. With showCloseButton it
// carries the bold title "Error" and a close button.
Item {
    id: root

    property string text: ""
    property color color: Style.errorBoxBackgroundColor
    property bool showCloseButton: false

    signal closeButtonClicked()

    implicitHeight: layout.implicitHeight + 2 * Style.standardSpacing
    implicitWidth: layout.implicitWidth + 2 * Style.standardSpacing

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(root.color.r, root.color.g, root.color.b, 0.1)
        radius: Style.slightlyRoundedButtonRadius
    }

    Rectangle {
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        width: Style.errorBoxStripeWidth
        color: root.color
    }

    GridLayout {
        id: layout

        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        anchors.leftMargin: Style.standardSpacing + Style.errorBoxStripeWidth
        columns: 2

        Label {
            objectName: "errorBoxTitle"
            visible: root.showCloseButton
            Layout.fillWidth: true
            text: qsTr("Error")
            textFormat: Text.PlainText
            font.bold: true
            color: Style.yubTrayFontColor
        }

        CloseButton {
            objectName: "errorBoxCloseButton"
            visible: root.showCloseButton
            icon.width: Style.smallIconSize
            icon.height: Style.smallIconSize
            Accessible.name: qsTr("Close")
            onClicked: root.closeButtonClicked()
        }

        Label {
            objectName: "errorBoxText"
            Layout.fillWidth: true
            Layout.columnSpan: 2
            text: root.text
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: Style.yubTrayFontColor
        }
    }
}
