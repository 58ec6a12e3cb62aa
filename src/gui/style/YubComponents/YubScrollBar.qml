import QtQuick
import QtQuick.Controls
import Style

// The vendor scroll bar: shown while the content is longer than the view, its thumb is drawn whole
// in the field border colour (the menu border colour while dragged), which stands out from the
// window in both modes; the stock thumb is three quarters of a fainter colour.
ScrollBar {
    id: scrollBar

    contentItem: Rectangle {
        implicitWidth: scrollBar.interactive ? 6 : 2
        implicitHeight: scrollBar.interactive ? 6 : 2

        radius: width / 2
        color: scrollBar.pressed ? Style.yubMenuBorder : Style.yubTrayInputField
        opacity: 0

        states: State {
            name: "active"
            // Shown while the content is longer than the view, not only once it is scrolled: a list
            // tells that it goes on.
            when: scrollBar.policy === ScrollBar.AlwaysOn || (scrollBar.size > 0 && scrollBar.size < 1)
            PropertyChanges {
                scrollBar.contentItem.opacity: 1
            }
        }

        transitions: Transition {
            from: "active"
            SequentialAnimation {
                PauseAnimation {
                    duration: 450
                }
                NumberAnimation {
                    target: scrollBar.contentItem
                    duration: 200
                    property: "opacity"
                    to: 0
                }
            }
        }
    }
}
