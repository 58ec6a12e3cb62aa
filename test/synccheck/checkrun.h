#pragma once

#include "checkengine.h"
#include "checkscenario.h"
#include "sidechange.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace Qiv::Testing {

/// A finding of a scenario: which rule it breaks ("lost", "false conflict", ...) and the details.
struct Violation
{
    QString rule;
    QString details;
};

/// Runs one scenario of the randomized sync checker with an engine (the command-line client, the
/// desktop program's folder): the test server in this process on a real socket, serving its storage
/// folder, and the engine on a real local folder and journal. The start tree is synced down first; then
/// the changes before the runs are made, two agitated runs follow (changes and faults at the
/// server's hooks, the client killed, the engine's clocks moved there or before the run), and then
/// runs without agitation until one finds nothing left to do. The clocks of Timings stay moved
/// from the first move on while the run lives; a UTC clock set back by less than a minute has
/// caught up by the settling runs, as time went on meanwhile. The end state is checked against the scenario's
/// invariants. When the run goes, the engine lets go of the local folder before the folder is removed.
class CheckRun
{
public:
    /// How many runs without agitation may follow until one finds nothing left to do.
    static constexpr int maxSettlingRuns = 4;

    CheckRun(const CheckScenario &scenario, CheckEngine &engine);
    ~CheckRun();
    CheckRun(const CheckRun &) = delete;
    CheckRun &operator=(const CheckRun &) = delete;

    /// Runs the scenario; the broken invariants (none when it passed).
    QList<Violation> run();
    /// The changes as they were made, the runs and the end state, for a report.
    [[nodiscard]] QString report() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Qiv::Testing
