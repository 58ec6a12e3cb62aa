#include "dialogs/editlocallymanager.h"

#include <QLoggingCategory>
#include <QUrl>

namespace Qiv {

Q_LOGGING_CATEGORY(lcEditLocallyManager, "corvyn.gui.editlocallymanager", QtInfoMsg)

EditLocallyManager *EditLocallyManager::instance()
{
    static EditLocallyManager manager;
    return &manager;
}

void EditLocallyManager::handleRequest(const QUrl &url)
{
    // The URL carries the request's token, a secret: it is not logged.
    Q_UNUSED(url)
    qCWarning(lcEditLocallyManager) << "Editing locally is not available in this version; the request is ignored";
}

} // namespace Qiv

#include "moc_editlocallymanager.cpp"
