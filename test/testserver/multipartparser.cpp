/*
 * Splits a multipart body into parts with headers and a payload each, working on offsets so that
 * large bodies in files need not be loaded whole. boundaryOf() takes the boundary from the content
 * type; parse() then walks from delimiter to delimiter, using indexIn() to find line breaks, the
 * end of headers and the next delimiter. The first irregularity ends the parse with a reason in
 * error and no parts at all.
 */
#include "multipartparser.h"

namespace Qiv::Testing {

namespace {
constexpr qint64 searchBlockSize = 1024 * 1024;
// Bounds the search for the blank line after a part's headers, so a part without one is refused
// before its whole content is scanned.
constexpr qint64 maximumHeadSize = 64 * 1024;

/// The offset of the needle in the payload at or after `from`, ending before `end` (negative: the
/// payload's end); -1 when it does not occur there. Bytes in memory are searched where they are; a
/// file is read block by block.
qint64 indexIn(const Payload &payload, const QByteArray &needle, qint64 from, qint64 end = -1)
{
    end = end < 0 ? payload.size() : qMin(end, payload.size());
    if (!payload.isFile()) {
        // bytes() shares the payload's array: nothing is copied.
        const QByteArray bytes = payload.bytes();
        return from > end ? -1 : QByteArrayView(bytes).first(end).indexOf(needle, from);
    }
    for (qint64 start = from; start < end; start += searchBlockSize) {
        // Blocks overlap by one byte less than the needle, so a match across a border is found
        // whole. For a needle of 4 bytes, 1048579 bytes are read and the next block starts at
        // 1048576.
        const QByteArray block = payload.mid(start, qMin(searchBlockSize + needle.size() - 1, end - start)).bytes();
        const auto found = block.indexOf(needle);
        if (found >= 0)
            return start + found;
        // Too few bytes are left for the needle to fit, here or later.
        if (block.size() < needle.size())
            break;
    }
    return -1;
}
} // namespace

QByteArray MultipartParser::Part::header(const QByteArray &name) const
{
    // The first header of that name wins; a missing one gives the same empty result as an empty
    // one.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

std::optional<QByteArray> MultipartParser::boundaryOf(const QByteArray &contentType)
{
    const QList<QByteArray> parameters = contentType.split(';');
    if (!parameters.first().trimmed().toLower().startsWith("multipart/"))
        return std::nullopt;
    for (const auto &parameter : parameters.mid(1)) {
        const QByteArray trimmed = parameter.trimmed();
        if (!trimmed.toLower().startsWith("boundary="))
            continue;
        // Taken from the text before lowercasing, since boundaries are case-sensitive; 9 is the
        // length of "boundary=".
        QByteArray boundary = trimmed.mid(9);
        if (boundary.size() >= 2 && boundary.startsWith('"') && boundary.endsWith('"'))
            boundary = boundary.mid(1, boundary.size() - 2);
        if (!boundary.isEmpty())
            return boundary;
    }
    return std::nullopt;
}

std::optional<QList<MultipartParser::Part>> MultipartParser::parse(
    const Payload &body, const QByteArray &boundary, QString *error)
{
    // Writes through error without testing it, so callers must pass a valid pointer.
    const auto failed = [error](const QString &reason) {
        *error = reason;
        return std::nullopt;
    };
    const QByteArray delimiter = "--" + boundary;
    // The first delimiter may follow a preamble, which is ignored.
    qint64 position = body.mid(0, delimiter.size()).bytes() == delimiter ? 0 : indexIn(body, "\r\n" + delimiter, 0);
    if (position < 0)
        return failed(QStringLiteral("no boundary line"));
    if (position > 0)
        position += 2;

    QList<Part> parts;
    while (true) {
        position += delimiter.size();
        // Two dashes after the delimiter mark the last one; whatever follows is ignored.
        const QByteArray after = body.mid(position, 2).bytes();
        if (after == "--")
            return parts;
        // Transport padding (white space) may follow a boundary before its line break.
        const qint64 lineEnd = indexIn(body, "\r\n", position);
        // Other text on the line means that the delimiter was only the beginning of something
        // longer: with the boundary "ab", the line "--abc" is refused.
        if (lineEnd < 0 || !body.mid(position, lineEnd - position).bytes().trimmed().isEmpty())
            return failed(QStringLiteral("a boundary line does not end"));
        position = lineEnd + 2;

        Part part;
        const qint64 headEnd = indexIn(body, "\r\n\r\n", position, position + maximumHeadSize);
        // A line break right after the boundary line means no headers. It takes precedence over
        // headEnd, which may then have matched a blank line inside the content.
        const bool noHeaders = body.mid(position, 2).bytes() == "\r\n";
        if (!noHeaders && headEnd < 0)
            return failed(QStringLiteral("the headers of part %1 do not end").arg(parts.size() + 1));
        if (!noHeaders) {
            const QByteArray head = body.mid(position, headEnd - position).bytes();
            // Splitting at the line feed leaves a carriage return on the lines, which trimming
            // removes.
            for (const QByteArray &line : head.split('\n')) {
                const QByteArray trimmed = line.trimmed();
                const auto colon = trimmed.indexOf(':');
                if (colon <= 0)
                    return failed(QStringLiteral("a header line of part %1 is malformed").arg(parts.size() + 1));
                part.headers.append({trimmed.left(colon).trimmed(), trimmed.mid(colon + 1).trimmed()});
            }
            position = headEnd + 4;
        } else {
            position += 2;
        }

        const QByteArray lengthText = part.header("Content-Length");
        qint64 bodyEnd = -1;
        if (!lengthText.isEmpty()) {
            bool ok = false;
            const qint64 length = lengthText.trimmed().toLongLong(&ok);
            if (!ok || length < 0 || position + length > body.size())
                return failed(QStringLiteral("the length of part %1 is wrong").arg(parts.size() + 1));
            bodyEnd = position + length;
            // A stated length lets the content contain the delimiter text itself, but the real
            // delimiter must follow exactly there; a length that is too short or too long fails
            // here.
            if (body.mid(bodyEnd, delimiter.size() + 2).bytes() != "\r\n" + delimiter)
                return failed(QStringLiteral("part %1 is longer than its Content-Length").arg(parts.size() + 1));
        } else {
            // The line break before the delimiter belongs to the delimiter, so it is not part of
            // the content.
            bodyEnd = indexIn(body, "\r\n" + delimiter, position);
            if (bodyEnd < 0)
                return failed(QStringLiteral("part %1 does not end").arg(parts.size() + 1));
        }
        part.body = body.mid(position, bodyEnd - position);
        parts.append(part);
        // Skips that line break, so that the next round starts on the dashes of the delimiter.
        position = bodyEnd + 2;
    }
}

} // namespace Qiv::Testing
