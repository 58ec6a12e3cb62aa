// The desktop's audio output through Qt Multimedia, a plug-in of its own (SoundOutput::current()
// loads it): the media libraries load with the first sound the program makes.
#include "platform/sound.h"
#include "plugin.h"

#include <QAudioDevice>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

namespace Qiv {

namespace {

/// Whether the desktop has an audio output now. The media layer reports a missing sound server (a
/// headless session) with warnings of its own on its first use; here that is an expected answer, so
/// those warnings are held back while asking.
bool hasAudioOutput()
{
    QLoggingCategory *general = QLoggingCategory::defaultCategory();
    const bool warnings = general->isWarningEnabled();
    general->setEnabled(QtWarningMsg, false);
    const bool found = !QMediaDevices::audioOutputs().isEmpty();
    general->setEnabled(QtWarningMsg, warnings);
    return found;
}

class MultimediaSound : public Sound
{
public:
    void play(const QUrl &source, int loops) override
    {
        if (!hasAudioOutput()) {
            qCInfo(lcSound) << "No audio output, not playing" << source;
            return;
        }
        // Made only with an output at hand: the effect asks the media layer for a device at once.
        if (!_effect)
            _effect = std::make_unique<QSoundEffect>();
        _effect->stop();
        _effect->setSource(source);
        _effect->setLoopCount(loops);
        _effect->play();
    }

    void stop() override
    {
        if (_effect)
            _effect->stop();
    }

private:
    std::unique_ptr<QSoundEffect> _effect;
};

class MultimediaSoundOutput : public QObject, public SoundOutput
{
    Q_OBJECT
public:
    explicit MultimediaSoundOutput(QObject *parent)
        : QObject(parent)
    {
    }

    std::unique_ptr<Sound> createSound() override { return std::make_unique<MultimediaSound>(); }
};

} // namespace

class MultimediaSoundPluginFactory : public QObject, public DefaultPluginFactory<MultimediaSoundOutput>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID MERRIXDESK_PLUGIN_IID FILE "multimediasound.json")
    Q_INTERFACES(Qiv::PluginFactory)
};

} // namespace Qiv

#include "multimediasound.moc"
