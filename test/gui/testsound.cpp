// The program's sounds: a ringtone plays through the current audio output, once per start and
// stopped once, also when it goes away while playing; the ringing sound is in the resources; and the
// desktop's output on a session without a sound server stays silent, logs one line and warns nothing.
#include "guitestmain.h"
#include "logrecorder.h"
#include "platformfakes.h"
#include "tray/ringtone.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

using namespace Qiv;

namespace {

constexpr auto ringSource = "qrc:///client/theme/call-notification.wav";

} // namespace

class TestSound : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // No sound server, also on a desktop that has one.
        qputenv("PULSE_SERVER", "unix:/nonexistent/merrixdesk-test-sound");
    }

    // What the output is asked for a sequence of calls on a ringtone of 9 loops; "drop" destroys
    // the ringtone.
    void ringtoneCalls_data()
    {
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("playing");

        const QString play = QStringLiteral("play %1 9").arg(QLatin1String(ringSource));
        const QString stop = QStringLiteral("stop");
        QTest::newRow("play") << QStringList {"play"} << QStringList {play} << true;
        QTest::newRow("play, stop") << QStringList {"play", "stop"} << QStringList {play, stop} << false;
        QTest::newRow("play twice starts over") << QStringList {"play", "play"} << QStringList {play, play} << true;
        QTest::newRow("stop twice stops once")
            << QStringList {"play", "stop", "stop"} << QStringList {play, stop} << false;
        QTest::newRow("stop without play") << QStringList {"stop"} << QStringList {} << false;
        QTest::newRow("dropped while playing") << QStringList {"play", "drop"} << QStringList {play, stop} << false;
        QTest::newRow("dropped after stop")
            << QStringList {"play", "stop", "drop"} << QStringList {play, stop} << false;
        QTest::newRow("dropped unplayed") << QStringList {"drop"} << QStringList {} << false;
    }

    void ringtoneCalls()
    {
        QFETCH(QStringList, calls);
        QFETCH(bool, playing);
        GuiTest::RecordingSoundOutput output;
        auto ringtone = std::make_unique<Ringtone>();
        ringtone->setSource(QUrl(QString::fromLatin1(ringSource)));
        ringtone->setLoops(9);
        QSignalSpy changes(ringtone.get(), &Ringtone::playingChanged);
        bool wasPlaying = false;
        int expectedChanges = 0;
        for (const QString &call : std::as_const(calls)) {
            if (call == QLatin1String("drop")) {
                ringtone.reset();
                continue;
            }
            if (call == QLatin1String("play"))
                ringtone->play();
            else
                ringtone->stop();
            expectedChanges += ringtone->isPlaying() != wasPlaying ? 1 : 0;
            wasPlaying = ringtone->isPlaying();
        }
        QTEST(output.events(), "events");
        if (ringtone) {
            QCOMPARE(ringtone->isPlaying(), playing);
            QCOMPARE(changes.size(), expectedChanges);
        }
    }

    // The call dialog's sound is a 16-bit PCM WAV file of 5 s: 9 runs ring for about 45 s.
    void ringingSoundInTheResources()
    {
        QFile file(QStringLiteral(":/client/theme/call-notification.wav"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        QVERIFY(data.size() > 44);
        QCOMPARE(data.left(4), QByteArray("RIFF"));
        QCOMPARE(data.mid(8, 8), QByteArray("WAVEfmt "));
        const auto u16 = [&data](int at) { return qFromLittleEndian<quint16>(data.constData() + at); };
        const auto u32 = [&data](int at) { return qFromLittleEndian<quint32>(data.constData() + at); };
        QCOMPARE(u16(20), 1); // PCM
        QCOMPARE(u16(34), 16);
        QCOMPARE(data.mid(36, 4), QByteArray("data"));
        const quint32 bytesPerSecond = u32(28);
        QCOMPARE(u32(40), 5 * bytesPerSecond);
        QCOMPARE(qsizetype(u32(40)), data.size() - 44);
    }

    // Without a sound server, the desktop's output neither warns nor blocks: it logs that it plays
    // nothing and ignores stopping.
    void desktopOutputWithoutServer()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        TestHelpers::LogRecorder log;
        std::unique_ptr<Sound> sound = SoundOutput::current().createSound();
        sound->play(QUrl(QString::fromLatin1(ringSource)), 9);
        sound->play(QUrl(QString::fromLatin1(ringSource)), 9);
        sound->stop();
        sound.reset();
        QCOMPARE(log.lines().filter(QStringLiteral("No audio output, not playing")).size(), 2);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestSound)
#include "testsound.moc"
