#include "MediaTestKit.h"
#include "PulseTestServer.h"
#include "TMediaPlayer.h"
#include "WavFixture.h"
#include "WaveAudioDevice.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>

// On a sink whose latency the server sets to suit its streams, as it does
// for a sound card driven by its timer (a null sink behaves the same), the
// player lets the server run the sink at a long latency and wake it seldom,
// and its commands stay exact there all the same.
class TestMediaSleepingSink : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void theSinkSleepsLong();
    void pauseAndResumeKeepThePlace();
    void aShortSoundSoundsAtOnce_data();
    void aShortSoundSoundsAtOnce();
    void theSinkSuspendsAfterTheEnd();
    void playsOnPastWhatTheRingHolds();

private:
    // The latency the server set for the null sink, in milliseconds; -1 when
    // pactl does not tell.
    int configuredLatencyMs() const;
    // The null sink's state as pactl names it ("RUNNING", "SUSPENDED", ...).
    QString sinkState() const;

    std::unique_ptr<PulseTestServer> server_;
    QTemporaryDir files_;
    QString path_;
    QString shortPath_;
    QString mediumPath_;
};

namespace {

constexpr int rate = 44100;
constexpr int channels = 2;
constexpr qint64 frames = 20 * rate;
constexpr qint64 shortMs = 500;
constexpr qint64 mediumMs = 9000;

} // namespace

void TestMediaSleepingSink::initTestCase() {
    QVERIFY(files_.isValid());
    server_ = std::make_unique<PulseTestServer>();
    QVERIFY2(server_->isRunning(), qPrintable(server_->error()));
    path_ = files_.filePath("long.wav");
    const WavFixture fixture =
        WavFixture::write(path_, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels, frames});
    QVERIFY2(fixture.error.isEmpty(), qPrintable(fixture.error));
    shortPath_ = files_.filePath("short.wav");
    const WavFixture shortFixture = WavFixture::write(
        shortPath_, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels, rate * shortMs / 1000});
    QVERIFY2(shortFixture.error.isEmpty(), qPrintable(shortFixture.error));
    mediumPath_ = files_.filePath("medium.wav");
    const WavFixture mediumFixture = WavFixture::write(
        mediumPath_, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels, rate * mediumMs / 1000});
    QVERIFY2(mediumFixture.error.isEmpty(), qPrintable(mediumFixture.error));
}

void TestMediaSleepingSink::cleanupTestCase() {
    server_.reset();
}

int TestMediaSleepingSink::configuredLatencyMs() const {
    static const QRegularExpression configured("configured (\\d+) usec");
    const QRegularExpressionMatch match = configured.match(server_->pactl({"list", "sinks"}));
    return match.hasMatch() ? static_cast<int>(match.captured(1).toLongLong() / 1000) : -1;
}

// The server picks the sink's latency from the stream's buffer: the 250 ms
// of a one-second buffer wake it four times a second, against paplay's two
// seconds.
void TestMediaSleepingSink::theSinkSleepsLong() {
    TMediaPlayer player;
    player.setFileName(path_);
    player.Open();
    player.Play();
    QCOMPARE(player.Mode(), TMPModes::mpPlaying);
    QTRY_VERIFY2_WITH_TIMEOUT(
        configuredLatencyMs() >= 1500,
        qPrintable(QString("the sink's latency: %1 ms").arg(configuredLatencyMs())), 5000);
    player.Close();
}

