import QtQuick
import QtQuick.Controls

// The further actions of a row: one entry per link beyond the buttons, in order. Choosing one hands
// on the position of its link among the row's links (actionIndex).
Menu {
    id: root

    property var linksContextMenu: []
    property int maxActionButtons: 0

    signal menuEntryTriggered(int actionIndex)

    Repeater {
        model: root.linksContextMenu

        MenuItem {
            objectName: "activityMenuEntry"
            text: modelData.label
            onTriggered: root.menuEntryTriggered(modelData.actionIndex)
        }
    }
}
