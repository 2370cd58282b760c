#include "MediaTestKit.h"
#include "PulseTestServer.h"
#include "RiffWriter.h"
#include "TMediaPlayer.h"
#include "WavFixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>

// Every sample of a file reaches the sound server unchanged, and the end of
// the play is reported only after the last one arrived.
class TestMediaSamples : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void playsEverySampleUnchanged_data();
    void playsEverySampleUnchanged();
    void playsHeadersAsTheyAre_data();
    void playsHeadersAsTheyAre();
    void playsUnsizedSoundPastFourGiB();
    void keepsTheShortBufferOnASinkOfItsOwnLatency();
    void playsToTheEndOnASinkThatHoldsSeconds();

private:
    // Plays the file to its end: every byte of `expected` reached the sink,
    // then the end was reported, and nothing more came. `whilePlaying` checks
    // the play once it has begun.
    void playsExactly(const QString& path, SinkCapture& capture, const QByteArray& expected,
                      const std::function<void(TMediaPlayer&)>& whilePlaying = {});
    // What the server holds of the one stream, in milliseconds; -1 when pactl
    // does not tell.
    int heldMs() const;

    std::unique_ptr<PulseTestServer> server_;
    QTemporaryDir files_;
};

void TestMediaSamples::initTestCase() {
    QVERIFY(files_.isValid());
    server_ = std::make_unique<PulseTestServer>();
    QVERIFY2(server_->isRunning(), qPrintable(server_->error()));
}

void TestMediaSamples::cleanupTestCase() {
    server_.reset();
}

