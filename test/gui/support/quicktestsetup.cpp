#include "quicktestsetup.h"

#include "accounts/accountmanager.h"
#include "app/brivelgui.h"
#include "app/quicksetup.h"
#include "tray/systray.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QStringListModel>

namespace GuiTest {

QuickTestSetup::QuickTestSetup()
{
    // The Quick Test main builds this object before its application and engines.
    Qiv::setUpQuick();
}

void QuickTestSetup::applicationAvailable()
{
    QStandardPaths::setTestModeEnabled(true);
}

void QuickTestSetup::qmlEngineAvailable(QQmlEngine *engine)
{
    Qiv::BrivelGui::registerQmlTypes();
    Qiv::Systray::setUpQmlEngine(engine, Qiv::AccountManager::instance());
    // The tray sets the current user's activities; without accounts an empty list.
    engine->rootContext()->setContextProperty(QStringLiteral("activityModel"), new QStringListModel(engine));
}

} // namespace GuiTest
