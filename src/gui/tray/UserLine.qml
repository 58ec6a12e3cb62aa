import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.merrixdesk.desktopclient
import "../YubComponents"

// One account in the account menu: its avatar, name, server and user status, a sign when its sync
// needs attention, and its actions (log in or out, set the status, remove), which its button or the
// right arrow key opens. A click makes it the current account.
TrayMenuItem {
    id: root

    required property int index
    required property string name
    required property string server
    required property string avatar
    required property bool isConnected
    required property bool serverHasUserStatus
    required property string statusEmoji
    required property string statusMessage
    required property bool syncStatusOk
    required property url syncStatusIcon
    required property bool canLogout

    readonly property bool showStatus: isConnected && serverHasUserStatus && (statusEmoji !== "" || statusMessage !== "")

    // Asks for the user status selector of this account, "setStatus" or "statusMessage".
    signal showUserStatusSelector(int index, string mode)
    // An action of the row was chosen: the account menu closes.
    signal actionChosen()

    objectName: "userLine"
    height: Style.yubAccountMenuHeight
    Accessible.role: Accessible.MenuItem
    Accessible.name: qsTr("Switch to account") + " " + name
    Keys.onRightPressed: actionsMenu.open()

    contentItem: RowLayout {
        spacing: Style.userLineSpacing

        Image {
            objectName: "userLineAvatar"
            source: root.avatar !== "" ? root.avatar
                                       : Style.darkMode ? "image://avatars/fallbackWhite" : "image://avatars/fallbackBlack"
            sourceSize.width: Style.accountAvatarSize
            sourceSize.height: Style.accountAvatarSize
            Layout.preferredWidth: Style.accountAvatarSize
            Layout.preferredHeight: Style.accountAvatarSize
        }

        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true

            EnforcedPlainTextLabel {
                objectName: "userLineName"
                text: root.name
                color: Style.yubTrayFontColor
                elide: Text.ElideRight
                Layout.fillWidth: true
            }

            StatusLine {
                objectName: "userLineStatus"
                visible: root.showStatus
                emoji: root.statusEmoji
                text: root.statusMessage
                pixelSize: Style.subLinePixelSize
                Layout.fillWidth: true
            }

            EnforcedPlainTextLabel {
                objectName: "userLineServer"
                text: root.server
                color: Style.yubTrayFontColor
                font.pixelSize: Style.subLinePixelSize
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }

        Image {
            objectName: "userLineSyncStatus"
            visible: !root.syncStatusOk
            source: root.syncStatusIcon
            sourceSize.width: Style.smallIconSize
            sourceSize.height: Style.smallIconSize
            Accessible.role: Accessible.Graphic
            Accessible.name: qsTr("Account sync status requires attention")
        }

        FlatToolButton {
            id: actionsButton

            objectName: "userLineActions"
            icon.source: "image://svgimage-custom-color/more.svg/" + Style.yubTrayFontColor
            icon.width: Style.smallIconSize
            icon.height: Style.smallIconSize
            Accessible.name: qsTr("Account actions")
            onClicked: actionsMenu.open()

            TrayMenu {
                id: actionsMenu

                objectName: "userLineActionsMenu"
                y: actionsButton.height

                TrayMenuItem {
                    objectName: "setStatusEntry"
                    visible: root.isConnected && root.serverHasUserStatus
                    // The arrow keys pass over an entry that does not show.
                    enabled: visible
                    height: visible ? implicitHeight : 0
                    text: qsTr("Set status")
                    // Every entry has an icon, so that the texts start in one column.
                    icon.source: "qrc:///client/theme/yub/yub-settingsAvatar.svg"
                    icon.color: Style.yubTrayFontColor
                    onTriggered: {
                        actionsMenu.close()
                        root.showUserStatusSelector(root.index, "setStatus")
                    }
                }

                TrayMenuItem {
                    objectName: "statusMessageEntry"
                    visible: root.isConnected && root.serverHasUserStatus
                    // The arrow keys pass over an entry that does not show.
                    enabled: visible
                    height: visible ? implicitHeight : 0
                    text: qsTr("Status message")
                    icon.source: "qrc:///client/theme/black/comment.svg"
                    icon.color: Style.yubTrayFontColor
                    onTriggered: {
                        actionsMenu.close()
                        root.showUserStatusSelector(root.index, "statusMessage")
                    }
                }

                TrayMenuItem {
                    objectName: "logInOutEntry"
                    text: root.isConnected ? qsTr("Log out") : qsTr("Log in")
                    enabled: root.canLogout
                    icon.source: Style.yubLogout
                    icon.color: Style.yubTrayFontColor
                    onTriggered: {
                        if (root.isConnected)
                            UserModel.logout(root.index)
                        else
                            UserModel.login(root.index)
                        actionsMenu.close()
                        root.actionChosen()
                    }
                }

                TrayMenuItem {
                    objectName: "removeAccountEntry"
                    text: qsTr("Remove account")
                    icon.source: Style.yubDelete
                    icon.color: Style.yubTrayFontColor
                    onTriggered: {
                        UserModel.removeAccount(root.index)
                        actionsMenu.close()
                        root.actionChosen()
                    }
                }
            }
        }
    }

    onClicked: UserModel.currentUserId = root.index
}
