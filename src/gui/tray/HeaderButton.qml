import QtQuick
import QtQuick.Controls
import Style

// A button of the tray window's header: its icon above its text.
FlatToolButton {
    id: root

    display: AbstractButton.TextUnderIcon
    icon.width: Style.headerButtonIconSize
    icon.height: Style.headerButtonIconSize
    font.pixelSize: Style.yubFontHintPixelSize
    palette.buttonText: Style.yubTrayFontColor
    palette.windowText: Style.yubTrayFontColor
    implicitWidth: Style.yubHeaderButtonWidth
    implicitHeight: Style.yubHeaderButtonHeight
}
