/*
 * Plays a source for a set number of runs and signals changes of its properties to QML.
 */
#include "tray/ringtone.h"

#include "platform/sound.h"

namespace Qiv {

Ringtone::Ringtone(QObject *parent)
    : QObject(parent)
{
}

Ringtone::~Ringtone()
{
    if (_playing)
        _sound->stop();
}

void Ringtone::setSource(const QUrl &source)
{
    if (_source == source)
        return;
    _source = source;
    Q_EMIT sourceChanged();
}

void Ringtone::setLoops(int loops)
{
    if (_loops == loops)
        return;
    _loops = loops;
    Q_EMIT loopsChanged();
}

void Ringtone::play()
{
    // Created on the first play() and then kept, so _sound exists whenever _playing is true.
    if (!_sound)
        _sound = SoundOutput::current().createSound();
    // Source and loops are handed over only here: a change made while playing waits for the next
    // play().
    _sound->play(_source, _loops);
    if (_playing)
        return;
    _playing = true;
    Q_EMIT playingChanged();
}

void Ringtone::stop()
{
    if (!_playing)
        return;
    _sound->stop();
    _playing = false;
    Q_EMIT playingChanged();
}

} // namespace Qiv
