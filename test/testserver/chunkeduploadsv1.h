#pragma once

#include "payloadbuilder.h"
#include "serverrequest.h"
#include "serverresponse.h"
#include "webdavhandler.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <optional>

namespace Qiv::Testing {

/// The first chunking protocol: chunks are PUT with the header "VU-Chunked: 1" to the file's path
/// with "-chunking-<transfer id>-<chunk count>-<index>" appended, in any order. The server keeps
/// them out of sight and, when the last missing chunk arrives, assembles the file and completes
/// the upload with the headers of that request. The checksum of the whole file comes with the chunk
/// of the last index, which need not be the last to arrive (a resumed upload sends it first), so it
/// is kept until the assembly. Requests for other chunks are answered 201 without an ETag.
class ChunkedUploadsV1
{
public:
    ChunkedUploadsV1(const SpoolSettings &spool, UploadCompletion completion);

    /// Takes a PUT for a path of the files tree; none when it is no chunk.
    [[nodiscard]] std::optional<ServerResponse> put(const ServerRequest &request, const QString &path);
    /// Transfers that still wait for chunks.
    [[nodiscard]] int pendingTransfers() const { return int(_transfers.size()); }

private:
    struct Transfer
    {
        int chunkCount = 0;
        QMap<int, Payload> chunks;
        QByteArray checksumHeader;
    };

    SpoolSettings _spool;
    UploadCompletion _completion;
    /// Keyed by the file's path, "#" and the transfer id.
    QHash<QString, Transfer> _transfers;
};

} // namespace Qiv::Testing
