#include "sharingsamples.h"

#include "accountstatetesthelpers.h"
#include "davtesthelpers.h"
#include "folders/folderman.h"
#include "quickitemhelpers.h"
#include "shareviewwindow.h"
#include "sharing/passwordinputdialog.h"
#include "sharing/share.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Qiv;

namespace Screenshots {

namespace {
/// Everything the share view needs, deleted in reverse order of its members.
struct ShareViewScene : QObject
{
    ShareViewScene()
    {
        dav.tree.addFile(QStringLiteral("Documents/report.odt"), QByteArray("report"));
        auto &shares = dav.model.shares();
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
        dav.model.setCapability(QStringLiteral("files_sharing/resharing"), true);
        dav.account->setCapabilities(dav.model.capabilities().toVariantMap());

        state = new RecordingAccountState(dav.account);
        FolderDefinition definition;
        definition.alias = QStringLiteral("Documents");
        definition.localPath = dir.filePath(QStringLiteral("Documents"));
        definition.targetPath = QStringLiteral("/Documents");
        QDir().mkpath(definition.localPath);
        // The synced file itself, whose name, size and age the details page shows.
        QFile local(definition.localPath + QStringLiteral("/report.odt"));
        if (local.open(QIODevice::WriteOnly))
            local.write(QByteArray("report"));
        local.close();
        manager->addFolder(state.data(), definition);
        window = std::make_unique<ShareTest::ShareViewWindow>(
            state.data(), definition.localPath + QStringLiteral("/report.odt"));
    }

    TestHelpers::DavServer dav;
    QTemporaryDir dir;
    QExplicitlySharedDataPointer<RecordingAccountState> state;
    std::unique_ptr<FolderMan> manager = std::make_unique<FolderMan>();
    std::unique_ptr<ShareTest::ShareViewWindow> window;
};
} // namespace

Sample shareViewSample(bool details)
{
    auto scene = std::make_unique<ShareViewScene>();
    QQuickView &view = scene->window->view;
    if (scene->window->show()) {
        auto list = scene->window->shareView()->findChild<QQuickItem *>(QStringLiteral("shareList"));
        QTest::qWaitFor([list] { return list && list->property("count").toInt() >= 5; });
        // The details of the first row that has them: the link share, first in display order.
        QQuickItem *more = nullptr;
        for (int i = 0; details && list && !more && i < list->property("count").toInt(); ++i) {
            QQuickItem *row = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, i));
            more = row ? GuiTest::findItem(row, QStringLiteral("moreButton")) : nullptr;
            if (more && !more->isVisible())
                more = nullptr;
        }
        if (more && GuiTest::mouseClick(more))
            QTest::qWaitFor([&view] { return !view.rootObject()->property("busy").toBool(); });
    }
    Sample sample;
    sample.window = &view;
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
