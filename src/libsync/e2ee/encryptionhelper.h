#pragma once

#include "e2ee/clientsideencryption.h"
#include "result.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QStringView>
#include <openssl/types.h>
#include <optional>

class QFile;

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcCse)
Q_DECLARE_LOGGING_CATEGORY(lcCseDecryption)
Q_DECLARE_LOGGING_CATEGORY(lcCseEncryption)

class CertificateInformation;

/// The cryptography of end-to-end encryption on OpenSSL: random bytes and names, key derivation,
/// AES-GCM for strings, data and files, RSA with a software or token key. Failures are logged and
/// answered with an empty or absent result. Keys and IVs of the wrong length are refused, every
/// decryption wants the full 16-byte tag, and nothing unauthenticated is handed out.
namespace EncryptionHelper {

using AsymmetricResult = Result<QByteArray, ClientSideEncryption::EncryptionErrorType>;

/// 32 lowercase hexadecimal digits: the 16 bytes of a new random UUID.
QByteArray generateRandomFilename();
/// Whether the name has the form that generateRandomFilename() gives.
bool isRandomFilename(QStringView name);
/// `size` bytes from OpenSSL's secure generator; empty when the generator fails.
QByteArray generateRandom(int size);

/// A 32-byte key from PBKDF2-HMAC-SHA256, 600000 iterations, over the UTF-8 password; empty on failure.
QByteArray generatePassword(const QString &wordlist, const QByteArray &salt);
/// The same with HMAC-SHA1 and 600000 iterations (reads keys stored by older clients).
QByteArray deprecatedSha1GeneratePassword(const QString &wordlist, const QByteArray &salt);
/// The same with HMAC-SHA1 and 1024 iterations (reads keys stored by older clients).
QByteArray deprecatedGeneratePassword(const QString &wordlist, const QByteArray &salt);

/// The private key as stored on the server: base64(AES-256-GCM of base64(key) + tag) "|"
/// base64(12-byte IV) "|" base64(salt); empty on failure.
QByteArray encryptPrivateKey(const QByteArray &key, const QByteArray &privateKey, const QByteArray &salt);
/// The private key bytes of a stored text (also in the legacy "fA==" form); empty on failure.
QByteArray decryptPrivateKey(const QByteArray &key, const QByteArray &data);
/// The salt, the third part of a stored private-key text; empty when there is none.
QByteArray extractPrivateKeySalt(const QByteArray &data);

/// base64(AES-128-GCM of base64(data) + tag) "|" base64(16-byte random IV); empty on failure.
QByteArray encryptStringSymmetric(const QByteArray &key, const QByteArray &data);
/// The data of a text made by encryptStringSymmetric (also in the legacy form); empty on failure.
QByteArray decryptStringSymmetric(const QByteArray &key, const QByteArray &data);

/// AES-128-GCM of the input: `output` gets the cipher text followed by the tag, `returnTag` the tag.
bool dataEncryption(
    const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output, QByteArray &returnTag);
/// The reverse of dataEncryption: `output` gets the plain text only when the tag matched.
bool dataDecryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output);
/// gzip (RFC 1952) of the data, then dataEncryption; the tag is empty on failure.
QByteArray gzipThenEncryptData(
    const QByteArray &key, const QByteArray &data, const QByteArray &iv, QByteArray &returnTag);
/// The most bytes that decryptThenUnGzipData inflates: far above any real folder metadata, and a
/// bound on what a small compressed document (which anyone who shares the folder can write) costs.
inline constexpr qsizetype maxDecompressedSize = 64 * 1024 * 1024;
/// dataDecryption, then gunzip; empty on failure, and when the data inflates beyond
/// maxDecompressedSize.
QByteArray decryptThenUnGzipData(const QByteArray &key, const QByteArray &data, const QByteArray &iv);

/// Encrypts the input file into the output file (cipher text followed by the tag); `returnTag`
/// gets the tag. The files are opened here and closed on success; a failed encryption removes
/// what it wrote. Reads a whole file: run it off the GUI thread (encryptFileInBackground).
bool fileEncryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output, QByteArray &returnTag);
/// Decrypts the input file into a temporary file beside the output, which takes the output's name
/// only after the tag matched; on failure nothing is left. Run it off the GUI thread
/// (decryptFileInBackground).
bool fileDecryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output);
/// fileEncryption on the global thread pool; the future holds the tag, empty on failure.
QFuture<QByteArray> encryptFileInBackground(
    const QByteArray &key, const QByteArray &iv, const QString &inputPath, const QString &outputPath);
/// fileDecryption on the global thread pool; the future holds whether it succeeded.
QFuture<bool> decryptFileInBackground(
    const QByteArray &key, const QByteArray &iv, const QString &inputPath, const QString &outputPath);

/// The PEM private key (PKCS#8 or the traditional form) as unencrypted PKCS#8 PEM; empty when unreadable.
QByteArray privateKeyToPem(const QByteArray &key);

/// The base64 RSA cipher text of the data for the certificate's public key; absent on failure.
std::optional<QByteArray> encryptStringAsymmetric(const CertificateInformation &selectedCertificate, int paddingMode,
    ClientSideEncryption &encryptionEngine, const QByteArray &binaryData);
/// The base64 plain text of the base64 cipher text, decrypted with the certificate's private key;
/// absent on failure. A cipher text decrypted before with the same key is answered from memory.
std::optional<QByteArray> decryptStringAsymmetric(const CertificateInformation &selectedCertificate, int paddingMode,
    ClientSideEncryption &encryptionEngine, const QByteArray &base64Data);

/// Logs OpenSSL's pending errors of this thread as warnings, emptying the queue.
void debugOpenssl();

/// Overwrites the bytes (OPENSSL_cleanse) when this is their last holder, then empties the array.
void wipe(QByteArray &bytes);
/// Overwrites the characters when this is their last holder, then empties the string.
void wipe(QString &text);

namespace internals {
/// RSA encryption with the key; a lost token session sets the token up again and asks for a retry.
AsymmetricResult encryptStringAsymmetric(
    ClientSideEncryption &encryptionEngine, EVP_PKEY *publicKey, int paddingMode, const QByteArray &binaryData);
/// RSA decryption with the key, giving base64; a lost token session asks for a retry. Every other
/// failure is the same FatalError, whatever the padding check found.
AsymmetricResult decryptStringAsymmetric(
    ClientSideEncryption &encryptionEngine, EVP_PKEY *privateKey, int paddingMode, const QByteArray &binaryData);
} // namespace internals

} // namespace EncryptionHelper

} // namespace Qiv
