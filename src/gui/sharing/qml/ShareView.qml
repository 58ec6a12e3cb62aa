import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.merrixdesk.desktopclient
import "../YubComponents"

// The sharing tab of the file details page: who shared the item with the user, the search for new
// recipients, the list of the item's shares in display order and, when sharing is not possible,
// why. Creations and deletions keep the list in
// its loading state until the model reports the changed shares or an error.
ColumnLayout {
    id: root

    objectName: "shareView"

    property string localPath: ""
    property var accountState: null
    property var fileDetails: null
    property int horizontalPadding: 0
    property int iconSize: 32
    property bool backgroundsVisible: true
    property color accentColor: Style.yubIconColor
    property StackView rootStackView: null

    readonly property ShareModel shareModel: ShareModel {
        accountState: root.accountState
        localPath: root.localPath
    }
    readonly property bool sharingPossible: shareModel && shareModel.canShare && shareModel.sharingEnabled
    readonly property bool userGroupSharingPossible: sharingPossible && shareModel.userGroupSharingEnabled
    readonly property bool publicLinkSharingPossible: sharingPossible && shareModel.publicLinkSharesEnabled
    readonly property bool serverAllowsResharing: shareModel && shareModel.serverAllowsResharing
    property bool waitingForSharesToChange: true
    property bool stopWaitingForSharesToChangeOnPasswordError: false
    readonly property bool loading: sharingPossible && (!shareModel || shareModel.fetchOngoing
                                                        || !shareModel.hasInitialShareFetchCompleted
                                                        || waitingForSharesToChange)
    // A recipient chosen for a mail share that waits for its password.
    property var emailShareeAwaitingPassword: null

    spacing: Style.standardSpacing

    Connections {
        target: root.shareModel

        function onSharesChanged() {
            root.waitingForSharesToChange = false;
        }

        function onServerError(code, message) {
            errorBox.text = errorBox.text === "" ? message : errorBox.text + "\n\n" + message;
            errorBox.visible = true;
            root.waitingForSharesToChange = false;
            for (let i = 0; i < shareList.count; ++i) {
                const row = shareList.itemAtIndex(i);
                if (row)
                    row.resetMenu();
            }
        }

        function onPasswordSetError(shareId, code, message) {
            if (root.stopWaitingForSharesToChangeOnPasswordError) {
                root.waitingForSharesToChange = false;
                root.stopWaitingForSharesToChangeOnPasswordError = false;
            }
            for (let i = 0; i < shareList.count; ++i) {
                const row = shareList.itemAtIndex(i);
                if (row && row.shareId === shareId) {
                    row.resetPasswordField();
                    row.showPasswordSetError(message);
                }
            }
        }

        function onRequestPasswordForLinkShare() {
            passwordDialog.open();
        }

        function onRequestPasswordForEmailSharee(sharee) {
            root.emailShareeAwaitingPassword = sharee;
            passwordDialog.open();
        }
    }

    Rectangle {
        id: errorBox

        objectName: "shareErrorBox"

        property string text: ""

        visible: false
        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        implicitHeight: errorText.implicitHeight + 2 * Style.standardSpacing
        color: Style.tintedFill(Style.yubErrorBoxBorder, 0.2)
        border.color: Style.yubErrorBoxBorder
        border.width: Style.thickBorderWidth
        radius: Style.yubCornerRadius

        Label {
            id: errorText

            objectName: "shareErrorText"
            anchors.fill: parent
            anchors.margins: Style.standardSpacing
            text: errorBox.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Style.yubErrorBoxText
        }
    }

    RowLayout {
        objectName: "shareOwnerRow"

        visible: root.shareModel.displayShareOwner
        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        spacing: Style.standardSpacing

        Image {
            source: root.shareModel.shareOwnerAvatar
            sourceSize.width: 32
            sourceSize.height: 32
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
        }

        ColumnLayout {
            Layout.fillWidth: true

            Label {
                Layout.fillWidth: true
                text: qsTr("Shared with you by %1").arg(root.shareModel.shareOwnerDisplayName)
                textFormat: Text.PlainText
                font.bold: true
                color: Style.yubTrayFontColor
                elide: Text.ElideRight
            }

            Label {
                visible: root.shareModel.sharedWithMeExpires
                Layout.fillWidth: true
                text: qsTr("Expires in %1").arg(root.shareModel.sharedWithMeRemainingTimeString)
                textFormat: Text.PlainText
                color: Style.yubTrayFontColor
                elide: Text.ElideRight
            }
        }
    }

    ShareeSearchField {
        id: shareeSearchField

        objectName: "shareeSearchField"
        visible: root.userGroupSharingPossible
        enabled: visible && !root.loading && !root.shareModel.isShareDisabledEncryptedFolder
                 && !isShareeFetchOngoing
        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        accountState: root.accountState
        shareItemIsFolder: !!root.fileDetails && root.fileDetails.isFolder
        shareeBlocklist: root.shareModel.sharees

        onShareeSelected: sharee => {
            root.waitingForSharesToChange = true;
            root.shareModel.createNewUserGroupShareFromQml(sharee);
        }
    }

    Item {
        visible: root.sharingPossible
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: root.iconSize

        ListView {
            id: shareList

            objectName: "shareList"
            anchors.fill: parent
            clip: true
            enabled: !root.loading
            boundsBehavior: Flickable.StopAtBounds
            flickableDirection: Flickable.VerticalFlick
            ScrollBar.vertical: YubScrollBar {}
            model: SortedShareModel {
                sourceModel: root.shareModel
            }

            delegate: ShareDelegate {
                width: shareList.width
                bottomPadding: Style.standardSpacing
                iconSize: root.iconSize
                fileDetails: root.fileDetails
                rootStackView: root.rootStackView
                backgroundsVisible: root.backgroundsVisible
                // The rows' icons sit on the style's icon colour, whatever accent the page has.
                accentColor: Style.yubIconColor
                canCreateLinkShares: root.publicLinkSharingPossible
                serverAllowsResharing: root.serverAllowsResharing
                leftPadding: root.horizontalPadding
                rightPadding: root.horizontalPadding

                onCreateNewLinkShare: {
                    root.waitingForSharesToChange = true;
                    root.shareModel.createNewLinkShare();
                }
                onDeleteShare: {
                    root.waitingForSharesToChange = true;
                    root.shareModel.deleteShareFromQml(model.share);
                }
                onToggleAllowEditing: enable => root.shareModel.toggleShareAllowEditingFromQml(model.share, enable)
                onToggleAllowResharing: enable => root.shareModel.toggleShareAllowResharingFromQml(model.share, enable)
                onToggleHideDownload: enable => root.shareModel.toggleHideDownloadFromQml(model.share, enable)
                onTogglePasswordProtect: enable => root.shareModel.toggleSharePasswordProtectFromQml(model.share, enable)
                onToggleExpirationDate: enable => root.shareModel.toggleShareExpirationDateFromQml(model.share, enable)
                onPermissionModeChanged: permissionMode => root.shareModel.changePermissionModeFromQml(model.share, permissionMode)
                onSetLinkShareLabel: label => root.shareModel.setLinkShareLabelFromQml(model.share, label)
                onSetExpireDate: milliseconds => root.shareModel.setShareExpireDateFromQml(model.share, milliseconds)
                onSetPassword: password => root.shareModel.setSharePasswordFromQml(model.share, password)
                onSetNote: note => root.shareModel.setShareNoteFromQml(model.share, note)
            }
        }

        Rectangle {
            objectName: "shareLoadingOverlay"

            anchors.fill: parent
            visible: root.loading
            color: Style.yubBackgroundColor
            opacity: 0.5

            BusyIndicator {
                anchors.centerIn: parent
                running: parent.visible
            }
        }
    }

    ColumnLayout {
        objectName: "sharingDisabledTexts"

        visible: !root.sharingPossible
        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding

        Repeater {
            model: [
                { "text": qsTr("Sharing is disabled"), "shown": true },
                { "text": qsTr("This item cannot be shared."), "shown": !root.shareModel.canShare },
                { "text": qsTr("Sharing is disabled."), "shown": !root.shareModel.sharingEnabled }
            ]

            Label {
                objectName: "sharingDisabledText"
                visible: modelData.shown
                Layout.fillWidth: true
                text: modelData.text
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: Style.yubTrayFontColor
                opacity: 0.7
            }
        }
    }

    Dialog {
        id: passwordDialog

        objectName: "sharePasswordDialog"

        parent: Overlay.overlay
        width: root.width * 0.8
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        title: qsTr("Password required for new share")

        // The style's pill buttons, apart from each other; OK is the main one.
        footer: DialogButtonBox {
            spacing: Style.standardSpacing

            YubButton {
                objectName: "sharePasswordOkButton"
                text: qsTr("OK")
                highlighted: true
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }

            YubButton {
                objectName: "sharePasswordCancelButton"
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }

        onAboutToShow: passwordField.text = root.shareModel.generatePassword()

        onAccepted: {
            if (root.emailShareeAwaitingPassword) {
                root.shareModel.createNewUserGroupShareWithPasswordFromQml(root.emailShareeAwaitingPassword, passwordField.text);
                root.emailShareeAwaitingPassword = null;
            } else {
                root.shareModel.createNewLinkShareWithPassword(passwordField.text);
            }
            root.stopWaitingForSharesToChangeOnPasswordError = true;
            passwordField.text = "";
        }

        onRejected: {
            root.emailShareeAwaitingPassword = null;
            root.waitingForSharesToChange = false;
        }

        TextField {
            id: passwordField

            objectName: "sharePasswordField"
            anchors.fill: parent
            placeholderText: qsTr("Share password")
            onAccepted: passwordDialog.accept()
        }
    }
}
