// Update channels: names and order, which channels may be chosen, the default channel and the one in
// force, the announced enterprise channel, the update segment and the update checks.
#include "config/configfile.h"
#include "config/theme.h"
#include "config/updatechannel.h"
#include "configfolders.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <optional>

using namespace Qiv;

// QTest::addColumn and QFETCH carry values through QVariant, so the UpdateChannel columns of
// mostStable_data need the type known to the meta-type system. The macro specialises a template of
// Qt's and has to stay at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(UpdateChannel)

namespace {

// Turns channels into their texts in list order, so that a comparison checks content and order
// together and a failure prints readable words.
QStringList names(const QList<UpdateChannel> &channels)
{
    QStringList result;
    for (const auto &channel : channels)
        result.append(channel.toString());
    return result;
}

} // namespace

// The rules are tested at two levels. Most functions call the static functions of UpdateChannel
// with the build's properties passed as arguments, so one binary can cover branded and unbranded
// builds. The functions that create a ConfigFile go through the stored settings instead, and there
// the branding is that of this build.
class TestUpdateChannel : public QObject
{
    Q_OBJECT

    std::optional<TemporaryConfigFolders> _dir;

private Q_SLOTS:
    // QTest runs this before each test function and again before each data row, so rows that write
    // settings do not build on one another.
    void init()
    {
        // emplace destroys the previous object before it constructs the new one, so two sets of
        // temporary folders do not exist at the same time. The "absent" row of updateSegment
        // depends on starting without a stored value.
        _dir.emplace();
        QVERIFY(_dir->isValid());
    }

    void textForms_data()
    {
        // The enumerator travels as an int, which spares a meta-type declaration for ChannelName;
        // textForms casts it back.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("name");
        QTest::newRow("invalid") << QStringLiteral("invalid") << int(UpdateChannel::ChannelName::Invalid);
        QTest::newRow("daily") << QStringLiteral("daily") << int(UpdateChannel::ChannelName::Daily);
        QTest::newRow("beta") << QStringLiteral("beta") << int(UpdateChannel::ChannelName::Beta);
        QTest::newRow("stable") << QStringLiteral("stable") << int(UpdateChannel::ChannelName::Stable);
        QTest::newRow("enterprise") << QStringLiteral("enterprise") << int(UpdateChannel::ChannelName::Enterprise);
    }

    // Checks both directions for one pair: enumerator to text, and text back to an equal channel.
    // Breaking either one would make a stored channel read back as another.
    void textForms()
    {
        QFETCH(QString, text);
        QFETCH(int, name);
        const UpdateChannel channel(static_cast<UpdateChannel::ChannelName>(name));
        QCOMPARE(channel.toString(), text);
        QCOMPARE(UpdateChannel::fromString(text), channel);
        // Relies on Invalid being the enumerator with value 0: the "invalid" row expects false
        // here and the four other rows expect true.
        QCOMPARE(channel.isValid(), name != 0);
    }

    void unknownTextsAreInvalid_data()
    {
        QTest::addColumn<QString>("text");
        // Matching is case-sensitive. The "stored garbage" row of channelChoice_data uses the same
        // spelling to show what follows from that.
        QTest::newRow("capitalised") << QStringLiteral("Beta");
        QTest::newRow("empty") << QString();
        // The text is not trimmed before it is matched.
        QTest::newRow("leading space") << QStringLiteral(" stable");
        QTest::newRow("other") << QStringLiteral("nightly");
    }

    void unknownTextsAreInvalid()
    {
        QFETCH(QString, text);
        // An unknown text yields Invalid, not a default channel, so falling back to a default is
        // left to the caller.
        QCOMPARE(UpdateChannel::fromString(text).channelName(), UpdateChannel::ChannelName::Invalid);
    }

    void outOfRangeValueHasNoText()
    {
        // 9 lies outside the enumerators, and the cast lets it through. The result is an empty
        // text, which differs from the word "invalid" that the Invalid enumerator gives.
        QCOMPARE(UpdateChannel(static_cast<UpdateChannel::ChannelName>(9)).toString(), QString());
    }

