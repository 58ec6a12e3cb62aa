#pragma once

#include <QtGlobal>

class QNetworkReply;

namespace Qiv {

/// A bound on a reply whose body is read whole. A reply that announces a longer body, or that
/// delivers more bytes, is aborted at once: nothing more is read, it finishes with
/// QNetworkReply::OperationCanceledError, and wasExceeded() tells that from other cancellations.
namespace ReplySizeLimit {

// The bounds of the replies read whole, each far above what a server really sends.

/// OCS and other JSON API replies: the longest real ones are lists of thousands of notifications,
/// activities or shares, a few megabytes.
inline constexpr qint64 maxJsonReply = 16 * 1024 * 1024;
/// A user status or the list of predefined statuses: a few kilobytes.
inline constexpr qint64 maxUserStatusReply = 256 * 1024;
/// The update feed: a few kilobytes of XML.
inline constexpr qint64 maxUpdateFeed = 1024 * 1024;
/// An avatar or icon: images of some kilobytes, rarely a few hundred.
inline constexpr qint64 maxImage = 10 * 1024 * 1024;
/// One message (and one frame) of the push channel: a notice of some bytes, or a list of file ids.
inline constexpr qint64 maxPushMessage = 1024 * 1024;

void apply(QNetworkReply *reply, qint64 maxBytes);
[[nodiscard]] bool wasExceeded(const QNetworkReply *reply);

} // namespace ReplySizeLimit

} // namespace Qiv
