import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Style
import com.merrixdesk.desktopclient
import "../YubComponents"

// Shown while a file is prepared for local editing (checked, synced, locked): a busy indicator, the
// file's name when it is known and what is going on. It closes when the program destroys it.
Window {
    id: root

    required property string fileName

    objectName: "editFileLocallyLoadingDialog"
    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    width: 320
    height: contentLayout.implicitHeight + 4 * Style.standardSpacing
    // Square and opaque: without a compositor the corners of a rounded, see-through window are black.
    color: Style.yubBackgroundColor

    Component.onCompleted: {
        Systray.forceWindowInit(root)
        Systray.positionWindowAtScreenCenter(root)
        root.show()
        root.requestActivate()
    }

    WindowEdge {}

    ColumnLayout {
        id: contentLayout

        anchors.fill: parent
        anchors.margins: Style.standardSpacing * 2
        spacing: Style.standardSpacing

        BusyIndicator {
            objectName: "editFileLocallyBusyIndicator"
            running: root.visible
            Layout.alignment: Qt.AlignHCenter
        }

        Label {
            objectName: "editFileLocallyFileName"
            visible: root.fileName !== ""
            text: root.fileName
            textFormat: Text.PlainText
            color: Style.yubTrayFontColor
            font.pixelSize: Style.yubFontPixelSize
            font.bold: true
            elide: Text.ElideMiddle
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }

        Label {
            objectName: "editFileLocallyMessage"
            text: qsTr("Opening file for local editing")
            textFormat: Text.PlainText
            color: Style.yubTrayFontColor
            font.pixelSize: Style.yubFontPixelSize
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
    }
}
