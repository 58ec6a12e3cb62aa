#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <memory>

namespace Qiv::EncryptionHelper {

class CipherCtx;

/// Decrypts an encrypted file (AES-128-GCM cipher text followed by the 16-byte tag) while it
/// arrives, piece by piece. The pieces may be cut anywhere: the decryptor knows the total size and
/// keeps the tag bytes aside by itself. Plain text handed out before the end is not yet
/// authenticated: only isFinished() after the last piece tells that the tag matched.
class StreamingDecryptor
{
public:
    /// A decryptor for `totalSize` encrypted bytes, tag included. It is not initialised when the
    /// key or IV has the wrong length or the total cannot even hold the tag.
    StreamingDecryptor(const QByteArray &key, const QByteArray &iv, quint64 totalSize);
    ~StreamingDecryptor();
    StreamingDecryptor(const StreamingDecryptor &) = delete;
    StreamingDecryptor &operator=(const StreamingDecryptor &) = delete;

    /// The plain text of the next piece; empty on failure, and also for pieces that hold only tag
    /// bytes, where isFinished() tells success after the last one.
    QByteArray chunkDecryption(const char *input, quint64 chunkSize);

    [[nodiscard]] bool isInitialized() const;
    [[nodiscard]] bool isFinished() const;

private:
    std::unique_ptr<CipherCtx> _ctx;
    QByteArray _plainText;
    QByteArray _tag;
    bool _isInitialized = false;
    bool _isFinished = false;
    quint64 _decryptedSoFar = 0;
    quint64 _totalSize = 0;
};

} // namespace Qiv::EncryptionHelper
