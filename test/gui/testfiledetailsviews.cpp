// The QML windows of the file details area on the tray's engine, over real files and a real
// journal: the conflicts window, the file details page, the file actions window and the date
// field; what they show and what their controls change in their models.
#include "activity/syncconflictsmodel.h"
#include "app/brivelgui.h"
#include "filedetails/datefieldbackend.h"
#include "filedetails/fileactionsmodel.h"
#include "filedetails/filedetails.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "platformfakes.h"
#include "quickitemhelpers.h"
#include "style/basetheme.h"
#include "styletesthelpers.h"
#include "tray/systray.h"
#include "utility.h"

#include <QJsonArray>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace FolderTest;

namespace {

/// Makes the QML component (a file below "qrc:/qml/src/gui/") on the tray's engine with the initial
/// properties.
std::unique_ptr<QObject> create(const QString &file, const QVariantMap &properties)
{
    // A qrc URL loads synchronously in the component's default mode, so the component is either
    // ready or in error by the next line. The initial properties are set while the object is being
    // created, before its completion handlers run; setting them on the finished object would be
    // too late for required properties.
    QQmlComponent component(Systray::instance()->trayEngine(), QUrl(QStringLiteral("qrc:/qml/src/gui/") + file));
    std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
    // A file that fails to load gives a null pointer, and the warning carries the QML errors,
    // because the component that knows them dies with this function. Callers must check the result
    // before they use it.
    if (!object)
        qWarning() << component.errorString();
    return object;
}

// Builds the entry of one conflict as the conflicts window takes it. The folder "f" is the name
// the tests pass to addFolder, and the file is relative to that folder, so the two together lead
// to the file on disk. Callers give each entry its own id.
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

/// The rows of a test that runs in the light and in the dark palette.
void addPaletteRows()
{
    // The column's name and type must match the QFETCH(bool, dark) of the tests that use these
    // rows. Each row runs its test function from the start, so windows and fixture are built anew
    // for each palette.
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

} // namespace

// Each test builds its own fixture, fake tray icon and gui on the stack and makes its window after
// them. Locals are destroyed in reverse order, so the window goes first, while the gui and the
// account and folder it shows still exist. Keep the window's declaration below theirs. The windows
// are found by object name, so renaming an item in QML breaks the lookup here.
class TestFileDetailsViews : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void conflictsWindow()
    {
        FolderFixture fixture;
        GuiTest::FakeTrayIcon trayIcon;
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        ActivityList conflicts;
        for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("b.txt")}) {
            // The fixed time makes the copy's name the same on every run. The server's version
            // keeps the plain name and the local version goes under the conflict name, so each
            // pass leaves a pair of files on disk.
            const QString copy = Utility::makeConflictFileName(
                name, QDateTime(QDate(2024, 3, 1), QTime(12, 0)), QStringLiteral("alice"));
            QVERIFY(FolderFixture::writeFile(folder->path() + name, "server"));
            QVERIFY(FolderFixture::writeFile(folder->path() + copy, "local"));
            // The size is read before the append, so the ids come out as 1 for the copy of a.txt
            // and 2 for that of b.txt.
            conflicts.append(conflictEntry(conflicts.size() + 1, copy));
        }

        // The window gets just the conflict copies, not the files they conflict with. Two copies
        // must therefore give two rows, although four files lie in the folder.
        auto window = create(QStringLiteral("activity/ResolveConflictsDialog.qml"),
            {{QStringLiteral("allConflicts"), QVariant::fromValue(conflicts)}});
        QVERIFY(window);
        auto model = window->findChild<SyncConflictsModel *>(QStringLiteral("syncConflictsModel"));
        QVERIFY(model);
        QCOMPARE(model->rowCount(), 2);
        auto list = window->findChild<QQuickItem *>(QStringLiteral("conflictList"));
        QVERIFY(list);
        // The model's count is read at once, but the view's is polled, since the view may take up
        // the rows in a later turn of the event loop.
        QTRY_COMPARE(list->property("count").toInt(), 2);

        auto allLocal = window->findChild<QQuickItem *>(QStringLiteral("allLocalVersions"));
        QVERIFY(allLocal);
        // The unchecked state is the baseline: without it the check after the click could pass on
        // a box that was checked from the start.
        QVERIFY(!allLocal->property("checked").toBool());
        // The cast gives null if the root object of the QML file is not a window, and the show,
        // the geometry and the click below need one.
        auto shown = qobject_cast<QQuickWindow *>(window.get());
        QVERIFY(shown);
        shown->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        // The window opens large enough to show both rows whole.
        for (int row = 0; row < 2; ++row) {
            QQuickItem *delegate = nullptr;
            // itemAtIndex gives null for a row whose delegate the list has not made, so a row far
            // out of view fails at the next check already, before the geometry is compared.
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, delegate), Q_ARG(int, row));
            QVERIFY(delegate);
            // Both rectangles are mapped to the scene because list and delegate have different
            // coordinate systems. The list's own size counts here, not the height of its content:
            // with a list 100 high and rows of 60, row 0 spans 0 to 60 and passes, while row 1
            // spans 60 to 120 and is reported as cut off.
            const QRectF shownRows = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
            QVERIFY2(shownRows.contains(delegate->mapRectToScene(delegate->boundingRect())),
                qPrintable(QStringLiteral("row %1 is cut off").arg(row)));
        }
        // Its two buttons stand apart.
        QVERIFY(GuiTest::horizontalGap(window->findChild<QQuickItem *>(QStringLiteral("resolveButton")),
                    window->findChild<QQuickItem *>(QStringLiteral("cancelButton")))
            >= 8);
        // A mouse click is sent instead of setting the property, so the test covers the whole way
        // from the control to the model. The model has to follow at once; the control's own
        // checked state is polled, as it may come back through a binding.
        QVERIFY(GuiTest::mouseClick(allLocal));
        QVERIFY(model->allConflictingSelected());
        // The last row is read through its role as well, so the summary value above cannot hold
        // while a single row was left out.
        QVERIFY(model->index(1).data(int(SyncConflictsModel::SyncConflictRoles::ConflictSelected)).toBool());
        QTRY_VERIFY(allLocal->property("checked").toBool());
    }

    void conflictsWindowPalette_data() { addPaletteRows(); }

    // The conflicts window follows the style's palette: its background, its text and its buttons.
    void conflictsWindowPalette()
    {
        QFETCH(bool, dark);
        // The palette is switched before the window is made, so the items take their first colours
        // from the palette under test.
        StyleTest::setDarkMode(dark);
        // A failed QVERIFY returns from the function at once. The guard resets the palette on that
        // way out too, otherwise the tests that follow would run in the dark palette. It is
        // declared first, so it runs after the window is gone.
        const auto restore = qScopeGuard([] { StyleTest::setDarkMode(false); });
        FolderFixture fixture;
        GuiTest::FakeTrayIcon trayIcon;
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        fixture.addFolder(QStringLiteral("f"));
        // The entry names a file that was not written to the folder. That is enough here, since
        // the test looks at colours and needs no conflict that could be resolved.
        auto window = create(QStringLiteral("activity/ResolveConflictsDialog.qml"),
            {{QStringLiteral("allConflicts"),
                QVariant::fromValue(ActivityList {conflictEntry(1, QStringLiteral("a.txt"))})}});
        auto *quickWindow = qobject_cast<QQuickWindow *>(window.get());
        QVERIFY(quickWindow);
        quickWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(quickWindow));
        const QImage picture = quickWindow->grabWindow();
        // The sample lies one pixel inside the lower left corner: in a picture 300 pixels high it
        // is row 298 of 0 to 299. The position comes from the picture, not from the window's size,
        // because a scaled screen gives a picture with more pixels than the window has units.
        const QColor background = picture.pixelColor(1, picture.height() - 2);
        // The names are compared as #rrggbb text, which leaves out the alpha value and the way
        // each colour is stored.
        QCOMPARE(background.name(), QColor(BaseTheme::instance()->trayBackgroundColor()).name());

        auto count = window->findChild<QQuickItem *>(QStringLiteral("conflictCountLabel"));
        QVERIFY(count);
        // The label's colour is measured against the pixel that was really drawn, so a background
        // that ignores the palette cannot hide behind a matching style value.
        QVERIFY(StyleTest::contrastRatio(count->property("color").value<QColor>(), background) >= 4.5);
        for (const QString &name : {QStringLiteral("resolveButton"), QStringLiteral("cancelButton")}) {
            auto button = window->findChild<QQuickItem *>(name);
            QVERIFY(button);
            // A button's text lies on the button's own fill, so these two colours are compared
            // with each other and the window's background plays no part.
            const QColor fill = button->findChild<QQuickItem *>(QStringLiteral("buttonBackground"))
                                    ->property("color")
                                    .value<QColor>();
            const QColor text
                = button->findChild<QQuickItem *>(QStringLiteral("buttonText"))->property("color").value<QColor>();
            // Both buttons share this line, so the button's name goes into the message to tell
            // which one failed.
            QVERIFY2(StyleTest::contrastRatio(fill, text) >= 4.5, qPrintable(name));
        }
    }

    // The file's name, size and age, readable on the page in the light and the dark palette.
    void fileDetailsPage_data() { addPaletteRows(); }

    void fileDetailsPage()
    {
        QFETCH(bool, dark);
        StyleTest::setDarkMode(dark);
        const auto restore = qScopeGuard([] { StyleTest::setDarkMode(false); });
        FolderFixture fixture;
        GuiTest::FakeTrayIcon trayIcon;
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        const QString path = folder->path() + QStringLiteral("report.txt");
        // The size is chosen for the label checked below: 2048 bytes divided by 1024 gives exactly
        // 2.00 KiB.
        QVERIFY(FolderFixture::writeFile(path, QByteArray(2048, 'r')));

        // No account state is passed and nothing is synced, so name, size and age have to come
        // from the local path alone.
        auto window
            = create(QStringLiteral("filedetails/FileDetailsWindow.qml"), {{QStringLiteral("localPath"), path}});
        QVERIFY(window);
        auto name = window->findChild<QQuickItem *>(QStringLiteral("fileNameLabel"));
        QVERIFY(name);
        QCOMPARE(name->property("text").toString(), QStringLiteral("report.txt"));
        auto details = window->findChild<QQuickItem *>(QStringLiteral("fileDetailsLabel"));
        QVERIFY(details);
        // Just the beginning is compared, because the age after the comma depends on when the test
        // runs.
        QVERIFY(details->property("text").toString().startsWith(QStringLiteral("2.00 KiB, ")));
        QVERIFY(window->property("title").toString().startsWith(QStringLiteral("File details of report.txt · ")));

        auto *quickWindow = qobject_cast<QQuickWindow *>(window.get());
        QVERIFY(quickWindow);
        quickWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(quickWindow));
        const QImage picture = quickWindow->grabWindow();
        // Nothing is drawn in the lower right corner but the page.
        const QColor background = picture.pixelColor(picture.width() - 2, picture.height() - 2);
        for (const QQuickItem *label : {name, details}) {
            const QColor text = label->property("color").value<QColor>();
            QVERIFY2(StyleTest::contrastRatio(text, background) >= 4.5,
                qPrintable(
                    label->objectName() + QLatin1Char(' ') + text.name() + QLatin1String(" on ") + background.name()));
        }
    }

    void fileActionsWindow()
    {
        FolderFixture fixture;
        GuiTest::FakeTrayIcon trayIcon;
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        // The file is put on the server and reaches the folder through the sync below, so the
        // journal gets a record of it. A file written straight into the folder would have none
        // before a sync.
        fixture.dav.tree.addFile(QStringLiteral("notes.txt"), QByteArray("notes"));
        // The path is used twice, in the capability that announces the action and for the endpoint
        // that answers it. Both must agree, or the request finds no answer.
        const QString actionPath = QStringLiteral("/ocs/v2.php/apps/tools/api/v1/mark");
        // The filter "text/" has to let notes.txt through, since the model is expected to hold
        // exactly one action further down.
        fixture.dav.model.setCapability(QStringLiteral("client_integration/tools/context-menu"),
            QJsonArray {QJsonObject {{QStringLiteral("name"), QStringLiteral("Mark")},
                {QStringLiteral("url"), actionPath}, {QStringLiteral("method"), QStringLiteral("POST")},
                {QStringLiteral("mimetype_filters"), QStringLiteral("text/")}}});
        // The tooltip holds markup on purpose: the window has to show the tags as characters,
        // which the text format check below relies on.
        fixture.dav.ocs.setEndpoint(actionPath,
            {200, QStringLiteral("OK"), QJsonObject {{QStringLiteral("tooltip"), QStringLiteral("<b>Marked</b>")}}, 200,
                {}});
        // toVariantMap gives a copy of the capabilities as they stand, so this line must come
        // after setCapability. A capability added later would not reach the account.
        fixture.accountState->account()->setCapabilities(fixture.dav.model.capabilities().toVariantMap());
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));

        // The account state goes in as a plain QObject pointer. The explicit QString turns the
        // joined path into a finished string before the variant stores it.
        auto window = create(QStringLiteral("filedetails/FileActionsWindow.qml"),
            {{QStringLiteral("accountState"), QVariant::fromValue<QObject *>(fixture.accountState.data())},
                {QStringLiteral("localPath"), QString(folder->path() + QStringLiteral("notes.txt"))},
                {QStringLiteral("shortLocalPath"), QStringLiteral("notes.txt")}});
        QVERIFY(window);
        QCOMPARE(window->property("title").toString(), QStringLiteral("File actions for notes.txt"));
        // The style's size.
        auto *quickWindow = qobject_cast<QQuickWindow *>(window.get());
        QVERIFY(quickWindow);
        // The size is checked before the window is shown, because a window manager may change it
        // afterwards.
        QCOMPARE(quickWindow->size(), QSize(380, 350));
        quickWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(quickWindow));
        auto model = window->findChild<FileActionsModel *>(QStringLiteral("fileActionsModel"));
        QVERIFY(model);
        QCOMPARE(model->rowCount(), 1);
        auto response = window->findChild<QQuickItem *>(QStringLiteral("responseArea"));
        QVERIFY(response);
        // The response area must be hidden before the request; only then does its visibility below
        // show that the answer made it appear.
        QVERIFY(!response->isVisible());
        // Row 0 is the single action. The answer arrives through the event loop, so the label is
        // polled next, and the checks after it can read their values directly.
        model->createRequest(0);
        QTRY_COMPARE(model->responseLabel(), QStringLiteral("<b>Marked</b>"));
        QVERIFY(response->isVisible());
        auto label = GuiTest::findItem(response, QStringLiteral("responseLabel"));
        QVERIFY(label);
        QCOMPARE(label->property("text").toString(), QStringLiteral("<b>Marked</b>"));
        // Plain text shows the tags as typed. In an automatic or rich format the server's answer
        // would appear as a bold "Marked", and a server could put its own markup into the window.
        QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
        // The response's icon and text stand in the columns of the actions' icons and names.
        QQuickItem *icon = GuiTest::findItem(response, QStringLiteral("responseIcon"));
        QVERIFY(GuiTest::isShown(icon));
        QQuickItem *list = GuiTest::findItem(quickWindow->contentItem(), QStringLiteral("fileActionsList"));
        QQuickItem *action = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, action), Q_ARG(int, 0));
        QVERIFY(action);
        // The icon and the name are looked for among the direct children of the delegate's content
        // item. Wrapping them in a further item in QML would make the lookup below fail.
        const QList<QQuickItem *> parts = action->property("contentItem").value<QQuickItem *>()->childItems();
        // The types are matched by class name because these Qt Quick classes are not in Qt's
        // public headers. inherits also accepts types derived from them. The first match wins, and
        // no match gives null, which the next check catches.
        const auto part = [&parts](const char *type) {
            const auto found = std::find_if(
                parts.cbegin(), parts.cend(), [type](const QQuickItem *item) { return item->inherits(type); });
            return found == parts.cend() ? nullptr : *found;
        };
        QVERIFY(part("QQuickText") && part("QQuickIconImage"));
        // The items have different parents, so their left edges are compared in scene coordinates.
        // An equal x means that they stand in the same column, wherever the rows are vertically.
        QCOMPARE(label->mapToScene(QPointF(0, 0)).x(), part("QQuickText")->mapToScene(QPointF(0, 0)).x());
        QCOMPARE(icon->mapToScene(QPointF(0, 0)).x(), part("QQuickIconImage")->mapToScene(QPointF(0, 0)).x());
        QCOMPARE(icon->width(), part("QQuickIconImage")->width());
    }

    void sharingTabOfTheDetailsPage()
    {
        // With the server's share API the page holds the item's share view, whose details pages go
        // onto the page's stack view.
        FolderFixture fixture;
        GuiTest::FakeTrayIcon trayIcon;
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        fixture.dav.tree.addFile(QStringLiteral("plan.txt"), QByteArray("plan"));
        // The capability has to be set before the copy into the account on the next line, and the
        // account must have it before the window is made.
        fixture.dav.model.setCapability(QStringLiteral("files_sharing/api_enabled"), true);
        fixture.accountState->account()->setCapabilities(fixture.dav.model.capabilities().toVariantMap());
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        const QString path = folder->path() + QStringLiteral("plan.txt");

        auto window = create(QStringLiteral("filedetails/FileDetailsWindow.qml"),
            {{QStringLiteral("accountState"), QVariant::fromValue<QObject *>(fixture.accountState.data())},
                {QStringLiteral("localPath"), path}});
        QVERIFY(window);
        QQuickItem *shareView = nullptr;
        // The assignment inside the condition is repeated on each poll until the view exists, and
        // the inner parentheses mark it as intended. The pointer keeps the last value found, so
        // the lines below can use it.
        QTRY_VERIFY((shareView = window->findChild<QQuickItem *>(QStringLiteral("fileDetailsShareView"))));
        QCOMPARE(shareView->property("localPath").toString(), path);
        // The pointers are compared, so the view must hold the very same account state, not
        // another one for the same account.
        QCOMPARE(shareView->property("accountState").value<QObject *>(), fixture.accountState.data());
        QVERIFY(shareView->property("fileDetails").value<QObject *>());
        auto stack = shareView->property("rootStackView").value<QQuickItem *>();
        QVERIFY(stack);
        // A depth of 1 means that the stack holds its first page alone and no details page has
        // been opened on it yet.
        QCOMPARE(stack->property("depth").toInt(), 1);

        // The rows' icons sit on the style's icon colour, as in every share view.
        auto *quickWindow = qobject_cast<QQuickWindow *>(window.get());
        QVERIFY(quickWindow);
        quickWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(quickWindow));
        QQuickItem *list = GuiTest::findItem(shareView, QStringLiteral("shareList"));
        QVERIFY(list);
        QQuickItem *row = nullptr;
        // The delegate appears once the window is shown and the list has laid out its rows, so the
        // wait runs the event loop until then. No share was created above, yet the list must offer
        // a row 0.
        QVERIFY(QTest::qWaitFor([list, &row] {
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, 0));
            return row != nullptr;
        }));
        QQuickItem *circle = GuiTest::findItem(row, QStringLiteral("shareIconCircle"));
        QVERIFY(circle);
        QCOMPARE(circle->property("color").value<QColor>(), QColor(BaseTheme::instance()->buttonIconColor()));
    }

    void dateField()
    {
        FolderFixture fixture;
        GuiTest::FakeTrayIcon trayIcon;
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        QQmlComponent component(Systray::instance()->trayEngine());
        // The field is tested inside a small window written here. The URL need not exist: it
        // serves as base for relative paths and as the file name in errors. Importing the qrc
        // folder makes the type in it known.
        component.setData("import QtQuick\nimport \"qrc:/qml/src/gui/sharing\"\n"
                          "Window { KuvInputDateField { objectName: \"field\" } }",
            QUrl(QStringLiteral("qrc:/qml/test/DateFieldTest.qml")));
        std::unique_ptr<QObject> window(component.create());
        QVERIFY2(window, qPrintable(component.errorString()));
        auto field = window->findChild<QQuickItem *>(QStringLiteral("field"));
        QVERIFY(field);
        auto backend = field->findChild<Quick::DateFieldBackend *>(QStringLiteral("dateFieldBackend"));
        QVERIFY(backend);
        QCOMPARE(field->property("text").toString(), backend->dateString());
        // The date set from outside shows while the field has no focus.
        backend->setDate(QDate(2031, 5, 6));
        // The window is not shown, so the field cannot have focus. The text is compared with the
        // backend's own string instead of a literal, so the test does not depend on a date format.
        QCOMPARE(field->property("text").toString(), backend->dateString());
        // The signal is declared in QML and has no C++ member to point to, so the spy needs the
        // string form.
        QSignalSpy accepted(field, SIGNAL(userAcceptedDate()));
        field->setProperty("text", QStringLiteral("no date"));
        // Calling the signal by name stands for pressing Enter in the field, with the text set
        // just before.
        QVERIFY(QMetaObject::invokeMethod(field, "accepted"));
        // The signal comes exactly once even for text that is no date. A handler must therefore
        // look at validInput before it uses the date, as the signal alone does not vouch for it.
        QCOMPARE(accepted.size(), 1);
        QVERIFY(!backend->validDate());
        QVERIFY(!field->property("validInput").toBool());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFileDetailsViews)
#include "testfiledetailsviews.moc"
