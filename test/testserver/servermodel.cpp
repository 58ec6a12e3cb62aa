/*
 * Plays a whole file server in memory for tests: it turns one request into one response, without
 * sockets. A request enters at handle(), which runs scripted hooks, lets a fault take over or
 * alter the answer, and otherwise passes it to dispatch(). There the path and the login decide
 * which sub-model answers, so the order of the checks is part of the behaviour. The sub-models
 * share one file tree, one capability document and one table of OCS endpoints, and setters publish
 * their changes into that table at once. Finished uploads of both chunking protocols, and direct
 * uploads that ask for it, meet in completeUpload(), which stores them now or as a job.
 */
#include "servermodel.h"

#include "daverror.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <functional>

namespace Qiv::Testing {

namespace {
// Gives the path exactly one form, so that others can append "remote.php/..." directly: "/cloud"
// becomes "/cloud/", while "/" stays as it is. An empty path becomes "/".
QString serverFolder(const QString &path)
{
    return path.endsWith(u'/') ? path : path + u'/';
}

WebDavHandler::Options handlerOptions(const ServerModel::Options &options)
{
    WebDavHandler::Options handler;
    handler.user = options.user;
    handler.userDisplayName = options.displayName;
    handler.vuNamespace = options.vuNamespace;
    handler.kuvNamespace = options.kuvNamespace;
    return handler;
}

// The document a new server starts with. Other code relies on two of its values: install() reads
// "preferredUploadType" to choose the hash for incoming chunks, and the ETag "editors-1" stands
// for an empty editor list, as addDirectEditor() counts on from there. "activity" and
// "notifications" are absent until they are enabled.
QJsonObject defaultCapabilities()
{
    return QJsonObject {
        {QStringLiteral("core"),
            QJsonObject {{QStringLiteral("pollinterval"), 60},
                {QStringLiteral("webdav-root"), QStringLiteral("remote.php/webdav")}}},
        {QStringLiteral("dav"),
            QJsonObject {{QStringLiteral("chunking"), QStringLiteral("1.0")},
                {QStringLiteral("bulkupload"), QStringLiteral("1.0")}}},
        {QStringLiteral("checksums"),
            QJsonObject {{QStringLiteral("supportedTypes"),
                             QJsonArray {QStringLiteral("SHA1"), QStringLiteral("MD5"), QStringLiteral("ADLER32")}},
                {QStringLiteral("preferredUploadType"), QStringLiteral("SHA1")}}},
        {QStringLiteral("files"),
            QJsonObject {{QStringLiteral("locking"), QStringLiteral("1.0")},
                {QStringLiteral("directEditing"),
                    QJsonObject {{QStringLiteral("url"), QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing")},
                        {QStringLiteral("etag"), QStringLiteral("editors-1")}}},
                {QStringLiteral("api-feature-lock-type"), QStringLiteral("1.0")},
                {QStringLiteral("bigfilechunking"), true},
                {QStringLiteral("blacklisted_files"), QJsonArray {QStringLiteral(".htaccess")}},
                {QStringLiteral("undelete"), true}}},
        {QStringLiteral("files_sharing"),
            QJsonObject {{QStringLiteral("api_enabled"), true},
                {QStringLiteral("public"), QJsonObject {{QStringLiteral("enabled"), true}}}}},
    };
}

/// Sets (or, for an undefined value, removes) the value at the key path below the object.
void setPath(QJsonObject &object, QStringList keys, const QJsonValue &value)
{
    // The list must hold at least one key, as takeFirst() needs an element. It is taken by value,
    // so each level of the recursion can shorten its own copy.
    const QString key = keys.takeFirst();
    if (keys.isEmpty()) {
        if (value.isUndefined())
            object.remove(key);
        else
            object.insert(key, value);
        return;
    }
    // A missing key, or one whose value is not an object, yields an empty object here. Setting
    // "core/status/version" therefore creates "status" on the way.
    QJsonObject child = object.value(key).toObject();
    setPath(child, keys, value);
    // QJsonObject hands out values, not references, so the changed child has to be written back at
    // each level or the change would be lost.
    object.insert(key, child);
}

bool patternMatches(const QString &pattern, const QString &path)
{
    if (pattern.endsWith(u'*'))
        return path.startsWith(QStringView(pattern).chopped(1));
    return path == pattern;
}
} // namespace

ServerModel::Options ServerModel::defaultOptions()
{
    Options options;
    options.spool.directory = QDir::tempPath();
    return options;
}

// Members are initialised in the order in which the class declares them, not in the order of this
// list. _files must stay declared before _filesHandler, and _files, _ocs and _capabilities before
// _shareApi, because the later members receive the earlier ones. The callbacks capture this, which
// is one reason why the class can't be copied.
ServerModel::ServerModel(const Options &options, std::unique_ptr<ContentStore> fileStore)
    : _options(options)
    , _serverPath(serverFolder(options.serverPath))
    , _files(std::move(fileStore))
    , _filesHandler(
          _files, _serverPath + QStringLiteral("remote.php/dav/files/") + options.user, handlerOptions(options))
    , _jobs(_serverPath + QStringLiteral("remote.php/dav/jobs/") + options.user)
    , _uploadsV1(options.spool,
          [this](const QString &path, const Payload &content, const ServerRequest &conditions,
              const QString &ifResource) { return completeUpload(path, content, conditions, ifResource); })
    , _uploadsV2(_serverPath + QStringLiteral("remote.php/dav/uploads/") + options.user, handlerOptions(options),
          _filesHandler, options.spool,
          [this](const QString &path, const Payload &content, const ServerRequest &conditions,
              const QString &ifResource) { return completeUpload(path, content, conditions, ifResource); })
    , _bulk(_serverPath + QStringLiteral("remote.php/dav/bulk"), _filesHandler)
    , _e2ee(_serverPath, options.user)
    , _probes(_serverPath)
    , _loginFlow(_serverPath, options.user)
    , _remoteWipe(_serverPath)
    , _services(_serverPath)
    , _tray(_serverPath)
    , _activities(_serverPath)
    , _notifications(_serverPath)
    , _capabilities(defaultCapabilities())
    , _shareApi(_serverPath, options.user, _files, _capabilities, _ocs)
    , _sharees(_serverPath, _ocs)
    , _search(_serverPath)
{
    // Looks at an upload to the user's files before it is stored. A chunk of the first protocol
    // has to be recognised first, or with background uploads on it would be stored as a complete
    // file.
    _filesHandler.setPutInterceptor([this](const ServerRequest &request, const QString &path) {
        if (auto chunk = _uploadsV1.put(request, path))
            return chunk;
        if (isAsync(request))
            return std::optional(completeUpload(path, request.payload(), request, QString()));
        // Empty means that neither case applies and the interceptor has no answer of its own.
        return std::optional<ServerResponse>();
    });
    // Also publishes the capabilities for the first time, because setServerVersion() ends in
    // setCapability(). Until then the OCS table has no capabilities reply.
    setServerVersion(QStringLiteral("28.0.3.2"));
    setTermsOfServiceSigned(true);
    setNavigationApps(QJsonArray {QJsonObject {{QStringLiteral("id"), QStringLiteral("files")},
        {QStringLiteral("name"), QStringLiteral("Files")}, {QStringLiteral("href"), QStringLiteral("/apps/files/")},
        {QStringLiteral("icon"), QStringLiteral("/apps/files/img/app.svg")}}});
    publishDirectEditors();
    // Opening a file in a web editor answers the page to show.
    _ocs.setEndpoint(_serverPath + QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing/open"),
        {200, QStringLiteral("OK"),
            QJsonObject {{QStringLiteral("url"), QStringLiteral("https://editor.invalid/edit")}}, 200, {}});
}

// The ETag is derived from the number of editors: the first one added changes it from "editors-1"
// to "editors-2". The list is published before the ETag, so the capabilities never announce a list
// that isn't there yet.
void ServerModel::addDirectEditor(const QString &id, const QString &name, const QString &mimeType)
{
    _directEditors.insert(id,
        QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("name"), name},
            {QStringLiteral("mimetypes"), QJsonArray {mimeType}}, {QStringLiteral("optionalMimetypes"), QJsonArray()}});
    publishDirectEditors();
    setCapability(
        QStringLiteral("files/directEditing/etag"), QStringLiteral("editors-%1").arg(_directEditors.size() + 1));
}

