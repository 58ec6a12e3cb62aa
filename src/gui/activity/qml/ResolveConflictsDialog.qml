import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Style
import com.merrixdesk.desktopclient
import "../YubComponents"

// The "Solve sync conflicts" window: keep the local version, the server version or both, for every
// conflict at once. Resolving applies the choices; Resolve, Cancel, Escape and the window manager all
// close the window, and a closed window ends itself through Systray.destroyDialog (it was made from C++,
// so QML may not destroy it).
ApplicationWindow {
    id: root

    required property var allConflicts

    flags: Qt.Window | Qt.Dialog
    visible: true
    minimumWidth: Style.minimumWidthResolveConflictsDialog
    minimumHeight: Style.minimumHeightResolveConflictsDialog
    width: Style.minimumWidthResolveConflictsDialog
    // Large enough for its rows, as far as the screen allows; the list scrolls beyond that.
    height: Math.max(Style.minimumHeightResolveConflictsDialog,
                     Math.min(Screen.desktopAvailableHeight * 0.8, content.implicitHeight + 2 * Style.standardSpacing))
    title: qsTr("Solve sync conflicts")
    // The window's controls take their colours from the style, in the dark palette too.
    color: Style.yubBackgroundColor
    palette.window: Style.yubBackgroundColor
    palette.base: Style.yubBackgroundColor
    palette.windowText: Style.yubTrayFontColor
    palette.text: Style.yubTrayFontColor
    palette.mid: Style.yubBorderColor

    onClosing: close => {
        close.accepted = true;
        Systray.destroyDialog(root);
    }

    // Escape closes the window, as it closes every dialog.
    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: root.close()
    }

    SyncConflictsModel {
        id: realModel

        objectName: "syncConflictsModel"
        conflictActivities: root.allConflicts
    }

    ColumnLayout {
        id: content

        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        spacing: Style.standardSpacing

        Label {
            objectName: "conflictCountLabel"
            Layout.fillWidth: true
            text: qsTr("%n files in conflict", "indicate the number of conflicts to resolve", delegates.count)
            textFormat: Text.PlainText
            font.bold: true
            font.pixelSize: Style.bigFontPixelSizeResolveConflictsDialog
        }

        Label {
            Layout.fillWidth: true
            text: qsTr("Choose if you want to keep the local version, server version, or both. If you choose both, the local file will have a number added to its name.")
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        }

        RowLayout {
            Layout.fillWidth: true

            YubCheckBox {
                objectName: "allLocalVersions"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: qsTr("All local versions")
                checked: realModel.allConflictingSelected
                onToggled: realModel.selectAllConflicting(checked)
            }

            YubCheckBox {
                objectName: "allServerVersions"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: qsTr("All server versions")
                checked: realModel.allExistingsSelected
                onToggled: realModel.selectAllExisting(checked)
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: palette.mid
        }

        ScrollView {
            id: conflictScroll

            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: delegates.contentHeight
            contentWidth: availableWidth
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            ScrollBar.vertical: YubScrollBar {
                parent: conflictScroll
                x: conflictScroll.mirrored ? 0 : conflictScroll.width - width
                y: conflictScroll.topPadding
                height: conflictScroll.availableHeight
                active: conflictScroll.ScrollBar.horizontal.active
                // Shown for as long as rows are out of sight, not only while scrolling.
                policy: delegates.contentHeight > conflictScroll.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            }
            clip: true

            ListView {
                id: delegates

                objectName: "conflictList"
                model: realModel
                spacing: Style.smallSpacing
                delegate: ConflictDelegate {
                    width: delegates.width
                    height: 140
                }
            }
        }

        DialogButtonBox {
            Layout.fillWidth: true
            spacing: Style.standardSpacing

            YubButton {
                objectName: "resolveButton"
                text: qsTr("Resolve conflicts")
                highlighted: true
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }

            YubButton {
                objectName: "cancelButton"
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }

            onAccepted: {
                realModel.applySolution();
                root.close();
            }
            onRejected: root.close()
        }
    }
}
