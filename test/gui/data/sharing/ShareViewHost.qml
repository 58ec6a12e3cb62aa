import QtQuick
import QtQuick.Controls
import com.merrixdesk.desktopclient
import "qrc:/qml/src/gui/sharing"

// The share view as the file details page holds it: the first page of a stack view, which receives
// the details pages of the shares, on the page's background, with the details of its file.
StackView {
    id: stack

    property var accountState: null
    property string localPath: ""
    property Item shareView: null

    background: Rectangle {
        color: palette.base
    }

    FileDetails {
        id: fileDetails

        localPath: stack.localPath
    }

    initialItem: ShareView {
        Component.onCompleted: stack.shareView = this
        accountState: stack.accountState
        localPath: stack.localPath
        fileDetails: fileDetails
        rootStackView: stack
        horizontalPadding: 10
    }
}
