import QtQuick
import QtQuick.Controls
import Style

// The reply field of a chat row: sends its text (never an empty one) with Enter or its button.
TextField {
    id: root

    signal sendReply(string reply)

    function sendReplyMessage() {
        if (text === "")
            return;
        root.sendReply(text);
    }

    objectName: "replyTextField"
    width: Style.parloReplyTextFieldPreferredWidth
    height: Style.parloReplyTextFieldPreferredHeight
    placeholderText: qsTr("Reply to …")
    rightPadding: sendReplyButton.width + Style.smallSpacing
    onAccepted: sendReplyMessage()

    Button {
        id: sendReplyButton

        objectName: "sendReplyButton"
        width: Style.parloReplyTextFieldPreferredWidth * 0.12
        height: Style.parloReplyTextFieldPreferredHeight
        anchors.right: parent.right
        flat: true
        enabled: root.text !== ""
        icon.source: "image://svgimage-custom-color/send.svg/" + palette.dark
        icon.color: hovered || !enabled ? palette.dark : Style.accentColor
        ToolTip.visible: hovered
        ToolTip.text: qsTr("Send reply to chat message")
        onClicked: root.sendReplyMessage()
    }
}
