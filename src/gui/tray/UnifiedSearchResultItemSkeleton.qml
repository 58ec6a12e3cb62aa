import QtQuick
import QtQuick.Layouts
import Style

// The shape of a result row while results load: a round icon and two text bars.
RowLayout {
    id: root

    readonly property color barColor: Style.darkMode ? Qt.lighter(Style.yubBackgroundColor, 1.3)
                                                     : Qt.darker(Style.yubBackgroundColor, 1.05)

    height: Style.unifiedSearchItemHeight
    spacing: Style.standardSpacing

    Rectangle {
        Layout.leftMargin: Style.unifiedSearchResultSectionItemLeftPadding
        Layout.preferredWidth: Style.unifiedSearchResultIconWidth
        Layout.preferredHeight: Style.unifiedSearchResultIconWidth
        radius: width / 2
        color: root.barColor
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.rightMargin: Style.trayHorizontalMargin
        spacing: Style.smallSpacing

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: Style.unifiedSearchResultTitleFontSize
            color: root.barColor
            radius: Style.extraSmallSpacing
        }

        Rectangle {
            Layout.preferredWidth: parent.width * 0.6
            Layout.preferredHeight: Style.unifiedSearchResultSublineFontSize
            color: root.barColor
            radius: Style.extraSmallSpacing
        }
    }
}
