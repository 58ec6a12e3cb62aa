#pragma once

// A test server holding a model of alice's WebDAV tree and OCS API, and an account on it.

#include "davtree.h"
#include "jobs/dav/davxml.h"
#include "networkjobtesthelpers.h"
#include "ocsmodel.h"
#include "testserver.h"

namespace TestHelpers {

inline QByteArray vuProperty(const char *localName)
{
    return Qiv::DavXml::propertyNamespaces().vu + ':' + localName;
}

inline QByteArray kuvProperty(const char *localName)
{
    return Qiv::DavXml::propertyNamespaces().kuv + ':' + localName;
}

struct DavServer
{
    static inline const QString davRoot = QStringLiteral("/remote.php/dav/files/alice");

    DavServer()
    {
        listening = server.listen();
        tree.install(server.router());
        ocs.install(server.router());
        account = makeAccount(server.url());
    }

    /// The server path of a path relative to the WebDAV root.
    [[nodiscard]] static QString davPath(const QString &relativePath)
    {
        return davRoot + QLatin1Char('/') + relativePath;
    }

    Qiv::Testing::TestServer server;
    Qiv::Testing::DavTree tree {davRoot, Qiv::DavXml::propertyNamespaces().vu, Qiv::DavXml::propertyNamespaces().kuv};
    Qiv::Testing::OcsModel ocs;
    Qiv::AccountPtr account;
    bool listening = false;
};

} // namespace TestHelpers
