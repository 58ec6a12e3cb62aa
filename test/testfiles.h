#pragma once

#include <QFile>
#include <QTemporaryDir>

namespace TestHelpers {

/// Writes data into the file name inside dir; the file's path, or an empty text when writing failed.
inline QString writeTestFile(const QTemporaryDir &dir, const QString &name, const QByteArray &data)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return {};
    return path;
}

} // namespace TestHelpers
