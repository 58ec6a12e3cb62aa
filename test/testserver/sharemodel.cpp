/*
 * Keeps the shares of a test server in memory and answers the requests that list, create, change
 * and delete them. answer() routes by path and method to list(), create() or change(), which build
 * their answers with toJson() and reply(). Shares made by the user live in a map by id, received
 * ones in a separate list, and both draw their ids from one counter. Paths are normalised before
 * they are stored or compared, so equality of strings is enough to find a share. The capabilities
 * are read at each check, not copied, so a change to them affects the next request.
 */
#include "sharemodel.h"

#include <QDate>
#include <QJsonArray>
#include <QUrlQuery>

namespace Qiv::Testing {

namespace {
constexpr int typeLink = 3;
constexpr int typeEmail = 4;

// Splits at the slashes, drops the empty parts and joins the rest behind one leading slash:
// "Photos//2020/" becomes "/Photos/2020", and an empty path becomes "/".
QString normalisedPath(const QString &path)
{
    return QLatin1Char('/') + path.split(u'/', Qt::SkipEmptyParts).join(u'/');
}

/// The server's public address as the request reached it, such as "http://127.0.0.1:40123".
QString publicBase(const ServerRequest &request)
{
    return (request.encrypted ? QStringLiteral("https://") : QStringLiteral("http://"))
        + QString::fromUtf8(request.header("Host"));
}

// A missing key at any level yields an empty object rather than an error, so callers then read
// "enforced" as false and "days" as 0.
QJsonObject capability(const QJsonObject &capabilities, const QString &key)
{
    return capabilities.value(u"files_sharing").toObject().value(u"public").toObject().value(key).toObject();
}
} // namespace

// The files, capabilities and OCS model are kept as references, so they must outlive this object.
ShareModel::ShareModel(const QString &serverPath, const QString &user, const DavTree &files,
    const QJsonObject &capabilities, const OcsModel &ocs)
    : _apiPath(serverPath + QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/shares"))
    , _serverPath(serverPath)
    , _user(user)
    , _files(files)
    , _capabilities(capabilities)
    , _ocs(ocs)
{
}

// Overwrites any id the caller set and normalises the path, so the stored share can differ from
// the one passed in. A link without a token gets one derived from its id, such as "token5" for id
// 5, which keeps generated tokens distinct and predictable for tests.
int ShareModel::addShare(Share share)
{
    share.id = _nextId++;
    share.path = normalisedPath(share.path);
    if (share.shareType == typeLink && share.token.isEmpty())
        share.token = QStringLiteral("token%1").arg(share.id);
    _shares.insert(share.id, share);
    return share.id;
}

// The new share takes an id from the common counter but does not enter _shares, so a PUT or DELETE
// with that id is answered with 404.
void ShareModel::addReceivedShare(const QString &path, int permissions, const QString &owner)
{
    Share share;
    share.owner = owner;
    share.id = _nextId++;
    share.path = normalisedPath(path);
    share.shareWith = _user;
    share.permissions = permissions;
    _received.append(share);
}

bool ShareModel::removeReceivedShare(const QString &path)
{
    const QString removed = normalisedPath(path);
    // The slash added to the prefix limits the match to items below the path: removing "/Docs"
    // also removes "/Docs/a.txt" but keeps "/Docs2".
    return _received.removeIf([&removed](const Share &share) {
        return share.path == removed || share.path.startsWith(removed + u'/');
    }) > 0;
}

bool ShareModel::passwordsEnforced() const
{
    return capability(_capabilities, QStringLiteral("password")).value(u"enforced").toBool();
}

// Without enforcement every date is accepted, including an empty one that clears the expiry. With
// it, the last allowed day is today plus "days": with 7 days on 1 March, 8 March passes and 9
// March is refused.
QString ShareModel::refuseExpireDate(const QString &date) const
{
    const QJsonObject expiry = capability(_capabilities, QStringLiteral("expire_date"));
    if (!expiry.value(u"enforced").toBool())
        return {};
    if (date.isEmpty())
        return QStringLiteral("Expiration date is enforced");
    const int days = expiry.value(u"days").toInt();
    if (QDate::fromString(date, QStringLiteral("yyyy-MM-dd")) > QDate::currentDate().addDays(days))
        return QStringLiteral("Cannot set expiration date more than %1 days in the future").arg(days);
    return {};
}

// Uses one code for both the OCS status and the HTTP status, and encodes the envelope as JSON
// whatever the request asked for.
ServerResponse ShareModel::reply(int statusCode, const QString &message, const QJsonValue &data) const
{
    const int httpStatus = statusCode == 200 ? 200 : statusCode;
    return ServerResponse(
        httpStatus, _ocs.jsonEnvelope({statusCode, message, data, httpStatus, {}}), "application/json; charset=utf-8");
}

// Builds the JSON form of one share. The host is passed in because a link's URL depends on the
// address through which the request came. The owner falls back to the server's user, and a missing
// expiry date becomes null, while a set one gets a midnight time appended.
QJsonObject ShareModel::toJson(const Share &share, const QString &host) const
{
    const QString owner = share.owner.isEmpty() ? _user : share.owner;
    QJsonObject json {
        {QStringLiteral("id"), QString::number(share.id)},
        {QStringLiteral("share_type"), share.shareType},
        {QStringLiteral("uid_owner"), owner},
        {QStringLiteral("displayname_owner"), owner},
        {QStringLiteral("uid_file_owner"), owner},
        {QStringLiteral("permissions"), share.permissions},
        {QStringLiteral("path"), share.path},
        {QStringLiteral("file_target"), share.path},
        {QStringLiteral("note"), share.note},
        {QStringLiteral("label"), share.label},
        {QStringLiteral("hide_download"), share.hideDownload ? 1 : 0},
        {QStringLiteral("expiration"),
            share.expireDate.isEmpty() ? QJsonValue() : QJsonValue(share.expireDate + QStringLiteral(" 00:00:00"))},
    };
    if (share.shareType == typeLink) {
        json.insert(QStringLiteral("token"), share.token);
        json.insert(QStringLiteral("name"), share.name);
        json.insert(QStringLiteral("url"), QString(host + _serverPath + QStringLiteral("index.php/s/") + share.token));
        // A link's "share_with" holds the hashed password when it has one.
        json.insert(QStringLiteral("share_with"),
            share.password.isEmpty() ? QJsonValue() : QJsonValue(QStringLiteral("hashed")));
    } else {
        // For other share types "share_with" names the recipient, so the password has a field of
        // its own. As with links, only a placeholder is sent, never the stored password.
        json.insert(QStringLiteral("share_with"), share.shareWith);
        json.insert(QStringLiteral("share_with_displayname"),
            share.shareWithDisplayName.isEmpty() ? share.shareWith : share.shareWithDisplayName);
        json.insert(QStringLiteral("password"), share.password.isEmpty() ? QString() : QStringLiteral("hashed"));
    }
    return json;
}

std::optional<ServerResponse> ShareModel::answer(const ServerRequest &request)
{
    // Comparing with the slash included keeps a sibling path such as ".../shares2" from being
    // claimed here.
    if (request.path != _apiPath && !request.path.startsWith(_apiPath + QLatin1Char('/')))
        return std::nullopt;
    if (request.header("OCS-APIREQUEST") != "true")
        return _ocs.failure(request, 401, 997, QStringLiteral("CSRF check failed"));
    if (request.path == _apiPath) {
        if (request.method == "GET")
            return list(request);
        if (request.method == "POST")
            return create(request);
        return reply(405, QStringLiteral("Method not allowed"), QJsonArray());
    }
    bool isNumber = false;
    // Skips the API path and its slash, so ".../shares/12" gives 12. A trailing part as in "12/x",
    // or nothing after the slash, fails the conversion and ends in the same 404 as an unknown id.
    const int id = request.path.mid(_apiPath.size() + 1).toInt(&isNumber);
    if (!isNumber || !_shares.contains(id))
        return reply(404, QStringLiteral("Wrong share ID, share doesn't exist"), QJsonArray());
    if (request.method == "DELETE") {
        _shares.remove(id);
        return reply(200, QStringLiteral("OK"), QJsonArray());
    }
    if (request.method == "PUT")
        return change(request, id);
    return reply(405, QStringLiteral("Method not allowed"), QJsonArray());
}

ServerResponse ShareModel::list(const ServerRequest &request)
{
    const QString path = normalisedPath(request.query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded));
    // Stored paths begin with a slash but the file tree is asked without it, hence mid(1). An
    // unknown file is refused before any share is looked at.
    if (!_files.contains(path.mid(1)))
        return reply(404, QStringLiteral("Wrong path, file/folder doesn't exist"), QJsonArray());
    const QString host = publicBase(request);
    const bool received = request.query.queryItemValue(QStringLiteral("shared_with_me")) == u"true";
    QJsonArray data;
    // The two arms have different value categories, so the loop runs over a temporary list that
    // lives until it ends. Only shares of exactly this path are listed, not those of items below
    // it.
    for (const Share &share : received ? _received : _shares.values()) {
        if (share.path == path)
            data.append(toJson(share, host));
    }
    // Only the user's own shares answer an empty result with 404; an empty "shared_with_me"
    // listing is a success with an empty array.
    if (data.isEmpty() && !received)
        return reply(404, QStringLiteral("No shares for this path"), data);
    return reply(200, QStringLiteral("OK"), data);
}

ServerResponse ShareModel::create(const ServerRequest &request)
{
    // The parameters come from the form-encoded body, not from the query of the URL. A missing
    // field reads as an empty string, which the checks below rely on.
    const QUrlQuery form(QString::fromUtf8(request.body));
    const auto value
        = [&form](const char *name) { return form.queryItemValue(QLatin1String(name), QUrl::FullyDecoded); };
    Share share;
    share.path = normalisedPath(value("path"));
    if (!_files.contains(share.path.mid(1)))
        return reply(404, QStringLiteral("Wrong path, file/folder doesn't exist"), QJsonArray());
    bool isNumber = false;
    share.shareType = value("shareType").toInt(&isNumber);
    if (!isNumber)
        return reply(400, QStringLiteral("Unknown share type"), QJsonArray());
    share.shareWith = value("shareWith");
    share.password = value("password");
    share.name = value("name");
    const QString permissions = value("permissions");
    // Only an absent or empty value selects the default: 1 for a link, 31 for any other type.
    share.permissions = permissions.isEmpty() ? (share.shareType == typeLink ? 1 : 31) : permissions.toInt();
    if (share.shareType != typeLink && share.shareWith.isEmpty())
        return reply(404, QStringLiteral("Please specify a valid user"), QJsonArray());
    // The password rule covers links and e-mail shares only. It is checked before addShare(), so a
    // refused request uses up no id.
    if ((share.shareType == typeLink || share.shareType == typeEmail) && share.password.isEmpty()
        && passwordsEnforced())
        return reply(403, QStringLiteral("Password needed for link and mail shares"), QJsonArray());
    const int id = addShare(share);
    // addShare() works on its own copy, so the id and the generated token exist only in the stored
    // share. The answer must be built from that one, not from the local variable.
    return reply(200, QStringLiteral("OK"), toJson(_shares.value(id), publicBase(request)));
}

ServerResponse ShareModel::change(const ServerRequest &request, int id)
{
    const QUrlQuery form(QString::fromUtf8(request.body));
    // All changes go to a copy that is stored only after the last parameter was accepted. If the
    // second of two parameters is refused, the first has no effect either.
    Share share = _shares.value(id);
    const auto items = form.queryItems(QUrl::FullyDecoded);
    if (items.isEmpty())
        return reply(400, QStringLiteral("Wrong or no update parameter given"), QJsonArray());
    for (const auto &[name, value] : items) {
        if (name == u"permissions") {
            share.permissions = value.toInt();
        } else if (name == u"password") {
            // An empty password would remove the protection, so it is refused where passwords are
            // enforced. Other share types may still clear theirs.
            if (value.isEmpty() && passwordsEnforced() && (share.shareType == typeLink || share.shareType == typeEmail))
                return reply(400, QStringLiteral("Passwords are enforced for link and mail shares"), QJsonArray());
            share.password = value;
        } else if (name == u"note") {
            share.note = value;
        } else if (name == u"name") {
            share.name = value;
        } else if (name == u"label") {
            share.label = value;
        } else if (name == u"expireDate") {
            if (const QString refusal = refuseExpireDate(value); !refusal.isEmpty())
                return reply(400, refusal, QJsonArray());
            share.expireDate = value;
        } else if (name == u"hideDownload") {
            share.hideDownload = value == u"true";
        } else if (name == u"publicUpload") {
            // Touches only the bit with value 4 and keeps the others: "true" turns 1 into 5,
            // anything else turns 31 into 27. Parameters apply in form order, so a later
            // "permissions" replaces this result.
            share.permissions = value == u"true" ? share.permissions | 4 : share.permissions & ~4;
        } else {
            return reply(400, QStringLiteral("Wrong update parameter %1").arg(name), QJsonArray());
        }
    }
    _shares.insert(id, share);
    return reply(200, QStringLiteral("OK"), toJson(share, publicBase(request)));
}

} // namespace Qiv::Testing
