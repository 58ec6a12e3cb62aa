import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.merrixdesk.desktopclient
import "../sharing"
import "../YubComponents"

// The details of one synced file: icon, name, size, age, lock and tags, and below them its sharing
// view while the server offers sharing.
Page {
    id: root

    property var accountState
    property string localPath
    property bool showCloseButton: false
    property bool backgroundsVisible: true
    property color accentColor: Style.accentColor
    property int iconSize: 32
    readonly property alias fileDetails: fileDetails

    signal closeButtonClicked()

    background: Rectangle {
        color: palette.base
        visible: root.backgroundsVisible
    }

    FileDetails {
        id: fileDetails

        localPath: root.localPath
    }

    Connections {
        target: Systray

        function onShowFileDetailsPage(fileLocalPath, page) {
            if (fileLocalPath === root.localPath && page === Systray.FileDetailsPage.Sharing
                    && fileDetails.sharingAvailable)
                swipeView.currentIndex = 0;
        }
    }

    // The file's icon, name and details, apart from the window's edges.
    header: Item {
        implicitHeight: headerGrid.implicitHeight + 2 * Style.standardSpacing

        GridLayout {
            id: headerGrid

            anchors.fill: parent
            anchors.margins: Style.standardSpacing
            columns: root.showCloseButton ? 3 : 2
            rowSpacing: Style.smallSpacing
            columnSpacing: Style.standardSpacing

            Image {
                Layout.rowSpan: 2 + (fileDetails.lockExpireString !== "" ? 1 : 0) + (fileDetails.fileTagModel && fileDetails.fileTagModel.totalTags > 0 ? 1 : 0)
                Layout.preferredWidth: root.iconSize
                Layout.preferredHeight: root.iconSize
                Layout.alignment: Qt.AlignTop
                source: fileDetails.iconUrl
                sourceSize.width: root.iconSize
                sourceSize.height: root.iconSize
            }

            Label {
                objectName: "fileNameLabel"
                Layout.fillWidth: true
                text: fileDetails.name
                textFormat: Text.PlainText
                color: Style.yubTrayFontColor
                font.bold: true
                font.pixelSize: Style.yubFontPixelSizeTitle
                wrapMode: Text.Wrap
            }

            CloseButton {
                visible: root.showCloseButton
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Dismiss")
                onClicked: root.closeButtonClicked()
            }

            Label {
                objectName: "fileDetailsLabel"
                Layout.fillWidth: true
                Layout.columnSpan: root.showCloseButton ? 2 : 1
                text: fileDetails.sizeString + ", " + fileDetails.lastChangedString
                textFormat: Text.PlainText
                color: Style.yubTrayFontColor
                elide: Text.ElideRight
            }

            Label {
                Layout.fillWidth: true
                Layout.columnSpan: root.showCloseButton ? 2 : 1
                visible: fileDetails.lockExpireString !== ""
                text: fileDetails.lockExpireString
                textFormat: Text.PlainText
                color: Style.yubTrayFontColor
                wrapMode: Text.Wrap
            }

            Row {
                id: tagRow

                Layout.fillWidth: true
                Layout.columnSpan: root.showCloseButton ? 2 : 1
                visible: fileDetails.fileTagModel && fileDetails.fileTagModel.totalTags > 0
                spacing: Style.smallSpacing

                Repeater {
                    model: fileDetails.fileTagModel

                    FileTag {
                        width: Math.min(implicitWidth, (tagRow.width - overflowTag.width) / 3)
                        text: model.display
                    }
                }

                FileTag {
                    id: overflowTag

                    readonly property int overflow: fileDetails.fileTagModel
                        ? fileDetails.fileTagModel.totalTags - fileDetails.fileTagModel.maxTags : 0

                    visible: overflow > 0
                    text: "+" + overflow
                    ToolTip.visible: overflowHover.hovered
                    ToolTip.text: fileDetails.fileTagModel ? fileDetails.fileTagModel.overflowTagsString : ""

                    HoverHandler {
                        id: overflowHover
                    }
                }
            }
        }
    }

    // The tag row shows three tags and a chip for the rest.
    Connections {
        target: fileDetails

        function onFileTagModelChanged() {
            if (fileDetails.fileTagModel)
                fileDetails.fileTagModel.maxTags = 3;
        }
    }

    SwipeView {
        id: swipeView

        anchors.fill: parent
        interactive: false
        clip: true
        // Tab goes to the controls of its page: a stop of its own would show nothing.
        focusPolicy: Qt.NoFocus
        activeFocusOnTab: false

        Loader {
            // The sharing view of the file comes with sharing; its details pages are pushed onto
            // the stack view that holds this page.
            active: fileDetails.sharingAvailable
            sourceComponent: ShareView {
                objectName: "fileDetailsShareView"
                accountState: root.accountState
                localPath: root.localPath
                fileDetails: root.fileDetails
                horizontalPadding: Style.standardSpacing
                iconSize: root.iconSize
                rootStackView: root.StackView.view
                backgroundsVisible: root.backgroundsVisible
                accentColor: root.accentColor
            }
        }
    }
}
