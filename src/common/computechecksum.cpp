#include "computechecksum.h"

#include "checksumcalculator.h"
#include "checksums.h"
#include "openssltask.h"

#include <QFileInfo>

namespace Qiv {

namespace {
/// Files up to this size are hashed on the calling thread: that costs less than the trip to a
/// pooled thread and back, and no more than reading them for their upload does.
constexpr qint64 calculateInPlaceSize = 64 * 1024;
} // namespace

ComputeChecksum::ComputeChecksum(QObject *parent)
    : QObject(parent)
{
}

ComputeChecksum::~ComputeChecksum()
{
    if (_watcher)
        _watcher->waitForFinished();
}

void ComputeChecksum::setChecksumType(const QByteArray &type)
{
    _checksumType = type;
}

QByteArray ComputeChecksum::checksumType() const
{
    return _checksumType;
}

void ComputeChecksum::start(const QString &filePath)
{
    qCDebug(lcChecksums) << "Computing" << _checksumType << "checksum of" << filePath;
    startImpl(filePath);
}

void ComputeChecksum::startImpl(const QString &filePath)
{
    if (QFileInfo(filePath).size() <= calculateInPlaceSize) {
        // done() still comes from the event loop, as after a computation on the pool.
        QMetaObject::invokeMethod(
            this, [this, checksum = ChecksumCalculator(filePath, _checksumType).calculate()] { finish(checksum); },
            Qt::QueuedConnection);
        return;
    }
    if (!_watcher) {
        _watcher = std::make_unique<QFutureWatcher<QByteArray>>();
        connect(_watcher.get(), &QFutureWatcherBase::finished, this, &ComputeChecksum::slotCalculationDone);
    }

    _checksumCalculator = std::make_unique<ChecksumCalculator>(filePath, _checksumType);
    ChecksumCalculator *calculator = _checksumCalculator.get();
    _watcher->setFuture(runOpenSslTask([calculator] { return calculator->calculate(); }));
}

void ComputeChecksum::slotCalculationDone()
{
    finish(_watcher->future().result());
}

void ComputeChecksum::finish(const QByteArray &checksum)
{
    if (checksum.isNull())
        Q_EMIT done(QByteArray(), QByteArray());
    else
        Q_EMIT done(_checksumType, checksum);
}

QByteArray ComputeChecksum::computeNow(const QString &filePath, const QByteArray &checksumType)
{
    static const bool disabled = !qEnvironmentVariableIsEmpty("BRIVEL_DISABLE_CHECKSUM_COMPUTATIONS");
    if (disabled) {
        qCWarning(lcChecksums) << "Checksum computation disabled by environment variable";
        return {};
    }
    return ChecksumCalculator(filePath, checksumType).calculate();
}

QByteArray ComputeChecksum::computeNowOnFile(const QString &filePath, const QByteArray &checksumType)
{
    return computeNow(filePath, checksumType);
}

} // namespace Qiv

#include "moc_computechecksum.cpp"
