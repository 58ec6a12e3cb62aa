import QtQuick

// Stand-in of the user status selector page while it is not part of the program.
Item {
    property int userIndex: -1
    property string mode

    signal finished()
}
