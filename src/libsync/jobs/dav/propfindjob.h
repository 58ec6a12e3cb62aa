#pragma once

#include "network/abstractnetworkjob.h"

#include <QList>
#include <QVariantMap>

class QDomDocument;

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

    /// The properties the server reports with success, keyed by local name. Values are texts,
    /// except "tags" (QStringList) and "system-tags" (QVariantList of QVariantMap).
    static QVariantMap processPropfindDomDocument(const QDomDocument &document);
    /// The texts of all "tag" elements, in document order.
    static QStringList processTagsInPropfindDomDocument(const QDomDocument &document);
    /// One map per "system-tag" element: "tag" holds its text, each attribute its value.
    static QVariantList processSystemTagsInPropfindDomDocument(const QDomDocument &document);

Q_SIGNALS:
    void result(const QVariantMap &values);
    void finishedWithError(QNetworkReply *reply);

private:
    bool finished() override;

    QList<QByteArray> _properties;
};

} // namespace Qiv