// What the sink mixed ahead is taken back at a pause: the stream halts where
// it was, is corked, and goes on from there.
void TestMediaSleepingSink::pauseAndResumeKeepThePlace() {
    TMediaPlayer player;
    player.setFileName(path_);
    player.Open();
    player.Play();
    QTRY_VERIFY_WITH_TIMEOUT(configuredLatencyMs() >= 1500, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(player.PositionUs() > 500000, 5000);

    player.Pause();
    QCOMPARE(player.Mode(), TMPModes::mpPaused);
    QTRY_COMPARE_WITH_TIMEOUT(server_->sinkInputField("Corked"), QString("yes"), 5000);
    const std::int64_t halted = player.PositionUs();
    QTest::qWait(300);
    QCOMPARE(player.PositionUs(), halted);

    player.Pause();
    QCOMPARE(player.Mode(), TMPModes::mpPlaying);
    QTRY_COMPARE_WITH_TIMEOUT(server_->sinkInputField("Corked"), QString("no"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(player.PositionUs() > halted + 200000, 5000);
    // Not beyond what has sounded since the resume: the place was kept, not
    // skipped over by what the sink had mixed.
    QVERIFY2(player.PositionUs() < halted + 3000000, "the position after the resume");
    player.Close();
}

void TestMediaSleepingSink::aShortSoundSoundsAtOnce_data() {
    QTest::addColumn<bool>("startedWithTheStream");

    QTest::newRow("started with the stream") << true;
    QTest::newRow("played once open") << false;
}

// The sound sounds from the play on, not from the sleeping sink's next
// wake-up a second or two later, and its end is known once it has sounded,
// no sooner.
void TestMediaSleepingSink::aShortSoundSoundsAtOnce() {
    QFETCH(bool, startedWithTheStream);
    const std::atomic<bool> startWanted{startedWithTheStream};
    std::atomic<bool> ended{false};
    QElapsedTimer sincePlay;
    sincePlay.start();
    WaveAudioDevice device(
        QFile::encodeName(shortPath_).toStdString(),
        [&](std::uint64_t, WaveAudioDevice::Event event) {
            ended = event == WaveAudioDevice::Event::Ended;
        },
        &startWanted);
    if (!startedWithTheStream) {
        sincePlay.restart();
        QVERIFY(device.play(true));
    }
    QTRY_VERIFY_WITH_TIMEOUT(ended, 10000);
    const qint64 tookMs = sincePlay.elapsed();
    QVERIFY2(
        tookMs >= shortMs && tookMs < shortMs + 1000,
        qPrintable(QString("a %1 ms sound ended %2 ms after the play").arg(shortMs).arg(tookMs)));
}

// The reader's ring holds what the sink may take back and a little more,
// seconds less than this sound: it lets go of what has sounded as the sink
// asks for more, and the sound plays to its end in its own time.
void TestMediaSleepingSink::playsOnPastWhatTheRingHolds() {
    TMediaPlayer player;
    NotifyLog log(player);
    player.setFileName(mediumPath_);
    player.Open();
    QElapsedTimer sincePlay;
    sincePlay.start();
    player.Play();
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), 1, static_cast<int>(mediumMs) + 5000);
    const qint64 tookMs = sincePlay.elapsed();
    QCOMPARE(log.names(), QStringList{"successful"});
    QVERIFY2(
        tookMs >= mediumMs && tookMs < mediumMs + 1000,
        qPrintable(QString("a %1 ms sound ended %2 ms after the play").arg(mediumMs).arg(tookMs)));
}

QString TestMediaSleepingSink::sinkState() const {
    for (const QString& line : server_->pactl({"list", "sinks", "short"}).split('\n')) {
        const QStringList fields = line.split('\t');
        if (fields.size() >= 5 && fields[1] == "silent")
            return fields[4];
    }
    return {};
}

// Once the sound has ended its stream holds the sink no more, which may then
// sleep; a play from there sounds at once all the same.
void TestMediaSleepingSink::theSinkSuspendsAfterTheEnd() {
    const QString module = server_->pactl({"load-module", "module-suspend-on-idle", "timeout=1"});
    QVERIFY(!module.isNull());
    const auto unload = qScopeGuard([&] { server_->pactl({"unload-module", module.trimmed()}); });
    TMediaPlayer player;
    NotifyLog log(player);
    player.setFileName(shortPath_);
    player.Open();
    player.Play();
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(sinkState(), QString("SUSPENDED"), 5000);

    QElapsedTimer sincePlay;
    sincePlay.start();
    player.Play();
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), 2, 10000);
    const qint64 tookMs = sincePlay.elapsed();
    QCOMPARE(log.names(), (QStringList{"successful", "successful"}));
    QVERIFY2(
        tookMs >= shortMs && tookMs < shortMs + 1000,
        qPrintable(QString("a %1 ms sound ended %2 ms after the play").arg(shortMs).arg(tookMs)));
}

QTEST_GUILESS_MAIN(TestMediaSleepingSink)
#include "tst_media_sleepingsink.moc"
