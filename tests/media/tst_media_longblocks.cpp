#include "MediaTestKit.h"
#include "PulseTestServer.h"
#include "RampedSound.h"
#include "TMediaPlayer.h"
#include "WavFixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// Cuts on a pipe sink that takes long blocks at once and cannot take back
// what it took, as network and Bluetooth sinks do.
class TestMediaLongBlocks : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyCutFadesOnASinkOfLongBlocks_data();
    void everyCutFadesOnASinkOfLongBlocks();

private:
    std::unique_ptr<PulseTestServer> server_;
    QTemporaryDir files_;
};

void TestMediaLongBlocks::initTestCase() {
    QVERIFY(files_.isValid());
    server_ = std::make_unique<PulseTestServer>();
    QVERIFY2(server_->isRunning(), qPrintable(server_->error()));
}

void TestMediaLongBlocks::cleanupTestCase() {
    server_.reset();
}

void TestMediaLongBlocks::everyCutFadesOnASinkOfLongBlocks_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<SinkSamples>("sink");
    QTest::addColumn<int>("sinkRate");
    QTest::addColumn<SinkCapture::Clock>("clock");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<double>("at");
    QTest::addColumn<QString>("cut");

    // A pipe sink takes 4 KiB at once: 186 ms of 8-bit mono at 22.05 kHz,
    // 256 ms of 16-bit mono at 8 kHz, 186 ms at 11.025 kHz. Keeping time by
    // the system clock, it says its latency follows its streams, yet takes
    // back nothing it took. Paced by its reader, it also holds the seconds of
    // its FIFO. An 8-bit file goes to the server as 16-bit samples.
    const auto u8 = int(SF_FORMAT_PCM_U8);
    const auto s16 = int(SF_FORMAT_PCM_16);
    const auto byClock = SinkCapture::Clock::System;
    for (const double at : {0.2, 0.45, 0.7}) {
        QTest::addRow("u8 22050 on u8 by the clock, at %.2f", at)
            << u8 << SinkSamples::Unsigned8 << 22050 << byClock << 3 << at << "pause";
        QTest::addRow("s16 8000 by the clock, at %.2f", at)
            << s16 << SinkSamples::Signed16 << 8000 << byClock << 3 << at << "pause";
        QTest::addRow("u8 11025 on s16 by the clock, at %.2f", at)
            << u8 << SinkSamples::Signed16 << 11025 << byClock << 3 << at << "pause";
    }
    const auto byReader = SinkCapture::Clock::Reader;
    QTest::newRow("u8 22050 on u8 paced by the reader")
        << u8 << SinkSamples::Unsigned8 << 22050 << byReader << 6 << 0.2 << "pause";
    QTest::newRow("s16 8000 paced by the reader")
        << s16 << SinkSamples::Signed16 << 8000 << byReader << 7 << 0.2 << "pause";
    for (const char* cut : {"close", "the player goes", "rewind"})
        QTest::addRow("s16 8000 by the clock, %s", cut)
            << s16 << SinkSamples::Signed16 << 8000 << byClock << 3 << 0.45 << cut;
}

// On a sink that takes long blocks and cannot take back what it took, a pause,
// a rewind, a close and the player's end still fade out where the sink will
// play the fade, and a resume goes on from the frame the fade began at:
// nothing lost or played twice.
void TestMediaLongBlocks::everyCutFadesOnASinkOfLongBlocks() {
    QFETCH(int, format);
    QFETCH(SinkSamples, sink);
    QFETCH(int, sinkRate);
    QFETCH(SinkCapture::Clock, clock);
    QFETCH(int, seconds);
    QFETCH(double, at);
    QFETCH(QString, cut);

    const qint64 length = qint64(seconds) * sinkRate;
    const QString path = files_.filePath("long-blocks.wav");
    QVERIFY(WavFixture::write(path, {SF_FORMAT_WAV | format, sinkRate, 1, length}).ok());
    // What the server is sent: the file's samples as 16-bit ones.
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    QVERIFY(file);
    QByteArray decoded(static_cast<qsizetype>(length * 2), Qt::Uninitialized);
    const sf_count_t read = sf_readf_short(file, reinterpret_cast<short*>(decoded.data()), length);
    sf_close(file);
    QCOMPARE(read, length);
    const QString sinkFormat = sink == SinkSamples::Unsigned8 ? "u8" : "s16le";
    SinkCapture capture(*server_, sinkFormat, sinkRate, 1, QString(), clock);
    QVERIFY2(capture.isReady(), qPrintable(capture.error()));
    // The frames that do not sound as silence at the sink.
    QByteArray played;
    for (qsizetype frame = 0; frame < decoded.size(); frame += 2)
        if (!capture.withoutSilence(atSink(decoded.mid(frame, 2), sink)).isEmpty())
            played += decoded.mid(frame, 2);
    const auto heardFrames = [&] { return capture.soundBytes().size() / capture.frameBytes(); };
    // Longer than two of the sink's blocks, which it writes at once.
    constexpr int stillMs = 600;

    auto owned = std::make_unique<TMediaPlayer>();
    TMediaPlayer& player = *owned;
    NotifyLog log(player);
    player.setFileName(path);
    player.Open();
    player.Play();
    QVERIFY(QTest::qWaitFor([&] { return heardFrames() >= played.size() / 2 * at; }, 20000));
    if (cut == "the player goes")
        owned.reset();
    else
        QVERIFY2(runCommand(player, cut), qPrintable(cut));
    QVERIFY(waitUntilStill(capture, 10000, stillMs));
    QVERIFY2(heardFrames() < played.size() / 2, "the sound ended before it was cut");
    const bool resumes = cut == "pause";
    if (resumes) {
        player.Play();
        QTRY_COMPARE_WITH_TIMEOUT(log.size(), 2, 20000);
        QVERIFY(capture.flush());
    }
    int rampsDown = 0;
    qsizetype reached = 0;
    const QString difference =
        rampedDifference(capture.soundBytes(), played, 2, rampFrames(sinkRate), &rampsDown,
                         resumes ? nullptr : &reached, sink);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(rampsDown, 1);
}

QTEST_GUILESS_MAIN(TestMediaLongBlocks)
#include "tst_media_longblocks.moc"
