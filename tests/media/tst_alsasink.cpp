#include "AlsaTestDevice.h"
#include "Describe.h"
#include "EMCIDeviceError.h"
#include "EarlyPlay.h"
#include "MediaTestKit.h"
#include "RampedSound.h"
#include "SampleWidening.h"
#include "TMediaPlayer.h"
#include "WavFixture.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

// Where no sound server answers, the player plays through ALSA's default
// device: every sample as the file has it, the fades of a pause, a Rewind
// and a seek placed where they sound, the position, the end, the volume,
// and the device's own reason when it cannot be had.
class TestAlsaSink : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void playsEverySampleUnchanged_data();
    void playsEverySampleUnchanged();
    void fadesWhereTheCardPlays_data();
    void fadesWhereTheCardPlays();
    void aSoundThatGoesFadesOut_data();
    void aSoundThatGoesFadesOut();
    void positionFollowsWhatTheCardPlayed();
    void speakersGetTheirOwnChannels();
    void volumeScalesTheSamples_data();
    void volumeScalesTheSamples();
    void refusesADeviceItCannotHave_data();
    void refusesADeviceItCannotHave();
    void anEarlyPlayHearsTheCardStart();

private:
    // A file of the current case's name.
    QString file() const;

    QTemporaryDir files_;
};

namespace {

constexpr int rate = 44100;
constexpr int channels = 2;
constexpr int frameBytes = 4;
// Long enough for a command to land well inside it on a busy machine.
constexpr qint64 longFrames = rate * 3 / 2;

std::int64_t microsecondsOf(std::int64_t frame) {
    return frame * 1000000 / rate;
}

// What the device is given of a fixture: 8-bit samples widened to 16-bit.
QByteArray asGiven(const WavFixture& fixture, int subtype) {
    SampleFormat::Encoding encoding;
    switch (subtype) {
    case SF_FORMAT_PCM_U8:
        encoding = SampleFormat::Encoding::U8;
        break;
    case SF_FORMAT_ALAW:
        encoding = SampleFormat::Encoding::ALaw;
        break;
    case SF_FORMAT_ULAW:
        encoding = SampleFormat::Encoding::MuLaw;
        break;
    default:
        return fixture.played;
    }
    QByteArray wide(fixture.played.size() * 2, Qt::Uninitialized);
    SampleWidening::widen(encoding, fixture.played.constData(),
                          reinterpret_cast<std::int16_t*>(wide.data()),
                          static_cast<std::size_t>(fixture.played.size()));
    return wide;
}

// A case's device and the file it plays.
struct Case {
    Case(AlsaTestDevice::Kind kind, const QString& path, const WavFixture::Spec& spec,
         bool held = false)
        : device(kind, AlsaTestDevice::Card::heldIf(held))
        , path(path)
        , fixture(WavFixture::write(path, spec)) {}
    // Empty once both are ready.
    QString error() const { return device.isReady() ? fixture.error : device.error(); }

    AlsaTestDevice device;
    QString path;
    WavFixture fixture;
};

WavFixture::Spec tone(qint64 frames) {
    return {SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels, frames};
}

// Plays until the position has passed `fraction` of the file.
[[nodiscard]] bool playUntil(TMediaPlayer& player, double fraction) {
    player.Play();
    return QTest::qWaitFor([&] { return player.PositionUs() >= player.LengthUs() * fraction; },
                           5000);
}

} // namespace

void TestAlsaSink::initTestCase() {
    QVERIFY(files_.isValid());
}

QString TestAlsaSink::file() const {
    return files_.filePath(QString("%1.wav").arg(QTest::currentDataTag()));
}

void TestAlsaSink::playsEverySampleUnchanged_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<qint64>("frames");
    const int wav = SF_FORMAT_WAV;
    const auto row = [](const char* name, int format, int rate, int channels, qint64 frames) {
        QTest::newRow(name) << format << rate << channels << frames;
    };
    row("u8 mono 44100", wav | SF_FORMAT_PCM_U8, 44100, 1, 13230);
    row("s16 stereo 44100", wav | SF_FORMAT_PCM_16, 44100, 2, 13230);
    row("s24 mono 48000", wav | SF_FORMAT_PCM_24, 48000, 1, 14400);
    row("s32 stereo 44100", wav | SF_FORMAT_PCM_32, 44100, 2, 13230);
    row("float stereo 48000", wav | SF_FORMAT_FLOAT, 48000, 2, 14400);
    row("alaw mono 8000", wav | SF_FORMAT_ALAW, 8000, 1, 2400);
    row("ulaw stereo 48000", wav | SF_FORMAT_ULAW, 48000, 2, 14400);
    row("RIFX s16 stereo", wav | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, 44100, 2, 13230);
    row("RIFX float mono", wav | SF_FORMAT_FLOAT | SF_ENDIAN_BIG, 48000, 1, 14400);
    row("FLAC s24 stereo", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, 2, 28800);
    row("s16 stereo 1 frame", wav | SF_FORMAT_PCM_16, 44100, 2, 1);
    row("s16 stereo no frames", wav | SF_FORMAT_PCM_16, 44100, 2, 0);
}

