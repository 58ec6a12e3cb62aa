#include "creds/httpcredentialsgui.h"

namespace Qiv {

void HttpCredentialsGui::askFromUser()
{
    Q_EMIT asked();
}

} // namespace Qiv

#include "moc_httpcredentialsgui.cpp"
