import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

// One conflict: the file's name above its local and its server version side by side.
Item {
    id: root

    required property string existingFileName
    required property string conflictDate
    required property string existingDate
    required property string conflictSize
    required property string existingSize
    required property url conflictPreviewUrl
    required property url existingPreviewUrl
    required property bool conflictSelected
    required property bool existingSelected
    required property var model

    ColumnLayout {
        anchors.fill: parent
        spacing: Style.smallSpacing

        Label {
            Layout.fillWidth: true
            text: root.existingFileName
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            font.bold: true
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        }

        RowLayout {
            Layout.fillWidth: true

            ConflictItemFileInfo {
                objectName: "localVersion"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                itemSelected: root.conflictSelected
                itemPreviewUrl: root.conflictPreviewUrl
                itemVersionLabel: qsTr("Local version")
                itemDateLabel: root.conflictDate
                itemFileSizeLabel: root.conflictSize
                onSelectedChanged: root.model.conflictSelected = itemSelected
            }

            ConflictItemFileInfo {
                objectName: "serverVersion"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                itemSelected: root.existingSelected
                itemPreviewUrl: root.existingPreviewUrl
                itemVersionLabel: qsTr("Server version")
                itemDateLabel: root.existingDate
                itemFileSizeLabel: root.existingSize
                onSelectedChanged: root.model.existingSelected = itemSelected
            }
        }
    }
}
