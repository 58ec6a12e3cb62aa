#pragma once

#include "payload.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <memory>

namespace Qiv::Testing {

/// The checksums the server computes itself, independently of the client's code: "MD5", "SHA1",
/// "SHA256", "SHA3-256" and "ADLER32", each written as lower-case hexadecimal digits.
namespace ContentChecksum {

/// A checksum of one type over bytes that come piece by piece.
class Hasher
{
public:
    /// An unsupported type gives an empty result.
    explicit Hasher(const QByteArray &type);
    ~Hasher();
    Hasher(const Hasher &) = delete;
    Hasher &operator=(const Hasher &) = delete;

    [[nodiscard]] const QByteArray &type() const { return _type; }
    void addData(QByteArrayView bytes);
    /// The checksum of the bytes added so far.
    [[nodiscard]] QByteArray result() const;

private:
    struct Digest;
    QByteArray _type;
    std::unique_ptr<Digest> _digest;
    unsigned long _adler = 0;
    bool _isAdler = false;
};

/// Whether the server can compute checksums of that type (compared without regard to case).
bool isSupported(const QByteArray &type);
/// The checksum of that type over the payload, read piece by piece unless it was computed while the
/// payload arrived; empty for an unsupported type or an unreadable payload.
QByteArray compute(const QByteArray &type, const Payload &content);
/// Whether two checksum values of that type are the same (hexadecimal digits in either case; an
/// Adler-32 value with or without leading zeros).
bool sameValue(const QByteArray &type, const QByteArray &a, const QByteArray &b);
/// The entries of a checksum header or property ("SHA1:ab12 MD5:cd34"), as (type, value) pairs.
QList<QPair<QByteArray, QByteArray>> parseList(const QByteArray &text);

} // namespace ContentChecksum

} // namespace Qiv::Testing
