#pragma once

// The server model of the test server, holding alice's WebDAV tree and OCS API, and an account on it.

#include "jobs/dav/davxml.h"
#include "modelserver.h"
#include "networkjobtesthelpers.h"

namespace TestHelpers {

inline QByteArray vuProperty(const char *localName)
{
    return Qiv::DavXml::propertyNamespaces().vu + ':' + localName;
}

inline QByteArray kuvProperty(const char *localName)
{
    return Qiv::DavXml::propertyNamespaces().kuv + ':' + localName;
}

/// The server model in the namespaces of the product, served on 127.0.0.1.
inline Qiv::Testing::ServerModel::Options davServerOptions()
{
    auto options = Qiv::Testing::ServerModel::defaultOptions();
    options.vuNamespace = Qiv::DavXml::propertyNamespaces().vu;
    options.kuvNamespace = Qiv::DavXml::propertyNamespaces().kuv;
    return options;
}

struct DavServer : Qiv::Testing::ModelServer
{
    static inline const QString davRoot = QStringLiteral("/remote.php/dav/files/alice");

    DavServer()
        : ModelServer(Qiv::Testing::TestServer::Scheme::Http, davServerOptions())
        , account(makeAccount(server.url()))
    {
    }

    /// The server path of a path relative to the WebDAV root.
    [[nodiscard]] static QString davPath(const QString &relativePath)
    {
        return davRoot + QLatin1Char('/') + relativePath;
    }

    Qiv::Testing::DavTree &tree = model.files();
    Qiv::Testing::OcsModel &ocs = model.ocs();
    Qiv::AccountPtr account;
};

} // namespace TestHelpers
