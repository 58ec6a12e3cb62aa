#pragma once

#include "activitymodel.h"
#include "asyncjobs.h"
#include "bulkuploads.h"
#include "chunkeduploadsv1.h"
#include "chunkeduploadsv2.h"
#include "contentstore.h"
#include "davtree.h"
#include "e2eemodel.h"
#include "fault.h"
#include "loginflowmodel.h"
#include "notificationsmodel.h"
#include "ocsmodel.h"
#include "payloadbuilder.h"
#include "remotewipemodel.h"
#include "router.h"
#include "serverprobemodel.h"
#include "servicesmodel.h"
#include "shareedirectory.h"
#include "sharemodel.h"
#include "traymodel.h"
#include "unifiedsearchmodel.h"
#include "webdavhandler.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace Qiv::Testing {

/// The file server as the client sees it, without any sockets: one user's files over WebDAV (below
/// "remote.php/dav/files/<user>"), the two chunked upload protocols, uploads completed in the
/// background with a job status document to poll, bulk uploads, the OCS API (status, capabilities,
/// current user, the end-to-end-encryption API of E2eeModel, the share API of ShareModel, the services of
/// ServicesModel), the status document and the probes that need no login, and Basic authentication. Tests script it
/// in a few lines: the files (files()), the
/// capabilities (setCapability()), faults for any method and path (addFault()), and changes at a given moment, such as
/// a tree that changes between discovery and propagation (onRequest()).
///
/// Serve it in-process with a TestServer (install(), or the ModelServer fixture), or as the
/// standalone program merrixdesk-testserver.
class ServerModel
{
public:
    struct Options
    {
        QString user = QStringLiteral("alice");
        QString password = QStringLiteral("secret");
        QString displayName = QStringLiteral("Alice");
        /// Where the server is installed: "/" or a folder such as "/cloud/".
        QString serverPath = QStringLiteral("/");
        /// The server's two property namespaces.
        QByteArray vuNamespace = "http://merrixdesk.org/ns";
        QByteArray kuvNamespace = "http://merrixdesk.org/ns/kuv";
        /// Where large request bodies and assembled uploads go.
        SpoolSettings spool;
    };
    using Hook = std::function<void(const ServerRequest &)>;

    /// A server with the options; the user's files live in the store (in memory when none is given).
    explicit ServerModel(const Options &options = defaultOptions(), std::unique_ptr<ContentStore> fileStore = nullptr);
    ~ServerModel();
    ServerModel(const ServerModel &) = delete;
    ServerModel &operator=(const ServerModel &) = delete;

    /// The defaults, with large bodies spooled into the system's temporary folder.
    static Options defaultOptions();

    /// Routes every request to handle(); routes added to the router later take precedence.
    void install(Router &router);
    /// The answer to a request: the scripted hooks and faults first, then the model.
    [[nodiscard]] ServerResponse handle(const ServerRequest &request);

    [[nodiscard]] const Options &options() const { return _options; }
    /// The user's files.
    [[nodiscard]] DavTree &files() { return _files; }
    [[nodiscard]] WebDavHandler &filesHandler() { return _filesHandler; }
    /// The folders of uploads of the second chunking protocol.
    [[nodiscard]] DavTree &uploads() { return _uploadsV2.tree(); }
    [[nodiscard]] const ChunkedUploadsV1 &chunkedUploadsV1() const { return _uploadsV1; }
    [[nodiscard]] AsyncJobs &jobs() { return _jobs; }
    [[nodiscard]] OcsModel &ocs() { return _ocs; }
    [[nodiscard]] E2eeModel &e2ee() { return _e2ee; }
    [[nodiscard]] ServerProbeModel &probes() { return _probes; }
    /// The browser login, which answers without login; the app passwords it issues are accepted.
    [[nodiscard]] LoginFlowModel &loginFlow() { return _loginFlow; }
    /// Whether the user logs in with the password: the user's own, or the app password that the
    /// last browser login issued.
    [[nodiscard]] bool acceptsLogin(const QString &user, const QString &password) const;
    /// The remote-wipe endpoints, which answer without login.
    [[nodiscard]] RemoteWipeModel &remoteWipe() { return _remoteWipe; }
    /// The share API; its password and expiry rules follow the capabilities.
    [[nodiscard]] ShareModel &shares() { return _shareApi; }
    /// The sharee search and the recipients it knows.
    [[nodiscard]] ShareeDirectory &sharees() { return _sharees; }
    /// The unified search: its providers and their entries.
    [[nodiscard]] UnifiedSearchModel &search() { return _search; }
    /// The per-user services: diagnostics, user status, hovercards, the assistant's tasks.
    [[nodiscard]] ServicesModel &services() { return _services; }
    /// What the tray window asks for: call participants, group folders, images.
    [[nodiscard]] TrayModel &tray() { return _tray; }
    /// The user's activity stream; offered to clients only while setActivitiesEnabled(true).
    [[nodiscard]] ActivityModel &activities() { return _activities; }
    /// Announces the activity app in the capabilities, or withdraws it (the default).
    void setActivitiesEnabled(bool enabled);
    /// The user's notifications, chat replies and notification action targets; offered to clients
    /// only while setNotificationsEnabled(true).
    [[nodiscard]] NotificationsModel &notifications() { return _notifications; }
    /// Announces the notifications app in the capabilities, or withdraws it (the default).
    void setNotificationsEnabled(bool enabled);

