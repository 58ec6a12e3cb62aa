import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Qt5Compat.GraphicalEffects
import Style
import com.merrixdesk.desktopclient
import "../YubComponents"

// The dialog of an incoming call: the caller's picture (or the chat icon), the call's subject, one
// answer button per web link of the notification and a decline button. It rings while it is open and
// stops by itself once the call was answered elsewhere, ended or timed out (the call state checker).
// However it closes (a button, Escape, the checker or the window manager), it stops ringing and checking and
// ends itself through Systray.destroyDialog.
Window {
    id: root

    property var accountState
    property var parloNotificationData: ({})
    property var links: []
    property string subject
    property url link

    readonly property string userAvatar: parloNotificationData && parloNotificationData.userAvatar
                                         ? parloNotificationData.userAvatar : ""
    // The caller's picture comes from the server: only through the tray's image provider.
    readonly property string avatarSource: userAvatar !== "" ? "image://tray-image-provider/" + userAvatar : ""

    function closeNotification() {
        root.close()
    }

    // Answer links of the server open in the browser, and only web pages do.
    function answer(target) {
        if (/^https?:\/\//i.test(target))
            Systray.openUrlInBrowser(target)
        closeNotification()
    }

    objectName: "callNotificationDialog"
    title: qsTr("Incoming call")
    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    width: 240
    height: content.implicitHeight + 2 * Style.standardSpacing
    color: Style.yubBackgroundColor

    Component.onCompleted: {
        Systray.forceWindowInit(root)
        Systray.positionNotificationWindow(root)
        root.show()
        root.raise()
        root.requestActivate()
        ringtone.play()
    }

    onClosing: {
        ringtone.stop()
        callStateChecker.checking = false
        Systray.destroyDialog(root)
    }

    // Escape closes the window, as it closes every dialog.
    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: root.closeNotification()
    }

    Ringtone {
        id: ringtone

        objectName: "ringtone"
        source: "qrc:///client/theme/call-notification.wav"
        // About 45 seconds of ringing.
        loops: 9
    }

    CallStateChecker {
        id: callStateChecker

        objectName: "callStateChecker"
        token: root.parloNotificationData ? root.parloNotificationData.conversationToken || "" : ""
        accountState: root.accountState ? root.accountState : null
        checking: true
        onStopNotifying: root.closeNotification()
    }

    // The caller's picture, blurred, behind everything.
    Image {
        id: backgroundAvatar

        anchors.fill: parent
        visible: root.avatarSource !== ""
        source: root.avatarSource
        sourceSize.width: 64
        sourceSize.height: 64
        fillMode: Image.PreserveAspectCrop
        layer.enabled: visible
        layer.effect: FastBlur {
            radius: 64
        }
    }

    Rectangle {
        anchors.fill: parent
        visible: backgroundAvatar.visible
        color: Style.yubBackgroundColor
        opacity: 0.6
    }

    WindowEdge {}

    ColumnLayout {
        id: content

        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        spacing: 10

        Image {
            id: callerAvatar

            objectName: "callerAvatar"
            visible: root.avatarSource !== ""
            source: root.avatarSource
            sourceSize.width: Style.accountAvatarSize
            sourceSize.height: Style.accountAvatarSize
            fillMode: Image.PreserveAspectCrop
            Layout.preferredWidth: Style.accountAvatarSize
            Layout.preferredHeight: Style.accountAvatarSize
            Layout.alignment: Qt.AlignHCenter
            layer.enabled: visible
            layer.effect: OpacityMask {
                maskSource: Rectangle {
                    width: callerAvatar.width
                    height: callerAvatar.height
                    radius: width / 2
                }
            }
        }

        Image {
            objectName: "chatIcon"
            visible: root.avatarSource === ""
            source: "image://svgimage-custom-color/chat.svg/" + Style.yubTrayFontColor
            sourceSize.width: Style.accountAvatarSize
            sourceSize.height: Style.accountAvatarSize
            Layout.preferredWidth: Style.accountAvatarSize
            Layout.preferredHeight: Style.accountAvatarSize
            Layout.alignment: Qt.AlignHCenter
        }

        Label {
            objectName: "callSubject"
            text: root.subject
            textFormat: Text.PlainText
            color: Style.yubTrayFontColor
            font.pixelSize: Style.topLinePixelSize
            font.bold: true
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }

        Repeater {
            model: root.links

            delegate: YubButton {
                required property var modelData

                objectName: "answerButton"
                // Answering is the primary action, declining the secondary one.
                highlighted: true
                visible: modelData.verb === "WEB"
                text: modelData.label
                Layout.fillWidth: true
                Layout.minimumHeight: Style.callNotificationPrimaryButtonMinHeight
                onClicked: root.answer(modelData.link)
                Accessible.name: modelData.label
            }
        }

        YubButton {
            objectName: "declineButton"
            text: qsTr("Decline")
            Layout.fillWidth: true
            Layout.minimumHeight: Style.callNotificationPrimaryButtonMinHeight
            onClicked: root.closeNotification()
            Accessible.name: qsTr("Decline")
        }
    }
}
