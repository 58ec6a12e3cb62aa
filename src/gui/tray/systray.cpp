#include "tray/systray.h"

#include "dialogs/guiutility.h"
#include "folders/folderman.h"
#include "platform/urlopener.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcSystray, "corvyn.gui.systray", QtInfoMsg)

Systray *Systray::instance()
{
    static Systray tray;
    return &tray;
}

void Systray::openUrlInBrowser(const QUrl &url)
{
    if (!url.isLocalFile()) {
        Utility::openBrowser(url);
        return;
    }
    const QString canonical = QFileInfo(url.toLocalFile()).canonicalFilePath();
    if (canonical.isEmpty() || !FolderMan::instance() || !FolderMan::instance()->folderForPath(canonical)) {
        qCWarning(lcSystray) << "Not opening a file outside the sync folders:" << url;
        return;
    }
    UrlOpener::current().openUrl(QUrl::fromLocalFile(canonical));
}

void Systray::openSettings()
{
    qCInfo(lcSystray) << "Showing the settings";
}

} // namespace Qiv

#include "moc_systray.cpp"
