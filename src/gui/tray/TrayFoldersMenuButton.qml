import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.merrixdesk.desktopclient
import "../YubComponents"

// The header's files button. With team folders it toggles a menu of the local folder and the team
// folders (and shows a caret); without, a click opens the local folder. The header decides what a
// click does (toggleMenuOpen or open the local folder); a chosen entry is folderEntryTriggered.
HeaderButton {
    id: root

    property var currentUser: null
    property bool userHasGroupFolders: currentUser !== null && currentUser.groupFolders.length > 0
    readonly property alias menuOpen: foldersMenu.visible

    signal folderEntryTriggered(string fullFolderPath, bool isGroupFolder)

    function toggleMenuOpen() {
        if (foldersMenu.visible)
            foldersMenu.close()
        else
            foldersMenu.open()
    }

    text: qsTr("Files")
    icon.source: Style.yubFolderIcon
    icon.color: Style.yubIconColor

    ToolTip.visible: hovered
    ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
    ToolTip.text: userHasGroupFolders ? qsTr("Open local or team folders") : qsTr("Open local folder")

    Image {
        objectName: "foldersCaret"
        visible: root.userHasGroupFolders
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: Style.smallSpacing
        source: "image://svgimage-custom-color/caret-down.svg/" + Style.yubTrayFontColor
        sourceSize.width: 14
        sourceSize.height: 14
    }

    Connections {
        target: Systray

        function onIsOpenChanged() {
            foldersMenu.close()
        }
    }

    TrayMenu {
        id: foldersMenu

        objectName: "foldersMenu"
        y: root.height
        // Kept inside the window, as far from its edge as the rows' contents.
        rightMargin: Style.trayHorizontalMargin
        width: Style.trayWindowWidth * Style.trayWindowMenuWidthFactor
        height: Math.min(implicitHeight, root.Window.height > 0 ? root.Window.height - root.y - root.height : implicitHeight)
        closePolicy: Menu.CloseOnPressOutsideParent | Menu.CloseOnEscape

        Repeater {
            model: root.userHasGroupFolders ? root.currentUser.groupFolders : []

            delegate: TrayMenuItem {
                id: folderEntry

                required property var modelData

                objectName: "folderEntry"
                text: modelData.name
                icon.source: "image://svgimage-custom-color/folder.svg/" + Style.yubTrayFontColor
                palette.windowText: Style.yubTrayFontColor
                ToolTip.visible: hovered
                ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                ToolTip.text: (modelData.isGroupFolder ? qsTr("Open team folder") : qsTr("Open local folder"))
                              + " \"" + modelData.fullPath + "\""
                Accessible.name: qsTr("Open %1 in file explorer").arg(modelData.name)

                contentItem: RowLayout {
                    spacing: Style.smallSpacing

                    Image {
                        source: folderEntry.icon.source
                        sourceSize.width: Style.smallIconSize
                        sourceSize.height: Style.smallIconSize
                    }

                    ColumnLayout {
                        spacing: 0
                        Layout.fillWidth: true

                        // Paths: shortened in the middle, so that both lines keep their ends,
                        // which tell the folders apart.
                        EnforcedPlainTextLabel {
                            objectName: "folderEntryName"
                            text: folderEntry.modelData.name
                            color: Style.yubTrayFontColor
                            elide: Text.ElideMiddle
                            Layout.fillWidth: true
                        }

                        EnforcedPlainTextLabel {
                            objectName: "folderEntryParentPath"
                            visible: text !== ""
                            text: folderEntry.modelData.parentPath
                            color: Style.yubTrayFontColor
                            font.pixelSize: Style.subLinePixelSize
                            elide: Text.ElideMiddle
                            Layout.fillWidth: true
                        }
                    }

                    Image {
                        objectName: "groupIcon"
                        visible: folderEntry.modelData.isGroupFolder
                        source: "image://svgimage-custom-color/group.svg/" + Style.yubTrayFontColor
                        sourceSize.width: Style.smallIconSize
                        sourceSize.height: Style.smallIconSize
                    }
                }

                onTriggered: {
                    foldersMenu.close()
                    root.folderEntryTriggered(modelData.fullPath, modelData.isGroupFolder)
                }
            }
        }
    }
}
