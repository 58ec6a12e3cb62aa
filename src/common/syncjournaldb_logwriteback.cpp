#include "syncjournaldb_logwriteback.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>
#include <QWaitCondition>
#include <fcntl.h>
#include <unistd.h>

namespace Qiv {

struct JournalLogWriteBack::State
{
    QMutex mutex;
    QWaitCondition idle;
    int fd = -1;
    // A write-out is queued and has not started yet: later commits need no other.
    bool queued = false;
    bool running = false;
    int commitsSinceWriteOut = 0;

    // Never held while the disk is written: the committing thread only waits for the mutex.
    void writeOut()
    {
        QMutexLocker locker(&mutex);
        queued = false;
        if (fd < 0) {
            return;
        }
        running = true;
        const int descriptor = fd;
        locker.unlock();
        ::fdatasync(descriptor);
        locker.relock();
        running = false;
        idle.wakeAll();
    }

    void closeLog()
    {
        QMutexLocker locker(&mutex);
        while (running) {
            idle.wait(&mutex);
        }
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        commitsSinceWriteOut = 0;
    }
};

namespace {

// Commits between two write-outs: a few hundred frames (about a megabyte) each. Each write-out also
// commits the file system's own journal, so one per commit would load the disk for little gain.
constexpr int commitsPerWriteOut = 16;

// One thread for the logs of every journal of the process: a write-out waits for the disk, and
// two at once would only share it.
QThreadPool &writeBackThread()
{
    static QThreadPool *pool = [] {
        auto *threads = new QThreadPool;
        threads->setMaxThreadCount(1);
        return threads;
    }();
    return *pool;
}

} // namespace

JournalLogWriteBack::JournalLogWriteBack()
    : _state(std::make_shared<State>())
{
}

JournalLogWriteBack::~JournalLogWriteBack()
{
    release();
}

void JournalLogWriteBack::committed(const QString &databasePath)
{
    QMutexLocker locker(&_state->mutex);
    if (_state->fd < 0) {
        // The log of this connection; the system writes out a file's pages through any descriptor.
        _state->fd = ::open(QFile::encodeName(databasePath + QLatin1String("-wal")).constData(), O_RDONLY | O_CLOEXEC);
        if (_state->fd < 0) {
            return;
        }
    }
    if (++_state->commitsSinceWriteOut < commitsPerWriteOut || _state->queued) {
        return;
    }
    _state->commitsSinceWriteOut = 0;
    _state->queued = true;
    writeBackThread().start([state = _state] { state->writeOut(); });
}

void JournalLogWriteBack::release()
{
    _state->closeLog();
}

} // namespace Qiv
