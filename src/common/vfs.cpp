/*
 * Holds the part of the virtual-files layer that does not depend on a mode: mode names, pin states
 * and availability from the journal, and the creation of a Vfs from its plug-in. start() has to
 * run before the journal helpers, since it stores the parameters that carry the journal pointer.
 * createVfsFromPlugin repeats the availability check itself, so callers need not ask first.
 */
#include "vfs.h"

#include "plugin.h"
#include "syncjournaldb.h"
#include "vfsoff.h"

#include <QPluginLoader>
#include <array>
#include <utility>

namespace Qiv {

namespace {
// Each text is both the stored settings name and part of the plug-in's file name, so changing one
// affects both lookups. A mode without an entry here cannot be created.
const std::array<std::pair<Vfs::Mode, QLatin1String>, 4> modeTexts = {{
    {Vfs::Off, QLatin1String("off")},
    {Vfs::WithSuffix, QLatin1String("suffix")},
    {Vfs::WindowsCfApi, QLatin1String("wincfapi")},
    {Vfs::XAttr, QLatin1String("xattr")},
}};

/// The text of a mode in the table; empty for any other value.
QString modeText(Vfs::Mode mode)
{
    for (const auto &[tableMode, text] : modeTexts) {
        if (tableMode == mode)
            return text;
    }
    return {};
}

QString vfsPluginFileName(Vfs::Mode mode)
{
    return pluginPath(QStringLiteral("vfs"), modeText(mode));
}
} // namespace

Vfs::Vfs(QObject *parent)
    : QObject(parent)
{
}

Vfs::~Vfs() = default;

QString Vfs::modeToString(Mode mode)
{
    const QString text = modeText(mode);
    return text.isEmpty() ? modeText(Off) : text;
}

Optional<Vfs::Mode> Vfs::modeFromString(const QString &text)
{
    // "xattr" names a mode but is not accepted from stored settings.
    for (const auto mode : {Off, WithSuffix, WindowsCfApi}) {
        if (text == modeText(mode))
            return mode;
    }
    return {};
}

Result<void, QString> Vfs::checkAvailability(const QString &, Mode)
{
    return {};
}

void Vfs::start(const VfsSetupParams &params)
{
    // Stored before startImpl runs, so an implementation can already use setupParams() and the
    // journal helpers while starting.
    _setupParams = params;
    startImpl(params);
}

const VfsSetupParams &Vfs::setupParams() const
{
    return _setupParams;
}

bool Vfs::setPinStateInDb(const QString &folderPath, PinState state)
{
    QIV_ENFORCE(_setupParams.journal);
    const QByteArray path = folderPath.toUtf8();
    auto pinStates = _setupParams.journal->internalPinStates();
    // The wipe comes first so that older states below the path cannot override the new one: after
    // setting "a" to AlwaysLocal, a former OnlineOnly on "a/b" is gone. For Inherited the wipe
    // alone is enough. If it fails, nothing is written.
    return pinStates.wipeForPathAndBelow(path) && (state == PinState::Inherited || pinStates.setForPath(path, state));
}

Optional<PinState> Vfs::pinStateInDb(const QString &folderPath)
{
    QIV_ENFORCE(_setupParams.journal);
    return _setupParams.journal->internalPinStates().effectiveForPath(folderPath.toUtf8());
}

Vfs::AvailabilityResult Vfs::availabilityInDb(const QString &folderPath)
{
    QIV_ENFORCE(_setupParams.journal);
    const QByteArray path = folderPath.toUtf8();
    // May hold no value, in which case the answer falls back to AllDehydrated or AllHydrated.
    // Missing hydration data, by contrast, is an error.
    const auto pin = _setupParams.journal->internalPinStates().effectiveForPathRecursive(path);
    const auto hydration = _setupParams.journal->hasHydratedOrDehydratedFiles(path);
    if (!hydration)
        return AvailabilityError::DbError;

    // One hydrated and one dehydrated file give Mixed whatever the pin. With dehydrated files
    // only, an OnlineOnly pin gives OnlineOnly and any other AllDehydrated.
    if (hydration->hasDehydrated) {
        if (hydration->hasHydrated)
            return VfsItemAvailability::Mixed;
        if (pin && *pin == PinState::OnlineOnly)
            return VfsItemAvailability::OnlineOnly;
        return VfsItemAvailability::AllDehydrated;
    }
    // Neither kind was found, so there is no item to describe.
    if (!hydration->hasHydrated)
        return AvailabilityError::NoSuchItem;
    if (pin && *pin == PinState::AlwaysLocal)
        return VfsItemAvailability::AlwaysLocal;
    return VfsItemAvailability::AllHydrated;
}

bool isVfsPluginAvailable(Vfs::Mode mode)
{
    if (mode == Vfs::Off)
        return true;
    if (modeText(mode).isEmpty())
        return false;

    QPluginLoader loader(vfsPluginFileName(mode));
    return loadCheckedPlugin(loader, QStringLiteral("vfs"));
}

Vfs::Mode bestAvailableVfsMode()
{
    // The order is the ranking, and the first mode that loads ends the search.
    for (const auto mode : {Vfs::WindowsCfApi, Vfs::WithSuffix, Vfs::XAttr}) {
        if (isVfsPluginAvailable(mode))
            return mode;
    }
    return Vfs::Off;
}

std::unique_ptr<Vfs> createVfsFromPlugin(Vfs::Mode mode)
{
    if (mode == Vfs::Off)
        return std::make_unique<VfsOff>();
    if (modeText(mode).isEmpty())
        return nullptr;

    const QString name = vfsPluginFileName(mode);
    if (!isVfsPluginAvailable(mode)) {
        qCCritical(lcPlugin) << "Could not load plugin: not existent or bad metadata" << name;
        return nullptr;
    }

    // QPluginLoader does not unload the library when it is destroyed, so the code of the returned
    // Vfs stays in memory after this function ends.
    QPluginLoader loader(name);
    QObject *plugin = loader.instance();
    if (!plugin) {
        qCCritical(lcPlugin) << "Could not load plugin" << loader.errorString();
        return nullptr;
    }
    auto *factory = qobject_cast<PluginFactory *>(plugin);
    if (!factory) {
        qCCritical(lcPlugin) << "Plugin" << loader.fileName() << "does not implement PluginFactory";
        return nullptr;
    }

    // Made without a parent and held as a QObject, so an object that turns out not to be a Vfs is
    // deleted on the early return.
    std::unique_ptr<QObject> made(factory->makeObject(nullptr));
    auto *vfs = qobject_cast<Vfs *>(made.get());
    if (!vfs) {
        qCCritical(lcPlugin) << "Plugin" << loader.fileName() << "does not create a Vfs instance";
        return nullptr;
    }
    // made and vfs point to the same object; without the release it would be deleted here while
    // the caller still holds it.
    made.release();
    qCInfo(lcPlugin) << "Created VFS instance from plugin" << loader.fileName();
    return std::unique_ptr<Vfs>(vfs);
}

} // namespace Qiv

#include "moc_vfs.cpp"
