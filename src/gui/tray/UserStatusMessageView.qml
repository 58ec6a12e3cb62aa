import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.merrixdesk.desktopclient
import "../emoji"
import "../YubComponents"

// The status message: an emoji and a text, the server's predefined statuses, when to clear the
// message, and Cancel, Clear and Apply. Nothing is sent before Clear or Apply.
ColumnLayout {
    id: root

    property UserStatusSelectorModel userStatusSelectorModel: null

    signal finished()

    objectName: "userStatusMessageView"
    spacing: Style.smallSpacing

    Label {
        Layout.fillWidth: true
        Layout.bottomMargin: Style.smallSpacing
        text: qsTr("Status message")
        textFormat: Text.PlainText
        font.bold: true
        font.pixelSize: Style.yubFontPixelSize
        color: Style.yubTrayFontColor
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 0

        Button {
            id: emojiButton

            objectName: "emojiButton"
            Layout.preferredWidth: Style.yubSearchFieldHeight
            Layout.preferredHeight: Style.yubSearchFieldHeight
            text: root.userStatusSelectorModel.userStatusEmoji === "" ? "😀" : root.userStatusSelectorModel.userStatusEmoji
            font.family: Style.emojiFontFamily
            opacity: root.userStatusSelectorModel.userStatusEmoji === "" ? 0.7 : 1
            Accessible.name: qsTr("Choose an emoji")
            onClicked: emojiPopup.open()

            // Inside the button, apart from the message field's frame beside it and from the
            // button's own focus border.
            FocusRing {
                anchors.margins: 2 * Style.thickBorderWidth
                shown: emojiButton.visualFocus
            }
        }

        TextField {
            id: messageField

            objectName: "userStatusMessageField"
            Layout.fillWidth: true
            Layout.preferredHeight: Style.yubSearchFieldHeight
            placeholderText: qsTr("What is your status?")
            text: root.userStatusSelectorModel.userStatusMessage
            onEditingFinished: {
                if (text !== root.userStatusSelectorModel.userStatusMessage)
                    root.userStatusSelectorModel.userStatusMessage = text;
            }

            FocusRing {
                shown: messageField.activeFocus
            }
        }
    }

    Popup {
        id: emojiPopup

        objectName: "emojiPopup"
        // Under the emoji button, where the message field stays in sight.
        parent: emojiButton
        y: emojiButton.height
        width: root.width
        padding: 0
        // Tab and the arrow keys go through the picker.
        focus: true

        EmojiPicker {
            width: parent.width
            onChosen: emoji => {
                root.userStatusSelectorModel.userStatusEmoji = emoji;
                emojiPopup.close();
            }
        }
    }

    ListView {
        objectName: "predefinedStatusList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: Style.yubSearchFieldHeight
        clip: true
        model: root.userStatusSelectorModel.predefinedStatuses

        delegate: PredefinedStatusButton {
            width: ListView.view.width
            emoji: modelData.icon
            text: modelData.message
            clearAtText: root.userStatusSelectorModel.clearAtReadable(modelData)
            onClicked: root.userStatusSelectorModel.setPredefinedStatus(modelData)
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: Style.smallSpacing

        Label {
            text: qsTr("Clear status message after")
            textFormat: Text.PlainText
            color: Style.yubTrayFontColor
        }

        ComboBox {
            id: clearAtComboBox

            objectName: "clearAtComboBox"
            Layout.fillWidth: true
            model: root.userStatusSelectorModel.clearStageTypes
            textRole: "display"
            valueRole: "clearStageType"
            displayText: root.userStatusSelectorModel.clearAtDisplayString
            onActivated: root.userStatusSelectorModel.setClearAt(currentValue)
            // Framed as the text field above, so that it shows as a control on either background.
            background: Rectangle {
                objectName: "clearAtComboBoxFrame"
                implicitWidth: 140
                implicitHeight: 40
                color: clearAtComboBox.down ? clearAtComboBox.palette.mid : clearAtComboBox.palette.base
                border.width: clearAtComboBox.visualFocus ? 2 : 1
                border.color: clearAtComboBox.visualFocus ? clearAtComboBox.palette.highlight : clearAtComboBox.palette.mid

                FocusRing {
                    shown: clearAtComboBox.visualFocus
                }
            }
        }
    }

    ErrorBox {
        objectName: "userStatusErrorBox"
        Layout.fillWidth: true
        visible: root.userStatusSelectorModel.errorMessage !== ""
        text: qsTr("Error: %1").arg(root.userStatusSelectorModel.errorMessage)
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: Style.smallSpacing

        YubButton {
            objectName: "cancelButton"
            Layout.fillWidth: true
            text: qsTr("Cancel")
            onClicked: root.finished()
        }

        YubButton {
            objectName: "clearButton"
            Layout.fillWidth: true
            text: qsTr("Clear")
            onClicked: root.userStatusSelectorModel.clearUserStatus()
        }

        YubButton {
            objectName: "applyButton"
            Layout.fillWidth: true
            text: qsTr("Apply")
            highlighted: true
            onClicked: {
                messageField.editingFinished();
                root.userStatusSelectorModel.setUserStatus();
            }
        }
    }
}
