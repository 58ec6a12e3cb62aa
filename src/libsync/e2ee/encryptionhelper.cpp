/*
 * Does the symmetric, password-based and RSA work of end-to-end encryption on top of OpenSSL and
 * zlib. Texts, buffers and files pass through AES-GCM in a CipherCtx in a fixed order: set-up,
 * update, then finish, with the tag read after finish when encrypting and handed over before
 * finish when decrypting. Encrypted buffers and files carry their tag as the last TagLength bytes,
 * while encrypted texts are base64 parts joined by a separator. RSA operations share one driver
 * that repeats an operation once after a lost token session. Failures reach the caller as an
 * empty, absent or false result, and buffers that held secrets are wiped on the way out.
 */
#include "e2ee/encryptionhelper.h"

#include "e2ee/bio.h"
#include "e2ee/certificateinformation.h"
#include "e2ee/cipherctx.h"
#include "e2ee/pkey.h"
#include "e2ee/pkeyctx.h"
#include "openssltask.h"

#include <QFile>
#include <QSaveFile>
#include <QScopeGuard>
#include <QUuid>
#include <algorithm>
#include <climits>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <zlib.h>

namespace Qiv {

// QtInfoMsg is the lowest level enabled by default, so the qCDebug lines below appear only when a
// logging rule turns them on.
Q_LOGGING_CATEGORY(lcCse, "corvyn.sync.clientsideencryption", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCseDecryption, "corvyn.sync.clientsideencryption.decryption", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCseEncryption, "corvyn.sync.clientsideencryption.encryption", QtInfoMsg)

namespace EncryptionHelper {

namespace {
using Direction = CipherCtx::Direction;
using SetUpFailure = CipherCtx::SetUpFailure;
using ErrorType = ClientSideEncryption::EncryptionErrorType;

constexpr qsizetype TagLength = CipherCtx::TagLength;
// Applies to newly encrypted private keys only. Decryption takes the IV from the second part of
// the text, so it does not read this constant.
constexpr int PrivateKeyIvLength = 12;
// Applies to newly encrypted strings, in the same way as PrivateKeyIvLength does to private keys.
constexpr int StringIvLength = 16;
// 32 bytes is the key size of AES-256, the cipher of encryptPrivateKey() and decryptPrivateKey().
constexpr int DerivedKeyLength = 32;
// Files go through the cipher in large pieces: the file system, not the cipher, sets the pace.
constexpr qint64 FilePieceSize = 1024 * 1024;
// This is '|' encoded on its own in base64. Its four characters are the 4 that splitCipherParts()
// steps over after each match.
constexpr char LegacySeparator[] = "fA==";

/// The log texts of the string operations for the steps of the cipher set-up.
struct SetUpTexts
{
    const char *context;
    const char *cipher;
    const char *ivLength;
    const char *keyAndIv;
};

// Chooses the caller's wording for the four steps named in SetUpTexts. Other values, such as a key
// or IV of the wrong length, have no text there and fall through to the general description from
// CipherCtx.
const char *setUpText(SetUpFailure failure, const SetUpTexts &texts)
{
    switch (failure) {
    case SetUpFailure::Context:
        return texts.context;
    case SetUpFailure::Cipher:
        return texts.cipher;
    case SetUpFailure::IvLength:
        return texts.ivLength;
    case SetUpFailure::KeyAndIv:
        return texts.keyAndIv;
    case SetUpFailure::None:
    case SetUpFailure::KeyOrIvLength:
        break;
    }
    return CipherCtx::describe(failure);
}

/// The parts of an encrypted text: split at "|", or, in the legacy form that has no "|", at "fA==".
/// In the legacy form a part whose last byte is '|' (an IV or a salt one time in 256) ends in "fA=="
/// itself: the separator is then the last of two in a row, and the text never ends in one.
QList<QByteArray> splitCipherParts(const QByteArray &data)
{
    // '|' is not in the base64 alphabet, so a single one proves the current form. An empty text
    // counts as legacy and gives one empty part, which the callers then reject as too few parts.
    const bool legacy = data.isEmpty() || !data.contains('|');
    QList<QByteArray> parts;
    if (legacy) {
        const QByteArrayView separator(LegacySeparator);
        qsizetype start = 0;
        // The search moves on by a whole separator even when a match is skipped, while start stays
        // where the current part began. For "AAAAfA==fA==BBBB" the match at 4 is skipped because
        // another separator follows, the match at 8 ends the part "AAAAfA==", and "BBBB" remains
        // as the last part.
        for (qsizetype found = data.indexOf(separator); found >= 0; found = data.indexOf(separator, found + 4)) {
            const QByteArrayView rest = QByteArrayView(data).sliced(found + 4);
            // A match at the very end belongs to the last part, not to a separator:
            // "BBBBfA==AAAAfA==" gives "BBBB" and "AAAAfA==". Without this test the last part
            // would lose its final byte and an empty part would follow it.
            if (rest.isEmpty() || rest.startsWith(separator))
                continue;
            parts.append(data.mid(start, found - start));
            start = found + 4;
        }
        parts.append(data.mid(start));
    } else {
        parts = data.split('|');
    }
    // The parts themselves are secrets' carriers: only their number reaches the log.
    qCInfo(lcCse) << "found parts:" << parts.size() << "old format?" << legacy;
    return parts;
}

/// Sets the context up for AES-128-GCM in the direction; logs the step that failed.
bool setUpAes128Gcm(CipherCtx &ctx, Direction direction, const QByteArray &key, const QByteArray &iv)
{
    const SetUpFailure failure = ctx.setUpGcm(EVP_aes_128_gcm(), direction, key, iv);
    if (failure == SetUpFailure::None)
        return true;
    qCWarning(lcCse) << CipherCtx::describe(failure);
    // OpenSSL keeps its errors in a queue per thread. Entries left here would turn up in the
    // report of a later, unrelated failure on the same thread.
    ERR_clear_error();
    return false;
}

/// Ends an encryption: the tag, or empty after logging the step that failed.
QByteArray finishEncryption(CipherCtx &ctx)
{
    // The tag exists only once the encryption is finished, so the order of finish() and tag() must
    // stay as it is.
    if (!ctx.finish()) {
        qCInfo(lcCse) << "Could finalize encryption";
        return {};
    }
    const QByteArray tag = ctx.tag();
    if (tag.isEmpty())
        qCInfo(lcCse) << "Could not get e2EeTag";
    return tag;
}

/// base64(AES-GCM cipher text of `plain` followed by the tag) "|" base64(IV); empty on failure.
QByteArray encryptText(const EVP_CIPHER *cipher, const char *cipherText, const QByteArray &key, const QByteArray &iv,
    const QByteArray &plain)
{
    // A fresh context per text keeps nothing of an earlier key or IV. The caller supplies the IV,
    // which must be new for each text under the same key, because GCM loses its protection when a
    // key and IV pair repeats.
    CipherCtx ctx;
    const SetUpFailure failure = ctx.setUpGcm(cipher, Direction::Encrypt, key, iv);
    if (failure != SetUpFailure::None) {
        qCInfo(lcCse) << setUpText(
            failure, {"Error creating cipher", cipherText, "Error setting iv length", "Error initialising key and iv"})
                      << handleErrors();
        return {};
    }
    // GCM adds no padding: the cipher text is exactly as long as the plain text, so no room for a
    // further block is needed.
    QByteArray encrypted(plain.size(), Qt::Uninitialized);
    if (!ctx.update(plain.constData(), plain.size(), encrypted.data())) {
        qCInfo(lcCse) << "Error encrypting" << handleErrors();
        return {};
    }
    if (!ctx.finish()) {
        qCInfo(lcCse) << "Error finalizing encryption" << handleErrors();
        return {};
    }
    const QByteArray tag = ctx.tag();
    if (tag.isEmpty()) {
        qCInfo(lcCse) << "Error getting the e2EeTag" << handleErrors();
        return {};
    }
    // The tag is joined on before encoding, so it needs no part of its own. For three bytes of
    // data the caller passes 4 base64 characters, and the first part then encodes 4 + TagLength
    // bytes.
    return QByteArray(encrypted + tag).toBase64() + '|' + iv.toBase64();
}

/// The base64-decoded plain text of a two- or three-part text; empty on failure.
QByteArray decryptText(const EVP_CIPHER *cipher, const char *cipherText, const QByteArray &key, const QByteArray &data)
{
    // Several exits below log without emptying the OpenSSL queue. The guard clears it on each of
    // them, and after success too.
    const auto clearErrors = qScopeGuard(ERR_clear_error);
    qCInfo(lcCse) << "decryptStringSymmetric data:" << data.size() << "bytes";
    const QList<QByteArray> parts = splitCipherParts(data);
    // Only the first two parts matter here. A third one, the salt of an encrypted private key, is
    // left to extractPrivateKeySalt().
    if (parts.size() < 2) {
        qCInfo(lcCse) << "Not enough parts found";
        return {};
    }
    QByteArray encrypted = QByteArray::fromBase64(parts.at(0));
    const QByteArray iv = QByteArray::fromBase64(parts.at(1));
    qCInfo(lcCse) << "decryptStringSymmetric cipherTXT:" << encrypted.size() << "bytes, IV:" << iv.size() << "bytes";
    // last() and chop() below need at least TagLength bytes. Exactly TagLength bytes would be an
    // empty cipher text and pass this test.
    if (encrypted.size() < TagLength) {
        qCInfo(lcCse) << "Cipher text shorter than its tag";
        return {};
    }
    // The tag has to be copied out before chop() shortens the buffer that holds it.
    const QByteArray tag = encrypted.last(TagLength);
    encrypted.chop(TagLength);

    CipherCtx ctx;
    const SetUpFailure failure = ctx.setUpGcm(cipher, Direction::Decrypt, key, iv);
    if (failure != SetUpFailure::None) {
        qCInfo(lcCse) << setUpText(
            failure, {"Error creating cipher", cipherText, "Error setting IV size", "Error initialising key and iv"});
        return {};
    }
    QByteArray plain(encrypted.size(), Qt::Uninitialized);
    // Decrypted bytes stand in this buffer before the tag has been checked. They are wiped on
    // every exit, and the caller gets only the separate copy that fromBase64() makes after the tag
    // matched.
    const auto wipePlain = qScopeGuard([&plain] { wipe(plain); });
    if (!ctx.update(encrypted.constData(), encrypted.size(), plain.data())) {
        qCInfo(lcCse) << "Could not decrypt";
        return {};
    }
    // finish() compares the tag computed from the cipher text with the one set here, so it must be
    // set first.
    if (!ctx.setExpectedTag(tag)) {
        qCInfo(lcCse) << "Could not set e2EeTag";
        return {};
    }
    if (!ctx.finish()) {
        qCInfo(lcCse) << "Tag did not match!";
        return {};
    }
    // The inverse of the base64 step that encryptPrivateKey() and encryptStringSymmetric() apply
    // before encrypting. An empty result can therefore mean an empty plain text as well as a
    // failure.
    return QByteArray::fromBase64(plain);
}

// PBKDF2 with HMAC over the UTF-8 form of the password. The result depends on the digest, the
// iteration count, the salt and each byte of the password, so changing one of them gives a
// different key, and data encrypted under the old key can no longer be read. Returns an empty
// array on failure, not a key of zeros.
QByteArray deriveKey(const EVP_MD *digest, int iterations, const QString &password, const QByteArray &salt)
{
    QByteArray passwordBytes = password.toUtf8();
    QByteArray key(DerivedKeyLength, '\0');
    const bool derived = PKCS5_PBKDF2_HMAC(passwordBytes.constData(), static_cast<int>(passwordBytes.size()),
                             reinterpret_cast<const unsigned char *>(salt.constData()), static_cast<int>(salt.size()),
                             iterations, digest, DerivedKeyLength, reinterpret_cast<unsigned char *>(key.data()))
        == 1;
    // The UTF-8 copy made here is wiped whether or not the derivation worked. The caller's QString
    // stays as it is.
    wipe(passwordBytes);
    if (!derived) {
        qCWarning(lcCse) << "Failed to generate encryption key";
        ERR_clear_error();
        wipe(key);
    }
    return key;
}

/// gzip (RFC 1952) of the data at zlib's default level.
std::optional<QByteArray> gzip(const QByteArray &data)
{
    // zlib counts its input in a 32-bit avail_in. Larger data would be cut by the cast below, so
    // it is refused.
    if (data.size() > UINT_MAX)
        return {};
    z_stream stream {};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own
    // format. gunzip() uses the same sum and accepts only that format.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound() gives the largest size the result can have, so the single deflate() call with
    // Z_FINISH has room to complete. A status other than Z_STREAM_END is a failure, and resize()
    // drops the unused rest.
    QByteArray compressed(
        static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(compressed.data());
    stream.avail_out = static_cast<uInt>(compressed.size());
    const int status = deflate(&stream, Z_FINISH);
    // The count is read before deflateEnd() releases the stream's state.
    const auto written = static_cast<qsizetype>(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        return {};
    compressed.resize(written);
    return compressed;
}

/// The content of one gzip stream; absent when it is damaged, incomplete, or would grow beyond
/// maxDecompressedSize.
std::optional<QByteArray> gunzip(const QByteArray &data)
{
    if (data.size() > UINT_MAX)
        return {};
    z_stream stream {};
    if (inflateInit2(&stream, MAX_WBITS + 16) != Z_OK)
        return {};
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    QByteArray result;
    char buffer[64 * 1024];
    int status = Z_OK;
    // Each round fills the buffer at most once. Z_OK means there may be more to come. Z_STREAM_END
    // stops the loop with the last piece appended, and a damaged or cut-off stream stops it with
    // an error status, so truncated input cannot keep it running.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_OK || status == Z_STREAM_END)
            result.append(buffer, static_cast<qsizetype>(sizeof buffer - stream.avail_out));
        // The limit is tested after each piece, so the result can pass it by no more than one
        // buffer of 64 KiB before the work stops. This keeps a small stream that expands
        // enormously from using up the memory.
        if (result.size() > maxDecompressedSize) {
            qCWarning(lcCse) << "The decompressed data would exceed" << maxDecompressedSize << "bytes";
            inflateEnd(&stream);
            return {};
        }
    }
    inflateEnd(&stream);
    // The end of the stream is reported only after the checksum and length in the gzip trailer
    // have been checked. Partial output is dropped with any other status.
    if (status != Z_STREAM_END)
        return {};
    return result;
}

/// Runs an RSA operation with the key of the certificate at most twice: a lost token session
/// sets the token up again and repeats it once.
struct AsymmetricSteps
{
    // Refers to the category object behind Q_LOGGING_CATEGORY, which lives as long as the program,
    // so the static tables of the two callers can hold a reference to it.
    const QLoggingCategory &category;
    // Selects which half of the key pair the operation needs: the public key to encrypt, the
    // private key to decrypt.
    PKey (CertificateInformation::*key)() const;
    AsymmetricResult (*operation)(ClientSideEncryption &, EVP_PKEY *, int, const QByteArray &);
    const char *invalidKey; // null: a missing key is the operation's own failure
    const char *failed;
    // Logged for each lost session, also after the second attempt, when no further one follows.
    const char *retry;
    // Covers two endings: both attempts lost the session, or the operation worked but gave empty
    // output.
    const char *noResult;
};

// Both directions run through here and differ only in the steps passed in. A fatal error ends the
// work at once, RetryOnError leads to the second attempt, and a result ends the loop because
// output is then set.
std::optional<QByteArray> runAsymmetric(const AsymmetricSteps &steps, const CertificateInformation &certificate,
    int paddingMode, ClientSideEncryption &encryptionEngine, const QByteArray &input)
{
    if (!encryptionEngine.isInitialized()) {
        qCWarning(steps.category) << "end-to-end encryption is disabled";
        return {};
    }
    qCDebug(steps.category) << (encryptionEngine.useTokenBasedEncryption() ? "use certificate on hardware token"
                                                                           : "use certificate on software storage")
                            << certificate.sha256Fingerprint();
    std::optional<QByteArray> output;
    for (int attempt = 0; attempt < 2 && !output; ++attempt) {
        // A new token session replaces the token objects the certificate refers to: the retry takes
        // the engine's certificate of the same fingerprint.
        CertificateInformation renewed;
        // Declared inside the loop so that the renewed certificate outlives the use of its key in
        // the same round. In the first round it stays unused.
        if (attempt > 0) {
            encryptionEngine.initializeHardwareTokenEncryption(nullptr);
            renewed = encryptionEngine.getCertificateInformationByFingerprint(certificate.sha256Fingerprint());
        }
        // The key is fetched anew in each round. One kept from the first round would belong to the
        // session that was lost.
        const PKey key = ((attempt > 0 ? renewed : certificate).*steps.key)();
        if (steps.invalidKey && !key) {
            qCWarning(steps.category) << steps.invalidKey;
            return {};
        }
        AsymmetricResult result = steps.operation(encryptionEngine, key, paddingMode, input);
        if (result) {
            output = *std::move(result);
        } else if (result.error() == ErrorType::FatalError) {
            qCWarning(steps.category) << steps.failed;
            return {};
        } else {
            qCInfo(steps.category) << steps.retry;
        }
    }
    // Both operations return base64, so an empty output stands for zero bytes. Decrypting to an
    // empty plain text therefore counts as a failure.
    if (!output || output->isEmpty()) {
        qCWarning(steps.category) << steps.noResult;
        return {};
    }
    return output;
}

/// Sets an RSA context up with the padding; for OAEP both digests are SHA-256.
bool setRsaPadding(const QLoggingCategory &category, PKeyCtx &ctx, int paddingMode)
{
    // The padding must be set before the two OAEP calls, since OpenSSL accepts those parameters
    // only in OAEP mode.
    if (EVP_PKEY_CTX_set_rsa_padding(ctx, paddingMode) <= 0) {
        qCInfo(category) << "Error setting the encryption padding." << handleErrors();
        return false;
    }
    // PKCS#1 v1.5 padding has no digest to choose, so the set-up is complete here.
    if (paddingMode == RSA_PKCS1_PADDING)
        return true;
    if (EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) <= 0) {
        qCInfo(category) << "Error setting OAEP SHA 256" << handleErrors();
        return false;
    }
    // OAEP uses a second digest in its mask generation. Both sides must agree on it as well as on
    // the first, or the decryption fails.
    if (EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) <= 0) {
        qCInfo(category) << "Error setting MGF1 padding" << handleErrors();
        return false;
    }
    return true;
}
} // namespace

QByteArray generateRandomFilename()
{
    // A UUID is 16 bytes, which gives 32 lower-case hex digits with no dashes or braces.
    // isRandomFilename() relies on this length and case.
    return QUuid::createUuid().toRfc4122().toHex();
}

// Judges the form of the name only, so a name of the same form from another source is accepted
// too. Upper-case letters and the dashed form of a UUID are not.
bool isRandomFilename(QStringView name)
{
    return name.size() == 32
        && std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.isDigit() || (c >= u'a' && c <= u'f'); });
}

