// The randomized sync checker: scenarios made from seeds (a synced tree, changes on both sides as
// real tools make them, agitations of the runs), run with the command-line client against the test
// server, and the end state checked against the rules of InvariantCheck. A failing scenario is
// shrunk to the fewest events that still break the same rule; the output names the seed and the
// events kept, and `--seed N --keep LIST` replays exactly that. The client runs in a process of
// its own, whose clocks the checker cannot move: its scenarios move none.

#include "checkprogram.h"
#include "clientengine.h"

#include <QCoreApplication>

using namespace Qiv::Testing;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QCommandLineOption clientOption(QStringLiteral("client"),
        QStringLiteral("The command-line client to run (default: the one built with the checker)."),
        QStringLiteral("PATH"));
    CheckProgram program(QStringLiteral("Randomized sync checks of the command-line client."),
        [&clientOption](const CheckProgram &self) {
            const QString client = self.value(clientOption);
            return std::make_unique<ClientEngine>(client.isEmpty() ? QStringLiteral(MERRIXDESKCMD_PATH) : client);
        });
    program.addOption(clientOption);
    return program.exec(app.arguments());
}
