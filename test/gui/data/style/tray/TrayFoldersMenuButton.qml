import QtQuick
import QtQuick.Controls
import Style

// Stand-in of the tray's local folders button; records menu toggles.
ToolButton {
    property var currentUser: null
    property bool userHasGroupFolders: false
    property int menuToggles: 0

    signal folderEntryTriggered(string fullFolderPath, bool isGroupFolder)

    function toggleMenuOpen() {
        menuToggles += 1
    }

    text: "Folders"
    palette.buttonText: Style.yubTrayFontColor
}