void TestMediaSamples::playsEverySampleUnchanged_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<qint64>("frames");
    QTest::addColumn<QList<int>>("channelMap");
    QTest::addColumn<QString>("sinkMap");
    QTest::addColumn<QByteArray>("title");

    const int wav = SF_FORMAT_WAV;
    const auto row = [](const char* name, int format, int rate, int channels, qint64 frames,
                        QList<int> map = {}, QString sinkMap = {}, QByteArray title = {}) {
        QTest::newRow(name) << format << rate << channels << frames << map << sinkMap << title;
    };
    // About 0.3 s each, so the whole table plays in a few seconds.
    row("u8 mono 44100", wav | SF_FORMAT_PCM_U8, 44100, 1, 13230);
    row("u8 stereo 48000", wav | SF_FORMAT_PCM_U8, 48000, 2, 14400);
    row("s16 mono 48000", wav | SF_FORMAT_PCM_16, 48000, 1, 14400);
    row("s16 stereo 44100", wav | SF_FORMAT_PCM_16, 44100, 2, 13230);
    row("s24 mono 44100", wav | SF_FORMAT_PCM_24, 44100, 1, 13230);
    row("s24 stereo 48000", wav | SF_FORMAT_PCM_24, 48000, 2, 14400);
    row("s32 mono 48000", wav | SF_FORMAT_PCM_32, 48000, 1, 14400);
    row("s32 stereo 44100", wav | SF_FORMAT_PCM_32, 44100, 2, 13230);
    row("float mono 44100", wav | SF_FORMAT_FLOAT, 44100, 1, 13230);
    row("float stereo 48000", wav | SF_FORMAT_FLOAT, 48000, 2, 14400);
    row("alaw mono 44100", wav | SF_FORMAT_ALAW, 44100, 1, 13230);
    row("ulaw stereo 48000", wav | SF_FORMAT_ULAW, 48000, 2, 14400);

    // Shorter than what the server buffers before it starts playing.
    row("s16 stereo 10 frames", wav | SF_FORMAT_PCM_16, 44100, 2, 10);
    row("s16 stereo 1 frame", wav | SF_FORMAT_PCM_16, 44100, 2, 1);
    row("s16 stereo no frames", wav | SF_FORMAT_PCM_16, 44100, 2, 0);

    row("RIFX s16 stereo", wav | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, 44100, 2, 13230);
    row("RIFX s24 mono", wav | SF_FORMAT_PCM_24 | SF_ENDIAN_BIG, 48000, 1, 14400);
    row("RIFX float stereo", wav | SF_FORMAT_FLOAT | SF_ENDIAN_BIG, 48000, 2, 14400);
    row("WAVEX s16 quad with mask", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 44100, 4, 13230,
        {SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
         SF_CHANNEL_MAP_REAR_RIGHT},
        "front-left,front-right,rear-left,rear-right");
    row("WAVEX s24 5.1 with mask", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 48000, 6, 14400,
        {SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_RIGHT, SF_CHANNEL_MAP_FRONT_CENTER,
         SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT},
        "front-left,front-right,front-center,lfe,side-left,side-right");
    row("WAVEX float stereo", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 44100, 2, 13230);
    // Without a mask four channels are quad; the others are in the wave
    // format's default order.
    row("s16 quad without mask", wav | SF_FORMAT_PCM_16, 44100, 4, 13230, {},
        "front-left,front-right,rear-left,rear-right");
    row("s16 5 channels without mask", wav | SF_FORMAT_PCM_16, 44100, 5, 13230, {},
        "front-left,front-right,front-center,lfe,rear-left");
    row("s16 32 channels without mask", wav | SF_FORMAT_PCM_16, 44100, 32, 8820, {},
        "front-left,front-right,front-center,lfe,rear-left,rear-right,front-left-of-center,"
        "front-right-of-center,rear-center,side-left,side-right,top-center,top-front-left,"
        "top-front-center,top-front-right,top-rear-left,top-rear-center,top-rear-right,aux0,aux1,"
        "aux2,aux3,aux4,aux5,aux6,aux7,aux8,aux9,aux10,aux11,aux12,aux13");
    // A tag chunk after the samples is no sound.
    row("s16 stereo, tag after the samples", wav | SF_FORMAT_PCM_16, 44100, 2, 13230, {}, {},
        "A title stored after the samples");
    row("RF64 s16 stereo", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 48000, 2, 14400);

    // Decoded by the player: the expectation is libsndfile's decoding.
    row("double stereo", wav | SF_FORMAT_DOUBLE, 48000, 2, 14400);
    row("IMA ADPCM mono", wav | SF_FORMAT_IMA_ADPCM, 44100, 1, 13230);
    row("IMA ADPCM stereo", wav | SF_FORMAT_IMA_ADPCM, 48000, 2, 14400);
    row("MS ADPCM stereo", wav | SF_FORMAT_MS_ADPCM, 44100, 2, 13230);
    row("GSM 6.10 mono", wav | SF_FORMAT_GSM610, 8000, 1, 2400);

    // Other containers: their samples as they are where they lie in one run,
    // lossless encodings at their own sample size, lossy ones as libsndfile
    // decodes them to float.
    row("W64 s16 stereo", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 44100, 2, 13230);
    row("W64 float mono", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 48000, 1, 14400);
    row("AIFF s16 stereo", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 2, 13230);
    row("AIFF s24 mono", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 48000, 1, 14400);
    row("AIFF s32 stereo", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, 44100, 2, 13230);
    row("AIFF s8 mono", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 44100, 1, 13230);
    row("AIFF little-endian s16 stereo", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE,
        44100, 2, 13230);
    row("AIFF-C float stereo", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 48000, 2, 14400);
    row("AIFF-C alaw mono", SF_FORMAT_AIFF | SF_FORMAT_ALAW, 44100, 1, 13230);
    // Six AIFF channels are in AIFF's own order of them.
    row("AIFF s16 6 channels", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 6, 13230, {},
        "front-left,front-left-of-center,front-center,front-right,front-right-of-center,rear-"
        "center");
    row("CAF s24 stereo", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 48000, 2, 14400);
    row("CAF ALAC 16 stereo", SF_FORMAT_CAF | SF_FORMAT_ALAC_16, 44100, 2, 13230);
    row("CAF ALAC 24 mono", SF_FORMAT_CAF | SF_FORMAT_ALAC_24, 48000, 1, 14400);
    row("AU s16 stereo", SF_FORMAT_AU | SF_FORMAT_PCM_16, 44100, 2, 13230);
    row("AU ulaw mono", SF_FORMAT_AU | SF_FORMAT_ULAW, 8000, 1, 2400);
    row("FLAC s16 stereo", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 13230);
    row("FLAC s24 mono", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, 1, 28800);
    row("FLAC s8 stereo", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, 44100, 2, 13230);
    row("FLAC s16 5.1", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 6, 14400, {},
        "front-left,front-right,front-center,lfe,rear-left,rear-right");
    row("Ogg Vorbis stereo", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, 13230);
    row("Ogg Vorbis 5.1", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 6, 14400, {},
        "front-left,front-center,front-right,rear-left,rear-right,lfe");
    row("Ogg Opus stereo", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2, 14400);
    row("MP3 stereo", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2, 13230);
    row("MP3 mono", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 22050, 1, 6615);
}