    void constantsAndLists()
    {
        QCOMPARE(UpdateChannel::Invalid.channelName(), UpdateChannel::ChannelName::Invalid);
        QCOMPARE(UpdateChannel::Daily.channelName(), UpdateChannel::ChannelName::Daily);
        QCOMPARE(UpdateChannel::Beta.channelName(), UpdateChannel::ChannelName::Beta);
        QCOMPARE(UpdateChannel::Stable.channelName(), UpdateChannel::ChannelName::Stable);
        QCOMPARE(UpdateChannel::Enterprise.channelName(), UpdateChannel::ChannelName::Enterprise);
        // The order is part of the check, since QStringList compares element by element: stable
        // comes first, and daily, the least stable, last.
        QCOMPARE(names(UpdateChannel::defaultUpdateChannelList()), (QStringList {"stable", "beta", "daily"}));
        // Beta and daily are missing here, which is why a "beta" version suffix cannot become the
        // default under a subscription; see the rows of channelChoice_data.
        QCOMPARE(names(UpdateChannel::enterpriseUpdateChannelsList()), (QStringList {"stable", "enterprise"}));
        QCOMPARE(UpdateChannel::defaultUpdateChannel(), UpdateChannel::Stable);
        QCOMPARE(UpdateChannel::defaultEnterpriseChannel(), UpdateChannel::Enterprise);
    }

    void mostStable_data()
    {
        QTest::addColumn<UpdateChannel>("a");
        QTest::addColumn<UpdateChannel>("b");
        QTest::addColumn<UpdateChannel>("expected");
        QTest::newRow("beta, enterprise")
            << UpdateChannel::Beta << UpdateChannel::Enterprise << UpdateChannel::Enterprise;
        // Invalid ranks below a real channel, so an unusable announcement cannot displace the
        // user's choice.
        QTest::newRow("stable, invalid") << UpdateChannel::Stable << UpdateChannel::Invalid << UpdateChannel::Stable;
        QTest::newRow("daily, beta") << UpdateChannel::Daily << UpdateChannel::Beta << UpdateChannel::Beta;
        QTest::newRow("same") << UpdateChannel::Daily << UpdateChannel::Daily << UpdateChannel::Daily;
    }

    void mostStable()
    {
        QFETCH(UpdateChannel, a);
        QFETCH(UpdateChannel, b);
        QFETCH(UpdateChannel, expected);
        QCOMPARE(UpdateChannel::mostStable(a, b), expected);
        // The arguments are swapped to show that the result depends on rank and not on position.
        QCOMPARE(UpdateChannel::mostStable(b, a), expected);
        QVERIFY(UpdateChannel::Daily < UpdateChannel::Beta && UpdateChannel::Stable < UpdateChannel::Enterprise);
    }

