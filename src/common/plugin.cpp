#include "plugin.h"

namespace Qiv {

Q_LOGGING_CATEGORY(lcPlugin, "plugins", QtInfoMsg)

PluginFactory::~PluginFactory() = default;

QString pluginFileName(const QString &type, const QString &name)
{
    // Plug-in files carry the executable's name, so that differently named builds never load each other's.
    constexpr auto executableName = "merrixdesk";
    return QStringLiteral("%1sync_%2_%3").arg(QLatin1String(executableName), type, name);
}

} // namespace Qiv