void TestMediaSamples::playsEverySampleUnchanged() {
    QFETCH(int, format);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(qint64, frames);
    QFETCH(QList<int>, channelMap);
    QFETCH(QString, sinkMap);
    QFETCH(QByteArray, title);

    const QString path = files_.filePath(QString("%1.wav").arg(QTest::currentDataTag()));
    const WavFixture fixture = WavFixture::write(
        path, {format, rate, channels, frames, {channelMap.begin(), channelMap.end()}, title});
    QVERIFY2(fixture.ok(), qPrintable(fixture.error));

    SinkCapture capture(*server_, fixture.sinkFormat, rate, channels, sinkMap);
    QVERIFY2(capture.isReady(), qPrintable(capture.error()));
    QByteArray played = fixture.played;
    const int subtype = format & SF_FORMAT_SUBMASK;
    // Mu-law has two codes of zero, which its 16-bit samples on the way tell
    // apart no more: the sink has the one the server encodes.
    if (subtype == SF_FORMAT_ULAW)
        played.replace('\x7f', '\xff');
    const QByteArray expected = capture.withoutSilence(played);
    // A decoded tone keeps nearly all its frames once silence is dropped, so
    // the comparison below still sees the sound.
    QVERIFY2(expected.size() >= frames * fixture.frameBytes * 9 / 10,
             qPrintable(QString("%1 of %2 frames are sound")
                            .arg(expected.size() / fixture.frameBytes)
                            .arg(fixture.frames)));

    // 8-bit samples go to the server as 16-bit ones.
    const bool widened =
        subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_ALAW || subtype == SF_FORMAT_ULAW;
    playsExactly(path, capture, expected, [&](TMediaPlayer&) {
        if (widened)
            QTRY_VERIFY2(server_->sinkInputField("Sample Specification").startsWith("s16le "),
                         qPrintable(server_->sinkInputField("Sample Specification")));
    });
}

void TestMediaSamples::playsExactly(const QString& path, SinkCapture& capture,
                                    const QByteArray& expected,
                                    const std::function<void(TMediaPlayer&)>& whilePlaying) {
    TMediaPlayer player;
    QByteArray soundAtEnd;
    bool flushed = false;
    NotifyLog log(player, [&] {
        flushed = capture.flush();
        soundAtEnd = capture.soundBytes();
    });
    player.setFileName(path);
    player.Open();
    player.Play();
    // A sound without frames may have ended before Play returns: its drain
    // takes one answer of the server.
    if (!expected.isEmpty())
        QCOMPARE(player.Mode(), TMPModes::mpPlaying);
    if (whilePlaying) {
        whilePlaying(player);
        if (QTest::currentTestFailed())
            return;
    }

    QTRY_COMPARE_WITH_TIMEOUT(log.size(), 1, 10000);
    QCOMPARE(log.names(), QStringList{"successful"});
    QVERIFY(flushed);
    QVERIFY2(soundAtEnd == expected, firstDifference(soundAtEnd, expected).constData());
    QCOMPARE(player.Mode(), TMPModes::mpStopped);

    // Nothing follows the end.
    QTest::qWait(200);
    QVERIFY(capture.flush());
    QCOMPARE(capture.soundBytes().size(), expected.size());
    QCOMPARE(log.size(), 1);
}

// Sound that no sink takes for silence: no byte is 0 or 0x80.
QByteArray audible(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 37 + 11) % 127 + 1);
    return bytes;
}

// Mono samples as the sink of two channels gets them: each one twice.
QByteArray onBothChannels(const QByteArray& mono, int sampleBytes) {
    QByteArray both;
    for (qsizetype at = 0; at + sampleBytes <= mono.size(); at += sampleBytes)
        both += mono.mid(at, sampleBytes) + mono.mid(at, sampleBytes);
    return both;
}

