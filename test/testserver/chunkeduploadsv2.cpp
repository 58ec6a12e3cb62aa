/*
 * Keeps upload folders in a WebDAV tree of its own and turns a folder's numbered chunks into one
 * file of the user. handle() leaves most requests to the embedded handler, but sends PUTs through
 * putChunk() and takes a MOVE of ".file" as the order to assemble. Beside the tree, _inOrder holds
 * an assembly file per folder: bodyTarget() admits a body that starts at the file's end,
 * putChunk() confirms it, and assemble() uses the file if it matches the stored chunks, or else
 * copies them.
 */
#include "chunkeduploadsv2.h"

#include "contentchecksum.h"
#include "daverror.h"
#include "growingfile.h"

namespace Qiv::Testing {

namespace {
// Chunks are temporary, so removed ones skip the trash. The creation headers must be kept because
// assemble() reads "VU-Total-Length" from the folder.
WebDavHandler::Options uploadOptions(WebDavHandler::Options options)
{
    options.useTrash = false;
    options.keepCreationHeaders = true;
    return options;
}

// The first match counts, whatever its case. An empty result stands for a missing header, and the
// callers then skip their check.
QByteArray headerOf(const DavItem &item, const QByteArray &name)
{
    for (const auto &[key, value] : item.uploadHeaders) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}
} // namespace

ChunkedUploadsV2::ChunkedUploadsV2(const QString &rootPath, const WebDavHandler::Options &options,
    const WebDavHandler &files, const SpoolSettings &spool, UploadCompletion completion)
    : _handler(_tree, rootPath, uploadOptions(options))
    , _files(files)
    , _spool(spool)
    , _completion(std::move(completion))
{
}

std::optional<ServerResponse> ChunkedUploadsV2::handle(const ServerRequest &request)
{
    const auto path = _handler.relativePathOf(request.path);
    if (!path)
        return std::nullopt;
    if (request.method == "MOVE" && fileName(*path) == u".file")
        return assemble(request, parentPath(*path));
    if (request.method == "PUT")
        return putChunk(request, *path);
    auto response = _handler.handle(request);
    // A request may have removed an upload folder; its assembly file must go too, or a new folder
    // of the same name would continue the old one.
    forgetRemovedFolders();
    return response;
}

BodyPlace ChunkedUploadsV2::bodyTarget(const ServerRequest &head, const QByteArray &checksumType)
{
    // Without a spool directory everything stays in memory.
    if (head.method != "PUT" || _spool.directory.isEmpty() || !head.hasHeader("VU-Chunk-Offset"))
        return {};
    const auto path = _handler.relativePathOf(head.path);
    if (!path)
        return {};
    const QString folderPath = parentPath(*path);
    const DavItem *folder = _tree.find(folderPath);
    bool isNumber = false;
    fileName(*path).toLongLong(&isNumber);
    // A chunk is a numbered name inside an existing folder; anything else, also a number directly
    // in the root, gets no place.
    if (folderPath.isEmpty() || !folder || !folder->isCollection || !isNumber)
        return {};
    InOrderChunks &chunks = _inOrder[folderPath];
    // The first chunk creates the file; if that fails, the folder is marked broken and later
    // chunks do not try again.
    if (!chunks.file && !chunks.broken) {
        chunks.file = GrowingFile::create(_spool.directory, {checksumType});
        chunks.broken = !chunks.file;
    }
    // One body at a time may extend the file, and only at its end: after 10 bytes the offset must
    // be 10. Testing `broken` first also keeps size() from being called on a null file.
    if (chunks.broken || chunks.receiving || head.header("VU-Chunk-Offset").toLongLong() != chunks.file->size())
        return {};
    // The mark stays until putChunk() receives this body. If that never happens, the folder is
    // assembled by copying.
    chunks.receiving = true;
    return {chunks.file, chunks.file->size()};
}

void ChunkedUploadsV2::forgetRemovedFolders()
{
    std::erase_if(_inOrder, [this](const auto &entry) {
        const DavItem *folder = _tree.find(entry.first);
        return !folder || !folder->isCollection;
    });
}

std::optional<ServerResponse> ChunkedUploadsV2::putChunk(const ServerRequest &request, const QString &path)
{
    // A chunk written into its folder's assembly file must be stored, or the file no longer
    // matches the folder.
    const auto inOrder = _inOrder.find(parentPath(path));
    // holds() ties the mark to this very payload, so a chunk stored elsewhere does not clear it
    // for one that is still arriving.
    InOrderChunks *writtenInOrder
        = inOrder != _inOrder.end() && inOrder->second.file && inOrder->second.file->holds(request.payload())
        ? &inOrder->second
        : nullptr;
    if (writtenInOrder)
        writtenInOrder->receiving = false;
    auto response = storeChunk(request, path);
    // The chunks already stored stay usable after this; they are merely copied at the assembly.
    if (writtenInOrder && (!response || response->status() >= 300))
        writtenInOrder->broken = true;
    return response;
}

std::optional<ServerResponse> ChunkedUploadsV2::storeChunk(const ServerRequest &request, const QString &path)
{
    // A chunk may announce the length of the whole file; it must lie within it.
    const qint64 total = request.header("VU-Total-Length").toLongLong();
    const qint64 offset = request.header("VU-Chunk-Offset").toLongLong();
    // Of a total of 25, a chunk at 20 may hold 5 bytes but not 6. A missing offset reads as 0.
    if (request.hasHeader("VU-Total-Length") && (offset < 0 || offset + request.payload().size() > total))
        return davError(400, exceptionName(400),
            QStringLiteral("Chunk %1 at %2 with %3 bytes ends beyond the file's %4 bytes")
                .arg(path)
                .arg(offset)
                .arg(request.payload().size())
                .arg(total));
    ServerRequest chunk = request;
    // The announced length is that of the whole file, while the handler stores the chunk as a file
    // of its own, so its copy of the request goes without it.
    chunk.headers.removeIf([](const ServerRequest::Header &header) {
        return header.first.compare("VU-Total-Length", Qt::CaseInsensitive) == 0;
    });
    auto response = _handler.handle(chunk);
    // A chunk keeps the offset it was sent with, which the assembly checks.
    if (response && response->status() < 300 && request.hasHeader("VU-Chunk-Offset"))
        _tree.item(path).uploadHeaders.append({"VU-Chunk-Offset", request.header("VU-Chunk-Offset")});
    return response;
}

ServerResponse ChunkedUploadsV2::assemble(const ServerRequest &request, const QString &folderPath)
{
    const DavItem *folder = _tree.find(folderPath);
    if (folderPath.isEmpty() || !folder || !folder->isCollection)
        return davError(404, exceptionName(404), QStringLiteral("No upload folder %1").arg(folderPath));
    // The destination lies in the user's files, not in the upload tree, so the other handler
    // resolves it. An empty relative path would be the root itself.
    const auto destination = _files.relativePathOf(WebDavHandler::destinationPath(request.header("Destination")));
    if (!destination || destination->isEmpty())
        return davError(400, exceptionName(400), QStringLiteral("The destination lies outside the user's files"));
    if (request.header("Overwrite").trimmed().toUpper() == "F" && _files.tree().contains(*destination))
        return davError(412, exceptionName(412), QStringLiteral("The destination exists and Overwrite is F"));

    // The chunks in the order of their numbers; each must start where the ones before it end.
    QMap<qint64, const DavItem *> chunks;
    // Numeric keys put chunk 2 before chunk 10, which sorting by text would not. Subfolders and
    // names that are no numbers are left out.
    for (const auto &[name, child] : folder->children) {
        bool ok = false;
        const qint64 number = name.toLongLong(&ok);
        if (ok && !child->isCollection)
            chunks.insert(number, child.get());
    }
    const auto inOrder = _inOrder.find(folderPath);
    const GrowingFile *inOrderFile = inOrder != _inOrder.end() && !inOrder->second.receiving && !inOrder->second.broken
        ? inOrder->second.file.get()
        : nullptr;
    // Stays true only while each chunk lies in the assembly file exactly where the chunks before
    // it end.
    bool inPlace = inOrderFile;
    QList<Payload> contents;
    qint64 size = 0;
    for (const DavItem *chunk : std::as_const(chunks)) {
        const QByteArray offset = headerOf(*chunk, "VU-Chunk-Offset");
        // After two chunks of 10 bytes the third must have been sent with offset 20; a chunk
        // without an offset is placed by its number alone.
        if (!offset.isEmpty() && offset.toLongLong() != size)
            return davError(400, exceptionName(400),
                QStringLiteral("Chunk %1 starts at %2, the chunks before it end at %3")
                    .arg(chunk->name, QString::fromLatin1(offset))
                    .arg(size));
        contents.append(_tree.content(chunk->path()));
        inPlace = inPlace && inOrderFile->holds(contents.last()) && contents.last().fileOffset() == size;
        size += contents.last().size();
    }
    const QByteArray announced = headerOf(*folder, "VU-Total-Length");
    // The offsets reveal a gap between chunks but not a missing last chunk; the announced length
    // does.
    if (!announced.isEmpty() && announced.toLongLong() != size)
        return davError(400, exceptionName(400),
            QStringLiteral("The folder announced %1 bytes, the chunks hold %2")
                .arg(QString::fromLatin1(announced))
                .arg(size));

    Payload assembled;
    // The file may hold more than the folder, for example when its last chunk was deleted after
    // being written; the size comparison catches that.
    if (inPlace && size == inOrderFile->size()) {
        assembled = inOrderFile->whole();
    } else {
        PayloadBuilder builder(_spool);
        // The checksum types to verify are requested before the first append so that they cover
        // the whole content.
        for (const auto &entry : ContentChecksum::parseList(request.header("VU-Checksum")))
            builder.computeChecksum(entry.first);
        for (const Payload &content : std::as_const(contents)) {
            if (!builder.append(content))
                return davError(507, exceptionName(507), builder.errorString());
        }
        assembled = builder.take();
    }

    const ServerResponse response = _completion(*destination, assembled, request, *destination);
    // The folder goes only after success; a failed completion leaves the chunks in place for
    // another MOVE.
    if (response.status() < 300) {
        QString error;
        _tree.remove(folderPath, true, &error);
        // This path returns without reaching forgetRemovedFolders(), so the entry is dropped here.
        _inOrder.erase(folderPath);
    }
    return response;
}

} // namespace Qiv::Testing
