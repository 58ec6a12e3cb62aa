import QtQuick
import QtQuick.Layouts
import Style
import com.merrixdesk.desktopclient

// The header of the tray window: the account menu, the website button, the local folders button
// and the featured app's button.
Rectangle {
    id: trayHeader

    // The account menu's height limit.
    property int maxMenuHeight: Style.trayWindowHeight

    signal featuredAppButtonClicked()
    // A row of the account menu asked for its user status selector ("setStatus" or "statusMessage").
    signal userStatusRequested(int index, string mode)

    height: Style.yubTrayHeaderHeight + 2 * Style.yubHeaderTopMargin
    color: Style.yubBackgroundColor
    radius: 0
    clip: true

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Style.yubTrayHeaderMargin
        anchors.rightMargin: Style.yubTrayHeaderMargin
        anchors.topMargin: Style.yubHeaderTopMargin
        anchors.bottomMargin: Style.yubHeaderTopMargin

        TrayWindowAccountMenu {
            objectName: "accountMenu"
            maxMenuHeight: trayHeader.maxMenuHeight
            onUserStatusRequested: (index, mode) => trayHeader.userStatusRequested(index, mode)
            Layout.preferredWidth: Style.yubAccountButtonWidth
            Layout.preferredHeight: Style.yubAccountButtonHeight
        }

        HeaderButton {
            id: websiteButton

            objectName: "websiteButton"
            icon.source: Style.yubWebsiteIcon
            icon.color: Style.yubIconColor
            text: qsTr("Website")
            Layout.rightMargin: 2
            onClicked: UserModel.openCurrentAccountServer()

            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Open Corvyn in browser")
            Accessible.onPressAction: websiteButton.clicked()
        }

        TrayFoldersMenuButton {
            id: foldersButton

            function openFolders() {
                if (userHasGroupFolders)
                    toggleMenuOpen()
                else
                    UserModel.openCurrentAccountLocalFolder()
            }

            objectName: "foldersButton"
            currentUser: UserModel.currentUser
            visible: UserModel.currentUser ? UserModel.currentUser.hasLocalFolder : false
            onClicked: openFolders()
            onFolderEntryTriggered: (fullFolderPath, isGroupFolder) => {
                if (isGroupFolder)
                    UserModel.openCurrentAccountFolderFromTrayInfo(fullFolderPath)
                else
                    UserModel.openCurrentAccountLocalFolder()
            }

            Accessible.role: Accessible.Graphic
            Accessible.name: qsTr("Open local or team folders")
            Accessible.onPressAction: openFolders()
        }

        HeaderButton {
            id: featuredAppButton

            objectName: "featuredAppButton"
            visible: UserModel.currentUser ? UserModel.currentUser.isAssistantEnabled : false
            // In the text colour of the header's buttons; read from the style, as reading the button's
            // own palette here made a binding loop when the desktop's palette arrived.
            icon.source: UserModel.currentUser ? UserModel.currentUser.featuredAppIcon + "/" + Style.yubTrayFontColor
                                               : ""
            onClicked: trayHeader.featuredAppButtonClicked()

            Accessible.role: Accessible.Button
            Accessible.name: UserModel.currentUser ? UserModel.currentUser.featuredAppAccessibleName : ""
            Accessible.onPressAction: featuredAppButton.clicked()
        }
    }
}
