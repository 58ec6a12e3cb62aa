#pragma once

class QString;

namespace Qiv {

/// Shows a file or folder in the desktop's file manager. The program reaches the desktop only
/// through current(), so that tests install a recording one.
class FileManager
{
public:
    virtual ~FileManager();

    /// Opens a file manager window with the item selected; when the desktop offers no such call,
    /// opens the folder that holds the item. Failures are logged.
    virtual void showInFileManager(const QString &localPath) = 0;

    /// The file manager in use: the installed one, else the desktop's (the freedesktop.org
    /// FileManager1 interface on the session bus, with the folder opened as the fallback).
    [[nodiscard]] static FileManager &current();
    /// Installs `fileManager` (not owned) for every later call; nullptr returns to the desktop's.
    static void install(FileManager *fileManager);
};

} // namespace Qiv
