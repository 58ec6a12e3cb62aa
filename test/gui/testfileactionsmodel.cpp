// The file actions that the server declares, on a synced file with a real journal and the test
// server's capabilities and OCS endpoints: the rows, the requests they send, and the responses
// (plain text, links only to web pages).
#include "filedetails/fileactionsmodel.h"
#include "folderfixture.h"
#include "guitestmain.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace FolderTest;

namespace {

// Shared by the "Lower" declaration, the endpoint that answer() sets and the path check in
// requestAndResponse(), so the three cannot drift apart. "Convert" spells the same path out
// because it adds a query.
const QString actionPath = QStringLiteral("/ocs/v2.php/apps/tools/api/v1/convert");

// Builds one action as the server declares it. The params are the same for each action: two names
// that come empty and get their values from the model, and "other", which the model must leave
// out. QJsonObject sorts its keys, so "fileId" comes before "filePath" whatever the order here.
QJsonObject declaration(
    const QString &name, const QString &url, const QString &method, const QString &filters, const QString &icon = {})
{
    QJsonObject object {{QStringLiteral("name"), name}, {QStringLiteral("url"), url},
        {QStringLiteral("method"), method}, {QStringLiteral("mimetype_filters"), filters},
        {QStringLiteral("params"),
            QJsonObject {{QStringLiteral("filePath"), QString()}, {QStringLiteral("other"), QStringLiteral("x")},
                {QStringLiteral("fileId"), QString()}}}};
    // The key stays absent without an icon, so that "Lower" takes the model's fallback image.
    if (!icon.isEmpty())
        object.insert(QStringLiteral("icon"), icon);
    return object;
}

// One link of a response, to be put in a row's "children": the text can become the response label
// and the url its link.
QJsonObject urlChild(const QString &text, const QString &url)
{
    return {{QStringLiteral("element"), QStringLiteral("URL")}, {QStringLiteral("text"), text},
        {QStringLiteral("url"), url}};
}

// A server with one text file, two declared actions and a folder to sync it to. A test that needs
// rows syncs and settles the folder first, since the model finds the file's id through the
// journal, then calls open(); answer() has to come before run().
struct ActionsFixture : FolderFixture
{
    ActionsFixture()
    {
        dav.tree.addFile(QStringLiteral("notes.txt"), QByteArray("notes"));
        // Both filters have to match notes.txt, one as the full type and one as "text" alone. The
        // two actions also differ in the case of the method, in the icon and in the placeholders
        // of the url.
        dav.model.setCapability(QStringLiteral("client_integration/tools/context-menu"),
            QJsonArray {declaration(QStringLiteral("Convert"),
                            QStringLiteral("/ocs/v2.php/apps/tools/api/v1/convert?id={fileId}&again={fileId}"),
                            QStringLiteral("POST"), QStringLiteral("text/plain"), QStringLiteral("/apps/tools/x.svg")),
                declaration(QStringLiteral("Lower"), actionPath, QStringLiteral("post"), QStringLiteral("text"))});
        // The account is given the changed capabilities directly, with no request to the server
        // for them.
        accountState->account()->setCapabilities(dav.model.capabilities().toVariantMap());
        folder = addFolder(QStringLiteral("f"));
    }

    /// Sets the inputs in the order the window binds them.
    void open(const QString &localPath)
    {
        // The empty id and remote path come after the local path and must not wipe the id found
        // through it: rowsOfASyncedFile() still expects the journal's id afterwards.
        model.setAccountState(accountState.data());
        model.setLocalPath(localPath);
        model.setFileId(QByteArray());
        model.setRemoteItemPath(QString());
    }

    // Only the status code and the data vary between tests; the second 200 stays as it is.
    void answer(const QJsonObject &data, int statusCode = 200)
    {
        dav.ocs.setEndpoint(actionPath, {statusCode, QStringLiteral("OK"), data, 200, {}});
    }

    /// Runs the row's action and waits for the response.
    bool run(int row)
    {
        // wait() counts only signals that arrive after it is called. A response emitted inside
        // createRequest() would therefore time out and return false, so this suits only requests
        // answered through the event loop.
        QSignalSpy response(&model, &FileActionsModel::responseChanged);
        model.createRequest(row);
        return response.wait();
    }