// Headers that other writers make: each file plays exactly as its data chunk
// stores it, into a sink of the format and speakers the header means.
void TestMediaSamples::playsHeadersAsTheyAre_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("sinkFormat");
    QTest::addColumn<int>("sinkChannels");
    QTest::addColumn<QString>("sinkMap");
    QTest::addColumn<QByteArray>("played");

    constexpr int rate = 44100;
    const auto wave = [](riff::Format format, const QByteArray& data) {
        format.rate = rate;
        return riff::waveForm(riff::formatChunk(format) + riff::chunk("data", data));
    };
    const auto masked = [](std::uint16_t channels, std::uint32_t mask) {
        riff::Format format;
        format.tag = riff::Format::extensible;
        format.channels = channels;
        format.extension = riff::extensibleExtension(
            16, mask, QByteArray::fromHex("0100000000001000800000aa00389b71"));
        return format;
    };
    const auto row = [](const char* name, const QByteArray& file, const QString& sinkFormat,
                        int sinkChannels, const QString& sinkMap, const QByteArray& played) {
        QTest::newRow(name) << file << sinkFormat << sinkChannels << sinkMap << played;
    };
    const QByteArray stereo = audible(rate / 4 * 4);
    const QString frontPair = "front-left,front-right";

    // Masks that name no speaker the server knows: the channels take the
    // wave format's default order.
    row("stereo, mask of a reserved bit", wave(masked(2, 0x80000000u), stereo), "s16le", 2,
        frontPair, stereo);
    row("stereo, mask of bits 18 to 30", wave(masked(2, 0x7ffc0000u), stereo), "s16le", 2,
        frontPair, stereo);
    const QByteArray six = audible(rate / 4 * 12);
    row("6 channels, mask naming front left and right", wave(masked(6, 0x3), six), "s16le", 6,
        "front-left,front-right,front-center,lfe,rear-left,rear-right", six);
    row("6 channels, mask naming the centre and rear", wave(masked(6, 0x34), six), "s16le", 6,
        "front-center,rear-left,rear-right,front-left,front-right,lfe", six);
    // One channel is mono, whatever its mask says: both speakers play it.
    const QByteArray mono = audible(rate / 4 * 2);
    row("mono, mask front left", wave(masked(1, 0x1), mono), "s16le", 2, frontPair,
        onBothChannels(mono, 2));
    row("mono, mask front right", wave(masked(1, 0x2), mono), "s16le", 2, frontPair,
        onBothChannels(mono, 2));

    // The containers are wider than the samples: the containers play, their
    // padding bytes as stored.
    riff::Format wide;
    wide.bitsPerSample = 24;
    wide.blockAlign = 8;
    const QByteArray containers = audible(rate / 4 * 8);
    row("24-bit samples in 4 bytes, plain PCM header", wave(wide, containers), "s32le", 2,
        frontPair, containers);
    wide.bitsPerSample = 20;
    wide.blockAlign = 6;
    const QByteArray threes = audible(rate / 4 * 6);
    row("20-bit samples in 3 bytes, plain PCM header", wave(wide, threes), "s24le", 2, frontPair,
        threes);
}

void TestMediaSamples::playsHeadersAsTheyAre() {
    QFETCH(QByteArray, file);
    QFETCH(QString, sinkFormat);
    QFETCH(int, sinkChannels);
    QFETCH(QString, sinkMap);
    QFETCH(QByteArray, played);

    const QString path = files_.filePath(QString("%1.wav").arg(QTest::currentDataTag()));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
    out.close();

    SinkCapture capture(*server_, sinkFormat, 44100, sinkChannels, sinkMap);
    QVERIFY2(capture.isReady(), qPrintable(capture.error()));
    const QByteArray expected = capture.withoutSilence(played);
    QCOMPARE(expected.size(), played.size());
    playsExactly(path, capture, expected);
}

