import QtQuick
import QtQuick.Controls
import com.merrixdesk.desktopclient

// A date entry in the system's short format. Typing is not overwritten: the text follows the date
// only while the field has no keyboard focus. Enter accepts the date (userAcceptedDate).
TextField {
    id: root

    property alias date: backend.date
    property alias dateInMs: backend.dateMsecs
    property alias minimumDate: backend.minimumDate
    property alias minimumDateMs: backend.minimumDateMsecs
    property alias maximumDate: backend.maximumDate
    property alias maximumDateMs: backend.maximumDateMsecs
    readonly property bool validInput: backend.validDate

    signal userAcceptedDate()

    /// Shows the date as text again, replacing what was typed.
    function showDate() {
        text = backend.dateString;
    }

    DateFieldBackend {
        id: backend

        objectName: "dateFieldBackend"
        onDateStringChanged: {
            if (!root.activeFocus)
                root.text = dateString;
        }
    }

    text: backend.dateString
    inputMethodHints: Qt.ImhDate
    color: validInput ? palette.text : "red"
    onTextEdited: backend.dateString = text
    onAccepted: {
        backend.dateString = text;
        root.userAcceptedDate();
    }
}
