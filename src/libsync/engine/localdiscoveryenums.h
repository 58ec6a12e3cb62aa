#pragma once

namespace Qiv::LocalDiscoveryEnums {

/// How a run reads the local side of the sync folder.
enum LocalDiscoveryStyle {
    /// Walk the whole local tree.
    FilesystemOnly = 0,
    /// Trust the journal, except for the paths the run is given.
    DatabaseAndFilesystem = 1,
};

} // namespace Qiv::LocalDiscoveryEnums
