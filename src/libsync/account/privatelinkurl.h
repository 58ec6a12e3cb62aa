#pragma once

#include "account/account.h"

#include <functional>

namespace Qiv {

/// Looks up the private link of the file at the remote path (relative to the WebDAV root) and calls
/// the callback exactly once with it, or with the old-style link of the numeric file id, or with an
/// empty text when neither is known. The lookup belongs to the target: when the target is destroyed
/// first, the callback is never called.
void fetchPrivateLinkUrl(const AccountPtr &account, const QString &remotePath, const QByteArray &numericFileId,
    QObject *target, const std::function<void(const QString &url)> &targetFun);

} // namespace Qiv
