#pragma once

// The share view of one item in a window, as the file details page shows it: for tests and pictures.
#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "app/brivelgui.h"
#include "stylequicktesthelpers.h"
#include "tray/trayimageprovider.h"

#include <QQuickItem>
#include <QQuickView>
#include <QTest>

namespace ShareTest {

struct ShareViewWindow
{
    ShareViewWindow(Qiv::AccountState *accountState, const QString &localPath)
    {
        Qiv::BrivelGui::registerQmlTypes();
        Qiv::StyleTest::setUpStyleEngine(*view.engine(), &userModel);
        // The file's icon and the recipients' pictures, as the tray's engine serves them.
        view.engine()->addImageProvider(
            QStringLiteral("tray-image-provider"), new Qiv::TrayImageProvider(Qiv::AccountManager::instance()));
        view.setInitialProperties({{QStringLiteral("accountState"), QVariant::fromValue<QObject *>(accountState)},
            {QStringLiteral("localPath"), localPath}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(400, 500);
        view.setSource(QUrl(QStringLiteral("qrc:/test/sharing/ShareViewHost.qml")));
    }

    /// Shown, and done loading its shares.
    bool show()
    {
        if (view.status() != QQuickView::Ready)
            return false;
        view.show();
        return QTest::qWaitForWindowExposed(&view)
            && QTest::qWaitFor([this] { return !shareView()->property("loading").toBool(); });
    }

    [[nodiscard]] QQuickItem *shareView() const
    {
        return view.rootObject()->property("shareView").value<QQuickItem *>();
    }

    Qiv::StyleTest::FakeUserModel userModel;
    QQuickView view;
};

} // namespace ShareTest
