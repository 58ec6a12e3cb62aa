#pragma once

// A server tree of many folders of one small file each, whose listings the test server answers at
// once, and what the client's listings did meanwhile: how many it sent, and the most listing jobs
// alive in the client whenever the server received one.
#include "jobs/dav/lscoljob.h"
#include "modelserver.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <algorithm>

namespace TestHelpers {

struct ManyFoldersTree
{
    /// Adds the folders to the server's files and follows its listing requests from now on.
    ManyFoldersTree(Qiv::Testing::ModelServer &server, int folders)
        : folderCount(folders)
    {
        for (int folder = 0; folder < folderCount; ++folder)
            server.model.files().addFile(file(folder), content(folder));
        QObject::connect(&server.server, &Qiv::Testing::TestServer::requestReceived, &context,
            [this](const Qiv::Testing::ServerRequest &request) {
                // A folder's listing; the check of an ETag asks for depth 0.
                if (request.method != "PROPFIND" || request.header("Depth") != "1")
                    return;
                ++listings;
                mostListingsAlive = std::max(mostListingsAlive, Qiv::LsColJob::aliveCount());
            });
    }

    /// The path of the folder's file, relative to the root of the tree.
    static QString file(int folder) { return QStringLiteral("folder%1/file.txt").arg(folder); }
    static QByteArray content(int folder) { return "content of folder " + QByteArray::number(folder); }

    /// The files that are not below the local folder (ending with "/") with their content.
    [[nodiscard]] QStringList missingBelow(const QString &localRoot) const
    {
        QStringList missing;
        for (int folder = 0; folder < folderCount; ++folder) {
            QFile local(localRoot + file(folder));
            if (!local.open(QIODevice::ReadOnly) || local.readAll() != content(folder))
                missing.append(file(folder));
        }
        return missing;
    }

    const int folderCount;
    /// Listings of folders the server received.
    int listings = 0;
    int mostListingsAlive = 0;
    QObject context;
};

} // namespace TestHelpers
