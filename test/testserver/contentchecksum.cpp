/*
 * Computes checksums with OpenSSL's digests or zlib's Adler-32, and parses and compares their
 * written form. compute() first asks the payload for a checksum it already knows, and otherwise
 * reads it piece by piece through a Hasher. A Hasher settles on one of the two algorithms when it
 * is constructed, and its addData() and result() follow that choice. Failures are reported as an
 * empty value rather than an error.
 */
#include "contentchecksum.h"

#include "payloadreader.h"

#include <openssl/evp.h>
#include <zlib.h>

namespace Qiv::Testing::ContentChecksum {

namespace {
constexpr qint64 readPieceSize = 1024 * 1024;

// Maps the type to the spelling handed to OpenSSL; the names are static, so the returned pointer
// stays valid.
const char *digestName(const QByteArray &type)
{
    static const QByteArray names[] = {"MD5", "SHA1", "SHA256", "SHA3-256"};
    const QByteArray upper = type.toUpper();
    for (const QByteArray &name : names) {
        if (upper == name)
            return name.constData();
    }
    return nullptr;
}

bool isAdler32(const QByteArray &type)
{
    return type.toUpper() == "ADLER32";
}
} // namespace

struct Hasher::Digest
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context {EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

// An unknown type or a failed OpenSSL set-up leaves _digest null; addData() then ignores its input
// and result() is empty.
Hasher::Hasher(const QByteArray &type)
    : _type(type)
    , _isAdler(isAdler32(type))
{
    if (_isAdler) {
        // With Z_NULL, adler32 returns its starting value 1, so content without bytes has the
        // checksum "1".
        _adler = adler32(0L, Z_NULL, 0);
        return;
    }
    const char *name = digestName(type);
    const EVP_MD *md = name ? EVP_get_digestbyname(name) : nullptr;
    if (!md)
        return;
    _digest = std::make_unique<Digest>();
    if (!_digest->context || EVP_DigestInit_ex(_digest->context.get(), md, nullptr) != 1)
        _digest.reset();
}

Hasher::~Hasher() = default;

void Hasher::addData(QByteArrayView bytes)
{
    if (_isAdler) {
        // adler32 takes at most 4 GiB at a time.
        for (qsizetype done = 0; done < bytes.size();) {
            const auto length = uInt(qMin<qsizetype>(bytes.size() - done, 1 << 30));
            _adler = adler32(_adler, reinterpret_cast<const Bytef *>(bytes.data() + done), length);
            done += length;
        }
    } else if (_digest) {
        EVP_DigestUpdate(_digest->context.get(), bytes.data(), size_t(bytes.size()));
    }
}

QByteArray Hasher::result() const
{
    // No leading zeros are written here, which is why sameValue() compares Adler-32 values as
    // numbers.
    if (_isAdler)
        return QByteArray::number(qulonglong(_adler), 16);
    if (!_digest)
        return {};
    // The context stays usable for more data: the result comes from a copy.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), _digest->context.get()) != 1
        || EVP_DigestFinal_ex(copy.get(), value, &length) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char *>(value), int(length)).toHex();
}

bool isSupported(const QByteArray &type)
{
    return digestName(type) || isAdler32(type);
}

QByteArray compute(const QByteArray &type, const Payload &content)
{
    if (!isSupported(type))
        return {};
    if (const QByteArray known = content.knownChecksum(type); !known.isEmpty())
        return known;
    Hasher hasher(type);
    PayloadReader reader(content);
    while (reader.remaining() > 0) {
        const QByteArray piece = reader.read(readPieceSize);
        // An empty piece while bytes remain means that reading failed; without this exit the loop
        // would not end.
        if (piece.isEmpty())
            return {};
        hasher.addData(piece);
    }
    return hasher.result();
}

bool sameValue(const QByteArray &type, const QByteArray &a, const QByteArray &b)
{
    if (!isAdler32(type))
        return a.compare(b, Qt::CaseInsensitive) == 0;
    bool okA = false;
    bool okB = false;
    // As numbers, "0a1b" equals "A1B". Text that is not hexadecimal parses as 0, so the flags keep
    // two such values from counting as equal.
    return a.toULongLong(&okA, 16) == b.toULongLong(&okB, 16) && okA && okB;
}

QList<QPair<QByteArray, QByteArray>> parseList(const QByteArray &text)
{
    QList<QPair<QByteArray, QByteArray>> entries;
    for (const QByteArray &entry : text.simplified().split(' ')) {
        const auto colon = entry.indexOf(':');
        // Drops entries without a type, such as ":ab12" or "ab12"; "SHA1:" stays, with an empty
        // value.
        if (colon > 0)
            entries.append({entry.left(colon), entry.mid(colon + 1)});
    }
    return entries;
}

} // namespace Qiv::Testing::ContentChecksum
