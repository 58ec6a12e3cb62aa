// What the updater shares: version texts as comparable numbers, with anything out of range as no
// version at all; the update check's address with its query; and the updater made only for a usable
// address.
#include "config/configfile.h"
#include "configfolders.h"
#include "guitestmain.h"
#include "updater/passiveupdatenotifier.h"
#include "updater/updater.h"

#include <QSysInfo>
#include <QTest>

using namespace Qiv;

namespace {

// The update framework's folder rule belongs to another platform: it is never mentioned here.
const char notInApplications[] = "We are not in /Applications, won't check for update!";

/// Sets the environment variable while it lives.
class ScopedEnvironment
{
public:
    // The pointer is kept, not the text, so the name has to outlive the object; the callers pass
    // literals.
    ScopedEnvironment(const char *name, const QByteArray &value)
        : _name(name)
    {
        // With an empty value the updater takes its built-in address, as the first row of
        // updateUrl_data() expects.
        qputenv(name, value);
    }
    // Removes the variable and does not bring back a value set before the constructor.
    ~ScopedEnvironment() { qunsetenv(_name); }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    const char *_name;
};

} // namespace

class TestUpdateVersions : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TemporaryConfigFolders> _folders;

private Q_SLOTS:
    void initTestCase()
    {
        _folders = std::make_unique<TemporaryConfigFolders>();
        QVERIFY(_folders->isValid());
    }

    void versions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("number");
        QTest::addColumn<int>("comparedWithOwn");
        QTest::addColumn<bool>("outOfRange");

        // One byte each for major, minor and patch, then 40 bits for the build: 33 is 0x21, 0 is
        // 0x00, 7 is 0x07, followed by ten zero digits. A plain comparison of numbers therefore
        // compares versions part by part.
        const qint64 own = 0x2100070000000000;
        QTest::newRow("own, four parts") << "33.0.7.0" << own << 0 << false;
        // Parts left out count as 0.
        QTest::newRow("own, three parts") << "33.0.7" << own << 0 << false;
        QTest::newRow("newer patch") << "33.0.8" << qint64(0x2100080000000000) << 1 << false;
        QTest::newRow("newer build") << "33.0.7.1" << qint64(0x2100070000000001) << 1 << false;
        QTest::newRow("newer minor, two parts") << "33.1" << qint64(0x2101000000000000) << 1 << false;
        QTest::newRow("newer major, one part") << "34" << qint64(0x2200000000000000) << 1 << false;
        // 1099511627775 is 2^40 - 1, which fills the low 40 bits.
        QTest::newRow("largest build") << "33.0.7.1099511627775" << qint64(0x210007ffffffffff) << 1 << false;
        QTest::newRow("largest major") << "127.255.255.0" << qint64(0x7fffff0000000000) << 1 << false;
        // The patch outweighs the build: 6 is less than 7, whatever the 99 (0x63) adds below it.
        QTest::newRow("older patch") << "33.0.6.99" << qint64(0x2100060000000063) << -1 << false;
        QTest::newRow("older major") << "32.9.9" << qint64(0x2009090000000000) << -1 << false;
        // Reading stops at the first character that does not fit, and the parts read so far count.
        QTest::newRow("trailing text") << "33.0.8 beta" << qint64(0x2100080000000000) << 1 << false;
        QTest::newRow("trailing text after the build") << "33.0.7.1rc2" << qint64(0x2100070000000001) << 1 << false;
        QTest::newRow("white space before the parts") << " 33. 0.8" << qint64(0x2100080000000000) << 1 << false;
        // No version: nothing newer.
        QTest::newRow("empty") << "" << qint64(0) << -1 << false;
        // Text that does not start with a number gives 0 silently; the last column tells whether a
        // warning is due.
        QTest::newRow("not numeric") << "abc" << qint64(0) << -1 << false;
        QTest::newRow("text before the number") << "v34.0.0" << qint64(0) << -1 << false;
        // 256 needs a ninth bit, which would carry into the minor and make 33.0.256 look like
        // 33.1.0, newer than the own version.
        QTest::newRow("patch 256") << "33.0.256.0" << qint64(0) << -1 << true;
        QTest::newRow("minor 256") << "33.256" << qint64(0) << -1 << true;
        QTest::newRow("major 256") << "256.0.0.0" << qint64(0) << -1 << true;
        // A major of 128 or more would turn the number negative.
        QTest::newRow("major 128") << "128.0.0.0" << qint64(0) << -1 << true;
        // 2^40, one more than fits; it would carry into the patch and read as 33.0.8.
        QTest::newRow("build beyond 40 bits") << "33.0.7.1099511627776" << qint64(0) << -1 << true;
        QTest::newRow("negative build") << "33.0.7.-1" << qint64(0) << -1 << true;
        QTest::newRow("negative major") << "-1.0.0.0" << qint64(0) << -1 << true;
        QTest::newRow("beyond 64 bits") << "99999999999999999999.0" << qint64(0) << -1 << true;
    }

    void versions()
    {
        QFETCH(QString, text);
        QFETCH(qint64, number);
        QFETCH(int, comparedWithOwn);
        QFETCH(bool, outOfRange);
        // Has to be announced before the conversion. An announced warning that does not come fails
        // the test too.
        if (outOfRange)
            QTest::ignoreMessage(
                QtWarningMsg, qPrintable(QStringLiteral("Version part out of range, not a version: \"%1\"").arg(text)));
        const qint64 result = Updater::Helper::stringVersionToInt(text);
        QCOMPARE(result, number);
        const qint64 own = Updater::Helper::currentVersionToInt();
        QCOMPARE(own, qint64(0x2100070000000000));
        // Reduces the comparison to 1, 0 or -1. The 0 of a text without a version comes out as -1,
        // so such a text does not count as newer.
        QCOMPARE(result > own ? 1 : result < own ? -1 : 0, comparedWithOwn);
    }

    void updateUrl_data()
    {
        QTest::addColumn<QByteArray>("override");
        QTest::addColumn<QString>("base");
        QTest::newRow("built-in") << QByteArray() << "https://updates.merrixdesk.invalid/client/";
        // The override's own query gives way to the check's.
        QTest::newRow("override") << QByteArray("https://127.0.0.1:4443/client/?old=1")
                                  << "https://127.0.0.1:4443/client/";
    }

    void updateUrl()
    {
        QFETCH(QByteArray, override);
        QFETCH(QString, base);
        ScopedEnvironment environment("BRIVEL_UPDATE_URL", override);
        // The expected list asks currentUpdateChannel() rather than repeating "beta", so the query
        // has to carry the channel in effect, whichever that is.
        ConfigFile().setUpdateChannel(QStringLiteral("beta"));
        // In force from here to the end of the test function, so it has to come before the first
        // call into the updater.
        QTest::failOnWarning(notInApplications);
        const QUrl url = Updater::updateUrl();
        QCOMPARE(url.adjusted(QUrl::RemoveQuery).toString(), base);
        // A list, not a map, so the order of the parameters is compared as well.
        const QList<QPair<QString, QString>> expected = {
            {QStringLiteral("version"), QStringLiteral("33.0.7.0")},
            {QStringLiteral("platform"), QStringLiteral("macos")},
            {QStringLiteral("osRelease"), QSysInfo::productType()},
            {QStringLiteral("osVersion"), QSysInfo::productVersion()},
            {QStringLiteral("kernelVersion"), QSysInfo::kernelVersion()},
            {QStringLiteral("oem"), QStringLiteral("PalvorMerrix")},
            {QStringLiteral("buildArch"), QSysInfo::buildCpuArchitecture()},
            {QStringLiteral("currentArch"), QSysInfo::currentCpuArchitecture()},
            {QStringLiteral("versionsuffix"), QStringLiteral("stable")},
            {QStringLiteral("channel"), ConfigFile().currentUpdateChannel()},
        };
        QCOMPARE(QUrlQuery(url).queryItems(QUrl::FullyDecoded), expected);
        QCOMPARE(Updater::getQueryParams().queryItems(QUrl::FullyDecoded), expected);
    }

    void unusableBaseGivesNoUpdater_data()
    {
        QTest::addColumn<QByteArray>("override");
        // The bracket of the IPv6 address is not closed.
        QTest::newRow("not a URL") << QByteArray("https://[::1/client/");
        QTest::newRow("host is a full stop") << QByteArray("https://./client/");
    }

    void unusableBaseGivesNoUpdater()
    {
        QFETCH(QByteArray, override);
        ScopedEnvironment environment("BRIVEL_UPDATE_URL", override);
        QVERIFY(Updater::updateUrl().isEmpty());
        // Every call tries again, with its warning.
        for (int i = 0; i < 2; ++i) {
            // Each announcement covers one warning, so it is repeated inside the loop; a failure
            // remembered from the first call would leave the second one unmatched and fail the
            // test.
            QTest::ignoreMessage(QtWarningMsg, "Not a valid updater URL, will not do update check");
            QCOMPARE(Updater::instance(), nullptr);
        }
    }

    // Has to come after the test of unusable addresses: test functions run in the order of
    // declaration, and once an updater is made, instance() keeps returning it instead of nullptr.
    void usableBaseGivesThePassiveNotifier()
    {
        ScopedEnvironment environment("BRIVEL_UPDATE_URL", "https://127.0.0.1:4443/client/");
        QTest::failOnWarning(notInApplications);
        Updater *updater = Updater::instance();
        const auto notifier = qobject_cast<PassiveUpdateNotifier *>(updater);
        QVERIFY(notifier);
        QVERIFY(!updater->handleStartup());
        // Making the updater starts no check, so nothing needs to listen at the address.
        QCOMPARE(notifier->downloadState(), VuUpdater::NotChecked);
        QCOMPARE(notifier->statusString(), QStringLiteral("Update status is unknown: Did not check for new updates."));
        // Made once, for the rest of the run.
        QCOMPARE(Updater::instance(), updater);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestUpdateVersions)
#include "testupdateversions.moc"
