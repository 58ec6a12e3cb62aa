#pragma once

#include <QString>

namespace Qiv {

/// Tells cheaply whether a file may have left its path since the watch was armed: its link count
/// changed (it was removed or another file was renamed over it), or the file or the folder holding
/// it was moved or removed. Asking needs no path look-up and no access to the file: it is one
/// non-blocking read of the process's inotify descriptor, shared by every watch. Where the system
/// cannot watch the file, the watch always answers that it may have changed, so that the caller
/// checks the path itself. One watch is used by one thread at a time; watches of different threads
/// may be used at once.
class FilePresenceWatch
{
    Q_DISABLE_COPY_MOVE(FilePresenceWatch)

public:
    FilePresenceWatch() = default;
    ~FilePresenceWatch();

    /// Watches the file at path and the folder holding it, replacing what was watched before. False
    /// when the system cannot watch them; the watch is then disarmed.
    bool arm(const QString &path);
    void disarm();
    /// Whether the file may have left its path since arm(): true when something happened to it or
    /// its folder, and always when the watch is disarmed. Arm the watch again to clear the answer.
    bool mayHaveChanged();

private:
    int _fileWatch = -1;
    int _folderWatch = -1;
    bool _changed = true;

    friend class FilePresenceWatchRegistry;
};

} // namespace Qiv
