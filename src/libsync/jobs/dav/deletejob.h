#pragma once

#include "jobs/dav/simplefilejob.h"

#include <QMap>
#include <QUrl>

namespace Qiv {

/// Deletes one remote item with DELETE.
class DeleteJob : public SimpleFileJob
{
    Q_OBJECT
public:
    /// path is relative to the account's WebDAV root.
    DeleteJob(const AccountPtr &account, const QString &path, const QMap<QByteArray, QByteArray> &headers,
        QObject *parent = nullptr);
    DeleteJob(const AccountPtr &account, const QUrl &url, const QMap<QByteArray, QByteArray> &headers,
        QObject *parent = nullptr);

    void start() override;

    /// The token of an end-to-end-encrypted folder, sent as "e2e-token" when not empty.
    [[nodiscard]] QByteArray folderToken() const;
    void setFolderToken(const QByteArray &folderToken);

    /// Whether the server deletes the item for good instead of moving it into the trash bin.
    [[nodiscard]] bool skipTrashbin() const;
    void setSkipTrashbin(bool skipTrashbin);

private:
    QMap<QByteArray, QByteArray> _headers;
    QUrl _url;
    QByteArray _folderToken;
    bool _skipTrashbin = false;
};

} // namespace Qiv
