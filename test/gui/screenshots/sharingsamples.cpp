#include "sharingsamples.h"

#include "folders/folder.h"
#include "quickitemhelpers.h"
#include "shareviewwindow.h"
#include "sharing/passwordinputdialog.h"
#include "sharing/share.h"
#include "tray/systray.h"
#include "traysamples.h"

#include <QFile>

using namespace Qiv;

namespace Screenshots {

namespace {
/// Alice's "Documents/report.odt", on the server and in her sync folder, shared by a link (with a
/// label, a note and a password), with Bob, with the design group and with Carol by mail, on a
/// server that knows Maria, the marketing group and Mark's mail address besides, and that may
/// require a password for links; and the share view of its sharing tab.
struct ShareViewScene : QObject
{
    explicit ShareViewScene(bool passwordsEnforced = false)
    {
        tray.dav.tree.addFile(QStringLiteral("Documents/report.odt"), QByteArray("report"));
        auto &shares = tray.dav.model.shares();
        Testing::ShareModel::Share link;
        link.shareType = Qiv::Share::TypeLink;
        link.path = QStringLiteral("/Documents/report.odt");
        link.permissions = 1;
        link.label = QStringLiteral("Press");
        link.note = QStringLiteral("Please do not forward");
        link.password = QStringLiteral("secret");
        shares.addShare(link);
        const auto recipient = [&shares](int type, const QString &id, const QString &name, int permissions) {
            Testing::ShareModel::Share share;
            share.shareType = type;
            share.path = QStringLiteral("/Documents/report.odt");
            share.shareWith = id;
            share.shareWithDisplayName = name;
            share.permissions = permissions;
            shares.addShare(share);
        };
        recipient(Qiv::Share::TypeUser, QStringLiteral("bob"), QStringLiteral("Bob Marsh"), 19);
        recipient(Qiv::Share::TypeGroup, QStringLiteral("design"), QStringLiteral("Design"), 1);
        recipient(Qiv::Share::TypeEmail, QStringLiteral("carol@example.org"), QStringLiteral("carol@example.org"), 1);
        using Recipient = Testing::ShareeDirectory::Recipient;
        for (const Recipient &known : {Recipient {QStringLiteral("Bob Marsh"), QStringLiteral("bob"), 0, {}},
                 Recipient {QStringLiteral("Maria Lopez"), QStringLiteral("maria"), 0, {}},
                 Recipient {QStringLiteral("Marketing"), QStringLiteral("marketing"), 1, {}},
                 Recipient {QStringLiteral("mark@example.com"), QStringLiteral("mark@example.com"), 4, {}}})
            tray.dav.model.sharees().addRecipient(known);
        tray.dav.model.setCapability(QStringLiteral("files_sharing/api_enabled"), true);
        tray.dav.model.setCapability(QStringLiteral("files_sharing/resharing"), true);
        tray.dav.model.setCapability(QStringLiteral("files_sharing/public/password/enforced"), passwordsEnforced);
        tray.applyCapabilities();
        // The synced file itself, whose name, size and age the details page shows.
        QFile local(localPath);
        if (local.open(QIODevice::WriteOnly))
            local.write(QByteArray("report"));
        local.close();
    }

    /// The share view in a window of its own, shown and done loading; null when it is not.
    QQuickItem *showShareView()
    {
        window = std::make_unique<ShareTest::ShareViewWindow>(tray.state, localPath);
        return window->show() ? window->shareView() : nullptr;
    }

    TrayScene tray;
    const QString localPath = tray.folder->path() + QStringLiteral("report.odt");
    std::unique_ptr<ShareTest::ShareViewWindow> window;
};

/// The row of the share list whose more button is shown first: the link share's, first in display
/// order.
QQuickItem *firstMoreButton(QQuickItem *list)
{
    for (int i = 0; list && i < list->property("count").toInt(); ++i) {
        QQuickItem *row = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, i));
        QQuickItem *more = row ? GuiTest::findItem(row, QStringLiteral("moreButton")) : nullptr;
        if (GuiTest::isShown(more))
            return more;
    }
    return nullptr;
}
} // namespace

Sample shareViewSample(ShareViewState state)
{
    auto scene = std::make_unique<ShareViewScene>(state == ShareViewState::PasswordDialog);
    QQuickItem *shareView = scene->showShareView();
    QQuickView *view = scene->window ? &scene->window->view : nullptr;
    auto list = shareView ? shareView->findChild<QQuickItem *>(QStringLiteral("shareList")) : nullptr;
    if (list && QTest::qWaitFor([list] { return list->property("count").toInt() >= 5; })) {
        switch (state) {
        case ShareViewState::List:
            break;
        case ShareViewState::Details:
            if (GuiTest::mouseClick(firstMoreButton(list)))
                QTest::qWaitFor([view] { return !view->rootObject()->property("busy").toBool(); });
            break;
        case ShareViewState::ShareeSuggestions: {
            // The user types "ma" into the search field: Bob, who has the file already, is not
            // offered.
            QQuickItem *field = GuiTest::findItem(shareView, QStringLiteral("shareeSearchField"));
            view->requestActivate();
            if (QTest::qWaitForWindowActive(view) && GuiTest::mouseClick(field)) {
                GuiTest::typeText(view, QStringLiteral("ma"));
                QTest::qWaitFor([field] { return field->property("suggestionsOpen").toBool(); });
                auto model = field->property("shareeModel").value<QObject *>();
                QTest::qWaitFor([model] { return model && !model->property("fetchOngoing").toBool(); });
            }
            break;
        }
        case ShareViewState::PasswordDialog: {
            // Another link, as the details page asks for one, which the server refuses without a
            // password.
            shareView->setProperty("waitingForSharesToChange", true);
            QMetaObject::invokeMethod(shareView->property("shareModel").value<QObject *>(), "createNewLinkShare");
            auto dialog = shareView->findChild<QObject *>(QStringLiteral("sharePasswordDialog"));
            QTest::qWaitFor([dialog] { return dialog && dialog->property("opened").toBool(); });
            break;
        }
        }
    }
    Sample sample;
    sample.window = view;
    sample.owned.push_back(std::move(scene));
    return sample;
}

Sample fileDetailsDrawerSample()
{
    auto scene = std::make_unique<ShareViewScene>();
    QQuickWindow *window = scene->tray.trayWindow();
    if (window) {
        scene->tray.systray()->presentShareViewInTray(scene->localPath);
        auto drawer = window->findChild<QObject *>(QStringLiteral("fileDetailsDrawer"));
        QTest::qWaitFor([drawer] { return drawer && drawer->property("position").toReal() == 1.0; });
        QQuickItem *shareView = nullptr;
        QTest::qWaitFor([&] {
            shareView = GuiTest::findItem(window->contentItem(), QStringLiteral("fileDetailsShareView"));
            return shareView && !shareView->property("loading").toBool();
        });
    }
    Sample sample;
    sample.window = window;
    sample.owned.push_back(std::move(scene));
    return sample;
}

Sample sharePasswordSample()
{
    auto dialog = std::make_unique<PasswordInputDialog>(
        QStringLiteral("Please enter a password for your share:"), QStringLiteral("Password must not be empty."));
    Sample sample;
    sample.widget = dialog.get();
    sample.owned.push_back(std::move(dialog));
    return sample;
}

} // namespace Screenshots
