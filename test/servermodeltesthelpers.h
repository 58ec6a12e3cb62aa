#pragma once

// Requests to the server model without sockets, and a reader of its multistatus replies.

#include "servermodel.h"

#include <QMap>
#include <QXmlStreamReader>

namespace TestHelpers {

/// One property of a multistatus reply: the status of its propstat and its value as XML-less text.
struct ListedProperty
{
    int status = 0;
    QString value;
};

/// A multistatus reply: href → property local name → property, and the hrefs in document order.
struct Multistatus
{
    QStringList hrefs;
    QMap<QString, QMap<QString, ListedProperty>> properties;

    [[nodiscard]] ListedProperty property(const QString &href, const QString &localName) const
    {
        return properties.value(href).value(localName);
    }
};

inline Multistatus parseMultistatus(const QByteArray &body)
{
    Multistatus result;
    QXmlStreamReader reader(body);
    QString href;
    QList<std::pair<QString, QString>> pending;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == u"href") {
            href = reader.readElementText();
            result.hrefs.append(href);
        } else if (reader.name() == u"prop") {
            pending.clear();
            while (reader.readNextStartElement()) {
                const QString name = reader.name().toString();
                pending.append({name, reader.readElementText(QXmlStreamReader::IncludeChildElements)});
            }
        } else if (reader.name() == u"status") {
            const int status = reader.readElementText().section(u' ', 1, 1).toInt();
            for (const auto &[name, value] : std::as_const(pending))
                result.properties[href].insert(name, {status, value});
            pending.clear();
        }
    }
    return result;
}

/// Builds requests to a server model, signed with the model's credentials unless told otherwise.
struct ModelClient
{
    explicit ModelClient(Qiv::Testing::ServerModel &model)
        : model(model)
    {
    }

    Qiv::Testing::ServerRequest request(const QByteArray &method, const QString &path, const QByteArray &body = {},
        const QList<Qiv::Testing::ServerRequest::Header> &headers = {}) const
    {
        Qiv::Testing::ServerRequest request;
        request.method = method;
        request.path = path;
        request.httpVersion = "HTTP/1.1";
        request.body = body;
        request.bodySize = body.size();
        request.headers = headers;
        if (signRequests) {
            const QString credentials = model.options().user + u':' + model.options().password;
            request.headers.append({"Authorization", "Basic " + credentials.toUtf8().toBase64()});
        }
        return request;
    }

    /// Sends a request for a path relative to the user's files.
    Qiv::Testing::ServerResponse dav(const QByteArray &method, const QString &relativePath, const QByteArray &body = {},
        const QList<Qiv::Testing::ServerRequest::Header> &headers = {}) const
    {
        return model.handle(request(method, model.davPath(relativePath), body, headers));
    }

    Qiv::Testing::ServerResponse send(const QByteArray &method, const QString &path, const QByteArray &body = {},
        const QList<Qiv::Testing::ServerRequest::Header> &headers = {}) const
    {
        return model.handle(request(method, path, body, headers));
    }

    /// A depth 1 listing of a folder.
    Multistatus list(const QString &relativePath, const QByteArray &body = {}) const
    {
        return parseMultistatus(dav("PROPFIND", relativePath, body, {{"Depth", "1"}}).body());
    }

    Qiv::Testing::ServerModel &model;
    bool signRequests = true;
};

} // namespace TestHelpers
