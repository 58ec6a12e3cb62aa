import QtQuick
import QtQuick as QtQuick
import QtQuick.Controls
import Style
import com.merrixdesk.desktopclient
import "../YubComponents"

// The activities of an account, newest first: a click on a row of one's own file asks to open the
// file (openFile, with a "file:" URL), any other click asks for the row's default action
// (activityItemClicked, with the row's position in the model, not in the view). When the model
// announces an entry with actions while the list is scrolled down, a "New activities" button
// appears above the rows, which move down while it is shown; pressing it scrolls to the top,
// otherwise it fades out after a while.
ScrollView {
    id: controlRoot

    property alias model: sortedActivityList.sourceModel
    property alias count: activityList.count
    property alias atYBeginning: activityList.atYBeginning
    property bool isFileActivityList: false
    property int iconSize: Style.trayListItemIconSize
    property int newActivitiesButtonTimeout: Style.newActivityButtonDisappearTimeout
    readonly property alias newActivitiesButtonShown: newActivitiesButtonLoader.active

    signal openFile(url fileUrl)
    signal activityItemClicked(int index)

    function scrollToTop() {
        scrollToTopTimer.start();
    }

    contentWidth: availableWidth
    // The rows end beside the scroll bar, which would cover the buttons at their end.
    leftPadding: mirrored ? ScrollBar.vertical.width : 0
    rightPadding: mirrored ? 0 : ScrollBar.vertical.width
    // The rows start below the "New activities" button, so that it covers none of them.
    topPadding: newActivitiesButtonLoader.active
        ? newActivitiesButtonLoader.height + 2 * newActivitiesButtonLoader.anchors.topMargin : 0
    ScrollBar.vertical: YubScrollBar {
        parent: controlRoot
        x: controlRoot.mirrored ? 0 : controlRoot.width - width
        y: controlRoot.topPadding
        height: controlRoot.availableHeight
        active: controlRoot.ScrollBar.horizontal.active
        policy: ScrollBar.AlwaysOn
    }
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    ListView {
        id: activityList

        objectName: "activityListView"
        Accessible.name: qsTr("Activity list")
        keyNavigationEnabled: true
        clip: true
        currentIndex: -1
        spacing: Style.extraSmallSpacing
        highlight: Rectangle {
            color: Style.lightHover
            radius: Style.mediumRoundedButtonRadius
        }
        highlightFollowsCurrentItem: true
        highlightMoveDuration: 0
        // The current row is the keyboard's: the view follows it, to its whole row and as rows
        // arrive above it. The pointer's row is only highlighted (ActivityItem), so that the list
        // moves neither to a row cut by an edge nor along with a row under a resting pointer.
        // A sync adds a row at the top for every file: the row scrolled out at the bottom is reused
        // for it instead of a new one being made.
        reuseItems: true

        model: SortedActivityListModel {
            id: sortedActivityList
        }

        delegate: ActivityItem {
            width: activityList.width
            iconSize: controlRoot.iconSize
            isFileActivityList: controlRoot.isFileActivityList
            activityModel: controlRoot.model
            flickable: activityList
            ListView.onReused: {
                replyFieldShown = false;
                actionsHovered = false;
            }
            onClicked: {
                if (model.isCurrentUserFileActivity && model.openablePath)
                    controlRoot.openFile(controlRoot.model.localFileUrl(model.openablePath));
                else
                    controlRoot.activityItemClicked(model.activityIndex);
            }
        }

        // Qt Quick's handler: the program's module has a wheel handler of its own.
        QtQuick.WheelHandler {
            onWheel: scrollToTopTimer.stop()
        }
    }

    Timer {
        id: scrollToTopTimer

        interval: Style.activityListScrollToTopTimerInterval
        repeat: true
        onTriggered: {
            if (activityList.atYBeginning)
                stop();
            else
                activityList.flick(0, Style.activityListScrollToTopVelocity);
        }
    }

    // The buttons over the list are the style's pills, whose fill and border stand out from the
    // rows behind them in both palettes.
    YubButton {
        objectName: "scrollToTopButton"
        // Over the view, not in the scrolling content.
        parent: controlRoot
        z: 1
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottomMargin: Style.standardSpacing
        visible: !activityList.atYBeginning && activityList.contentHeight > activityList.height
        Accessible.name: qsTr("Scroll to top")
        ToolTip.text: qsTr("Scroll to top")
        ToolTip.visible: hovered
        display: AbstractButton.IconOnly
        icon.source: "image://svgimage-custom-color/chevron-double-up.svg/" + Style.currentUserHeaderTextColor
        icon.color: "transparent"
        icon.width: Style.activityListButtonIconSize
        icon.height: Style.activityListButtonIconSize
        width: Style.activityListButtonWidth
        height: Style.activityListButtonHeight
        onClicked: controlRoot.scrollToTop()
    }

    Column {
        objectName: "noActivitiesView"
        // Centred in the view: the list's content has no size while it is empty.
        parent: controlRoot
        anchors.centerIn: parent
        visible: activityList.count === 0
        spacing: Style.standardSpacing

        Image {
            objectName: "noActivitiesIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            source: Style.yubActivity
            sourceSize.width: Style.trayListItemIconSize
            sourceSize.height: Style.trayListItemIconSize
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("No activities yet")
            color: Style.yubTrayFontColor
        }
    }

    Connections {
        target: controlRoot.model
        ignoreUnknownSignals: true

        function onInteractiveActivityReceived() {
            if (!activityList.atYBeginning)
                newActivitiesButtonLoader.active = true;
        }
    }

    Loader {
        id: newActivitiesButtonLoader

        // Over the view, not in the scrolling content.
        parent: controlRoot
        z: 1
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.topMargin: Style.standardSpacing
        active: false
        sourceComponent: YubButton {
            id: newActivitiesButton

            objectName: "newActivitiesButton"
            width: Style.newActivitiesButtonWidth
            height: Style.newActivitiesButtonHeight
            text: qsTr("New activities")
            icon.source: "image://svgimage-custom-color/expand-less-black.svg/" + Style.currentUserHeaderTextColor
            // The list buttons' icon size leaves the text its whole width in the button's fixed size.
            icon.width: Style.activityListButtonIconSize
            icon.height: Style.activityListButtonIconSize
            hoverEnabled: true
            onClicked: {
                controlRoot.scrollToTop();
                newActivitiesButtonLoader.active = false;
            }

            OpacityAnimator {
                id: fadeOut

                target: newActivitiesButton
                from: 1
                to: 0
                duration: Style.newActivityButtonDisappearFadeTimeout
                onFinished: newActivitiesButtonLoader.active = false
            }
            Timer {
                interval: controlRoot.newActivitiesButtonTimeout
                running: true
                onTriggered: {
                    if (newActivitiesButton.hovered)
                        restart();
                    else
                        fadeOut.start();
                }
            }
        }
    }
}
