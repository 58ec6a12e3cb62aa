#pragma once

// The randomized sync checker's engine of the desktop program: a folder of the folder manager, with
// its watcher and its tracker of local changes, in this process.
#include "checkengine.h"
#include "folderfixture.h"

namespace FolderTest {

/// The folder of an account of the checker's server as the checker's engine, made at the first run
/// through a folder manager of its own fixture. A run is a sync that the checker asks for, and
/// whatever the folder runs by itself until it is idle. A kill ends the run going on at once, as
/// the program's end does; the program then starts again: a new folder manager loads the folder
/// from the settings, on the same local folder and journal, and knows nothing of what the ended
/// one had seen.
class FolderEngine : public Qiv::Testing::CheckEngine
{
public:
    /// The checker reads and changes the journal between the runs while the folder holds it: the
    /// process's journals are opened in normal locking mode from here on. Files above a chunk go up
    /// in chunks of the scenarios' size, as with the command-line client.
    FolderEngine();
    ~FolderEngine() override;
    FolderEngine(const FolderEngine &) = delete;
    FolderEngine &operator=(const FolderEngine &) = delete;

    Outcome run(const Target &target) override;
    void kill() override;
    /// The folder is removed, its journal with it.
    void release() override;

private:
    FolderFixture _fixture;
    Qiv::Folder *_folder = nullptr;
    /// Whether the run going on was killed.
    bool _killed = false;
};

} // namespace FolderTest