// Returns cryptographically strong random bytes, or an empty array for a size of zero or less and
// when OpenSSL has none to give. Callers that need an IV must test for empty and stop.
QByteArray generateRandom(int size)
{
    if (size <= 0)
        return {};
    QByteArray result(size, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(result.data()), size) != 1) {
        qCInfo(lcCse) << "Random byte generation failed!";
        ERR_clear_error();
        return {};
    }
    return result;
}

// The current derivation. It differs from deprecatedSha1GeneratePassword() only in the digest, but
// the same words and salt give unrelated keys.
QByteArray generatePassword(const QString &wordlist, const QByteArray &salt)
{
    return deriveKey(EVP_sha256(), 600000, wordlist, salt);
}

QByteArray deprecatedSha1GeneratePassword(const QString &wordlist, const QByteArray &salt)
{
    return deriveKey(EVP_sha1(), 600000, wordlist, salt);
}

// Differs from deprecatedSha1GeneratePassword() in the iteration count alone, 1024 against 600000.
// That is enough to make the keys differ.
QByteArray deprecatedGeneratePassword(const QString &wordlist, const QByteArray &salt)
{
    return deriveKey(EVP_sha1(), 1024, wordlist, salt);
}

// Gives three parts: the cipher text with its tag, the IV, and the salt. The salt is not secret
// and is stored so that the same key can be derived from the password again. It takes no part in
// the encryption and the tag does not cover it.
QByteArray encryptPrivateKey(const QByteArray &key, const QByteArray &privateKey, const QByteArray &salt)
{
    const QByteArray iv = generateRandom(PrivateKeyIvLength);
    if (iv.isEmpty())
        return {};
    // The private key is encrypted in base64 form, which decryptText() undoes. This copy is as
    // secret as the key itself and is wiped on each exit.
    QByteArray privateKeyText = privateKey.toBase64();
    const auto wipeText = qScopeGuard([&privateKeyText] { wipe(privateKeyText); });
    const QByteArray encrypted
        = encryptText(EVP_aes_256_gcm(), "Error initializing context with aes_256", key, iv, privateKeyText);
    if (encrypted.isEmpty())
        return {};
    return encrypted + '|' + salt.toBase64();
}

