#include "EMCIDeviceError.h"
#include "MediaSuite.h"
#include "MediaTestKit.h"
#include "PulseTestServer.h"
#include "ReadStallControl.h"
#include "TMediaPlayer.h"
#include "WavFixture.h"
#include "WaveAudioDevice.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <memory>
#include <mutex>

// The file is read apart from the commands and the sound server's thread: a
// medium whose reads block leaves every command prompt, and a read that
// fails ends the play as a failure that says why.
class TestMediaStalls : public MediaSuite {
    Q_OBJECT

public:
    TestMediaStalls();

private slots:
    void initTestCase();
    void cleanup();
    void commandsActWhileAReadBlocks_data();
    void commandsActWhileAReadBlocks();
    void closingEndsTheProgramWhileAReadNeverReturns();
    void aClosedFileIsLetGoOfOnceItsReadReturns();
    void aReadErrorFailsThePlayWithItsReason();
    void aReadInFlightAcrossAMoveIsDropped_data();
    void aReadInFlightAcrossAMoveIsDropped();

private:
    bool playUntilAReadWaits(TMediaPlayer& player);

    ReadStallControl stall_;
};

namespace {

constexpr int rate = 44100;
constexpr int channels = 2;
// Far longer than what the reader keeps ahead, even of a sink that mixes
// seconds ahead, so reads go on while it plays.
constexpr qint64 frames = 12 * rate;
// A stall far beyond any command's bound, so a command that waits on the
// read cannot pass by luck.
constexpr long stallMs = 10000;
constexpr qint64 promptMs = 1000;

} // namespace

TestMediaStalls::TestMediaStalls()
    : MediaSuite("stalling.wav", rate, channels, frames) {}

void TestMediaStalls::initTestCase() {
    QVERIFY2(stall_.loaded(), "run with LD_PRELOAD naming libreadstall.so");
    // The servers and tools this test starts need no stalls of their own.
    qunsetenv("LD_PRELOAD");
    const QString error = prepare();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestMediaStalls::cleanup() {
    // Lets a read still waiting end, so its thread does too.
    stall_.release();
    MediaSuite::cleanup();
}

bool TestMediaStalls::playUntilAReadWaits(TMediaPlayer& player) {
    player.setFileName(path_);
    player.Open();
    player.Play();
    if (!QTest::qWaitFor([&] { return !capture_->soundBytes().isEmpty(); }, 10000))
        return false;
    stall_.delay(QFile::encodeName(path_).constData(), stallMs);
    return QTest::qWaitFor([&] { return stall_.waiting() > 0; }, 10000);
}

void TestMediaStalls::commandsActWhileAReadBlocks_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("command");
    QTest::addColumn<TMPModes>("mode");

    QTest::newRow("pause") << QStringList{} << "pause" << TMPModes::mpPaused;
    QTest::newRow("resume") << QStringList{"pause"} << "pause" << TMPModes::mpPlaying;
    QTest::newRow("stop") << QStringList{} << "stop" << TMPModes::mpStopped;
    QTest::newRow("play after stop") << QStringList{"stop"} << "play" << TMPModes::mpPlaying;
    QTest::newRow("rewind") << QStringList{} << "rewind" << TMPModes::mpStopped;
    QTest::newRow("rewind, play") << QStringList{"rewind"} << "play" << TMPModes::mpPlaying;
    QTest::newRow("close") << QStringList{} << "close" << TMPModes::mpNotReady;
}

// Each command, and the question of the mode after it, returns well within
// the bound while a read of the file waits for seconds.
void TestMediaStalls::commandsActWhileAReadBlocks() {
    QFETCH(QStringList, before);
    QFETCH(QString, command);
    QFETCH(TMPModes, mode);

    TMediaPlayer player;
    QVERIFY(playUntilAReadWaits(player));
    QElapsedTimer timer;
    timer.start();
    for (const QString& earlier : before)
        QVERIFY2(runCommand(player, earlier), qPrintable(earlier));
    QVERIFY2(runCommand(player, command), qPrintable(command));
    const TMPModes modeAfter = player.Mode();
    const qint64 tookMs = timer.elapsed();
    QVERIFY2(tookMs < promptMs, qPrintable(QString("took %1 ms").arg(tookMs)));
    QVERIFY2(stall_.waiting() > 0, "the read ended before the commands did");
    QCOMPARE(modeAfter, mode);
}

// The device's destruction does not wait for a read that never returns, so
// the program ends.
void TestMediaStalls::closingEndsTheProgramWhileAReadNeverReturns() {
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", READSTALL_LIBRARY);
    helper.setProcessEnvironment(env);
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(STALL_EXIT_HELPER, {path_});
    QVERIFY2(helper.waitForStarted(), qPrintable(helper.errorString()));
    QVERIFY2(helper.waitForReadyRead(10000), "the helper's read never stalled");
    QCOMPARE(helper.readLine().trimmed(), QByteArray("stalled"));
    const bool ended = helper.waitForFinished(5000);
    if (!ended)
        helper.kill();
    QVERIFY2(ended, "the helper did not end while its read was stalled");
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 0);
    QCOMPARE(helper.readAll().trimmed(), QByteArray("closed"));
}

