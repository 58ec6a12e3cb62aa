#include "platform/sound.h"

#include <QAudioDevice>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

namespace Qiv {

Q_LOGGING_CATEGORY(lcSound, "corvyn.gui.platform.sound", QtInfoMsg)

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

class DesktopSound : public Sound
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

class DesktopSoundOutput : public SoundOutput
{
public:
    std::unique_ptr<Sound> createSound() override { return std::make_unique<DesktopSound>(); }
};

SoundOutput *installedOutput = nullptr;

} // namespace

Sound::~Sound() = default;

SoundOutput::~SoundOutput() = default;

SoundOutput &SoundOutput::current()
{
    static DesktopSoundOutput desktop;
    return installedOutput ? *installedOutput : desktop;
}

void SoundOutput::install(SoundOutput *output)
{
    installedOutput = output;
}

} // namespace Qiv
