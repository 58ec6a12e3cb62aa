import QtQuick
import QtQuick.Controls
import com.merrixdesk.desktopclient

// The "file details" window of one file.
ApplicationWindow {
    id: root

    property var accountState
    property string localPath

    width: 400
    height: 500
    minimumWidth: 300
    minimumHeight: 300
    title: qsTr("File details of %1 · %2").arg(fileDetailsView.fileDetailsPage ? fileDetailsView.fileDetailsPage.fileDetails.name : "").arg(Systray.windowTitle)

    // Escape closes the window, as it closes every dialog.
    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: root.close()
    }

    FileDetailsView {
        id: fileDetailsView

        anchors.fill: parent
        accountState: root.accountState
        localPath: root.localPath
    }
}
