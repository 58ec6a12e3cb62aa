/*
 * Carries PEM texts and keys in and out of OpenSSL through a memory stream, and turns OpenSSL's
 * queued errors into text by printing them into such a stream.
 */
#include "e2ee/bio.h"

#include <algorithm>
#include <openssl/bio.h>
#include <openssl/err.h>

namespace Qiv {

Bio::Bio()
    : _bio(BIO_new(BIO_s_secmem()))
{
}

Bio::~Bio()
{
    BIO_free_all(_bio);
}

bool Bio::write(const QByteArray &bytes)
{
    return bytes.isEmpty() || BIO_write(_bio, bytes.constData(), static_cast<int>(bytes.size())) == bytes.size();
}

Bio::operator BIO *()
{
    return _bio;
}

Bio::operator const BIO *() const
{
    return _bio;
}

QByteArray BIO2ByteArray(Bio &bio)
{
    QByteArray result(static_cast<qsizetype>(BIO_ctrl_pending(bio)), Qt::Uninitialized);
    if (result.isEmpty())
        return result;
    const int read = BIO_read(bio, result.data(), static_cast<int>(result.size()));
    // A failed read reports zero or a negative count; clamping it yields an empty array instead of
    // uninitialized bytes.
    result.resize(std::max(read, 0));
    return result;
}

QByteArray handleErrors()
{
    Bio errors;
    ERR_print_errors(errors);
    return BIO2ByteArray(errors);
}

} // namespace Qiv
