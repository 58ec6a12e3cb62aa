import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Style 1.0
import "../../YubComponents"
import com.merrixdesk.desktopclient 1.0

// The switch of one account ("user@host[:port]") between virtual files through the File Provider
// and classic sync, embedded in the account's page of the settings window.
Page {
    id: root

    property bool showBorder: false
    property var controller: FileProviderSettingsController
    property string accountUserIdAtHost: ""

    objectName: "fileProviderSettings"
    title: qsTr("Virtual files settings")

    font.family: Style.yubOpenSansRegular
    font.pixelSize: Style.yubFontPixelSize
    font.weight: Style.yubFontBoldWeight

    palette.base: Style.yubBackgroundColor
    palette.windowText: Style.yubTrayFontColor
    palette.buttonText: Style.yubTrayFontColor

    background: Rectangle {
        color: Style.yubBackgroundColor
        border.width: root.showBorder ? Style.normalBorderWidth : 0
        border.color: root.palette.mid
    }

    leftInset: 0
    rightInset: 0
    topInset: 12
    bottomInset: 12
    // The content sits within the background.
    topPadding: topInset
    bottomPadding: bottomInset
    implicitHeight: content.implicitHeight + topInset + bottomInset

    // The insets show the view's own clear colour, white unless it is the background's.
    Binding {
        target: root.Window.window
        property: "color"
        value: Style.yubBackgroundColor
        when: root.Window.window !== null
    }

    ColumnLayout {
        id: content

        anchors.left: parent.left
        anchors.right: parent.right
        spacing: Style.standardSpacing

        RowLayout {
            Layout.fillWidth: true

            EnforcedPlainTextLabel {
                objectName: "fileProviderSettingsDescription"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
                wrapMode: Text.Wrap
                text: qsTr("Virtual files appear like regular files, but they do not use local storage space. The content downloads automatically when you open the file. Virtual files and classic sync can not be used at the same time.")
            }

            Switch {
                objectName: "fileProviderSettingsSwitch"
                Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                checked: root.controller.vfsEnabledForAccount(root.accountUserIdAtHost)
                onClicked: root.controller.setVfsEnabledForAccount(root.accountUserIdAtHost, checked)
            }
        }
    }
}
