import QtQuick
import QtQuick.Layouts
import Style

// Loading placeholders: a section title bar and as many row shapes as fit the height, under a
// sweeping shine.
Item {
    id: root

    objectName: "unifiedSearchResultItemSkeletonContainer"
    clip: true

    Column {
        anchors.fill: parent

        Rectangle {
            x: Style.unifiedSearchResultSectionItemLeftPadding
            y: Style.unifiedSearchResultSectionItemVerticalPadding
            width: root.width / 3
            height: Style.unifiedSearchItemHeight / 2
            radius: Style.extraSmallSpacing
            color: Style.darkMode ? Qt.lighter(Style.yubBackgroundColor, 1.3) : Qt.darker(Style.yubBackgroundColor, 1.05)
        }

        Repeater {
            objectName: "skeletonRows"
            model: Math.ceil(root.height / Style.trayWindowHeaderHeight)

            UnifiedSearchResultItemSkeleton {
                width: root.width
            }
        }
    }

    UnifiedSearchResultItemSkeletonGradientRectangle {
        anchors.fill: parent
        visible: root.visible
    }
}
