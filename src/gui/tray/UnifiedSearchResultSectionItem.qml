import QtQuick
import QtQuick.Controls
import Style

// The title of one provider's group of results.
Label {
    objectName: "unifiedSearchResultSectionItem"
    topPadding: Style.unifiedSearchResultSectionItemVerticalPadding
    bottomPadding: Style.unifiedSearchResultSectionItemVerticalPadding
    leftPadding: Style.unifiedSearchResultSectionItemLeftPadding
    textFormat: Text.PlainText
    elide: Text.ElideRight
    font.pixelSize: Style.unifiedSearchResultTitleFontSize
    font.bold: true
    color: Style.yubTrayFontColor
    Accessible.role: Accessible.Separator
    Accessible.name: qsTr("Search results section %1").arg(text)
}