// The reply is built from _directEditors as it is now, so this has to run again after each change
// to that object.
void ServerModel::publishDirectEditors()
{
    _ocs.setEndpoint(_serverPath + QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing"),
        {200, QStringLiteral("OK"),
            QJsonObject {{QStringLiteral("editors"), _directEditors}, {QStringLiteral("creators"), QJsonObject()}}, 200,
            {}});
}

void ServerModel::setTermsOfServiceSigned(bool hasSigned)
{
    _ocs.setEndpoint(_serverPath + QStringLiteral("ocs/v2.php/apps/terms_of_service/terms"),
        {200, QStringLiteral("OK"), QJsonObject {{QStringLiteral("hasSigned"), hasSigned}}, 200, {}});
}

void ServerModel::setTags(const QString &path, const QStringList &tags, const QStringList &systemTags)
{
    const auto elements = [](const QStringList &texts, const char *name) {
        QByteArray xml;
        // The property value is a piece of XML with one element per tag. Escaping keeps a tag text
        // that contains an ampersand or an angle bracket from breaking the surrounding document.
        // An empty list gives an empty value.
        for (const QString &text : texts)
            xml += "<kuv:" + QByteArray(name) + '>' + text.toHtmlEscaped().toUtf8() + "</kuv:" + name + '>';
        return xml;
    };
    // A property is named by its namespace, a colon and the local name. The namespace is the one
    // that handlerOptions() gives to the WebDAV handlers.
    _files.setProperty(path, _options.kuvNamespace + ":tags", elements(tags, "tag"));
    _files.setProperty(path, _options.kuvNamespace + ":system-tags", elements(systemTags, "system-tag"));
}

