import QtQuick
import QtQuick.Controls
import Style

// A row of the result list: a result, or the "Load more results" row of its provider. Rows are
// disabled while a search runs.
ItemDelegate {
    id: root

    property var searchModel: null
    property bool isWithinViewPort: true
    readonly property bool isFetchMoreTrigger: model.typeAsString === "FetchMoreTrigger"
    readonly property bool isSearchInProgress: searchModel ? searchModel.isSearchInProgress : false

    objectName: isFetchMoreTrigger ? "unifiedSearchFetchMoreTrigger" : "unifiedSearchResult"
    height: Style.unifiedSearchItemHeight
    padding: 0
    enabled: !isSearchInProgress
    hoverEnabled: true
    ToolTip.visible: hovered
    ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
    ToolTip.text: isFetchMoreTrigger ? qsTr("Load more results") : model.resultTitle + "\n\n" + model.subline
    Accessible.name: isFetchMoreTrigger ? qsTr("Load more results") : model.resultTitle

    background: Rectangle {
        color: root.hovered ? Style.yubHover : "transparent"
    }

    contentItem: Loader {
        sourceComponent: root.isFetchMoreTrigger ? fetchMoreComponent : resultComponent
    }

    Component {
        id: resultComponent

        UnifiedSearchResultItem {
            title: model.resultTitle
            subline: model.subline
            icons: Style.darkMode ? model.darkIcons : model.lightIcons
            iconsIsThumbnail: Style.darkMode ? model.darkIconsIsThumbnail : model.lightIconsIsThumbnail
            iconPlaceholder: Style.darkMode ? model.darkImagePlaceholder : model.lightImagePlaceholder
            isRounded: model.isRounded
        }
    }

    Component {
        id: fetchMoreComponent

        UnifiedSearchResultFetchMoreTrigger {
            isFetchMoreInProgress: root.searchModel
                                   && root.searchModel.currentFetchMoreInProgressProviderId === model.providerId
            isWithinViewPort: root.isWithinViewPort
        }
    }

    onClicked: {
        if (!searchModel)
            return;
        if (isFetchMoreTrigger)
            searchModel.fetchMoreTriggerClicked(model.providerId);
        else
            searchModel.resultClicked(model.providerId, model.resourceUrlRole);
    }
}
