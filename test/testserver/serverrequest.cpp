/*
 * Finds the parts of a received request: the body in whichever place holds it, and headers by a
 * case-insensitive scan of the list.
 */
#include "serverrequest.h"

#include <algorithm>

namespace Qiv::Testing {

Payload ServerRequest::payload() const
{
    return spooledBody.isFile() ? spooledBody : Payload(body);
}

QByteArray ServerRequest::header(const QByteArray &name) const
{
    // With duplicates the first one sent wins; headerCount tells whether there are more.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool ServerRequest::hasHeader(const QByteArray &name) const
{
    return headerCount(name) > 0;
}

int ServerRequest::headerCount(const QByteArray &name) const
{
    return int(std::count_if(headers.cbegin(), headers.cend(),
        [&name](const Header &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; }));
}

} // namespace Qiv::Testing
