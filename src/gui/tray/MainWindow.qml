import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Window
import Style
import com.merrixdesk.desktopclient
import "../activity"
import "../filedetails"
import "../YubComponents"

// The tray window: the logo banner, the header with the current account's menu and the header
// buttons, a banner about accounts with sync problems, the unified search, the current account's
// sync status and its activities. The assistant panel takes the place of the search and the status
// when open; drawers show the user status selector (from the bottom) and file details (from the
// right).
ApplicationWindow {
    id: trayWindow

    property bool showAssistantPanel: false
    readonly property var currentUser: UserModel.currentUser
    readonly property bool isAssistantActive: showAssistantPanel && currentUser !== null && currentUser.isAssistantEnabled
    readonly property bool isUnifiedSearchActive: !isAssistantActive && unifiedSearch.item !== null
                                                  && unifiedSearch.item.searchActive === true
    readonly property int maxMenuHeight: height - trayHeader.height - 2 * Style.trayWindowBorderWidth

    function toggleAssistantPanel() {
        showAssistantPanel = !showAssistantPanel
        if (isAssistantActive)
            assistantPanel.item.focusQuestion()
    }

    function openFileDetails(accountState, localPath, page) {
        fileDetailsDrawer.accountState = accountState
        fileDetailsDrawer.localPath = localPath
        fileDetailsDrawer.page = page
        if (!fileDetailsDrawer.opened)
            fileDetailsDrawer.open()
    }

    function openUserStatus(index, mode) {
        userStatusDrawer.userIndex = index
        userStatusDrawer.mode = mode
        userStatusDrawer.open()
    }

    objectName: "trayWindow"
    title: Systray.windowTitle
    flags: Systray.useNormalWindow ? Qt.Window : Qt.Dialog | Qt.FramelessWindowHint
    width: Systray.useNormalWindow ? Style.trayWindowHeight : Style.yubTrayWindowWidth
    height: Style.trayWindowHeight
    color: "transparent"

    LayoutMirroring.enabled: Application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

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
        target: trayWindow.currentUser

        function onAssistantStateChanged() {
            if (!trayWindow.currentUser.isAssistantEnabled)
                trayWindow.showAssistantPanel = false
        }
    }

    Connections {
        target: Systray

        function onIsOpenChanged() {
            userStatusDrawer.close()
            fileDetailsDrawer.close()
            if (Systray.isOpen)
                UserModel.refreshSyncErrorUsers()
        }

        function onShowErrorMessageDialog(error) {
            errorMessageDialog.text = error
            errorMessageDialog.open()
        }

        function onShowFileDetails(accountState, localPath, page) {
            trayWindow.openFileDetails(accountState, localPath, page)
        }
    }

    MessageDialog {
        id: errorMessageDialog

        objectName: "errorMessageDialog"
        title: Systray.windowTitle
    }

    background: Rectangle {
        color: Style.yubBackgroundColor
        border.width: Style.trayWindowBorderWidth
        border.color: palette.dark
        radius: 0
    }

    ColumnLayout {
        objectName: "trayWindowContent"
        anchors.fill: parent
        anchors.margins: Style.trayWindowBorderWidth
        spacing: 0
        clip: true

        Rectangle {
            objectName: "logoBanner"
            color: Style.yubHeaderBannerColor
            Layout.fillWidth: true
            Layout.preferredHeight: Style.yubHeaderLogoHeigth

            Image {
                anchors.centerIn: parent
                height: parent.height - Style.smallSpacing
                fillMode: Image.PreserveAspectFit
                source: Style.yubHeaderLogoIconThemed
                sourceSize.height: height
            }
        }

        YubTrayHeader {
            id: trayHeader

            objectName: "trayHeader"
            maxMenuHeight: trayWindow.maxMenuHeight
            Layout.fillWidth: true
            onFeaturedAppButtonClicked: {
                if (trayWindow.currentUser && trayWindow.currentUser.isAssistantEnabled)
                    trayWindow.toggleAssistantPanel()
                else
                    UserModel.openCurrentAccountFeaturedApp()
            }
            onUserStatusRequested: (index, mode) => trayWindow.openUserStatus(index, mode)
        }

        SyncProblemBanner {
            objectName: "syncProblemBanner"
            visible: UserModel.hasSyncErrors && !trayWindow.isAssistantActive
                     && !(UserModel.syncErrorUserCount === 1 && UserModel.firstSyncErrorUser === trayWindow.currentUser)
            Layout.fillWidth: true
            // Apart from the search field below it.
            Layout.bottomMargin: Style.standardSpacing
        }

        // The search views of the current account: the field, and the results while searching.
        Loader {
            id: unifiedSearch

            objectName: "unifiedSearch"
            visible: !trayWindow.showAssistantPanel && status === Loader.Ready
            source: "UnifiedSearchView.qml"
            Layout.fillWidth: true
            Layout.fillHeight: trayWindow.isUnifiedSearchActive
            Layout.leftMargin: Style.yubMediumMargin
            Layout.rightMargin: Style.yubMediumMargin
        }

        Binding {
            target: unifiedSearch.item
            when: unifiedSearch.status === Loader.Ready
            property: "model"
            value: trayWindow.currentUser ? trayWindow.currentUser.unifiedSearchResultsListModel || null : null
        }

        Binding {
            target: unifiedSearch.item
            when: unifiedSearch.status === Loader.Ready
            property: "isConnected"
            value: trayWindow.currentUser !== null && trayWindow.currentUser.isConnected
        }

        SyncStatus {
            objectName: "syncStatus"
            visible: !trayWindow.isUnifiedSearchActive && !trayWindow.isAssistantActive
            summary: syncStatusSummary
            activities: activityModel
            Layout.fillWidth: true
            Layout.margins: Style.yubMediumMargin
        }

        ActivityList {
            objectName: "activityList"
            visible: !trayWindow.isUnifiedSearchActive && !trayWindow.isAssistantActive
            model: activityModel
            onOpenFile: fileUrl => Systray.openUrlInBrowser(fileUrl)
            onActivityItemClicked: index => activityModel.slotTriggerDefaultAction(index)
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        Loader {
            id: assistantPanel

            objectName: "assistantPanel"
            active: trayWindow.isAssistantActive
            visible: active
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: Style.yubMediumMargin

            sourceComponent: AssistantPanel {
                user: trayWindow.currentUser
            }
        }
    }

    Drawer {
        id: userStatusDrawer

        property int userIndex: -1
        property string mode: "setStatus"

        objectName: "userStatusDrawer"
        edge: Qt.BottomEdge
        width: trayWindow.width
        height: trayWindow.height - Style.trayWindowHeaderHeight
        modal: true
        dim: true
        // The keyboard goes to the page, Tab through its controls.
        focus: true

        background: Rectangle {
            color: Style.yubBackgroundColor
        }

        Loader {
            id: userStatusPage

            anchors.fill: parent
            active: userStatusDrawer.opened || userStatusDrawer.visible
            onActiveChanged: {
                if (active)
                    setSource("UserStatusSelectorPage.qml", {
                        "userIndex": userStatusDrawer.userIndex,
                        "mode": userStatusDrawer.mode
                    })
            }
        }

        Connections {
            target: userStatusPage.item
            ignoreUnknownSignals: true

            function onFinished() {
                userStatusDrawer.close()
            }
        }
    }

    Drawer {
        id: fileDetailsDrawer

        property var accountState: null
        property string localPath
        property int page: Systray.FileDetailsPage.Activity

        objectName: "fileDetailsDrawer"
        edge: Qt.RightEdge
        height: trayWindow.height
        width: trayWindow.width - Style.trayWindowHeaderHeight
        modal: true
        dim: true
        focus: true

        background: Rectangle {
            color: Style.yubBackgroundColor
        }

        Loader {
            id: fileDetailsContent

            anchors.fill: parent
            active: fileDetailsDrawer.visible && fileDetailsDrawer.localPath !== ""

            sourceComponent: FileDetailsView {
                accountState: fileDetailsDrawer.accountState
                localPath: fileDetailsDrawer.localPath
                showCloseButton: true
                onCloseButtonClicked: fileDetailsDrawer.close()
            }

            onLoaded: Systray.showFileDetailsPage(fileDetailsDrawer.localPath, fileDetailsDrawer.page)
        }
    }
}
