// The tray's search views on the tray's engine, over the test server's search providers: the user
// types into the field and clicks rows with the mouse; the tests read which of the start view,
// loading placeholders, results, "nothing found" and error box is shown, and what a click sends
// or opens.
#include "app/brivelgui.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "jobs/ocs/jsonapijob.h"
#include "platformfakes.h"
#include "quickitemhelpers.h"
#include "styletesthelpers.h"
#include "timings.h"
#include "tray/systray.h"
#include "tray/unifiedsearchresultslistmodel.h"
#include "tray/wheelhandler.h"

#include <QQmlComponent>
#include <QQmlProperty>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace FolderTest;
using GuiTest::findItem;
using GuiTest::isShown;
using GuiTest::mouseClick;

namespace {

const QString providersPath = QStringLiteral("/ocs/v2.php/search/providers");

UnifiedSearchModel::Provider provider(const QString &id, const QString &name, int order, int entries)
{
    UnifiedSearchModel::Provider result {id, name, order, 5, {}};
    for (int i = 1; i <= entries; ++i)
        result.entries.append(UnifiedSearchModel::entry(QStringLiteral("%1 result %2").arg(name).arg(i),
            QStringLiteral("https://cloud.example/%1/%2").arg(id).arg(i)));
    return result;
}

/// A typing pause that never ends by itself: the tests end it (endPause), so that what the view
/// shows during the pause does not depend on the machine's speed.
Timings endlessPause()
{
    Timings timings = Timings::current();
    timings.unifiedSearchTypingPause = std::chrono::hours(1);
    return timings;
}

struct ViewFixture : FolderFixture
{
    ViewFixture()
    {
        QQmlComponent component(Systray::instance()->trayEngine());
        component.setData("import QtQuick\n"
                          "import \"qrc:/qml/src/gui/tray\"\n"
                          "Window {\n"
                          "    property alias view: view\n"
                          "    width: 400; height: 500\n"
                          "    UnifiedSearchView { id: view; anchors.fill: parent }\n"
                          "}\n",
            QUrl(QStringLiteral("qrc:/test/unifiedsearchview.qml")));
        window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties({})));
        if (!window) {
            qWarning() << component.errorString();
            return;
        }
        view = window->property("view").value<QQuickItem *>();
        view->setProperty("model", QVariant::fromValue<QObject *>(&model));
        window->show();
    }

    [[nodiscard]] bool shown() const { return view && QTest::qWaitForWindowExposed(window.get()); }

    /// What the view shows below the field.
    [[nodiscard]] QStringList areas() const
    {
        QStringList names;
        for (const char *name : {"unifiedSearchPlaceholderView", "unifiedSearchResultItemSkeletonContainer",
                 "unifiedSearchResultList", "unifiedSearchResultNothingFound", "unifiedSearchErrorBox"}) {
            if (findItem(view, QLatin1String(name))->isVisible())
                names.append(QLatin1String(name));
        }
        return names;
    }

    /// Waits until no request of the model runs any more.
    bool settle()
    {
        return QTest::qWaitFor([this] {
            return model.findChildren<JsonApiJob *>().isEmpty() && !model.isSearchInProgress()
                && !model.waitingForSearchTermEditEnd() && model.currentFetchMoreInProgressProviderId().isEmpty();
        });
    }

    /// Clicks into the field and types the text, key by key.
    bool type(const QString &text)
    {
        QQuickItem *field = findItem(view, QStringLiteral("unifiedSearchInputContainer"));
        if (!mouseClick(field))
            return false;
        GuiTest::typeText(window.get(), text);
        return true;
    }

    /// The typing pause ends, as its timer would end it.
    bool endPause() { return QMetaObject::invokeMethod(&model, "slotSearchTermEditingFinished"); }

    /// The delegates of the list, rows and section titles, as "section: title" or "row: title".
    [[nodiscard]] QQuickItem *row(const QString &title) const
    {
        QQuickItem *list = findItem(view, QStringLiteral("unifiedSearchResultList"));
        auto content = list->property("contentItem").value<QQuickItem *>();
        for (QQuickItem *child : content->childItems()) {
            if (child->property("isFetchMoreTrigger").toBool() && title == QLatin1String("more"))
                return child;
            QQuickItem *label = findItem(child, QStringLiteral("resultTitle"));
            if (label && label->property("text").toString() == title)
                return child;
        }
        return nullptr;
    }

    const Timings::Override timings {endlessPause()};
    GuiTest::FakeTrayIcon trayIcon;
    GuiTest::RecordingUrlOpener opener;
    BrivelGui gui {FolderMan::instance(), AccountManager::instance(), nullptr};
    UnifiedSearchResultsListModel model {accountState.data(), trayContext()};
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *view = nullptr;
};

} // namespace

