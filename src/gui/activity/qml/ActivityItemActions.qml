import QtQuick
import QtQuick.Controls
import Style

// The action buttons of a row, one per button link, in order. Each button hands on the position of
// its own link among the row's links (actionIndex), which is what the model carries out; a reply
// button opens the row's reply field instead.
Flow {
    id: root

    property var linksForActionButtons: []
    property bool hovered: false
    property bool replyButtonShown: true

    signal triggerAction(int actionIndex)
    signal showReplyField

    spacing: Style.smallSpacing

    Repeater {
        model: root.linksForActionButtons

        Button {
            objectName: "activityActionButton"
            text: modelData.label
            visible: modelData.verb !== "REPLY" || root.replyButtonShown
            icon.source: modelData.imageSource !== "" ? modelData.imageSource + Style.currentUserHeaderTextColor : ""
            hoverEnabled: true
            onHoveredChanged: root.hovered = hovered
            onClicked: {
                if (modelData.verb === "REPLY")
                    root.showReplyField();
                else
                    root.triggerAction(modelData.actionIndex);
            }
        }
    }
}
