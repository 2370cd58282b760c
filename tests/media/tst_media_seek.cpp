#include "MediaSuite.h"
#include "MediaTestKit.h"
#include "PulseTestServer.h"
#include "TMediaPlayer.h"
#include "WavFixture.h"

#include <QTemporaryDir>
#include <QTest>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// What the desktop's media controls need of the player: the position by the
// sound server's clock, seeking exact to the frame, the stream's volume on
// the server, and one signal for every change of its state.
class TestMediaSeek : public MediaSuite {
    Q_OBJECT

public:
    TestMediaSeek();

private slots:
    void init();
    void seekIsExactToTheFrame_data();
    void seekIsExactToTheFrame();
    void seekWhilePlayingGoesOnFromThere_data();
    void seekWhilePlayingGoesOnFromThere();
    void positionFollowsWhatSounds();
    void volumeScalesTheStreamOnTheServer_data();
    void volumeScalesTheStreamOnTheServer();
    void volumeFollowsTheServer_data();
    void volumeFollowsTheServer();
    void stateChangesAreAnnounced_data();
    void stateChangesAreAnnounced();
    void theLossOfTheServerWhilePausedIsAnnounced();

private:
    static std::int64_t microsecondsOf(std::int64_t frame);
    // Opens and plays the sound; true once the sink has heard that much of it.
    [[nodiscard]] bool playUntil(TMediaPlayer& player, double fraction);
};

namespace {

constexpr int rate = 44100;
constexpr int channels = 2;
constexpr qint64 frames = rate;

// One StateChanged as it was seen: the mode then, and whether the position jumped.
struct Change {
    TMPModes mode;
    bool jumped;
};

class StateLog {
public:
    explicit StateLog(TMediaPlayer& player) {
        connection_ = QObject::connect(&player, &TMediaPlayer::StateChanged, &player,
                                       [this, &player](bool jumped) {
                                           changes_.push_back({player.Mode(), jumped});
                                       });
    }
    ~StateLog() { QObject::disconnect(connection_); }
    StateLog(const StateLog&) = delete;
    StateLog& operator=(const StateLog&) = delete;

    QString text() const {
        QStringList parts;
        for (const Change& change : changes_)
            parts << modeName(change.mode) + (change.jumped ? "+jump" : "");
        return parts.join(", ");
    }
    void clear() { changes_.clear(); }

private:
    QMetaObject::Connection connection_;
    std::vector<Change> changes_;
};

} // namespace

TestMediaSeek::TestMediaSeek()
    : MediaSuite("sound.wav", rate, channels, frames) {}

