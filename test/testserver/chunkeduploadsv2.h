#pragma once

#include "davtree.h"
#include "payloadbuilder.h"
#include "webdavhandler.h"

#include <QString>
#include <optional>

namespace Qiv::Testing {

/// The second chunking protocol: a client makes an upload folder with MKCOL below the uploads root
/// (".../remote.php/dav/uploads/<user>/<transfer id>"), PUTs numbered chunks into it ("00001",
/// "00002", ... with "VU-Chunk-Offset"), may list it with PROPFIND to resume, and finally MOVEs the
/// folder's member ".file" onto the file's path, which assembles the chunks in the order of their
/// numbers and completes the upload with the headers of the MOVE. The upload folders are a WebDAV
/// tree of their own, so everything but the assembly is plain WebDAV.
class ChunkedUploadsV2
{
public:
    ChunkedUploadsV2(const QString &rootPath, const WebDavHandler::Options &options, const WebDavHandler &files,
        const SpoolSettings &spool, UploadCompletion completion);

    /// The response to a request below the uploads root; none for other paths.
    [[nodiscard]] std::optional<ServerResponse> handle(const ServerRequest &request);
    [[nodiscard]] DavTree &tree() { return _tree; }
    [[nodiscard]] const QString &rootPath() const { return _handler.rootPath(); }

private:
    /// Stores a chunk; the length it announces is that of the whole file.
    std::optional<ServerResponse> putChunk(const ServerRequest &request, const QString &path);
    ServerResponse assemble(const ServerRequest &request, const QString &folderPath);

    DavTree _tree;
    WebDavHandler _handler;
    const WebDavHandler &_files;
    SpoolSettings _spool;
    UploadCompletion _completion;
};

} // namespace Qiv::Testing
