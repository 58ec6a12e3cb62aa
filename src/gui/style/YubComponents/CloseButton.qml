import QtQuick
import Style

// A flat button with the close icon.
FlatIconButton {
    icon.source: "image://svgimage-custom-color/clear.svg/" + Style.yubTrayFontColor
}
