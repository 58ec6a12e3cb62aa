#include "quicktestsetup.h"

#include "tray/brivelgui.h"
#include "tray/systray.h"

#include <QStandardPaths>

namespace GuiTest {

void QuickTestSetup::applicationAvailable()
{
    QStandardPaths::setTestModeEnabled(true);
}

void QuickTestSetup::qmlEngineAvailable(QQmlEngine *engine)
{
    Qiv::BrivelGui::registerQmlTypes();
    Qiv::Systray::setUpQmlEngine(engine);
}

} // namespace GuiTest
