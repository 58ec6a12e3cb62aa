import QtQuick
import QtQuick.Controls

// A label that never interprets its text: names, messages and paths from the server stay plain.
Label {
    textFormat: Text.PlainText
}
