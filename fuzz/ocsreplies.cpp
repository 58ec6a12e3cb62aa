// OCS replies, JSON and XML: the OCS jobs' whole reply handling on a canned reply whose status,
// content type and body come from the input, and the error texts read from a failed reply's body.
//
// Input: written like an HTTP response, status line, headers, empty line and body (see
// CannedResponse::fromInput).
#include "cannedreply.h"
#include "fuzzsupport.h"
#include "jobs/ocs/deleteapijob.h"
#include "jobs/ocs/jsonapijob.h"
#include "jobs/ocs/simpleapijob.h"

#include <QJsonObject>

using namespace Qiv;
using Qiv::Fuzz::runJob;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const AccountPtr account = Fuzz::serveInput(data, size);

    auto json = new JsonApiJob(account, QStringLiteral("ocs/v2.php/cloud/capabilities"));
    QObject::connect(json, &JsonApiJob::jsonReceived, [](const QJsonDocument &document, int statusCode) {
        // The status code comes from the document, the XML envelope or the HTTP status.
        (void)document.object().value(u"ocs").toObject().value(u"data");
        (void)statusCode;
    });
    runJob(json, &JsonApiJob::jsonReceived);

    auto simple = new SimpleApiJob(account, QStringLiteral("ocs/v2.php/apps/files/api/v1/something"));
    QObject::connect(simple, &SimpleApiJob::resultReceived, [simple] {
        QByteArray body;
        (void)simple->errorStringParsingBody(&body);
        (void)simple->errorStringParsingBodyException(body);
    });
    runJob(simple, &SimpleApiJob::resultReceived);

    runJob(new DeleteApiJob(account, QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications/1")),
        &DeleteApiJob::result);

    const QByteArray body = Fuzz::CannedServer::instance().response().body;
    (void)extractErrorMessage(body);
    (void)extractException(body);
    (void)errorMessage(QStringLiteral("failed"), body);
    return 0;
}
