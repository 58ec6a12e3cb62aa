#include "traysamples.h"

#include "accountstatetesthelpers.h"
#include "app/brivelgui.h"
#include "davtesthelpers.h"
#include "jobs/ocs/jsonapijob.h"
#include "tray/systray.h"
#include "tray/unifiedsearchresultslistmodel.h"
#include "tray/usermodel.h"

#include <QJsonArray>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace Qiv;

namespace Screenshots {

namespace {

/// Alice's account on the test server, and the tray's engine.
struct TrayScene : QObject
{
    TrayScene() { state = new RecordingAccountState(dav.account); }

    /// A window of the QML text on the tray's engine, or null.
    std::unique_ptr<QQuickWindow> window(const QByteArray &qml, const QVariantMap &properties = {})
    {
        QQmlComponent component(Systray::instance()->trayEngine());
        component.setData(qml, QUrl(QStringLiteral("qrc:/screenshots/tray.qml")));
        std::unique_ptr<QQuickWindow> made(
            qobject_cast<QQuickWindow *>(component.createWithInitialProperties(properties)));
        if (!made)
            qWarning() << component.errorString();
        return made;
    }

    TestHelpers::DavServer dav;
    QExplicitlySharedDataPointer<RecordingAccountState> state;
    BrivelGui gui {nullptr};
};

Testing::UnifiedSearchModel::Provider provider(
    const QString &id, const QString &name, int order, const QStringList &titles, const QString &subline)
{
    Testing::UnifiedSearchModel::Provider result {id, name, order, 5, {}};
    for (const QString &title : titles) {
        auto entry = Testing::UnifiedSearchModel::entry(title, QStringLiteral("https://cloud.example.org/%1").arg(id));
        entry.insert(QStringLiteral("subline"), subline);
        result.entries.append(entry);
    }
    return result;
}

} // namespace

Sample searchResultsSample(bool found)
{
    auto scene = std::make_unique<TrayScene>();
    if (found)
        scene->dav.model.search().providers()
            = {provider(QStringLiteral("files"), QStringLiteral("Files"), 1,
                   {QStringLiteral("Budget 2024.ods"), QStringLiteral("Budget notes.md"),
                       QStringLiteral("Old budget.pdf"), QStringLiteral("Budget 2023.ods"),
                       QStringLiteral("Budget draft.odt"), QStringLiteral("Budget.txt")},
                   QStringLiteral("in Documents")),
                provider(QStringLiteral("calendar"), QStringLiteral("Events"), 2, {QStringLiteral("Budget review")},
                    QStringLiteral("Tomorrow, 10:00")),
                provider(QStringLiteral("mail"), QStringLiteral("Mail"), 3, {QStringLiteral("Re: budget")},
                    QStringLiteral("From Bob"))};
    auto model = std::make_unique<UnifiedSearchResultsListModel>(scene->state.data());
    model->setSearchTerm(QStringLiteral("budget"));
    QMetaObject::invokeMethod(model.get(), "slotSearchTermEditingFinished");
    QTest::qWaitFor([&model, found] {
        return model->findChildren<JsonApiJob *>().isEmpty() && !model->isSearchInProgress()
            && (model->rowCount() > 0) == found;
    });
    auto window
        = scene->window("import QtQuick\n"
                        "import Style\n"
                        "import \"qrc:/qml/src/gui/tray\"\n"
                        "Window {\n"
                        "    id: window\n"
                        "    required property var model\n"
                        "    width: 400; height: 500\n"
                        "    color: Style.yubBackgroundColor\n"
                        "    UnifiedSearchView { anchors.fill: parent; anchors.margins: 10; model: window.model }\n"
                        "}\n",
            {{QStringLiteral("model"), QVariant::fromValue<QObject *>(model.get())}});
    Sample sample;
    sample.window = window.get();
    // Deleted in reverse order: the window, the model, the server and account.
    sample.owned.push_back(std::move(scene));
    sample.owned.push_back(std::move(model));
    sample.owned.push_back(std::move(window));
    return sample;
}

Sample userStatusSample(const QString &mode)
{
    auto scene = std::make_unique<TrayScene>();
    scene->dav.model.setCapability(QStringLiteral("user_status/enabled"), true);
    scene->dav.model.setCapability(QStringLiteral("user_status/supports_emoji"), true);
    scene->dav.model.setCapability(QStringLiteral("user_status/supports_busy"), true);
    scene->dav.account->setCapabilities(scene->dav.model.capabilities().toVariantMap());
    scene->dav.model.services().userStatus() = QJsonObject {{QStringLiteral("userId"), QStringLiteral("alice")},
        {QStringLiteral("status"), QStringLiteral("away")}, {QStringLiteral("message"), QStringLiteral("Back at two")},
        {QStringLiteral("icon"), QStringLiteral("🍕")}, {QStringLiteral("clearAt"), QJsonValue()}};
    const auto predefined
        = [](const QString &id, const QString &icon, const QString &message, const QJsonValue &clearAt) {
              return QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("icon"), icon},
                  {QStringLiteral("message"), message}, {QStringLiteral("clearAt"), clearAt}};
          };
    scene->dav.model.services().predefinedStatuses() = QJsonArray {
        predefined(QStringLiteral("meeting"), QStringLiteral("📅"), QStringLiteral("In a meeting"),
            QJsonObject {{QStringLiteral("type"), QStringLiteral("period")}, {QStringLiteral("time"), 3600}}),
        predefined(QStringLiteral("sick"), QStringLiteral("🤒"), QStringLiteral("Out sick"),
            QJsonObject {
                {QStringLiteral("type"), QStringLiteral("end-of")}, {QStringLiteral("time"), QStringLiteral("day")}})};
    UserModel *users = UserModel::instance();
    users->addUser(AccountStatePtr(scene->state.data()));
    const int row = users->findUserIdForAccount(scene->state.data());
    auto removeUser = std::make_unique<QObject>();
    QObject::connect(removeUser.get(), &QObject::destroyed,
        [state = scene->state] { UserModel::instance()->removeUserOf(state.data()); });
    auto window = scene->window("import QtQuick\n"
                                "import \"qrc:/qml/src/gui/tray\"\n"
                                "Window {\n"
                                "    id: window\n"
                                "    required property int userIndex\n"
                                "    required property string mode\n"
                                "    property alias page: page\n"
                                "    width: 400; height: 520\n"
                                "    UserStatusSelectorPage { id: page; anchors.fill: parent; userIndex: "
                                "window.userIndex; mode: window.mode }\n"
                                "}\n",
        {{QStringLiteral("userIndex"), row}, {QStringLiteral("mode"), mode}});
    if (window) {
        auto page = window->property("page").value<QQuickItem *>();
        QTest::qWaitFor([page] {
            auto model = page->property("userStatusSelectorModel").value<QObject *>();
            return model && !model->property("predefinedStatuses").toList().isEmpty()
                && !model->property("userStatusMessage").toString().isEmpty();
        });
    }
    Sample sample;
    sample.window = window.get();
    // Deleted in reverse order: the window, the user, the server and account.
    sample.owned.push_back(std::move(scene));
    sample.owned.push_back(std::move(removeUser));
    sample.owned.push_back(std::move(window));
    return sample;
}

} // namespace Screenshots
