#include "contentchecksum.h"

#include "payloadreader.h"

#include <QCryptographicHash>
#include <optional>
#include <zlib.h>

namespace Qiv::Testing::ContentChecksum {

namespace {
constexpr qint64 readPieceSize = 1024 * 1024;

std::optional<QCryptographicHash::Algorithm> algorithmOf(const QByteArray &type)
{
    const QByteArray upper = type.toUpper();
    if (upper == "MD5")
        return QCryptographicHash::Md5;
    if (upper == "SHA1")
        return QCryptographicHash::Sha1;
    if (upper == "SHA256")
        return QCryptographicHash::Sha256;
    if (upper == "SHA3-256")
        return QCryptographicHash::Sha3_256;
    return std::nullopt;
}

bool isAdler32(const QByteArray &type)
{
    return type.toUpper() == "ADLER32";
}
} // namespace

bool isSupported(const QByteArray &type)
{
    return algorithmOf(type) || isAdler32(type);
}

QByteArray compute(const QByteArray &type, const Payload &content)
{
    const auto algorithm = algorithmOf(type);
    if (!algorithm && !isAdler32(type))
        return {};
    QCryptographicHash hash(algorithm.value_or(QCryptographicHash::Md5));
    uLong adler = adler32(0L, Z_NULL, 0);
    PayloadReader reader(content);
    while (reader.remaining() > 0) {
        const QByteArray piece = reader.read(readPieceSize);
        if (piece.isEmpty())
            return {};
        if (algorithm)
            hash.addData(piece);
        else
            adler = adler32(adler, reinterpret_cast<const Bytef *>(piece.constData()), uInt(piece.size()));
    }
    if (algorithm)
        return hash.result().toHex();
    return QByteArray::number(qulonglong(adler), 16);
}

bool sameValue(const QByteArray &type, const QByteArray &a, const QByteArray &b)
{
    if (!isAdler32(type))
        return a.compare(b, Qt::CaseInsensitive) == 0;
    bool okA = false;
    bool okB = false;
    return a.toULongLong(&okA, 16) == b.toULongLong(&okB, 16) && okA && okB;
}

QList<QPair<QByteArray, QByteArray>> parseList(const QByteArray &text)
{
    QList<QPair<QByteArray, QByteArray>> entries;
    for (const QByteArray &entry : text.simplified().split(' ')) {
        const auto colon = entry.indexOf(':');
        if (colon > 0)
            entries.append({entry.left(colon), entry.mid(colon + 1)});
    }
    return entries;
}

} // namespace Qiv::Testing::ContentChecksum