// A recorder that could not go back to write the sizes left 0xFFFFFFFF in the
// data chunk's: the sound past 4 GiB plays, to the last whole frame.
void TestMediaSamples::playsUnsizedSoundPastFourGiB() {
    constexpr qint64 fourGiB = qint64{1} << 32;
    constexpr int rate = 44100;
    // 4 GiB of silence, then a quarter of a second of sound.
    const QByteArray sound = audible(rate / 4 * 4);
    const QString path = files_.filePath("unsized.wav");
    QVERIFY(riff::writeUnsizedWave(path, 0xffffffffu, 0xffffffffu, fourGiB, sound));

    SinkCapture capture(*server_, "s16le", rate, 2);
    QVERIFY2(capture.isReady(), qPrintable(capture.error()));
    TMediaPlayer player;
    NotifyLog log(player);
    player.setFileName(path);
    player.Open();
    const qint64 soundStartUs = (fourGiB / 4 * 1000000 + rate / 2) / rate;
    QCOMPARE(player.LengthUs(), soundStartUs + 250000);
    player.SeekUs(soundStartUs);
    player.Play();
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), 1, 10000);
    QCOMPARE(log.names(), QStringList{"successful"});
    QVERIFY(capture.flush());
    QVERIFY2(capture.soundBytes() == sound,
             firstDifference(capture.soundBytes(), sound).constData());
}

int TestMediaSamples::heldMs() const {
    static const QRegularExpression usec("^(\\d+) usec$");
    const QRegularExpressionMatch match = usec.match(server_->sinkInputField("Buffer Latency"));
    return match.hasMatch() ? static_cast<int>(match.captured(1).toLongLong() / 1000) : -1;
}

// The stream starts before its sink has said what it is, with the long buffer
// of a sink that sleeps. A sink that keeps its own latency cannot sleep on it:
// it is given the shorter buffer, which the server soon holds no more than,
// long before the end, where the long one would still hold the rest of the
// sound; and every sample sounds all the same.
void TestMediaSamples::keepsTheShortBufferOnASinkOfItsOwnLatency() {
    constexpr int rate = 44100;
    constexpr int channels = 2;
    constexpr qint64 seconds = 8;
    constexpr qint64 shortBufferMs = 1300;
    const QString path = files_.filePath("own-latency.wav");
    const WavFixture fixture =
        WavFixture::write(path, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels, seconds * rate});
    QVERIFY2(fixture.ok(), qPrintable(fixture.error));
    SinkCapture capture(*server_, fixture.sinkFormat, rate, channels, {},
                        SinkCapture::Clock::Reader);
    QVERIFY2(capture.isReady(), qPrintable(capture.error()));

    // Followed by the sound's own position rather than the clock, which runs
    // ahead of it when a loaded machine plays the sound late.
    const std::int64_t latestUs = (seconds * 1000 - 2 * shortBufferMs) * 1000;
    playsExactly(path, capture, capture.withoutSilence(fixture.played), [&](TMediaPlayer& player) {
        const QDeadlineTimer deadline(std::chrono::seconds(4 * seconds));
        QStringList course;
        int held = -1;
        std::int64_t atUs = 0;
        do {
            QTest::qWait(50);
            atUs = player.PositionUs();
            held = heldMs();
            course << QString("%1:%2").arg(atUs / 1000).arg(held);
        } while ((held < 0 || held > shortBufferMs) && atUs < latestUs && !deadline.hasExpired());
        QVERIFY2(held >= 0 && held <= shortBufferMs && atUs < latestUs,
                 qPrintable("the server held, in ms at each position in ms: " + course.join(' ')));
    });
}

// A pipe sink paced by its reader holds what its FIFO holds, 64 KiB: four
// seconds of 8 kHz mono, more than the reader keeps of the sound. What the
// sink took cannot be rewritten, so the reader reads on past it to the end.
void TestMediaSamples::playsToTheEndOnASinkThatHoldsSeconds() {
    constexpr int rate = 8000;
    const QString path = files_.filePath("holds-seconds.wav");
    const WavFixture fixture =
        WavFixture::write(path, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1, 3 * rate});
    QVERIFY2(fixture.ok(), qPrintable(fixture.error));
    SinkCapture capture(*server_, fixture.sinkFormat, rate, 1, {}, SinkCapture::Clock::Reader);
    QVERIFY2(capture.isReady(), qPrintable(capture.error()));
    playsExactly(path, capture, capture.withoutSilence(fixture.played));
}

QTEST_GUILESS_MAIN(TestMediaSamples)
#include "tst_media_samples.moc"
