/*
 * Converts update channels to and from their text names, ranks them by stability and picks the one
 * that applies. Text enters through fromString(), and the lists of selectable channels then decide
 * whether a parsed channel can become the default. The ranking rests on the numeric order of
 * ChannelName, so renumbering the enumerators changes which channel wins.
 */
#include "config/updatechannel.h"

#include <QMap>
#include <algorithm>

namespace {

const QMap<UpdateChannel::ChannelName, QString> &enumToNameLut()
{
    static const QMap<UpdateChannel::ChannelName, QString> lut = {
        {UpdateChannel::ChannelName::Invalid, QStringLiteral("invalid")},
        {UpdateChannel::ChannelName::Daily, QStringLiteral("daily")},
        {UpdateChannel::ChannelName::Beta, QStringLiteral("beta")},
        {UpdateChannel::ChannelName::Stable, QStringLiteral("stable")},
        {UpdateChannel::ChannelName::Enterprise, QStringLiteral("enterprise")},
    };
    return lut;
}

const QMap<QString, UpdateChannel::ChannelName> &nameToEnumLut()
{
    // Built by inverting the other table, so both directions agree. Names must stay unique, or a
    // later entry would replace an earlier one.
    static const QMap<QString, UpdateChannel::ChannelName> lut = [] {
        QMap<QString, UpdateChannel::ChannelName> result;
        for (auto it = enumToNameLut().cbegin(); it != enumToNameLut().cend(); ++it)
            result.insert(it.value(), it.key());
        return result;
    }();
    return lut;
}

} // namespace

// These initialisers can already use the tables, because function-local statics are built on first
// use.
const UpdateChannel UpdateChannel::Invalid = UpdateChannel::fromString(QStringLiteral("invalid"));
const UpdateChannel UpdateChannel::Daily = UpdateChannel::fromString(QStringLiteral("daily"));
const UpdateChannel UpdateChannel::Beta = UpdateChannel::fromString(QStringLiteral("beta"));
const UpdateChannel UpdateChannel::Stable = UpdateChannel::fromString(QStringLiteral("stable"));
const UpdateChannel UpdateChannel::Enterprise = UpdateChannel::fromString(QStringLiteral("enterprise"));

UpdateChannel::UpdateChannel(ChannelName name)
    : _name(name)
{
}

UpdateChannel::ChannelName UpdateChannel::channelName() const
{
    return _name;
}

bool UpdateChannel::isValid() const
{
    return _name != ChannelName::Invalid;
}

QString UpdateChannel::toString() const
{
    return enumToNameLut().value(_name);
}

UpdateChannel UpdateChannel::fromString(const QString &text)
{
    return UpdateChannel(nameToEnumLut().value(text, ChannelName::Invalid));
}

UpdateChannel UpdateChannel::mostStable(UpdateChannel a, UpdateChannel b)
{
    return std::max(a, b);
}

const QList<UpdateChannel> &UpdateChannel::defaultUpdateChannelList()
{
    // Copies the constants on the first call, which must come after their initialisation, or
    // Invalid entries would stay in the list.
    static const QList<UpdateChannel> list = {Stable, Beta, Daily};
    return list;
}

const QList<UpdateChannel> &UpdateChannel::enterpriseUpdateChannelsList()
{
    static const QList<UpdateChannel> list = {Stable, Enterprise};
    return list;
}

const UpdateChannel &UpdateChannel::defaultUpdateChannel()
{
    return Stable;
}

const UpdateChannel &UpdateChannel::defaultEnterpriseChannel()
{
    return Enterprise;
}

QList<UpdateChannel> UpdateChannel::validChannels(bool branded, bool subscribed)
{
    if (branded)
        return {defaultUpdateChannel()};
    return subscribed ? enterpriseUpdateChannelsList() : defaultUpdateChannelList();
}

std::pair<UpdateChannel, UpdateChannel::DefaultReason> UpdateChannel::defaultChannel(
    bool branded, bool subscribed, UpdateChannel enterpriseChannel, const QString &versionSuffix)
{
    // An announced channel outside the subscription list, such as Beta, is passed over and the
    // version suffix is tried next.
    if (subscribed && !branded && validChannels(branded, subscribed).contains(enterpriseChannel))
        return {enterpriseChannel, DefaultReason::EnterpriseChannel};
    // An empty or unknown suffix parses to Invalid, which is in no list, so the built-in channel
    // follows. Without a subscription "beta" gives Beta.
    const auto suffixChannel = fromString(versionSuffix);
    if (!branded && validChannels(branded, subscribed).contains(suffixChannel))
        return {suffixChannel, DefaultReason::VersionSuffix};
    return {defaultUpdateChannel(), DefaultReason::BuiltIn};
}

UpdateChannel UpdateChannel::channelInForce(UpdateChannel stored, bool subscribed, UpdateChannel enterpriseChannel)
{
    // With a subscription, stored Beta (2) and announced Stable (3) give Stable; an announced
    // Invalid (0) leaves the stored choice.
    return subscribed ? mostStable(stored, enterpriseChannel) : stored;
}
