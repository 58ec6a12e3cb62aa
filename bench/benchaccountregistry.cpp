// The account registry's cost per account as the number of accounts grows: restoring n accounts,
// each asking to be saved once (as connecting does when it learns the user id), then saving all.
// The figure is the cost per account of 100 accounts divided by that of 10, which stays near 1 when
// the saves of one turn of the event loop are written together. The reference, measured in the
// same run, writes the file once per request, as a registry without coalescing does.
// Usage: benchaccountregistry [rounds, default 5]
#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "configfolders.h"
#include "inmemorykeychain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <algorithm>
#include <cstdio>
#include <functional>

using namespace Qiv;

namespace {

void writeAccounts(int count)
{
    AccountManager::instance()->shutdown();
    QByteArray ini = "[Accounts]\nversion=13\n";
    for (int i = 0; i < count; ++i) {
        const QByteArray id = QByteArray::number(i);
        ini += id + "\\version=13\n" + id + "\\url=https://cloud" + id + ".example.org\n" + id + "\\authType=dummy\n"
            + id + "\\dav_user=user" + id + "\n" + id + "\\displayName=User " + id + "\n";
    }
    QFile file(ConfigFile().configFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(ini) != ini.size())
        qFatal("cannot write the settings file");
}

/// Nanoseconds of one round: restore, one save request per account, the event loop until they are
/// written, and the save of all.
qint64 round(int count, bool writeEachRequest)
{
    writeAccounts(count);
    QElapsedTimer timer;
    timer.start();
    const auto manager = AccountManager::instance();
    manager->restore(true);
    for (const AccountStatePtr &state : manager->accounts()) {
        const AccountPtr account = state->account();
        Q_EMIT account->wantsAccountSaved(account);
        if (writeEachRequest)
            manager->savePendingAccounts();
    }
    QCoreApplication::processEvents();
    manager->save(false);
    return timer.nsecsElapsed();
}

/// The best of the rounds, per account.
double perAccount(int count, bool writeEachRequest, int rounds)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int i = 0; i < rounds; ++i)
        best = std::min(best, round(count, writeEachRequest));
    return double(best) / count;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("corvyn.*.info=false\ncorvyn.*.debug=false"));
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 5;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: %s [rounds]\n", argv[0]);
        return 2;
    }

    TemporaryConfigFolders folders;
    InMemoryKeychain keychain;
    if (!folders.isValid())
        return 1;

    std::printf("%-40s %14s %14s %8s\n", "", "10 accounts", "100 accounts", "ratio");
    for (const bool writeEachRequest : {false, true}) {
        const double small = perAccount(10, writeEachRequest, rounds);
        const double large = perAccount(100, writeEachRequest, rounds);
        std::printf("%-40s %11.1f us %11.1f us %8.2f\n",
            writeEachRequest ? "reference: one file write per request" : "registry (writes of a turn together)",
            small / 1e3, large / 1e3, large / small);
    }
    AccountManager::instance()->shutdown();
    return 0;
}
