#pragma once

#include "serverrequest.h"
#include "serverresponse.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace Qiv::Testing {

/// The server's remote-wipe endpoints below the server path, which need no login: a POST of the
/// form body "token=<app password>" to "index.php/core/wipe/check" answers {"wipe":true} for a
/// token whose wipe is ordered and {"wipe":false} for any other; a POST to
/// "index.php/core/wipe/success" answers {} and records the token. A request without a token gets
/// 400 with {"error": ...}.
class RemoteWipeModel
{
public:
    explicit RemoteWipeModel(const QString &serverPath = QStringLiteral("/"));

    /// The answer to a request for one of the two endpoints; none for other requests.
    [[nodiscard]] std::optional<ServerResponse> answer(const ServerRequest &request);

    /// The tokens (app passwords) whose wipe the server orders.
    QSet<QString> orderedWipes;
    /// The tokens of the checks and of the success notices, in the order they arrived.
    QStringList checkedTokens;
    QStringList succeededTokens;

private:
    QString _serverPath;
};

} // namespace Qiv::Testing
