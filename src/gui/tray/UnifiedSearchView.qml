import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.merrixdesk.desktopclient as Desktop
import "../YubComponents"

// The tray's search: the field, and below it, while searching, one of the start view, the loading
// placeholders, the error box, "nothing found" or the results grouped by provider. `model` is the
// current user's search model; `searchActive` tells the window that the area below the field
// belongs to the search.
ColumnLayout {
    id: root

    property var model: null
    property bool isConnected: true

    readonly property bool hasTerm: model !== null && model.searchTerm !== ""
    readonly property bool resultsShown: model !== null && resultList.count > 0
    readonly property bool nothingFoundShown: model !== null && !model.isSearchInProgress
                                              && !model.waitingForSearchTermEditEnd && hasTerm
                                              && resultList.count === 0 && model.errorString === ""
    readonly property bool errorShown: model !== null && model.errorString !== "" && !resultsShown
                                       && !model.isSearchInProgress
                                       && model.currentFetchMoreInProgressProviderId === ""
    readonly property bool skeletonShown: model !== null && !nothingFoundShown && !resultsShown
                                          && model.errorString === "" && hasTerm
    readonly property bool placeholderShown: searchField.searchFocus && !hasTerm
    readonly property bool searchActive: hasTerm || placeholderShown

    objectName: "unifiedSearchView"
    spacing: Style.smallSpacing

    UnifiedSearchInputContainer {
        id: searchField

        model: root.model
        isConnected: root.isConnected
        Layout.fillWidth: true
    }

    UnifiedSearchPlaceholderView {
        visible: root.placeholderShown
        Layout.fillWidth: true
        Layout.topMargin: Style.yubMediumMargin
    }

    UnifiedSearchResultNothingFound {
        visible: root.nothingFoundShown
        text: root.model ? root.model.searchTerm : ""
        Layout.fillWidth: true
        Layout.topMargin: Style.yubMediumMargin
    }

    ErrorBox {
        objectName: "unifiedSearchErrorBox"
        visible: root.errorShown
        // Each error ends with a line break: the last one would show as an empty line.
        text: root.model ? root.model.errorString.trim() : ""
        Layout.fillWidth: true
    }

    UnifiedSearchResultItemSkeletonContainer {
        visible: root.skeletonShown
        Layout.fillWidth: true
        Layout.fillHeight: true
    }

    ListView {
        id: resultList

        objectName: "unifiedSearchResultList"
        Accessible.name: qsTr("Unified search results list")
        visible: root.resultsShown
        Layout.fillWidth: true
        Layout.fillHeight: visible
        clip: true
        spacing: 4
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: YubScrollBar {}
        model: root.model
        section.property: "providerName"
        section.criteria: ViewSection.FullString
        section.delegate: UnifiedSearchResultSectionItem {
            required property string section
            width: resultList.width
            text: section
        }
        delegate: UnifiedSearchResultListItem {
            width: resultList.width
            searchModel: root.model
            isWithinViewPort: y + height > resultList.contentY && y < resultList.contentY + resultList.height
        }

        Desktop.WheelHandler {
            objectName: "unifiedSearchWheelHandler"
            target: resultList
            filterMouseEvents: true
        }
    }

    // Below the start view, "nothing found" and the error box, which take only the height they
    // need: the field and they stay at the top of the area.
    Item {
        visible: !root.skeletonShown && !root.resultsShown
        Layout.fillWidth: true
        Layout.fillHeight: true
    }
}
