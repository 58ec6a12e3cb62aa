import QtQuick
import QtQuick.Controls
import Style
import com.merrixdesk.desktopclient

// The user status page of one account (its row in the tray's user model): the online status in
// "setStatus" mode, the status message in "statusMessage" mode. It ends with finished, when the
// server confirmed a change or the user closed it.
Page {
    id: root

    property int userIndex: -1
    property string mode: "setStatus"
    readonly property alias userStatusSelectorModel: selectorModel

    signal finished()

    objectName: "userStatusSelectorPage"
    padding: Style.yubMediumMargin

    background: Rectangle {
        color: Style.yubBackgroundColor
    }

    UserStatusSelectorModel {
        id: selectorModel

        userIndex: root.userIndex
        onFinished: root.finished()
    }

    contentItem: Loader {
        sourceComponent: root.mode === "statusMessage" ? messageView : statusView
    }

    Component {
        id: statusView

        UserStatusSetStatusView {
            userStatusSelectorModel: selectorModel
            onFinished: root.finished()
            onShowStatusMessage: root.mode = "statusMessage"
        }
    }

    Component {
        id: messageView

        UserStatusMessageView {
            userStatusSelectorModel: selectorModel
            onFinished: root.finished()
        }
    }
}
