import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.merrixdesk.desktopclient
import com.merrixdesk.desktopclient as Desktop
import "../YubComponents"

// The conversation with the server's assistant for the current account: the messages as bubbles
// (the assistant's on the left, the user's on the right), the status and error lines, and at the
// bottom the question field with its send and new-chat buttons.
ColumnLayout {
    id: root

    required property var user

    function focusQuestion() {
        questionField.forceActiveFocus()
    }

    function submit() {
        const question = questionField.text.trim()
        if (question === "")
            return
        root.user.submitAssistantQuestion(question)
        questionField.clear()
    }

    spacing: Style.smallSpacing

    ListView {
        id: conversation

        objectName: "assistantConversation"
        model: root.user ? root.user.assistantMessages : []
        clip: true
        spacing: Style.smallSpacing
        Layout.fillWidth: true
        Layout.fillHeight: true
        onCountChanged: positionViewAtEnd()
        ScrollBar.vertical: YubScrollBar {}

        Desktop.WheelHandler {
            target: conversation
            filterMouseEvents: true
        }

        delegate: Item {
            id: bubble

            required property var modelData
            readonly property bool fromUser: modelData.role === "user"

            width: ListView.view.width
            height: bubbleText.implicitHeight + 2 * Style.smallSpacing

            Rectangle {
                anchors.fill: bubbleText
                anchors.margins: -Style.smallSpacing
                color: bubble.fromUser ? palette.highlight : palette.alternateBase
                radius: Style.yubCornerRadius
            }

            TextEdit {
                id: bubbleText

                objectName: "assistantMessage"
                readonly property int maxWidth: bubble.width * 0.8 - 2 * Style.smallSpacing

                x: bubble.fromUser ? bubble.width - width - Style.smallSpacing : Style.smallSpacing
                y: Style.smallSpacing
                width: Math.min(implicitWidth, maxWidth)
                text: bubble.modelData.text
                textFormat: TextEdit.MarkdownText
                wrapMode: TextEdit.Wrap
                readOnly: true
                selectByMouse: true
                color: bubble.fromUser ? palette.highlightedText : Style.yubTrayFontColor
            }
        }
    }

    EnforcedPlainTextLabel {
        objectName: "assistantStatus"
        visible: text !== ""
        text: root.user ? root.user.assistantResponse : ""
        color: Style.yubTrayFontColor
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    EnforcedPlainTextLabel {
        objectName: "assistantError"
        visible: text !== ""
        text: root.user ? root.user.assistantError : ""
        color: Style.yubErrorBoxText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    RowLayout {
        spacing: Style.smallSpacing
        Layout.fillWidth: true

        TextField {
            id: questionField

            objectName: "assistantQuestionField"
            placeholderText: qsTr("Ask Assistant…")
            enabled: root.user !== null && root.user.isConnected && !root.user.assistantRequestInProgress
            Layout.fillWidth: true
            onAccepted: root.submit()
        }

        FlatToolButton {
            objectName: "assistantSendButton"
            enabled: questionField.text.trim() !== ""
            icon.source: "image://svgimage-custom-color/send.svg/" + Style.yubTrayFontColor
            Accessible.name: qsTr("Send assistant question")
            ToolTip.visible: hovered
            ToolTip.text: Accessible.name
            onClicked: root.submit()
        }

        FlatToolButton {
            objectName: "assistantNewChatButton"
            icon.source: "image://svgimage-custom-color/new-chat.svg/" + Style.yubTrayFontColor
            Accessible.name: qsTr("Start a new assistant chat")
            ToolTip.visible: hovered
            ToolTip.text: Accessible.name
            onClicked: newConversationDialog.open()
        }
    }

    Dialog {
        id: newConversationDialog

        objectName: "newConversationDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: qsTr("Start new conversation?")
        onAccepted: {
            root.user.clearAssistantResponse()
            questionField.clear()
            root.focusQuestion()
        }

        EnforcedPlainTextLabel {
            text: qsTr("This will clear the existing conversation.")
            color: Style.yubTrayFontColor
        }

        // The style's pill buttons, apart from each other; the one that clears is the main one.
        footer: DialogButtonBox {
            spacing: Style.standardSpacing

            YubButton {
                objectName: "newConversationButton"
                text: qsTr("New conversation")
                highlighted: true
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }

            YubButton {
                objectName: "cancelNewConversationButton"
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
    }
}
