#include "platform/sound.h"

#include "plugin.h"

#include <QPluginLoader>
#include <QUrl>

namespace Qiv {

Q_LOGGING_CATEGORY(lcSound, "corvyn.gui.platform.sound", QtInfoMsg)

namespace {

/// Where the audio plug-in is missing or does not load: nothing plays, and the log says so.
class SilentSound : public Sound
{
public:
    void play(const QUrl &source, int) override { qCWarning(lcSound) << "No audio plug-in, not playing" << source; }
    void stop() override { }
};

class SilentSoundOutput : public SoundOutput
{
public:
    std::unique_ptr<Sound> createSound() override { return std::make_unique<SilentSound>(); }
};

/// The desktop's audio output comes from a plug-in that links the media libraries, so that they load
/// with the first sound the program makes and not with the program. It is loaded once and lives as
/// long as the process.
SoundOutput &desktopOutput()
{
    static SoundOutput *const output = []() -> SoundOutput * {
        QPluginLoader loader(pluginPath(QStringLiteral("sound"), QStringLiteral("multimedia")));
        if (loadCheckedPlugin(loader, QStringLiteral("sound"))) {
            if (auto *factory = qobject_cast<PluginFactory *>(loader.instance())) {
                std::unique_ptr<QObject> made(factory->makeObject(nullptr));
                if (auto *madeOutput = dynamic_cast<SoundOutput *>(made.get())) {
                    made.release();
                    qCInfo(lcSound) << "Audio output from plugin" << loader.fileName();
                    return madeOutput;
                }
            }
        }
        qCWarning(lcSound) << "The audio plug-in is not there:" << loader.fileName() << loader.errorString();
        static SilentSoundOutput silent;
        return &silent;
    }();
    return *output;
}

SoundOutput *installedOutput = nullptr;

} // namespace

Sound::~Sound() = default;

SoundOutput::~SoundOutput() = default;

SoundOutput &SoundOutput::current()
{
    return installedOutput ? *installedOutput : desktopOutput();
}

void SoundOutput::install(SoundOutput *output)
{
    installedOutput = output;
}

} // namespace Qiv
