#pragma once

#include <QIODevice>
#include <QPointer>

namespace Qiv {

class UploadLimiter;

/// A read-only device over a byte range of a local file: the body of one upload request (a whole
/// file or one chunk of it). It reads straight from the file at the range's positions, at most as
/// much as its limiter (the bandwidth manager of the run) allows, and can be rewound so that a request is sent
/// again.
class UploadDevice : public QIODevice
{
    Q_OBJECT
public:
    /// Registers with the limiter when one is given.
    UploadDevice(const QString &fileName, qint64 start, qint64 size, UploadLimiter *limiter);
    ~UploadDevice() override;

    /// Opens the file for reading and cuts the range to what the opened file holds; write modes are
    /// refused. On failure errorString() tells why.
    bool open(QIODevice::OpenMode mode) override;
    void close() override;

    [[nodiscard]] bool isSequential() const override { return false; }
    [[nodiscard]] qint64 size() const override { return _size; }
    bool seek(qint64 pos) override;
    [[nodiscard]] bool atEnd() const override;
    [[nodiscard]] qint64 bytesAvailable() const override;

    /// Whether the last read failed: errorString() then holds the file's error.
    [[nodiscard]] bool readFailed() const { return _readFailed; }
    /// Records a failure to read the range that happened elsewhere (where the range was read
    /// from another handle of the file).
    void setReadFailure(const QString &errorString);
    /// The error of a file that ended before the end of the range being uploaded.
    static QString fileChangedErrorString();

    [[nodiscard]] QString fileName() const { return _fileName; }
    /// The descriptor of the open file; -1 while the device is closed.
    [[nodiscard]] int handle() const { return _fd; }
    /// Where the range starts in the file.
    [[nodiscard]] qint64 startOffset() const { return _start; }

    // Called by the limiter; each change lets the network layer read again later.
    void giveBandwidthQuota(qint64 bytes);
    void setBandwidthLimited(bool limited);
    void setChoked(bool choked);
    [[nodiscard]] bool isBandwidthLimited() const { return _bandwidthLimited; }
    /// The last quota given, before reading took from it.
    [[nodiscard]] qint64 bandwidthShare() const { return _bandwidthShare; }
    [[nodiscard]] bool isChoked() const { return _choked; }

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    void unregisterFromLimiter();
    void closeFile();

    QString _fileName;
    int _fd = -1;
    qint64 _start = 0;
    qint64 _size = 0;
    qint64 _read = 0;
    QPointer<UploadLimiter> _limiter;
    qint64 _bandwidthQuota = 0;
    qint64 _bandwidthShare = 0;
    bool _bandwidthLimited = false;
    bool _choked = false;
    bool _readFailed = false;
};

} // namespace Qiv