    // The choice for every kind of build: branding, subscription, announced channel and version suffix.
    void channelChoice_data()
    {
        QTest::addColumn<bool>("branded");
        QTest::addColumn<bool>("subscribed");
        QTest::addColumn<QString>("announced");
        QTest::addColumn<QString>("suffix");
        // An empty text stands for nothing stored; channelChoice then puts the default in its
        // place.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("valid");
        QTest::addColumn<QString>("defaultChannel");
        QTest::addColumn<QString>("current");

        const QStringList publicChannels {"stable", "beta", "daily"};
        const QStringList enterpriseChannels {"stable", "enterprise"};
        // The suffix sets the default, beta, but the stored daily wins as the channel in force.
        QTest::newRow("unbranded, beta build") << false << false << "stable"
                                               << "beta"
                                               << "daily" << publicChannels << "beta"
                                               << "daily";
        QTest::newRow("unbranded, nothing stored") << false << false << "stable"
                                                   << "beta"
                                                   << "" << publicChannels << "beta"
                                                   << "beta";
        // "rc" is no channel name, so the default falls back to stable.
        QTest::newRow("unbranded, unknown suffix") << false << false << "stable"
                                                   << "rc"
                                                   << "" << publicChannels << "stable"
                                                   << "stable";
        // "Beta" parses as Invalid. Because something is stored, the default does not step in, and
        // the channel in force is reported as invalid.
        QTest::newRow("unbranded, stored garbage") << false << false << "stable"
                                                   << "beta"
                                                   << "Beta" << publicChannels << "beta"
                                                   << "invalid";
        // The more stable of the stored and the announced channel is in force: of beta and
        // enterprise that is enterprise.
        QTest::newRow("subscription, enterprise announced") << false << true << "enterprise"
                                                            << "beta"
                                                            << "beta" << enterpriseChannels << "enterprise"
                                                            << "enterprise";
        // The same rule the other way round: the stored enterprise outranks the announced stable.
        // The default follows the announcement, so the beta suffix has no say.
        QTest::newRow("subscription, stable announced") << false << true << "stable"
                                                        << "beta"
                                                        << "enterprise" << enterpriseChannels << "stable"
                                                        << "enterprise";
        // With an invalid announcement the suffix decides the default. The stored beta stays in
        // force although it is not among the enterprise channels.
        QTest::newRow("subscription, invalid announced, stable suffix") << false << true << "invalid"
                                                                        << "stable"
                                                                        << "beta" << enterpriseChannels << "stable"
                                                                        << "beta";
        QTest::newRow("subscription, invalid announced, enterprise suffix") << false << true << "invalid"
                                                                            << "enterprise"
                                                                            << "" << enterpriseChannels << "enterprise"
                                                                            << "enterprise";
        // Beta is not an enterprise channel, so the suffix is passed over and the default becomes
        // stable, while the stored daily remains in force.
        QTest::newRow("subscription, invalid announced, beta suffix") << false << true << "invalid"
                                                                      << "beta"
                                                                      << "daily" << enterpriseChannels << "stable"
                                                                      << "daily";
        QTest::newRow("branded") << true << false << "stable"
                                 << "beta"
                                 << "daily" << QStringList {"stable"} << "stable"
                                 << "stable";
        // Branding outranks the subscription, the announcement, the suffix and the stored choice,
        // even when the first three agree on enterprise.
        QTest::newRow("branded with subscription") << true << true << "enterprise"
                                                   << "enterprise"
                                                   << "beta" << QStringList {"stable"} << "stable"
                                                   << "stable";
    }

    void channelChoice()
    {
        QFETCH(bool, branded);
        QFETCH(bool, subscribed);
        QFETCH(QString, announced);
        QFETCH(QString, suffix);
        QFETCH(QString, stored);
        QFETCH(QString, defaultChannel);

        QTEST(names(UpdateChannel::validChannels(branded, subscribed)), "valid");
        const auto enterprise = UpdateChannel::fromString(announced);
        // The pair holds the channel and the reason for it; the reason is checked in
        // defaultReasons.
        const auto chosenDefault = UpdateChannel::defaultChannel(branded, subscribed, enterprise, suffix).first;
        QCOMPARE(chosenDefault.toString(), defaultChannel);
        // What the settings file holds for the channel: the user's choice, else the default.
        const auto storedChannel = UpdateChannel::fromString(stored.isEmpty() ? defaultChannel : stored);
        // channelInForce takes no branding argument, so the branded case is decided here.
        // brandedBuildSettings checks the same outcome through ConfigFile.
        const auto current = branded ? UpdateChannel::defaultUpdateChannel()
                                     : UpdateChannel::channelInForce(storedChannel, subscribed, enterprise);
        QTEST(current.toString(), "current");
    }

    void defaultReasons()
    {
        using Reason = UpdateChannel::DefaultReason;
        QCOMPARE(UpdateChannel::defaultChannel(false, true, UpdateChannel::Enterprise, "beta").second,
            Reason::EnterpriseChannel);
        // Without a subscription the announced enterprise channel is ignored, and the suffix
        // becomes the reason.
        QCOMPARE(UpdateChannel::defaultChannel(false, false, UpdateChannel::Enterprise, "beta").second,
            Reason::VersionSuffix);
        // The suffix names the same channel the branded build ends up with, so only the reason can
        // show that it was not consulted.
        QCOMPARE(
            UpdateChannel::defaultChannel(true, false, UpdateChannel::Enterprise, "stable").second, Reason::BuiltIn);
    }

