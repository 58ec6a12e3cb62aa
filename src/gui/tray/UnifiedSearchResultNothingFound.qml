import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

// Shown when a finished search found nothing for the term.
ColumnLayout {
    id: root

    property string text: ""

    objectName: "unifiedSearchResultNothingFound"
    spacing: Style.standardSpacing

    Image {
        Layout.alignment: Qt.AlignHCenter
        source: "image://svgimage-custom-color/search.svg/" + Style.yubTrayFontColor
        sourceSize.width: Style.trayListItemIconSize
        sourceSize.height: Style.trayListItemIconSize
    }

    Label {
        Layout.fillWidth: true
        text: qsTr("No results for")
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: Style.unifiedSearchPlaceholderViewSublineFontPixelSize
        color: Style.yubTrayFontColor
    }

    Label {
        objectName: "nothingFoundTerm"
        Layout.fillWidth: true
        Layout.leftMargin: Style.unifiedSearchResultNothingFoundHorizontalMargin
        Layout.rightMargin: Style.unifiedSearchResultNothingFoundHorizontalMargin
        text: root.text
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        font.pixelSize: Style.unifiedSearchPlaceholderViewTitleFontPixelSize
        font.bold: true
        color: Style.yubTrayFontColor
    }
}
