#pragma once

#include <QString>

namespace Qiv {

class AbstractCredentials;

namespace CredentialsFactory {

/// New, unparented credentials of the stored auth type: "http" and "" give the password
/// credentials, "webflow" the browser-login ones, "dummy" and anything unknown (with a warning)
/// dummy credentials. The names are compared case-sensitively.
AbstractCredentials *create(const QString &type);

} // namespace CredentialsFactory

} // namespace Qiv
