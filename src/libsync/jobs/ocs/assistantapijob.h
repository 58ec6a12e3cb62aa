#pragma once

#include "jobs/ocs/simpleapijob.h"

#include <QJsonDocument>
#include <QUrlQuery>

namespace Qiv {

/// An OCS request with a form body whose status code is read from the reply text: the OCS status
/// code of a JSON or XML envelope when the text holds one, the HTTP status otherwise.
class AssistantApiJob : public SimpleApiJob
{
    Q_OBJECT
public:
    using SimpleApiJob::SimpleApiJob;

    /// Sends the form as "application/x-www-form-urlencoded" (see Utility::formUrlEncoded).
    void setFormBody(const QUrlQuery &form);

Q_SIGNALS:
    /// The reply's document (empty when it is no JSON) and its status code; after a network error,
    /// an empty document and the HTTP status.
    void jsonReceived(const QJsonDocument &json, int statusCode);

protected:
    bool finished() override;
};

} // namespace Qiv
