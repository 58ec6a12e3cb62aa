#pragma once

#include <QByteArray>
#include <openssl/types.h>

namespace Qiv {

/// Owns one OpenSSL memory stream; releasing it frees the whole stream chain. The stream keeps its
/// bytes in OpenSSL's secure memory, which is wiped when it is freed: keys pass through it.
class Bio
{
public:
    Bio();
    ~Bio();
    Bio(const Bio &) = delete;
    Bio &operator=(const Bio &) = delete;

    /// Appends the bytes to the stream; false when the stream did not take all of them.
    bool write(const QByteArray &bytes);

    operator BIO *();
    operator const BIO *() const;

private:
    BIO *_bio = nullptr;
};

/// All bytes pending in the stream.
QByteArray BIO2ByteArray(Bio &bio);

/// OpenSSL's pending errors of this thread as text; reading them empties the queue.
QByteArray handleErrors();

} // namespace Qiv