// On ALSA's own `file` device over its `null` one, which take every frame at
// once: the frames captured are the file's, all of them and no more, and the
// end is told once.
void TestAlsaSink::playsEverySampleUnchanged() {
    QFETCH(int, format);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(qint64, frames);
    const Case c(AlsaTestDevice::Kind::Instant, file(), {format, rate, channels, frames});
    QVERIFY2(c.error().isEmpty(), qPrintable(c.error()));
    const QByteArray expected = asGiven(c.fixture, format & SF_FORMAT_SUBMASK);

    TMediaPlayer player;
    NotifyLog log(player);
    player.setFileName(c.path);
    player.Open();
    player.setNotify(true);
    player.Play();
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), 1, 10000);
    QCOMPARE(log.names(), QStringList{"successful"});
    QCOMPARE(player.Mode(), TMPModes::mpStopped);
    QCOMPARE(player.PositionUs(), player.LengthUs());
    const QByteArray captured = c.device.captured();
    QCOMPARE(captured.size(), expected.size());
    QVERIFY2(captured == expected, firstDifference(captured, expected).constData());
    QTest::qWait(100);
    QCOMPARE(log.size(), 1);
}

void TestAlsaSink::fadesWhereTheCardPlays_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("command");
    QTest::addColumn<double>("at");
    // The frame the play goes on from; -1: where the fade began.
    QTest::addColumn<qint64>("to");
    // The notifications: a command that cuts the first play short aborts it.
    QTest::addColumn<QString>("notified");

    const auto row = [](const char* name, AlsaTestDevice::Kind kind, const char* command, double at,
                        qint64 to, const char* notified) {
        QTest::newRow(name) << int(kind) << QString(command) << at << to << QString(notified);
    };
    const auto card = AlsaTestDevice::Kind::Card;
    const auto converted = AlsaTestDevice::Kind::Converted;
    row("pause and resume", card, "pause", 0.3, -1, "aborted,successful");
    row("rewind and play", card, "rewind", 0.3, 0, "aborted,successful");
    row("seek forward", card, "seek", 0.2, longFrames * 6 / 10, "successful");
    row("seek back", card, "seek", 0.5, longFrames / 10, "successful");
    row("seek to the start", card, "seek", 0.3, 0, "successful");
    // The fade goes after what the device holds.
    row("pause and resume, nothing taken back", converted, "pause", 0.3, -1, "aborted,successful");
    row("seek forward, nothing taken back", converted, "seek", 0.2, longFrames * 6 / 10,
        "successful");
}

// On the test card, which plays at its rate, whether or not the device takes
// back what the card has not played: the old place fades out and the new one
// fades in (but for the sound's first frame, which starts it as a fresh play
// does); every frame outside the fades is the file's, none lost or repeated.
void TestAlsaSink::fadesWhereTheCardPlays() {
    QFETCH(int, kind);
    QFETCH(QString, command);
    QFETCH(double, at);
    QFETCH(qint64, to);
    QFETCH(QString, notified);
    const Case c(static_cast<AlsaTestDevice::Kind>(kind), file(), tone(longFrames));
    QVERIFY2(c.error().isEmpty(), qPrintable(c.error()));

    TMediaPlayer player;
    NotifyLog log(player);
    player.setFileName(c.path);
    player.Open();
    QVERIFY(playUntil(player, at));
    const std::int64_t before = player.PositionUs();
    if (command == "pause") {
        player.Pause();
        QTest::qWait(300);
        player.Play();
    } else if (command == "rewind") {
        player.Rewind();
        QCOMPARE(player.PositionUs(), 0);
        player.Play();
    } else {
        player.SeekUs(microsecondsOf(to));
        QCOMPARE(modeName(player.Mode()), modeName(TMPModes::mpPlaying));
    }
    QVERIFY(waitUntilNotPlaying(player));
    QTRY_COMPARE_WITH_TIMEOUT(log.names().join(","), notified, 5000);
    player.Close();

    const QByteArray sound = c.device.captured();
    const int ramp = rampFrames(rate);
    if (to < 0) {
        int pauses = 0;
        const QString difference =
            rampedDifference(sound, c.fixture.played, frameBytes, ramp, &pauses);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QCOMPARE(pauses, 1);
        return;
    }
    const qint64 rampUp = to > 0 ? std::min<qint64>(ramp, longFrames - to) : 0;
    const QByteArray tail = rampedFrames(c.fixture.played, frameBytes, to, rampUp, ramp, true) +
                            c.fixture.played.mid((to + rampUp) * frameBytes);
    QVERIFY2(sound.endsWith(tail), "the sound from the new place to its end");
    const QByteArray head = sound.left(sound.size() - tail.size());
    int pauses = 0;
    qsizetype reached = 0;
    const QString difference =
        rampedDifference(head, c.fixture.played, frameBytes, ramp, &pauses, &reached);
    QVERIFY2(difference.isEmpty(), qPrintable("before the move: " + difference));
    QCOMPARE(pauses, 1);
    QVERIFY2(microsecondsOf(reached) >= before - 20000,
             qPrintable(QString("%1 frames sounded before the move, which came at %2 us")
                            .arg(reached)
                            .arg(before)));
}

