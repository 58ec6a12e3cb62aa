#pragma once

#include <QIODevice>
#include <QPointer>
#include <QSet>
#include <QString>

namespace Qiv {

/// One connection of a file-manager client: its socket, guarded so that sending to a connection
/// that is gone only logs, and the directories the client asked about, so that status pushes reach
/// only clients that show those directories. Always held by a shared pointer: a job or a running
/// command keeps it alive after the connection is lost.
class SocketListener
{
public:
    explicit SocketListener(QIODevice *socket)
        : socket(socket)
    {
    }

    /// Sends one line; a line feed is appended unless the message ends with one. A message that
    /// holds a carriage return or line feed before its end is not sent (it would split into lines
    /// the client takes for others). With wait set, waits up to a second for the bytes to be written,
    /// unless earlier output is still waiting for the client. A connection whose unread output grows
    /// above SocketApi::maxUnreadOutput is closed.
    void sendMessage(const QString &message, bool doWait = false) const;
    /// "ERROR:" + message through sendMessage.
    void sendErrorMessage(const QString &message, bool doWait = false) const;

    /// Records a directory (path without trailing slash) the client asked about.
    void addVisitedDirectory(QStringView directory)
    {
        // A file manager asks about the items of one directory in a row.
        if (!_visitedDirectories.isEmpty() && directory == _lastVisitedDirectory)
            return;
        _lastVisitedDirectory = directory.toString();
        _visitedDirectories.insert(_lastVisitedDirectory);
    }
    /// Whether the client asked about an item of that directory; compared exactly as text.
    [[nodiscard]] bool hasVisitedDirectory(const QString &directory) const
    {
        return _visitedDirectories.contains(directory);
    }

    /// Null once the socket object is destroyed.
    QPointer<QIODevice> socket;

private:
    QSet<QString> _visitedDirectories;
    // The directory recorded last; it is in _visitedDirectories unless that is empty.
    QString _lastVisitedDirectory;
};

} // namespace Qiv