class TestUnifiedSearchView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typingSearchesAndAClickOpensTheResult()
    {
        ViewFixture fixture;
        QVERIFY(fixture.shown());
        fixture.dav.model.search().providers() = {provider(QStringLiteral("files"), QStringLiteral("Files"), 1, 6),
            provider(QStringLiteral("mail"), QStringLiteral("Mail"), 2, 1)};
        QCOMPARE(fixture.areas(), QStringList());

        // The focused field without a term invites typing.
        QVERIFY(mouseClick(findItem(fixture.view, QStringLiteral("unifiedSearchInputContainer"))));
        QTRY_COMPARE(fixture.areas(), QStringList {QStringLiteral("unifiedSearchPlaceholderView")});

        // Loading placeholders while the search runs, then the results grouped by provider.
        fixture.dav.model.addFault("GET", providersPath + QStringLiteral("/mail/search"), Fault::delayed(300));
        QVERIFY(fixture.type(QStringLiteral("res")));
        QCOMPARE(fixture.model.searchTerm(), QStringLiteral("res"));
        QVERIFY(fixture.model.waitingForSearchTermEditEnd());
        QCOMPARE(fixture.areas(), QStringList {QStringLiteral("unifiedSearchResultItemSkeletonContainer")});
        QVERIFY(fixture.endPause());
        QVERIFY(fixture.settle());
        QCOMPARE(fixture.areas(), QStringList {QStringLiteral("unifiedSearchResultList")});
        QStringList searched;
        for (const ServerRequest &request : fixture.dav.server.requests()) {
            if (request.path.endsWith(QLatin1String("/search"))
                && request.query.queryItemValue(QStringLiteral("term")) == QLatin1String("res"))
                searched.append(request.path.section(QLatin1Char('/'), -2, -2));
        }
        searched.sort();
        QCOMPARE(searched, (QStringList {QStringLiteral("files"), QStringLiteral("mail")}));

        // Results without icons show their provider's placeholder.
        QQuickItem *placeholder
            = findItem(fixture.row(QStringLiteral("Files result 2")), QStringLiteral("resultIconPlaceholder"));
        QVERIFY(isShown(placeholder));
        QTRY_COMPARE(placeholder->property("status").toInt(), 1); // Image.Ready
        QVERIFY(placeholder->property("source").toUrl().path().endsWith(QLatin1String("/edit.svg")));

        // A click on a result opens it in the browser.
        QTRY_VERIFY(isShown(fixture.row(QStringLiteral("Files result 2"))));
        QVERIFY(mouseClick(fixture.row(QStringLiteral("Files result 2"))));
        QCOMPARE(fixture.opener.opened, QList<QUrl> {QUrl(QStringLiteral("https://cloud.example/files/2"))});

        // The trigger row asks for the next page.
        QTRY_VERIFY(isShown(fixture.row(QStringLiteral("more"))));
        QVERIFY(mouseClick(fixture.row(QStringLiteral("more"))));
        QCOMPARE(fixture.model.currentFetchMoreInProgressProviderId(), QStringLiteral("files"));
        QVERIFY(fixture.settle());
        QTRY_VERIFY(fixture.row(QStringLiteral("Files result 6")));
        QVERIFY(!fixture.row(QStringLiteral("more")));

        // The clear image empties the term and the list.
        QVERIFY(mouseClick(findItem(fixture.view, QStringLiteral("searchClearIcon"))));
        QVERIFY(fixture.model.searchTerm().isEmpty());
        QCOMPARE(fixture.model.rowCount(), 0);
        QVERIFY(!findItem(fixture.view, QStringLiteral("unifiedSearchResultList"))->isVisible());
    }

    void nothingFoundAndErrors()
    {
        ViewFixture fixture;
        QVERIFY(fixture.shown());
        fixture.dav.model.search().providers() = {provider(QStringLiteral("files"), QStringLiteral("Files"), 1, 0)};
        QVERIFY(fixture.type(QStringLiteral("zzz")));
        QVERIFY(fixture.endPause());
        QVERIFY(fixture.settle());
        QTRY_COMPARE(fixture.areas(), QStringList {QStringLiteral("unifiedSearchResultNothingFound")});
        QCOMPARE(findItem(fixture.view, QStringLiteral("nothingFoundTerm"))->property("text").toString(),
            QStringLiteral("zzz"));

        fixture.dav.model.addFault("GET", providersPath + QStringLiteral("/files/search"), Fault::status(500));
        QVERIFY(fixture.type(QStringLiteral("y")));
        QVERIFY(fixture.endPause());
        QVERIFY(fixture.settle());
        QTRY_COMPARE(fixture.areas(), QStringList {QStringLiteral("unifiedSearchErrorBox")});
        QVERIFY(findItem(fixture.view, QStringLiteral("errorBoxText"))
                    ->property("text")
                    .toString()
                    .startsWith(QStringLiteral("Search has failed for 'zzzy'. Error: ")));
    }

    // Whatever the area below the field shows, the field stays at the top of the view and the start
    // view, "nothing found" and the error box come right under it, where the eye goes after typing;
    // the error box shows no empty line after the last error.
    void theFieldAndWhatFollowsItStayAtTheTop()
    {
        ViewFixture fixture;
        QVERIFY(fixture.shown());
        QQuickItem *field = findItem(fixture.view, QStringLiteral("unifiedSearchInputContainer"));
        const auto gapBelowTheField = [&](const QString &name) {
            return findItem(fixture.view, name)->mapToItem(fixture.view, QPointF(0, 0)).y() - field->height();
        };
        // Checked once the view was laid out for what it shows.
        const auto checkUnderTheField = [&](const QString &name) {
            QTRY_COMPARE(fixture.areas(), QStringList {name});
            QTRY_VERIFY2(gapBelowTheField(name) >= 0 && gapBelowTheField(name) < field->height(),
                qPrintable(QStringLiteral("%1 is %2 below the field").arg(name).arg(gapBelowTheField(name))));
            QCOMPARE(field->mapToItem(fixture.view, QPointF(0, 0)).y(), 0.0);
        };
        QVERIFY(fixture.type(QString()));
        checkUnderTheField(QStringLiteral("unifiedSearchPlaceholderView"));

        fixture.dav.model.search().providers() = {provider(QStringLiteral("files"), QStringLiteral("Files"), 1, 0)};
        QVERIFY(fixture.type(QStringLiteral("zzz")));
        QVERIFY(fixture.endPause());
        QVERIFY(fixture.settle());
        checkUnderTheField(QStringLiteral("unifiedSearchResultNothingFound"));

        fixture.dav.model.addFault("GET", providersPath + QStringLiteral("/files/search"), Fault::status(500));
        QVERIFY(fixture.type(QStringLiteral("y")));
        QVERIFY(fixture.endPause());
        QVERIFY(fixture.settle());
        checkUnderTheField(QStringLiteral("unifiedSearchErrorBox"));
        QVERIFY(fixture.model.errorString().endsWith(QLatin1Char('\n')));
        const QString shown = findItem(fixture.view, QStringLiteral("errorBoxText"))->property("text").toString();
        QVERIFY2(!shown.endsWith(QLatin1Char('\n')), qPrintable(shown));
    }

    void focusedFieldIsFramed_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // The focused field, where typing goes, is framed by two pixels that stand out by 3:1 from its
    // fill.
    void focusedFieldIsFramed()
    {
        QFETCH(bool, dark);
        StyleTest::setDarkMode(dark);
        const auto restore = qScopeGuard([] { StyleTest::setDarkMode(false); });
        ViewFixture fixture;
        QVERIFY(fixture.shown());
        QVERIFY(fixture.type(QString()));
        QQuickItem *field = findItem(fixture.view, QStringLiteral("unifiedSearchInputContainer"));
        QTRY_VERIFY(field->hasActiveFocus());
        const auto frame = field->property("background").value<QObject *>();
        QVERIFY(frame);
        const QColor border = QQmlProperty::read(frame, QStringLiteral("border.color")).value<QColor>();
        QVERIFY(QQmlProperty::read(frame, QStringLiteral("border.width")).toInt() >= 2);
        // The fill is the tray's background in dark mode, and white on its light grey in light mode.
        const QColor fill = frame->property("color").value<QColor>();
        QVERIFY2(StyleTest::contrastRatio(border, fill) >= 3,
            qPrintable(QStringLiteral("%1 beside %2").arg(border.name(), fill.name())));
    }

    // While a search runs, the busy indicator takes the whole place of the search image.
    void busyIndicatorInTheImagesPlace()
    {
        ViewFixture fixture;
        QVERIFY(fixture.shown());
        fixture.dav.model.search().providers() = {provider(QStringLiteral("files"), QStringLiteral("Files"), 1, 1)};
        fixture.dav.model.addFault("GET", providersPath + QStringLiteral("/files/search"), Fault::hang());
        QVERIFY(fixture.type(QStringLiteral("plan")));
        QVERIFY(fixture.endPause());
        QTRY_VERIFY(fixture.model.isSearchInProgress());
        QQuickItem *busy = findItem(fixture.view, QStringLiteral("searchBusyIndicator"));
        QTRY_VERIFY(isShown(busy));
        QVERIFY(!findItem(fixture.view, QStringLiteral("searchIcon"))->isVisible());
        auto indicator = busy->property("contentItem").value<QQuickItem *>();
        QVERIFY(indicator);
        QCOMPARE(indicator->size(), busy->size());
        QCOMPARE(busy->width(), findItem(fixture.view, QStringLiteral("searchIcon"))->width());
    }

    // The result list is announced by name to assistive technology, keeps its rows apart and
    // scrolls in the program's wheel steps.
    void resultListIsNamedSpacedAndWheelScrolled()
    {
        ViewFixture fixture;
        QVERIFY(fixture.shown());
        QQuickItem *list = findItem(fixture.view, QStringLiteral("unifiedSearchResultList"));
        QVERIFY(list);
        QCOMPARE(QQmlProperty::read(list, QStringLiteral("Accessible.name"), qmlContext(list)).toString(),
            QStringLiteral("Unified search results list"));
        QCOMPARE(list->property("spacing").toReal(), 4.0);
        auto handler = list->findChild<WheelHandler *>(QStringLiteral("unifiedSearchWheelHandler"));
        QVERIFY(handler);
        QCOMPARE(handler->property("target").value<QQuickItem *>(), list);
    }

    void fieldIsReadOnlyWhileOffline()
    {
        ViewFixture fixture;
        QVERIFY(fixture.shown());
        fixture.view->setProperty("isConnected", false);
        QVERIFY(fixture.type(QStringLiteral("abc")));
        QVERIFY(fixture.model.searchTerm().isEmpty());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestUnifiedSearchView)
#include "testunifiedsearchview.moc"