    // This build is branded: one channel, whatever the file says.
    void brandedBuildSettings()
    {
        // The expectations below hold for a branded build only, so the test stops here in another
        // one.
        QVERIFY(Theme::instance()->isBranded());
        ConfigFile cfg;
        cfg.setValue(QStringLiteral("updateChannel"), QStringLiteral("daily"));
        cfg.setServerHasValidSubscription(true);
        cfg.setDesktopEnterpriseChannel(QStringLiteral("enterprise"));

        QCOMPARE(cfg.validUpdateChannels(), QStringList {QStringLiteral("stable")});
        // ignoreMessage has to come before the call that logs. It is also a check: QTest fails the
        // function if the message does not appear.
        QTest::ignoreMessage(QtInfoMsg, "Default update channel is \"stable\"");
        QCOMPARE(cfg.defaultUpdateChannel(), QStringLiteral("stable"));
        QCOMPARE(cfg.currentUpdateChannel(), QStringLiteral("stable"));

        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral(
                "^Received invalid update channel: \"beta\" can only accept QList\\(\"stable\"\\) \\. Ignoring\\.$")));
        cfg.setUpdateChannel(QStringLiteral("beta"));
        // A refused channel leaves the stored value alone, even though that value, daily, is not a
        // valid choice for this build either.
        QCOMPARE(cfg.getValue(QStringLiteral("updateChannel")).toString(), QStringLiteral("daily"));

        cfg.setUpdateChannel(QStringLiteral("stable"));
        QCOMPARE(cfg.getValue(QStringLiteral("updateChannel")).toString(), QStringLiteral("stable"));
    }

    void announcedChannelIsNormalised_data()
    {
        QTest::addColumn<QString>("announced");
        QTest::addColumn<QString>("stored");
        QTest::newRow("exact") << QStringLiteral("enterprise") << QStringLiteral("enterprise");
        QTest::newRow("other spelling") << QStringLiteral("Enterprise") << QStringLiteral("invalid");
        QTest::newRow("unknown") << QStringLiteral("lts") << QStringLiteral("invalid");
    }

    void announcedChannelIsNormalised()
    {
        QFETCH(QString, announced);
        ConfigFile cfg;
        cfg.setDesktopEnterpriseChannel(announced);
        // The raw value is read first, which shows that an unknown announcement is already
        // replaced by "invalid" when it is stored and not just when it is read.
        QTEST(cfg.getValue(QStringLiteral("desktopEnterpriseChannel")).toString(), "stored");
        QTEST(cfg.desktopEnterpriseChannel(), "stored");
    }

    void updateSegment_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("expected"); // -1: a fresh random segment
        QTest::newRow("absent") << QVariant() << -1;
        QTest::newRow("minus one") << QVariant(-1) << -1;
        // 100 is the first value above the accepted range and is replaced like a missing one.
        QTest::newRow("hundred") << QVariant(100) << -1;
        QTest::newRow("forty-two") << QVariant(42) << 42;
        // A stored 99 is kept, although a fresh segment is at most 98. The two upper bounds
        // differ, so they should not be merged into one.
        QTest::newRow("ninety-nine") << QVariant(99) << 99;
        // Zero is a real segment and must not be taken for a missing value.
        QTest::newRow("zero") << QVariant(0) << 0;
    }

    void updateSegment()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, expected);
        ConfigFile cfg;
        // The "absent" row holds an invalid QVariant, and for it nothing is written.
        if (stored.isValid())
            cfg.setValue(QStringLiteral("updateSegment"), stored);
        const int segment = cfg.updateSegment();
        if (expected >= 0) {
            QCOMPARE(segment, expected);
        } else {
            QVERIFY(segment >= 0 && segment <= 98);
        }
        // Fixed for good once read.
        QCOMPARE(cfg.getValue(QStringLiteral("updateSegment")).toInt(), segment);
        // A second read has to give the same number; a new draw at each call would move the client
        // between segments.
        QCOMPARE(cfg.updateSegment(), segment);
    }
};

QTEST_GUILESS_MAIN(TestUpdateChannel)
#include "testupdatechannel.moc"
