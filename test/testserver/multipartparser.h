#pragma once

#include "payload.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace Qiv::Testing {

/// Splits a MIME multipart body (RFC 2046) into its parts: each part's headers and its body, the
/// latter as a slice of the whole payload, so that a body spooled to disk is not read into memory.
/// A part whose headers give its "Content-Length" is taken at that length; otherwise its body ends
/// at the next boundary line.
class MultipartParser
{
public:
    struct Part
    {
        QList<QPair<QByteArray, QByteArray>> headers;
        Payload body;

        /// The first header of that name (compared without regard to case); null when absent.
        [[nodiscard]] QByteArray header(const QByteArray &name) const;
    };

    /// The boundary parameter of a multipart content type; none when it has none.
    static std::optional<QByteArray> boundaryOf(const QByteArray &contentType);
    /// The parts of the body; none, with the reason, when the body is malformed.
    static std::optional<QList<Part>> parse(const Payload &body, const QByteArray &boundary, QString *error);
};

} // namespace Qiv::Testing
