#include "growingfile.h"

#include "contentchecksum.h"

#include <QDir>
#include <QTemporaryFile>

namespace Qiv::Testing {

std::shared_ptr<GrowingFile> GrowingFile::create(const QString &directory, const QList<QByteArray> &checksumTypes)
{
    QTemporaryFile temporary(QDir(directory).filePath(QStringLiteral("spool-XXXXXX")));
    if (!temporary.open())
        return nullptr;
    temporary.setAutoRemove(false);
    std::shared_ptr<GrowingFile> file(new GrowingFile);
    file->_owner = std::make_shared<SpoolFile>(temporary.fileName());
    file->_file.setFileName(temporary.fileName());
    if (!file->_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return nullptr;
    for (const QByteArray &type : checksumTypes) {
        if (ContentChecksum::isSupported(type))
            file->_hashers.push_back(std::make_unique<ContentChecksum::Hasher>(type));
    }
    return file;
}

GrowingFile::~GrowingFile() = default;

bool GrowingFile::append(QByteArrayView bytes)
{
    if (_file.write(bytes.data(), bytes.size()) != bytes.size())
        return false;
    _size += bytes.size();
    for (const auto &hasher : _hashers)
        hasher->addData(bytes);
    return true;
}

Payload GrowingFile::range(qint64 offset, qint64 length) const
{
    return Payload::fromFile(_file.fileName(), offset, length, _owner);
}

Payload GrowingFile::whole() const
{
    Payload payload = range(0, _size);
    QList<QPair<QByteArray, QByteArray>> checksums;
    for (const auto &hasher : _hashers)
        checksums.append({hasher->type(), hasher->result()});
    payload.setKnownChecksums(checksums);
    return payload;
}

} // namespace Qiv::Testing
