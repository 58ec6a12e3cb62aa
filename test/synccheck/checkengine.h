#pragma once

#include "checkscenario.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <utility>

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

    /// The environment variables, with their values, that make an engine send the files above a
    /// chunk in chunks of the scenarios' size.
    static QList<std::pair<QByteArray, QByteArray>> chunkSettings()
    {
        const QByteArray size = QByteArray::number(CheckScenario::chunkSize);
        return {{"BRIVEL_CHUNK_SIZE", size}, {"BRIVEL_MIN_CHUNK_SIZE", size}, {"BRIVEL_MAX_CHUNK_SIZE", size},
            {"BRIVEL_TARGET_CHUNK_UPLOAD_DURATION", "0"}};
    }

    /// Runs the engine to its end (the event loop turns meanwhile, so that the server answers).
    virtual Outcome run(const Target &target) = 0;
    /// Ends the run going on at once; called while the run waits for the server's answer.
    virtual void kill() = 0;
    /// Lets go of the local folder, which is removed next; no run follows.
    virtual void release() { }
};

} // namespace Qiv::Testing
