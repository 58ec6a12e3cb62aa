#pragma once

#include "serverresponse.h"

#include <QByteArray>
#include <QString>

namespace Qiv::Testing {

/// The server's WebDAV error reply: an XML "d:error" body with an exception name and a message
/// in the "s" elements that clients read (`<s:exception>`, `<s:message>`).
ServerResponse davError(int status, const QByteArray &exception, const QString &message);

/// The exception name the server reports for a status ("MerrixdeskServer\NotFound" for 404).
QByteArray exceptionName(int status);

} // namespace Qiv::Testing
