#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace Qiv {

class ComputeChecksum;

/// Checks a file against an expected "TYPE:value" checksum header. Each start() ends in exactly one
/// validated() or validationFailed(): before start() returns for an empty or malformed header,
/// otherwise from the event loop once the checksum was known (computed on the thread pool, unless
/// the caller knew it).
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

    /// knownChecksumHeader is the file's checksum when the caller computed it already (as a download
    /// does while it writes the file); it is used when its type is the expected one, else the file is
    /// read.
    void start(const QString &filePath, const QByteArray &checksumHeader, const QByteArray &knownChecksumHeader = {});

    [[nodiscard]] QByteArray calculatedChecksumType() const;
    [[nodiscard]] QByteArray calculatedChecksum() const;

Q_SIGNALS:
    void validated(const QByteArray &checksumType, const QByteArray &checksum);
    void validationFailed(const QString &errMsg, const QByteArray &calculatedChecksumType,
        const QByteArray &calculatedChecksum, Qiv::ValidateChecksumHeader::FailureReason reason);

private Q_SLOTS:
    void slotChecksumCalculated(const QByteArray &checksumType, const QByteArray &checksum);

private:
    /// Parses the expected header; false when the result was emitted already.
    bool prepareStart(const QByteArray &checksumHeader);

    QByteArray _expectedChecksumType;
    QByteArray _expectedChecksum;
    QByteArray _calculatedChecksumType;
    QByteArray _calculatedChecksum;
};

} // namespace Qiv
