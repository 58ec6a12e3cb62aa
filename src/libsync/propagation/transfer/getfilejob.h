#pragma once

#include "discovery/syncfileitem.h"
#include "network/abstractnetworkjob.h"

#include <QMap>
#include <QPointer>
#include <functional>
#include <memory>

namespace Qiv {

class BandwidthManager;
class RunningChecksum;
class TrailingChecksum;

/// Downloads one file's body with a GET into a device that the caller opened (normally the hidden
/// temporary file of the download) and keeps open; the job never deletes it. Nothing is written
/// before the reply's status and headers were checked: a redirect, an authentication failure, an
/// error page, a reply without ETag or one that does not fit the resume state never reaches the
/// device. A resumed download asks for the rest with a Range header. Reading is paced by the run's
/// bandwidth manager. finishedSignal() is emitted exactly once; the job deletes itself afterwards.
class GETFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    /// path is relative to the account's WebDAV root; resumeOffset is the number of bytes the device
    /// already holds, downloaded under expectedEtagForResume.
    GETFileJob(const AccountPtr &account, const QString &path, QIODevice *device,
        const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeOffset,
        QObject *parent = nullptr);
    /// A direct download URL handed out by the server: sent without the account's credentials.
    GETFileJob(const AccountPtr &account, const QUrl &url, QIODevice *device,
        const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeOffset,
        QObject *parent = nullptr);
    ~GETFileJob() override;

    void start() override;
    /// Aborts a running request and closes the device.
    void cancel();

    /// The job's own error text (headers refused, reading or writing failed, time-out), else the
    /// request's.
    [[nodiscard]] QString errorString() const override;
    void setErrorString(const QString &text) { _errorString = text; }
    /// The item status the job's own error stands for; NoStatus when the job set none.
    [[nodiscard]] SyncFileItem::Status errorStatus() const { return _errorStatus; }
    void setErrorStatus(SyncFileItem::Status status) { _errorStatus = status; }

    /// Registers with the manager when the request starts.
    void setBandwidthManager(BandwidthManager *manager) { _bandwidthManager = manager; }
    // Called by the bandwidth manager; reading resumes from the event loop with the new state.
    void setChoked(bool choked);
    void setBandwidthLimited(bool limited);
    void giveBandwidthQuota(qint64 bytes);
    [[nodiscard]] bool isBandwidthLimited() const { return _bandwidthLimited; }
    [[nodiscard]] bool isChoked() const { return _bandwidthChoked; }

