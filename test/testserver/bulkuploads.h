#pragma once

#include "serverrequest.h"
#include "serverresponse.h"

#include <QString>
#include <optional>

namespace Qiv::Testing {

class WebDavHandler;

/// The bulk upload endpoint: one POST of a multipart/related body with one part per file. Each
/// part names its file with "X-File-Path" (relative to the user's files), its modification time
/// with "X-File-Mtime", and may carry "VU-Checksum", "X-File-MD5", "If-Match" and the conflict
/// headers. Each file is stored as a PUT would store it, and the JSON reply holds one object per
/// file path: "error" false with the new "etag", "fileid" and "permissions", or "error" true with
/// a "message".
class BulkUploads
{
public:
    BulkUploads(const QString &path, WebDavHandler &files);

    /// The response to a request for the bulk path; none for other paths.
    [[nodiscard]] std::optional<ServerResponse> handle(const ServerRequest &request);

private:
    QString _path;
    WebDavHandler &_files;
};

} // namespace Qiv::Testing
