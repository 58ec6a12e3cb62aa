#pragma once

// The main function of every desktop-program test: a QApplication on the offscreen platform with the
// software Quick renderer, so that widgets, QML and their pictures work without a display, a GPU, a
// tray or a notification server.
#include <QApplication>
#include <QTest>

namespace GuiTest {

/// Sets the headless platform and renderer unless the environment chose others already (a run under
/// xvfb-run with QT_QPA_PLATFORM=xcb, to look at the windows), and sets Quick up as the program does.
void prepareHeadlessEnvironment();

/// Ends the program as the desktop program ends, while the application object still exists: the
/// accounts the tests left registered are shut down, every account's requests are aborted, what
/// was left to be deleted later is deleted (the accounts with their jobs), and the updater goes. False, with a message,
/// when a network access manager is still alive then: its thread would go on serving connections while the application
/// object is destroyed, and use it.
bool finishTestProgram();

} // namespace GuiTest

#define MERRIXDESK_GUI_TEST_MAIN(TestObject)                                                                           \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        GuiTest::prepareHeadlessEnvironment();                                                                         \
        QApplication app(argc, argv);                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        int result = 0;                                                                                                \
        {                                                                                                              \
            TestObject test;                                                                                           \
            QTEST_SET_MAIN_SOURCE_PATH                                                                                 \
            result = QTest::qExec(&test, argc, argv);                                                                  \
        }                                                                                                              \
        return GuiTest::finishTestProgram() ? result : 1;                                                              \
    }