    /// How far the device holds the file.
    [[nodiscard]] qint64 currentDownloadPosition() const;
    /// The reply's ETag; empty for a direct download.
    [[nodiscard]] const QByteArray &etag() const { return _etag; }
    /// The reply's Last-Modified, seconds since the epoch, as the nearest synced time; 0 without one.
    [[nodiscard]] qint64 lastModified() const { return _lastModified; }
    /// Where the body starts in the file: the resume offset, or 0 when the server sent it whole.
    [[nodiscard]] qint64 resumeOffset() const { return _resumeOffset; }
    /// The size the caller expects, which bounds how far a compressed reply may expand.
    void setExpectedFileSize(qint64 size) { _expectedFileSize = size; }
    /// Tells the job that its device is ready for the body (an empty error) or cannot be (the text
    /// the job fails with).
    using DevicePrepared = std::function<void(const QString &errorString)>;
    /// Called when the status and ETag of a reply passed their checks, before anything of its body
    /// reaches the device, which it may open then, at once or later: the body waits in the reply
    /// until the preparation calls back, also when the reply has ended meanwhile. A call back after
    /// the reply failed (was aborted) or was replaced does nothing. Without it, the device must be
    /// open when the job starts.
    void setDevicePreparation(std::function<void(DevicePrepared prepared)> prepare)
    {
        _prepareDevice = std::move(prepare);
    }
    /// Computes a checksum of that type (a checksum header's type name) over the body while it is
    /// stored in a file device, so that the file need not be read again for it: a body of the
    /// expected size of a small file over the bytes as they are written, a larger one on a thread
    /// that reads the file back behind the writing. Set before start().
    void setBodyChecksumType(const QByteArray &type) { _bodyChecksumType = type; }
    /// The checksum header ("TYPE:value") of the whole body as it was stored, computed on the way:
    /// the checksum of the file when the device held nothing before it. Waits for the last bytes
    /// to be hashed. Empty when no type was set or the type is unknown, when the device is not a
    /// file, when the download was resumed, when no body was stored, when the request failed, or
    /// when the file could not be read back.
    [[nodiscard]] QByteArray fileChecksumHeader() const;

Q_SIGNALS:
    void finishedSignal();
    void downloadProgress(qint64 received, qint64 total);

protected:
    void newReplyHook(QNetworkReply *reply) override;
    bool finished() override;
    [[nodiscard]] QtMsgType startMessageType() const override { return QtDebugMsg; }
    void onTimedOut() override;
    /// Stores one piece of the body; returns the bytes written, fewer than given when the device
    /// failed. A variant that decrypts while it downloads overrides it; the body's checksum is
    /// that of the bytes given.
    virtual qint64 writeToDevice(QByteArrayView data);
    /// The current reply's Content-Length (0 when missing); -1 before its headers were checked.
    [[nodiscard]] qint64 contentLength() const { return _contentLength; }

private Q_SLOTS:
    void slotReadyRead();
    void slotMetaDataChanged();

private:
    /// Ends the reply with the job's own error: the text and NormalError.
    void failReply(const QString &text);
    /// Called once the reply ended and its body is stored. A body of another size than the reply
    /// announced means the connection dropped while the network layer took the end of the stream
    /// for the end of the body: the request is sent once more (false, the job goes on), else the
    /// job fails with a SoftError (true, as for a complete body). A failed reply keeps no checksum.
    bool acceptEndOfBody();
    /// Puts the device (a file or a buffer) back to the resume offset, dropping what an earlier reply
    /// of this request wrote (a resent request delivers the same range again).
    bool rewindDevice(QString *error);
    /// The rest of the checks of the reply's headers, once its device is ready.
    void acceptAnswerHead();
    void unregisterFromManager();
    void emitFinishedOnce();
    void resetBodyChecksum();

    QIODevice *_device;
    QMap<QByteArray, QByteArray> _headers;
    QString _errorString;
    QByteArray _expectedEtagForResume;
    qint64 _resumeOffset = 0;
    SyncFileItem::Status _errorStatus = SyncFileItem::NoStatus;
    QUrl _directDownloadUrl;
    QByteArray _etag;
    bool _bandwidthLimited = false;
    bool _bandwidthChoked = false;
    qint64 _bandwidthQuota = 0;
    QPointer<BandwidthManager> _bandwidthManager;
    bool _hasEmittedFinishedSignal = false;
    qint64 _lastModified = 0;
    /// The current reply's headers passed every check: its body goes to the device.
    bool _saveBodyToFile = false;
    qint64 _expectedFileSize = 0;
    qint64 _contentLength = -1;
    /// The current reply's body size as announced by Content-Length; -1 when it names none or the
    /// body was decompressed on the way.
    qint64 _announcedBodySize = -1;
    /// The current reply's body bytes read and stored.
    qint64 _bodyBytesStored = 0;
    std::function<void(DevicePrepared prepared)> _prepareDevice;
    /// The current reply passed the checks of its status and ETag and waits for the device.
    bool _waitingForDevice = false;
    QByteArray _bodyChecksumType;
    /// Over the stored body of the current reply: one of them, the first for a small body.
    std::unique_ptr<RunningChecksum> _storedBodyChecksum;
    std::unique_ptr<TrailingChecksum> _bodyChecksum;
};

/// The hidden temporary file of a download beside its target: the target's folder, "/", ".", the
/// file name cut to at most 242 bytes of UTF-8 (never inside a character), ".~" and a random
/// hexadecimal number, so that the name fits into the file system's 255 bytes.
QString createDownloadTmpFileName(const QString &previous);

/// The ETag of a reply: "VU-ETag" when the server sent it, else "ETag"; normalised.
QByteArray getEtagFromReply(QNetworkReply *reply);

} // namespace Qiv
