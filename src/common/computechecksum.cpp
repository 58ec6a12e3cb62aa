#include "computechecksum.h"

#include "checksumcalculator.h"
#include "checksums.h"
#include "openssltask.h"

namespace Qiv {

ComputeChecksum::ComputeChecksum(QObject *parent)
    : QObject(parent)
{
}

ComputeChecksum::~ComputeChecksum()
{
    _watcher.waitForFinished();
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
    qCDebug(lcChecksums) << "Computing" << _checksumType << "checksum of" << filePath << "in a thread";
    startImpl(filePath);
}

void ComputeChecksum::startImpl(const QString &filePath)
{
    connect(
        &_watcher, &QFutureWatcherBase::finished, this, &ComputeChecksum::slotCalculationDone, Qt::UniqueConnection);

    _checksumCalculator = std::make_unique<ChecksumCalculator>(filePath, _checksumType);
    ChecksumCalculator *calculator = _checksumCalculator.get();
    _watcher.setFuture(runOpenSslTask([calculator] { return calculator->calculate(); }));
}

void ComputeChecksum::slotCalculationDone()
{
    const QByteArray checksum = _watcher.future().result();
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
