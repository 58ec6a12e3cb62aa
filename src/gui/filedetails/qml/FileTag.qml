import QtQuick
import QtQuick.Controls

// One tag of a file: plain text in a rounded, bordered box.
Label {
    textFormat: Text.PlainText
    elide: Text.ElideRight
    padding: 3
    background: Rectangle {
        radius: height / 2
        border.color: palette.dark
        color: palette.base
    }
}
