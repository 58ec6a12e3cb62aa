import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Style
import com.merrixdesk.desktopclient
import "../YubComponents"

// One row of the activity list: icon (or thumbnail), title, time, dismiss button, the info text and
// the action buttons. Buttons trigger the link they stand for, by its position in the row's links.
ItemDelegate {
    id: root

    property int iconSize: Style.trayListItemIconSize
    property bool isFileActivityList: false
    property var activityModel: null
    property Flickable flickable

    readonly property bool isChatActivity: model.objectType === "chat" || model.objectType === "room"
                                           || model.objectType === "call"
    readonly property bool canReply: isChatActivity && model.conversationToken !== "" && model.messageSent === ""
    property bool replyFieldShown: false

    padding: Style.smallSpacing
    hoverEnabled: true
    Accessible.name: (model.path !== "" && model.displayPath !== "") ? qsTr("Open %1 locally").arg(model.displayPath)
                                                                     : model.message

    ToolTip.visible: hovered && !actionsHovered && model.displayLocation !== ""
    ToolTip.text: qsTr("In %1").arg(model.displayLocation)
    property bool actionsHovered: false

    // The row under the pointer is highlighted like the list's current one.
    background: Rectangle {
        color: root.hovered ? Style.lightHover : "transparent"
        radius: Style.mediumRoundedButtonRadius
    }

    contentItem: ColumnLayout {
        spacing: Style.smallSpacing

        RowLayout {
            Layout.fillWidth: true
            spacing: Style.standardSpacing

            Item {
                Layout.preferredWidth: root.iconSize
                Layout.preferredHeight: root.iconSize

                Image {
                    id: thumbnail

                    objectName: "activityThumbnail"
                    readonly property bool isUserAvatar: model.thumbnail !== undefined && model.thumbnail.isUserAvatar === true

                    anchors.fill: parent
                    visible: model.thumbnail !== undefined
                    source: model.thumbnail !== undefined ? model.thumbnail.source : ""
                    sourceSize.width: 64
                    sourceSize.height: 64
                    fillMode: Image.PreserveAspectCrop
                    // A user's picture is cut to a circle, a preview gets rounded corners.
                    layer.enabled: visible
                    layer.effect: OpacityMask {
                        maskSource: Rectangle {
                            objectName: "activityThumbnailMask"
                            width: thumbnail.width
                            height: thumbnail.height
                            radius: thumbnail.isUserAvatar ? width / 2 : Style.activityThumbnailRadius
                        }
                    }
                }
                Image {
                    objectName: "activityIcon"
                    width: thumbnail.visible ? root.iconSize * Style.smallIconScaleFactor : root.iconSize
                    height: width
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    // Icons of an image provider are drawn in the text colour; files are shown as they are.
                    source: {
                        const icon = model.icon || "";
                        return icon.startsWith("image://") ? icon + "/" + Style.yubTrayFontColor : icon;
                    }
                    sourceSize.width: width
                    sourceSize.height: height
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: Style.extraSmallSpacing

                Label {
                    objectName: "activityTitle"
                    Layout.fillWidth: true
                    text: (model.type === "Activity" || model.type === "Notification") ? model.subject : model.message
                    visible: text !== ""
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    color: Style.yubTrayFontColor
                }
                Label {
                    Layout.fillWidth: true
                    text: model.dateTime
                    visible: text !== ""
                    font.pixelSize: Style.subLinePixelSize
                    color: Style.yubTrayFontColor
                }
            }

            FlatIconButton {
                id: fileDetailsButton

                objectName: "fileDetailsButton"
                visible: model.showFileDetails
                Layout.preferredWidth: Style.activityListButtonWidth
                Layout.preferredHeight: Style.activityListButtonHeight
                icon.source: "image://svgimage-custom-color/more.svg/" + Style.yubTrayFontColor
                icon.width: Style.activityListButtonIconSize
                icon.height: Style.activityListButtonIconSize
                Accessible.name: qsTr("Open file details")
                ToolTip.text: qsTr("Open file details")
                ToolTip.visible: hovered
                onHoveredChanged: root.actionsHovered = hovered
                onClicked: {
                    fileDetailsMenu.active = true;
                    fileDetailsMenu.item.open();
                }

                // Made when it is first opened: a sync adds rows for many files, whose menus are
                // rarely opened.
                Loader {
                    id: fileDetailsMenu

                    active: false
                    sourceComponent: Menu {
                        objectName: "fileDetailsMenu"
                        // Below the button and ending where it ends: the button sits at the
                        // window's right edge, and the menu stays inside the window.
                        x: fileDetailsButton.width - width
                        y: fileDetailsButton.height

                        MenuItem {
                            objectName: "fileDetailsEntry"
                            text: qsTr("File details")
                            onTriggered: Systray.presentShareViewInTray(model.openablePath)
                        }

                        MenuItem {
                            objectName: "fileActionsEntry"
                            text: qsTr("File actions")
                            visible: model.serverHasIntegration
                            height: visible ? implicitHeight : 0
                            onTriggered: Systray.presentFileActionsViewInSystray(model.openablePath)
                        }
                    }
                }
            }

            CloseButton {
                objectName: "dismissButton"
                visible: model.isDismissable
                Layout.preferredWidth: Style.activityListButtonWidth
                Layout.preferredHeight: Style.activityListButtonHeight
                icon.width: Style.activityListButtonIconSize
                icon.height: Style.activityListButtonIconSize
                ToolTip.text: qsTr("Dismiss")
                ToolTip.visible: hovered
                onHoveredChanged: root.actionsHovered = hovered
                onClicked: root.activityModel.slotTriggerDismiss(model.activityIndex)
            }
        }

        // The lines below the title start where the title does, right of the icon.
        Label {
            objectName: "activityMessage"
            Layout.fillWidth: true
            Layout.leftMargin: root.iconSize + Style.standardSpacing
            text: (model.type === "Sync" || model.type === "File") ? model.subject
                                                                    : (model.type === "Notification" ? model.message : "")
            visible: text !== ""
            maximumLineCount: 10
            elide: Text.ElideRight
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.pixelSize: Style.subLinePixelSize
            color: Style.yubTrayFontColor
        }

        Label {
            objectName: "sentReply"
            Layout.alignment: Qt.AlignRight
            Layout.maximumWidth: root.width / 2
            text: model.messageSent
            visible: text !== ""
            maximumLineCount: 2
            elide: Text.ElideRight
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignRight
            color: Style.yubTrayFontColor
        }

        // Made for the rows that have action links only: the rows of synced files have none.
        Loader {
            Layout.fillWidth: true
            Layout.leftMargin: root.iconSize + Style.standardSpacing
            active: !root.isFileActivityList && model.linksForActionButtons.length > 0
            visible: active
            sourceComponent: ActivityItemActions {
                linksForActionButtons: model.linksForActionButtons
                linksContextMenu: model.linksContextMenu
                maxActionButtons: root.activityModel ? root.activityModel.maxActionButtons : 0
                replyButtonShown: model.messageSent === "" && !root.replyFieldShown
                onHoveredChanged: root.actionsHovered = hovered
                onTriggerAction: actionIndex => root.activityModel.slotTriggerAction(model.activityIndex, actionIndex)
                onShowReplyField: root.replyFieldShown = true
            }
        }

        ParloReplyTextField {
            Layout.leftMargin: root.iconSize + Style.standardSpacing
            Layout.preferredWidth: Style.parloReplyTextFieldPreferredWidth
            Layout.preferredHeight: Style.parloReplyTextFieldPreferredHeight
            visible: root.canReply && root.replyFieldShown
            onSendReply: reply => {
                UserModel.currentUser.sendReplyMessage(model.activityIndex, model.conversationToken, reply,
                                                       model.messageId);
                root.replyFieldShown = false;
            }
        }
    }
}