void ServerModel::setNavigationApps(const QJsonArray &apps)
{
    // Hashes the compact JSON, so equal lists get equal ETags, and a changed order of the apps
    // gives a new one. The quotation marks belong to the value, as HTTP requires for an entity
    // tag.
    const QByteArray etag = '"'
        + QCryptographicHash::hash(QJsonDocument(apps).toJson(QJsonDocument::Compact), QCryptographicHash::Sha1).toHex()
        + '"';
    _ocs.setEndpoint(
        _serverPath + QStringLiteral("ocs/v2.php/core/navigation/apps"), {200, QStringLiteral("OK"), apps, 200, etag});
}

void ServerModel::setActivitiesEnabled(bool enabled)
{
    // An undefined value makes setPath() remove the key, so a client finds no "activity" entry at
    // all rather than an empty one. Both branches are wrapped in QJsonValue because the
    // conditional operator needs a common type.
    setCapability(QStringLiteral("activity"),
        enabled ? QJsonValue(QJsonObject {{QStringLiteral("apiv2"),
            QJsonArray {QStringLiteral("filters"), QStringLiteral("previews"), QStringLiteral("rich-strings")}}})
                : QJsonValue(QJsonValue::Undefined));
}

void ServerModel::setNotificationsEnabled(bool enabled)
{
    setCapability(QStringLiteral("notifications"),
        enabled ? QJsonValue(QJsonObject {{QStringLiteral("ocs-endpoints"),
            QJsonArray {QStringLiteral("list"), QStringLiteral("get"), QStringLiteral("delete")}}})
                : QJsonValue(QJsonValue::Undefined));
}

void ServerModel::setProxyCredentials(const QString &user, const QString &password)
{
    _proxyUser = user;
    _proxyPassword = password;
}

ServerModel::~ServerModel() = default;

// The router keeps callbacks that point to this model, so the model has to outlive its use by the
// router. The handler wraps each answer in an optional that is never empty, since handle() has a
// response even for unknown paths.
void ServerModel::install(Router &router)
{
    router.onAny([this](const ServerRequest &request) { return std::optional(handle(request)); });
    // Chunks are hashed on their way in with the type that clients are asked to send.
    router.setBodyTarget([this](const ServerRequest &head) {
        // Read again for each request, so a test that changes the capability also changes the
        // hash. Without the capability the type is empty.
        const QByteArray checksumType = _capabilities.value(QStringLiteral("checksums"))
                                            .toObject()
                                            .value(QStringLiteral("preferredUploadType"))
                                            .toString()
                                            .toLatin1();
        // Chunks of the first protocol are sent to paths among the user's files, so only such
        // paths are offered to it. If it names no file to write to, the second protocol decides.
        if (const auto path = _filesHandler.relativePathOf(head.path)) {
            if (auto place = _uploadsV1.bodyTarget(head, *path, checksumType); place.file)
                return place;
        }
        return _uploadsV2.bodyTarget(head, checksumType);
    });
}

