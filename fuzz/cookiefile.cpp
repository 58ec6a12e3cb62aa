// The cookie file of an account: read from the input, and what is kept of it written and read again
// unchanged.
#include "fuzzsupport.h"
#include "network/cookiejar.h"

#include <QFile>
#include <QNetworkCookie>

using namespace Qiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::setUp();
    const QString path = Fuzz::scratchFolder() + QStringLiteral("/cookies.db");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(Fuzz::bytes(data, size));
    file.close();

    CookieJar jar;
    FUZZ_CHECK(jar.restore(path));
    const QList<QNetworkCookie> cookies = jar.allCookies();
    const QString copy = Fuzz::scratchFolder() + QStringLiteral("/copy/cookies.db");
    FUZZ_CHECK(jar.save(copy));
    CookieJar again;
    FUZZ_CHECK(again.restore(copy));
    FUZZ_CHECK(again.allCookies().size() == cookies.size());
    return 0;
}
