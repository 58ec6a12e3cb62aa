#include "checksumcalculator.h"

#include "checksums.h"

#include <QMutexLocker>
#include <openssl/evp.h>
#include <zlib.h>

namespace Qiv {

Q_LOGGING_CATEGORY(lcChecksumCalculator, "corvyn.common.checksumcalculator", QtInfoMsg)

namespace {
ChecksumCalculator::AlgorithmType algorithmTypeFromName(const QByteArray &checksumType)
{
    using Type = ChecksumCalculator::AlgorithmType;
    if (checksumType == checksumTypeMd5)
        return Type::MD5;
    if (checksumType == checksumTypeSha1)
        return Type::SHA1;
    if (checksumType == checksumTypeSha256)
        return Type::SHA256;
    if (checksumType == checksumTypeSha3_256)
        return Type::SHA3_256;
    if (checksumType == checksumTypeAdler32)
        return Type::Adler32;
    return Type::Undefined;
}

const EVP_MD *digestOf(ChecksumCalculator::AlgorithmType type)
{
    using Type = ChecksumCalculator::AlgorithmType;
    switch (type) {
    case Type::MD5:
        return EVP_md5();
    case Type::SHA1:
        return EVP_sha1();
    case Type::SHA256:
        return EVP_sha256();
    case Type::SHA3_256:
        return EVP_sha3_256();
    case Type::Undefined:
    case Type::Adler32:
        break;
    }
    return nullptr;
}
} // namespace

void ChecksumCalculator::DigestContextDeleter::operator()(evp_md_ctx_st *context) const
{
    EVP_MD_CTX_free(context);
}

ChecksumCalculator::ChecksumCalculator(const QString &filePath, const QByteArray &checksumType)
    : _file(std::make_unique<QFile>(filePath))
    , _algorithmType(algorithmTypeFromName(checksumType))
{
    initChecksumAlgorithm();
}

ChecksumCalculator::~ChecksumCalculator()
{
    QMutexLocker locker(&_fileMutex);
    if (_file->isOpen())
        _file->close();
}

void ChecksumCalculator::initChecksumAlgorithm()
{
    switch (_algorithmType) {
    case AlgorithmType::Undefined:
        qCWarning(lcChecksumCalculator) << "_algorithmType is Undefined, impossible to init Checksum Algorithm";
        return;
    case AlgorithmType::Adler32:
        _adlerHash = adler32(0L, Z_NULL, 0);
        break;
    case AlgorithmType::MD5:
    case AlgorithmType::SHA1:
    case AlgorithmType::SHA256:
    case AlgorithmType::SHA3_256:
        _digestContext.reset(EVP_MD_CTX_new());
        if (!_digestContext || EVP_DigestInit_ex(_digestContext.get(), digestOf(_algorithmType), nullptr) != 1) {
            qCWarning(lcChecksumCalculator) << "Could not set up the digest" << int(_algorithmType);
            _digestContext.reset();
            return;
        }
        break;
    }
    _isInitialized = true;
}

QByteArray ChecksumCalculator::calculate()
{
    if (!_isInitialized)
        return {};

    qint64 expectedSize = 0;
    {
        QMutexLocker locker(&_fileMutex);
        if (!_file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            qCWarning(lcChecksumCalculator) << "Could not open file" << _file->fileName()
                                            << "for reading to compute a checksum" << _file->errorString();
            return {};
        }
        expectedSize = _file->size();
    }

    // One buffer for all chunks: at most one chunk of the file is held in memory.
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    qint64 totalRead = 0;
    bool complete = false;
    for (;;) {
        QMutexLocker locker(&_fileMutex);
        if (!_file->isOpen())
            break;
        const qint64 bytesRead = _file->read(buffer.data(), chunkSize);
        if (bytesRead < 0) {
            qCWarning(lcChecksumCalculator)
                << "Could not read file" << _file->fileName() << "to compute a checksum" << _file->errorString();
            break;
        }
        if (bytesRead == 0) {
            // End of file: the digest is only valid when at least the size seen at opening was read.
            complete = totalRead >= expectedSize;
            if (!complete) {
                qCWarning(lcChecksumCalculator) << "File" << _file->fileName() << "ended after" << totalRead << "of"
                                                << expectedSize << "bytes while computing a checksum";
            }
            break;
        }
        if (!addChunk(buffer, bytesRead))
            break;
        totalRead += bytesRead;
    }

    {
        QMutexLocker locker(&_fileMutex);
        if (_file->isOpen())
            _file->close();
    }
    if (!complete)
        return {};

    if (_algorithmType == AlgorithmType::Adler32)
        return QByteArray::number(_adlerHash, 16);
    return digestResult();
}

QByteArray ChecksumCalculator::digestResult()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(_digestContext.get(), digest, &length) != 1) {
        qCWarning(lcChecksumCalculator) << "Could not finish the digest of" << _file->fileName();
        return {};
    }
    return QByteArray(reinterpret_cast<const char *>(digest), length).toHex();
}

bool ChecksumCalculator::addChunk(const QByteArray &chunk, qint64 size)
{
    switch (_algorithmType) {
    case AlgorithmType::Undefined:
        qCWarning(lcChecksumCalculator) << "_algorithmType is Undefined, impossible to add a chunk!";
        return false;
    case AlgorithmType::Adler32:
        _adlerHash = adler32(_adlerHash, reinterpret_cast<const Bytef *>(chunk.constData()), static_cast<uInt>(size));
        return true;
    default:
        return _digestContext && EVP_DigestUpdate(_digestContext.get(), chunk.constData(), size_t(size)) == 1;
    }
}

} // namespace Qiv
