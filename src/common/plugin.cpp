/*
 * Names, locates and checks plug-ins before their code is loaded. pluginPath() builds on
 * pluginFileName() to give the file for a QPluginLoader, and loadCheckedPlugin() then compares
 * that loader's metadata with what this program expects.
 */
#include "plugin.h"

#include "version.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QPluginLoader>

namespace Qiv {

Q_LOGGING_CATEGORY(lcPlugin, "plugins", QtInfoMsg)

PluginFactory::~PluginFactory() = default;

QString pluginFileName(const QString &type, const QString &name)
{
    // Plug-in files carry the executable's name, so that differently named builds never load each other's.
    constexpr auto executableName = "merrixdesk";
    // The arg() overload with several arguments replaces all places in one pass, so a "%1" inside
    // type or name would stay as it is.
    return QStringLiteral("%1sync_%2_%3").arg(QLatin1String(executableName), type, name);
}

QString pluginPath(const QString &type, const QString &name)
{
    const QString file = pluginFileName(type, name);
    const QDir installed(QCoreApplication::applicationDirPath() + QLatin1Char('/')
        + QLatin1String(MERRIXDESK_PLUGIN_DIR_FROM_EXECUTABLE));
    // Only the folder is tested. If it exists but lacks the file, the path into it is still
    // returned, without falling back to the bare name.
    return installed.exists() ? installed.absoluteFilePath(file) : file;
}

bool loadCheckedPlugin(QPluginLoader &loader, const QString &type)
{
    // Qt reads the metadata without running the plug-in's code, so a plug-in that does not fit is
    // turned away before load().
    const QJsonObject baseMetaData = loader.metaData();
    if (baseMetaData.isEmpty() || !baseMetaData.contains(QLatin1String("IID"))) {
        // A missing plug-in is logged at debug level, which this category hides by default; the
        // mismatches below are warnings.
        qCDebug(lcPlugin) << "Plugin doesn't exist" << loader.fileName();
        return false;
    }
    const QString iid = baseMetaData.value(QLatin1String("IID")).toString();
    if (iid != QLatin1String(MERRIXDESK_PLUGIN_IID)) {
        qCWarning(lcPlugin) << "Plugin has wrong IID" << loader.fileName() << iid;
        return false;
    }

    const QJsonObject metaData = baseMetaData.value(QLatin1String("MetaData")).toObject();
    const QString foundType = metaData.value(QLatin1String("type")).toString();
    if (foundType != type) {
        qCWarning(lcPlugin) << "Plugin has wrong type" << loader.fileName() << foundType;
        return false;
    }
    const QString version = metaData.value(QLatin1String("version")).toString();
    // The full version strings must be identical; there is no range of compatible versions.
    if (version != QLatin1String(MERRIXDESK_VERSION_FULL)) {
        qCWarning(lcPlugin) << "Plugin has wrong version" << loader.fileName() << version;
        return false;
    }

    if (!loader.load()) {
        qCWarning(lcPlugin) << "Plugin failed to load:" << loader.errorString();
        return false;
    }
    return true;
}

} // namespace Qiv
