#pragma once

#include "ocsmodel.h"
#include "serverrequest.h"
#include "serverresponse.h"

#include <QList>
#include <QString>
#include <optional>

namespace Qiv::Testing {

/// The server's sharee search, GET "ocs/v2.php/apps/files_sharing/api/v1/sharees" with "search",
/// "itemType", "page", "perPage" and "lookup": the known recipients whose label or identifier
/// contains the search text (case-insensitively) under "data", grouped by kind ("users", "groups",
/// "emails", "remotes", "circles", "rooms"), those that equal it under "data" / "exact", and, only
/// when "lookup" is "true", the lookup server's recipients under "data" / "lookup". At most
/// "perPage" entries per group. Part of ServerModel.
class ShareeDirectory
{
public:
    struct Recipient
    {
        QString label;
        QString shareWith;
        /// The share type: 0 user, 1 group, 4 e-mail, 6 federated, 7 team, 10 conversation.
        int shareType = 0;
        QString additionalInfo;
        /// Found only by a search that asks the lookup server.
        bool onLookupServer = false;
    };

    ShareeDirectory(const QString &serverPath, const OcsModel &ocs);

    void addRecipient(const Recipient &recipient) { _recipients.append(recipient); }

    /// The answer to a request for the sharee search; none for other paths.
    [[nodiscard]] std::optional<ServerResponse> answer(const ServerRequest &request) const;

private:
    QString _path;
    const OcsModel &_ocs;
    QList<Recipient> _recipients;
};

} // namespace Qiv::Testing
