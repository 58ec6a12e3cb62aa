/*
 * Maps the name of an auth type to a newly allocated credentials object, which the caller has to
 * take over.
 */
#include "creds/credentialsfactory.h"

#include "creds/dummycredentials.h"
#include "creds/httpcredentialsgui.h"
#include "creds/webflowcredentials.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcGuiCredentials, "corvyn.gui.credentials", QtInfoMsg)

AbstractCredentials *CredentialsFactory::create(const QString &type)
{
    if (type == QLatin1String("http") || type.isEmpty())
        return new HttpCredentialsGui;
    if (type == QLatin1String("dummy"))
        return new DummyCredentials;
    if (type == QLatin1String("webflow"))
        return new WebFlowCredentials;
    // An unknown name still yields an object, so callers need no null check for it.
    qCWarning(lcGuiCredentials, "Unknown credentials type: %s", qPrintable(type));
    return new DummyCredentials;
}

} // namespace Qiv