    Folder *folder = nullptr;
    FileActionsModel model;
    // Checks the model's consistency at its changes and reports violations as test failures. It
    // takes the model's address, so it stays declared after the model and is destroyed before it.
    QAbstractItemModelTester tester {&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
};

} // namespace

class TestFileActionsModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowsOfASyncedFile()
    {
        ActionsFixture fixture;
        QVERIFY(FolderFixture::sync(fixture.folder));
        QVERIFY(FolderFixture::settle(fixture.folder));
        SyncJournalFileRecord record;
        QVERIFY(fixture.folder->journalDb().getFileRecord("notes.txt", &record));

        fixture.open(fixture.folder->path() + QStringLiteral("notes.txt"));
        QCOMPARE(fixture.model.fileId(), record._fileId);
        QCOMPARE(fixture.model.rowCount(), 2);
        const QString accountUrl = fixture.dav.account->url().toString();
        const QModelIndex convert = fixture.model.index(0);
        QCOMPARE(convert.data(FileActionsModel::FileActionNameRole).toString(), QStringLiteral("Convert"));
        // Both placeholders get the same id, as arg() replaces each %1: an id of 7 would give
        // "?id=7&again=7".
        QCOMPARE(convert.data(FileActionsModel::FileActionUrlRole).toString(),
            QStringLiteral("/ocs/v2.php/apps/tools/api/v1/convert?id=%1&again=%1")
                .arg(QString::fromUtf8(record._fileId)));
        QCOMPARE(convert.data(FileActionsModel::FileActionIconRole).toString(),
            QStringLiteral("image://tray-image-provider/") + accountUrl + QStringLiteral("/apps/tools/x.svg"));
        // Three params are declared and two remain, in key order, so "fileId" is first although
        // declaration() lists it last.
        const auto params = convert.data(FileActionsModel::FileActionParamsRole).value<FileActionsModel::QueryList>();
        QCOMPARE(params.size(), 2);
        QCOMPARE(params.at(0).name, QStringLiteral("fileId"));
        QCOMPARE(params.at(1).name, QStringLiteral("filePath"));
        QCOMPARE(params.at(1).value, QByteArray("notes.txt"));
        // "Lower" declares no icon, so its image is a bundled one and has no account URL in it.
        QCOMPARE(fixture.model.index(1).data(FileActionsModel::FileActionIconRole).toString(),
            QStringLiteral("image://svgimage-custom-color/convert_to_text.svg/"));
        QVERIFY(fixture.model.fileIcon().startsWith(accountUrl));
    }

    // The file is written locally and never synced, so the journal has no id for it. Its text type
    // alone must not bring up rows, nor may the model report a response.
    void aFileWithoutIdShowsNothing()
    {
        ActionsFixture fixture;
        FolderFixture::writeFile(fixture.folder->path() + QStringLiteral("local.txt"), "x");
        QSignalSpy response(&fixture.model, &FileActionsModel::responseChanged);
        fixture.open(fixture.folder->path() + QStringLiteral("local.txt"));
        QCOMPARE(fixture.model.rowCount(), 0);
        QCOMPARE(response.size(), 0);
    }

