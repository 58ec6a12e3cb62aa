#pragma once

#include <QDateTime>
#include <chrono>
#include <functional>

namespace Qiv {

/// The fixed intervals that the program waits for, and the clock with which it compares times.
///
/// There is one process-wide value, Timings::current(), which holds the program's own numbers (the
/// defaults below). Production code only reads it: code that starts a timer takes the interval from
/// it when it starts the timer, and code that compares times asks its clock instead of the system.
/// Tests replace the value for a scope with Timings::Override, to shorten an interval or to move
/// the clock forward, and then see the shorter behaviour without waiting it out.
///
/// Every further fixed interval belongs here too, with its number as the default: the desktop
/// program's timers (connection back-off and hold-off, folder scheduling, update checks) take theirs
/// from the same value, so that one override reaches both halves of the program.
///
/// The value is read and replaced in the main thread only.
struct Timings
{
    using SteadyClock = std::chrono::steady_clock;

    /// How long the propagator waits for its job tree to abort on its own before it aborts it
    /// synchronously and reports the end of the run.
    std::chrono::milliseconds propagatorAbortGrace {5000};
    /// How long at most the propagator keeps the report of a confirmed transfer back while other
    /// requests are in flight, so that the records of several share one journal commit.
    std::chrono::milliseconds confirmedTransferReportDelay {100};

    /// How long the poll job waits before it asks a server that is still working once more.
    std::chrono::milliseconds pollInterval {5000};
    /// How long the poll job waits before it asks again after a transient failure.
    std::chrono::milliseconds pollRetryAfterError {8000};

    /// How long a local change of the engine's own counts as recent (wasFileTouched).
    std::chrono::milliseconds touchedFileLifetime {3000};
    /// How long after the end of a run the engine forgets its own recent changes altogether.
    std::chrono::milliseconds touchedFilesClearDelay {30000};
    /// How long before the start of discovery a status change time in whole seconds (from a file
    /// system that keeps no fraction) still counts as a change after it: such a time may have been
    /// cut short by up to a second, and the start of discovery is taken from another clock.
    std::chrono::milliseconds wholeSecondStatusChangeMargin {2000};
    /// How long a delayed sync waits when it falls due during a run.
    std::chrono::milliseconds scheduledSyncRetryDelay {5000};
    /// How long after an encrypted folder was locked for a batch of uploads further files may still
    /// join that batch; those that come later wait for the next lock.
    std::chrono::milliseconds encryptedUploadBatchWindow {5000};

    /// How long after a journal's consistency check passed its later opens go without one: the check
    /// reads the whole file. A journal that was not closed cleanly, or whose statement failed, is
    /// checked at its next open whenever that is.
    std::chrono::milliseconds journalCheckInterval {std::chrono::hours(24)};

    /// How long a folder watcher drops a batch of changed paths that repeats the one before.
    std::chrono::milliseconds folderWatcherRepeatWindow {1000};
    /// How long after the last batch a folder watcher waits before it reports office documents
    /// that were locked or released.
    std::chrono::milliseconds folderWatcherLockDebounce {500};
    /// How long the file system's change events gather once the first is there before they are read
    /// together: a sync writes its journal and temporary files many times per item, and events that
    /// repeat the one before them while nobody has read it are kept by the system only once.
    std::chrono::milliseconds folderWatcherReadDelay {50};

    /// The tick at which the folder manager schedules failed and due folders.
    std::chrono::milliseconds folderSchedulerTick {5000};
    /// One second of the folder manager's failure delays (10, 30 or 60 of them).
    std::chrono::milliseconds folderFailureDelayUnit {1000};
    /// How long after its engine finished a folder reports syncFinished.
    std::chrono::milliseconds folderSyncFinishedDelay {200};
    /// A run that a change of the server's ETag started and that changed nothing makes the next such
    /// run wait: it starts only this long after the last run ended, twice as long after each further
    /// run of that kind, up to the longest wait (a server may renew its ETags on its own).
    std::chrono::milliseconds etagRunBackoff {60000};
    std::chrono::milliseconds etagRunBackoffMax {300000};
    /// How often the folder manager's lock watcher looks at the files a sync found locked.
    std::chrono::milliseconds lockWatcherInterval {20000};
    /// When the settings window's folder tree looks at a listing it started, and how old the listing
    /// must be by then to show its fetching row: a quick listing never shows it.
    std::chrono::milliseconds folderListingProgressCheck {1000};
    std::chrono::milliseconds folderListingLabelAge {800};

    /// How often the bandwidth manager hands out quotas (each quota is for one tick).
    std::chrono::milliseconds bandwidthQuotaInterval {1000};
    /// How often the bandwidth manager takes over changed limits.
    std::chrono::milliseconds bandwidthSwitchingInterval {10000};

