import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.merrixdesk.desktopclient
import "../YubComponents"

// The details of one share: password, expiry date, note, permissions, resharing and hidden
// download. A control the user changed stays disabled until the model reports the new value, or
// an error puts the page's fields back.
Page {
    id: root

    objectName: "shareDetailsPage"

    signal closeShareDetails
    signal deleteShare
    signal createNewLinkShare
    signal toggleAllowEditing(bool enable)
    signal toggleAllowResharing(bool enable)
    signal toggleHideDownload(bool enable)
    signal togglePasswordProtect(bool enable)
    signal toggleExpirationDate(bool enable)
    signal permissionModeChanged(int permissionMode)
    signal setExpireDate(var milliseconds)
    signal setPassword(string password)
    signal setNote(string note)

    // The row's model data: its roles by name.
    property var shareModelData: null
    property var fileDetails: null
    property color accentColor: Style.yubIconColor
    property bool backgroundsVisible: true
    property bool canCreateLinkShares: true
    property bool serverAllowsResharing: true

    readonly property string passwordPlaceholder: "\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF"
    readonly property var share: shareModelData ? shareModelData.share : null
    readonly property int shareType: shareModelData ? shareModelData.shareType : -1
    readonly property bool isLinkShare: shareType === ShareModel.ShareTypeLink
    readonly property bool isEmailShare: shareType === ShareModel.ShareTypeEmail
    readonly property bool isUserOrGroupShare: shareType === ShareModel.ShareTypeUser
                                               || shareType === ShareModel.ShareTypeGroup
    readonly property int sharedItemType: shareModelData ? shareModelData.sharedItemType : -1
    readonly property bool isFolderItem: sharedItemType === 1
    readonly property bool isEncryptedItem: sharedItemType >= 2
    readonly property string password: shareModelData && shareModelData.password ? shareModelData.password : ""
    readonly property string note: shareModelData && shareModelData.note ? shareModelData.note : ""
    readonly property bool passwordProtectEnabled: shareModelData ? shareModelData.passwordProtectEnabled : false
    readonly property bool expireDateEnabled: shareModelData ? shareModelData.expireDateEnabled : false
    readonly property bool noteEnabled: shareModelData ? shareModelData.noteEnabled : false
    readonly property bool permissionChangeInProgress: shareModelData ? shareModelData.isSharePermissionChangeInProgress : false
    readonly property bool hideDownloadInProgress: shareModelData ? shareModelData.isHideDownloadInProgress : false

    property bool waitingForExpireDateEnabledChange: false
    property bool waitingForPasswordProtectEnabledChange: false
    property bool waitingForExpireDateChange: false
    property bool waitingForPasswordChange: false
    property bool waitingForNoteChange: false

    function showPasswordSetError(message) {
        passwordErrorBox.text = message !== "" ? message : qsTr("An error occurred setting the share password.");
    }

    function resetPasswordField() {
        passwordField.text = root.password !== "" ? root.password : root.passwordPlaceholder;
        waitingForPasswordChange = false;
    }

    function resetNoteField() {
        noteField.text = root.note;
        waitingForNoteChange = false;
    }

    // The server may answer with the date it had (the enforced maximum, say): the text is shown
    // again even when the date did not change.
    function resetExpireDateField() {
        if (shareModelData && shareModelData.expireDate)
            expireDateField.dateInMs = shareModelData.expireDate;
        expireDateField.showDate();
        waitingForExpireDateChange = false;
    }

    function resetNoteEnabledField() {
        noteCheckBox.checked = root.noteEnabled;
        waitingForNoteChange = false;
    }

    function resetExpireDateEnabledField() {
        expireDateCheckBox.checked = root.expireDateEnabled;
        waitingForExpireDateEnabledChange = false;
    }

    function resetPasswordProtectEnabledField() {
        passwordProtectCheckBox.checked = root.passwordProtectEnabled;
        waitingForPasswordProtectEnabledChange = false;
    }

    function resetMenu() {
        resetNoteField();
        resetPasswordField();
        resetExpireDateField();
        resetNoteEnabledField();
        resetExpireDateEnabledField();
        resetPasswordProtectEnabledField();
    }

    // The copy goes through a text editor that nobody sees.
    function copyToClipboard(text) {
        clipboardHelper.text = text;
        clipboardHelper.selectAll();
        clipboardHelper.copy();
        clipboardHelper.clear();
    }

    onNoteChanged: resetNoteField()
    onPasswordChanged: resetPasswordField()
    onNoteEnabledChanged: resetNoteEnabledField()
    onExpireDateEnabledChanged: resetExpireDateEnabledField()
    onPasswordProtectEnabledChanged: resetPasswordProtectEnabledField()
    onShareChanged: resetMenu()
    Component.onCompleted: resetMenu()

    Connections {
        target: root.shareModelData
        ignoreUnknownSignals: true

        function onExpireDateChanged() {
            root.resetExpireDateField();
        }
    }

    background: Rectangle {
        color: Style.yubBackgroundColor
        visible: root.backgroundsVisible
    }

    TextEdit {
        id: clipboardHelper
        visible: false
    }

    header: ColumnLayout {
        spacing: Style.smallSpacing

        RowLayout {
            id: headerRow

            Layout.fillWidth: true
            Layout.margins: Style.standardSpacing

            Image {
                objectName: "shareDetailsFileIcon"
                source: root.fileDetails ? root.fileDetails.iconUrl : ""
                sourceSize.width: Style.trayListItemIconSize
                sourceSize.height: Style.trayListItemIconSize
                Layout.preferredWidth: Style.trayListItemIconSize
                Layout.preferredHeight: Style.trayListItemIconSize
            }

            Label {
                objectName: "shareDetailsFileName"
                Layout.fillWidth: true
                text: root.fileDetails ? root.fileDetails.name : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Style.pixelSize * 1.25
                color: Style.yubTrayFontColor
            }

            CloseButton {
                objectName: "closeShareDetailsButton"
                onClicked: root.closeShareDetails()
            }
        }

        // Under the name, not under the icon.
        Label {
            objectName: "shareDetailsFileDetails"
            Layout.fillWidth: true
            Layout.leftMargin: Style.standardSpacing + Style.trayListItemIconSize + headerRow.spacing
            visible: text !== ""
            text: root.fileDetails ? [root.fileDetails.sizeString, root.fileDetails.lastChangedString].filter(s => s).join(", ") : ""
            textFormat: Text.PlainText
            color: Style.yubTrayFontColor
        }
    }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: parent.width
            spacing: Style.smallSpacing

            YubCheckBox {
                id: passwordProtectCheckBox

                objectName: "passwordProtectCheckBox"
                Layout.fillWidth: true
                visible: root.isLinkShare || root.isEmailShare
                enabled: !root.waitingForPasswordProtectEnabledChange && !(root.shareModelData && root.shareModelData.passwordEnforced)
                text: qsTr("Password protection")
                onClicked: {
                    root.togglePasswordProtect(checked);
                    root.waitingForPasswordProtectEnabledChange = true;
                }
            }

            Label {
                id: passwordErrorBox

                objectName: "passwordErrorBox"
                Layout.fillWidth: true
                Layout.leftMargin: Style.standardSpacing
                Layout.rightMargin: Style.standardSpacing
                visible: text !== ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Style.yubErrorBoxText
            }

            TextField {
                id: passwordField

                objectName: "passwordField"
                Layout.fillWidth: true
                Layout.leftMargin: Style.standardSpacing
                Layout.rightMargin: Style.standardSpacing
                visible: root.passwordProtectEnabled
                enabled: root.passwordProtectEnabled && !root.waitingForPasswordChange && !root.waitingForPasswordProtectEnabledChange
                selectByMouse: true
                onEditingFinished: {
                    if (text === root.password || text === root.passwordPlaceholder)
                        return;
                    passwordErrorBox.text = "";
                    root.setPassword(text);
                    root.waitingForPasswordChange = true;
                }
            }

            YubCheckBox {
                id: expireDateCheckBox

                objectName: "expireDateCheckBox"
                Layout.fillWidth: true
                enabled: !root.waitingForExpireDateEnabledChange && !(root.shareModelData && root.shareModelData.expireDateEnforced)
                text: qsTr("Set expiration date")
                onClicked: {
                    root.toggleExpirationDate(checked);
                    root.waitingForExpireDateEnabledChange = true;
                }
            }

            KuvInputDateField {
                id: expireDateField

                objectName: "expireDateField"

                Layout.fillWidth: true
                Layout.leftMargin: Style.standardSpacing
                Layout.rightMargin: Style.standardSpacing
                visible: root.expireDateEnabled
                enabled: root.expireDateEnabled && !root.waitingForExpireDateChange && !root.waitingForExpireDateEnabledChange
                // Earliest: tomorrow, by today's local calendar date; latest: the enforced maximum,
                // if any (both at 00:00 UTC).
                minimumDateMs: {
                    const today = new Date();
                    return Date.UTC(today.getFullYear(), today.getMonth(), today.getDate() + 1);
                }
                maximumDateMs: root.shareModelData && root.shareModelData.enforcedMaximumExpireDate
                               ? root.shareModelData.enforcedMaximumExpireDate : 0
                onUserAcceptedDate: {
                    if (!validInput) {
                        root.resetExpireDateField();
                        return;
                    }
                    root.setExpireDate(dateInMs);
                    root.waitingForExpireDateChange = true;
                }
            }

            YubCheckBox {
                id: noteCheckBox

                objectName: "noteCheckBox"
                Layout.fillWidth: true
                enabled: !root.waitingForNoteChange
                text: qsTr("Note to recipient")
                onClicked: {
                    if (!checked && root.note !== "") {
                        root.setNote("");
                        root.waitingForNoteChange = true;
                    }
                }
            }

            // The note: a comment icon beside a text area framed as the other inputs are.
            RowLayout {
                objectName: "noteRow"
                Layout.fillWidth: true
                Layout.leftMargin: Style.standardSpacing
                Layout.rightMargin: Style.standardSpacing
                // At least as tall as the password field, growing with the note's lines.
                Layout.minimumHeight: passwordField.implicitHeight
                visible: noteCheckBox.checked
                spacing: Style.standardSpacing

                Image {
                    objectName: "noteIcon"
                    // In the middle of the field's first line.
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: (passwordField.implicitHeight - Style.smallIconSize) / 2
                    source: "image://svgimage-custom-color/comment.svg/" + Style.yubTrayFontColor
                    sourceSize.width: Style.smallIconSize
                    sourceSize.height: Style.smallIconSize
                }

                TextArea {
                    id: noteField

                    objectName: "noteField"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    enabled: noteCheckBox.checked && !root.waitingForNoteChange
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    verticalAlignment: TextEdit.AlignVCenter
                    leftPadding: passwordField.leftPadding
                    placeholderText: qsTr("Enter a note for the recipient")
                    background: Rectangle {
                        color: noteField.palette.base
                        border.width: noteField.activeFocus ? 2 : 1
                        border.color: noteField.activeFocus ? noteField.palette.highlight : noteField.palette.mid
                    }
                    onEditingFinished: {
                        if (text === "" || text === root.note)
                            return;
                        root.setNote(text);
                        root.waitingForNoteChange = true;
                    }
                }
            }

            YubCheckBox {
                objectName: "allowEditingCheckBox"
                Layout.fillWidth: true
                visible: !root.isFolderItem && !root.isEncryptedItem
                enabled: !root.permissionChangeInProgress
                checked: root.shareModelData ? root.shareModelData.editingAllowed : false
                text: qsTr("Allow upload and editing")
                onClicked: root.toggleAllowEditing(checked)
            }

            ColumnLayout {
                objectName: "permissionModes"
                Layout.fillWidth: true
                visible: root.isFolderItem && !root.isEncryptedItem
                enabled: !root.permissionChangeInProgress

                YubCheckBox {
                    Layout.fillWidth: true
                    checked: true
                    checkable: false
                    text: qsTr("Custom Permissions")
                }

                Repeater {
                    model: [
                        { "mode": ShareModel.ModeViewOnly, "text": qsTr("View only"), "shown": true },
                        { "mode": ShareModel.ModeUploadAndEditing, "text": qsTr("Allow upload and editing"), "shown": true },
                        { "mode": ShareModel.ModeFileDropOnly, "text": qsTr("File drop (upload only)"), "shown": !root.isUserOrGroupShare }
                    ]

                    RadioButton {
                        objectName: "permissionMode" + modelData.mode
                        Layout.fillWidth: true
                        Layout.leftMargin: Style.standardSpacing * 2
                        visible: modelData.shown
                        text: modelData.text
                        checked: root.shareModelData && root.shareModelData.currentPermissionMode === modelData.mode
                        onClicked: root.permissionModeChanged(modelData.mode)
                    }
                }
            }

            YubCheckBox {
                objectName: "allowResharingCheckBox"
                Layout.fillWidth: true
                visible: root.serverAllowsResharing
                enabled: root.serverAllowsResharing && !root.permissionChangeInProgress
                checked: root.shareModelData ? root.shareModelData.resharingAllowed : false
                text: qsTr("Allow resharing")
                onClicked: root.toggleAllowResharing(checked)
            }

            YubCheckBox {
                objectName: "hideDownloadCheckBox"
                Layout.fillWidth: true
                visible: root.isLinkShare
                enabled: !root.hideDownloadInProgress
                checked: root.shareModelData ? root.shareModelData.hideDownload : false
                text: qsTr("Hide download")
                onClicked: root.toggleHideDownload(checked)
            }
        }
    }

    footer: Flow {
        spacing: Style.smallSpacing
        padding: Style.standardSpacing

        YubButton {
            objectName: "addAnotherLinkButton"
            visible: root.isLinkShare && root.canCreateLinkShares
            enabled: visible
            highlighted: true
            text: qsTr("Add another link")
            icon.source: "image://svgimage-custom-color/add.svg/" + Style.kuvTextBrightColor
            icon.width: Style.smallIconSize
            icon.height: Style.smallIconSize
            onClicked: root.createNewLinkShare()
        }

        YubButton {
            objectName: "unshareButton"
            text: qsTr("Unshare")
            onClicked: root.deleteShare()
        }

        YubButton {
            id: copyShareLinkButton

            objectName: "copyShareLinkButton"

            property bool copied: false

            visible: root.isLinkShare
            highlighted: true
            text: copied ? qsTr("Share link copied!") : qsTr("Copy share link")
            icon.source: "image://svgimage-custom-color/yub/yub-clipboard.svg/" + Style.kuvTextBrightColor
            icon.width: Style.smallIconSize
            icon.height: Style.smallIconSize
            onClicked: {
                root.copyToClipboard(root.shareModelData.link);
                copied = true;
                copiedTimer.restart();
            }

            Timer {
                id: copiedTimer
                interval: Style.veryLongAnimationDuration
                onTriggered: copyShareLinkButton.copied = false
            }
        }
    }
}