void TestAlsaSink::aSoundThatGoesFadesOut_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("how");

    const int card = int(AlsaTestDevice::Kind::Card);
    QTest::newRow("stop") << card << "stop";
    QTest::newRow("close") << card << "close";
    QTest::newRow("open another file") << card << "open another file";
    // As when the program ends.
    QTest::newRow("the player goes") << card << "the player goes";
    QTest::newRow("the player goes, nothing taken back")
        << int(AlsaTestDevice::Kind::Converted) << "the player goes";
}

// A sound stopped or closed while it plays fades out where the card plays,
// and nothing of it follows the fade.
void TestAlsaSink::aSoundThatGoesFadesOut() {
    QFETCH(int, kind);
    QFETCH(QString, how);
    const Case c(static_cast<AlsaTestDevice::Kind>(kind), file(), tone(longFrames));
    QVERIFY2(c.error().isEmpty(), qPrintable(c.error()));
    const QString other = files_.filePath("other.wav");
    QVERIFY(WavFixture::write(other, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels, 10}).ok());
    auto player = std::make_unique<TMediaPlayer>();
    player->setFileName(c.path);
    player->Open();
    QVERIFY(playUntil(*player, 0.3));
    const std::int64_t before = player->PositionUs();
    if (how == "stop") {
        player->Stop();
        QCOMPARE(player->Mode(), TMPModes::mpStopped);
        QTest::qWait(300);
    } else if (how == "close") {
        player->Close();
    } else if (how == "open another file") {
        player->setFileName(other);
        player->Open();
    }
    player.reset();
    int rampsDown = 0;
    qsizetype reached = 0;
    const QString difference = rampedDifference(c.device.captured(), c.fixture.played, frameBytes,
                                                rampFrames(rate), &rampsDown, &reached);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(rampsDown, 1);
    QVERIFY2(microsecondsOf(reached) >= before && reached < longFrames,
             qPrintable(QString("faded at frame %1, from %2 us").arg(reached).arg(before)));
}

// While it plays the position moves on; paused, it stands where the fade
// began, which is as far as the card played before it.
void TestAlsaSink::positionFollowsWhatTheCardPlayed() {
    const Case c(AlsaTestDevice::Kind::Card, file(), tone(longFrames));
    QVERIFY2(c.error().isEmpty(), qPrintable(c.error()));
    TMediaPlayer player;
    player.setFileName(c.path);
    player.Open();
    QVERIFY(playUntil(player, 0.1));
    QElapsedTimer timer;
    timer.start();
    const std::int64_t early = player.PositionUs();
    QTest::qWait(300);
    const std::int64_t later = player.PositionUs();
    const std::int64_t elapsed = timer.nsecsElapsed() / 1000;
    // By the card's clock, which runs no faster than this one.
    QVERIFY2(
        later > early && later - early <= elapsed + 10000,
        qPrintable(QString("%1 us, then %2 us, %3 us later").arg(early).arg(later).arg(elapsed)));
    player.Pause();
    const std::int64_t paused = player.PositionUs();
    QVERIFY2(paused >= later, qPrintable(QString("%1 us, paused at %2 us").arg(later).arg(paused)));
    QTest::qWait(300);
    QCOMPARE(player.PositionUs(), paused);
    player.Close();
    // What the card was given ends with the fade from the frame paused at.
    const qsizetype given = c.device.captured().size() / frameBytes;
    QCOMPARE((paused * rate + 500000) / 1000000, given - rampFrames(rate));
}

