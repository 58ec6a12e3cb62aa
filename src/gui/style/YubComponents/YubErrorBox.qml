import QtQuick
import QtQuick.Layouts
import Style

// An error message on a translucent red background: an icon, the caption "Error" and the text.
Item {
    id: errorBox

    property string text: ""

    implicitHeight: errorMessageLayout.implicitHeight + 2 * Style.standardSpacing

    Rectangle {
        anchors.fill: parent
        color: Style.tintedFill(Style.yubErrorBoxBorder, 0.2)
        border.color: Style.yubErrorBoxBorder
        border.width: Style.thickBorderWidth
        radius: Style.yubCornerRadius
    }

    GridLayout {
        id: errorMessageLayout

        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        columns: 2

        Image {
            objectName: "errorBoxIcon"
            // The error icon in the caption's colour, which stands out from the tinted box in
            // either palette; the icon's own red does not in the dark one.
            source: "image://svgimage-custom-color/yub/yub-snackbar-error.svg/" + Style.yubErrorBoxText
            sourceSize.width: 24
            sourceSize.height: 24
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            Layout.rightMargin: Style.standardSpacing
        }

        EnforcedPlainTextLabel {
            objectName: "errorCaption"
            Layout.fillWidth: true
            text: qsTr("Error")
            font.pixelSize: Style.yubFontPixelSize
            font.weight: Style.yubFontBoldWeight
            color: Style.yubErrorBoxText
        }

        EnforcedPlainTextLabel {
            objectName: "errorMessage"
            Layout.fillWidth: true
            Layout.columnSpan: 2
            text: errorBox.text
            wrapMode: Text.WordWrap
            font.pixelSize: Style.yubFontErrortextPixelSize
            font.weight: Style.yubFontNormalWeight
            color: Style.yubTrayFontColor
        }
    }
}
