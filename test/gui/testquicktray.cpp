// The QML tests of the tray (quick/tst_*.qml) on the real QML files and the program's QML module.
#include "quicktestsetup.h"

#include <QtQuickTest>

QUICK_TEST_MAIN_WITH_SETUP(quicktray, GuiTest::QuickTestSetup)
