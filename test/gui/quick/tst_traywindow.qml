import QtQuick
import QtTest
import Style
import com.merrixdesk.desktopclient

// The tray window as QML loads it: its title, the account button without an account, no sync
// problem banner, the sync status row before any account and the empty activity list.
TestCase {
    id: testCase

    name: "TrayWindow"
    when: windowShown

    function test_content() {
        const component = Qt.createComponent("qrc:/qml/src/gui/tray/MainWindow.qml")
        compare(component.status, Component.Ready, component.errorString())
        const window = createTemporaryObject(component, testCase)
        verify(window)
        compare(window.title, Systray.windowTitle)
        compare(findChild(window, "currentAccountName").text, "")
        verify(!findChild(window, "syncProblemBanner").visible)
        verify(!findChild(window, "resolveConflictsButton").visible)
        compare(findChild(window, "syncStatusText").text, "All synced!")
        verify(!findChild(window, "syncProgressBar").visible)
        verify(!findChild(window, "syncStatusDetailText").visible)
        verify(!findChild(window, "openBrowserButton").visible)
        compare(findChild(window, "activityList").count, 0)
    }

    // The sync progress bar is the style's: its track and radius, the done part in the brand colour.
    function test_syncProgressBarOfTheStyle() {
        const component = Qt.createComponent("qrc:/qml/src/gui/tray/MainWindow.qml")
        const window = createTemporaryObject(component, testCase)
        const bar = findChild(window, "syncProgressBar")
        const track = findChild(window, "syncProgressTrack")
        const done = findChild(window, "syncProgressDone")
        verify(bar && track && done)
        compare(track.radius, Style.progressBarRadius)
        compare(track.implicitHeight, Style.progressBarBackgroundHeight)
        compare(done.radius, Style.progressBarRadius)
        compare(done.color, Style.kuvBlue)
        bar.value = 0.5
        compare(done.width, bar.availableWidth / 2)
    }

    function test_coloredIcon() {
        const image = createTemporaryQmlObject(
            "import QtQuick; Image { source: 'image://svgimage-custom-color/check.svg/red'; sourceSize.width: 16; sourceSize.height: 16 }",
            testCase)
        tryCompare(image, "status", Image.Ready)
        compare(image.implicitWidth, 16)
    }
}
