#pragma once

// Every message logged while a LogRecorder lives, from any thread, for tests that check what the log
// must never show (passwords, tokens, typed texts). The messages still reach the test's own handler.
// A test may also run an action at the moment a message is logged (runOnMessage()).
#include <QMutex>
#include <QStringList>
#include <QtGlobal>
#include <atomic>
#include <functional>

namespace TestHelpers {

class LogRecorder
{
public:
    LogRecorder()
    {
        _current = this;
        _previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            {
                const QMutexLocker locker(&_current->_mutex);
                _current->_lines.append(text);
            }
            if (_current->_action && text.contains(_current->_actionText) && !_current->_acted.exchange(true))
                _current->_action();
            _current->_previous(type, context, text);
        });
    }
    ~LogRecorder()
    {
        qInstallMessageHandler(_previous);
        _current = nullptr;
    }
    LogRecorder(const LogRecorder &) = delete;
    LogRecorder &operator=(const LogRecorder &) = delete;

    /// Runs the action on the thread that logs the first message containing text, while it logs it:
    /// after what the program did before that message and before what it does after it. Set before
    /// the program runs.
    void runOnMessage(const QString &text, std::function<void()> action)
    {
        _actionText = text;
        _action = std::move(action);
    }

    /// The messages so far.
    [[nodiscard]] QStringList lines() const
    {
        const QMutexLocker locker(&_mutex);
        return _lines;
    }

private:
    mutable QMutex _mutex;
    QStringList _lines;
    QString _actionText;
    std::function<void()> _action;
    std::atomic<bool> _acted = false;
    static inline LogRecorder *_current = nullptr;
    QtMessageHandler _previous = nullptr;
};

} // namespace TestHelpers
