#pragma once

#include "davproperties.h"
#include "davtree.h"
#include "ifheader.h"
#include "serverrequest.h"
#include "serverresponse.h"

#include <QString>
#include <functional>
#include <optional>

namespace Qiv::Testing {

/// The WebDAV methods on one DavTree below a root path such as "/remote.php/dav/files/alice":
/// PROPFIND (depth 0, 1 and infinity), PROPPATCH, MKCOL, DELETE, MOVE, COPY, PUT, GET and HEAD
/// with byte ranges, OPTIONS, the file locks of the server's locking extension (LOCK and UNLOCK
/// with "X-User-Lock"), and PATCH with "X-Recalculate-Hash". It checks each request as a server
/// does (existence, parents, "Overwrite", "If-Match", "If", locks, permission letters, quota,
/// checksums) before it changes the tree.
class WebDavHandler
{
public:
    struct Options
    {
        /// The user the requests come from: the owner of the locks they take.
        QString user;
        QString userDisplayName;
        QByteArray vuNamespace;
        QByteArray kuvNamespace;
        /// Whether DELETE moves items into the tree's trash bin unless asked to delete for good.
        bool useTrash = true;
        /// Whether MKCOL keeps the "Destination" and "VU-Total-Length" headers of the request
        /// with the new folder (the folders of chunked uploads need them).
        bool keepCreationHeaders = false;
    };

    /// What became of a file upload (a PUT, or the completion of a chunked or bulk upload).
    struct UploadResult
    {
        /// 201 for a new file, 204 for a replaced one, otherwise the error status.
        int status = 0;
        QByteArray exception;
        QString message;
        /// The file, after success.
        const DavItem *file = nullptr;
        /// Whether the upload set the modification time the client sent.
        bool modificationTimeAccepted = false;

        [[nodiscard]] bool succeeded() const { return status == 201 || status == 204; }
    };

    /// Answers a PUT itself when it returns a response (the chunks of the first chunking protocol).
    using PutInterceptor = std::function<std::optional<ServerResponse>(const ServerRequest &, const QString &path)>;

    WebDavHandler(DavTree &tree, const QString &rootPath, const Options &options);

    [[nodiscard]] DavTree &tree() { return _tree; }
    [[nodiscard]] const DavTree &tree() const { return _tree; }
    [[nodiscard]] const QString &rootPath() const { return _rootPath; }
    void setPutInterceptor(PutInterceptor interceptor) { _putInterceptor = std::move(interceptor); }
    /// Whether an upload whose content does not have the checksum its "VU-Checksum" header states
    /// is refused (400), as by default, or stored with that header as its checksum.
    void setVerifiesChecksums(bool verifies) { _verifiesChecksums = verifies; }

    /// The response to a request for a path below the root; none for other paths.
    [[nodiscard]] std::optional<ServerResponse> handle(const ServerRequest &request);

    /// The path relative to the root of a decoded server path; none outside the root, and none for
    /// a path with "." or ".." segments.
    [[nodiscard]] std::optional<QString> relativePathOf(const QString &serverPath) const;
    /// The decoded server path of a relative path.
    [[nodiscard]] QString serverPathOf(const QString &relativePath) const;

    /// Stores uploaded content at a path, after the checks a PUT gets: the headers of `request`
    /// carry the conditions ("If-Match", "If", lock tokens), the modification time, the checksum,
    /// the announced length and the conflict data. `ifResource` is the resource an untagged "If"
    /// list refers to (the request's own path when empty).
    UploadResult storeUpload(
        const QString &path, const Payload &content, const ServerRequest &request, const QString &ifResource = {});
    /// The reply to a successful or failed upload: the file's ETag and file id after success.
    [[nodiscard]] ServerResponse uploadResponse(const UploadResult &result) const;

    /// The decoded server path named by a "Destination" header (an absolute URL or path).
    [[nodiscard]] static QString destinationPath(const QByteArray &destination);

private:
    /// What a PROPFIND body asks for.
    struct PropfindQuery
    {
        enum class Kind { All, Names, Listed } kind = Kind::All;
        QList<DavProperties::Requested> listed;
    };

    [[nodiscard]] std::optional<PropfindQuery> parsePropfind(const QByteArray &body, QString *error) const;
    ServerResponse options() const;
    ServerResponse propfind(const ServerRequest &request, const QString &path);
    ServerResponse proppatch(const ServerRequest &request, const QString &path);
    ServerResponse mkcol(const ServerRequest &request, const QString &path);
    ServerResponse remove(const ServerRequest &request, const QString &path);
    ServerResponse moveOrCopy(const ServerRequest &request, const QString &path);
    ServerResponse put(const ServerRequest &request, const QString &path);
    ServerResponse get(const ServerRequest &request, const QString &path) const;
    ServerResponse lock(const ServerRequest &request, const QString &path);
    ServerResponse patch(const ServerRequest &request, const QString &path);

    /// A 412 or 423 (or 400 for a malformed "If") when the request's conditions fail for the
    /// item at the path; `modifies` asks for the lock check as well.
    [[nodiscard]] std::optional<ServerResponse> checkConditions(
        const ServerRequest &request, const QString &path, bool modifies, const QString &ifResource = {}) const;
    /// Whether a lock lets the request change the item (its owner's user lock, or its token).
    [[nodiscard]] bool mayChange(const DavItem::Lock &lock, const QList<QByteArray> &submittedTokens) const;
    /// The first item at or below the path whose lock keeps the request from changing it.
    [[nodiscard]] const DavItem *blockingLock(const DavItem &item, const QList<QByteArray> &submittedTokens) const;
    [[nodiscard]] QByteArray hrefOf(const DavItem &item) const;
    [[nodiscard]] ServerResponse lockReply(int status, const DavItem &item) const;

    DavTree &_tree;
    QString _rootPath;
    QByteArray _encodedRoot;
    Options _options;
    DavProperties _properties;
    PutInterceptor _putInterceptor;
    bool _verifiesChecksums = true;
    QByteArray _lastPropfindBody;
    PropfindQuery _lastPropfind;
};

/// Completes an upload whose content has arrived whole (at a path of the files handler): stores
/// it at once and answers with the outcome, or answers 202 and stores it in a background job.
using UploadCompletion = std::function<ServerResponse(
    const QString &path, const Payload &content, const ServerRequest &conditions, const QString &ifResource)>;

} // namespace Qiv::Testing