QString ServerModel::davPath(const QString &relativePath) const
{
    // Splitting and joining removes leading, trailing and doubled slashes: "/A//b/" becomes "A/b".
    return _filesHandler.serverPathOf(relativePath.split(u'/', Qt::SkipEmptyParts).join(u'/'));
}

// The key path needs at least one part that isn't empty, because setPath() takes the first key
// unconditionally. Changes have to go through here, as clients are served the published reply and
// not _capabilities itself.
void ServerModel::setCapability(const QString &keyPath, const QJsonValue &value)
{
    setPath(_capabilities, keyPath.split(u'/', Qt::SkipEmptyParts), value);
    publishCapabilities();
}

void ServerModel::setServerVersion(const QString &version)
{
    _probes.status.insert(QStringLiteral("version"), version);
    _probes.status.insert(QStringLiteral("versionstring"), version.section(u'.', 0, 2));
    setCapability(QStringLiteral("core/status/version"), version);
}

void ServerModel::publishCapabilities()
{
    const QStringList parts = _probes.status.value(QStringLiteral("version")).toString().split(u'.');
    // Missing or non-numeric parts count as 0, so "28.1" is published as major 28, minor 1, micro
    // 0.
    const QJsonObject version {
        {QStringLiteral("major"), parts.value(0).toInt()},
        {QStringLiteral("minor"), parts.value(1).toInt()},
        {QStringLiteral("micro"), parts.value(2).toInt()},
        {QStringLiteral("string"), _probes.status.value(QStringLiteral("versionstring"))},
    };
    const QJsonObject data {{QStringLiteral("version"), version}, {QStringLiteral("capabilities"), _capabilities}};
    // The two versions of the OCS API differ in the status code inside the reply, 100 or 200 for
    // success. The HTTP status is 200 for both.
    for (const auto &[api, success] : {std::pair {QStringLiteral("v1"), 100}, std::pair {QStringLiteral("v2"), 200}}) {
        const QString base = _serverPath + QStringLiteral("ocs/") + api + QStringLiteral(".php/");
        _ocs.setEndpoint(base + QStringLiteral("cloud/capabilities"), {success, QStringLiteral("OK"), data, 200, {}});
        _ocs.setEndpoint(
            base + QStringLiteral("core/apppassword"), {success, QStringLiteral("OK"), QJsonArray(), 200, {}});
    }
}

// Compares the path with both API versions and returns nothing for any other path, so that
// dispatch() can go on to the next model.
std::optional<ServerResponse> ServerModel::answerCurrentUser(const ServerRequest &request) const
{
    for (const auto &[api, success] : {std::pair {QStringLiteral("v1"), 100}, std::pair {QStringLiteral("v2"), 200}}) {
        if (request.path != _serverPath + QStringLiteral("ocs/") + api + QStringLiteral(".php/cloud/user"))
            continue;
        // Made at every request, so that the quota follows the files.
        const QJsonObject user {
            {QStringLiteral("id"), _options.user},
            {QStringLiteral("display-name"), _options.displayName},
            {QStringLiteral("quota"),
                QJsonObject {{QStringLiteral("quota"), _files.availableBytes(_files.root())},
                    {QStringLiteral("used"), _files.root().size}}},
        };
        return _ocs.reply(request, {success, QStringLiteral("OK"), user, 200, {}});
    }
    return std::nullopt;
}

void ServerModel::addFault(const QByteArray &method, const QString &pathPattern, const Fault &fault, int times)
{
    // Appended at the end; handle() searches from the end, which gives later faults precedence.
    _faults.append({method, pathPattern, times, fault, {}});
}

void ServerModel::onRequest(const QByteArray &method, const QString &pathPattern, Hook hook, int times)
{
    _beforeHooks.append({method, pathPattern, times, std::nullopt, std::move(hook)});
}

void ServerModel::afterRequest(const QByteArray &method, const QString &pathPattern, Hook hook, int times)
{
    _afterHooks.append({method, pathPattern, times, std::nullopt, std::move(hook)});
}

void ServerModel::clearFaults()
{
    _faults.clear();
    _beforeHooks.clear();
    _afterHooks.clear();
}

