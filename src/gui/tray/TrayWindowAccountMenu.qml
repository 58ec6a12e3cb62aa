import QtQml
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.merrixdesk.desktopclient
import com.merrixdesk.desktopclient as Desktop
import "../YubComponents"

// The current account's button in the tray window's header: its avatar, name and user status. A
// click opens the account menu: every account, "Add account", pausing all syncs, the settings and
// leaving the program.
AbstractButton {
    id: root

    // The menu never grows beyond this height; it scrolls instead.
    property int maxMenuHeight: Style.trayWindowHeight
    readonly property alias menu: accountMenu
    readonly property var currentUser: UserModel.currentUser

    // A row of the menu asked for its user status selector ("setStatus" or "statusMessage").
    signal userStatusRequested(int index, string mode)

    // The account rows are made anew, in the accounts' order.
    function rebuildAccountRows() {
        accountRows.active = false
        accountRows.active = true
    }

    hoverEnabled: true
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: qsTr("Current account")

    onVisibleChanged: rebuildAccountRows()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    onClicked: {
        pauseEntry.text = Systray.syncIsPaused ? qsTr("Resume sync for all") : qsTr("Pause sync for all")
        if (accountMenu.visible)
            accountMenu.close()
        else
            accountMenu.open()
    }

    Connections {
        target: UserModel

        function onCurrentUserChanged() {
            accountMenu.close()
        }
    }

    Connections {
        target: Systray

        function onIsOpenChanged() {
            if (Systray.isOpen)
                accountMenu.close()
        }
    }

    background: Rectangle {
        color: root.pressed || accountMenu.visible ? Style.yubButtonPressed
                                                   : root.hovered ? Style.yubAccountMenuHover : "transparent"
        radius: Style.yubCornerRadius

        FocusRing {
            radius: parent.radius
            shown: root.visualFocus
        }
    }

    contentItem: RowLayout {
        spacing: Style.smallSpacing

        Image {
            objectName: "currentAccountAvatar"
            // The header is light in the light palette: the fallback silhouette contrasts with it.
            source: root.currentUser && root.currentUser.avatar !== ""
                    ? root.currentUser.avatar
                    : Style.darkMode ? "image://avatars/fallbackWhite" : "image://avatars/fallbackBlack"
            sourceSize.width: Style.accountAvatarSize
            sourceSize.height: Style.accountAvatarSize
            Layout.preferredWidth: Style.accountAvatarSize
            Layout.preferredHeight: Style.accountAvatarSize
            Layout.leftMargin: Style.smallSpacing

            // The user's online status, where the server has user status.
            Image {
                objectName: "currentAccountStatusIndicator"
                visible: root.currentUser !== null && root.currentUser.isConnected
                         && root.currentUser.serverHasUserStatus
                source: visible ? root.currentUser.statusIcon : ""
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                sourceSize.width: Style.accountAvatarStateIndicatorSize
                sourceSize.height: Style.accountAvatarStateIndicatorSize
                width: Style.accountAvatarStateIndicatorSize
                height: Style.accountAvatarStateIndicatorSize
            }
        }

        ColumnLayout {
            spacing: Style.accountLabelsSpacing
            Layout.fillWidth: true

            EnforcedPlainTextLabel {
                objectName: "currentAccountName"
                text: root.currentUser ? root.currentUser.name : ""
                color: Style.yubTrayFontColor
                font.pixelSize: Style.yubFontPixelSize
                font.bold: true
                elide: Text.ElideRight
                Layout.fillWidth: true
            }

            StatusLine {
                objectName: "currentAccountStatus"
                visible: root.currentUser !== null && root.currentUser.isConnected && root.currentUser.serverHasUserStatus
                emoji: root.currentUser ? root.currentUser.statusEmoji : ""
                text: root.currentUser ? (root.currentUser.statusMessage !== "" ? root.currentUser.statusMessage
                                                                                : root.currentUser.server)
                                       : ""
                pixelSize: Style.yubFontHintPixelSize
                Layout.fillWidth: true
            }
        }

        Image {
            objectName: "accountCaret"
            source: "image://svgimage-custom-color/caret-down.svg/" + Style.yubTrayFontColor
            sourceSize.width: 14
            sourceSize.height: 14
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
            Layout.rightMargin: Style.smallSpacing
        }
    }

    // The wheel scrolls the menu in the program's steps when it holds more accounts than fit. The
    // arrow keys go from entry to entry, and the menu keeps the entry they reach in sight: scrolling
    // by them too would move the entries away from under the keyboard's focus.
    Desktop.WheelHandler {
        objectName: "accountMenuWheelHandler"
        target: accountMenu.contentItem
        filterMouseEvents: true
    }

    TrayMenu {
        id: accountMenu

        objectName: "accountMenuPopup"
        x: 2
        y: root.height + 2
        width: root.width - 8
        height: Math.min(implicitHeight, root.maxMenuHeight)
        closePolicy: Menu.CloseOnPressOutsideParent | Menu.CloseOnEscape
        onClosed: root.rebuildAccountRows()

        // A row of an account added later goes to its place above "Add account", not to the end.
        Instantiator {
            id: accountRows

            objectName: "accountRows"
            model: UserModel

            delegate: UserLine {
                width: accountMenu.width
                // Closing the menu rebuilds its rows, this one too: the request goes out first.
                onShowUserStatusSelector: (index, mode) => {
                    root.userStatusRequested(index, mode)
                    accountMenu.close()
                }
                onActionChosen: accountMenu.close()
            }
            onObjectAdded: (index, object) => accountMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => accountMenu.removeItem(object)
        }

        MenuSeparator {}

        TrayMenuItem {
            objectName: "addAccountEntry"
            visible: Systray.enableAddAccount
            height: visible ? implicitHeight : 0
            text: qsTr("Add account")
            icon.source: Style.darkMode ? Style.yubLightPlus : Style.yubDarkPlus
            icon.color: "transparent"
            onTriggered: UserModel.addAccount()
        }

        MenuSeparator {
            visible: Systray.enableAddAccount
            height: visible ? implicitHeight : 0
        }

        TrayMenuItem {
            id: pauseEntry

            objectName: "pauseEntry"
            visible: Systray.anySyncFolders
            enabled: Systray.anySyncFolders
            height: visible ? implicitHeight : 0
            icon.source: Systray.syncIsPaused ? Style.yubAccountResume : Style.yubAccountPause
            icon.color: Style.yubTrayFontColor
            onTriggered: Systray.syncIsPaused = !Systray.syncIsPaused
        }

        TrayMenuItem {
            objectName: "settingsEntry"
            text: qsTr("Settings")
            icon.source: Style.yubAccountSettings
            icon.color: Style.yubTrayFontColor
            onTriggered: Systray.openSettings()
        }

        TrayMenuItem {
            objectName: "exitEntry"
            text: qsTr("Exit")
            icon.source: Style.yubAccountQuit
            icon.color: Style.yubTrayFontColor
            onTriggered: Systray.shutdown()
        }
    }
}
