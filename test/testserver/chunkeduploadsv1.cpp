/*
 * Collects the chunks of an upload per transfer and hands the assembled file to the completion
 * callback. For one chunk, bodyTarget() works from the request's head and may direct the body into
 * the transfer's shared file; put() then records the body and, once no chunk is missing,
 * assembles. Both use the same entry in _transfers, which bodyTarget() may create before put() has
 * stored anything. assembledInPlace() decides whether the shared file can be taken as it is;
 * otherwise the chunks are appended in index order.
 */
#include "chunkeduploadsv1.h"

#include "contentchecksum.h"
#include "daverror.h"
#include "davtree.h"
#include "growingfile.h"

#include <QRegularExpression>
#include <algorithm>

namespace Qiv::Testing {

namespace {
/// What the name of a chunk says: the file it belongs to, its transfer, the chunk count and its index.
struct ChunkName
{
    QString target;
    QString transferKey;
    int count = 0;
    int index = 0;

    // Indices run from 0 to count − 1; the name pattern admits only digits, so an index is never
    // negative.
    [[nodiscard]] bool isValid() const { return count >= 1 && index < count; }
};

/// The chunk a path of the files tree names; none when its name is no chunk name.
std::optional<ChunkName> chunkName(const QString &path)
{
    // The name "a.txt-chunking-77-3-0" in "docs" gives the target "docs/a.txt", the key
    // "docs/a.txt#77", count 3 and index 0.
    static const QRegularExpression pattern(QStringLiteral("^(.+)-chunking-(\\d+)-(\\d+)-(\\d+)$"));
    const auto match = pattern.match(fileName(path));
    if (!match.hasMatch())
        return std::nullopt;
    const QString folder = parentPath(path);
    ChunkName name;
    name.target = folder.isEmpty() ? match.captured(1) : folder + u'/' + match.captured(1);
    name.transferKey = name.target + u'#' + match.captured(2);
    name.count = match.captured(3).toInt();
    name.index = match.captured(4).toInt();
    return name;
}
} // namespace

ChunkedUploadsV1::ChunkedUploadsV1(const SpoolSettings &spool, UploadCompletion completion)
    : _spool(spool)
    , _completion(std::move(completion))
{
}

int ChunkedUploadsV1::pendingTransfers() const
{
    // A transfer whose first chunk is still arriving is no pending one yet.
    return int(std::count_if(
        _transfers.cbegin(), _transfers.cend(), [](const Transfer &transfer) { return !transfer.chunks.isEmpty(); }));
}

BodyPlace ChunkedUploadsV1::bodyTarget(const ServerRequest &head, const QString &path, const QByteArray &checksumType)
{
    // Without a spool directory everything stays in memory; a body of unknown length has no place.
    if (head.method != "PUT" || _spool.directory.isEmpty() || head.header("VU-Chunked") != "1"
        || head.hasHeader("Transfer-Encoding"))
        return {};
    const auto name = chunkName(path);
    bool knownSize = false;
    bool knownTotal = false;
    bool knownLength = false;
    const qint64 chunkSize = head.header("VU-Chunk-Size").toLongLong(&knownSize);
    const qint64 total = head.header("VU-Total-Length").toLongLong(&knownTotal);
    const qint64 length = head.header("Content-Length").toLongLong(&knownLength);
    // The announced sizes must agree with the count in the name: 25 bytes in chunks of 10 need (25
    // − 1) / 10 + 1 = 3 chunks.
    if (!name || !name->isValid() || !knownSize || !knownTotal || !knownLength || chunkSize <= 0 || total <= 0
        || (total - 1) / chunkSize + 1 != name->count)
        return {};
    // Every chunk but the last has the chunk size, the last the rest of the file.
    const qint64 offset = name->index * chunkSize;
    // In that example index 2 starts at 20 and must be 5 bytes long.
    if (length != qMin(chunkSize, total - offset))
        return {};

    InPlaceChunks &inPlace = _transfers[name->transferKey].inPlace;
    if (!inPlace.file) {
        inPlace.file = GrowingFile::create(_spool.directory, {checksumType});
        inPlace.chunkSize = chunkSize;
        inPlace.totalLength = total;
    }
    // The first placed chunk fixes the sizes for the transfer. A chunk with other sizes or a
    // repeated index gets no place, so it cannot overwrite bytes already written; its body is kept
    // apart and the transfer is assembled by copying.
    if (!inPlace.file || inPlace.chunkSize != chunkSize || inPlace.totalLength != total
        || inPlace.written.contains(name->index))
        return {};
    // Marked when the place is given out, before the body is written, so a second request for this
    // index cannot get it too.
    inPlace.written.insert(name->index);
    return {inPlace.file, offset};
}

std::optional<ServerResponse> ChunkedUploadsV1::put(const ServerRequest &request, const QString &path)
{
    if (request.header("VU-Chunked") != "1")
        return std::nullopt;
    const auto name = chunkName(path);
    if (!name)
        return davError(400, exceptionName(400), QStringLiteral("Invalid chunk name %1").arg(fileName(path)));
    if (!name->isValid())
        return davError(
            400, exceptionName(400), QStringLiteral("Invalid chunk index %1 of %2").arg(name->index).arg(name->count));

    Transfer &transfer = _transfers[name->transferKey];
    // The first stored chunk sets the count; an entry made by bodyTarget() still has 0 here.
    if (transfer.chunks.isEmpty())
        transfer.chunkCount = name->count;
    if (transfer.chunkCount != name->count)
        return davError(400, exceptionName(400), QStringLiteral("The chunk count of the transfer changed"));
    transfer.chunks.insert(name->index, request.payload());
    if (request.hasHeader("VU-Checksum"))
        transfer.checksumHeader = request.header("VU-Checksum");
    // The map holds distinct indices below the count, because a chunk sent again replaces its
    // predecessor, so reaching the count means none is missing.
    if (transfer.chunks.size() < name->count)
        return ServerResponse(201);

    auto assembled = assembledInPlace(transfer);
    if (!assembled) {
        PayloadBuilder builder(_spool);
        for (const auto &entry : ContentChecksum::parseList(transfer.checksumHeader))
            builder.computeChecksum(entry.first);
        for (const auto &chunk : std::as_const(transfer.chunks)) {
            if (!builder.append(chunk)) {
                // After a failed append the whole transfer is given up, and a retry has to send
                // every chunk again.
                _transfers.remove(name->transferKey);
                return davError(507, exceptionName(507), builder.errorString());
            }
        }
        assembled = builder.take();
    }
    ServerRequest conditions = request;
    // The completion sees the headers of the last request to arrive, so a checksum that came with
    // another chunk is added to them.
    if (!transfer.checksumHeader.isEmpty() && !request.hasHeader("VU-Checksum"))
        conditions.headers.append({"VU-Checksum", transfer.checksumHeader});
    // This ends the life of `transfer`, a reference into the hash; whatever the completion needs
    // was copied out above.
    _transfers.remove(name->transferKey);
    return _completion(name->target, *assembled, conditions, QString());
}

std::optional<Payload> ChunkedUploadsV1::assembledInPlace(const Transfer &transfer)
{
    const InPlaceChunks &inPlace = transfer.inPlace;
    // The hash must have covered the whole announced length, or its checksums would not be those
    // of the file.
    if (!inPlace.file || inPlace.file->hashedSize() != inPlace.totalLength)
        return std::nullopt;
    for (auto chunk = transfer.chunks.cbegin(); chunk != transfer.chunks.cend(); ++chunk) {
        const qint64 offset = chunk.key() * inPlace.chunkSize;
        // Each chunk must be the one written at its own place; a chunk stored elsewhere, for
        // instance a repeated one, sends the caller to the copying path.
        if (!inPlace.file->holds(chunk.value()) || chunk.value().fileOffset() != offset
            || chunk.value().size() != qMin(inPlace.chunkSize, inPlace.totalLength - offset))
            return std::nullopt;
    }
    Payload whole = inPlace.file->whole();
    for (const auto &entry : ContentChecksum::parseList(transfer.checksumHeader)) {
        // A supported checksum type the file was not hashed with also means copying, where the
        // builder computes it; unsupported types are no obstacle.
        if (ContentChecksum::isSupported(entry.first) && whole.knownChecksum(entry.first).isEmpty())
            return std::nullopt;
    }
    return whole;
}

} // namespace Qiv::Testing
