/*
 * Registers two POST routes on the given router; both replies are built once, at installation,
 * whatever a hit contains.
 */
#include "analyticsendpoint.h"

namespace Qiv::Testing {

void installAnalyticsEndpoint(Router &router)
{
    router.on("POST", QStringLiteral("/g/collect"), respond(ServerResponse(204)));
    router.on("POST", QStringLiteral("/debug/g/collect"),
        respond(ServerResponse(
            200, QByteArrayLiteral("{\"validationMessages\":[]}"), QByteArrayLiteral("application/json"))));
}

} // namespace Qiv::Testing
