#include "chunkeduploadsv1.h"

#include "contentchecksum.h"
#include "daverror.h"
#include "davtree.h"

#include <QRegularExpression>

namespace Qiv::Testing {

ChunkedUploadsV1::ChunkedUploadsV1(const SpoolSettings &spool, UploadCompletion completion)
    : _spool(spool)
    , _completion(std::move(completion))
{
}

std::optional<ServerResponse> ChunkedUploadsV1::put(const ServerRequest &request, const QString &path)
{
    if (request.header("VU-Chunked") != "1")
        return std::nullopt;
    static const QRegularExpression chunkName(QStringLiteral("^(.+)-chunking-(\\d+)-(\\d+)-(\\d+)$"));
    const auto match = chunkName.match(fileName(path));
    if (!match.hasMatch())
        return davError(400, exceptionName(400), QStringLiteral("Invalid chunk name %1").arg(fileName(path)));
    const int chunkCount = match.captured(3).toInt();
    const int index = match.captured(4).toInt();
    if (chunkCount < 1 || index >= chunkCount)
        return davError(
            400, exceptionName(400), QStringLiteral("Invalid chunk index %1 of %2").arg(index).arg(chunkCount));

    const QString folder = parentPath(path);
    const QString target = folder.isEmpty() ? match.captured(1) : folder + u'/' + match.captured(1);
    const QString key = target + u'#' + match.captured(2);
    Transfer &transfer = _transfers[key];
    if (transfer.chunks.isEmpty())
        transfer.chunkCount = chunkCount;
    if (transfer.chunkCount != chunkCount)
        return davError(400, exceptionName(400), QStringLiteral("The chunk count of the transfer changed"));
    transfer.chunks.insert(index, request.payload());
    if (request.hasHeader("VU-Checksum"))
        transfer.checksumHeader = request.header("VU-Checksum");
    if (transfer.chunks.size() < chunkCount)
        return ServerResponse(201);

    PayloadBuilder builder(_spool);
    for (const auto &entry : ContentChecksum::parseList(transfer.checksumHeader))
        builder.computeChecksum(entry.first);
    for (const auto &chunk : std::as_const(transfer.chunks)) {
        if (!builder.append(chunk)) {
            _transfers.remove(key);
            return davError(507, exceptionName(507), builder.errorString());
        }
    }
    ServerRequest conditions = request;
    if (!transfer.checksumHeader.isEmpty() && !request.hasHeader("VU-Checksum"))
        conditions.headers.append({"VU-Checksum", transfer.checksumHeader});
    _transfers.remove(key);
    return _completion(target, builder.take(), conditions, QString());
}

} // namespace Qiv::Testing