// A 5.1 wave file on a card whose speakers are in ALSA's order of them: each
// channel reaches its own speaker.
void TestAlsaSink::speakersGetTheirOwnChannels() {
    const QList<int> wave51 = {SF_CHANNEL_MAP_FRONT_LEFT,   SF_CHANNEL_MAP_FRONT_RIGHT,
                               SF_CHANNEL_MAP_FRONT_CENTER, SF_CHANNEL_MAP_LFE,
                               SF_CHANNEL_MAP_REAR_LEFT,    SF_CHANNEL_MAP_REAR_RIGHT};
    AlsaTestDevice device(AlsaTestDevice::Kind::Card, AlsaTestDevice::Card::withSpeakers(
                                                          {"FL", "FR", "RL", "RR", "FC", "LFE"}));
    QVERIFY2(device.isReady(), qPrintable(device.error()));
    const WavFixture fixture =
        WavFixture::write(file(), {SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, rate, 6, rate / 10,
                                   std::vector<int>(wave51.begin(), wave51.end())});
    QVERIFY2(fixture.ok(), qPrintable(fixture.error));
    TMediaPlayer player;
    NotifyLog log(player);
    player.setFileName(file());
    player.Open();
    player.Play();
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), 1, 10000);
    player.Close();
    // The file's front-left, front-right, centre, LFE, rear pair; the card's
    // front pair, rear pair, centre, LFE.
    const QList<int> cardOrder = {0, 1, 4, 5, 2, 3};
    QByteArray expected;
    for (qsizetype at = 0; at < fixture.played.size(); at += 12)
        for (const int channel : cardOrder)
            expected += fixture.played.mid(at + channel * 2, 2);
    const QByteArray captured = device.captured();
    QVERIFY2(captured == expected, firstDifference(captured, expected).constData());
}

void TestAlsaSink::volumeScalesTheSamples_data() {
    QTest::addColumn<double>("volume");
    QTest::addColumn<int>("numerator"); // of 65536

    QTest::newRow("full") << 1.0 << 65536;
    QTest::newRow("half") << 0.5 << 32768;
    QTest::newRow("a tenth") << 0.1 << 6554;
    QTest::newRow("silent") << 0.0 << 0;
}

// The volume scales each sample, rounded toward zero; the full volume leaves
// them as they are.
void TestAlsaSink::volumeScalesTheSamples() {
    QFETCH(double, volume);
    QFETCH(int, numerator);
    const Case c(AlsaTestDevice::Kind::Instant, file(), tone(rate / 10));
    QVERIFY2(c.error().isEmpty(), qPrintable(c.error()));
    TMediaPlayer player;
    NotifyLog log(player);
    player.setFileName(c.path);
    player.Open();
    player.setVolume(volume);
    QCOMPARE(player.Volume(), volume);
    player.setNotify(true);
    player.Play();
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), 1, 10000);
    QByteArray expected = c.fixture.played;
    auto* samples = reinterpret_cast<qint16*>(expected.data());
    for (qsizetype i = 0; i < expected.size() / 2; ++i)
        samples[i] = static_cast<qint16>(samples[i] * numerator / 65536);
    const QByteArray captured = c.device.captured();
    QVERIFY2(captured == expected, firstDifference(captured, expected).constData());
}

void TestAlsaSink::refusesADeviceItCannotHave_data() {
    addUnavailableDevices();
}

// Open raises the device's error, which says that no sound server answered
// and why the device could not be had.
void TestAlsaSink::refusesADeviceItCannotHave() {
    QFETCH(int, kind);
    QFETCH(bool, held);
    QFETCH(QString, reason);
    const Case c(static_cast<AlsaTestDevice::Kind>(kind), file(), tone(rate / 10), held);
    QVERIFY2(c.error().isEmpty(), qPrintable(c.error()));
    TMediaPlayer player;
    player.setFileName(c.path);
    QString text;
    try {
        player.Open();
    } catch (const EMCIDeviceError& error) {
        text = QString::fromUtf8(error.what());
    }
    QVERIFY2(text.startsWith("The sound server cannot be reached: "), qPrintable(text));
    QVERIFY2(text.endsWith("; " + reason), qPrintable(text));
    QCOMPARE(player.Mode(), TMPModes::mpNotReady);
}

// The launcher waits for the card to start the play it began before the
// window: it hears of the start while the sound plays, not only at its end.
void TestAlsaSink::anEarlyPlayHearsTheCardStart() {
    const Case c(AlsaTestDevice::Kind::Card, file(), tone(longFrames));
    QVERIFY2(c.error().isEmpty(), qPrintable(c.error()));
    std::unique_ptr<EarlyPlay> early = EarlyPlay::open(c.path.toStdString());
    QVERIFY(early->play());
    QVERIFY(early->waitUntilStarted(std::chrono::seconds(10)));
    const std::unique_ptr<WaveAudioDevice> playing =
        early->adopt([](std::uint64_t, DeviceEvent) {});
    QVERIFY(playing);
    QCOMPARE(playing->state(), WaveAudioDevice::State::Playing);
}

QTEST_GUILESS_MAIN(TestAlsaSink)
#include "tst_alsasink.moc"
