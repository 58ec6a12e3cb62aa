import QtQuick
import QtQuick.Controls
import Style

// The action buttons of a row, one per button link, in order. Each button hands on the position of
// its own link among the row's links (actionIndex), which is what the model carries out.
Flow {
    id: root

    property var linksForActionButtons: []
    property bool hovered: false

    signal triggerAction(int actionIndex)

    spacing: Style.smallSpacing

    Repeater {
        model: root.linksForActionButtons

        Button {
            objectName: "activityActionButton"
            text: modelData.label
            visible: modelData.verb !== "REPLY"
            icon.source: modelData.imageSource !== "" ? modelData.imageSource + Style.currentUserHeaderTextColor : ""
            hoverEnabled: true
            onHoveredChanged: root.hovered = hovered
            onClicked: root.triggerAction(modelData.actionIndex)
        }
    }
}
