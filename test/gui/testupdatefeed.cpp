// The update feed as the update server sends it: the values it carries, the root it must have, the
// freedom in its children, and what a page that is no feed gives.
#include "guitestmain.h"
#include "updater/updateinfo.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace Qiv;

namespace {

QString fixture(const QString &name)
{
    QFile file(qEnvironmentVariable("MERRIXDESK_TEST_DATA") + QStringLiteral("/updater/") + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestUpdateFeed : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void feeds_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("versionString");
        QTest::addColumn<QString>("web");
        QTest::addColumn<QString>("downloadUrl");

        QTest::newRow("every element") << "full.xml"
                                       << "34.0.1.12"
                                       << "Merrixdesk 34.0.1"
                                       << "https://download.merrixdesk.invalid/desktop/"
                                       << "https://download.merrixdesk.invalid/desktop/merrixdesk-34.0.1.pkg";
        // Any order; the last of two wins; prefixed, unknown and deeper elements and text between
        // the elements count for nothing; an element's text includes the text of markup inside it.
        QTest::newRow("reordered, duplicated, prefixed") << "reordered.xml"
                                                         << "34.0.2"
                                                         << "Merrixdesk 34"
                                                         << "https://download.merrixdesk.invalid/new/"
                                                         << "";
        QTest::newRow("only a version") << "only-version.xml"
                                        << "34.0.0.0"
                                        << ""
                                        << ""
                                        << "";
    }

    void feeds()
    {
        QFETCH(QString, file);
        bool ok = false;
        const UpdateInfo info = UpdateInfo::parseString(fixture(file), &ok);
        QVERIFY(ok);
        QTEST(info.version(), "version");
        QTEST(info.versionString(), "versionString");
        QTEST(info.web(), "web");
        QTEST(info.downloadUrl(), "downloadUrl");
    }

    void wrongRoot_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("root");
        QTest::newRow("other capitals") << "wrong-case.xml"
                                        << "BrivelClient";
        QTest::newRow("prefixed") << "prefixed-root.xml"
                                  << "u:brivelclient";
    }

    void wrongRoot()
    {
        QFETCH(QString, file);
        QFETCH(QString, root);
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("Expected 'brivelclient', got '%1'.").arg(root)));
        bool ok = true;
        const UpdateInfo info = UpdateInfo::parseString(fixture(file), &ok);
        QVERIFY(!ok);
        QVERIFY(info.version().isEmpty());
    }

    void notXml_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("offendingLine");
        QTest::newRow("HTML error page") << fixture(QStringLiteral("error-page.html")) << "</body>";
        QTest::newRow("empty") << QString() << "";
    }

    void notXml()
    {
        QFETCH(QString, text);
        QFETCH(QString, offendingLine);
        // The parser's message with its place, the offending line, a caret under the column and the
        // whole text.
        const QRegularExpression warning(
            QStringLiteral("^.+ at (\\d+),(\\d+)\\n%1\\n( *)\\^\\n->%2<-$")
                .arg(QRegularExpression::escape(offendingLine), QRegularExpression::escape(text)));
        QTest::ignoreMessage(QtWarningMsg, warning);
        bool ok = true;
        const UpdateInfo info = UpdateInfo::parseString(text, &ok);
        QVERIFY(!ok);
        QVERIFY(info.version().isEmpty());
        QVERIFY(info.web().isEmpty());
    }

    void successFlagIsOptional()
    {
        QCOMPARE(
            UpdateInfo::parseString(fixture(QStringLiteral("only-version.xml"))).version(), QStringLiteral("34.0.0.0"));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestUpdateFeed)
#include "testupdatefeed.moc"