QByteArray decryptPrivateKey(const QByteArray &key, const QByteArray &data)
{
    return decryptText(EVP_aes_256_gcm(), "Error initialising context with aes 256", key, data);
}

// Reads the salt without decrypting anything, since it is needed to derive the key that
// decryptPrivateKey() takes. Text with two parts has no salt and gives an empty result.
QByteArray extractPrivateKeySalt(const QByteArray &data)
{
    const QList<QByteArray> parts = splitCipherParts(data);
    if (parts.size() > 2)
        return QByteArray::fromBase64(parts.at(2));
    qCInfo(lcCse) << "Not enough parts found";
    return {};
}

// Gives two parts with no salt, because the key is used as it is passed in. The random IV makes
// two encryptions of the same data differ, so the results cannot be compared to find equal
// contents.
QByteArray encryptStringSymmetric(const QByteArray &key, const QByteArray &data)
{
    const QByteArray iv = generateRandom(StringIvLength);
    if (iv.isEmpty())
        return {};
    QByteArray plainText = data.toBase64();
    const auto wipeText = qScopeGuard([&plainText] { wipe(plainText); });
    return encryptText(EVP_aes_128_gcm(), "Error initializing context with aes_128", key, iv, plainText);
}

QByteArray decryptStringSymmetric(const QByteArray &key, const QByteArray &data)
{
    return decryptText(EVP_aes_128_gcm(), "Error initialising context with aes 128", key, data);
}