    // All cases run row 1, "Lower". The server's URL is known only once a fixture exists, so the
    // expected links hold {folder} and {account}, which requestAndResponse() fills in.
    void requestAndResponse_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("url");
        // The first child has no link and is passed over, the second gives the result, and the
        // third is ignored. The markup in the label has to come back unchanged, as plain text.
        const QJsonObject root {{QStringLiteral("rows"),
            QJsonArray {QJsonObject {{QStringLiteral("children"),
                QJsonArray {QJsonObject {{QStringLiteral("element"), QStringLiteral("Text")}},
                    urlChild(QStringLiteral("<b>Open</b> it"), QStringLiteral("https://tools.example/r")),
                    urlChild(QStringLiteral("Second"), QStringLiteral("https://tools.example/2"))}}}}}};
        QTest::newRow("tooltip") << 1 << QJsonObject {{QStringLiteral("tooltip"), QStringLiteral("Converted")}} << 200
                                 << "Converted"
                                 << "{folder}";
        QTest::newRow("done") << 1 << QJsonObject {} << 200 << "Lower done."
                              << "{folder}";
        QTest::newRow("first link") << 1 << QJsonObject {{QStringLiteral("root"), root}} << 200 << "<b>Open</b> it"
                                    << "https://tools.example/r";
        // A url that is only a path is completed with the account's URL.
        QTest::newRow("server path")
            << 1
            << QJsonObject {{QStringLiteral("root"),
                   QJsonObject {{QStringLiteral("rows"),
                       QJsonArray {QJsonObject {{QStringLiteral("children"),
                           QJsonArray {urlChild(QStringLiteral("Result"), QStringLiteral("/apps/tools/result"))}}}}}}}}
            << 200 << "Result"
            << "{account}/apps/tools/result";
        // A link that is not a web page is dropped together with its text: "Run" does not show,
        // and the result is the same as for empty data.
        QTest::newRow("no web page")
            << 1
            << QJsonObject {{QStringLiteral("root"),
                   QJsonObject {{QStringLiteral("rows"),
                       QJsonArray {QJsonObject {{QStringLiteral("children"),
                           QJsonArray {urlChild(QStringLiteral("Run"), QStringLiteral("file:///etc/passwd"))}}}}}}}}
            << 200 << "Lower done."
            << "{folder}";
        // A failure links to the account instead of the folder, and its label names the action.
        QTest::newRow("status 100 fails") << 1 << QJsonObject {} << 100
                                          << "Lower did not succeed, please try again later. If you need help, "
                                             "contact your server administrator."
                                          << "{account}";
    }

    void requestAndResponse()
    {
        QFETCH(int, row);
        QFETCH(QJsonObject, data);
        QFETCH(int, statusCode);
        QFETCH(QString, label);
        QFETCH(QString, url);
        ActionsFixture fixture;
        QVERIFY(FolderFixture::sync(fixture.folder));
        QVERIFY(FolderFixture::settle(fixture.folder));
        fixture.open(fixture.folder->path() + QStringLiteral("notes.txt"));
        fixture.answer(data, statusCode);
        QVERIFY(fixture.run(row));

        // The last request is taken to be the action's, so nothing else may ask the server between
        // run() and this line.
        const ServerRequest &request = fixture.dav.server.requests().constLast();
        // A lower-case method sends a GET; the third parameter is not sent.
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, actionPath);
        QCOMPARE(request.query.queryItemValue(QStringLiteral("fileId")), QString::fromUtf8(fixture.model.fileId()));
        QCOMPARE(request.query.queryItemValue(QStringLiteral("filePath")), QStringLiteral("notes.txt"));
        QVERIFY(!request.query.hasQueryItem(QStringLiteral("other")));

        const QString accountUrl = fixture.dav.account->url().toString();
        url.replace(QStringLiteral("{folder}"), accountUrl + fixture.folder->remotePath());
        url.replace(QStringLiteral("{account}/"),
            accountUrl.endsWith(QLatin1Char('/')) ? accountUrl : accountUrl + QLatin1Char('/'));
        url.replace(QStringLiteral("{account}"), accountUrl);
        QCOMPARE(fixture.model.responseLabel(), label);
        QCOMPARE(fixture.model.responseUrl(), url);
    }

    // The file is synced first, so its id is in the journal and the missing rows can only come
    // from the account's state. The disconnect precedes open() because the setters are what must
    // notice it.
    void offlineAccount()
    {
        ActionsFixture fixture;
        QVERIFY(FolderFixture::sync(fixture.folder));
        QVERIFY(FolderFixture::settle(fixture.folder));
        fixture.disconnect();
        fixture.open(fixture.folder->path() + QStringLiteral("notes.txt"));
        QCOMPARE(fixture.model.rowCount(), 0);
        QVERIFY(fixture.model.responseLabel().startsWith(QStringLiteral("Your account is offline ")));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFileActionsModel)
#include "testfileactionsmodel.moc"
