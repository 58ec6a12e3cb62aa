#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

namespace Qiv {

/// What the metadata of a nested encrypted folder needs of the top-level encrypted folder above it:
/// its path relative to the sync folder's remote root ("/" for the top-level folder itself), its
/// metadata keys, the checksums of the tree's metadata keys and a counter.
struct RootEncryptedFolderInfo
{
    RootEncryptedFolderInfo() = default;
    RootEncryptedFolderInfo(const QString &path, const QByteArray &keyForEncryption, const QByteArray &keyForDecryption,
        const QSet<QByteArray> &keyChecksums, quint64 counter)
        : path(path)
        , keyForEncryption(keyForEncryption)
        , keyForDecryption(keyForDecryption)
        , keyChecksums(keyChecksums)
        , counter(counter)
    {
    }

    /// The value for the metadata of a top-level folder itself.
    [[nodiscard]] static RootEncryptedFolderInfo makeDefault() { return {}; }

    /// The path for the folder at currentPath below the top-level folder at topLevelPath (both
    /// relative to the sync folder's remote root): "/" when they name the same folder (one leading
    /// "/" of each is ignored), else topLevelPath unchanged.
    [[nodiscard]] static QString createRootPath(const QString &currentPath, const QString &topLevelPath)
    {
        const auto withoutLeadingSlash
            = [](const QString &path) { return path.startsWith(QLatin1Char('/')) ? path.mid(1) : path; };
        return withoutLeadingSlash(currentPath) == withoutLeadingSlash(topLevelPath) ? QStringLiteral("/")
                                                                                     : topLevelPath;
    }

    /// Both keys and the key checksums are known.
    [[nodiscard]] bool keysSet() const
    {
        return !keyForEncryption.isEmpty() && !keyForDecryption.isEmpty() && !keyChecksums.isEmpty();
    }

    QString path = QStringLiteral("/");
    QByteArray keyForEncryption;
    QByteArray keyForDecryption;
    QSet<QByteArray> keyChecksums;
    quint64 counter = 0;
};

} // namespace Qiv
