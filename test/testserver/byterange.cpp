/*
 * Turns a Range header and a content size into inclusive offsets, or into the verdict to ignore or
 * refuse the header. parse() starts from the Whole outcome and returns it unchanged for values it
 * cannot use.
 */
#include "byterange.h"

#include <QString>

namespace Qiv::Testing {

QByteArray ByteRange::contentRange(qint64 size) const
{
    return QByteArray("bytes ") + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
        + QByteArray::number(size);
}

ByteRange ByteRange::parse(const QByteArray &header, qint64 size)
{
    ByteRange range;
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes=") || value.contains(','))
        return range;
    const QByteArray spec = value.mid(6).trimmed();
    const auto dash = spec.indexOf('-');
    if (dash < 0)
        return range;
    const QByteArray firstText = spec.left(dash).trimmed();
    const QByteArray lastText = spec.mid(dash + 1).trimmed();
    bool firstOk = false;
    bool lastOk = false;
    const qint64 first = firstText.toLongLong(&firstOk);
    const qint64 last = lastText.toLongLong(&lastOk);

    if (firstText.isEmpty()) {
        // A suffix: the last N bytes.
        if (!lastOk || last < 0)
            return range;
        if (last == 0 || size == 0) {
            range.outcome = Outcome::NotSatisfiable;
            return range;
        }
        range.outcome = Outcome::Partial;
        // Of 100 bytes, the last 10 are 90 to 99; asking for the last 500 is clamped to 0 to 99.
        range.first = qMax<qint64>(0, size - last);
        range.last = size - 1;
        return range;
    }
    // "5-2" counts as malformed and is ignored, not refused.
    if (!firstOk || first < 0 || (!lastText.isEmpty() && (!lastOk || last < first)))
        return range;
    // With empty content even a start of 0 is refused.
    if (first >= size) {
        range.outcome = Outcome::NotSatisfiable;
        return range;
    }
    range.outcome = Outcome::Partial;
    range.first = first;
    // "bytes=90-200" of 100 bytes ends at 99.
    range.last = lastText.isEmpty() ? size - 1 : qMin(last, size - 1);
    return range;
}

} // namespace Qiv::Testing