// Works on raw bytes, without the base64 of the text functions. output receives the cipher text
// followed by the tag, and returnTag the same tag once more. Both are left untouched when the
// function fails.
bool dataEncryption(
    const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output, QByteArray &returnTag)
{
    if (input.isEmpty())
        qCWarning(lcCse) << "Could not use empty input data";
    CipherCtx ctx;
    if (!setUpAes128Gcm(ctx, Direction::Encrypt, key, iv))
        return false;
    QByteArray encrypted(input.size(), Qt::Uninitialized);
    if (!ctx.update(input.constData(), input.size(), encrypted.data())) {
        qCInfo(lcCse) << "Could not encrypt";
        return false;
    }
    const QByteArray tag = finishEncryption(ctx);
    if (tag.isEmpty())
        return false;
    output = encrypted + tag;
    returnTag = tag;
    return true;
}

bool dataDecryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output)
{
    const auto clearErrors = qScopeGuard(ERR_clear_error);
    if (input.isEmpty())
        qCWarning(lcCse) << "Could not use empty input data";
    CipherCtx ctx;
    if (!setUpAes128Gcm(ctx, Direction::Decrypt, key, iv))
        return false;
    // This test guards the subtraction below: a shorter input would give a negative size.
    if (input.size() < TagLength) {
        qCWarning(lcCse) << "Could not set expected e2EeTag: the input is shorter than a tag";
        return false;
    }
    const qsizetype encryptedSize = input.size() - TagLength;
    QByteArray plain(encryptedSize, Qt::Uninitialized);
    // Only the part before the tag goes through the cipher. Feeding the tag in as well would
    // change the computed tag and make every check fail.
    if (!ctx.update(input.constData(), encryptedSize, plain.data())) {
        qCWarning(lcCse) << "Could not decrypt";
        wipe(plain);
        return false;
    }
    if (!ctx.setExpectedTag(input.last(TagLength))) {
        qCWarning(lcCse) << "Could not set expected e2EeTag";
        wipe(plain);
        return false;
    }
    if (!ctx.finish()) {
        qCWarning(lcCse) << "Could not finalize decryption";
        wipe(plain);
        return false;
    }
    // The caller sees the plain text only after finish() has confirmed the tag. On the failures
    // above output keeps its old content.
    output = plain;
    return true;
}

