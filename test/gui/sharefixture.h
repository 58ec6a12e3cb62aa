#pragma once

// A synced folder with the test server's share API, and the share list of one of its items.
#include "account/capabilities.h"
#include "folderfixture.h"
#include "sharing/sharemodel.h"

#include <QAbstractItemModelTester>

namespace ShareTest {

inline const QString sharesPath = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares");

using TestShare = Qiv::Testing::ShareModel::Share;

inline TestShare userShare(
    const QString &path, const QString &shareWith, int permissions, const QString &displayName = {})
{
    TestShare share;
    share.shareType = Qiv::Share::TypeUser;
    share.path = path;
    share.shareWith = shareWith;
    share.shareWithDisplayName = displayName;
    share.permissions = permissions;
    return share;
}

inline TestShare linkShare(const QString &path)
{
    TestShare share;
    share.shareType = Qiv::Share::TypeLink;
    share.path = path;
    share.permissions = 1;
    return share;
}

/// A synced folder "docs" on the server folder /Docs with the folder "sub" and the file "a.txt".
struct ShareFixture : FolderTest::FolderFixture
{
    ShareFixture()
    {
        dav.model.setCapability(QStringLiteral("files_sharing/resharing"), true);
        dav.tree.addFolder(QStringLiteral("Docs/sub"));
        dav.tree.addFile(QStringLiteral("Docs/a.txt"), QByteArray("a"));
        folder = addFolder(QStringLiteral("docs"), QStringLiteral("/Docs"));
        synced = FolderFixture::sync(folder).has_value();
        useServerCapabilities();
    }

    /// The account takes the capabilities the server announces now.
    void useServerCapabilities() { dav.account->setCapabilities(dav.model.capabilities().toVariantMap()); }

    [[nodiscard]] QString localPath(const QString &relativePath) const
    {
        return folder->cleanPath() + QLatin1Char('/') + relativePath;
    }

    /// A model of the item, once its permissions and first share listing arrived.
    std::unique_ptr<Qiv::ShareModel> open(const QString &relativePath)
    {
        auto model = std::make_unique<Qiv::ShareModel>();
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        model->setAccountState(accountState.data());
        model->setLocalPath(localPath(relativePath));
        if (!QTest::qWaitFor([&model] { return !model->fetchOngoing() && model->hasInitialShareFetchCompleted(); }))
            return {};
        return model;
    }

    [[nodiscard]] QList<Qiv::Testing::ServerRequest> shareRequests(const QByteArray &method) const
    {
        QList<Qiv::Testing::ServerRequest> found;
        for (const auto &request : dav.server.requests()) {
            if (request.method == method && request.path.startsWith(sharesPath))
                found.append(request);
        }
        return found;
    }

    Qiv::Folder *folder = nullptr;
    bool synced = false;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

} // namespace ShareTest
