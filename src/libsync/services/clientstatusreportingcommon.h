#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace Qiv {

/// The client events that are reported to the server's diagnostics. The values are stored in the
/// status-report database: never renumber them.
enum class ClientStatusReportingStatus {
    DownloadErrorConflictCaseClash = 0,
    DownloadErrorConflictInvalidCharacters,
    DownloadErrorServerError,
    DownloadErrorVirtualFileHydrationFailure,
    E2EeErrorGeneral,
    UploadErrorServerError,
    UploadResultVirusDetected,
    Count,
};

/// The text name of an event kind ("DownloadError.SERVER_ERROR"); empty, with a warning, for a
/// value outside the kinds.
QByteArray clientStatusstatusStringFromNumber(ClientStatusReportingStatus status);

/// One row of the event table: how often an event kind happened since the last accepted report.
struct ClientStatusReportingRecord
{
    QByteArray _name;
    int _status = -1;
    quint64 _count = 1;
    /// Milliseconds since 1970-01-01 UTC.
    quint64 _lastOccurrence = 0;

    /// Only records with a name, a kind and a time may be written.
    [[nodiscard]] bool isValid() const { return _status >= 0 && !_name.isEmpty() && _lastOccurrence > 0; }
};

} // namespace Qiv
