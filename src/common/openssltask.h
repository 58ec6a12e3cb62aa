#pragma once

#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>
#include <utility>

namespace Qiv {

/// Frees OpenSSL's state of the calling thread (its error queue and random generators); OpenSSL
/// makes it again when the thread uses it next.
void releaseOpenSslThreadState();

/// Runs the function, which uses OpenSSL, on Qt's global thread pool. OpenSSL's state of the pooled
/// thread is freed when the function returns, before the future reports its result. Otherwise it
/// would live as long as the thread, and at exit the thread's last clean-up may run after OpenSSL's
/// own (waiting for a thread does not wait for it), which then never frees it.
template<typename Function>
auto runOpenSslTask(Function function)
{
    return QtConcurrent::run([function = std::move(function)]() mutable {
        const auto releaseState = qScopeGuard(releaseOpenSslThreadState);
        return function();
    });
}

} // namespace Qiv