// A case may have ended the server.
void TestMediaSeek::init() {
    QVERIFY2(server_->start(), qPrintable(server_->error()));
    const QString error = newCapture();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

std::int64_t TestMediaSeek::microsecondsOf(std::int64_t frame) {
    return (frame * 1000000 + rate / 2) / rate;
}

bool TestMediaSeek::playUntil(TMediaPlayer& player, double fraction) {
    player.setFileName(path_);
    player.Open();
    player.Play();
    return QTest::qWaitFor([&] { return capture_->soundBytes().size() >= bytesAt(fraction); },
                           10000);
}

void TestMediaSeek::seekIsExactToTheFrame_data() {
    QTest::addColumn<QString>("halt");
    QTest::addColumn<qint64>("frame");
    QTest::addColumn<TMPModes>("modeAfterSeek");
    QTest::addColumn<qint64>("playedFrom");

    // Halted a quarter in, then moved; Play goes on from the frame sought.
    for (const auto& [halt, mode] :
         {std::pair{"pause", TMPModes::mpPaused}, std::pair{"stop", TMPModes::mpStopped}}) {
        for (const qint64 frame : {qint64(0), qint64(1), frames / 2 + 7, frames - 1})
            QTest::addRow("%s, to frame %lld", halt, frame) << halt << frame << mode << frame;
        // At the end, where a play has ended: Play starts over.
        QTest::addRow("%s, to the end", halt) << halt << frames << TMPModes::mpStopped << qint64(0);
    }
    // After the end of the sound.
    QTest::newRow("ended, to the middle")
        << "end" << frames / 2 << TMPModes::mpStopped << frames / 2;
}

void TestMediaSeek::seekIsExactToTheFrame() {
    QFETCH(QString, halt);
    QFETCH(qint64, frame);
    QFETCH(TMPModes, modeAfterSeek);
    QFETCH(qint64, playedFrom);

    TMediaPlayer player;
    NotifyLog log(player);
    if (halt == "end") {
        player.setFileName(path_);
        player.Open();
        player.Play();
        QTRY_COMPARE_WITH_TIMEOUT(log.size(), 1, 10000);
    } else {
        QVERIFY(playUntil(player, 0.25));
        QVERIFY2(runCommand(player, halt), qPrintable(halt));
    }
    QVERIFY(waitUntilStill(*capture_));
    const QByteArray head = capture_->soundBytes();

    player.SeekUs(microsecondsOf(frame));
    QCOMPARE(player.Mode(), modeAfterSeek);
    QCOMPARE(player.PositionUs(), microsecondsOf(frame));
    QVERIFY(waitUntilStill(*capture_));
    QCOMPARE(capture_->soundBytes().size(), head.size());

    player.Play();
    QVERIFY(waitUntilNotPlaying(player));
    QTRY_VERIFY_WITH_TIMEOUT(!log.names().isEmpty() && log.names().last() == "successful", 5000);
    QVERIFY(capture_->flush());
    const QByteArray expected = head + fixture_.played.mid(playedFrom * fixture_.frameBytes);
    const QByteArray sound = capture_->soundBytes();
    QVERIFY2(sound == expected, firstDifference(sound, expected).constData());
    QCOMPARE(player.PositionUs(), player.LengthUs());
}

void TestMediaSeek::seekWhilePlayingGoesOnFromThere_data() {
    QTest::addColumn<double>("at");
    QTest::addColumn<qint64>("frame");

    QTest::newRow("forward") << 0.2 << frames * 6 / 10;
    QTest::newRow("back") << 0.5 << frames / 10;
    QTest::newRow("to the start") << 0.3 << qint64(0);
    QTest::newRow("to the end") << 0.3 << frames;
}

// The play goes on from the new frame and its end is reported once. The old
// place fades out and the new one fades in, but for the sound's first frame,
// which starts it as a fresh play does.
void TestMediaSeek::seekWhilePlayingGoesOnFromThere() {
    QFETCH(double, at);
    QFETCH(qint64, frame);

    TMediaPlayer player;
    NotifyLog log(player);
    QVERIFY(playUntil(player, at));
    const std::int64_t before = player.PositionUs();
    player.SeekUs(microsecondsOf(frame));
    QCOMPARE(player.Mode(), frame == frames ? player.Mode() : TMPModes::mpPlaying);
    QVERIFY(waitUntilNotPlaying(player));
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), 1, 5000);
    QCOMPARE(log.names(), QStringList{"successful"});
    QVERIFY(capture_->flush());
    const QByteArray sound = capture_->soundBytes();
    const int frameBytes = fixture_.frameBytes;
    const int ramp = rampFrames(rate);
    const qint64 rampUp = frame > 0 ? std::min<qint64>(ramp, frames - frame) : 0;
    const QByteArray tail = capture_->withoutSilence(rampedFrames(fixture_.played, frameBytes,
                                                                  frame, rampUp, ramp, true)) +
                            fixture_.played.mid((frame + rampUp) * frameBytes);
    QVERIFY2(sound.endsWith(tail), "the sound from the frame sought to its end");
    // Before the seek: the start of the sound, up to about where it was then,
    // and its ramp down.
    const QByteArray head = sound.left(sound.size() - tail.size());
    int rampsDown = 0;
    qsizetype reached = 0;
    const QString difference =
        rampedDifference(head, fixture_.played, frameBytes, ramp, &rampsDown, &reached);
    QVERIFY2(difference.isEmpty(), qPrintable("before the seek: " + difference));
    QCOMPARE(rampsDown, 1);
    QVERIFY2(reached * 1000000 / rate >= before - 20000,
             qPrintable(QString("%1 frames sounded before the seek, which came at %2 us")
                            .arg(reached)
                            .arg(before)));
    QTest::qWait(200);
    QCOMPARE(log.size(), 1);
}

