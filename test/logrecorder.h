#pragma once

// Every message logged while a LogRecorder lives, from any thread, for tests that check what the log
// must never show (passwords, tokens, typed texts). The messages still reach the test's own handler.
#include <QMutex>
#include <QStringList>
#include <QtGlobal>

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

    /// The messages so far.
    [[nodiscard]] QStringList lines() const
    {
        const QMutexLocker locker(&_mutex);
        return _lines;
    }

private:
    mutable QMutex _mutex;
    QStringList _lines;
    static inline LogRecorder *_current = nullptr;
    QtMessageHandler _previous = nullptr;
};

} // namespace TestHelpers
