// The sharee search field in QML on the tray's engine, against the test server's sharee search:
// suggestions open under the field, choosing one hands its sharee on and empties the field, and
// the closing row searches the global lookup server.
#include "accounts/accountmanager.h"
#include "accountstatetesthelpers.h"
#include "app/brivelgui.h"
#include "davtesthelpers.h"
#include "folders/folderman.h"
#include "guitestmain.h"
#include "platformfakes.h"
#include "quickitemhelpers.h"
#include "sharing/shareemodel.h"
#include "tray/systray.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

class TestShareeSearchField : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void suggestionsAndChoices()
    {
        DavServer dav;
        QVERIFY(dav.listening);
        // Both names contain "ann", but just the user's id equals it, so one search gives an exact
        // and a partial match.
        dav.model.sharees().addRecipient({QStringLiteral("Ann"), QStringLiteral("ann"), Sharee::User, {}, false});
        dav.model.sharees().addRecipient({QStringLiteral("Annex"), QStringLiteral("annex"), Sharee::Group, {}, false});
        auto state = makeRecordingState(dav.server.url());
        GuiTest::FakeTrayIcon trayIcon;
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);

        QQmlComponent component(Systray::instance()->trayEngine());
        component.setData("import QtQuick\nimport \"qrc:/qml/src/gui/sharing\"\n"
                          "Window { width: 300; height: 400; visible: true\n"
                          "ShareeSearchField { objectName: \"field\"; width: 280 } }",
            QUrl(QStringLiteral("qrc:/qml/test/ShareeSearchFieldTest.qml")));
        std::unique_ptr<QObject> window(component.create());
        QVERIFY2(window, qPrintable(component.errorString()));
        auto field = window->findChild<QQuickItem *>(QStringLiteral("field"));
        QVERIFY(field);
        auto model = field->findChild<ShareeModel *>(QStringLiteral("shareeModel"));
        QVERIFY(model);
        field->setProperty("accountState", QVariant::fromValue<QObject *>(state.data()));
        QCOMPARE(model->accountState(), state.data());
        // The signal is declared in QML, so there is no C++ member pointer for it and the spy
        // needs the string form.
        QSignalSpy selected(field, SIGNAL(shareeSelected(QVariant)));

        field->setProperty("text", QStringLiteral("ann"));
        QCOMPARE(model->searchString(), QStringLiteral("ann"));
        // Fetching directly keeps the test independent of when typed text would start a search.
        model->fetch();
        // Two recipients and the closing row make three.
        QTRY_COMPARE(model->rowCount(), 3);
        QTRY_VERIFY(field->property("suggestionsOpen").toBool());

        // The exact match, then the closing row, clicked.
        auto contentItem = qobject_cast<QQuickWindow *>(window.get())->contentItem();
        QQuickItem *list = GuiTest::findItem(contentItem, QStringLiteral("shareeList"));
        QVERIFY(list);
        QQuickItem *exact = nullptr;
        // A list view creates its items lazily and itemAtIndex gives null until then, so the
        // lookup itself is repeated, not just the check that the item is shown.
        QTRY_VERIFY(QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, exact), Q_ARG(int, 1))
            && GuiTest::isShown(exact));
        QVERIFY(GuiTest::mouseClick(exact));
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().first().value<ShareePtr>()->shareWith(), QStringLiteral("ann"));
        // No retry here or on the next line: text and rows must be gone by the time the click
        // returns. The list item in exact belongs to a removed row from here on, which is why the
        // second half looks up a new one.
        QVERIFY(field->property("text").toString().isEmpty());
        QCOMPARE(model->rowCount(), 0);

        // "an" starts both ids and equals neither, so this round has no exact match; the closing
        // row is still the last of three, at index 2.
        field->setProperty("text", QStringLiteral("an"));
        model->fetch();
        QTRY_COMPARE(model->rowCount(), 3);
        QTRY_VERIFY(field->property("suggestionsOpen").toBool());
        QQuickItem *global = nullptr;
        QTRY_VERIFY(QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, global), Q_ARG(int, 2))
            && GuiTest::isShown(global));
        QVERIFY(GuiTest::mouseClick(global));
        QCOMPARE(model->lookupMode(), ShareeModel::LookupMode::GlobalSearch);
        QTRY_VERIFY(!model->fetchOngoing());
        // The lookup flag is read from the newest request, so the fetch has to be over first.
        QCOMPARE(
            dav.server.requests().constLast().query.queryItemValue(QStringLiteral("lookup")), QStringLiteral("true"));
        // Still the one choice from before: the closing row changes the lookup mode and hands no
        // sharee on.
        QCOMPARE(selected.size(), 1);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestShareeSearchField)
#include "testshareesearchfield.moc"
