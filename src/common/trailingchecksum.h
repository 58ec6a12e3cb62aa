#pragma once

#include "runningchecksum.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <condition_variable>
#include <mutex>
#include <thread>

class QFileDevice;

namespace Qiv {

/// The checksum of a file that is being written, computed on a thread of its own that reads back
/// what was written (through a read-only descriptor of its own, mostly from the page cache), so that
/// the writing thread only counts bytes. The writer reports each write with addWritten(); the
/// thread is woken every few MiB and starts with the first of these wake-ups, so that a small file
/// is hashed by result() on the calling thread. Deleting the object stops the thread and waits for
/// it, which takes at most one block.
class TrailingChecksum
{
public:
    /// Follows file, open for writing, from its current position.
    TrailingChecksum(QFileDevice *file, const QByteArray &checksumType);
    ~TrailingChecksum();
    TrailingChecksum(const TrailingChecksum &) = delete;
    TrailingChecksum &operator=(const TrailingChecksum &) = delete;

    [[nodiscard]] const QByteArray &checksumType() const { return _checksum.checksumType(); }
    /// The file took bytes more. Called by the writing thread after each successful write.
    void addWritten(qint64 bytes);
    /// The lower-case hexadecimal checksum of all bytes written, once the thread has read them;
    /// a null byte array when the type is unknown or the file could not be read back. Writes
    /// reported afterwards are not counted.
    [[nodiscard]] QByteArray result();

private:
    /// The thread's loop: hashes what was announced until told to finish or stop.
    void run();
    /// Reads and hashes the next block up to end; false (and _failed set) when the file could not
    /// be read or the digest failed.
    bool hashNextBlock(qint64 end);
    /// Makes the bytes written so far visible to the descriptor and hands them to the thread.
    void announce();

    /// Only the writing thread uses it.
    QFileDevice *_file;
    QString _fileName;
    RunningChecksum _checksum;
    int _fd = -1;
    /// Where the next write ends in the file: the writing thread's own count.
    qint64 _writtenEnd = 0;
    /// Written by the writing thread under the mutex, read by the thread under it.
    qint64 _announcedEnd = 0;
    bool _finishing = false;
    bool _stopping = false;
    /// Only the thread (or result(), when none was started) touches these until it is joined.
    qint64 _hashedEnd = 0;
    bool _failed = false;
    QByteArray _buffer;

    bool _hasResult = false;
    QByteArray _result;
    std::mutex _mutex;
    std::condition_variable _wakeUp;
    std::thread _thread;
};

} // namespace Qiv
