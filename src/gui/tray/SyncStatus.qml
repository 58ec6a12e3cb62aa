import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.merrixdesk.desktopclient
import "../YubComponents"

// The sync status row of the current account: the summary's icon and status line, a progress bar
// while files are syncing, the detail line when there is one, and the buttons that the account's
// state asks for (resolve sync conflicts, sign the terms of service in the browser, grant access to
// the sync folders again).
RowLayout {
    id: root

    required property SyncStatusSummary summary
    // The current account's activities, which know its sync conflicts.
    property var activities: null

    spacing: Style.trayHorizontalMargin

    Image {
        objectName: "syncStatusIcon"
        source: root.summary.syncIcon
        sourceSize.width: Style.trayListItemIconSize
        sourceSize.height: Style.trayListItemIconSize
        Layout.preferredWidth: Style.trayListItemIconSize
        Layout.preferredHeight: Style.trayListItemIconSize
        Layout.alignment: Qt.AlignTop
    }

    ColumnLayout {
        spacing: Style.smallSpacing
        Layout.fillWidth: true

        Label {
            objectName: "syncStatusText"
            text: root.summary.syncStatusString
            textFormat: Text.PlainText
            color: Style.yubTrayFontColor
            font.pixelSize: Style.yubFontPixelSize
            font.bold: true
            // Beside a button the line may not fit: it goes on below rather than lose its end.
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        ProgressBar {
            id: syncProgressBar

            objectName: "syncProgressBar"
            visible: root.summary.syncing && root.summary.totalFiles > 0
            value: root.summary.syncProgress
            Layout.fillWidth: true
            Layout.preferredHeight: Style.progressBarPreferredHeight

            // The bar of the style: a rounded track with the done part in the brand colour. The track
            // is the window's colour, so that the done part stands out from it in both modes, and
            // its outline sets it off from the window.
            background: Rectangle {
                objectName: "syncProgressTrack"
                implicitWidth: Style.progressBarWidth
                implicitHeight: Style.progressBarBackgroundHeight
                y: (parent.height - height) / 2
                radius: Style.progressBarRadius
                color: Style.backgroundColor
                border.width: Style.progressBarBackgroundBorderWidth
                border.color: Style.yubMenuBorder
            }

            contentItem: Item {
                implicitWidth: Style.progressBarWidth
                implicitHeight: Style.progressBarContentHeight

                Rectangle {
                    objectName: "syncProgressDone"
                    width: syncProgressBar.visualPosition * parent.width
                    height: parent.height
                    radius: Style.progressBarRadius
                    color: Style.kuvBlue
                    border.width: Style.progressBarContentBorderWidth
                    border.color: Style.kuvBlue
                }
            }
        }

        Label {
            objectName: "syncStatusDetailText"
            visible: root.summary.syncStatusDetailString !== ""
            text: root.summary.syncStatusDetailString
            textFormat: Text.PlainText
            color: Style.yubTrayFontColor
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
    }

    YubButton {
        objectName: "resolveConflictsButton"
        visible: root.activities !== null && root.activities.hasSyncConflicts === true && !root.summary.syncing
                 && UserModel.currentUser !== null && UserModel.currentUser.hasLocalFolder
                 && UserModel.currentUser.isConnected
        text: qsTr("Resolve conflicts")
        onClicked: Systray.createResolveConflictsDialog(root.activities.allConflicts)
    }

    YubButton {
        objectName: "openBrowserButton"
        visible: UserModel.currentUser !== null && UserModel.currentUser.needsToSignTermsOfService
        text: qsTr("Open browser")
        onClicked: UserModel.openCurrentAccountServer()
    }

    YubButton {
        objectName: "openSettingsButton"
        visible: root.summary.needsSandboxReapproval && !root.summary.syncing && UserModel.currentUser !== null
                 && UserModel.currentUser.hasLocalFolder && UserModel.currentUser.isConnected
        text: qsTr("Open settings")
        onClicked: Systray.openSettingsForSandboxReapproval()
    }
}
