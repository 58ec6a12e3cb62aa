import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.merrixdesk.desktopclient
import "../YubComponents"

// The emoji picker: a row of category tabs, a thin line and the grid of the chosen category; a
// click on an emoji raises chosen and puts it first among the recently used ones. By keyboard the
// tabs and the grid are one Tab stop each: the arrow keys go to another tab or emoji, which shows
// the focus ring, and Space or Enter picks it.
ColumnLayout {
    id: root

    // A tab or an emoji: filled while pressed or, a tab, while chosen; ringed while the keyboard is
    // on it. The arrow keys reach it, never a click or Tab of its own.
    component PickerButton: ItemDelegate {
        id: button

        focusPolicy: Qt.NoFocus
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()

        background: Rectangle {
            implicitWidth: 100
            implicitHeight: 40
            visible: button.down || button.highlighted
            color: button.down ? button.palette.midlight : button.palette.light
        }

        // Inside the button, apart from the line below the tabs and the chosen tab's own line.
        FocusRing {
            anchors.margins: 2 * Style.thickBorderWidth
            shown: button.activeFocus
        }
    }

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
        activeFocusOnTab: true
        model: emojiModel.emojiCategoriesModel

        // The tab whose emoji the grid shows; the arrow keys go to another without choosing it.
        property int chosen: 0

        delegate: PickerButton {
            required property int index
            required property string emoji
            required property string label

            objectName: "emojiCategory"
            width: metrics.height * 2
            height: metrics.height * 2
            text: emoji
            highlighted: index === categories.chosen
            contentItem: Label {
                text: emoji
                textFormat: Text.PlainText
                font.family: Style.emojiFontFamily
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
                categories.chosen = index;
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
        activeFocusOnTab: true
        model: emojiModel.model

        delegate: PickerButton {
            readonly property string unicode: modelData.unicode

            objectName: "emojiCell"
            width: grid.cellWidth
            height: grid.cellHeight
            text: modelData.unicode
            ToolTip.visible: hovered
            ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
            ToolTip.text: modelData.shortname
            contentItem: Label {
                text: modelData.unicode
                textFormat: Text.PlainText
                font.family: Style.emojiFontFamily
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
