import QtQuick
import QtTest
import com.merrixdesk.desktopclient

// The search views, the user status page and the share views compile on the program's engine, and
// the search view without a model and the page without an account show nothing of them.
TestCase {
    id: testCase

    name: "SearchAndStatusViews"
    when: windowShown

    function test_compiles_data() {
        return [
            "tray/ErrorBox.qml", "tray/PredefinedStatusButton.qml",
            "tray/UnifiedSearchInputContainer.qml", "tray/UnifiedSearchPlaceholderView.qml",
            "tray/UnifiedSearchResultFetchMoreTrigger.qml", "tray/UnifiedSearchResultItem.qml",
            "tray/UnifiedSearchResultItemSkeleton.qml", "tray/UnifiedSearchResultItemSkeletonContainer.qml",
            "tray/UnifiedSearchResultItemSkeletonGradientRectangle.qml", "tray/UnifiedSearchResultListItem.qml",
            "tray/UnifiedSearchResultNothingFound.qml", "tray/UnifiedSearchResultSectionItem.qml",
            "tray/UnifiedSearchView.qml", "tray/UserStatusMessageView.qml", "tray/UserStatusSelectorButton.qml",
            "tray/UserStatusSelectorPage.qml", "tray/UserStatusSetStatusView.qml",
            "emoji/EmojiPicker.qml", "sharing/ShareView.qml", "sharing/ShareDelegate.qml", "sharing/ShareDetailsPage.qml",
            "filedetails/FileDetailsPage.qml", "sharing/KuvInputDateField.qml"
        ].map(file => ({ "tag": file, "file": file }))
    }

    function test_compiles(data) {
        const component = Qt.createComponent("qrc:/qml/src/gui/" + data.file)
        compare(component.status, Component.Ready, component.errorString())
    }

    function test_searchViewWithoutModel() {
        const component = Qt.createComponent("qrc:/qml/src/gui/tray/UnifiedSearchView.qml")
        const view = createTemporaryObject(component, testCase, { "width": 300, "height": 400 })
        verify(view)
        verify(!view.searchActive)
        verify(!findChild(view, "unifiedSearchResultList").visible)
        verify(!findChild(view, "unifiedSearchErrorBox").visible)
        compare(findChild(view, "unifiedSearchInputContainer").placeholderText, "Search files …")
    }

    function test_statusPageWithoutAccount() {
        ignoreWarning(new RegExp("Invalid user index"))
        const component = Qt.createComponent("qrc:/qml/src/gui/tray/UserStatusSelectorPage.qml")
        const page = createTemporaryObject(component, testCase, { "width": 300, "height": 400 })
        verify(page)
        compare(page.userStatusSelectorModel.userIndex, -1)
        verify(findChild(page, "userStatusSetStatusView"))
        verify(!findChild(page, "busyStatusButton").visible)
    }
}
