// File actions of the server apps filtered by MIME type, and the direct editors: their MIME type
// matching, their lookup in the capabilities, and the account's request for them.
#include "capabilities.h"
#include "directeditor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QTest>

using namespace Qiv;

namespace {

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

QMimeType mimeType(const QString &name)
{
    return QMimeDatabase().mimeTypeForName(name);
}

} // namespace

class TestFileActions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The MIME database must know the types the tables use.
        for (const char *name : {"text/plain", "image/png", "text/x-csrc", "application/pdf"})
            QVERIFY2(mimeType(QString::fromLatin1(name)).isValid(), name);
    }

    void noActions_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("no client integration") << QByteArray("{}");
        QTest::newRow("apps without context menu") << QByteArray(R"({"client_integration": {"a": {"other": 1}}})");
        QTest::newRow("empty context menus") << QByteArray(R"({"client_integration": {"a": {"context-menu": []}, "b": {"context-menu": []}}})");
        QTest::newRow("context menu not a list") << QByteArray(R"({"client_integration": {"a": {"context-menu": 5}}})");
    }

    void noActions()
    {
        QFETCH(QByteArray, json);
        QTest::ignoreMessage(QtDebugMsg, "There is no context menu available in the capabilities.");
        QLoggingCategory::setFilterRules(QStringLiteral("corvyn.sync.server.capabilities.debug=true"));
        const auto actions = fromJson(json).fileActionsByMimeType(mimeType(QStringLiteral("text/plain")));
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(actions.isEmpty());
    }

    void byMimeType_data()
    {
        QTest::addColumn<QString>("filters");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<int>("times");

        QTest::newRow("exact type") << QStringLiteral("text/plain") << QStringLiteral("text/plain") << 1;
        QTest::newRow("other type") << QStringLiteral("text/plain") << QStringLiteral("image/png") << 0;
        QTest::newRow("name contains the subtype") << QStringLiteral("x/png") << QStringLiteral("image/png") << 1;
        QTest::newRow("trailing slash matches all") << QStringLiteral("text/") << QStringLiteral("image/png") << 1;
        QTest::newRow("one per matching filter") << QStringLiteral("text/,text/plain") << QStringLiteral("text/plain") << 2;
        QTest::newRow("only the matching filters count") << QStringLiteral("image/png,application/pdf") << QStringLiteral("application/pdf") << 1;
        QTest::newRow("blank filter matches all") << QStringLiteral("   ") << QStringLiteral("application/pdf") << 1;
        QTest::newRow("only commas") << QStringLiteral(",,") << QStringLiteral("application/pdf") << 1;
        QTest::newRow("filters are trimmed") << QStringLiteral(" image/jpeg , application/pdf ") << QStringLiteral("application/pdf") << 1;
        QTest::newRow("inherited type") << QStringLiteral("text/plain") << QStringLiteral("text/x-csrc") << 1;
        QTest::newRow("prefix of the name") << QStringLiteral("image") << QStringLiteral("image/png") << 1;
        QTest::newRow("case matters") << QStringLiteral("TEXT/PLAIN") << QStringLiteral("text/plain") << 0;
    }

    void byMimeType()
    {
        QFETCH(QString, filters);
        QFETCH(QString, mimeType);
        QFETCH(int, times);
        QJsonObject action{{QStringLiteral("name"), QStringLiteral("act")}, {QStringLiteral("url"), QStringLiteral("/apps/x")},
            {QStringLiteral("mimetype_filters"), filters}};
        const QJsonObject capabilities{{QStringLiteral("client_integration"),
            QJsonObject{{QStringLiteral("app"), QJsonObject{{QStringLiteral("context-menu"), QJsonArray{action}}}}}}};

        const auto actions = Capabilities(capabilities.toVariantMap()).fileActionsByMimeType(::mimeType(mimeType));
        QCOMPARE(actions.size(), times);
        for (const auto &entry : actions)
            QCOMPARE(entry, action.toVariantMap());
    }

    void actionsApplyingToAllTypes()
    {
        // Without filters, and for elements that are no objects (they arrive as empty entries).
        const auto caps = fromJson(R"({"client_integration": {"app": {"context-menu": [
            {"name": "nofilter", "params": {"a": 1}}, {"name": "empty", "mimetype_filters": ""}, 7]}}})");
        const auto actions = caps.fileActionsByMimeType(mimeType(QStringLiteral("application/pdf")));
        QCOMPARE(actionNames(actions), (QStringList{QStringLiteral("nofilter"), QStringLiteral("empty"), QString()}));
        QCOMPARE(actions.first().value(QStringLiteral("params")).toMap().value(QStringLiteral("a")).toInt(), 1);
        QVERIFY(actions.last().isEmpty());
    }

    void appsInKeyOrder()
    {
        const auto caps = fromJson(R"({"client_integration": {
            "zeta": {"context-menu": [{"name": "z1"}, {"name": "z2"}]},
            "alpha": {"context-menu": [{"name": "a1"}]}}})");
        QCOMPARE(actionNames(caps.fileActionsByMimeType(mimeType(QStringLiteral("text/plain")))),
            (QStringList{QStringLiteral("a1"), QStringLiteral("z1"), QStringLiteral("z2")}));
    }

    void editorMimeTypes()
    {
        DirectEditor editor(QStringLiteral("text"), QStringLiteral("Text"));
        QCOMPARE(editor.id(), QStringLiteral("text"));
        QCOMPARE(editor.name(), QStringLiteral("Text"));
        editor.addMimetype("text/plain");
        editor.addMimetype("text/plain");
        editor.addOptionalMimetype("text/markdown");
        QCOMPARE(editor.mimeTypes(), (QList<QByteArray>{"text/plain", "text/plain"}));
        QCOMPARE(editor.optionalMimeTypes(), QList<QByteArray>{"text/markdown"});

        QVERIFY(editor.hasMimetype(mimeType(QStringLiteral("text/plain"))));
        // Only the exact name counts: a subtype of text/plain is not opened.
        QVERIFY(!editor.hasMimetype(mimeType(QStringLiteral("text/x-csrc"))));
        QVERIFY(!editor.hasMimetype(mimeType(QStringLiteral("text/markdown"))));
        QVERIFY(editor.hasOptionalMimetype(mimeType(QStringLiteral("text/markdown"))));
        QVERIFY(!editor.hasOptionalMimetype(mimeType(QStringLiteral("text/plain"))));
    }

    void editorLookup()
    {
        Capabilities caps{QVariantMap()};
        DirectEditor first(QStringLiteral("first"), QStringLiteral("First"));
        DirectEditor second(QStringLiteral("second"), QStringLiteral("Second"));
        first.addMimetype("application/pdf");
        second.addMimetype("application/pdf");
        second.addMimetype("text/plain");
        second.addOptionalMimetype("image/png");

        caps.addDirectEditor(nullptr);
        caps.addDirectEditor(&first);
        caps.addDirectEditor(&second);
        QCOMPARE(caps.directEditors(), (QList<DirectEditor *>{&first, &second}));

        QCOMPARE(caps.getDirectEditorForMimetype(mimeType(QStringLiteral("application/pdf"))), &first);
        QCOMPARE(caps.getDirectEditorForMimetype(mimeType(QStringLiteral("text/plain"))), &second);
        QCOMPARE(caps.getDirectEditorForMimetype(mimeType(QStringLiteral("image/png"))), nullptr);
        QCOMPARE(caps.getDirectEditorForOptionalMimetype(mimeType(QStringLiteral("image/png"))), &second);
        QCOMPARE(caps.getDirectEditorForOptionalMimetype(mimeType(QStringLiteral("text/plain"))), nullptr);

        caps.clearDirectEditors();
        QVERIFY(caps.directEditors().isEmpty());
        QCOMPARE(caps.getDirectEditorForMimetype(mimeType(QStringLiteral("application/pdf"))), nullptr);
    }
};

QTEST_GUILESS_MAIN(TestFileActions)
#include "testfileactions.moc"
