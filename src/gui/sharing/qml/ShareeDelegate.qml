import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

// One suggestion of the sharee search: the recipient's icon (when it has one) and its name.
ItemDelegate {
    id: root

    // The row's roles: display, sharee, type and icon.
    required property var model
    required property int index
    readonly property int type: model.type
    readonly property var sharee: model.sharee

    hoverEnabled: type !== 1000
    enabled: type !== 1000

    contentItem: RowLayout {
        spacing: Style.smallSpacing

        Image {
            Layout.preferredWidth: nameLabel.height
            Layout.preferredHeight: nameLabel.height
            visible: root.model.icon !== ""
            source: root.model.icon
            sourceSize.width: nameLabel.height
            sourceSize.height: nameLabel.height
        }

        Label {
            id: nameLabel

            Layout.fillWidth: true
            text: root.model.display
            textFormat: Text.PlainText
            elide: Text.ElideRight
        }
    }
}
