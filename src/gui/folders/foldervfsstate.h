#pragma once

#include "pinstate.h"

#include <QSharedPointer>
#include <QString>
#include <memory>

namespace Qiv {

class Folder;
class Vfs;

/// A folder's virtual files: the folder's Vfs (never null until the folder is wiped for removal),
/// the switch between virtual and plain files, the root's pin state and the hydration of a single
/// file. Owned by its folder, whose journal, engine, definition and result it works on; the
/// settings page and the socket API reach it through Folder::vfsState(). GUI thread only.
class FolderVfsState
{
public:
    /// Takes over vfs (a VfsOff for mode off).
    FolderVfsState(Folder &folder, std::unique_ptr<Vfs> vfs);
    ~FolderVfsState();
    Q_DISABLE_COPY_MOVE(FolderVfsState)

    [[nodiscard]] Vfs *vfs() const { return _vfs.data(); }
    /// The Vfs as the engine's options share it.
    [[nodiscard]] QSharedPointer<Vfs> sharedVfs() const { return _vfs; }

    /// Starts the Vfs on the folder; a mode the folder's file system cannot take is a setup error.
    void startVfs();
    /// Replaces the legacy placeholder mode of an old entry with the platform's own, where there is one.
    void upgradeLegacyVfsMode();
    /// Switches between virtual and plain files, wiping the placeholders of the mode left, and saves.
    void setVirtualFilesEnabled(bool enabled);
    /// Converts the folder's files to placeholders of the current mode.
    void switchToVirtualFiles();
    /// Sets the pin state of the folder's root and has the next run read the whole local tree.
    void setRootPinState(PinState state);
    /// Saves the folder once after a switch to virtual files.
    void processSwitchedToVirtualFiles();
    [[nodiscard]] bool supportsSelectiveSync() const;
    [[nodiscard]] bool virtualFilesEnabled() const;
    /// While the user's switch is pending, the folder counts neither as virtual nor as selective.
    void setVfsOnOffSwitchPending(bool pending) { _vfsOnOffPending = pending; }
    [[nodiscard]] bool isVfsOnOffSwitchPending() const { return _vfsOnOffPending; }
    [[nodiscard]] bool hasSwitchedToVfs() const { return _hasSwitchedToVfs; }
    /// Converts the virtual files once per journal to placeholder files.
    void correctPlaceholderFiles();
    /// Marks the record of a virtual file for download and schedules the folder.
    void implicitlyHydrateFile(const QString &relativepath);
    /// Stops and drops the Vfs before the folder's removal.
    void stopForRemoval();

private:
    Folder &_folder;
    QSharedPointer<Vfs> _vfs;
    bool _vfsOnOffPending = false;
    bool _hasSwitchedToVfs = false;
};

} // namespace Qiv
