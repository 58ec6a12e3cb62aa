#pragma once

#include "network/abstractnetworkjob.h"
#include "result.h"

#include <QList>
#include <QVariantMap>

namespace Qiv {

/// Reads chosen WebDAV properties of one path with a depth-0 PROPFIND.
class PropfindJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    /// path is relative to the account's WebDAV root.
    PropfindJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void start() override;

    /// The property names to ask for: a bare name is a DAV: property, others are a namespace URI,
    /// a colon and the local name. Set before start().
    void setProperties(const QList<QByteArray> &properties);
    [[nodiscard]] QList<QByteArray> properties() const;

    /// Whether the reply named the path a collection: its "resourcetype", asked for and reported
    /// with success, holds a "collection" element. Valid in slots connected to result().
    [[nodiscard]] bool isCollection() const { return _isCollection; }

    /// Reads a multistatus reply as a stream: the properties of every prop element whose propstat
    /// reports success (or that stands in no propstat), keyed by local name, a later one replacing
    /// an earlier one. Values are the texts of the property elements (all their character data,
    /// tags removed: a folder's "resourcetype" is empty), except "tags" (a QStringList of the texts
    /// of all "tag" elements of the reply, in order) and "system-tags" (a QVariantList with one
    /// QVariantMap per "system-tag" element: "tag" holds its text, each attribute its value).
    /// isCollection, when given, tells whether the "resourcetype" taken holds a "collection"
    /// element. Fails with the parser's message, line and column on malformed XML or on a reply
    /// nested deeper than DavXml::maxReplyDepth.
    static Result<QVariantMap, QString> processPropfindReply(const QByteArray &xml, bool *isCollection = nullptr);

Q_SIGNALS:
    void result(const QVariantMap &values);
    void finishedWithError(QNetworkReply *reply);

private:
    bool finished() override;

    QList<QByteArray> _properties;
    bool _isCollection = false;
};

} // namespace Qiv
