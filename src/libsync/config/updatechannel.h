#pragma once

#include <QList>
#include <QString>
#include <compare>
#include <utility>

/// A release channel for the client's own updates. Channels are ordered by stability: the greater
/// value is the more stable channel, Enterprise the most stable of all.
class UpdateChannel
{
public:
    enum class ChannelName {
        Invalid = 0,
        Daily = 1,
        Beta = 2,
        Stable = 3,
        Enterprise = 4,
    };

    static const UpdateChannel Invalid;
    static const UpdateChannel Daily;
    static const UpdateChannel Beta;
    static const UpdateChannel Stable;
    static const UpdateChannel Enterprise;

    explicit UpdateChannel(ChannelName name);

    [[nodiscard]] ChannelName channelName() const;
    [[nodiscard]] bool isValid() const;
    /// "invalid", "daily", "beta", "stable" or "enterprise"; empty for a value outside these.
    [[nodiscard]] QString toString() const;
    /// Exact, case-sensitive; any other text gives Invalid.
    [[nodiscard]] static UpdateChannel fromString(const QString &text);

    friend std::strong_ordering operator<=>(const UpdateChannel &a, const UpdateChannel &b) = default;
    friend bool operator==(const UpdateChannel &a, const UpdateChannel &b) = default;

    [[nodiscard]] static UpdateChannel mostStable(UpdateChannel a, UpdateChannel b);

    /// Stable, Beta, Daily.
    [[nodiscard]] static const QList<UpdateChannel> &defaultUpdateChannelList();
    /// Stable, Enterprise.
    [[nodiscard]] static const QList<UpdateChannel> &enterpriseUpdateChannelsList();
    [[nodiscard]] static const UpdateChannel &defaultUpdateChannel();
    [[nodiscard]] static const UpdateChannel &defaultEnterpriseChannel();

    /// Why a channel is the default one.
    enum class DefaultReason {
        EnterpriseChannel, // the channel announced by the server for a subscription
        VersionSuffix, // the suffix of the client's version
        BuiltIn, // defaultUpdateChannel()
    };

    /// The channels a user may choose: only the default channel in a branded build, the enterprise
    /// channels with a valid subscription, the public channels otherwise.
    [[nodiscard]] static QList<UpdateChannel> validChannels(bool branded, bool subscribed);
    /// The channel used when the user chose none. A branded build always gets defaultUpdateChannel().
    [[nodiscard]] static std::pair<UpdateChannel, DefaultReason> defaultChannel(
        bool branded, bool subscribed, UpdateChannel enterpriseChannel, const QString &versionSuffix);
    /// The channel in force for the user's stored choice in an unbranded build: with a subscription
    /// it is never less stable than the enterprise channel announced by the server.
    [[nodiscard]] static UpdateChannel channelInForce(
        UpdateChannel stored, bool subscribed, UpdateChannel enterpriseChannel);

private:
    ChannelName _name = ChannelName::Invalid;
};
