// File actions of the server apps filtered by MIME type, and the direct editors: their MIME type
// matching, their lookup in the capabilities, and the account's request for them.
#include "account/capabilities.h"
#include "account/directeditor.h"
#include "networkjobtesthelpers.h"
#include "ocsmodel.h"
#include "testserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QPointer>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

// Serves both as the key under which EditorServer registers the endpoint and as the path the tests
// expect in the recorded request, so the two cannot drift apart.
const QString directEditingPath = QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing");
// Has the same path as directEditingPath but a host that is not the test server's. The tests still
// expect the request at the local server, so the host given here is not the one contacted.
const QUrl directEditingUrl(QStringLiteral("https://cloud.example/ocs/v2.php/apps/files/api/v1/directEditing"));

// Builds one entry of the "editors" object in the endpoint's reply. The key "optionalMimetypes" is
// written even when the argument is left out, then with an empty list.
QJsonObject editor(
    const QString &id, const QString &name, const QJsonArray &mimeTypes, const QJsonArray &optionalMimeTypes = {})
{
    return QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("name"), name},
        {QStringLiteral("mimetypes"), mimeTypes}, {QStringLiteral("optionalMimetypes"), optionalMimeTypes}};
}

/// A server whose direct-editing endpoint lists the given editors.
struct EditorServer
{
    // Listening comes first, because the account is made from the server's URL. The result is
    // stored rather than checked here: a failing QVERIFY would return only from this constructor
    // and the test would go on.
    explicit EditorServer(const QJsonObject &editors, int httpStatus = 200)
    {
        listening = server.listen();
        OcsModel::Endpoint endpoint;
        // An OCS reply carries a status code of its own beside the HTTP status. With httpStatus
        // 500 the model answers HTTP 500 with OCS code 996; with the default both are 200.
        endpoint.statusCode = httpStatus == 200 ? 200 : 996;
        endpoint.httpStatus = httpStatus;
        endpoint.data = QJsonObject {{QStringLiteral("editors"), editors}, {QStringLiteral("creators"), QJsonObject()}};
        ocs.setEndpoint(directEditingPath, endpoint);
        ocs.install(server.router());
        account = makeAccount(server.url());
    }

    // Reads the account's capabilities anew on each call, so QTRY_COMPARE can poll it until a
    // reply has been handled.
    [[nodiscard]] QStringList editorIds() const
    {
        QStringList ids;
        for (const auto editor : account->capabilities().directEditors())
            ids.append(editor->id());
        return ids;
    }

    // Members are destroyed in reverse order, so the account reference is dropped before the OCS
    // model and the server go.
    TestServer server;
    OcsModel ocs;
    AccountPtr account;
    bool listening = false;
};

// Text that does not parse, or whose top level is no object, gives an empty map and so empty
// capabilities instead of an error. A typo in a test's JSON therefore shows up only as missing
// actions.
Capabilities fromJson(const QByteArray &json)
{
    return Capabilities(QJsonDocument::fromJson(json).object().toVariantMap());
}

/// The names of the returned actions, in order.
QStringList actionNames(const QList<QVariantMap> &actions)
{
    QStringList names;
    for (const auto &action : actions)
        names.append(action.value(QStringLiteral("name")).toString());
    return names;
}

// An unknown name gives an invalid QMimeType, not an error.
QMimeType mimeType(const QString &name)
{
    return QMimeDatabase().mimeTypeForName(name);
}

} // namespace

