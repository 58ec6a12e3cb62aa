import QtQuick
import QtQuick.Controls

// The file details in a stack, so that pages can be pushed over them.
StackView {
    id: root

    property var accountState
    property string localPath
    property bool showCloseButton: false
    property color accentColor
    property bool backgroundsVisible: true
    readonly property var fileDetailsPage: currentItem

    signal closeButtonClicked()

    initialItem: FileDetailsPage {
        accountState: root.accountState
        localPath: root.localPath
        showCloseButton: root.showCloseButton
        accentColor: root.accentColor
        backgroundsVisible: root.backgroundsVisible
        onCloseButtonClicked: root.closeButtonClicked()
    }
}
