// The "Solve sync conflicts" window and the file details page as QML on the tray's engine, over
// real files and a real journal: what they show and what their controls change in their models.
#include "activity/syncconflictsmodel.h"
#include "filedetails/filedetails.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "platformfakes.h"
#include "tray/brivelgui.h"
#include "tray/systray.h"
#include "utility.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace FolderTest;

namespace {

/// Makes the QML component on the tray's engine with the initial properties.
std::unique_ptr<QObject> create(const QString &file, const QVariantMap &properties)
{
    // The component lives only for this call, while the object it makes is handed to the caller
    // through the unique_ptr. Going through the tray's engine gives the page the same engine as
    // the tray's own QML.
    QQmlComponent component(
        Systray::instance()->trayEngine(), QUrl(QStringLiteral("qrc:/qml/src/gui/filedetails/") + file));
    // Initial properties are set before the object's creation completes, so bindings and
    // completion handlers already see them. Setting them afterwards would be too late for a
    // required property.
    std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
    if (!object)
        qWarning() << component.errorString();
    // The result is null when the file fails to load or a property does not fit. The reason has
    // only been printed, so callers check the pointer before they use it.
    return object;
}

// Fills just the fields the conflicts window is tested with. The id has to differ between entries,
// and the file is relative to the folder whose alias is given here.
Activity conflictEntry(qlonglong id, const QString &file)
{
    Activity activity;
    activity._type = Activity::SyncFileItemType;
    activity._id = id;
    activity._accountName = QStringLiteral("alice");
    activity._folder = QStringLiteral("f");
    activity._file = file;
    return activity;
}

} // namespace

// Each test declares the fixture, the tray icon and the gui before the window. Locals are
// destroyed in reverse order, so the QML object goes first, while the gui and the files it shows
// still exist.
class TestConflictsDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void conflictsWindow()
    {
        FolderFixture fixture;
        GuiTest::FakeTrayIcon trayIcon;
        BrivelGui gui(nullptr);
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        ActivityList conflicts;
        for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("b.txt")}) {
            // The fixed date keeps the copy's name the same on each run.
            const QString copy = Utility::makeConflictFileName(
                name, QDateTime(QDate(2024, 3, 1), QTime(12, 0)), QStringLiteral("alice"));
            QVERIFY(FolderFixture::writeFile(folder->path() + name, "server"));
            QVERIFY(FolderFixture::writeFile(folder->path() + copy, "local"));
            // The size is read before the append, so a.txt gets id 1 and b.txt gets id 2.
            conflicts.append(conflictEntry(conflicts.size() + 1, copy));
        }

        auto window = create(QStringLiteral("ResolveConflictsDialog.qml"),
            {{QStringLiteral("allConflicts"), QVariant::fromValue(conflicts)}});
        QVERIFY(window);
        auto model = window->findChild<SyncConflictsModel *>(QStringLiteral("syncConflictsModel"));
        QVERIFY(model);
        QCOMPARE(model->rowCount(), 2);
        auto list = window->findChild<QQuickItem *>(QStringLiteral("conflictList"));
        QVERIFY(list);
        // The view may take its rows a little after the model has them, hence the wait here and
        // the direct comparison for the model above.
        QTRY_COMPARE(list->property("count").toInt(), 2);

        auto allLocal = window->findChild<QQuickItem *>(QStringLiteral("allLocalVersions"));
        QVERIFY(allLocal);
        QVERIFY(!allLocal->property("checked").toBool());
        // toggle() changes the checked state but does not emit toggled(), which the control sends
        // for a user's click. The test therefore emits the signal itself so that the handler in
        // the QML runs.
        QVERIFY(QMetaObject::invokeMethod(allLocal, "toggle"));
        QVERIFY(QMetaObject::invokeMethod(allLocal, "toggled"));
        QVERIFY(model->allConflictingSelected());
        // Row 1 is the second conflict, which shows that the choice reached more than the first
        // row.
        QVERIFY(model->index(1).data(int(SyncConflictsModel::SyncConflictRoles::ConflictSelected)).toBool());
        QTRY_VERIFY(allLocal->property("checked").toBool());
    }

    void fileDetailsPage()
    {
        FolderFixture fixture;
        GuiTest::FakeTrayIcon trayIcon;
        BrivelGui gui(nullptr);
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        const QString path = folder->path() + QStringLiteral("report.txt");
        // 2048 bytes are exactly 2 × 1024, which gives the "2.00 KiB" expected below.
        QVERIFY(FolderFixture::writeFile(path, QByteArray(2048, 'r')));

        auto window = create(QStringLiteral("FileDetailsWindow.qml"), {{QStringLiteral("localPath"), path}});
        QVERIFY(window);
        auto name = window->findChild<QQuickItem *>(QStringLiteral("fileNameLabel"));
        QVERIFY(name);
        QCOMPARE(name->property("text").toString(), QStringLiteral("report.txt"));
        auto details = window->findChild<QQuickItem *>(QStringLiteral("fileDetailsLabel"));
        QVERIFY(details);
        // Only the start is compared, because the text after the comma is not fixed by this test.
        QVERIFY(details->property("text").toString().startsWith(QStringLiteral("2.00 KiB, ")));
        QVERIFY(window->property("title").toString().startsWith(QStringLiteral("File details of report.txt · ")));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestConflictsDialog)
#include "testconflictsdialog.moc"
