#pragma once

#include <QByteArray>
#include <QLoggingCategory>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcChecksums)

// The checksum type names understood by ChecksumCalculator, as they appear in checksum headers.
inline constexpr char checksumTypeMd5[] = "MD5";
inline constexpr char checksumTypeSha1[] = "SHA1";
inline constexpr char checksumTypeSha256[] = "SHA256";
inline constexpr char checksumTypeSha3_256[] = "SHA3-256";
inline constexpr char checksumTypeAdler32[] = "Adler32";

/// A checksum header "TYPE:value"; empty when either part is empty.
QByteArray makeChecksumHeader(const QByteArray &checksumType, const QByteArray &checksum);

/// Splits a checksum header at its first colon. An empty header gives two empty parts and true;
/// a header without a colon gives false and leaves both outputs untouched.
bool parseChecksumHeader(const QByteArray &header, QByteArray *type, QByteArray *checksum);

/// The type part of a checksum header; empty when the header is empty or has no colon.
QByteArray parseChecksumHeaderType(const QByteArray &header);

/// Picks the strongest "TYPE:value" entry out of a space-separated list sent by the server
/// (SHA3-256, then SHA256, SHA1, MD5, ADLER32, matched without regard to case); empty when none occurs.
QByteArray findBestChecksum(const QByteArray &checksums);

/// The SHA-256 digest of the bytes in lower-case hexadecimal; empty for empty input.
QByteArray calcSha256(const QByteArray &data);

/// False when BRIVEL_DISABLE_CHECKSUM_UPLOAD holds a non-empty value; read once per process.
bool uploadChecksumEnabled();

} // namespace Qiv
