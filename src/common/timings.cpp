#include "timings.h"

namespace Qiv {

namespace {
/// The override in force; none while the program's own numbers apply.
const Timings *overridden = nullptr;
} // namespace

const Timings &Timings::current()
{
    static const Timings defaults;
    return overridden ? *overridden : defaults;
}

Timings::Override::Override(const Timings &timings)
    : _previous(overridden)
    , _timings(timings)
{
    overridden = &_timings;
}

Timings::Override::~Override()
{
    overridden = _previous;
}

} // namespace Qiv
