/*
 * Calls OpenSSL here, so the header needs no OpenSSL include.
 */
#include "openssltask.h"

#include <openssl/crypto.h>

namespace Qiv {

void releaseOpenSslThreadState()
{
    OPENSSL_thread_stop();
}

} // namespace Qiv