// A count of 0 marks a used-up rule, which stays in its list but no longer matches. A negative
// count is never reduced and so never runs out.
bool ServerModel::Rule::matches(const ServerRequest &request) const
{
    return remainingUses != 0 && (method.isEmpty() || method == request.method)
        && patternMatches(pattern, request.path);
}

// Runs all matching hooks in the order they were added, unlike faults, of which only one applies.
// Uses are counted before the first hook runs, so a hook for one request that itself calls
// handle() isn't triggered again. Rules that a hook adds to this list take effect at the next run.
void ServerModel::runHooks(QList<Rule> &rules, const ServerRequest &request)
{
    // A hook may add rules: run the matching ones from a copy.
    QList<Hook> due;
    for (auto &rule : rules) {
        if (!rule.matches(request))
            continue;
        if (rule.remainingUses > 0)
            --rule.remainingUses;
        due.append(rule.hook);
    }
    for (const auto &hook : std::as_const(due))
        hook(request);
}

ServerResponse ServerModel::handle(const ServerRequest &request)
{
    runHooks(_beforeHooks, request);
    std::optional<Fault> fault;
    // Only the fault that is chosen loses a use. With a permanent fault A and a later fault B for
    // one request, the first match gets B and the following ones get A, whose count was never
    // touched.
    for (auto it = _faults.rbegin(); it != _faults.rend(); ++it) {
        if (!it->matches(request))
            continue;
        if (it->remainingUses > 0)
            --it->remainingUses;
        fault = it->fault;
        break;
    }
    // The fault receives dispatch() as a callable, so the model does its work only if the fault
    // calls it. A fault can thus replace the answer without any change to the tree.
    ServerResponse response
        = fault ? fault->apply(request, [this, &request] { return dispatch(request); }) : dispatch(request);
    // Added only where no Date is set, so a date chosen by a fault or a sub-model is kept.
    if (response.header("Date").isNull())
        response.withHeader("Date", httpDate(QDateTime::currentSecsSinceEpoch()));
    runHooks(_afterHooks, request);
    // Decided by method, path and final status alone. Writes below "remote.php/" outside the
    // user's files, such as creating an upload folder, therefore notify the listeners too, and so
    // does a 2xx that a fault made up. Listeners run after the after-hooks and see their changes.
    static const QList<QByteArray> writes {"PUT", "MKCOL", "DELETE", "MOVE", "COPY", "PROPPATCH"};
    if (writes.contains(request.method) && response.status() >= 200 && response.status() < 300
        && request.path.startsWith(_serverPath + QStringLiteral("remote.php/"))) {
        for (const auto &listener : std::as_const(_filesChangedListeners))
            listener();
    }
    return response;
}

bool ServerModel::isAsync(const ServerRequest &request) const
{
    return _alwaysAsync || request.header("VU-LazyOps") == "true";
}

bool ServerModel::isAuthorised(const ServerRequest &request) const
{
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Basic "))
        return false;
    const QByteArray credentials = QByteArray::fromBase64(authorization.mid(6).trimmed());
    // Splits at the first colon, so a password may contain colons: "alice:a:b" is the user "alice"
    // with the password "a:b". Without a colon the login is refused.
    const auto colon = credentials.indexOf(':');
    return colon >= 0
        && acceptsLogin(QString::fromUtf8(credentials.left(colon)), QString::fromUtf8(credentials.mid(colon + 1)));
}

bool ServerModel::acceptsLogin(const QString &user, const QString &password) const
{
    return user == _options.user && (password == _options.password || _loginFlow.issued(password));
}

// The common end of chunked uploads and of direct uploads in the background. Both branches store
// through storeUpload() with the same conditions, so they differ only in when the result is known
// and how it is reported: in this response, or in the job's outcome.
ServerResponse ServerModel::completeUpload(
    const QString &path, const Payload &content, const ServerRequest &conditions, const QString &ifResource)
{
    if (!isAsync(conditions))
        return _filesHandler.uploadResponse(_filesHandler.storeUpload(path, content, conditions, ifResource));
    // The path, content and conditions are captured by value, because the references passed in
    // need not outlive this call. The conditions are checked when the job stores the file, against
    // the tree as it is then.
    return _jobs.start([this, path, content, conditions, ifResource] {
        const auto stored = _filesHandler.storeUpload(path, content, conditions, ifResource);
        AsyncJobs::Outcome outcome;
        outcome.succeeded = stored.succeeded();
        outcome.errorCode = stored.succeeded() ? 0 : stored.status;
        outcome.errorMessage = stored.message;
        // The file is a pointer that may be null, so the id and ETag are filled in only when there
        // is an item to describe.
        if (stored.file) {
            outcome.fileId = _files.remoteId(*stored.file);
            outcome.etag = stored.file->etag;
        }
        return outcome;
    });
}

