import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "../YubComponents"

// One version of a conflicting file: its check box, icon, caption, date and size.
RowLayout {
    id: root

    property alias itemSelected: selectItem.checked
    property string itemPreviewUrl
    property string itemVersionLabel
    property string itemDateLabel
    property string itemFileSizeLabel

    signal selectedChanged()

    spacing: Style.smallSpacing

    YubCheckBox {
        id: selectItem

        Layout.alignment: Qt.AlignVCenter
        onToggled: root.selectedChanged()
    }

    Image {
        Layout.preferredWidth: 48
        Layout.preferredHeight: 48
        source: root.itemPreviewUrl
        sourceSize.width: 48
        sourceSize.height: 48
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 0

        Repeater {
            model: [root.itemVersionLabel, root.itemDateLabel, root.itemFileSizeLabel]

            Label {
                Layout.fillWidth: true
                text: modelData
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
            }
        }
    }
}