// Compression has to come first, as encrypted data looks random and no longer shrinks. The IV
// comes from the caller and must not have been used with this key before.
QByteArray gzipThenEncryptData(
    const QByteArray &key, const QByteArray &data, const QByteArray &iv, QByteArray &returnTag)
{
    const std::optional<QByteArray> compressed = gzip(data);
    if (!compressed)
        return {};
    // Cleared so that a failed encryption does not leave the caller with a tag from an earlier
    // call.
    returnTag.clear();
    QByteArray result;
    if (!dataEncryption(key, iv, *compressed, result, returnTag))
        return {};
    return result;
}

// The tag is checked before zlib sees a byte, so only data made with the key is decompressed. An
// empty result can also stand for empty content, as failures are reported in the same way.
QByteArray decryptThenUnGzipData(const QByteArray &key, const QByteArray &data, const QByteArray &iv)
{
    QByteArray compressed;
    if (!dataDecryption(key, iv, data, compressed)) {
        qCWarning(lcCse) << "Could not decrypt";
        return {};
    }
    const std::optional<QByteArray> result = gunzip(compressed);
    wipe(compressed);
    if (!result) {
        qCWarning(lcCse) << "Could not decompress the decrypted data";
        return {};
    }
    return *result;
}

// Writes the cipher text followed by the tag, so the output is TagLength bytes longer than the
// input. Both files must be passed in closed. returnTag is set only after the output has been
// closed without an error.
bool fileEncryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output, QByteArray &returnTag)
{
    if (!input->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        qCWarning(lcCse) << "Could not open input file for reading" << input->errorString();
        return false;
    }
    // The guard that deletes the output is set up only after this succeeded, so a file that could
    // not be opened is not removed.
    if (!output->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        qCWarning(lcCse) << "Could not oppen output file for writing" << output->errorString();
        return false;
    }
    // A failed encryption leaves no partial cipher text behind.
    auto removeOutput = qScopeGuard([output] { output->remove(); });

    CipherCtx ctx;
    if (!setUpAes128Gcm(ctx, Direction::Encrypt, key, iv))
        return false;
    qCDebug(lcCse) << "Starting to encrypt the file" << input->fileName() << input->atEnd();
    QByteArray buffer(FilePieceSize, Qt::Uninitialized);
    for (;;) {
        const qint64 read = input->read(buffer.data(), buffer.size());
        if (read < 0) {
            qCInfo(lcCse) << "Could not read data from file" << input->errorString();
            return false;
        }
        if (read == 0)
            break;
        // The piece is encrypted in place, which works because GCM turns each byte into exactly
        // one byte. An input of 2.5 MiB passes in pieces of 1 MiB, 1 MiB and 0.5 MiB, and the
        // context carries the state from one to the next.
        if (!ctx.update(buffer.constData(), read, buffer.data())) {
            qCInfo(lcCse) << "Could not encrypt";
            return false;
        }
        if (output->write(buffer.constData(), read) != read) {
            qCWarning(lcCse) << "Could not write the encrypted data" << output->errorString();
            return false;
        }
    }
    const QByteArray tag = finishEncryption(ctx);
    if (tag.isEmpty())
        return false;
    if (output->write(tag) != tag.size()) {
        qCWarning(lcCse) << "Could not write the encrypted data" << output->errorString();
        return false;
    }
    output->close();
    // Closing can bring up a write error that the earlier calls did not show. Until this check has
    // passed, the guard is still armed and removes the file.
    if (output->error() != QFileDevice::NoError) {
        qCWarning(lcCse) << "Could not write the encrypted data" << output->errorString();
        return false;
    }
    input->close();
    removeOutput.dismiss();
    returnTag = tag;
    qCDebug(lcCse) << "File Encrypted Successfully";
    return true;
}

