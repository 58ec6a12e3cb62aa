#pragma once

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <memory>

namespace Qiv {

class ChecksumCalculator;

/// Computes the checksum of one file on Qt's global thread pool (a small file on the calling
/// thread) and reports it with done() on the thread the object lives in, always from its event
/// loop. Serves one computation at a time.
class ComputeChecksum : public QObject
{
    Q_OBJECT
public:
    explicit ComputeChecksum(QObject *parent = nullptr);
    /// Waits for a running computation; done() is not emitted afterwards.
    ~ComputeChecksum() override;

    void setChecksumType(const QByteArray &type);
    [[nodiscard]] QByteArray checksumType() const;

    /// Starts the computation and returns at once; start again only after done().
    void start(const QString &filePath);

    /// Computes on the calling thread; null when the computation fails or
    /// BRIVEL_DISABLE_CHECKSUM_COMPUTATIONS (read once per process) holds a non-empty value.
    static QByteArray computeNow(const QString &filePath, const QByteArray &checksumType);
    static QByteArray computeNowOnFile(const QString &filePath, const QByteArray &checksumType);

Q_SIGNALS:
    /// The type and checksum; both empty when nothing could be computed.
    void done(const QByteArray &checksumType, const QByteArray &checksum);

private Q_SLOTS:
    void slotCalculationDone();

private:
    void startImpl(const QString &filePath);
    void finish(const QByteArray &checksum);

    QByteArray _checksumType;
    /// Made for the first computation on the pool: making one asks the system for its processors.
    std::unique_ptr<QFutureWatcher<QByteArray>> _watcher;
    std::unique_ptr<ChecksumCalculator> _checksumCalculator;
};

} // namespace Qiv
