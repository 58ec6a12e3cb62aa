#pragma once

#include "result.h"

#include <QString>

namespace Qiv {

/// The error of a request job: the HTTP status of the reply (0 when no reply arrived) and the
/// job's error text.
struct HttpError
{
    int code = 0;
    QString message;
};

/// A request job's value, or its HttpError.
template<typename T>
using HttpResult = Result<T, HttpError>;

} // namespace Qiv
