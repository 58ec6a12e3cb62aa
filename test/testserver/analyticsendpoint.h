#pragma once

#include "router.h"

namespace Qiv::Testing {

/// The collection endpoint of the usage analytics: a POST to "/g/collect" is answered 204 without
/// body, a POST to "/debug/g/collect" (the validation path) 200 with an empty JSON validation
/// report. The hits are in the server's request log; tests override single answers with routes of
/// their own.
void installAnalyticsEndpoint(Router &router);

} // namespace Qiv::Testing
