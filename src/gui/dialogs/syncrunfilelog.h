#pragma once

#include "discovery/syncfileitem.h"

#include <QString>
#include <QStringList>

namespace Qiv {

/// The per-folder log of sync runs. Until the log file is built it keeps the lines of the current
/// run in memory: the header with the folder path, one line per item (its destination), the laps
/// and the closing line.
class SyncRunFileLog
{
public:
    /// Opens the run: forgets the previous run's lines and writes the header.
    void start(const QString &folderPath) { _lines = {QStringLiteral("start ") + folderPath}; }
    void logItem(const SyncFileItem &item) { _lines.append(QStringLiteral("item ") + item.destination()); }
    void logLap(const QString &name) { _lines.append(QStringLiteral("lap ") + name); }
    void finish() { _lines.append(QStringLiteral("finish")); }

    /// The lines of the current or last run.
    [[nodiscard]] const QStringList &lines() const { return _lines; }

private:
    QStringList _lines;
};

} // namespace Qiv
