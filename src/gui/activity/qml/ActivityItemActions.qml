import QtQuick
import QtQuick.Controls
import Style
import "../YubComponents"

// The action buttons of a row, one per button link, in order, and a "More" button with a menu of
// the links beyond them. Each button and menu entry hands on the position of its own link among the
// row's links (actionIndex), which is what the model carries out; a reply button opens the row's
// reply field instead.
Flow {
    id: root

    property var linksForActionButtons: []
    property var linksContextMenu: []
    property int maxActionButtons: 0
    property bool hovered: false
    property bool replyButtonShown: true

    signal triggerAction(int actionIndex)
    signal showReplyField

    spacing: Style.smallSpacing

    Repeater {
        model: root.linksForActionButtons

        YubButton {
            objectName: "activityActionButton"
            // The server's primary action is the filled pill, the others are outlined.
            highlighted: modelData.primary
            text: modelData.label
            visible: modelData.verb !== "REPLY" || root.replyButtonShown
            icon.source: modelData.imageSource !== "" ? modelData.imageSource + Style.currentUserHeaderTextColor : ""
            icon.color: "transparent"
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

    YubButton {
        id: moreButton

        objectName: "activityMoreButton"
        visible: root.linksContextMenu.length > 0
        text: qsTr("More")
        Accessible.name: qsTr("More actions")
        hoverEnabled: true
        onHoveredChanged: root.hovered = hovered
        onClicked: {
            moreMenu.active = true;
            moreMenu.item.open();
        }

        // Made when it is first opened, as most rows never open it.
        Loader {
            id: moreMenu

            active: false
            sourceComponent: ActivityItemContextMenu {
                objectName: "activityContextMenu"
                // Below the button and ending where it ends, inside the window.
                x: moreButton.width - width
                y: moreButton.height
                linksContextMenu: root.linksContextMenu
                maxActionButtons: root.maxActionButtons
                onMenuEntryTriggered: actionIndex => root.triggerAction(actionIndex)
            }
        }
    }
}
