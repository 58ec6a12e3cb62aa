// Checksum headers from the server: parsing "TYPE:value", choosing the best of a list, and
// validating a file against a header.
#include "checksums.h"
#include "fuzzsupport.h"
#include "validatechecksumheader.h"

#include <QEventLoop>
#include <QFile>

using namespace Qiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::setUp();
    const QByteArray header = Fuzz::bytes(data, size);

    QByteArray type;
    QByteArray checksum;
    if (parseChecksumHeader(header, &type, &checksum) && !type.isEmpty() && !checksum.isEmpty())
        FUZZ_CHECK(makeChecksumHeader(type, checksum) == header);
    (void)parseChecksumHeaderType(header);
    const QByteArray best = findBestChecksum(header);
    // The best checksum is one of those offered, so it parses again.
    if (!best.isEmpty())
        FUZZ_CHECK(parseChecksumHeader(best, &type, &checksum));

    static const QString file = [] {
        const QString path = Fuzz::scratchFolder() + QStringLiteral("/content");
        QFile content(path);
        if (content.open(QIODevice::WriteOnly))
            content.write("some content");
        return path;
    }();
    ValidateChecksumHeader validator;
    QEventLoop loop;
    int reports = 0;
    QObject::connect(&validator, &ValidateChecksumHeader::validated, &loop, [&] {
        ++reports;
        loop.quit();
    });
    QObject::connect(&validator, &ValidateChecksumHeader::validationFailed, &loop, [&] {
        ++reports;
        loop.quit();
    });
    validator.start(file, header);
    if (reports == 0)
        loop.exec();
    FUZZ_CHECK(reports == 1);
    return 0;
}
