#pragma once

// The helpers that the directory job's source files share; not part of its interface.

#include <QLatin1StringView>

namespace Qiv::ProcessDirectoryJobDetail {

inline const char *yesNo(bool value)
{
    return value ? "true" : "false";
}

/// Case-clash copies carry it in their names.
const QLatin1StringView caseClashMark("(case clash from");

} // namespace Qiv::ProcessDirectoryJobDetail
