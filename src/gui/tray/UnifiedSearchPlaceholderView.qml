import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

// Shown while the search field has the focus and no term: an invitation to type.
ColumnLayout {
    objectName: "unifiedSearchPlaceholderView"
    spacing: Style.standardSpacing

    Image {
        Layout.alignment: Qt.AlignHCenter
        source: "image://svgimage-custom-color/search.svg/" + Style.yubTrayFontColor
        sourceSize.width: Style.trayListItemIconSize
        sourceSize.height: Style.trayListItemIconSize
    }

    Label {
        Layout.fillWidth: true
        text: qsTr("Start typing to search")
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font.pixelSize: Style.unifiedSearchPlaceholderViewSublineFontPixelSize
        color: Style.yubTrayFontColor
    }
}
