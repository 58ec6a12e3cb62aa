#include "guitestmain.h"

#include "app/accountmanager.h"
#include "updater/updater.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <cstdio>

namespace GuiTest {

void prepareHeadlessEnvironment()
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
}

int runningNetworkThreads()
{
    // The kernel keeps the first 15 bytes of a thread's name, which Qt sets from its object name.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    int count = 0;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith("QNetworkAccessM"))
            ++count;
    }
    return count;
}

bool finishTestProgram()
{
    Qiv::AccountManager::instance()->shutdown();
    Qiv::Account::abortRequestsOfEveryAccount();
    Qiv::Updater::destroy();
    // An aborted reply hears back from its manager's thread before its job finishes and deletes
    // itself; the last job of an account deletes the manager, which joins its thread.
    QTest::qWaitFor([] { return runningNetworkThreads() == 0; }, 5000);
    if (const int threads = runningNetworkThreads(); threads > 0) {
        std::fprintf(stderr, "%d network access manager thread(s) still run after the tests\n", threads);
        return false;
    }
    return true;
}

} // namespace GuiTest