// Expects the layout that fileEncryption() writes. The output object serves only for its file name
// and is not opened here, and an existing file of that name stays as it was unless the whole
// decryption succeeds.
bool fileDecryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output)
{
    if (!input->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        qCWarning(lcCse) << "Failed to open input file" << input->errorString();
        return false;
    }
    // The plain text sits in a temporary file until the tag matched; it takes the output's name only
    // then, and vanishes on every failure.
    QSaveFile decrypted(output->fileName());
    if (!decrypted.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        qCWarning(lcCse) << "Failed to open output file" << decrypted.errorString();
        return false;
    }

    CipherCtx ctx;
    if (!setUpAes128Gcm(ctx, Direction::Decrypt, key, iv))
        return false;
    const qint64 size = input->size();
    // Ensures that the length of the cipher text below is not negative. A file of exactly
    // TagLength bytes skips the loop and has only its tag checked.
    if (size < TagLength) {
        qCInfo(lcCse) << "Could not set expected e2EeTag: the file is shorter than a tag";
        return false;
    }
    QByteArray buffer(std::min(FilePieceSize, size), Qt::Uninitialized);
    // Stops before the tag, which must not go through the cipher. For a file of 1 MiB + TagLength
    // bytes, one piece of 1 MiB is read and the tag is left for the read after the loop.
    for (qint64 remaining = size - TagLength; remaining > 0;) {
        const qint64 read = input->read(buffer.data(), std::min<qint64>(buffer.size(), remaining));
        // Here the end of the file is an error as well: the size was taken beforehand, so a file
        // that became shorter since then lacks data.
        if (read <= 0) {
            qCInfo(lcCse) << "Could not read data from file" << input->errorString();
            return false;
        }
        if (!ctx.update(buffer.constData(), read, buffer.data())) {
            qCInfo(lcCse) << "Could not decrypt";
            return false;
        }
        if (decrypted.write(buffer.constData(), read) != read) {
            qCWarning(lcCse) << "Could not write the decrypted data" << decrypted.errorString();
            return false;
        }
        remaining -= read;
    }
    const QByteArray tag = input->read(TagLength);
    if (tag.size() != TagLength) {
        qCInfo(lcCse) << "Could not read data from file" << input->errorString();
        return false;
    }
    if (!ctx.setExpectedTag(tag)) {
        qCInfo(lcCse) << "Could not set expected e2EeTag";
        return false;
    }
    if (!ctx.finish()) {
        qCInfo(lcCse) << "Could finalize decryption";
        ERR_clear_error();
        return false;
    }
    // Puts the finished file in place under the output's name. Until then the destructor of
    // QSaveFile discards the temporary file, which is why the returns above need no clean-up.
    if (!decrypted.commit()) {
        qCWarning(lcCse) << "Could not write the decrypted data" << decrypted.errorString();
        return false;
    }
    input->close();
    return true;
}

