// Waits, as the application object goes, until the network access managers' threads have ended: a
// thread still ending its TLS state while the program tears the TLS library down frees that state
// twice or leaves it to the leak checker, now and then, in whichever test ends at the wrong moment.
// Built into every test executable; a program whose threads do not end says so on its way out.

#include "networkthreads.h"
#include "testtimeouts.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

void endNetworkThreadsAtExit()
{
    if (!TestHelpers::endNetworkThreads(TestTimeouts::wait)) {
        std::fprintf(
            stderr, "%d network access manager thread(s) still run at exit\n", TestHelpers::runningNetworkThreads());
    }
}

void registerEndNetworkThreadsAtExit()
{
    qAddPostRoutine(endNetworkThreadsAtExit);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(registerEndNetworkThreadsAtExit)
