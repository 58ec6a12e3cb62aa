#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace Qiv {

class ComputeChecksum;

/// Checks a file against an expected "TYPE:value" checksum header. Each start() ends in exactly one
/// validated() or validationFailed(): before start() returns for an empty or malformed header,
/// otherwise from the event loop once the checksum was computed on the thread pool.
class ValidateChecksumHeader : public QObject
{
    Q_OBJECT
public:
    enum FailureReason {
        Success,
        ChecksumHeaderMalformed,
        ChecksumTypeUnknown,
        ChecksumMismatch,
    };
    Q_ENUM(FailureReason)

    explicit ValidateChecksumHeader(QObject *parent = nullptr);

    void start(const QString &filePath, const QByteArray &checksumHeader);

    [[nodiscard]] QByteArray calculatedChecksumType() const;
    [[nodiscard]] QByteArray calculatedChecksum() const;

Q_SIGNALS:
    void validated(const QByteArray &checksumType, const QByteArray &checksum);
    void validationFailed(const QString &errMsg, const QByteArray &calculatedChecksumType,
        const QByteArray &calculatedChecksum, Qiv::ValidateChecksumHeader::FailureReason reason);

private Q_SLOTS:
    void slotChecksumCalculated(const QByteArray &checksumType, const QByteArray &checksum);

private:
    ComputeChecksum *prepareStart(const QByteArray &checksumHeader);

    QByteArray _expectedChecksumType;
    QByteArray _expectedChecksum;
    QByteArray _calculatedChecksumType;
    QByteArray _calculatedChecksum;
};

} // namespace Qiv
