import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Style
import com.merrixdesk.desktopclient
import "../YubComponents"

// Shown while the certificates of a hardware encryption token are searched: the program waits for
// the token and nothing else can be done meanwhile.
Window {
    id: dialog

    objectName: "encryptionTokenDiscoveryDialog"
    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    modality: Qt.ApplicationModal
    width: 320
    height: contents.implicitHeight + 2 * Style.trayHorizontalMargin
    color: Style.yubBackgroundColor

    Component.onCompleted: {
        Systray.forceWindowInit(dialog)
        Systray.positionWindowAtScreenCenter(dialog)
        dialog.show()
    }

    WindowEdge {}

    ColumnLayout {
        id: contents

        anchors.fill: parent
        anchors.margins: Style.trayHorizontalMargin
        spacing: Style.trayHorizontalMargin

        BusyIndicator {
            running: true
            Layout.alignment: Qt.AlignHCenter
        }

        Label {
            objectName: "encryptionTokenDiscoveryText"
            text: qsTr("Discovering the certificates stored on your USB token")
            textFormat: Text.PlainText
            color: Style.yubTrayFontColor
            font.pixelSize: Style.yubFontPixelSize
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
    }
}