// While it plays the position moves on; halted it is what the sink played.
void TestMediaSeek::positionFollowsWhatSounds() {
    TMediaPlayer player;
    NotifyLog log(player);
    QVERIFY(playUntil(player, 0.1));
    const std::int64_t early = player.PositionUs();
    QTest::qWait(200);
    const std::int64_t later = player.PositionUs();
    QVERIFY2(later > early, qPrintable(QString("%1 us, then %2 us").arg(early).arg(later)));
    player.Pause();
    QVERIFY(waitUntilStill(*capture_));
    const std::int64_t sounded =
        microsecondsOf(capture_->soundBytes().size() / fixture_.frameBytes);
    const std::int64_t paused = player.PositionUs();
    // The sink's own latency is all that may lie between the two.
    QVERIFY2(qAbs(paused - sounded) <= 30000,
             qPrintable(QString("position %1 us, sounded %2 us").arg(paused).arg(sounded)));
    QTest::qWait(100);
    QCOMPARE(player.PositionUs(), paused);
    player.Rewind();
    QCOMPARE(player.PositionUs(), 0);
    player.Play();
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), 2, 10000);
    QCOMPARE(player.PositionUs(), player.LengthUs());
    QCOMPARE(player.LengthUs(), microsecondsOf(frames));
}

void TestMediaSeek::volumeScalesTheStreamOnTheServer_data() {
    QTest::addColumn<QList<double>>("volumes");
    QTest::addColumn<double>("scale");

    QTest::newRow("1.0") << QList<double>{1.0} << 1.0;
    QTest::newRow("0.5") << QList<double>{0.5} << 0.5;
    QTest::newRow("0.25, then 1.0 again") << QList<double>{0.25, 1.0} << 1.0;
    QTest::newRow("0") << QList<double>{0.0} << 0.0;
    QTest::newRow("below 0 is 0") << QList<double>{-1.0} << 0.0;
}

// Set before the open, it holds for the file opened and for the fresh stream
// of a rewind; at 1.0 every sample reaches the sink unchanged.
void TestMediaSeek::volumeScalesTheStreamOnTheServer() {
    QFETCH(QList<double>, volumes);
    QFETCH(double, scale);

    TMediaPlayer player;
    NotifyLog log(player);
    QCOMPARE(player.Volume(), 1.0);
    for (const double volume : volumes)
        player.setVolume(volume);
    player.setFileName(path_);
    player.Open();
    QCOMPARE(player.Volume(), scale);
    player.Rewind();
    player.Play();
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), 1, 10000);
    QVERIFY(capture_->flush());
    // No frame of the tone falls silent at these volumes, so the silent frames
    // are the sink's own: before the sound, after it, and where a loaded
    // machine let the server run dry for a moment.
    const QByteArray heard = capture_->soundBytes();
    if (scale == 1.0) {
        QVERIFY2(heard == fixture_.played, firstDifference(heard, fixture_.played).constData());
        return;
    }
    if (scale == 0.0) {
        QVERIFY2(heard.isEmpty(), "nothing sounds at 0");
        return;
    }
    QCOMPARE(heard.size(), fixture_.played.size());
    const auto* in = reinterpret_cast<const qint16*>(fixture_.played.constData());
    const auto* out = reinterpret_cast<const qint16*>(heard.constData());
    for (qsizetype i = 0; i < fixture_.played.size() / 2; ++i) {
        const double wanted = in[i] * scale;
        if (qAbs(out[i] - wanted) > 2.0)
            QFAIL(qPrintable(QString("sample %1: %2 for %3").arg(i).arg(out[i]).arg(in[i])));
    }
}

void TestMediaSeek::volumeFollowsTheServer_data() {
    QTest::addColumn<QString>("halt");

    QTest::newRow("playing") << "";
    QTest::newRow("paused") << "pause";
}

