#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTextStream>
#include <memory>

namespace Qiv {

class SyncFileItem;

/// The plain-text log of the sync runs of one folder, kept in the application's data folder as
/// "<name>_sync.log" (the name chosen so that folders with the same directory name get their own
/// file; the first line of a file tells which folder owns it). A run is start(), any number of
/// logItem() and logLap(), then finish(); the lines of start(), logLap() and finish() are written out
/// at once, those of logItem() at the latest with the tenth that follows (itemLinesPerWrite), or the
/// next of the others. At start() a log of more than 10 MiB is moved to "<file>.1". The file is
/// created readable by its owner only, since it lists every synced path. Failures to open are logged
/// and never stop a run. GUI thread only.
class SyncRunFileLog
{
public:
    /// The size above which start() rotates the log.
    static constexpr qint64 maxLogSize = 10LL * 1024 * 1024;

    SyncRunFileLog();
    ~SyncRunFileLog();
    Q_DISABLE_COPY_MOVE(SyncRunFileLog)

    /// Opens (choosing, rotating, creating) the log of the folder at folderPath (ending with "/") and
    /// writes the start line.
    void start(const QString &folderPath);
    /// One line of fifteen "|"-terminated fields; nothing for an item without direction or ignored.
    void logItem(const SyncFileItem &item);
    /// A lap line; restarts the lap timer.
    void logLap(const QString &name);
    /// The finish line; closes the file.
    void finish();

    /// The path of the file of the last start(); empty before.
    [[nodiscard]] QString fileName() const { return _file ? _file->fileName() : QString(); }

private:
    [[nodiscard]] static QString dateTimeStr(const QDateTime &dateTime);
    /// Writes out the line with those held back before.
    void writeLine(const QString &line);

    /// The item lines since the file was last written out.
    int _itemLinesHeldBack = 0;

    std::unique_ptr<QFile> _file;
    QTextStream _out;
    QElapsedTimer _totalDuration;
    QElapsedTimer _lapDuration;
};

} // namespace Qiv
