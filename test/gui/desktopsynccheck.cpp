// The randomized sync checker with the desktop program's engine (FolderEngine): scenarios made from
// seeds, run through a folder of the folder manager in this process against the checker's server,
// with the options of the command-line client's checker ("synccheck"), and the program's clocks
// moved as well. `--jobs N` runs N child processes of this program, one scenario each.
#include "checkprogram.h"
#include "folderengine.h"
#include "guitestmain.h"

using namespace Qiv::Testing;

int main(int argc, char **argv)
{
    GuiTest::prepareHeadlessEnvironment();
    QApplication app(argc, argv);
    int result = 0;
    {
        CheckProgram program(
            QStringLiteral("Randomized sync checks of the desktop program's folder."),
            [](const CheckProgram &) { return std::make_unique<FolderTest::FolderEngine>(); },
            CheckScenario::Clock::Moved);
        result = program.exec(app.arguments());
    }
    return GuiTest::finishTestProgram() ? result : 1;
}