    /// The server path of a path relative to the user's files ("/remote.php/dav/files/alice/A/b").
    [[nodiscard]] QString davPath(const QString &relativePath = {}) const;
    /// The server path of the user's upload folders ("/remote.php/dav/uploads/alice").
    [[nodiscard]] QString uploadsPath() const { return _uploadsV2.rootPath(); }

    /// The capability document of the OCS capabilities reply.
    [[nodiscard]] const QJsonObject &capabilities() const { return _capabilities; }
    /// Sets one capability, named by its key path ("dav/chunking"); an undefined value removes it.
    void setCapability(const QString &keyPath, const QJsonValue &value);
    /// The version in the status document and the capabilities ("28.0.3.2" until changed).
    void setServerVersion(const QString &version);
    /// Whether every upload is completed in the background, not only those whose completing
    /// request asks for it with "VU-LazyOps: true".
    void setAsyncUploads(bool always) { _alwaysAsync = always; }
    void setPassword(const QString &password) { _options.password = password; }
    /// Whether the user has signed the terms of the terms-of-service app (true until changed).
    void setTermsOfServiceSigned(bool hasSigned);
    /// The apps of the navigation reply (a files app until changed); the reply's ETag follows the
    /// content, so that an unchanged list answers a matching "If-None-Match" with 304.
    void setNavigationApps(const QJsonArray &apps);
    /// Offers the web editor ID (shown as NAME) for files of the MIME type; the direct-editing list
    /// answers it and the capabilities' direct-editing ETag changes, so that clients fetch the list
    /// again. Opening a file ("directEditing/open") answers the page https://editor.invalid/edit.
    void addDirectEditor(const QString &id, const QString &name, const QString &mimeType);
    /// The item's "tags" and "system-tags" properties (the WebDAV tags and system tags of the file).
    void setTags(const QString &path, const QStringList &tags, const QStringList &systemTags);
    /// Asks every request for proxy credentials first, as a proxy in front of the server would (407
    /// with "Proxy-Authenticate"), unless it carries these in "Proxy-Authorization". An empty user
    /// asks for none (the default).
    void setProxyCredentials(const QString &user, const QString &password);

    /// Answers the next `times` requests (negative: all) of the method (empty: any) and server
    /// path with the fault. A path that ends in "*" matches every path that starts with the rest.
    /// Faults added later are tried first.
    void addFault(const QByteArray &method, const QString &pathPattern, const Fault &fault, int times = 1);
    /// Runs the hook when a request matches, before the model sees it (to change the tree at that
    /// moment, for example).
    void onRequest(const QByteArray &method, const QString &pathPattern, Hook hook, int times = 1);
    /// Runs the hook when a request matches, after the model has answered it.
    void afterRequest(const QByteArray &method, const QString &pathPattern, Hook hook, int times = 1);
    /// Drops the faults and the hooks added so far.
    void clearFaults();
    /// Runs the listener whenever a request changed the user's files (a write that succeeded).
    void onFilesChanged(std::function<void()> listener) { _filesChangedListeners.append(std::move(listener)); }

private:
    struct Rule
    {
        QByteArray method;
        QString pattern;
        int remainingUses = 1;
        std::optional<Fault> fault;
        Hook hook;

        [[nodiscard]] bool matches(const ServerRequest &request) const;
    };

    ServerResponse dispatch(const ServerRequest &request);
    ServerResponse completeUpload(
        const QString &path, const Payload &content, const ServerRequest &conditions, const QString &ifResource);
    [[nodiscard]] bool isAuthorised(const ServerRequest &request) const;
    /// A 403 for a request that changes the contents of an end-to-end-encrypted folder without
    /// holding its lock: the "e2e-token" header must carry the folder's lock token.
    [[nodiscard]] std::optional<ServerResponse> refuseUnlockedEncryptedWrite(const ServerRequest &request);
    /// The encrypted flag set or cleared through the encryption API is the folder's in the tree.
    void mirrorEncryptionFlag(const ServerRequest &request, const ServerResponse &response);
    /// Whether the upload that the request completes is completed in the background.
    [[nodiscard]] bool isAsync(const ServerRequest &request) const;
    void runHooks(QList<Rule> &rules, const ServerRequest &request);
    void publishCapabilities();
    /// The direct-editing list with the editors of _directEditors.
    void publishDirectEditors();
    /// The current user's record ("/ocs/v1.php/cloud/user" and "/ocs/v2.php/cloud/user").
    [[nodiscard]] std::optional<ServerResponse> answerCurrentUser(const ServerRequest &request) const;

    Options _options;
    QString _serverPath;
    DavTree _files;
    WebDavHandler _filesHandler;
    AsyncJobs _jobs;
    ChunkedUploadsV1 _uploadsV1;
    ChunkedUploadsV2 _uploadsV2;
    BulkUploads _bulk;
    OcsModel _ocs;
    E2eeModel _e2ee;
    ServerProbeModel _probes;
    LoginFlowModel _loginFlow;
    RemoteWipeModel _remoteWipe;
    QString _proxyUser;
    QString _proxyPassword;
    ServicesModel _services;
    TrayModel _tray;
    ActivityModel _activities;
    NotificationsModel _notifications;
    QJsonObject _capabilities;
    ShareModel _shareApi;
    ShareeDirectory _sharees;
    UnifiedSearchModel _search;
    /// The web editors by id.
    QJsonObject _directEditors;
    bool _alwaysAsync = false;
    QList<Rule> _faults;
    QList<Rule> _beforeHooks;
    QList<Rule> _afterHooks;
    QList<std::function<void()>> _filesChangedListeners;
};

} // namespace Qiv::Testing
