#pragma once

#include "davtree.h"
#include "payloadbuilder.h"
#include "webdavhandler.h"

#include <QString>
#include <map>
#include <memory>
#include <optional>

namespace Qiv::Testing {

class GrowingFile;

/// The second chunking protocol: a client makes an upload folder with MKCOL below the uploads root
/// (".../remote.php/dav/uploads/<user>/<transfer id>"), PUTs numbered chunks into it ("00001",
/// "00002", ... with "VU-Chunk-Offset"), may list it with PROPFIND to resume, and finally MOVEs the
/// folder's member ".file" onto the file's path, which assembles the chunks in the order of their
/// numbers and completes the upload with the headers of the MOVE. The upload folders are a WebDAV
/// tree of their own, so everything but the assembly is plain WebDAV.
/// Chunks that arrive in order, each starting where the one before it ended, are written one after
/// another into one file and hashed on their way in: when the folder holds exactly these chunks,
/// that file becomes the assembled file as it is. Any other order is assembled by copying.
class ChunkedUploadsV2
{
public:
    ChunkedUploadsV2(const QString &rootPath, const WebDavHandler::Options &options, const WebDavHandler &files,
        const SpoolSettings &spool, UploadCompletion completion);

    /// The response to a request below the uploads root; none for other paths.
    [[nodiscard]] std::optional<ServerResponse> handle(const ServerRequest &request);
    /// Where the body of a request goes as it arrives: a chunk that continues the ones before it
    /// goes into its folder's assembly file, hashed with the checksum type; none for others.
    [[nodiscard]] BodyPlace bodyTarget(const ServerRequest &head, const QByteArray &checksumType);
    [[nodiscard]] DavTree &tree() { return _tree; }
    [[nodiscard]] const QString &rootPath() const { return _handler.rootPath(); }

private:
    /// Stores a chunk and keeps track of whether its folder's chunks are still those written in order.
    std::optional<ServerResponse> putChunk(const ServerRequest &request, const QString &path);
    /// Stores a chunk; the length it announces is that of the whole file.
    std::optional<ServerResponse> storeChunk(const ServerRequest &request, const QString &path);
    ServerResponse assemble(const ServerRequest &request, const QString &folderPath);
    /// Drops the assembly files of folders that are gone.
    void forgetRemovedFolders();

    /// The chunks of a folder written in order into one file.
    struct InOrderChunks
    {
        std::shared_ptr<GrowingFile> file;
        /// A chunk's body is being written into the file.
        bool receiving = false;
        /// A chunk written into the file was not stored: the file no longer matches the chunks.
        bool broken = false;
    };

    DavTree _tree;
    WebDavHandler _handler;
    const WebDavHandler &_files;
    SpoolSettings _spool;
    UploadCompletion _completion;
    std::map<QString, InOrderChunks> _inOrder;
};

} // namespace Qiv::Testing
