/*
 * Hands the spool and the model's routes to the server before it starts listening.
 */
#include "modelserver.h"

namespace Qiv::Testing {

ModelServer::ModelServer(TestServer::Scheme scheme, const ServerModel::Options &options)
    : server(scheme)
    , model(options)
{
    server.setSpool(options.spool);
    model.install(server.router());
    listening = server.listen();
}

} // namespace Qiv::Testing
