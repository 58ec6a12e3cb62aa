#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QString>

class QPluginLoader;

/// The interface identifier shared by the plug-in loader and every plug-in of this client.
#define MERRIXDESK_PLUGIN_IID "org.merrixdesk.PluginFactory"

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcPlugin)

/// The contract of a plug-in's root object: it makes the plug-in's implementation object.
class PluginFactory
{
public:
    virtual ~PluginFactory();
    /// A new implementation object, owned by the caller (or by parent when one is given).
    virtual QObject *makeObject(QObject *parent) = 0;
};

/// A factory that makes objects of PluginClass, whose constructor takes the parent.
template<class PluginClass>
class DefaultPluginFactory : public PluginFactory
{
public:
    QObject *makeObject(QObject *parent) override { return new PluginClass(parent); }
};

/// The base name of a plug-in file, such as "merrixdesksync_vfs_suffix"; the plug-in loader adds the
/// platform's prefix and extension.
QString pluginFileName(const QString &type, const QString &name);

/// The plug-in's file for the loader. An installed program keeps its plug-ins in a folder of their own,
/// relative to the program; in a build tree they sit beside the program, where the loader finds them by
/// their bare name among Qt's library paths.
QString pluginPath(const QString &type, const QString &name);

/// Loads the loader's plug-in once its metadata shows this client's interface, the plug-in type `type`
/// and this client's version; false, with the reason logged, when it is missing, does not fit or does
/// not load (a missing library or symbol). A loaded plug-in stays loaded for its later use.
bool loadCheckedPlugin(QPluginLoader &loader, const QString &type);

} // namespace Qiv

Q_DECLARE_INTERFACE(Qiv::PluginFactory, MERRIXDESK_PLUGIN_IID)