// A volume set on the server, as the desktop's sound settings set it, is the
// player's, and is announced; one the player sets is announced once.
void TestMediaSeek::volumeFollowsTheServer() {
    QFETCH(QString, halt);

    TMediaPlayer player;
    QVERIFY(playUntil(player, 0.1));
    if (!halt.isEmpty()) {
        // Its own announcement comes first, so that it is not taken for the volume's.
        StateLog halted(player);
        QVERIFY2(runCommand(player, halt), qPrintable(halt));
        QTRY_VERIFY_WITH_TIMEOUT(!halted.text().isEmpty(), 5000);
    }
    // What the play and the halt changed is announced before the log starts.
    QTest::qWait(100);
    StateLog states(player);
    const QString stream =
        server_->pactl({"list", "sink-inputs", "short"}).section('\t', 0, 0).trimmed();
    QVERIFY(!stream.isEmpty());
    server_->pactl({"set-sink-input-volume", stream, "0.5"});
    QTRY_VERIFY2_WITH_TIMEOUT(qAbs(player.Volume() - 0.5) < 0.001,
                              qPrintable(QString::number(player.Volume())), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!states.text().isEmpty(), 5000);
    QTest::qWait(200);
    const QString mode = halt.isEmpty() ? "playing" : "paused";
    QCOMPARE(states.text(), mode);

    states.clear();
    player.setVolume(0.25);
    QTest::qWait(300);
    QCOMPARE(player.Volume(), 0.25);
    QCOMPARE(states.text(), mode);
    // Kept for the file opened next.
    player.Close();
    player.Open();
    QTRY_COMPARE_WITH_TIMEOUT(server_->sinkInputField("Volume").isEmpty(), false, 5000);
    QCOMPARE(player.Volume(), 0.25);
}

void TestMediaSeek::stateChangesAreAnnounced_data() {
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("changes");

    QTest::newRow("open") << QStringList{"open"} << "stopped";
    QTest::newRow("open and play") << QStringList{"open", "play"} << "playing";
    QTest::newRow("pause") << QStringList{"open", "play", "|", "pause"} << "playing, paused";
    QTest::newRow("a pause undone at once is no change")
        << QStringList{"open", "play", "|", "pause", "play"} << "playing";
    QTest::newRow("stop") << QStringList{"open", "play", "|", "stop"} << "playing, stopped";
    QTest::newRow("rewind jumps") << QStringList{"open", "play", "|", "rewind"}
                                  << "playing, stopped+jump";
    QTest::newRow("a seek jumps") << QStringList{"open", "play", "|", "seek"}
                                  << "playing, playing+jump";
    QTest::newRow("volume") << QStringList{"open", "|", "volume"} << "stopped, stopped";
    QTest::newRow("the end, and a play that starts over")
        << QStringList{"open", "play", "|", "end", "|", "play"} << "playing, stopped, playing+jump";
    QTest::newRow("close") << QStringList{"open", "|", "close"} << "stopped, not ready";
    QTest::newRow("another file") << QStringList{"open", "play", "|", "open"} << "playing, stopped";
}

// "|" lets the event loop run, so that what came before is announced apart.
void TestMediaSeek::stateChangesAreAnnounced() {
    QFETCH(QStringList, commands);
    QFETCH(QString, changes);

    TMediaPlayer player;
    NotifyLog log(player);
    StateLog states(player);
    player.setFileName(path_);
    for (const QString& command : commands) {
        if (command == "|")
            QTest::qWait(100);
        else if (command == "seek")
            player.SeekUs(microsecondsOf(frames / 2));
        else if (command == "volume")
            player.setVolume(0.5);
        else if (command == "end")
            QVERIFY(QTest::qWaitFor([&] { return log.size() == 1; }, 10000));
        else
            QVERIFY2(runCommand(player, command), qPrintable(command));
    }
    QTest::qWait(100);
    QCOMPARE(states.text(), changes);
}

// No notification is pending while paused; the change alone tells of the loss.
void TestMediaSeek::theLossOfTheServerWhilePausedIsAnnounced() {
    TMediaPlayer player;
    NotifyLog log(player);
    StateLog states(player);
    QVERIFY(playUntil(player, 0.1));
    player.Pause();
    QTest::qWait(100);
    states.clear();
    capture_.reset();
    server_->kill();
    QTRY_COMPARE_WITH_TIMEOUT(states.text(), QString("not ready"), 10000);
    QCOMPARE(log.names(), QStringList{"aborted"});
}

QTEST_GUILESS_MAIN(TestMediaSeek)
#include "tst_media_seek.moc"