// The key, IV and paths are captured by value because the task can outlive the caller's variables,
// and the QFile objects are created inside the task that uses them. The future gives the tag, or
// an empty array on failure.
QFuture<QByteArray> encryptFileInBackground(
    const QByteArray &key, const QByteArray &iv, const QString &inputPath, const QString &outputPath)
{
    return runOpenSslTask([key, iv, inputPath, outputPath] {
        QFile input(inputPath);
        QFile output(outputPath);
        QByteArray tag;
        return fileEncryption(key, iv, &input, &output, tag) ? tag : QByteArray();
    });
}

QFuture<bool> decryptFileInBackground(
    const QByteArray &key, const QByteArray &iv, const QString &inputPath, const QString &outputPath)
{
    return runOpenSslTask([key, iv, inputPath, outputPath] {
        QFile input(inputPath);
        QFile output(outputPath);
        return fileDecryption(key, iv, &input, &output);
    });
}

// Parses the key and writes it out again as PEM, so malformed input gives an empty result. The
// output is not encrypted, as no cipher or passphrase is passed, and must be handled as a secret.
QByteArray privateKeyToPem(const QByteArray &key)
{
    const auto clearErrors = qScopeGuard(ERR_clear_error);
    Bio input;
    if (!input.write(key))
        return {};
    const PKey privateKey = PKey::readPrivateKey(input);
    if (!privateKey)
        return {};
    Bio output;
    if (!PEM_write_bio_PrivateKey(output, privateKey, nullptr, nullptr, 0, nullptr, nullptr))
        return {};
    return BIO2ByteArray(output);
}

// Returns the encrypted data in base64. With the null entry in the table, a missing public key is
// not caught by the driver but is passed on to the operation.
std::optional<QByteArray> encryptStringAsymmetric(const CertificateInformation &selectedCertificate, int paddingMode,
    ClientSideEncryption &encryptionEngine, const QByteArray &binaryData)
{
    static const AsymmetricSteps steps {lcCseEncryption(), &CertificateInformation::getEvpPublicKey,
        &internals::encryptStringAsymmetric, nullptr, "encrypt failed", "retry encryption after error",
        "ERROR. Could not encrypt data"};
    return runAsymmetric(steps, selectedCertificate, paddingMode, encryptionEngine, binaryData);
}

std::optional<QByteArray> decryptStringAsymmetric(const CertificateInformation &selectedCertificate, int paddingMode,
    ClientSideEncryption &encryptionEngine, const QByteArray &base64Data)
{
    static const AsymmetricSteps steps {lcCseDecryption(), &CertificateInformation::getEvpPrivateKey,
        &internals::decryptStringAsymmetric, "invalid private key handle", "decrypt failed",
        "retry decryption after error", "ERROR. Could not decrypt data"};
    // A known answer is returned before the key is touched, which spares an RSA operation,
    // possibly on a token. The padding mode belongs to the lookup because the same input can
    // decrypt differently under another one.
    if (std::optional<QByteArray> known = selectedCertificate.rememberedDecryption(paddingMode, base64Data))
        return known;
    std::optional<QByteArray> plainText
        = runAsymmetric(steps, selectedCertificate, paddingMode, encryptionEngine, QByteArray::fromBase64(base64Data));
    // Only successes are remembered, so a failure, such as a token that was not available, is
    // tried again on the next call. The text remembered is base64, the same form that is returned.
    if (plainText)
        selectedCertificate.rememberDecryption(paddingMode, base64Data, *plainText);
    return plainText;
}

void debugOpenssl()
{
    const char *file = nullptr;
    int line = 0;
    // Each call removes the oldest entry from the thread's queue and gives zero once it is empty,
    // so the queue is empty afterwards.
    while (const unsigned long code = ERR_get_error_all(&file, &line, nullptr, nullptr, nullptr)) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        qCWarning(lcCse) << text << file << line;
    }
}

