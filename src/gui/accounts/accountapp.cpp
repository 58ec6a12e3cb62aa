/*
 * Copies the given values into the object once; the class has no setters.
 */
#include "accounts/accountapp.h"

namespace Qiv {

AccountApp::AccountApp(const QString &name, const QUrl &url, const QString &id, const QUrl &iconUrl, QObject *parent)
    : QObject(parent)
    , _name(name)
    , _url(url)
    , _id(id)
    , _iconUrl(iconUrl)
{
}

} // namespace Qiv
