import QtQuick
import QtQuick.Controls
import Style

// A menu of the tray window, in the tray's colours. The keyboard goes to it when it opens; the arrow
// keys go from entry to entry as Tab goes from control to control, so that the entry reached shows
// its focus ring, starting before the top each time the menu opens.
Menu {
    id: root

    // The entry that the arrow keys reached, while it is the current one: it shows the focus ring.
    property Item keyboardEntry: null

    // Gives the focus to the next entry that can take it in the direction (1 down, -1 up), if any.
    function moveFocus(direction) {
        for (let index = currentIndex + direction; index >= 0 && index < count; index += direction) {
            const entry = itemAt(index)
            if (entry && entry.visible && entry.enabled && entry.activeFocusOnTab) {
                keyboardEntry = entry
                entry.forceActiveFocus(direction > 0 ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                return
            }
        }
    }

    focus: true
    palette.windowText: Style.yubTrayFontColor
    palette.text: Style.yubTrayFontColor
    palette.buttonText: Style.yubTrayFontColor
    onAboutToShow: {
        currentIndex = -1
        keyboardEntry = null
    }
    // An entry pointed at takes the place of the one the keys reached.
    onCurrentIndexChanged: {
        if (keyboardEntry !== itemAt(currentIndex))
            keyboardEntry = null
    }

    // The list gives the focus to no entry of its own accord.
    contentItem: ListView {
        implicitHeight: contentHeight
        model: root.contentModel
        interactive: Window.window ? contentHeight + root.topPadding + root.bottomPadding > Window.window.height
                                   : false
        currentIndex: -1
        clip: true
        Keys.onUpPressed: root.moveFocus(-1)
        Keys.onDownPressed: root.moveFocus(1)
        // The entry the keys reached stays in sight.
        Connections {
            target: root

            function onCurrentIndexChanged() {
                if (root.currentIndex >= 0)
                    root.contentItem.positionViewAtIndex(root.currentIndex, ListView.Contain)
            }
        }

        ScrollIndicator.vertical: ScrollIndicator {}
    }

    background: Rectangle {
        implicitWidth: 200
        color: Style.yubBackgroundColor
        border.color: Style.menuBorder
        radius: Style.yubCornerRadius
    }
}