// Keeps the flag in the file tree in step with the encryption API, as
// refuseUnlockedEncryptedWrite() reads it from the tree. It acts only after a reply with status
// 200; PUT sets the flag and any other method clears it.
void ServerModel::mirrorEncryptionFlag(const ServerRequest &request, const ServerResponse &response)
{
    const QString flagPrefix = QStringLiteral("/encrypted/");
    const qsizetype at = request.path.lastIndexOf(flagPrefix);
    if (response.status() != 200 || at < 0)
        return;
    // For a path that ends in "/encrypted/42", the text "42" goes through folderKey() and the
    // result is read as a number.
    const qint64 fileId = E2eeModel::folderKey(request.path.mid(at + flagPrefix.size()).toUtf8()).toLongLong();
    // Searches depth first from the root, because the API names folders by id while the tree is
    // changed by path. It is a std::function so that the lambda can call itself. An unknown id
    // changes nothing.
    const std::function<DavItem *(DavItem &)> findById = [&](DavItem &item) -> DavItem * {
        if (item.fileId == fileId)
            return &item;
        for (auto &child : item.children) {
            if (auto found = findById(*child.second))
                return found;
        }
        return nullptr;
    };
    if (DavItem *folder = findById(_files.root()))
        _files.setEncrypted(folder->path(), request.method == "PUT");
}

std::optional<ServerResponse> ServerModel::refuseUnlockedEncryptedWrite(const ServerRequest &request)
{
    static const QList<QByteArray> writes {"PUT", "MKCOL", "DELETE", "MOVE", "COPY"};
    if (!writes.contains(request.method))
        return std::nullopt;
    QStringList paths {request.path};
    // A move or copy also changes the folder it writes to, so both ends are checked. This covers a
    // second-protocol upload that is moved from its upload folder to an encrypted one.
    if (request.method == "MOVE" || request.method == "COPY")
        paths.append(WebDavHandler::destinationPath(request.header("Destination")));
    for (const QString &serverPath : std::as_const(paths)) {
        const auto relative = _filesHandler.relativePathOf(serverPath);
        // Paths outside the user's files, and the root itself, have no parent folder to check
        // here.
        if (!relative || relative->isEmpty())
            continue;
        const qsizetype slash = relative->lastIndexOf(QLatin1Char('/'));
        // Looks at the direct parent only: "A/B/c.txt" is checked against "A/B", and "c.txt"
        // against the root. A parent that doesn't exist is passed over, and the request goes on to
        // the handlers.
        const DavItem *folder = _files.find(slash < 0 ? QString() : relative->left(slash));
        if (!folder || !folder->isEncrypted)
            continue;
        const QByteArray token = _e2ee.folders().value(QByteArray::number(folder->fileId)).lockToken;
        // The empty token is tested first. For an unlocked folder it would otherwise equal the
        // header of a request that sends none, and the write would go through.
        if (token.isEmpty() || request.header("e2e-token") != token)
            return davError(
                403, exceptionName(403), QStringLiteral("The encrypted folder is not locked with this token"));
    }
    return std::nullopt;
}

