import QtQuick
import QtQuick.Layouts
import Style

// A user's status on one line: its emoji in the colour emoji font, then its text, elided at the end;
// a screen reader reads both as one text. The text of the line's font alone would draw the emoji
// that the desktop's font has outlines of in one colour.
RowLayout {
    id: root

    property string emoji: ""
    property string text: ""
    property color color: Style.yubTrayFontColor
    property int pixelSize: Style.yubFontPixelSize

    spacing: emojiLabel.visible ? spaceMetrics.advanceWidth(" ") : 0
    Accessible.role: Accessible.StaticText
    Accessible.name: (emoji !== "" ? emoji + " " : "") + text

    EnforcedPlainTextLabel {
        id: emojiLabel

        objectName: "statusLineEmoji"
        visible: root.emoji !== ""
        text: root.emoji
        font.family: Style.emojiFontFamily
        font.pixelSize: root.pixelSize
        Accessible.ignored: true
    }

    EnforcedPlainTextLabel {
        id: textLabel

        objectName: "statusLineText"
        text: root.text
        color: root.color
        font.pixelSize: root.pixelSize
        elide: Text.ElideRight
        Layout.fillWidth: true
        Accessible.ignored: true
    }

    // The emoji stands a space from the text.
    FontMetrics {
        id: spaceMetrics

        font: textLabel.font
    }
}
