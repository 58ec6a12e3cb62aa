#pragma once

// The server model of the test server, holding alice's WebDAV tree and OCS API, and an account on it.

#include "jobs/dav/davxml.h"
#include "modelserver.h"
#include "networkjobtesthelpers.h"

#include <QStringList>
#include <QXmlStreamReader>

namespace TestHelpers {

/// A WebDAV request body as a server reads it: its root element, and in order each property inside
/// its d:prop elements as "{namespace}name", followed by "=text" when it has text. Prefixes, spacing
/// and where the namespaces are declared make no difference.
struct DavRequestBody
{
    QString root;
    QStringList properties;
};

inline DavRequestBody parseDavRequestBody(const QByteArray &body)
{
    DavRequestBody parsed;
    QXmlStreamReader xml(body);
    const auto name
        = [&xml]() -> QString { return QLatin1Char('{') + xml.namespaceUri() + QLatin1Char('}') + xml.name(); };
    const QString prop = QStringLiteral("{DAV:}prop");
    bool inProp = false;
    while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
        if (xml.isStartElement() && parsed.root.isEmpty()) {
            parsed.root = name();
        } else if (xml.isStartElement() && inProp) {
            const QString property = name();
            const QString text = xml.readElementText();
            parsed.properties.append(text.isEmpty() ? property : property + QLatin1Char('=') + text);
        } else if (xml.isStartElement() || xml.isEndElement()) {
            inProp = xml.isStartElement() && name() == prop;
        }
    }
    if (xml.hasError())
        parsed.root = QStringLiteral("malformed XML: ") + xml.errorString();
    return parsed;
}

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