    /// How often an account checks its connection, and how often it asks an unreachable server
    /// whether it is available again; the back-off after failed checks grows in these steps.
    std::chrono::milliseconds connectionCheckInterval {62000};
    /// An account that comes back from maintenance, a redirect or an unavailable server counts as
    /// connected only after a hold-off drawn at random from [minimum, minimum + spread).
    std::chrono::milliseconds reconnectionHoldOffMinimum {60000};
    std::chrono::milliseconds reconnectionHoldOffSpread {240000};
    /// How long each request of a connection validation (and of its terms-of-service check) may take.
    std::chrono::milliseconds connectionValidationTimeout {57000};
    /// How often the user info asks the server for the user's record, and how soon again after a
    /// failed request.
    std::chrono::milliseconds userInfoFetchInterval {30000};
    std::chrono::milliseconds userInfoRetryInterval {5000};

    /// How long after its start the updater makes its first check.
    std::chrono::milliseconds updateFirstCheckDelay {3000};
    /// The shortest interval between update checks that the settings may ask for.
    std::chrono::milliseconds minimumUpdateCheckInterval {300000};

    /// How long the tray gathers progress reports of running syncs before it recomputes its icon.
    std::chrono::milliseconds trayStatusProgressCoalescing {150};
    /// How long after a run's propagation finished the tray recomputes its icon.
    std::chrono::milliseconds trayStatusAfterPropagation {2000};

    /// The tick of the countdowns that the browser login and the terms-of-service page show before
    /// they ask the server again.
    std::chrono::milliseconds countdownTick {1000};

    /// How long an account must have been offline before the activity list shows its network errors.
    std::chrono::milliseconds activityNetworkErrorDelay {180000};
    /// How often the tray's users look for expired error entries while they hold any.
    std::chrono::milliseconds activityExpiryCheckInterval {60000};
    /// How often the activity list tells its views that the rows' times ("2 minutes ago") have
    /// moved on, while it holds rows.
    std::chrono::milliseconds activityTimeTextRenewal {60000};
    /// How often the notification of an incoming call asks whether the call still rings, and how long
    /// it is shown at most.
    std::chrono::milliseconds callStateCheckInterval {5000};
    std::chrono::milliseconds callNotificationTimeLimit {60000};
    /// The shortest time between the starts of two notification fetches that push notices and
    /// refreshes ask for: what is asked meanwhile is taken up by one fetch once it has passed.
    std::chrono::milliseconds notificationFetchInterval {5000};
    /// How long the tray's users gather the rows of synced files before these enter the activity
    /// list together (the end of a run puts them in at once): a large sync then lays the list out
    /// anew once a second, not for every few files.
    std::chrono::milliseconds activitySyncedFilesCoalescing {1000};

    /// How long after the last change of the tray's search term the search providers are asked.
    std::chrono::milliseconds unifiedSearchTypingPause {800};
    /// How long after the last change of a share recipient search text the server is asked.
    std::chrono::milliseconds shareeSearchTypingPause {500};
    /// How often the file details renew the remaining time of a file's lock.
    std::chrono::milliseconds fileLockTextRenewal {6000};
    /// How long the edit-locally job waits for each step that the server or a sync must take: an
    /// aborted sync to end, the file's sync, the lock's outcome. When it runs out the job ends with an
    /// error and closes its loading dialog.
    std::chrono::milliseconds editLocallyWaitBound {120000};

    /// How long the socket API waits for a server already listening at its socket path to accept a
    /// probe connection; one that does not answer in time is busy, not gone.
    std::chrono::milliseconds socketApiProbeTimeout {500};

    /// The slowest pace a request's transfer may keep: through a window spent wholly sending the
    /// request's body, or wholly receiving the answer's, at least minimumTransferRate bytes per
    /// second on average, or the request is stopped. A window in which nothing moved is left to the
    /// inactivity timeout (the server may be working on its answer). One KiB per second over a
    /// minute: the six requests a run has in flight at most stay above it on any link of 48 kbit/s
    /// (an upload that a bandwidth limit holds back is asked for half its share only), a minute
    /// evens out the stalls of a congested link, and a reply trickling a byte a second is stopped
    /// within two minutes instead of holding its run for hours.
    std::chrono::milliseconds transferRateWindow {60000};
    qint64 minimumTransferRate {1024};

    /// The current UTC time, for comparisons with times of files and servers.
    std::function<QDateTime()> utcClock = &QDateTime::currentDateTimeUtc;
    /// A monotonic clock, for comparisons of moments within this process.
    std::function<SteadyClock::time_point()> steadyClock = &SteadyClock::now;
    /// The monotonic clock of the folder manager's scheduling (when a folder last synced or listed all
    /// of its local files). Tests move it on its own, to make folders due without moving the moments
    /// that the engine, the network jobs and the tray compare.
    std::function<SteadyClock::time_point()> folderSchedulingClock = &SteadyClock::now;

    [[nodiscard]] QDateTime currentDateTimeUtc() const { return utcClock(); }
    [[nodiscard]] SteadyClock::time_point steadyNow() const { return steadyClock(); }

    /// The value in force.
    [[nodiscard]] static const Timings &current();

    /// Puts another value in force for its lifetime; see below.
    class Override;
};

/// Puts another value in force for its lifetime and restores the previous one when it ends. For
/// tests; overrides nest and end in reverse order.
class Timings::Override
{
public:
    explicit Override(const Timings &timings);
    ~Override();
    Override(const Override &) = delete;
    Override &operator=(const Override &) = delete;

private:
    const Timings *_previous;
    Timings _timings;
};

} // namespace Qiv
