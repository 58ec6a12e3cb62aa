// The activity record: reading the server's activity JSON, resolving its links against the server,
// the file-type icons, identity and order.
#include "activity/activity.h"
#include "guitestmain.h"
#include "networkjobtesthelpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QTest>

using namespace Qiv;

namespace {

// A malformed literal is not reported here: QJsonDocument::fromJson gives a null document, whose
// object() is empty, so a typo in the JSON shows up later as missing values in the calling test.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// The base URL has both a port and a path so that the tests can tell two kinds of resolving apart:
// a link starting with a slash replaces /cloud, while file-type icon paths are appended after it.
// The user alice is the one that the "own" rows of readsFields compare with. Each call builds a
// separate account, so tests share no state.
AccountPtr serverAccount()
{
    auto account = TestHelpers::makeAccount(QUrl(QStringLiteral("https://cloud.example:8443/cloud")), nullptr);
    account->setDavUser(QStringLiteral("alice"));
    return account;
}

} // namespace

// Qt Test finds the private slots through the meta object and runs them in order of declaration. A
// slot ending in _data fills the table for the slot of the same name, which then runs once per
// row, so the column names and types in the two must match.
class TestActivityRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyObjectGivesDefaults()
    {
        const Activity activity = Activity::fromActivityJson({}, serverAccount());
        QCOMPARE(activity._type, Activity::ActivityType);
        QCOMPARE(activity._id, 0);
        // The object id is optional, so a missing one stays distinct from an id of 0, whereas the
        // activity id just falls back to 0.
        QVERIFY(!activity._objectId.has_value());
        QVERIFY(activity._subject.isEmpty() && activity._subjectDisplay.isEmpty() && activity._file.isEmpty());
        QVERIFY(!activity._dateTime.isValid());
        QVERIFY(activity._link.isEmpty());
        QVERIFY(activity._shouldNotify);
        QVERIFY(activity._previews.isEmpty() && activity._links.isEmpty() && activity._subjectRichParameters.isEmpty());
        // A missing expiry reads as -1, which keeps it apart from 0, a valid point in time in
        // milliseconds.
        QCOMPARE(activity._expireAtMsecs, -1);
        QVERIFY(activity._fromServer);
        // This account is a different object from the one passed in above, so the names are
        // compared as text.
        QCOMPARE(activity._accountName, serverAccount()->displayName());
    }

    // The field column names the member that readsFields picks out. A name it does not recognise
    // falls through to the icon, so a new field needs a new branch there as well as a row here.
    void readsFields_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");

        // 4294967298 is 2^32 + 2, so an id cut to 32 bits would come out as 2 and fail.
        QTest::newRow("64-bit activity id")
            << QByteArray("{\"activity_id\": 4294967298}") << "id" << QVariant(qlonglong(4294967298));
        QTest::newRow("64-bit object id")
            << QByteArray("{\"object_id\": 8589934593}") << "objectId" << QVariant(qlonglong(8589934593));
        QTest::newRow("object id as text")
            << QByteArray("{\"object_id\": \"77\"}") << "objectId" << QVariant(qlonglong(77));
        // The expected value is an invalid QVariant, which readsFields produces for an unset id.
        // Falling back to 0 would fail this row.
        QTest::newRow("object id that does not convert is unset")
            << QByteArray("{\"object_id\": \"abc\"}") << "objectId" << QVariant();
        // The number is neither rounded nor truncated: 1.5 must not turn into object 1.
        QTest::newRow("fractional object id is unset")
            << QByteArray("{\"object_id\": 1.5}") << "objectId" << QVariant();
        QTest::newRow("object name is the file") << QByteArray("{\"object_name\": \"/Docs/a b.txt\"}") << "file"
                                                 << QVariant(QStringLiteral("/Docs/a b.txt"));
        QTest::newRow("wrong type gives empty text")
            << QByteArray("{\"subject\": 12}") << "subject" << QVariant(QString());
        // This row and the next two vary one input at a time: the activity counts as the user's
        // own only when the object type is files and the user is the account's alice.
        QTest::newRow("own file activity")
            << QByteArray("{\"object_type\": \"files\", \"user\": \"alice\"}") << "own" << QVariant(true);
        QTest::newRow("someone else's file activity")
            << QByteArray("{\"object_type\": \"files\", \"user\": \"bob\"}") << "own" << QVariant(false);
        QTest::newRow("own activity about no file")
            << QByteArray("{\"object_type\": \"calendar\", \"user\": \"alice\"}") << "own" << QVariant(false);
        QTest::newRow("date") << QByteArray("{\"datetime\": \"2026-03-01T10:20:30+00:00\"}") << "date"
                              << QVariant(QDateTime(QDate(2026, 3, 1), QTime(10, 20, 30), Qt::UTC));
        // The expected value holds a null QDateTime, not an empty QVariant, because the field is
        // always read as a date.
        QTest::newRow("unparsable date") << QByteArray("{\"datetime\": \"yesterday\"}") << "date"
                                         << QVariant(QDateTime());
        // {user} has no entry in the parameters and becomes empty text, while {file} becomes
        // a.txt. The space after {user} is kept, hence the leading space in the result.
        QTest::newRow("rich subject with a missing parameter") << QByteArray(
            "{\"subject_rich\": [\"{user} changed {file}\", {\"file\": {\"type\": \"file\", \"name\": \"a.txt\"}}]}")
                                                               << "display"
                                                               << QVariant(QStringLiteral(" changed a.txt"));
        QTest::newRow("placeholder used twice")
            << QByteArray("{\"subject_rich\": [\"{file} and {file}\", {\"file\": {\"name\": \"a.txt\"}}]}") << "display"
            << QVariant(QStringLiteral("a.txt and a.txt"));
        // A rich subject needs both the template and its parameter object. With the template alone
        // the display text stays empty instead of showing the raw {file}.
        QTest::newRow("rich subject with one element only")
            << QByteArray("{\"subject_rich\": [\"{file}\"]}") << "display" << QVariant(QString());
        // The path starts with a slash, so it replaces /cloud from the account URL, while the
        // scheme, host and port 8443 are kept.
        QTest::newRow("path link keeps the server's port, not its path")
            << QByteArray("{\"link\": \"/apps/files/?fileid=3\"}") << "link"
            << QVariant(QUrl(QStringLiteral("https://cloud.example:8443/apps/files/?fileid=3")));
        QTest::newRow("full link stays") << QByteArray("{\"link\": \"https://other.example/x\"}") << "link"
                                         << QVariant(QUrl(QStringLiteral("https://other.example/x")));
        QTest::newRow("file link with a host stays (never opened: not http)")
            << QByteArray("{\"link\": \"file://host/etc/passwd\"}") << "link"
            << QVariant(QUrl(QStringLiteral("file://host/etc/passwd")));
        // Parameter a has no link, so the search goes on to b. The activity's own link is empty
        // here, which leaves the parameter as the only source.
        QTest::newRow("calendar takes its link from the first parameter with one")
            << QByteArray("{\"object_type\": \"calendar\", \"link\": \"\", \"subject_rich\": [\"{a} {b}\", {\"a\": "
                          "{\"name\": \"A\"}, \"b\": {\"name\": \"B\", \"link\": \"https://cal.example/e/1\"}}]}")
            << "link" << QVariant(QUrl(QStringLiteral("https://cal.example/e/1")));
        QTest::newRow("icon replaced only with previews")
            << QByteArray("{\"icon\": \"https://x/add-color.svg\", \"previews\": [{\"mimeType\": \"image/png\"}]}")
            << "icon" << QVariant(QStringLiteral("image://svgimage-custom-color/add.svg"));
        QTest::newRow("icon kept without previews") << QByteArray("{\"icon\": \"https://x/add-color.svg\"}") << "icon"
                                                    << QVariant(QStringLiteral("https://x/add-color.svg"));
        // The preview object is empty, yet its presence in the array is enough for the icon to be
        // replaced.
        QTest::newRow("delete icon") << QByteArray("{\"icon\": \"/delete.svg\", \"previews\": [{}]}") << "icon"
                                     << QVariant(QStringLiteral("image://svgimage-custom-color/delete.svg"));
    }

    void readsFields()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        const Activity activity = Activity::fromActivityJson(QJsonDocument::fromJson(json).object(), serverAccount());
        // Every branch is wrapped in a QVariant so that the chain has one type and a single
        // comparison serves all rows. An unset object id becomes an invalid QVariant, and the last
        // branch, the icon, also takes any unknown field name.
        const QVariant actual = field == u"id" ? QVariant(activity._id)
            : field == u"objectId" ? (activity._objectId ? QVariant(qlonglong(*activity._objectId)) : QVariant())
            : field == u"file"     ? QVariant(activity._file)
            : field == u"subject"  ? QVariant(activity._subject)
            : field == u"own"      ? QVariant(activity._isCurrentUserFileActivity)
            : field == u"date"     ? QVariant(activity._dateTime)
            : field == u"display"  ? QVariant(activity._subjectDisplay)
            : field == u"link"     ? QVariant(activity._link)
                                   : QVariant(activity._icon);
        QCOMPARE(actual, expected);
    }

    // The source column is the expected result. The input source is the same thumbnail address in
    // every row, set in readsPreviews.
    void readsPreviews_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("isMimeTypeIcon");

        // Icon addresses keep the /cloud path of the account, unlike the slash links in
        // readsFields.
        const QString server = QStringLiteral("https://cloud.example:8443/cloud");
        QTest::newRow("image keeps the server's thumbnail") << "image/png"
                                                            << "https://t/1.png" << false;
        QTest::newRow("text gets the file-type icon")
            << "text/plain" << server + QStringLiteral("/index.php/apps/theming/img/core/filetypes/text.svg") << true;
        QTest::newRow("pdf gets the file-type icon")
            << "application/pdf"
            << server + QStringLiteral("/index.php/apps/theming/img/core/filetypes/application-pdf.svg") << true;
    }

    void readsPreviews()
    {
        QFETCH(QString, mimeType);
        QFETCH(QString, source);
        QFETCH(bool, isMimeTypeIcon);
        // isMimeTypeIcon is false in the input of every row, so a true result can only come from
        // the MIME type. The file id is 2^32 + 3, which would shrink to 3 in 32 bits.
        const QJsonObject json {{QStringLiteral("previews"),
            QJsonArray {QJsonObject {{QStringLiteral("mimeType"), mimeType},
                {QStringLiteral("source"), QStringLiteral("https://t/1.png")},
                {QStringLiteral("fileId"), QJsonValue(qint64(4294967299))},
                {QStringLiteral("filename"), QStringLiteral("f")}, {QStringLiteral("isMimeTypeIcon"), false}}}}};
        const Activity activity = Activity::fromActivityJson(json, serverAccount());
        // QCOMPARE leaves the function when it fails, so first() below is never reached with an
        // empty list.
        QCOMPARE(activity._previews.size(), 1);
        QCOMPARE(activity._previews.first()._source, source);
        QCOMPARE(activity._previews.first()._isMimeTypeIcon, isMimeTypeIcon);
        QCOMPARE(activity._previews.first()._fileId, 4294967299);
    }

    // The first action has its label percent-decoded, %20 becoming a space. The second leaves out
    // link and primary and has a non-ASCII label, which must come through decoding unchanged.
    void readsActions()
    {
        const Activity activity = Activity::fromActivityJson(
            parse("{\"actions\": [{\"label\": \"Accept%20all\", \"link\": \"https://x/a\", \"type\": \"POST\", "
                  "\"primary\": true}, {\"label\": \"Später\", \"type\": \"GET\"}]}"),
            serverAccount());
        QCOMPARE(activity._links.size(), 2);
        QCOMPARE(activity._links[0]._label, QStringLiteral("Accept all"));
        QCOMPARE(activity._links[0]._verb, QByteArray("POST"));
        QCOMPARE(activity._links[0]._link, QStringLiteral("https://x/a"));
        QVERIFY(activity._links[0]._primary);
        QCOMPARE(activity._links[1]._label, QStringLiteral("Später"));
        QVERIFY(!activity._links[1]._primary);
        QVERIFY(activity._links[1]._imageSource.isEmpty());
    }

    void fileTypeIcons_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("icon");

        // An empty name finds no MIME type, and the invalid type gets the generic file icon.
        QTest::newRow("invalid") << QString() << "file.svg";
        QTest::newRow("plain text") << "text/plain"
                                    << "text.svg";
        // SVG inherits from plain text through XML in the MIME database, so the text check has to
        // come before the one for image types. With the order swapped this row would give
        // image.svg.
        QTest::newRow("derived from text (even an image name)") << "image/svg+xml"
                                                                << "text.svg";
        QTest::newRow("png") << "image/png"
                             << "image.svg";
        QTest::newRow("audio") << "audio/mpeg"
                               << "audio.svg";
        QTest::newRow("video") << "video/mp4"
                               << "video.svg";
        QTest::newRow("word") << "application/vnd.openxmlformats-officedocument.wordprocessingml.document"
                              << "x-office-document.svg";
        QTest::newRow("drawing") << "application/vnd.oasis.opendocument.graphics"
                                 << "x-office-drawing.svg";
        QTest::newRow("presentation") << "application/vnd.ms-powerpoint"
                                      << "x-office-presentation.svg";
        QTest::newRow("spreadsheet shares the document icon")
            << "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"
            << "x-office-document.svg";
        QTest::newRow("pdf") << "application/pdf"
                             << "application-pdf.svg";
        QTest::newRow("anything else") << "application/zip"
                                       << "file.svg";
    }

    void fileTypeIcons()
    {
        QFETCH(QString, mimeType);
        QFETCH(QString, icon);
        // The type is looked up by name, not by content. A name that the MIME database does not
        // know gives an invalid type and so file.svg, which is worth checking first when a row
        // fails with that icon.
        const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
        QCOMPARE(Activity::relativeServerFileTypeIconPath(type),
            QStringLiteral("/index.php/apps/theming/img/core/filetypes/") + icon);
    }

    // Equality ignores the subject but depends on the account name and the type. Each step changes
    // one of them from a common starting point.
    void identityAndOrder()
    {
        Activity a;
        a._type = Activity::ActivityType;
        a._id = 7;
        a._accountName = QStringLiteral("alice@cloud");
        a._subject = QStringLiteral("one");
        Activity b = a;
        b._subject = QStringLiteral("two");
        QCOMPARE(a, b);
        b._accountName = QStringLiteral("bob@cloud");
        QVERIFY(a != b);
        // Restoring b first undoes the changed account name, so the type is the only thing that
        // can make the next comparison differ.
        b = a;
        b._type = Activity::NotificationType;
        QVERIFY(a != b);

        // The list starts with the older entry, id 7, and the newer one has id 8 and a date 60
        // seconds later. Ascending sort must put 8 first, so "less than" means newer here.
        Activity older = a;
        older._dateTime = QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
        Activity newer = a;
        newer._id = 8;
        newer._dateTime = older._dateTime.addSecs(60);
        ActivityList list {older, newer};
        std::sort(list.begin(), list.end());
        QCOMPARE(list.first()._id, 8);
        // std::sort requires that an element is never less than itself; an operator that returned
        // true for equal entries would make sorting undefined.
        QVERIFY(!(older < older) && !(older > older));

        // Through the meta type, as views and signals carry them.
        QVERIFY(QVariant::fromValue(a) == QVariant::fromValue(b = a));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included after
// it; without that its meta object would be missing at link time.
MERRIXDESK_GUI_TEST_MAIN(TestActivityRecord)
#include "testactivityrecord.moc"
