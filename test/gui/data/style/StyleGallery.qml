import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "qrc:/qml/src/gui/YubComponents"
import "qrc:/qml/src/gui/tray"

// The vendor QML components on one page, for the screenshots of the look.
Rectangle {
    width: Style.trayWindowWidth
    height: column.implicitHeight + 2 * Style.standardSpacing
    color: Style.backgroundColor
    // The tray window gives its controls the text colour of the mode.
    palette.windowText: Style.yubTrayFontColor

    ColumnLayout {
        id: column

        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        spacing: Style.standardSpacing

        YubTrayHeader {
            Layout.fillWidth: true
            Layout.leftMargin: -Style.standardSpacing
            Layout.rightMargin: -Style.standardSpacing
        }

        YubCheckBox {
            text: "Sync hidden files"
            checked: true
        }

        YubCheckBox {
            text: "Ask before syncing folders larger than 500 MB"
        }

        RowLayout {
            spacing: Style.standardSpacing

            YubButton {
                text: "Resolve conflicts"
                highlighted: true
            }

            YubButton {
                text: "Open browser"
            }

            YubButton {
                text: "Open settings"
                enabled: false
            }
        }

        YubErrorBox {
            Layout.fillWidth: true
            text: "The link could not be shared: the server refused the password."
        }

        TextField {
            Layout.fillWidth: true
            placeholderText: "Share with users or groups"
            color: Style.yubTrayFontColor
            placeholderTextColor: Style.yubSearchFieldContent
            leftPadding: Style.smallSpacing * 2
            background: YubInputBackground {}
        }

        Image {
            source: Style.yubHeaderLogoIconThemed
            sourceSize.height: Style.yubHeaderLogoHeigth
        }
    }
}
