import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

// One search result: its icon (through the tray's image provider, which tries the sources in
// turn; the theme's placeholder while there are none), its title and its subline.
RowLayout {
    id: root

    property string title: ""
    property string subline: ""
    property string icons: ""
    property string iconPlaceholder: ""
    property bool iconsIsThumbnail: false
    property bool isRounded: false

    readonly property bool thumbnail: iconsIsThumbnail && icons !== ""
    readonly property int iconWidth: thumbnail ? Style.unifiedSearchResultIconWidth : Style.unifiedSearchResultSmallIconWidth

    spacing: Style.standardSpacing

    Item {
        Layout.preferredWidth: Style.trayListItemIconSize
        Layout.preferredHeight: Style.trayListItemIconSize
        Layout.leftMargin: Style.unifiedSearchResultSectionItemLeftPadding

        Rectangle {
            id: iconMask

            anchors.centerIn: parent
            width: root.iconWidth
            height: root.iconWidth
            radius: root.isRounded && root.iconsIsThumbnail ? width / 2 : 3
            clip: true
            color: "transparent"

            Image {
                objectName: "resultIcon"
                anchors.fill: parent
                visible: root.icons !== ""
                source: root.icons !== "" ? "image://tray-image-provider/" + root.icons : ""
                sourceSize.width: width
                sourceSize.height: height
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                cache: true
            }

            Image {
                objectName: "resultIconPlaceholder"
                anchors.fill: parent
                visible: root.icons === ""
                // The model names resources as file paths (":/client/…").
                source: root.icons !== "" ? "" : root.iconPlaceholder.startsWith(":/") ? "qrc" + root.iconPlaceholder
                                                                                     : root.iconPlaceholder
                sourceSize.width: width
                sourceSize.height: height
                fillMode: Image.PreserveAspectFit
            }
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.rightMargin: Style.trayHorizontalMargin
        spacing: Style.extraSmallSpacing

        Label {
            objectName: "resultTitle"
            Layout.fillWidth: true
            text: root.title.replace(/[\r\n]+/g, " ")
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: Style.unifiedSearchResultTitleFontSize
            color: Style.yubTrayFontColor
        }

        Label {
            objectName: "resultSubline"
            Layout.fillWidth: true
            text: root.subline.replace(/[\r\n]+/g, " ")
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: Style.unifiedSearchResultSublineFontSize
            color: Style.yubTrayFontColor
            opacity: 0.7
        }
    }
}
