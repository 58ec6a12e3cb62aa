#pragma once

#include "account/account.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>

namespace Qiv {

class EtagPollItem;
class EtagPollerOwner;
class RequestEtagJob;

/// The polling of the owner's items for changes on the server: at each tick every item that the
/// server does not push to asks for its remote ETag when it is idle, not waiting in the owner's sync
/// queue, not disabled (its syncing paused) and its last sync is a poll interval ago; the requests
/// run one at a time, the first waiting in the owner's order, and the next once that one is gone.
/// GUI thread only.
class EtagPoller : public QObject
{
    Q_OBJECT
public:
    /// The poll tick repeats at the interval from now on; `owner` outlives the poller.
    EtagPoller(std::chrono::milliseconds interval, const EtagPollerOwner *owner, QObject *parent = nullptr);

    /// Whether the account gets file changes pushed, so that its items are not polled: a push client
    /// that is ready, and a server that offers pushing file changes.
    static bool pushNotificationsFilesReady(const AccountPtr &account);

    /// The tick's polling: pollIfPossible for each item without file pushes, in the owner's order.
    void pollItems();
    /// Lets the item ask for its remote ETag unless its sync runs, it waits in the owner's sync queue,
    /// its polling is disabled, it is busy, has a request or cannot sync, or (without file pushes) its last sync
    /// is less than the remote poll interval ago.
    void pollIfPossible(EtagPollItem *item);
    /// Takes a new request into the sequence: the next request starts on the next turn of the event
    /// loop, and again once this one is gone. The request is not started here.
    void accept(RequestEtagJob *job);
    /// Starts the request of the first item that has one, unless one runs; emits idle when none runs
    /// and none waits.
    void runNext();
    /// runNext on the next turn of the event loop, after the current call has finished.
    void runNextSoon();
    /// Holds the item back from polling (its owner paused its syncing), or lets it be polled again.
    /// The owner lets an item go before the item is deleted.
    void setPollDisabled(EtagPollItem *item, bool disabled);
    [[nodiscard]] bool isPollDisabled(EtagPollItem *item) const { return _disabled.contains(item); }

    /// The request that runs; null when none does.
    [[nodiscard]] RequestEtagJob *currentRequest() const { return _currentRequest.data(); }
    [[nodiscard]] const QTimer &pollTimer() const { return _pollTimer; }

Q_SIGNALS:
    /// The poll tick; the owner polls (FolderMan::slotEtagPollTimerTimeout).
    void pollDue();
    /// runNext found no request running and none waiting.
    void idle();

private:
    const EtagPollerOwner *_owner;
    QPointer<RequestEtagJob> _currentRequest;
    /// The items held back from polling.
    QList<EtagPollItem *> _disabled;
    QTimer _pollTimer;
};

} // namespace Qiv
