import QtQuick

// Stand-in of the unified search views while they are not part of the program: the field's room
// and the properties the tray window sets and reads.
Item {
    property var model: null
    property bool isConnected: false
    property bool searchActive: false

    implicitHeight: 40
}
