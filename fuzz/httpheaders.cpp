// HTTP dates and ETags as servers send them: the date of a header or of "getlastmodified", and
// the ETag forms that the listing and the ETag request read.
#include "fuzzsupport.h"
#include "jobs/dav/davxml.h"
#include "network/accessmanager.h"
#include "utility.h"

using namespace Qiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::setUp();
    const QByteArray input = Fuzz::bytes(data, size);

    const QDateTime date = DavXml::parseHttpDate(QString::fromUtf8(input));
    if (date.isValid()) {
        const qint64 seconds = date.toSecsSinceEpoch();
        (void)Utility::qDateTimeFromTime_t(seconds);
    }

    const QByteArray normalized = Utility::normalizeEtag(input);
    FUZZ_CHECK(normalized.size() <= input.size());
    const QByteArray terminated(input.constData(), input.size()); // a deep copy ends with a NUL
    const QByteArray parsed = parseEtag(terminated.constData());
    FUZZ_CHECK(parsed.size() <= input.size());
    return 0;
}
