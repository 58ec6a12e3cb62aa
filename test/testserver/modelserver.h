#pragma once

#include "servermodel.h"
#include "testserver.h"

#include <QUrl>

namespace Qiv::Testing {

/// A ServerModel served by a TestServer on 127.0.0.1, listening from construction: the server of
/// tests that talk to the file server over real sockets in their own process.
struct ModelServer
{
    explicit ModelServer(TestServer::Scheme scheme = TestServer::Scheme::Http,
        const ServerModel::Options &options = ServerModel::defaultOptions());

    /// The URL of a server path.
    [[nodiscard]] QUrl url(const QString &path = QStringLiteral("/")) const { return server.url(path); }
    /// The URL of a path relative to the user's files.
    [[nodiscard]] QUrl davUrl(const QString &relativePath = {}) const
    {
        return server.url(model.davPath(relativePath));
    }

    TestServer server;
    ServerModel model;
    bool listening = false;
};

} // namespace Qiv::Testing