// Qt Test runs each private slot as a test, feeding it the rows of the slot with the same name
// plus _data where there is one. Tests that need a server create their own EditorServer, so no
// state passes between them.
class TestFileActions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before all other slots, and a failure here keeps them from running. Otherwise an
    // invalid type could let rows that expect no match pass for the wrong reason.
    void initTestCase()
    {
        // The MIME database must know the types the tables use.
        for (const char *name : {"text/plain", "image/png", "text/x-csrc", "application/pdf"})
            QVERIFY2(mimeType(QString::fromLatin1(name)).isValid(), name);
    }

    // Covers each level at which the actions can be missing: the whole section, the app's menu,
    // the menu's entries, and a menu of the wrong JSON type. All must end in the same message and
    // an empty list.
    void noActions_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("no client integration") << QByteArray("{}");
        QTest::newRow("apps without context menu") << QByteArray(R"({"client_integration": {"a": {"other": 1}}})");
        QTest::newRow("empty context menus")
            << QByteArray(R"({"client_integration": {"a": {"context-menu": []}, "b": {"context-menu": []}}})");
        QTest::newRow("context menu not a list") << QByteArray(R"({"client_integration": {"a": {"context-menu": 5}}})");
    }

    void noActions()
    {
        QFETCH(QByteArray, json);
        // Must be set before the call. Qt Test also fails the test if the announced message never
        // arrives, so this checks that the message is logged.
        QTest::ignoreMessage(QtDebugMsg, "There is no context menu available in the capabilities.");
        // Debug output of this category has to be on, or the message expected above would not be
        // produced.
        QLoggingCategory::setFilterRules(QStringLiteral("corvyn.sync.server.capabilities.debug=true"));
        const auto actions = fromJson(json).fileActionsByMimeType(mimeType(QStringLiteral("text/plain")));
        // The rules are global to the process. They are reset before the check, since a failing
        // QVERIFY returns at once and would leave them set for later tests.
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(actions.isEmpty());
    }

    // The column "times" is how often the single action is returned, which is once per matching
    // filter and not just zero or one.
    void byMimeType_data()
    {
        QTest::addColumn<QString>("filters");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<int>("times");

        QTest::newRow("exact type") << QStringLiteral("text/plain") << QStringLiteral("text/plain") << 1;
        QTest::newRow("other type") << QStringLiteral("text/plain") << QStringLiteral("image/png") << 0;
        // The part before the slash does not decide: "x/png" matches because "image/png" contains
        // "png".
        QTest::newRow("name contains the subtype") << QStringLiteral("x/png") << QStringLiteral("image/png") << 1;
        // Nothing follows the slash, and every name contains the empty string, so even an image
        // matches "text/".
        QTest::newRow("trailing slash matches all") << QStringLiteral("text/") << QStringLiteral("image/png") << 1;
        // "text/" matches everything and "text/plain" matches exactly, so the same action is
        // listed twice.
        QTest::newRow("one per matching filter")
            << QStringLiteral("text/,text/plain") << QStringLiteral("text/plain") << 2;
        QTest::newRow("only the matching filters count")
            << QStringLiteral("image/png,application/pdf") << QStringLiteral("application/pdf") << 1;
        QTest::newRow("blank filter matches all") << QStringLiteral("   ") << QStringLiteral("application/pdf") << 1;
        // Empty pieces between commas are not counted as filters: the action comes back once, as
        // if it had no filter, not three times.
        QTest::newRow("only commas") << QStringLiteral(",,") << QStringLiteral("application/pdf") << 1;
        QTest::newRow("filters are trimmed")
            << QStringLiteral(" image/jpeg , application/pdf ") << QStringLiteral("application/pdf") << 1;
        // The name "text/x-csrc" does not contain "plain"; the match comes from the type
        // inheriting text/plain in the MIME database.
        QTest::newRow("inherited type") << QStringLiteral("text/plain") << QStringLiteral("text/x-csrc") << 1;
        QTest::newRow("prefix of the name") << QStringLiteral("image") << QStringLiteral("image/png") << 1;
        QTest::newRow("case matters") << QStringLiteral("TEXT/PLAIN") << QStringLiteral("text/plain") << 0;
    }

    void byMimeType()
    {
        QFETCH(QString, filters);
        QFETCH(QString, mimeType);
        QFETCH(int, times);
        QJsonObject action {{QStringLiteral("name"), QStringLiteral("act")},
            {QStringLiteral("url"), QStringLiteral("/apps/x")}, {QStringLiteral("mimetype_filters"), filters}};
        const QJsonObject capabilities {{QStringLiteral("client_integration"),
            QJsonObject {
                {QStringLiteral("app"), QJsonObject {{QStringLiteral("context-menu"), QJsonArray {action}}}}}}};

        // The fetched variable mimeType hides the helper function of that name, hence the leading
        // colons.
        const auto actions = Capabilities(capabilities.toVariantMap()).fileActionsByMimeType(::mimeType(mimeType));
        QCOMPARE(actions.size(), times);
        // Compares the whole map, so every key of the action, the filters included, must come
        // through unchanged.
        for (const auto &entry : actions)
            QCOMPARE(entry, action.toVariantMap());
    }

    void actionsApplyingToAllTypes()
    {
        // Without filters, and for elements that are no objects (they arrive as empty entries).
        const auto caps = fromJson(R"({"client_integration": {"app": {"context-menu": [
            {"name": "nofilter", "params": {"a": 1}}, {"name": "empty", "mimetype_filters": ""}, 7]}}})");
        const auto actions = caps.fileActionsByMimeType(mimeType(QStringLiteral("application/pdf")));
        // The number 7 became an empty entry without a "name", which reads as an empty string.
        QCOMPARE(actionNames(actions), (QStringList {QStringLiteral("nofilter"), QStringLiteral("empty"), QString()}));
        QCOMPARE(actions.first().value(QStringLiteral("params")).toMap().value(QStringLiteral("a")).toInt(), 1);
        QVERIFY(actions.last().isEmpty());
    }

    // Apps come out sorted by key, whatever their order in the JSON, while the actions within one
    // app keep their list order.
    void appsInKeyOrder()
    {
        const auto caps = fromJson(R"({"client_integration": {
            "zeta": {"context-menu": [{"name": "z1"}, {"name": "z2"}]},
            "alpha": {"context-menu": [{"name": "a1"}]}}})");
        QCOMPARE(actionNames(caps.fileActionsByMimeType(mimeType(QStringLiteral("text/plain")))),
            (QStringList {QStringLiteral("a1"), QStringLiteral("z1"), QStringLiteral("z2")}));
    }

    void editorMimeTypes()
    {
        DirectEditor editor(QStringLiteral("text"), QStringLiteral("Text"));
        QCOMPARE(editor.id(), QStringLiteral("text"));
        QCOMPARE(editor.name(), QStringLiteral("Text"));
        editor.addMimetype("text/plain");
        editor.addMimetype("text/plain");
        editor.addOptionalMimetype("text/markdown");
        // Adding the same type twice keeps both entries; the list is not made unique.
        QCOMPARE(editor.mimeTypes(), (QList<QByteArray> {"text/plain", "text/plain"}));
        QCOMPARE(editor.optionalMimeTypes(), QList<QByteArray> {"text/markdown"});

        QVERIFY(editor.hasMimetype(mimeType(QStringLiteral("text/plain"))));
        // Only the exact name counts: a subtype of text/plain is not opened.
        QVERIFY(!editor.hasMimetype(mimeType(QStringLiteral("text/x-csrc"))));
        // Ordinary and optional types are separate lists, and neither check looks into the other.
        QVERIFY(!editor.hasMimetype(mimeType(QStringLiteral("text/markdown"))));
        QVERIFY(editor.hasOptionalMimetype(mimeType(QStringLiteral("text/markdown"))));
        QVERIFY(!editor.hasOptionalMimetype(mimeType(QStringLiteral("text/plain"))));
    }

    void editorLookup()
    {
        // The braces matter: with parentheses this line would declare a function instead of a
        // variable.
        Capabilities caps {QVariantMap()};
        // The editors live on the stack, so this test relies on the capabilities merely listing
        // the pointers and never deleting them.
        DirectEditor first(QStringLiteral("first"), QStringLiteral("First"));
        DirectEditor second(QStringLiteral("second"), QStringLiteral("Second"));
        first.addMimetype("application/pdf");
        second.addMimetype("application/pdf");
        second.addMimetype("text/plain");
        second.addOptionalMimetype("image/png");

        // A null editor is dropped silently, as the list compared below holds only the two real
        // ones.
        caps.addDirectEditor(nullptr);
        caps.addDirectEditor(&first);
        caps.addDirectEditor(&second);
        QCOMPARE(caps.directEditors(), (QList<DirectEditor *> {&first, &second}));

        // Both editors offer this type; the one added first wins.
        QCOMPARE(caps.getDirectEditorForMimetype(mimeType(QStringLiteral("application/pdf"))), &first);
        QCOMPARE(caps.getDirectEditorForMimetype(mimeType(QStringLiteral("text/plain"))), &second);
        // The second editor has image/png only as an optional type, so the ordinary lookup must
        // not find it.
        QCOMPARE(caps.getDirectEditorForMimetype(mimeType(QStringLiteral("image/png"))), nullptr);
        QCOMPARE(caps.getDirectEditorForOptionalMimetype(mimeType(QStringLiteral("image/png"))), &second);
        QCOMPARE(caps.getDirectEditorForOptionalMimetype(mimeType(QStringLiteral("text/plain"))), nullptr);

        caps.clearDirectEditors();
        QVERIFY(caps.directEditors().isEmpty());
        QCOMPARE(caps.getDirectEditorForMimetype(mimeType(QStringLiteral("application/pdf"))), nullptr);
    }

    void fetchOnlyWithUrlAndEtag_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("etag");
        QTest::addColumn<int>("requests");
        QTest::newRow("no url") << QUrl() << QStringLiteral("etag") << 0;
        QTest::newRow("no etag") << directEditingUrl << QString() << 0;
        QTest::newRow("both") << directEditingUrl << QStringLiteral("etag") << 1;
    }

    void fetchOnlyWithUrlAndEtag()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, etag);
        QFETCH(int, requests);
        EditorServer editors(QJsonObject {});
        QVERIFY(editors.listening);
        editors.account->fetchDirectEditors(url, etag);
        // Requests are sent asynchronously, so counting right after the call would let the rows
        // expecting zero pass too early.
        QVERIFY(waitForRepliesHandled(editors.account));
        QCOMPARE(editors.server.requests().size(), requests);
    }

    void editorsFromTheReply()
    {
        // Entries "c" and "d" lack a name and an id respectively and must be left out. JSON
        // objects are ordered by key, so "a" precedes "b" although it is written second.
        EditorServer editors(QJsonObject {
            {QStringLiteral("b"),
                editor(QStringLiteral("b-id"), QStringLiteral("B"), {QStringLiteral("application/pdf")},
                    {QStringLiteral("image/png")})},
            {QStringLiteral("a"),
                editor(QStringLiteral("a-id"), QStringLiteral("A"), {QStringLiteral("application/pdf"), 5})},
            {QStringLiteral("c"), editor(QStringLiteral("c-id"), QString(), {QStringLiteral("text/plain")})},
            {QStringLiteral("d"), editor(QString(), QStringLiteral("D"), {QStringLiteral("text/plain")})},
        });
        QVERIFY(editors.listening);
        editors.account->fetchDirectEditors(directEditingUrl, QStringLiteral("etag"));
        QTRY_COMPARE(editors.editorIds(), (QStringList {QStringLiteral("a-id"), QStringLiteral("b-id")}));
        QCOMPARE(editors.server.requests().first().path, directEditingPath);

        const auto &caps = editors.account->capabilities();
        // The raw pointer stays valid because no further fetch is started, so no later reply can
        // replace the editors.
        const DirectEditor *first = caps.directEditors().first();
        QCOMPARE(first->name(), QStringLiteral("A"));
        // The 5 in the list is no string and arrives as an empty type instead of being skipped.
        QCOMPARE(first->mimeTypes(), (QList<QByteArray> {"application/pdf", ""}));
        QCOMPARE(
            caps.getDirectEditorForMimetype(mimeType(QStringLiteral("application/pdf")))->id(), QStringLiteral("a-id"));
        QCOMPARE(caps.getDirectEditorForOptionalMimetype(mimeType(QStringLiteral("image/png")))->id(),
            QStringLiteral("b-id"));
        // Only the rejected editors "c" and "d" offered text/plain.
        QCOMPARE(caps.getDirectEditorForMimetype(mimeType(QStringLiteral("text/plain"))), nullptr);
    }

    void repliesReplaceTheEditors()
    {
        EditorServer editors(QJsonObject {{QStringLiteral("a"),
            editor(QStringLiteral("a-id"), QStringLiteral("A"), {QStringLiteral("text/plain")})}});
        QVERIFY(editors.listening);
        editors.account->fetchDirectEditors(directEditingUrl, QStringLiteral("etag"));
        QTRY_COMPARE(editors.editorIds(), QStringList {QStringLiteral("a-id")});
        // A QPointer turns null when its object is destroyed, which lets the test observe the
        // deletion without touching freed memory.
        const QPointer<DirectEditor> previous = editors.account->capabilities().directEditors().first();

        // Two requests whose replies cross: every editor is listed once.
        editors.account->fetchDirectEditors(directEditingUrl, QStringLiteral("etag"));
        // Sent before control returns to the event loop, so the reply to the request above cannot
        // have been handled yet.
        editors.account->fetchDirectEditors(directEditingUrl, QStringLiteral("etag"));
        // One request from the first fetch plus the two just sent.
        QTRY_COMPARE(editors.server.requests().size(), 3);
        QVERIFY(waitForRepliesHandled(editors.account));
        QCOMPARE(editors.editorIds(), QStringList {QStringLiteral("a-id")});
        // The replaced editors are freed; the current one lives as long as the account.
        QTRY_VERIFY(!previous);
        const QPointer<DirectEditor> current = editors.account->capabilities().directEditors().first();
        QVERIFY(current);
        // Drops the test's reference to the account. The check that follows does not poll, so the
        // editor must be gone as soon as this returns.
        editors.account.reset();
        QVERIFY(!current);
    }

    void failedReplyKeepsTheEditors()
    {
        EditorServer editors(QJsonObject {{QStringLiteral("a"),
            editor(QStringLiteral("a-id"), QStringLiteral("A"), {QStringLiteral("text/plain")})}});
        QVERIFY(editors.listening);
        editors.account->fetchDirectEditors(directEditingUrl, QStringLiteral("etag"));
        QTRY_COMPARE(editors.editorIds(), QStringList {QStringLiteral("a-id")});

        // From here on the same path answers with a plain-text HTTP 500 instead of the OCS reply.
        editors.server.router().on({}, directEditingPath, respond(ServerResponse(500, "broken", "text/plain")));
        editors.account->fetchDirectEditors(directEditingUrl, QStringLiteral("etag"));
        QTRY_COMPARE(editors.server.requests().size(), 2);
        // The expected list equals the one already present, so comparing before the failed reply
        // is handled would prove nothing.
        QVERIFY(waitForRepliesHandled(editors.account));
        QCOMPARE(editors.editorIds(), QStringList {QStringLiteral("a-id")});
    }
};

// Runs the tests with a QCoreApplication, which gives the network code its event loop without
// needing a display.
QTEST_GUILESS_MAIN(TestFileActions)
#include "testfileactions.moc"
