import QtQuick
import Style

// The shine that sweeps over the loading placeholders, left to right, once a second.
Item {
    id: root

    readonly property color shine: Style.darkMode ? Qt.lighter(Style.yubBackgroundColor, 1.6)
                                                  : Qt.darker(Style.yubBackgroundColor, 1.1)

    clip: true

    Rectangle {
        id: sweep

        objectName: "skeletonGradient"
        width: root.width
        height: root.height
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: "transparent" }
            GradientStop { position: 0.4; color: root.shine }
            GradientStop { position: 0.6; color: root.shine }
            GradientStop { position: 1.0; color: "transparent" }
        }

        NumberAnimation on x {
            from: -root.width
            to: root.width
            duration: 1000
            loops: Animation.Infinite
            running: root.visible
        }
    }
}
