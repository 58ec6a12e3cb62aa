/*
 * Compares a file's checksum with an expected header and reports the outcome through signals.
 * start() parses the expected header into members, then takes the actual checksum either from the
 * caller's known header or from a ComputeChecksum. Both routes meet in slotChecksumCalculated,
 * which decides the result. The expected values stay in members until then, so one object serves
 * one start() at a time.
 */
#include "validatechecksumheader.h"

#include "checksums.h"
#include "computechecksum.h"

namespace Qiv {

ValidateChecksumHeader::ValidateChecksumHeader(QObject *parent)
    : QObject(parent)
{
}

void ValidateChecksumHeader::start(
    const QString &filePath, const QByteArray &checksumHeader, const QByteArray &knownChecksumHeader)
{
    if (!prepareStart(checksumHeader))
        return;

    // The queued call below captures copies of these locals, because they are gone by the time it
    // runs.
    QByteArray knownType;
    QByteArray knownChecksum;
    // A known checksum counts only if its type equals the expected one: with SHA1 expected, a
    // known MD5 value is passed over and the file is read.
    if (parseChecksumHeader(knownChecksumHeader, &knownType, &knownChecksum) && !knownChecksum.isEmpty()
        && knownType == _expectedChecksumType) {
        // The result still comes from the event loop, as after a computation.
        QMetaObject::invokeMethod(
            this, [this, knownType, knownChecksum] { slotChecksumCalculated(knownType, knownChecksum); },
            Qt::QueuedConnection);
        // Going on would read the file as well and deliver a second result.
        return;
    }
    // Being a child of the validator, the calculator cannot outlive it.
    auto *calculator = new ComputeChecksum(this);
    calculator->setChecksumType(_expectedChecksumType);
    connect(calculator, &ComputeChecksum::done, this, &ValidateChecksumHeader::slotChecksumCalculated);
    calculator->start(filePath);
}

bool ValidateChecksumHeader::prepareStart(const QByteArray &checksumHeader)
{
    // Nothing to check means valid.
    if (checksumHeader.isEmpty()) {
        Q_EMIT validated(QByteArray(), QByteArray());
        return false;
    }

    if (!parseChecksumHeader(checksumHeader, &_expectedChecksumType, &_expectedChecksum)) {
        qCWarning(lcChecksums) << "Checksum header malformed:" << checksumHeader;
        Q_EMIT validationFailed(tr("The checksum header is malformed."), _calculatedChecksumType, _calculatedChecksum,
            ChecksumHeaderMalformed);
        return false;
    }
    return true;
}

void ValidateChecksumHeader::slotChecksumCalculated(const QByteArray &checksumType, const QByteArray &checksum)
{
    // Stored before any signal goes out, so that slots connected to either signal can already use
    // the getters.
    _calculatedChecksumType = checksumType;
    _calculatedChecksum = checksum;

    // Values of different types cannot be compared, so the type is settled first. start() has
    // already matched it on the known-checksum route; this guards the computed one.
    if (checksumType != _expectedChecksumType) {
        Q_EMIT validationFailed(tr("The checksum header contained an unknown checksum type \"%1\"")
                                    .arg(QString::fromLatin1(_expectedChecksumType)),
            _calculatedChecksumType, _calculatedChecksum, ChecksumTypeUnknown);
        return;
    }
    // The bytes must match exactly, so "ab12" and "AB12" count as different.
    if (checksum != _expectedChecksum) {
        Q_EMIT validationFailed(
            tr("The downloaded file does not match the checksum, it will be resumed. \"%1\" != \"%2\"")
                .arg(QString::fromUtf8(_expectedChecksum), QString::fromUtf8(checksum)),
            _calculatedChecksumType, _calculatedChecksum, ChecksumMismatch);
        return;
    }
    Q_EMIT validated(checksumType, checksum);
}

QByteArray ValidateChecksumHeader::calculatedChecksumType() const
{
    return _calculatedChecksumType;
}

QByteArray ValidateChecksumHeader::calculatedChecksum() const
{
    return _calculatedChecksum;
}

} // namespace Qiv

#include "moc_validatechecksumheader.cpp"
