#include "propagation/transfer/getfilejob.h"

#include "account/account.h"
#include "asserts.h"
#include "checksums.h"
#include "logline.h"
#include "network/accessmanager.h"
#include "network/httplogger.h"
#include "platform/filesystem.h"
#include "propagation/transfer/bandwidthmanager.h"
#include "runningchecksum.h"
#include "trailingchecksum.h"
#include "utility.h"

#include <QBuffer>
#include <QFileDevice>
#include <QLoggingCategory>
#include <QRegularExpression>

namespace Qiv {

Q_LOGGING_CATEGORY(lcGetJob, "corvyn.sync.networkjob.get", QtInfoMsg)

namespace {
/// Unread body bytes a reply may hold; while the job does not read (bandwidth limits), the
/// connection is throttled by this limit.
constexpr qint64 replyReadBufferSize = 1024 * 1024;
/// The largest piece read from the reply and written to the device at once.
constexpr qint64 readPieceSize = 256 * 1024;
/// How far beyond the expected size a compressed reply may expand.
constexpr qint64 decompressionMargin = 20 * 1024 * 1024;
/// Files up to this size are fetched as stored, through the transfer thread, where a request costs
/// least; larger ones through the access manager, which lets the server compress them on the way.
constexpr qint64 maxUncompressedDownloadSize = 1024 * 1024;
/// The longest file-name part of a temporary download name, in UTF-8 bytes: with the leading dot,
/// ".~" and 8 hexadecimal digits the name takes at most 253 bytes.
constexpr qsizetype maxTmpNameBytes = 242;
} // namespace

GETFileJob::GETFileJob(const AccountPtr &account, const QString &path, QIODevice *device,
    const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeOffset,
    QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _device(device)
    , _headers(headers)
    , _expectedEtagForResume(expectedEtagForResume)
    , _resumeOffset(resumeOffset)
{
}

GETFileJob::GETFileJob(const AccountPtr &account, const QUrl &url, QIODevice *device,
    const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeOffset,
    QObject *parent)
    : AbstractNetworkJob(account, url.toEncoded(), parent)
    , _device(device)
    , _headers(headers)
    , _expectedEtagForResume(expectedEtagForResume)
    , _resumeOffset(resumeOffset)
    , _directDownloadUrl(url)
{
}

GETFileJob::~GETFileJob()
{
    unregisterFromManager();
}

void GETFileJob::start()
{
    if (_resumeOffset > 0) {
        _headers["Range"] = "bytes=" + QByteArray::number(_resumeOffset) + '-';
        _headers["Accept-Ranges"] = "bytes";
        qCDebug(lcGetJob) << "Retry with range " << _headers["Range"];
    }

    QNetworkRequest request;
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it)
        request.setRawHeader(it.key(), it.value());
    request.setPriority(QNetworkRequest::LowPriority);
    request.setDecompressedSafetyCheckThreshold(_expectedFileSize + decompressionMargin);
    request.setAttribute(AccessManager::DownloadAttribute, _expectedFileSize <= maxUncompressedDownloadSize);

    if (_directDownloadUrl.isEmpty()) {
        sendRequest("GET", makeDavUrl(path()), request);
    } else {
        // A URL of the server's choosing: the account's credentials stay at home.
        request.setAttribute(QNetworkRequest::User, true);
        sendRequest("GET", _directDownloadUrl, request);
    }

    qCDebug(lcGetJob) << _bandwidthManager.data() << _bandwidthChoked << _bandwidthLimited;
    if (_bandwidthManager)
        _bandwidthManager->registerDownloadJob(this);

    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    AbstractNetworkJob::start();
}

void GETFileJob::newReplyHook(QNetworkReply *reply)
{
    resetBodyChecksum();
    _bodyBytesStored = 0;
    _waitingForDevice = false;
    if (_saveBodyToFile) {
        // The request is sent again (the connection closed mid-body): the new reply starts at the
        // resume offset, so what the previous one wrote must go.
        _saveBodyToFile = false;
        QString error;
        if (!rewindDevice(&error)) {
            failReply(error);
            return;
        }
    }
    reply->setReadBufferSize(replyReadBufferSize);
    connect(reply, &QNetworkReply::metaDataChanged, this, &GETFileJob::slotMetaDataChanged);
    connect(reply, &QNetworkReply::readyRead, this, &GETFileJob::slotReadyRead);
    connect(reply, &QNetworkReply::finished, this, &GETFileJob::slotReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &GETFileJob::downloadProgress);
}

bool GETFileJob::rewindDevice(QString *error)
{
    if (auto buffer = qobject_cast<QBuffer *>(_device)) {
        buffer->buffer().truncate(_resumeOffset);
        return buffer->seek(_resumeOffset);
    }
    auto file = qobject_cast<QFileDevice *>(_device);
    if (!file) {
        *error = tr("The download could not be restarted.");
        return false;
    }
    file->flush();
    if (file->resize(_resumeOffset) && file->seek(_resumeOffset))
        return true;
    *error = file->errorString();
    return false;
}

void GETFileJob::slotMetaDataChanged()
{
    QNetworkReply *reply = this->reply();
    reply->setReadBufferSize(replyReadBufferSize);
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    if (httpStatus == 301 || httpStatus == 302 || httpStatus == 303 || httpStatus == 307 || httpStatus == 308
        || httpStatus == 401) {
        // The base job follows the redirect or retries with new credentials; nothing of this reply
        // is stored.
        const bool ok = disconnect(reply, &QNetworkReply::finished, this, &GETFileJob::slotReadyRead)
            && disconnect(reply, &QNetworkReply::readyRead, this, &GETFileJob::slotReadyRead);
        QIV_ASSERT(ok);
        return;
    }
    if (httpStatus / 100 != 2) {
        // An error page: the caller reads it whole from the finished reply.
        reply->setReadBufferSize(0);
        return;
    }
    if (reply->error() != QNetworkReply::NoError)
        return;

    QByteArray etag = getEtagFromReply(reply);
    if (!_directDownloadUrl.isEmpty()) {
        if (!etag.isEmpty()) {
            qCInfo(lcGetJob) << "Direct download used, ignoring server ETag" << etag;
            etag.clear();
        }
    } else if (etag.isEmpty()) {
        qCWarning(lcGetJob) << "No E-Tag reply by server, considering it invalid";
        failReply(tr("No E-Tag received from server, check Proxy/Gateway"));
        return;
    } else if (!_expectedEtagForResume.isEmpty() && _expectedEtagForResume != etag) {
        qCWarning(lcGetJob) << "We received a different E-Tag for resuming!" << _expectedEtagForResume << "vs" << etag;
        failReply(tr("We received a different E-Tag for resuming. Retrying next time."));
        return;
    }
    _etag = etag;
    if (!_prepareDevice) {
        acceptAnswerHead();
        return;
    }
    _waitingForDevice = true;
    _prepareDevice([job = QPointer<GETFileJob>(this), reply = QPointer<QNetworkReply>(reply)](const QString &error) {
        if (!job || !job->_waitingForDevice || job->reply() != reply)
            return;
        job->_waitingForDevice = false;
        if (!error.isEmpty()) {
            // A reply that ended meanwhile is not ended again by the abort: the job ends here.
            const bool ended = reply->isFinished();
            job->failReply(error);
            if (ended) {
                job->emitFinishedOnce();
                job->deleteLater();
            }
            return;
        }
        job->acceptAnswerHead();
        // What arrived meanwhile, maybe the whole body, waits in the reply.
        job->slotReadyRead();
    });
}

void GETFileJob::acceptAnswerHead()
{
    QNetworkReply *reply = this->reply();
    bool ok = false;
    _contentLength = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    if (!ok)
        _contentLength = 0;
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    _announcedBodySize = ok && (encoding.isEmpty() || encoding == "identity") ? _contentLength : -1;

    static const QRegularExpression rangePattern(QStringLiteral("bytes (\\d+)-"));
    const QByteArray contentRange = reply->rawHeader("Content-Range");
    qint64 start = 0;
    if (const auto match = rangePattern.match(QString::fromLatin1(contentRange)); match.hasMatch())
        start = match.captured(1).toLongLong();
    if (start != _resumeOffset) {
        qCWarning(lcGetJob) << "Wrong content-range: " << contentRange << " while expecting start was" << _resumeOffset;
        if (!reply->hasRawHeader("Content-Range")) {
            // The server ignored the range and sends the whole file: start the file over.
            const auto unbuffered = _device->openMode() & QIODevice::Unbuffered;
            _device->close();
            if (!_device->open(QIODevice::WriteOnly | unbuffered)) {
                failReply(_device->errorString());
                return;
            }
            _resumeOffset = 0;
        } else {
            failReply(tr("Server returned wrong content-range"));
            return;
        }
    }

    const QDateTime lastModified = reply->header(QNetworkRequest::LastModifiedHeader).toDateTime();
    if (lastModified.isValid())
        _lastModified = FileSystem::nearestSyncedModTime(Utility::qDateTimeToTime_t(lastModified));

    // A resumed body is not the whole file: the caller hashes the file once it is complete. A small
    // body is hashed as it passes on its way to the file, a larger one read back behind the writing.
    if (auto file = qobject_cast<QFileDevice *>(_device); file && !_bodyChecksumType.isEmpty() && _resumeOffset == 0) {
        if (_expectedFileSize <= maxUncompressedDownloadSize)
            _storedBodyChecksum = std::make_unique<RunningChecksum>(_bodyChecksumType);
        else
            _bodyChecksum = std::make_unique<TrailingChecksum>(file, _bodyChecksumType);
    }
    _saveBodyToFile = true;
}

void GETFileJob::failReply(const QString &text)
{
    _errorString = text;
    _errorStatus = SyncFileItem::NormalError;
    _saveBodyToFile = false;
    resetBodyChecksum();
    // Aborting finishes the reply, which ends the job.
    reply()->abort();
}

void GETFileJob::slotReadyRead()
{
    QNetworkReply *reply = this->reply();
    if (!reply || _waitingForDevice)
        return;

    const qint64 bufferSize = qMin(readPieceSize, reply->bytesAvailable());
    QByteArray buffer(bufferSize, Qt::Uninitialized);
    while (reply->bytesAvailable() > 0 && _saveBodyToFile) {
        if (_bandwidthChoked) {
            qCWarning(lcGetJob) << "Download choked";
            break;
        }
        qint64 toRead = bufferSize;
        if (_bandwidthLimited) {
            toRead = qMin(bufferSize, _bandwidthQuota);
            if (toRead <= 0) {
                qCDebug(lcGetJob) << "Out of quota";
                break;
            }
            _bandwidthQuota -= toRead;
        }

        const qint64 readBytes = reply->read(buffer.data(), toRead);
        if (readBytes < 0) {
            const QString text = networkReplyErrorString(*reply);
            qCWarning(lcGetJob) << "Error while reading from device: " << text;
            failReply(text);
            return;
        }
        const QByteArrayView piece(buffer.constData(), readBytes);
        const qint64 writtenBytes = writeToDevice(piece);
        if (writtenBytes != readBytes) {
            qCWarning(lcGetJob) << "Error while writing to file" << writtenBytes << readBytes << _device->errorString();
            failReply(_device->errorString());
            return;
        }
        _bodyBytesStored += readBytes;
        if (_storedBodyChecksum)
            _storedBodyChecksum->addData(piece);
        else if (_bodyChecksum)
            _bodyChecksum->addWritten(writtenBytes);
    }

    if (reply->isFinished() && (reply->bytesAvailable() == 0 || !_saveBodyToFile)) {
        qCDebug(lcGetJob) << "Get file job finished bytesAvailable/_saveBodyToFile:" << reply->bytesAvailable()
                          << _saveBodyToFile;
        if (!acceptEndOfBody())
            return;
        emitFinishedOnce();
        deleteLater();
    }
}

qint64 GETFileJob::writeToDevice(QByteArrayView data)
{
    // After a short write (the disk filled up, a file-size limit) the rest is written again, until
    // the device takes nothing more and its error says why.
    qint64 written = 0;
    while (written < data.size()) {
        const qint64 result = _device->write(data.data() + written, data.size() - written);
        if (result <= 0)
            break;
        written += result;
    }
    return written;
}

bool GETFileJob::finished()
{
    if (_waitingForDevice) {
        // A reply that ended well waits for its device; one that failed (aborted meanwhile) stores
        // nothing.
        if (reply()->error() == QNetworkReply::NoError)
            return false;
        _waitingForDevice = false;
    }
    // The reading slot drains the rest of the body and ends the job then.
    if (_saveBodyToFile && reply()->bytesAvailable() > 0)
        return false;
    if (!acceptEndOfBody())
        return false;
    emitFinishedOnce();
    return true;
}

bool GETFileJob::acceptEndOfBody()
{
    if (!_saveBodyToFile)
        return true;
    if (reply()->error() != QNetworkReply::NoError) {
        // What was stored is not the whole file.
        resetBodyChecksum();
        return true;
    }
    if (_announcedBodySize < 0 || _bodyBytesStored == _announcedBodySize)
        return true;
    qCWarning(lcGetJob) << "The reply ended after" << _bodyBytesStored << "of" << _announcedBodySize
                        << "announced body bytes: the connection dropped";
    resetBodyChecksum();
    if (retryAfterDroppedConnection())
        return false;
    _saveBodyToFile = false;
    _errorString = tr("The connection closed before the whole file arrived.");
    _errorStatus = SyncFileItem::SoftError;
    return true;
}

void GETFileJob::emitFinishedOnce()
{
    unregisterFromManager();
    if (_hasEmittedFinishedSignal)
        return;
    _hasEmittedFinishedSignal = true;
    // A stored body is told by the item's own line; anything else at info level, with the request's
    // id, which ties it to the server's log.
    const bool stored = _saveBodyToFile && reply()->error() == QNetworkReply::NoError && _errorString.isEmpty();
    const QtMsgType messageType = stored ? QtDebugMsg : QtInfoMsg;
    if (lcGetJob().isEnabled(messageType)) {
        (LogLine() << "GET of" << HttpLogger::loggableUrl(reply()->request().url()) << "FINISHED WITH STATUS"
                   << replyStatusString() << reply()->rawHeader("Content-Range") << reply()->rawHeader("Content-Length")
                   << "X-Request-ID" << requestId())
            .write(lcGetJob(), messageType);
    }
    Q_EMIT finishedSignal();
}

void GETFileJob::unregisterFromManager()
{
    if (_bandwidthManager)
        _bandwidthManager->unregisterDownloadJob(this);
}

void GETFileJob::onTimedOut()
{
    qCWarning(lcGetJob) << "Timeout" << (reply() ? HttpLogger::loggableUrl(reply()->request().url()) : path());
    if (!reply())
        return;
    if (transferTooSlow()) {
        // Only this file waits for a later try; the run goes on.
        _errorString = errorString();
        _errorStatus = SyncFileItem::NormalError;
    } else {
        _errorString = tr("Connection Timeout");
        _errorStatus = SyncFileItem::FatalError;
    }
    reply()->abort();
}

void GETFileJob::cancel()
{
    resetBodyChecksum();
    if (reply() && reply()->isRunning())
        reply()->abort();
    if (_device && _device->isOpen())
        _device->close();
}

void GETFileJob::resetBodyChecksum()
{
    _bodyChecksum.reset();
    _storedBodyChecksum.reset();
}

QByteArray GETFileJob::fileChecksumHeader() const
{
    if (_storedBodyChecksum)
        return makeChecksumHeader(_storedBodyChecksum->checksumType(), _storedBodyChecksum->result());
    if (!_bodyChecksum)
        return {};
    return makeChecksumHeader(_bodyChecksum->checksumType(), _bodyChecksum->result());
}

QString GETFileJob::errorString() const
{
    return _errorString.isEmpty() ? AbstractNetworkJob::errorString() : _errorString;
}

qint64 GETFileJob::currentDownloadPosition() const
{
    if (_device && _device->pos() > 0 && _device->pos() > _resumeOffset)
        return _device->pos();
    return _resumeOffset;
}

void GETFileJob::setChoked(bool choked)
{
    // Reading is looked at again only when what holds it back changed.
    if (std::exchange(_bandwidthChoked, choked) != choked)
        QMetaObject::invokeMethod(this, &GETFileJob::slotReadyRead, Qt::QueuedConnection);
}

void GETFileJob::setBandwidthLimited(bool limited)
{
    if (std::exchange(_bandwidthLimited, limited) != limited)
        QMetaObject::invokeMethod(this, &GETFileJob::slotReadyRead, Qt::QueuedConnection);
}

void GETFileJob::giveBandwidthQuota(qint64 bytes)
{
    _bandwidthQuota = bytes;
    qCDebug(lcGetJob) << "Got" << bytes << "bytes";
    QMetaObject::invokeMethod(this, &GETFileJob::slotReadyRead, Qt::QueuedConnection);
}

QString createDownloadTmpFileName(const QString &previous)
{
    const qsizetype slash = previous.lastIndexOf(QLatin1Char('/'));
    // The folder with its slash (none in the root), and the name.
    const QStringView folder = QStringView(previous).first(slash + 1);
    QStringView name = QStringView(previous).sliced(slash + 1);
    QString cutName;
    // A UTF-16 unit takes at most three bytes: most names are known short without encoding them.
    if (const QByteArray utf8 = name.size() * 3 > maxTmpNameBytes ? name.toUtf8() : QByteArray();
        utf8.size() > maxTmpNameBytes) {
        // Cut before the character that would cross the limit, never inside it.
        qsizetype cut = maxTmpNameBytes;
        while (cut > 0 && (static_cast<uchar>(utf8.at(cut)) & 0xC0) == 0x80)
            --cut;
        cutName = QString::fromUtf8(utf8.left(cut));
        name = cutName;
    }
    return folder % QLatin1Char('.') % name % QLatin1String(".~") % QString::number(Utility::rand(), 16);
}

QByteArray getEtagFromReply(QNetworkReply *reply)
{
    const QByteArray vuEtag = parseEtag(reply->rawHeader("VU-ETag").constData());
    const QByteArray etag = parseEtag(reply->rawHeader("ETag").constData());
    if (!vuEtag.isEmpty() && vuEtag != etag)
        qCDebug(lcGetJob) << "Quite peculiar, we have an etag != VU-Etag [no problem!]" << etag << vuEtag;
    return vuEtag.isEmpty() ? etag : vuEtag;
}

} // namespace Qiv

#include "moc_getfilejob.cpp"
