#include "guitestmain.h"

#include "accounts/accountmanager.h"
#include "app/quicksetup.h"
#include "networkthreads.h"
#include "testtimeouts.h"
#include "updater/updater.h"

#include <QTest>
#include <cstdio>

namespace GuiTest {

void prepareHeadlessEnvironment()
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    Qiv::setUpQuick();
}

bool finishTestProgram()
{
    Qiv::AccountManager::instance()->shutdown();
    Qiv::Account::abortRequestsOfEveryAccount();
    Qiv::Updater::destroy();
    // An aborted reply hears back from its manager's thread before its job finishes and deletes
    // itself; the last job of an account deletes the manager, which joins its thread.
    // On a loaded machine a thread can take seconds to end; the wait ends as soon as the last has.
    if (!TestHelpers::endNetworkThreads(TestTimeouts::wait)) {
        std::fprintf(stderr, "%d network access manager thread(s) still run after the tests\n",
            TestHelpers::runningNetworkThreads());
        return false;
    }
    return true;
}

} // namespace GuiTest
