#pragma once

// Waiting for a condition with a running event loop. QTest::qWaitFor (and the QTRY macros) handle
// the pending events and then sleep 10 ms before they look again. A test server in the same thread
// as its client then moves one piece of a request body (16 KiB, handed from the client's thread to
// Qt's network thread and on to the server) per sleep: about 1.6 MB/s. waitUntil runs the event
// loop instead and looks at the condition whenever the loop has nothing left to do, so that client
// and server take turns at the machine's pace.
#include "testtimeouts.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

namespace TestHelpers {

/// Runs the event loop until the condition holds or the timeout (milliseconds) has passed; whether
/// it holds. The condition is checked before the loop would wait for new events, so it must only
/// change through events of this thread (signals, replies, timers, queued results of other threads).
template<typename Condition>
[[nodiscard]] bool waitUntil(Condition condition, int timeout = TestTimeouts::wait)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
        if (condition())
            loop.quit();
    });
    deadline.start(timeout);
    loop.exec();
    // What the last events released goes now, as after QTest::qWaitFor.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return condition();
}

} // namespace TestHelpers
