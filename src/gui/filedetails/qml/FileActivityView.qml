import QtQuick
import com.merrixdesk.desktopclient
import "qrc:/qml/src/gui/activity"

// The activities of one file, oldest first, without action buttons.
ActivityList {
    id: root

    property var accountState
    property string localPath

    isFileActivityList: true
    model: FileActivityListModel {
        objectName: "fileActivityListModel"
        accountState: root.accountState
        localPath: root.localPath
    }
}
