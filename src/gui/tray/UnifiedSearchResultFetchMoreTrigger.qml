import QtQuick
import QtQuick.Controls
import Style

// The "Load more results" row of a provider; a busy indicator while its next page is on the way.
Item {
    id: root

    property bool isFetchMoreInProgress: false
    property bool isWithinViewPort: true

    Label {
        objectName: "fetchMoreText"
        anchors.centerIn: parent
        visible: !busy.visible
        text: qsTr("Load more results")
        textFormat: Text.PlainText
        font.pixelSize: Style.unifiedSearchResultTitleFontSize
        color: Style.yubTrayFontColor
    }

    BusyIndicator {
        id: busy

        objectName: "fetchMoreBusyIndicator"
        anchors.centerIn: parent
        height: parent.height * 0.8
        width: height
        visible: root.isFetchMoreInProgress && root.isWithinViewPort
        running: visible
    }
}
