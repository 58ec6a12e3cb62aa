#include "checksums.h"

#include <QCryptographicHash>
#include <array>

namespace Qiv {

Q_LOGGING_CATEGORY(lcChecksums, "corvyn.sync.checksums", QtInfoMsg)

QByteArray makeChecksumHeader(const QByteArray &checksumType, const QByteArray &checksum)
{
    if (checksumType.isEmpty() || checksum.isEmpty())
        return {};
    return checksumType + ':' + checksum;
}

bool parseChecksumHeader(const QByteArray &header, QByteArray *type, QByteArray *checksum)
{
    if (header.isEmpty()) {
        type->clear();
        checksum->clear();
        return true;
    }
    const auto colon = header.indexOf(':');
    if (colon < 0)
        return false;
    *type = header.left(colon);
    *checksum = header.mid(colon + 1);
    return true;
}

QByteArray parseChecksumHeaderType(const QByteArray &header)
{
    const auto colon = header.indexOf(':');
    if (colon < 0)
        return {};
    return header.left(colon);
}

QByteArray findBestChecksum(const QByteArray &checksums)
{
    if (checksums.isEmpty())
        return {};

    // Strongest first; the order of the entries in the list does not matter. Upper-casing keeps
    // every byte position, so positions found in the copy are positions in the input.
    static constexpr std::array markers = {"SHA3-256:", "SHA256:", "SHA1:", "MD5:", "ADLER32:"};
    const QByteArray upper = checksums.toUpper();
    qsizetype start = -1;
    for (const char *marker : markers) {
        start = upper.indexOf(marker);
        if (start >= 0)
            break;
    }
    if (start < 0) {
        qCWarning(lcChecksums) << "Failed to parse" << checksums;
        return {};
    }

    // The entry ends at the next space; only a list without a following space may end in markup.
    auto end = checksums.indexOf(' ', start);
    if (end < 0)
        end = checksums.indexOf('<', start);
    if (end < 0)
        end = checksums.size();
    return checksums.mid(start, end - start);
}

QByteArray calcSha256(const QByteArray &data)
{
    if (data.isEmpty())
        return {};
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

bool uploadChecksumEnabled()
{
    static const bool enabled = qEnvironmentVariableIsEmpty("BRIVEL_DISABLE_CHECKSUM_UPLOAD");
    return enabled;
}

} // namespace Qiv
