#pragma once

// Every message logged while a LogRecorder lives, for tests that check what the log must never show
// (passwords, tokens, typed texts). The messages still reach the test's own handler.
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
            _current->lines.append(text);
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

    QStringList lines;

private:
    static inline LogRecorder *_current = nullptr;
    QtMessageHandler _previous = nullptr;
};

} // namespace TestHelpers
