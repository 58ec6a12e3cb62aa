#pragma once

namespace Qiv {

class Account;

/// The client events that are reported to the server's diagnostics.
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

/// The per-account store of client status events. The account holds one while the server enables
/// diagnostics; counting and sending the events come with the server services.
class ClientStatusReporting
{
public:
    explicit ClientStatusReporting(Account *account);

    /// Records one event.
    void reportClientStatus(ClientStatusReportingStatus status) const;

private:
    Account *_account = nullptr;
};

} // namespace Qiv
