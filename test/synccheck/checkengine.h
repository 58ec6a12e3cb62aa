#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace Qiv::Testing {

/// The sync engine that the checker's scenarios run: the command-line client, or the desktop
/// program's folder. It syncs one local folder, with its journal there, with the server's files.
class CheckEngine
{
public:
    /// How a run ended.
    struct Outcome
    {
        /// 0 for a run that succeeded.
        int exitCode = -1;
        /// Did not end in time (and was ended).
        bool hung = false;
        /// What the engine logged, when it is at hand.
        QByteArray output;
    };

    /// Where and as whom the engine syncs.
    struct Target
    {
        QString localRoot;
        /// Where the engine may keep its settings.
        QString home;
        QUrl server;
        QString user;
        QString password;
    };

    virtual ~CheckEngine() = default;

    /// Runs the engine to its end (the event loop turns meanwhile, so that the server answers).
    virtual Outcome run(const Target &target) = 0;
    /// Ends the run going on at once; called while the run waits for the server's answer.
    virtual void kill() = 0;
    /// Lets go of the local folder, which is removed next; no run follows.
    virtual void release() { }
};

} // namespace Qiv::Testing
