#pragma once

// The connection threads of network access managers (Qt runs one per manager). A test program must
// see them end before it exits: a thread still ending its TLS state while the program tears the TLS
// library down frees that state twice.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

namespace TestHelpers {

/// The network access managers' threads of this process, counted until the system has ended them.
inline int runningNetworkThreads()
{
    // The kernel keeps the first 15 bytes of a thread's name, which Qt sets from its object name.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    int count = 0;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith("QNetworkAccessM"))
            ++count;
    }
    return count;
}

/// Deletes what waits for a deferred deletion (the last accounts' access managers among it) and waits
/// until no network thread runs; false when one still does.
[[nodiscard]] inline bool endNetworkThreads(int timeoutMsec)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return QTest::qWaitFor([] { return runningNetworkThreads() == 0; }, timeoutMsec);
}

} // namespace TestHelpers
