import QtQuick
import QtQuick.Controls
import Style

// The search field of the tray window. It writes every edit to the model's term; a busy indicator
// replaces the search image while a search runs, and a clear image empties the term.
TextField {
    id: root

    property var model: null
    property bool isConnected: true
    // Keyboard focus not gained by tabbing; Escape ends it.
    property bool searchFocus: false
    readonly property bool isSearchInProgress: model ? model.isSearchInProgress : false

    objectName: "unifiedSearchInputContainer"
    placeholderText: qsTr("Search files …")
    text: model ? model.searchTerm : ""
    readOnly: !isConnected || (!!model && model.currentFetchMoreInProgressProviderId !== "")
    color: Style.yubTrayFontColor
    placeholderTextColor: Style.yubSearchFieldContent
    leftPadding: searchIconItem.width + 2 * Style.smallSpacing
    rightPadding: clearIcon.width + 2 * Style.smallSpacing
    implicitHeight: Style.yubSearchFieldHeight
    Accessible.name: placeholderText

    background: Rectangle {
        radius: Style.yubCornerRadius
        color: Style.yubWhite
        // Focused, where typing goes, it is framed like every focused control.
        border.color: root.activeFocus ? Style.yubTrayFontColor : Style.yubTrayInputField
        border.width: root.activeFocus ? Style.thickBorderWidth : Style.normalBorderWidth
    }

    onTextEdited: if (model) model.searchTerm = text
    onActiveFocusChanged: searchFocus = activeFocus && focusReason !== Qt.TabFocusReason
                                        && focusReason !== Qt.BacktabFocusReason
    Keys.onEscapePressed: {
        searchFocus = false;
        focus = false;
    }

    Item {
        id: searchIconItem

        anchors.left: parent.left
        anchors.leftMargin: Style.smallSpacing
        anchors.verticalCenter: parent.verticalCenter
        width: Style.smallIconSize
        height: Style.smallIconSize

        Image {
            objectName: "searchIcon"
            anchors.fill: parent
            visible: !root.isSearchInProgress
            source: "image://svgimage-custom-color/search.svg/" + Style.yubSearchFieldContent
            sourceSize.width: Style.smallIconSize
            sourceSize.height: Style.smallIconSize
        }

        BusyIndicator {
            objectName: "searchBusyIndicator"
            anchors.fill: parent
            // The style's padding would leave a few pixels of the icon's place to the indicator.
            padding: 0
            visible: root.isSearchInProgress
            running: visible
        }
    }

    Image {
        id: clearIcon

        objectName: "searchClearIcon"
        anchors.right: parent.right
        anchors.rightMargin: Style.smallSpacing
        anchors.verticalCenter: parent.verticalCenter
        width: Style.smallIconSize
        height: Style.smallIconSize
        visible: root.text !== ""
        source: "image://svgimage-custom-color/clear.svg/" + Style.yubSearchFieldContent
        sourceSize.width: Style.smallIconSize
        sourceSize.height: Style.smallIconSize

        TapHandler {
            onTapped: if (root.model) root.model.searchTerm = ""
        }
    }
}