// Close does not wait for the read, so the file stays open while it waits;
// the reader's thread closes it once the read returns.
void TestMediaStalls::aClosedFileIsLetGoOfOnceItsReadReturns() {
    TMediaPlayer player;
    QVERIFY(playUntilAReadWaits(player));
    player.Close();
    QVERIFY(holdsOpen(path_));
    stall_.release();
    QTRY_VERIFY(!holdsOpen(path_));
}

// What was read before the error sounds, exactly; then the play fails, and
// the device names the file and the cause.
void TestMediaStalls::aReadErrorFailsThePlayWithItsReason() {
    std::mutex mutex;
    QList<bool> events;
    WaveAudioDevice device(QFile::encodeName(path_).toStdString(),
                           [&](std::uint64_t, WaveAudioDevice::Event event) {
                               // The start of the sound is no news here.
                               if (event == WaveAudioDevice::Event::Started)
                                   return;
                               const std::lock_guard lock(mutex);
                               events << (event == WaveAudioDevice::Event::Failed);
                           });
    QVERIFY(device.play(true));
    QVERIFY(QTest::qWaitFor([&] { return !capture_->soundBytes().isEmpty(); }, 10000));
    stall_.fail(QFile::encodeName(path_).constData(), EIO);
    QVERIFY(QTest::qWaitFor(
        [&] {
            const std::lock_guard lock(mutex);
            return !events.isEmpty();
        },
        10000));
    {
        const std::lock_guard lock(mutex);
        QCOMPARE(events, QList<bool>{true});
    }
    QVERIFY(device.failed());
    QCOMPARE(device.state(), WaveAudioDevice::State::Stopped);
    QCOMPARE(QString::fromStdString(device.failureReason()),
             QString("The file \"%1\" could not be read: Input/output error").arg(path_));

    QVERIFY(waitUntilStill(*capture_));
    const QByteArray sound = capture_->soundBytes();
    QVERIFY2(sound.size() < fixture_.played.size(), "the whole sound played");
    QVERIFY2(fixture_.played.startsWith(sound),
             firstDifference(sound, fixture_.played).constData());
}

void TestMediaStalls::aReadInFlightAcrossAMoveIsDropped_data() {
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<qint64>("frame");

    QTest::newRow("seek") << QStringList{"seek"} << frames * 3 / 4;
    QTest::newRow("rewind, play") << QStringList{"rewind", "play"} << qint64(0);
}

// A read of the old place that returns after a seek or a rewind is dropped:
// the sink hears the new place from its first frame, faded in but at the
// sound's start, and nothing of the old place after the fade out.
void TestMediaStalls::aReadInFlightAcrossAMoveIsDropped() {
    QFETCH(QStringList, commands);
    QFETCH(qint64, frame);

    TMediaPlayer player;
    QVERIFY(playUntilAReadWaits(player));
    // The new place sounds after what had sounded by now.
    const qsizetype heard = capture_->soundBytes().size();
    for (const QString& command : commands) {
        if (command == "seek")
            player.SeekUs((frame * 1000000 + rate / 2) / rate);
        else
            QVERIFY2(runCommand(player, command), qPrintable(command));
    }
    QCOMPARE(player.Mode(), TMPModes::mpPlaying);
    // The old place has faded out, and the new one waits for the read, which
    // returns only now with what it read of the old place.
    QVERIFY(waitUntilStill(*capture_));
    QVERIFY2(stall_.waiting() > 0, "the read ended before the move");
    stall_.release();

    const int frameBytes = fixture_.frameBytes;
    const int ramp = rampFrames(rate);
    const qint64 rampUp = frame > 0 ? ramp : 0;
    // Half a second of the new place.
    const QByteArray newPlace =
        capture_->withoutSilence(
            rampedFrames(fixture_.played, frameBytes, frame, rampUp, ramp, true)) +
        fixture_.played.mid((frame + rampUp) * frameBytes, rate / 2 * frameBytes);
    const QByteArray start = newPlace.left(ramp * 4 * frameBytes);
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const QByteArray sound = capture_->soundBytes();
                     const qsizetype at = sound.indexOf(start, heard);
                     return at >= 0 && sound.size() - at >= newPlace.size();
                 },
                 10000),
             "the new place never sounded");
    const QByteArray sound = capture_->soundBytes();
    const qsizetype at = sound.indexOf(start, heard);
    QVERIFY2(sound.mid(at, newPlace.size()) == newPlace,
             firstDifference(sound.mid(at, newPlace.size()), newPlace).constData());
    int rampsDown = 0;
    qsizetype reached = 0;
    const QString difference =
        rampedDifference(sound.left(at), fixture_.played, frameBytes, ramp, &rampsDown, &reached);
    QVERIFY2(difference.isEmpty(), qPrintable("before the move: " + difference));
    QCOMPARE(rampsDown, 1);
    player.Close();
}

QTEST_GUILESS_MAIN(TestMediaStalls)
#include "tst_media_stalls.moc"
