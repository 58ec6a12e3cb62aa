// A folder's reactions to its account and to the user: the pause while the terms of service are not
// accepted (a pause of the user's survives it), and the "Remove all files?" box closed without an
// answer, which deletes nothing and asks again.
#include "folderfixture.h"
#include "guitestmain.h"

#include <QMessageBox>

using namespace Qiv;
using namespace FolderTest;

namespace {

QMessageBox *openRemoveAllBox()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto box = qobject_cast<QMessageBox *>(widget);
        if (box && box->objectName() == QLatin1String("removeAllFilesBox") && box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

class TestFolderCallbacks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void termsOfService_data()
    {
        QTest::addColumn<bool>("pausedByUser");
        QTest::newRow("running folder") << false;
        QTest::newRow("folder the user paused") << true;
    }

    void termsOfService()
    {
        QFETCH(bool, pausedByUser);
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        folder->setSyncPaused(pausedByUser);
        QSignalSpy pausedChanged(folder, &Folder::syncPausedChanged);

        fixture.accountState->slotConnectionValidatorResult(ConnectionValidator::NeedToSignTermsOfService, {});
        QCOMPARE(fixture.accountState->state(), AccountState::NeedToSignTermsOfService);
        QVERIFY(folder->syncPaused());
        // The pause for the terms is not the user's: it is not saved.
        QCOMPARE(FolderFixture::readSettings().contains("paused=true"), pausedByUser);

        fixture.connect();
        QCOMPARE(folder->syncPaused(), pausedByUser);
        QCOMPARE(pausedChanged.count(), pausedByUser ? 0 : 2);
        QCOMPARE(FolderFixture::readSettings().contains("paused=true"), pausedByUser);
    }

    void userChoiceDuringTheTermsPauseIsKept()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        fixture.accountState->slotConnectionValidatorResult(ConnectionValidator::NeedToSignTermsOfService, {});
        QVERIFY(folder->syncPaused());
        folder->setSyncPaused(true);
        QVERIFY(FolderFixture::readSettings().contains("paused=true"));
        fixture.connect();
        QVERIFY(folder->syncPaused());
    }

    void removeAllBoxClosedDeletesNothing()
    {
        FolderFixture fixture;
        ConfigFile().setPromptDeleteFiles(true);
        for (int i = 0; i < 3; ++i)
            fixture.dav.tree.addFile(QStringLiteral("f%1.txt").arg(i), QByteArray("file"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        for (int i = 0; i < 3; ++i)
            fixture.dav.tree.remove(QStringLiteral("f%1.txt").arg(i));

        QSignalSpy finished(folder, &Folder::syncFinished);
        fixture.manager->scheduleFolderForImmediateSync(folder);
        QVERIFY(QTest::qWaitFor([] { return openRemoveAllBox() != nullptr; }, TestTimeouts::wait));
        // Escape and the window's close button do nothing while the box offers no way out; any
        // other end without an answer (the box rejected) counts as none.
        QTest::keyClick(openRemoveAllBox(), Qt::Key_Escape);
        QVERIFY(openRemoveAllBox());
        openRemoveAllBox()->reject();
        QVERIFY(finished.count() > 0 || finished.wait(TestTimeouts::wait));
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("f0.txt")));
        QVERIFY(folder->syncPaused());
        QVERIFY(FolderFixture::readSettings().contains("paused=true"));

        // Resumed, the folder asks again.
        folder->setSyncPaused(false);
        QVERIFY(QTest::qWaitFor([] { return openRemoveAllBox() != nullptr; }, TestTimeouts::wait));
        openRemoveAllBox()->reject();
        QTRY_VERIFY(folder->syncPaused());
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("f2.txt")));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFolderCallbacks)
#include "testfoldercallbacks.moc"
