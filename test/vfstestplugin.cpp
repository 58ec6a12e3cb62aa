// A virtual-files plug-in for the plug-in loader's tests. One source builds every variant: the build
// defines the mode the plug-in reports, its metadata file and the flaw it carries, if any.
#include "plugin.h"
#include "vfsoff.h"

#ifdef VFS_TEST_PLUGIN_WRONG_IID
#define VFS_TEST_PLUGIN_IID "org.merrixdesk.SomeOtherInterface"
#else
#define VFS_TEST_PLUGIN_IID MERRIXDESK_PLUGIN_IID
#endif

#ifdef VFS_TEST_PLUGIN_UNRESOLVED
// Defined nowhere: the dynamic linker cannot resolve it, so the plug-in file cannot be loaded.
extern "C" int merrixdeskVfsTestMissingSymbol;
#endif

class TestVfs : public Qiv::VfsOff
{
    Q_OBJECT

public:
    explicit TestVfs(QObject *parent)
        : VfsOff(parent)
    {
    }

    [[nodiscard]] Mode mode() const override { return VFS_TEST_PLUGIN_MODE; }

#ifdef VFS_TEST_PLUGIN_UNRESOLVED
    [[nodiscard]] bool isHydrating() const override
    {
        return merrixdeskVfsTestMissingSymbol != 0;
    }
#endif
};

#ifdef VFS_TEST_PLUGIN_NO_FACTORY
class VfsTestPlugin : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VFS_TEST_PLUGIN_IID FILE VFS_TEST_PLUGIN_METADATA)
};
#else
#ifdef VFS_TEST_PLUGIN_NO_VFS
using VfsTestFactory = Qiv::DefaultPluginFactory<QObject>;
#else
using VfsTestFactory = Qiv::DefaultPluginFactory<TestVfs>;
#endif
class VfsTestPlugin : public QObject, public VfsTestFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VFS_TEST_PLUGIN_IID FILE VFS_TEST_PLUGIN_METADATA)
    Q_INTERFACES(Qiv::PluginFactory)
};
#endif

#include "vfstestplugin.moc"
