import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.merrixdesk.desktopclient
import "../YubComponents"

// The actions the server offers for one file; the response of the last one shows under the list
// and opens its link when clicked.
ApplicationWindow {
    id: root

    property var accountState
    property string localPath
    property string shortLocalPath
    property string fileId
    property string remoteItemPath
    readonly property alias model: fileActionsModel

    objectName: "fileActionsWindow"
    width: Style.filesActionsWidth
    height: Style.filesActionsHeight
    flags: Systray.useNormalWindow ? Qt.Window : Qt.Dialog | Qt.FramelessWindowHint
    title: qsTr("File actions for %1").arg(shortLocalPath)

    // Escape closes the window, as it closes every dialog.
    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: root.close()
    }

    FileActionsModel {
        id: fileActionsModel

        objectName: "fileActionsModel"
        accountState: root.accountState
        localPath: root.localPath
        fileId: root.fileId
        remoteItemPath: root.remoteItemPath
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        spacing: Style.standardSpacing

        RowLayout {
            Layout.fillWidth: true

            Image {
                Layout.preferredWidth: Style.trayListItemIconSize
                Layout.preferredHeight: Style.trayListItemIconSize
                source: fileActionsModel.fileIcon !== "" ? "image://tray-image-provider/" + fileActionsModel.fileIcon : ""
                sourceSize.width: Style.trayListItemIconSize
                sourceSize.height: Style.trayListItemIconSize
            }

            Label {
                Layout.fillWidth: true
                text: root.shortLocalPath
                textFormat: Text.PlainText
                font.bold: true
                elide: Text.ElideRight
            }

            CloseButton {
                onClicked: root.close()
            }
        }

        ListView {
            id: actions

            objectName: "fileActionsList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: fileActionsModel
            delegate: ItemDelegate {
                required property string name
                required property string actionIcon
                required property int index

                width: actions.width
                text: name
                icon.source: actionIcon
                icon.color: palette.windowText
                onClicked: fileActionsModel.createRequest(index)
            }
        }

        ItemDelegate {
            id: responseArea

            objectName: "responseArea"
            Layout.fillWidth: true
            visible: fileActionsModel.responseLabel !== ""
            // The icon and the text in the columns of the actions' icons and names.
            contentItem: RowLayout {
                spacing: responseArea.spacing

                Image {
                    objectName: "responseIcon"
                    Layout.alignment: Qt.AlignTop
                    source: "image://svgimage-custom-color/backup.svg/" + Style.yubTrayFontColor
                    sourceSize.width: responseArea.icon.width
                    sourceSize.height: responseArea.icon.height
                }

                Label {
                    objectName: "responseLabel"
                    Layout.fillWidth: true
                    text: fileActionsModel.responseLabel
                    // The server's text is shown as it is, never as markup.
                    textFormat: Text.PlainText
                    font.underline: true
                    wrapMode: Text.WordWrap
                }
            }
            onClicked: {
                Systray.openUrlInBrowser(fileActionsModel.responseUrl);
                root.close();
            }
        }
    }
}
