#pragma once

// Work of a benchmark that runs a fixed number of requests at a time.

#include <QEventLoop>
#include <QtGlobal>
#include <functional>

namespace BenchHelpers {

/// Reports the end of one piece of work: whether it succeeded.
using Finished = std::function<void(bool)>;

/// Runs `count` pieces of work, at most `parallel` at a time, in an event loop of its own: `start(i,
/// finished)` begins the i-th piece, which calls `finished` once when it ended (at once too). True
/// when every piece succeeded.
inline bool runParallel(qsizetype count, int parallel, const std::function<void(qsizetype, const Finished &)> &start)
{
    qsizetype next = 0;
    qsizetype finished = 0;
    bool ok = true;
    QEventLoop loop;
    std::function<void()> startNext = [&] {
        if (next == count)
            return;
        start(next++, [&](bool succeeded) {
            ok = ok && succeeded;
            if (++finished == count)
                loop.quit();
            else
                startNext();
        });
    };
    for (int i = 0; i < parallel; ++i)
        startNext();
    if (finished < count)
        loop.exec();
    return ok;
}

} // namespace BenchHelpers
