#pragma once

#include <QLoggingCategory>
#include <memory>

class QUrl;

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcSound)

/// One sound of the program, such as the ringtone of a call. Playing never blocks: a desktop
/// without an audio output stays silent and says so in the log.
class Sound
{
public:
    /// Stops the sound.
    virtual ~Sound();

    /// Plays the WAV file `source` `loops` times in a row, from its beginning also when it plays.
    virtual void play(const QUrl &source, int loops) = 0;
    /// Stops playing; nothing happens when it does not play.
    virtual void stop() = 0;
};

/// Makes the program's sounds. The program reaches the audio output only through current(), so
/// that tests install a recording output and need no audio device.
class SoundOutput
{
public:
    virtual ~SoundOutput();

    [[nodiscard]] virtual std::unique_ptr<Sound> createSound() = 0;

    /// The output in use: the installed one, else the desktop's default audio output, which a
    /// plug-in brings on the first call (silent, with a warning, when the plug-in is missing).
    [[nodiscard]] static SoundOutput &current();
    /// Installs `output` (not owned) for every later call; nullptr returns to the desktop's.
    static void install(SoundOutput *output);
};

} // namespace Qiv
