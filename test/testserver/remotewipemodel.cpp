/*
 * Answers the two remote-wipe endpoints from a set of ordered tokens and logs the tokens it
 * receives. The path is tested first, then the method, then the token, and only a request that
 * passes all three is logged.
 */
#include "remotewipemodel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace Qiv::Testing {

namespace {
ServerResponse json(int status, const QJsonObject &object)
{
    return ServerResponse(status, QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json");
}
} // namespace

// Both "/cloud" and "/cloud/" are stored as "/cloud/", so endpoint paths can be appended directly.
RemoteWipeModel::RemoteWipeModel(const QString &serverPath)
    : _serverPath(serverPath.endsWith(u'/') ? serverPath : serverPath + u'/')
{
}

std::optional<ServerResponse> RemoteWipeModel::answer(const ServerRequest &request)
{
    const bool isCheck = request.path == _serverPath + QStringLiteral("index.php/core/wipe/check");
    const bool isSuccess = request.path == _serverPath + QStringLiteral("index.php/core/wipe/success");
    if (!isCheck && !isSuccess)
        return std::nullopt;
    if (request.method != "POST")
        return json(405, {{QStringLiteral("error"), QStringLiteral("Only POST is allowed")}});

    // A form body: '+' stands for a space, and the value is percent-decoded.
    QByteArray body = request.payload().bytes();
    // This has to precede percent-decoding, so that an encoded plus survives: "a+b%2Bc" becomes "a
    // b+c".
    body.replace('+', ' ');
    const QUrlQuery form(QString::fromLatin1(body));
    if (!form.hasQueryItem(QStringLiteral("token")))
        return json(400, {{QStringLiteral("error"), QStringLiteral("No token given")}});
    const QString token = form.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);

    if (isCheck) {
        // A check leaves the order in place, so repeated checks get the same answer and are each
        // logged.
        checkedTokens.append(token);
        return json(200, {{QStringLiteral("wipe"), orderedWipes.contains(token)}});
    }
    succeededTokens.append(token);
    return json(200, {});
}

} // namespace Qiv::Testing
