#pragma once

#include <QByteArray>
#include <optional>

namespace Qiv::Testing {

/// The single byte range of a "Range" request header ("bytes=N-", "bytes=N-M" or "bytes=-N"),
/// resolved against the size of the content.
struct ByteRange
{
    enum class Outcome {
        /// No usable range: the whole content is sent (no header, another unit, several ranges,
        /// or a malformed value, which HTTP says to ignore).
        Whole,
        /// The range below is sent as a partial content.
        Partial,
        /// The range lies beyond the content: 416.
        NotSatisfiable,
    };

    Outcome outcome = Outcome::Whole;
    qint64 first = 0;
    /// The last byte of the range, included.
    qint64 last = -1;

    [[nodiscard]] qint64 length() const { return last - first + 1; }
    /// The Content-Range header value of a partial reply ("bytes 10-99/100").
    [[nodiscard]] QByteArray contentRange(qint64 size) const;

    static ByteRange parse(const QByteArray &header, qint64 size);
};

} // namespace Qiv::Testing
