import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.merrixdesk.desktopclient

// The emoji picker: a row of category tabs, a thin line and the grid of the chosen category; a
// click on an emoji raises chosen and puts it first among the recently used ones.
ColumnLayout {
    id: root

    signal chosen(string emoji)

    objectName: "emojiPicker"
    spacing: 0

    FontMetrics {
        id: metrics
    }

    EmojiModel {
        id: emojiModel
    }

    ListView {
        id: categories

        objectName: "emojiCategories"
        Layout.fillWidth: true
        Layout.preferredHeight: metrics.height * 2
        orientation: ListView.Horizontal
        clip: true
        model: emojiModel.emojiCategoriesModel

        delegate: ItemDelegate {
            objectName: "emojiCategory"
            width: metrics.height * 2
            height: metrics.height * 2
            highlighted: ListView.isCurrentItem
            contentItem: Label {
                text: emoji
                textFormat: Text.PlainText
                font.pointSize: metrics.font.pointSize + 2
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: Style.thickBorderWidth
                visible: parent.highlighted
                color: Style.accentColor
            }
            onClicked: {
                categories.currentIndex = index;
                emojiModel.setCategory(label);
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: Style.normalBorderWidth
        color: Style.yubBorderColor
    }

    GridView {
        id: grid

        objectName: "emojiGrid"
        Layout.fillWidth: true
        Layout.preferredHeight: metrics.height * 8
        clip: true
        cellWidth: metrics.height * 2
        cellHeight: metrics.height * 2
        model: emojiModel.model

        delegate: ItemDelegate {
            readonly property string unicode: modelData.unicode

            objectName: "emojiCell"
            width: grid.cellWidth
            height: grid.cellHeight
            ToolTip.visible: hovered
            ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
            ToolTip.text: modelData.shortname
            contentItem: Label {
                text: modelData.unicode
                textFormat: Text.PlainText
                font.pointSize: metrics.font.pointSize + 4
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: {
                root.chosen(modelData.unicode);
                emojiModel.emojiUsed(modelData);
            }
        }

        Label {
            anchors.centerIn: parent
            visible: grid.count === 0
            text: qsTr("No recent emojis")
            textFormat: Text.PlainText
            font.bold: true
            color: Style.yubTrayFontColor
        }
    }
}
