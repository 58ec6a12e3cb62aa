import QtQuick
import QtQuick.Controls
import Style
import com.merrixdesk.desktopclient

// The search field for share recipients: suggestions of the server's sharee search appear in a
// popup under the field; choosing one raises shareeSelected and empties the field, choosing the
// last row searches the global lookup server.
TextField {
    id: root

    property var accountState
    property bool shareItemIsFolder: false
    property var shareeBlocklist: []
    readonly property bool isShareeFetchOngoing: shareeModel.fetchOngoing
    readonly property alias shareeModel: shareeModel
    readonly property alias suggestionsOpen: suggestionsPopup.opened

    signal shareeSelected(var sharee)

    function updatePopup() {
        if (shareeListView.count > 0)
            suggestionsPopup.open();
        else
            suggestionsPopup.close();
    }

    function activate(index) {
        const item = shareeListView.itemAtIndex(index);
        if (!item)
            return;
        if (item.type === 999) {
            shareeListView.currentIndex = -1;
            shareeModel.searchGlobally();
            return;
        }
        root.shareeSelected(item.sharee);
        suggestionsPopup.close();
        root.clear();
    }

    placeholderText: enabled ? qsTr("Search for users or groups…") : qsTr("Sharing is not available for this folder")
    color: Style.yubTrayFontColor
    placeholderTextColor: Style.yubSearchFieldContent
    leftPadding: searchIcon.width + Style.smallSpacing * 2
    rightPadding: clearIcon.width + Style.smallSpacing * 2

    background: Rectangle {
        radius: Style.yubCornerRadius
        color: Style.yubWhite
        // Focused, where typing goes, it is framed like every focused control.
        border.color: root.activeFocus ? Style.yubTrayFontColor : Style.yubTrayInputField
        border.width: root.activeFocus ? Style.thickBorderWidth : Style.normalBorderWidth
    }

    onActiveFocusChanged: updatePopup()
    onTextChanged: updatePopup()
    Keys.onPressed: event => {
        if (suggestionsPopup.opened) {
            if (event.key === Qt.Key_Escape) {
                suggestionsPopup.close();
                shareeListView.currentIndex = -1;
                event.accepted = true;
            } else if (event.key === Qt.Key_Up) {
                shareeListView.decrementCurrentIndex();
                event.accepted = true;
            } else if (event.key === Qt.Key_Down) {
                shareeListView.incrementCurrentIndex();
                event.accepted = true;
            } else if ((event.key === Qt.Key_Enter || event.key === Qt.Key_Return) && shareeListView.currentIndex >= 0) {
                root.activate(shareeListView.currentIndex);
                event.accepted = true;
            }
        } else if (event.key === Qt.Key_Down) {
            root.updatePopup();
            event.accepted = true;
        }
    }

    ShareeModel {
        id: shareeModel

        objectName: "shareeModel"
        accountState: root.accountState
        shareItemIsFolder: root.shareItemIsFolder
        shareeBlocklist: root.shareeBlocklist
        searchString: root.text
    }

    Image {
        id: searchIcon

        objectName: "shareeSearchIcon"
        anchors.left: parent.left
        anchors.leftMargin: Style.smallSpacing
        anchors.verticalCenter: parent.verticalCenter
        width: Style.smallIconSize
        height: Style.smallIconSize
        visible: !root.isShareeFetchOngoing
        source: "image://svgimage-custom-color/search.svg/" + root.placeholderTextColor
        sourceSize.width: Style.smallIconSize
        sourceSize.height: Style.smallIconSize
    }

    BusyIndicator {
        objectName: "shareeBusyIndicator"
        anchors.fill: searchIcon
        // The style's padding would leave a few pixels of the icon's place to the indicator.
        padding: 0
        visible: root.isShareeFetchOngoing
        running: visible
    }

    Image {
        id: clearIcon

        objectName: "shareeClearIcon"
        anchors.right: parent.right
        anchors.rightMargin: Style.smallSpacing
        anchors.verticalCenter: parent.verticalCenter
        width: Style.smallIconSize
        height: Style.smallIconSize
        visible: root.text !== ""
        source: "image://svgimage-custom-color/clear.svg/" + root.placeholderTextColor
        sourceSize.width: Style.smallIconSize
        sourceSize.height: Style.smallIconSize

        TapHandler {
            onTapped: root.clear()
        }
    }

    Popup {
        id: suggestionsPopup

        y: root.height
        width: root.width
        height: Math.min(shareeListView.contentHeight + padding * 2,
            root.Window.height > 0 ? root.Window.height - root.mapToItem(null, 0, root.height).y : shareeListView.contentHeight)
        padding: 0

        contentItem: ListView {
            id: shareeListView

            objectName: "shareeList"
            clip: true
            currentIndex: -1
            model: shareeModel
            highlightFollowsCurrentItem: true
            onCountChanged: root.updatePopup()
            delegate: ShareeDelegate {
                width: shareeListView.width
                highlighted: ListView.isCurrentItem
                onHoveredChanged: if (hovered) shareeListView.currentIndex = index
                onClicked: root.activate(index)
            }
        }
    }
}