// Takes the first sub-model that has an answer; an empty optional means the request isn't its own.
// Moving a block can change which model answers a path, or whether the path needs a login.
ServerResponse ServerModel::dispatch(const ServerRequest &request)
{
    // Comes before everything else, even the endpoints that need no login, because a proxy would
    // stop the request before it reached the server.
    if (!_proxyUser.isEmpty()
        && request.header("Proxy-Authorization")
            != "Basic " + (_proxyUser + QLatin1Char(':') + _proxyPassword).toUtf8().toBase64())
        return ServerResponse(407, "proxy authentication required", "text/plain")
            .withHeader("Proxy-Authenticate", "Basic realm=\"merrixdesk proxy\"");
    // These three are asked before the login is checked. A client has no credentials yet when it
    // probes the server or starts the browser login.
    if (auto open = _probes.answerOpenEndpoints(request))
        return *open;
    if (auto wipe = _remoteWipe.answer(request))
        return *wipe;
    if (auto login = _loginFlow.answer(request))
        return *login;
    const bool authorised = isAuthorised(request);
    if (request.path == _serverPath && (request.method == "GET" || request.method == "HEAD"))
        return authorised ? ServerResponse(200, "<html><body>files</body></html>", "text/html") : _probes.rootPage();

    // The model is asked before the login is checked, so that a 401 is given only for paths it
    // recognises as avatars. Other paths go on to the checks below. The tray block further down
    // works the same way.
    if (auto avatar = _services.answerAvatar(request, _options.user)) {
        if (!authorised)
            return ServerResponse(401, "no valid credentials", "text/plain")
                .withHeader("WWW-Authenticate", "Basic realm=\"merrixdesk\"");
        return *avatar;
    }
    // Images are answered without a login. If neither model knows the image, the request falls
    // through to the later checks.
    if (request.path.startsWith(_serverPath + QStringLiteral("core/img/"))) {
        if (auto response = _services.answer(request, _ocs))
            return *response;
        if (auto response = _tray.answerImage(request))
            return *response;
    }
    if (auto image = _tray.answerAppImage(request))
        return *image;
    if (auto response = _tray.answer(request, _ocs)) {
        if (!authorised)
            return _ocs.failure(request, 401, 997, QStringLiteral("Current user is not logged in"))
                .withHeader("WWW-Authenticate", "Basic realm=\"merrixdesk\"");
        return *response;
    }
    if (request.path.startsWith(_serverPath + QStringLiteral("ocs/"))) {
        if (!authorised)
            return _ocs.failure(request, 401, 997, QStringLiteral("Current user is not logged in"))
                .withHeader("WWW-Authenticate", "Basic realm=\"merrixdesk\"");
        // An endpoint set in the OCS table wins over the built-in answer, so a test can script
        // this path through ocs(). The sharee and unified searches below give way in the same
        // manner.
        if (auto response = _ocs.hasEndpoint(request.path) ? std::nullopt : answerCurrentUser(request))
            return *response;
        if (auto response = _shareApi.answer(request))
            return *response;
        if (auto response = _ocs.hasEndpoint(request.path) ? std::nullopt : _sharees.answer(request))
            return *response;
        if (auto response = _e2ee.answer(request)) {
            // Runs after the encryption model has answered, because the tree may only follow a
            // change that was accepted.
            mirrorEncryptionFlag(request, *response);
            return *response;
        }
        // Without this header the four models inside are skipped, and the OCS table alone answers.
        if (request.header("OCS-APIREQUEST") == "true") {
            if (auto response = _services.answer(request, _ocs))
                return *response;
            if (auto response = _activities.answer(request, _ocs))
                return *response;
            if (auto response = _ocs.hasEndpoint(request.path) ? std::nullopt : _search.answer(request, _ocs))
                return *response;
            if (auto response = _notifications.answer(request, _ocs))
                return *response;
        }
        // Ends the OCS branch in every case, so unknown OCS paths get the table's answer and not
        // the WebDAV error at the end.
        return _ocs.answer(request);
    }
    if (request.path.startsWith(_serverPath + QStringLiteral("remote.php/"))) {
        if (!authorised)
            return davError(401, exceptionName(401), QStringLiteral("No valid credentials"))
                .withHeader("WWW-Authenticate", "Basic realm=\"merrixdesk\"");
        // Has to come before the handlers below, so that a refused write leaves the tree as it
        // was.
        if (auto refused = refuseUnlockedEncryptedWrite(request))
            return *refused;
        if (auto response = _filesHandler.handle(request)) {
            // Deleting a received item is how a client leaves the share.
            if (request.method == "DELETE" && response->status() / 100 == 2) {
                // Called for each successful deletion among the user's files, with the path
                // relative to their root.
                if (const auto path = _filesHandler.relativePathOf(request.path))
                    _shareApi.removeReceivedShare(*path);
            }
            return *response;
        }
        if (auto response = _uploadsV2.handle(request))
            return *response;
        if (auto response = _bulk.handle(request))
            return *response;
        if (auto response = _jobs.handle(request))
            return *response;
    }
    // Reached by paths that no branch claimed, including those below "remote.php/" that all four
    // handlers passed on.
    return davError(404, exceptionName(404), QStringLiteral("Nothing at %1").arg(request.path));
}

} // namespace Qiv::Testing
