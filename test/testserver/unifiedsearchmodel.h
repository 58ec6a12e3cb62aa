#pragma once

#include "ocsmodel.h"
#include "serverrequest.h"
#include "serverresponse.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace Qiv::Testing {

/// The server's unified search: GET "ocs/v2.php/search/providers" lists the providers ("id", "name",
/// "order"), GET "ocs/v2.php/search/providers/<id>/search" with "term" and "cursor" answers one page of
/// the provider's entries whose title contains the term (case-insensitively), starting after
/// "cursor" entries: "name", "isPaginated" (more entries follow), "cursor" (the entries given so
/// far) and "entries". Each page holds at most the provider's page size. Part of ServerModel.
class UnifiedSearchModel
{
public:
    struct Provider
    {
        QString id;
        QString name;
        int order = 0;
        int pageSize = 5;
        /// Entries as the server sends them ("title", "subline", "resourceUrl", "thumbnailUrl",
        /// "icon", "rounded").
        QList<QJsonObject> entries;
    };

    explicit UnifiedSearchModel(const QString &serverPath);

    [[nodiscard]] QList<Provider> &providers() { return _providers; }
    /// An entry with the title, a subline and the resource URL, no icon.
    static QJsonObject entry(const QString &title, const QString &resourceUrl);

    /// The answer to a request below the search API; none for other paths.
    [[nodiscard]] std::optional<ServerResponse> answer(const ServerRequest &request, const OcsModel &ocs) const;

private:
    QString _path;
    QList<Provider> _providers;
};

} // namespace Qiv::Testing
