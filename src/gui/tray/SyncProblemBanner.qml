import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.merrixdesk.desktopclient
import "../YubComponents"

// The warning below the header that other accounts have sync problems; a click switches to the
// first of them.
AbstractButton {
    id: root

    readonly property string message: UserModel.syncErrorUserCount <= 1
                                      ? qsTr("Issue with account %1").arg(UserModel.firstSyncErrorUser ? UserModel.firstSyncErrorUser.name : "")
                                      : qsTr("Issues with several accounts")

    hoverEnabled: true
    implicitHeight: label.implicitHeight + 2 * Style.smallSpacing
    Accessible.role: Accessible.Button
    Accessible.name: message

    onClicked: {
        if (UserModel.firstSyncErrorUserId >= 0)
            UserModel.currentUserId = UserModel.firstSyncErrorUserId
    }

    background: Rectangle {
        color: root.hovered ? Qt.lighter(Style.errorBoxBackgroundColor, 1.1) : Style.errorBoxBackgroundColor

        // Inside the window's edge, which covers the banner's sides.
        FocusRing {
            anchors.margins: Style.trayWindowBorderWidth
            shown: root.visualFocus
        }
    }

    contentItem: EnforcedPlainTextLabel {
        id: label

        objectName: "syncProblemText"
        text: root.message
        color: Style.kuvTextBrightColor
        elide: Text.ElideRight
        leftPadding: Style.yubMediumMargin
        rightPadding: Style.yubMediumMargin
        verticalAlignment: Text.AlignVCenter
    }
}
