/*
 * Maps an event kind to the text under which it is stored and counted.
 */
#include "services/clientstatusreportingcommon.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcClientStatusReportingCommon, "corvyn.sync.clientstatusreportingcommon", QtInfoMsg)

QByteArray clientStatusstatusStringFromNumber(ClientStatusReportingStatus status)
{
    // There is no default label, so a compiler that checks switches over enums can point out a new
    // kind that has no text here.
    switch (status) {
    case ClientStatusReportingStatus::DownloadErrorConflictCaseClash:
        // These texts are the primary key of the event table and enter the names hash: changing
        // one makes the store delete its counters when it is next opened.
        return QByteArrayLiteral("DownloadError.CONFLICT_CASECLASH");
    case ClientStatusReportingStatus::DownloadErrorConflictInvalidCharacters:
        return QByteArrayLiteral("DownloadError.CONFLICT_INVALID_CHARACTERS");
    case ClientStatusReportingStatus::DownloadErrorServerError:
        return QByteArrayLiteral("DownloadError.SERVER_ERROR");
    case ClientStatusReportingStatus::DownloadErrorVirtualFileHydrationFailure:
        return QByteArrayLiteral("DownloadError.VIRTUAL_FILE_HYDRATION_FAILURE");
    case ClientStatusReportingStatus::E2EeErrorGeneral:
        return QByteArrayLiteral("E2EeError.General");
    case ClientStatusReportingStatus::UploadErrorServerError:
        return QByteArrayLiteral("UploadError.SERVER_ERROR");
    case ClientStatusReportingStatus::UploadResultVirusDetected:
        return QByteArrayLiteral("UploadResult.VIRUS_DETECTED");
    case ClientStatusReportingStatus::Count:
        break;
    }
    // Reached by Count and by a number cast to the enum that matches no kind.
    qCWarning(lcClientStatusReportingCommon) << "Invalid status:" << static_cast<int>(status);
    return {};
}

} // namespace Qiv
