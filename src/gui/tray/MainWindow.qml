import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Window
import Style
import com.merrixdesk.desktopclient
import "../activity"

// The tray window: the program's title, the current account, the switch that pauses or resumes
// every sync folder, the sync status of the current account and its activities.
ApplicationWindow {
    id: trayWindow

    objectName: "trayWindow"
    title: Systray.windowTitle
    flags: Systray.useNormalWindow ? Qt.Window : Qt.Dialog | Qt.FramelessWindowHint
    width: Style.yubTrayWindowWidth
    height: Style.trayWindowHeight
    color: Style.yubBackgroundColor

    Component.onCompleted: Systray.forceWindowInit(trayWindow)

    onActiveChanged: {
        if (!Systray.useNormalWindow && !active) {
            hide()
            Systray.isOpen = false
        }
    }

    onClosing: Systray.isOpen = false
    onVisibleChanged: syncStatusSummary.load()

    SyncStatusSummary {
        id: syncStatusSummary
    }

    Connections {
        target: UserModel

        function onCurrentUserChanged() {
            syncStatusSummary.load()
        }
    }

    Connections {
        target: Systray

        function onShowErrorMessageDialog(error) {
            errorMessageDialog.text = error
            errorMessageDialog.open()
        }
    }

    MessageDialog {
        id: errorMessageDialog

        objectName: "errorMessageDialog"
        title: Systray.windowTitle
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Style.yubMediumMargin
        spacing: Style.yubSmallMargin

        Label {
            objectName: "titleLabel"
            text: Systray.windowTitle
            color: Style.yubTrayFontColor
            font.pixelSize: Style.yubFontPixelSizeTitle
            font.bold: true
            Layout.fillWidth: true
        }

        Label {
            objectName: "accountLabel"
            text: UserModel.currentUser ? UserModel.currentUser.name : qsTr("No account")
            textFormat: Text.PlainText
            color: Style.yubTrayFontColor
            font.pixelSize: Style.yubFontPixelSize
            elide: Text.ElideRight
            Layout.fillWidth: true
        }

        Switch {
            id: pauseSwitch

            objectName: "pauseSwitch"
            text: Systray.syncIsPaused ? qsTr("Resume sync for all") : qsTr("Pause sync for all")
            enabled: Systray.anySyncFolders
            checked: Systray.syncIsPaused
            palette.windowText: Style.yubTrayFontColor
            onToggled: Systray.syncIsPaused = checked
            Layout.fillWidth: true
        }

        SyncStatus {
            objectName: "syncStatus"
            summary: syncStatusSummary
            Layout.fillWidth: true
        }

        ActivityList {
            objectName: "activityList"
            model: activityModel
            onOpenFile: fileUrl => Systray.openUrlInBrowser(fileUrl)
            onActivityItemClicked: index => activityModel.slotTriggerDefaultAction(index)
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}
