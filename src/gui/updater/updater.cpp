/*
 * Creates the single updater, builds the address it queries and packs versions into comparable
 * integers. instance() calls create() while no updater exists; create() takes its address from
 * updateUrl(), which joins the base address with getQueryParams(), and an empty address means no
 * updater. A version text and the built-in version both go through versionToInt(), so their
 * results can be compared directly.
 */
#include "updater/updater.h"

#include "config/configfile.h"
#include "config/theme.h"
#include "updater/passiveupdatenotifier.h"
#include "updater/sparkleupdater.h"
#include "version.h"

#include <QRegularExpression>
#include <QSysInfo>
#include <utility>

namespace Qiv {

// Debug messages are off by default, so the address logged in create() appears only when logging
// rules enable them.
Q_LOGGING_CATEGORY(lcUpdater, "corvyn.gui.updater", QtInfoMsg)

Updater *Updater::_instance = nullptr;

namespace {

/// This client's version in the four-part form the update server compares.
constexpr auto clientVersion = MERRIXDESK_VERSION ".0";
// Must agree with the ".0" that ends clientVersion: the server gets the text, the local comparison
// uses this number.
constexpr qint64 clientBuild = 0;

/// The largest value of each part: the major part stops at 127, so that the number stays positive
/// and compares as the version does.
constexpr qint64 maxParts[4] = {127, 255, 255, (qint64(1) << 40) - 1};

QUrl baseUrl()
{
    const QString overridden = qEnvironmentVariable("BRIVEL_UPDATE_URL");
    return QUrl(overridden.isEmpty() ? QStringLiteral(MERRIXDESK_UPDATE_URL) : overridden);
}

} // namespace

qint64 Updater::Helper::versionToInt(qint64 major, qint64 minor, qint64 patch, qint64 build)
{
    // Nothing is masked, so callers must keep parts in range: a minor of 256 would set bit 56, the
    // lowest bit of major. Version 1.2.3 becomes 0x0102030000000000.
    return qint64((quint64(major) << 56) | (quint64(minor) << 48) | (quint64(patch) << 40) | quint64(build));
}

qint64 Updater::Helper::currentVersionToInt()
{
    return versionToInt(MERRIXDESK_VERSION_MAJOR, MERRIXDESK_VERSION_MINOR, MERRIXDESK_VERSION_PATCH, clientBuild);
}

qint64 Updater::Helper::stringVersionToInt(const QString &version)
{
    // Each part may follow white space and carry a sign, as formatted input reads decimal numbers.
    static const QRegularExpression pattern(QStringLiteral(
        "^\\s*([+-]?[0-9]+)(?:\\.\\s*([+-]?[0-9]+)(?:\\.\\s*([+-]?[0-9]+)(?:\\.\\s*([+-]?[0-9]+))?)?)?"));
    const auto match = pattern.match(version);
    if (!match.hasMatch())
        return 0;
    qint64 parts[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        const QStringView text = match.capturedView(i + 1);
        // The optional groups are nested, so a missing part means the later ones are missing too;
        // "33.1beta" leaves patch and build at 0.
        if (text.isEmpty())
            break;
        bool ok = false;
        parts[i] = text.toLongLong(&ok);
        // The pattern admits signs and any number of digits, so overflow and negative values are
        // caught here; "1.256" is rejected as a whole, not clamped.
        if (!ok || parts[i] < 0 || parts[i] > maxParts[i]) {
            qCWarning(lcUpdater) << "Version part out of range, not a version:" << version;
            return 0;
        }
    }
    return versionToInt(parts[0], parts[1], parts[2], parts[3]);
}

QUrl Updater::updateUrl()
{
    QUrl url = baseUrl();
    // A host of just a full stop counts as no address, which makes create() return null and so
    // turns the check off.
    if (!url.isValid() || url.host(QUrl::FullyDecoded) == QLatin1String("."))
        return QUrl();

    QUrlQuery query = getQueryParams();
    if (SparkleUpdater::autoUpdaterAllowed())
        query.addQueryItem(QStringLiteral("sparkle"), QStringLiteral("true"));
    // Replaces any query the base address already had.
    url.setQuery(query);
    return url;
}

QUrlQuery Updater::getQueryParams()
{
    const Theme *theme = Theme::instance();
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("version"), QString::fromLatin1(clientVersion));
    // The update server knows this client by the platform it is made for.
    query.addQueryItem(QStringLiteral("platform"), QStringLiteral("macos"));
    query.addQueryItem(QStringLiteral("osRelease"), QSysInfo::productType());
    query.addQueryItem(QStringLiteral("osVersion"), QSysInfo::productVersion());
    query.addQueryItem(QStringLiteral("kernelVersion"), QSysInfo::kernelVersion());
    query.addQueryItem(QStringLiteral("oem"), theme->appShortName());
    query.addQueryItem(QStringLiteral("buildArch"), QSysInfo::buildCpuArchitecture());
    query.addQueryItem(QStringLiteral("currentArch"), QSysInfo::currentCpuArchitecture());
    query.addQueryItem(QStringLiteral("versionsuffix"), theme->versionSuffix());
    query.addQueryItem(QStringLiteral("channel"), ConfigFile().currentUpdateChannel());
    return query;
}

Updater *Updater::instance()
{
    if (!_instance)
        _instance = create();
    return _instance;
}

void Updater::destroy()
{
    // The pointer is cleared before the destructor runs; with no updater this deletes null, which
    // does nothing.
    delete std::exchange(_instance, nullptr);
}

Updater *Updater::create()
{
    const QUrl url = updateUrl();
    qCDebug(lcUpdater) << url;
    if (url.isEmpty()) {
        qCWarning(lcUpdater) << "Not a valid updater URL, will not do update check";
        return nullptr;
    }
    if (SparkleUpdater::autoUpdaterAllowed())
        return new SparkleUpdater(url);
    return new PassiveUpdateNotifier(url);
}

} // namespace Qiv

#include "moc_updater.cpp"
