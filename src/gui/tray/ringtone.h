#pragma once

#include <QObject>
#include <QUrl>
#include <memory>

namespace Qiv {

class Sound;

/// A sound that a QML window plays while it is open, such as the ringing of an incoming call. It
/// plays through the current SoundOutput: play() starts `source` for `loops` runs, stop() ends it,
/// and destroying the ringtone stops it too, so that a window that goes away never leaves it
/// playing.
class Ringtone : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int loops READ loops WRITE setLoops NOTIFY loopsChanged)
    Q_PROPERTY(bool playing READ isPlaying NOTIFY playingChanged)
public:
    explicit Ringtone(QObject *parent = nullptr);
    ~Ringtone() override;

    [[nodiscard]] QUrl source() const { return _source; }
    void setSource(const QUrl &source);
    /// How many times in a row the sound plays; 1 unless set.
    [[nodiscard]] int loops() const { return _loops; }
    void setLoops(int loops);
    /// Between play() and stop(); the sound itself may have ended its runs by then.
    [[nodiscard]] bool isPlaying() const { return _playing; }

    Q_INVOKABLE void play();
    Q_INVOKABLE void stop();

Q_SIGNALS:
    void sourceChanged();
    void loopsChanged();
    void playingChanged();

private:
    QUrl _source;
    int _loops = 1;
    bool _playing = false;
    std::unique_ptr<Sound> _sound;
};

} // namespace Qiv
