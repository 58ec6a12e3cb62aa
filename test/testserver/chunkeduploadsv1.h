#pragma once

#include "payloadbuilder.h"
#include "serverrequest.h"
#include "serverresponse.h"
#include "webdavhandler.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

namespace Qiv::Testing {

class GrowingFile;

/// The first chunking protocol: chunks are PUT with the header "VU-Chunked: 1" to the file's path
/// with "-chunking-<transfer id>-<chunk count>-<index>" appended, in any order. The server keeps
/// them out of sight and, when the last missing chunk arrives, assembles the file and completes
/// the upload with the headers of that request. The checksum of the whole file comes with the chunk
/// of the last index, which need not be the last to arrive (a resumed upload sends it first), so it
/// is kept until the assembly. Requests for other chunks are answered 201 without an ETag.
/// A chunk that announces the chunk size ("VU-Chunk-Size") and the file's length
/// ("VU-Total-Length") has a known place in the file: its body is written there, into one file per
/// transfer, and hashed in order as it arrives. When every chunk was written so, each once and of
/// the size its place calls for, that file becomes the assembled file as it is; any other transfer
/// is assembled by copying its chunks.
class ChunkedUploadsV1
{
public:
    ChunkedUploadsV1(const SpoolSettings &spool, UploadCompletion completion);

    /// Takes a PUT for a path of the files tree; none when it is no chunk.
    [[nodiscard]] std::optional<ServerResponse> put(const ServerRequest &request, const QString &path);
    /// Where the body of a request for a path of the files tree goes as it arrives: a chunk with a
    /// known place that no body was written to before goes into its transfer's file there, hashed
    /// with the checksum type; none for others.
    [[nodiscard]] BodyPlace bodyTarget(const ServerRequest &head, const QString &path, const QByteArray &checksumType);
    /// Transfers that still wait for chunks.
    [[nodiscard]] int pendingTransfers() const;

private:
    /// The chunks of a transfer written at their places into one file.
    struct InPlaceChunks
    {
        std::shared_ptr<GrowingFile> file;
        qint64 chunkSize = 0;
        qint64 totalLength = 0;
        /// The indices whose bodies went into the file, each at most once.
        QSet<int> written;
    };

    struct Transfer
    {
        int chunkCount = 0;
        QMap<int, Payload> chunks;
        QByteArray checksumHeader;
        InPlaceChunks inPlace;
    };

    /// The transfer's file, when it holds exactly its chunks at their places with the checksums
    /// to verify computed; none otherwise.
    static std::optional<Payload> assembledInPlace(const Transfer &transfer);

    SpoolSettings _spool;
    UploadCompletion _completion;
    /// Keyed by the file's path, "#" and the transfer id.
    QHash<QString, Transfer> _transfers;
};

} // namespace Qiv::Testing
