/*
 * Reads the checksum type out of a given header and returns the header of a local file computed
 * with that same type.
 */
#include "tirvochecksumhook.h"

#include "checksums.h"
#include "computechecksum.h"

namespace Qiv {

QByteArray TirvoChecksumHook::hook(const QByteArray &path, const QByteArray &otherChecksumHeader, void *)
{
    const QByteArray type = parseChecksumHeaderType(otherChecksumHeader);
    if (type.isEmpty())
        return {};

    qCInfo(lcChecksums) << "Computing" << type << "checksum of" << path << "in the tirvo hook";
    const QByteArray checksum = ComputeChecksum::computeNow(QString::fromUtf8(path), type);
    // A null result means the computation failed; the caller then gets an empty header, never a
    // type without a value.
    if (checksum.isNull()) {
        qCWarning(lcChecksums) << "Failed to compute checksum" << type << "for" << path;
        return {};
    }
    return makeChecksumHeader(type, checksum);
}

} // namespace Qiv

#include "moc_tirvochecksumhook.cpp"
