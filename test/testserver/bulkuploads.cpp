/*
 * Unpacks one multipart POST and passes each part to the WebDAV handler as if it were a PUT of its
 * own. Problems of the request as a whole (method, boundary, multipart syntax) end in a DAV error
 * before any part is stored. After that the reply is 200 and each part reports its own result, so
 * a failed part neither stops nor undoes the others.
 */
#include "bulkuploads.h"

#include "contentchecksum.h"
#include "daverror.h"
#include "multipartparser.h"
#include "webdavhandler.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace Qiv::Testing {

BulkUploads::BulkUploads(const QString &path, WebDavHandler &files)
    : _path(path)
    , _files(files)
{
}

std::optional<ServerResponse> BulkUploads::handle(const ServerRequest &request)
{
    if (request.path != _path)
        return std::nullopt;
    if (request.method != "POST")
        return davError(405, exceptionName(405), QStringLiteral("Bulk uploads are POSTed"));
    const auto boundary = MultipartParser::boundaryOf(request.header("Content-Type"));
    if (!boundary)
        return davError(400, exceptionName(400), QStringLiteral("The body is no multipart document"));
    QString error;
    const auto parts = MultipartParser::parse(request.payload(), *boundary, &error);
    if (!parts)
        return davError(400, exceptionName(400), QStringLiteral("The multipart body is malformed: %1").arg(error));

    QJsonObject reply;
    for (const auto &part : *parts) {
        const QByteArray filePath = part.header("X-File-Path");
        QJsonObject result;
        const auto fail = [&result](const QString &message) {
            result.insert(QStringLiteral("error"), true);
            result.insert(QStringLiteral("message"), message);
        };
        // The part's headers are the conditions of a PUT; its time goes where a PUT sends it.
        ServerRequest conditions;
        conditions.method = "PUT";
        conditions.headers = part.headers;
        conditions.headers.append({"X-VU-Mtime", part.header("X-File-Mtime")});
        // Empty segments are dropped: "/a//b.txt" becomes "a/b.txt", relative to the user's files.
        const QString path = QString::fromUtf8(filePath).split(u'/', Qt::SkipEmptyParts).join(u'/');
        // The MD5 is compared only when the part sends one, and before storing, so a mismatch
        // leaves the tree untouched.
        const QByteArray md5 = part.header("X-File-MD5");
        if (filePath.isEmpty()) {
            fail(QStringLiteral("The part has no X-File-Path header"));
        } else if (!md5.isEmpty()
            && !ContentChecksum::sameValue("MD5", ContentChecksum::compute("MD5", part.body), md5)) {
            fail(QStringLiteral("The computed MD5 does not match the one received from the client."));
        } else {
            // The conditions carry the full server path, as a real PUT would, while storeUpload()
            // takes the relative one.
            conditions.path = _files.serverPathOf(path);
            const auto stored = _files.storeUpload(path, part.body, conditions);
            if (stored.succeeded()) {
                const QByteArray etag = _files.tree().quotedEtag(*stored.file);
                const QString fileId = QString::fromUtf8(_files.tree().remoteId(*stored.file));
                result.insert(QStringLiteral("error"), false);
                result.insert(QStringLiteral("etag"), QString::fromUtf8(etag));
                result.insert(QStringLiteral("fileid"), fileId);
                result.insert(QStringLiteral("VU-FileID"), fileId);
                result.insert(QStringLiteral("permissions"), QString::fromUtf8(stored.file->permissions));
                if (stored.modificationTimeAccepted)
                    result.insert(QStringLiteral("X-VU-MTime"), QStringLiteral("accepted"));
            } else {
                fail(stored.message);
            }
        }
        // The key is the path as the part sent it, not the cleaned one, so a client finds its own
        // spelling. Two parts with the same text are both processed, but only the later result
        // stays in the reply; a part without a path is reported under the empty key.
        reply.insert(QString::fromUtf8(filePath), result);
    }
    return ServerResponse(200, QJsonDocument(reply).toJson(QJsonDocument::Compact), "application/json");
}

} // namespace Qiv::Testing
