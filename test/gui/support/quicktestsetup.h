#pragma once

// The setup object of the QML tests (QUICK_TEST_MAIN_WITH_SETUP): the engine of each test file gets
// the program's QML module with its types and singletons, the import paths and the image providers
// of the tray, so that the tests load the real QML files of the program.
#include <QObject>

class QQmlEngine;

namespace GuiTest {

class QuickTestSetup : public QObject
{
    Q_OBJECT
public:
    QuickTestSetup();

public Q_SLOTS:
    /// Settings and caches go to the test locations of the standard paths.
    void applicationAvailable();
    void qmlEngineAvailable(QQmlEngine *engine);
};

} // namespace GuiTest
