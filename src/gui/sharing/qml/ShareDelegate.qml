import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.merrixdesk.desktopclient
import "../YubComponents"

// One row of the share list: the recipient's avatar or the share's icon, the display text and the
// buttons to create a link, copy a link or open the share's details page.
Control {
    id: root

    objectName: "shareDelegate"

    signal deleteShare
    signal createNewLinkShare
    signal toggleHideDownload(bool enable)
    signal toggleAllowEditing(bool enable)
    signal toggleAllowResharing(bool enable)
    signal togglePasswordProtect(bool enable)
    signal toggleExpirationDate(bool enable)
    signal permissionModeChanged(int permissionMode)
    signal setLinkShareLabel(string label)
    signal setExpireDate(var milliseconds)
    signal setPassword(string password)
    signal setNote(string note)

    signal resetMenu
    signal resetPasswordField
    signal showPasswordSetError(string errorMessage)

    property int iconSize: 32
    property var fileDetails: null
    property StackView rootStackView: null
    property bool backgroundsVisible: true
    property color accentColor: Style.yubIconColor
    property bool canCreateLinkShares: true
    property bool serverAllowsResharing: true

    readonly property string shareId: model.shareId
    readonly property int shareType: model.shareType
    readonly property bool isLinkShare: shareType === ShareModel.ShareTypeLink
    readonly property bool isPlaceholderLinkShare: shareType === ShareModel.ShareTypePlaceholderLink
                                                   || shareType === ShareModel.ShareTypeSecureFileDropPlaceholderLink
    readonly property bool isInternalLinkShare: shareType === ShareModel.ShareTypeInternalLink

    topPadding: 0

    // The clipboard is reached through a text editor that nobody sees.
    function copyToClipboard(text) {
        clipboardHelper.text = text;
        clipboardHelper.selectAll();
        clipboardHelper.copy();
        clipboardHelper.clear();
    }

    TextEdit {
        id: clipboardHelper
        visible: false
    }

    contentItem: RowLayout {
        spacing: Style.standardSpacing

        Item {
            Layout.preferredWidth: root.iconSize
            Layout.preferredHeight: root.iconSize

            Image {
                id: shareAvatar

                objectName: "shareAvatar"
                anchors.fill: parent
                // A recipient without a picture on the server keeps the placeholder.
                visible: model.avatarUrl !== "" && status === Image.Ready && implicitWidth > 0
                source: model.avatarUrl
                sourceSize.width: root.iconSize
                sourceSize.height: root.iconSize
                fillMode: Image.PreserveAspectCrop
            }

            Rectangle {
                objectName: "shareIconCircle"
                anchors.fill: parent
                visible: !shareAvatar.visible
                radius: width / 2
                color: root.accentColor

                Image {
                    objectName: "shareIcon"
                    anchors.centerIn: parent
                    // White on the light accent of the dark palette would not be seen.
                    source: model.iconUrl !== "" ? model.iconUrl + "/" + (Style.darkMode ? Style.yubBackgroundColor : "white") : ""
                    sourceSize.width: root.iconSize / 2
                    sourceSize.height: root.iconSize / 2
                }
            }
        }

        Label {
            objectName: "shareDisplayText"
            Layout.fillWidth: true
            text: model.display
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Style.yubTrayFontColor
        }

        FlatIconButton {
            objectName: "createLinkButton"
            visible: root.isPlaceholderLinkShare && root.canCreateLinkShares
            enabled: visible
            icon.source: "image://svgimage-custom-color/add.svg/" + Style.yubTrayFontColor
            icon.width: Style.smallIconSize
            icon.height: Style.smallIconSize
            onClicked: root.createNewLinkShare()
        }

        FlatIconButton {
            id: copyLinkButton

            objectName: "copyLinkButton"

            property bool copied: false

            visible: root.isLinkShare || root.isInternalLinkShare
            enabled: visible
            text: copied ? qsTr("Copied!") : ""
            icon.source: copied ? Style.yubSyncSuccessIcon : Style.yubClipboardColored
            icon.width: Style.smallIconSize
            icon.height: Style.smallIconSize
            Behavior on implicitWidth {
                NumberAnimation {
                    duration: Style.shortAnimationDuration
                }
            }
            onClicked: {
                root.copyToClipboard(model.link);
                copied = true;
                copiedTimer.restart();
            }

            Timer {
                id: copiedTimer
                interval: Style.veryLongAnimationDuration
                onTriggered: copyLinkButton.copied = false
            }
        }

        FlatIconButton {
            objectName: "moreButton"
            visible: !root.isPlaceholderLinkShare && !root.isInternalLinkShare
            enabled: visible
            icon.source: Style.yubMore
            icon.color: Style.yubTrayFontColor
            icon.width: Style.smallIconSize
            icon.height: Style.smallIconSize
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Share options")
            onClicked: {
                if (!root.rootStackView)
                    return;
                const page = root.rootStackView.push(Qt.resolvedUrl("ShareDetailsPage.qml"), {
                    "shareModelData": model,
                    "fileDetails": root.fileDetails,
                    "accentColor": root.accentColor,
                    "backgroundsVisible": root.backgroundsVisible,
                    "canCreateLinkShares": root.canCreateLinkShares,
                    "serverAllowsResharing": root.serverAllowsResharing
                }, StackView.PushTransition);
                page.closeShareDetails.connect(() => root.rootStackView.pop(root.rootStackView.initialItem, StackView.PopTransition));
                page.deleteShare.connect(() => {
                    root.deleteShare();
                    page.closeShareDetails();
                });
                page.createNewLinkShare.connect(() => {
                    root.createNewLinkShare();
                    page.closeShareDetails();
                });
                page.toggleAllowEditing.connect(root.toggleAllowEditing);
                page.toggleAllowResharing.connect(root.toggleAllowResharing);
                page.toggleHideDownload.connect(root.toggleHideDownload);
                page.togglePasswordProtect.connect(root.togglePasswordProtect);
                page.toggleExpirationDate.connect(root.toggleExpirationDate);
                page.permissionModeChanged.connect(root.permissionModeChanged);
                page.setExpireDate.connect(root.setExpireDate);
                page.setPassword.connect(root.setPassword);
                page.setNote.connect(root.setNote);
                root.resetMenu.connect(page.resetMenu);
                root.resetPasswordField.connect(page.resetPasswordField);
                root.showPasswordSetError.connect(page.showPasswordSetError);
            }
        }
    }
}
