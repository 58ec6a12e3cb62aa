import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.merrixdesk.desktopclient
import "../YubComponents"

// The online status choice: a click on another status stores it at once, a click on the status
// already set ends the page.
ColumnLayout {
    id: root

    property UserStatusSelectorModel userStatusSelectorModel: null

    signal finished()
    signal showStatusMessage()

    // The values of the online status enumeration.
    readonly property int online: 0
    readonly property int doNotDisturb: 1
    readonly property int away: 2
    readonly property int busy: 3
    readonly property int offline: 4
    readonly property int invisible: 5

    objectName: "userStatusSetStatusView"
    spacing: Style.smallSpacing

    function choose(status) {
        if (userStatusSelectorModel.onlineStatus === status)
            root.finished();
        else
            userStatusSelectorModel.onlineStatus = status;
    }

    Label {
        Layout.fillWidth: true
        Layout.bottomMargin: Style.smallSpacing
        text: qsTr("Online status")
        textFormat: Text.PlainText
        font.bold: true
        font.pixelSize: Style.yubFontPixelSize
        color: Style.yubTrayFontColor
    }

    Repeater {
        model: [
            { "name": "onlineStatusButton", "text": qsTr("Online"), "second": "", "status": root.online,
              "also": -1, "icon": root.userStatusSelectorModel.onlineIcon, "shown": true },
            { "name": "awayStatusButton", "text": qsTr("Away"), "second": "", "status": root.away,
              "also": -1, "icon": root.userStatusSelectorModel.awayIcon, "shown": true },
            { "name": "busyStatusButton", "text": qsTr("Busy"), "second": "", "status": root.busy,
              "also": -1, "icon": root.userStatusSelectorModel.busyIcon,
              "shown": root.userStatusSelectorModel.busyStatusSupported },
            { "name": "dndStatusButton", "text": qsTr("Do not disturb"), "second": qsTr("Mute all notifications"),
              "status": root.doNotDisturb, "also": -1, "icon": root.userStatusSelectorModel.dndIcon, "shown": true },
            { "name": "invisibleStatusButton", "text": qsTr("Invisible"), "second": qsTr("Appear offline"),
              "status": root.invisible, "also": root.offline,
              "icon": root.userStatusSelectorModel.invisibleIcon, "shown": true }
        ]

        UserStatusSelectorButton {
            objectName: modelData.name
            visible: modelData.shown
            Layout.fillWidth: true
            checkable: true
            checked: root.userStatusSelectorModel.onlineStatus === modelData.status
                     || root.userStatusSelectorModel.onlineStatus === modelData.also
            text: modelData.text
            secondaryText: modelData.second
            icon.source: modelData.icon
            onClicked: {
                // The check mark follows the model, not the click.
                checked = Qt.binding(() => root.userStatusSelectorModel.onlineStatus === modelData.status
                                           || root.userStatusSelectorModel.onlineStatus === modelData.also);
                root.choose(modelData.status);
            }
        }
    }

    Item {
        Layout.fillHeight: true
    }

    YubButton {
        objectName: "statusMessageButton"
        Layout.fillWidth: true
        text: qsTr("Status message")
        onClicked: root.showStatusMessage()
    }
}
