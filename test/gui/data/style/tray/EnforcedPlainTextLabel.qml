import QtQuick
import QtQuick.Controls

// Stand-in of the tray's plain-text label.
Label {
    textFormat: Text.PlainText
}