// OPENSSL_cleanse() is used because a compiler may drop a plain memset() on memory that is not
// read again. The array is empty afterwards.
void wipe(QByteArray &bytes)
{
    // Bytes shared with another QByteArray are not overwritten: data() would first make a private
    // copy, and only that copy would be erased. To erase a secret, the last owner has to call
    // this.
    if (bytes.isDetached())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

void wipe(QString &text)
{
    // The same rule as for QByteArray. The size counts UTF-16 units of two bytes each, hence the
    // multiplication.
    if (text.isDetached())
        OPENSSL_cleanse(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

namespace internals {

AsymmetricResult encryptStringAsymmetric(
    ClientSideEncryption &encryptionEngine, EVP_PKEY *publicKey, int paddingMode, const QByteArray &binaryData)
{
    ENGINE *engine = ClientSideEncryption::sslEngine();
    PKeyCtx ctx = PKeyCtx::forKey(publicKey, engine);
    if (!ctx) {
        qCInfo(lcCseEncryption) << "Could not initialize the pkey context." << static_cast<void *>(publicKey)
                                << static_cast<void *>(engine);
        ERR_clear_error();
        return ErrorType::FatalError;
    }
    if (EVP_PKEY_encrypt_init(ctx) != 1) {
        qCInfo(lcCseEncryption) << "Error initilaizing the encryption." << handleErrors();
        return ErrorType::FatalError;
    }
    if (!setRsaPadding(lcCseEncryption(), ctx, paddingMode))
        return ErrorType::FatalError;

    // A token that lost its session is set up again, and the caller may repeat the operation.
    const auto failure = [&encryptionEngine](const char *message) {
        // Taken once and kept, since the same text is needed both to recognise a lost session and
        // for the log.
        const QByteArray errors = handleErrors();
        if (ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(errors)) {
            encryptionEngine.initializeHardwareTokenEncryption(nullptr);
            return ErrorType::RetryOnError;
        }
        qCCritical(lcCseEncryption) << message << errors;
        return ErrorType::FatalError;
    };
    const auto input = reinterpret_cast<const unsigned char *>(binaryData.constData());
    size_t outputLength = 0;
    // With a null output OpenSSL only reports the largest size the result can have. The second
    // call does the work and sets the actual length, to which the buffer is then cut.
    if (EVP_PKEY_encrypt(ctx, nullptr, &outputLength, input, static_cast<size_t>(binaryData.size())) != 1)
        return failure("Error retrieving the size of the encrypted data");
    QByteArray output(static_cast<qsizetype>(outputLength), '\0');
    if (EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char *>(output.data()), &outputLength, input,
            static_cast<size_t>(binaryData.size()))
        != 1)
        return failure("Could not encrypt key.");
    output.resize(static_cast<qsizetype>(outputLength));
    return output.toBase64();
}

AsymmetricResult decryptStringAsymmetric(
    ClientSideEncryption &, EVP_PKEY *privateKey, int paddingMode, const QByteArray &binaryData)
{
    // A lost token session is not set up again here: the caller does that before its retry.
    PKeyCtx ctx = PKeyCtx::forKey(privateKey, ClientSideEncryption::sslEngine());
    if (!ctx) {
        qCInfo(lcCseDecryption) << "Could not create the PKEY context." << handleErrors();
        return ErrorType::FatalError;
    }
    if (EVP_PKEY_decrypt_init(ctx) < 1) {
        qCInfo(lcCseDecryption) << "Could not init the decryption of the metadata" << handleErrors();
        return ErrorType::FatalError;
    }
    if (!setRsaPadding(lcCseDecryption(), ctx, paddingMode))
        return ErrorType::FatalError;

    const auto input = reinterpret_cast<const unsigned char *>(binaryData.constData());
    size_t outputLength = 0;
    if (EVP_PKEY_decrypt(ctx, nullptr, &outputLength, input, static_cast<size_t>(binaryData.size())) <= 0) {
        qCInfo(lcCseDecryption) << "Could not determine the buffer length" << handleErrors();
        return ErrorType::FatalError;
    }
    QByteArray output(static_cast<qsizetype>(outputLength), '\0');
    // The raw plain text is wiped on each exit. This does not harm the return value, because
    // toBase64() builds its own array before the guard runs.
    const auto wipeOutput = qScopeGuard([&output] { wipe(output); });
    if (EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char *>(output.data()), &outputLength, input,
            static_cast<size_t>(binaryData.size()))
        < 1) {
        // A lost session has to be told apart from a real failure here, as only RetryOnError lets
        // runAsymmetric() make its second attempt.
        const QByteArray errors = handleErrors();
        if (ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(errors))
            return ErrorType::RetryOnError;
        // What the padding check found stays out of the log and the result alike: every failed
        // decryption looks the same.
        qCCritical(lcCseDecryption) << "Could not decrypt the data.";
        return ErrorType::FatalError;
    }
    // The buffer was sized for the largest possible result, and a padded message is shorter.
    // Without the cut, the unused zero bytes would be encoded as part of the plain text.
    output.resize(static_cast<qsizetype>(outputLength));
    return output.toBase64();
}

} // namespace internals

} // namespace EncryptionHelper

} // namespace Qiv
