#pragma once

// The main function of every desktop-program test: a QApplication on the offscreen platform with the
// software Quick renderer, so that widgets, QML and their pictures work without a display, a GPU, a
// tray or a notification server.
#include <QApplication>
#include <QTest>

namespace GuiTest {

/// Sets the headless platform and renderer unless the environment chose others already (a run under
/// xvfb-run with QT_QPA_PLATFORM=xcb, to look at the windows).
void prepareHeadlessEnvironment();

} // namespace GuiTest

#define MERRIXDESK_GUI_TEST_MAIN(TestObject)                                                                           \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        GuiTest::prepareHeadlessEnvironment();                                                                         \
        QApplication app(argc, argv);                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject test;                                                                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
