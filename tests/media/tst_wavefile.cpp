/*
 * Checks how many frames WaveFile finds in a file, which samples it reads from a given place, and
 * which speakers it gives the channels. A row writes its own file into a shared temporary
 * directory, either through WavFixture or, where the header itself is the subject, through the
 * riff helpers. The test then opens that file with WaveFile and compares it with the bytes
 * written, with libsndfile's own decoding or with a list of speaker names. Reading moves the
 * position, so a test seeks before it reads the same frames again.
 */
#include "PulseFormat.h"
#include "RiffWriter.h"
#include "WavFixture.h"
#include "WaveFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdint>
#include <memory>
#include <sndfile.h>
#include <vector>

// What the wave device reads of the samples of a file, and where their
// speakers are.
class TestWaveFile : public QObject {
    Q_OBJECT

private slots:
    // QTest runs this before the other tests and skips them all if it fails, so they can use the
    // directory without checking it.
    void initTestCase() { QVERIFY(files_.isValid()); }
    void playsUnsizedDataToTheEnd_data();
    void playsUnsizedDataToTheEnd();
    void stopsBeforeTheLastBlocksPadding_data();
    void stopsBeforeTheLastBlocksPadding();
    void mapsChannelsToSpeakers_data();
    void mapsChannelsToSpeakers();
    void mapsOtherContainersChannelsToSpeakers_data();
    void mapsOtherContainersChannelsToSpeakers();
    void readsAndSeeksEveryContainer_data();
    void readsAndSeeksEveryContainer();

private:
    // Removed with its files when the test object goes. Files are named after the row's tag, so
    // tags should differ between tests that use the same extension, and a slash in one would name
    // a directory.
    QTemporaryDir files_;
};

namespace {

constexpr int frameBytes = 4; // 16-bit stereo
// The 1 has to be 64 bits wide before the shift, as a shift by 32 overflows an int.
constexpr qint64 fourGiB = qint64{1} << 32;
// Frames of a sound in a block encoding: not a whole number of blocks.
constexpr quint32 blockSoundFrames = 1100;

// Recognisable frames for the end of a file.
QByteArray tail(int frames) {
    // The bytes run 1, 8, 15, 22 and so on, and repeat only after 256 of them, or 64 frames. A
    // read that is off by a few frames or bytes therefore does not match, and no frame looks like
    // silence.
    QByteArray bytes(frames * frameBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + 1);
    return bytes;
}

// The sound server's names of the speakers of the file's channels.
QStringList speakersOf(const QString& path) {
    // The path goes through the file system's encoding, because WaveFile takes bytes and not a
    // QString.
    const WaveFile wave = WaveFile::open(QFile::encodeName(path).toStdString());
    // Going through toPulseMap tests two steps at once: the layout WaveFile finds and its
    // translation for the server.
    const pa_channel_map map = toPulseMap(wave.channelLayout());
    QStringList named;
    for (int i = 0; i < map.channels; ++i)
        named << pa_channel_position_to_string(map.map[i]);
    return named;
}

} // namespace

// A recorder that could not go back to write the sizes leaves 0xFFFFFFFF in
// them; past 4 GiB of samples the sound runs to the end of the file, in whole
// frames.
void TestWaveFile::playsUnsizedDataToTheEnd_data() {
    QTest::addColumn<quint32>("riffSize");
    QTest::addColumn<quint32>("dataSize");

    const quint32 unsized = 0xffffffffu;
    // What a 32-bit size keeps of the real one.
    const auto wrapped = static_cast<quint32>(fourGiB + 1000 * frameBytes);
    // The wrapped size is (4 GiB + 4000) modulo 4 GiB, so 4000 bytes. Believed as it stands, it
    // would end the sound after 1000 frames of silence.
    QTest::newRow("data size 0xFFFFFFFF") << wrapped << unsized;
    // Here the data size looks like an ordinary 4000, and only the RIFF size tells that the sizes
    // were not filled in.
    QTest::newRow("RIFF size 0xFFFFFFFF") << unsized << wrapped;
    QTest::newRow("both sizes 0xFFFFFFFF") << unsized << unsized;
}

void TestWaveFile::playsUnsizedDataToTheEnd() {
    QFETCH(quint32, riffSize);
    QFETCH(quint32, dataSize);

    // 4 GiB of silence, then 1000 frames of sound.
    constexpr int soundFrames = 1000;
    const QByteArray sound = tail(soundFrames);
    const QString path = files_.filePath(QString("%1.wav").arg(QTest::currentDataTag()));
    QVERIFY(riff::writeUnsizedWave(path, riffSize, dataSize, fourGiB, sound));

    WaveFile wave = WaveFile::open(QFile::encodeName(path).toStdString());
    QCOMPARE(wave.bytesPerFrame(), std::size_t{frameBytes});
    // 4294967296 / 4 + 1000 = 1073742824 frames, a length whose size in bytes no longer fits in 32
    // bits.
    const qint64 frames = fourGiB / frameBytes + soundFrames;
    QCOMPARE(wave.frames(), frames);

    // Twice what is left is asked for, so the read has to stop at the end of the file by itself
    // and return 1000, not 2000.
    const int asked = 2 * soundFrames;
    std::vector<char> buffer(static_cast<std::size_t>(asked * frameBytes));
    wave.seekToFrame(frames - soundFrames);
    QCOMPARE(wave.readFrames(buffer.data(), asked), std::size_t{soundFrames});
    QCOMPARE(QByteArray(buffer.data(), sound.size()), sound);
    // A read at the end returns 0 and leaves no error, so callers can tell the end from a failure.
    QCOMPARE(wave.readFrames(buffer.data(), asked), std::size_t{0});
    QVERIFY(wave.readError().empty());
}

// Block encodings fill their last block with the encoder's padding; the fact
// chunk's count ends the sound inside it, where the count can be one.
void TestWaveFile::stopsBeforeTheLastBlocksPadding_data() {
    QTest::addColumn<int>("subtype");
    QTest::addColumn<int>("channels");
    QTest::addColumn<quint32>("factFrames");
    // -1: every frame libsndfile decodes, padding and all.
    QTest::addColumn<qint64>("expected");

    constexpr quint32 written = blockSoundFrames;
    // The braces turn libsndfile's enum value into an int, the type of the column; streamed as it
    // is, it would not match.
    QTest::newRow("IMA ADPCM mono") << int{SF_FORMAT_IMA_ADPCM} << 1 << written << qint64{written};
    QTest::newRow("IMA ADPCM stereo")
        << int{SF_FORMAT_IMA_ADPCM} << 2 << written << qint64{written};
    QTest::newRow("MS ADPCM stereo") << int{SF_FORMAT_MS_ADPCM} << 2 << written << qint64{written};
    QTest::newRow("GSM 6.10") << int{SF_FORMAT_GSM610} << 1 << written << qint64{written};
    // libsndfile's own count of stereo IMA ADPCM is per channel, and would
    // drop a whole block.
    QTest::newRow("IMA ADPCM stereo, a count per channel")
        << int{SF_FORMAT_IMA_ADPCM} << 2 << written / 2 << qint64{-1};
    // 2200 frames are more than were written, so the count cannot mark an end inside the last
    // block and is ignored.
    QTest::newRow("MS ADPCM, a count past the sound")
        << int{SF_FORMAT_MS_ADPCM} << 2 << written * 2 << qint64{-1};
    // A count of zero is taken as no count and not as an empty sound: all the decoded frames are
    // expected.
    QTest::newRow("GSM 6.10, a count of nothing") << int{SF_FORMAT_GSM610} << 1 << 0u << qint64{-1};
}

void TestWaveFile::stopsBeforeTheLastBlocksPadding() {
    QFETCH(int, subtype);
    QFETCH(int, channels);
    QFETCH(quint32, factFrames);
    QFETCH(qint64, expected);

    const QString path = files_.filePath(QString("%1.wav").arg(QTest::currentDataTag()));
    const WavFixture fixture =
        WavFixture::write(path, {SF_FORMAT_WAV | subtype, 8000, channels, blockSoundFrames});
    QVERIFY2(fixture.ok(), qPrintable(fixture.error));
    // The count is changed after the fixture has written the file, so that the samples stay the
    // same and only the header differs between rows.
    QVERIFY(riff::setFactFrames(path, factFrames));

    // libsndfile's decoding, padding and all.
    SF_INFO info{};
    // The info was zeroed first because sf_open wants its format to be zero when reading. The
    // pointer closes the file on every way out of the test, including a failed check, and does not
    // call sf_close when the open failed.
    const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> decoder(
        sf_open(QFile::encodeName(path).constData(), SFM_READ, &info), sf_close);
    QVERIFY(decoder);
    std::vector<short> decoded(static_cast<std::size_t>(info.frames * channels));
    QCOMPARE(sf_readf_short(decoder.get(), decoded.data(), info.frames), info.frames);
    // Rows with -1 cannot know the padded length beforehand, as it depends on the encoding's block
    // size, so it is taken from the decoder.
    if (expected < 0)
        expected = info.frames;
    else
        QVERIFY2(info.frames > expected, "the file has no padding to drop");

    WaveFile wave = WaveFile::open(QFile::encodeName(path).toStdString());
    QCOMPARE(wave.frames(), expected);
    const auto frameShorts = static_cast<std::size_t>(channels);
    // Room for 100 frames more than the decoder gave: the last call still asks for 64 frames once
    // all have been read, and one that returned too many should fail a comparison, not overrun the
    // buffer.
    std::vector<short> read(decoded.size() + 100 * frameShorts);
    const auto readAll = [&] {
        std::size_t got = 0;
        // Short reads are added up until one returns 0. Each run fills the buffer from its
        // beginning again, so the comparisons below start at read.begin() even after a seek.
        while (const std::size_t n = wave.readFrames(read.data() + got * frameShorts, 64))
            got += n;
        return static_cast<qint64>(got);
    };
    QCOMPARE(readAll(), expected);
    // Both sides hold interleaved samples, so frames are multiplied by the channels to get the
    // range.
    QVERIFY(std::equal(read.begin(), read.begin() + expected * channels, decoded.begin()));
    // From the start again, and from just before the end.
    wave.seekToStart();
    QCOMPARE(readAll(), expected);
    // With 1100 frames expected this seeks to 1090 and must read 1090 to 1099 and then stop.
    // Running on into the padding would return more than 10.
    wave.seekToFrame(expected - 10);
    QCOMPARE(readAll(), qint64{10});
    QVERIFY(std::equal(read.begin(), read.begin() + 10 * channels,
                       decoded.begin() + (expected - 10) * channels));
    QVERIFY(wave.readError().empty());
}

// The speakers of each channel as the server is told them. Without a mask
// (or one naming no speaker), four channels are quad; other counts take the
// first speakers of the wave format's order.
void TestWaveFile::mapsChannelsToSpeakers_data() {
    QTest::addColumn<int>("channels");
    // -1: none.
    QTest::addColumn<qint64>("mask");
    QTest::addColumn<QStringList>("speakers");

    const qint64 none = -1;
    // The expected names are in the order of the channels in the file, so a right set of speakers
    // in a wrong order fails too.
    QTest::newRow("stereo") << 2 << none << QStringList{"front-left", "front-right"};
    QTest::newRow("3 channels") << 3 << none
                                << QStringList{"front-left", "front-right", "front-center"};
    const QStringList quad{"front-left", "front-right", "rear-left", "rear-right"};
    QTest::newRow("4 channels") << 4 << none << quad;
    // A mask of 0 is still written to the file, unlike -1, and has to lead to the same speakers.
    QTest::newRow("4 channels, a mask of no speaker") << 4 << qint64{0} << quad;
    // 0x33 sets bits 0, 1, 4 and 5: the front pair and the rear pair. The 0xf of the next row sets
    // bits 0 to 3, which puts the centre and the lfe in place of the rear pair.
    QTest::newRow("4 channels, a mask of quad") << 4 << qint64{0x33} << quad;
    QTest::newRow("4 channels, a mask of 3.1")
        << 4 << qint64{0xf} << QStringList{"front-left", "front-right", "front-center", "lfe"};
    // Five channels take the first five speakers in order, so the fourth is the lfe and the rear
    // right is left out.
    QTest::newRow("5 channels") << 5 << none
                                << QStringList{"front-left", "front-right", "front-center", "lfe",
                                               "rear-left"};
    QTest::newRow("6 channels") << 6 << none
                                << QStringList{"front-left", "front-right", "front-center",
                                               "lfe",        "rear-left",   "rear-right"};
}

void TestWaveFile::mapsChannelsToSpeakers() {
    QFETCH(int, channels);
    QFETCH(qint64, mask);
    QFETCH(QStringList, speakers);

    riff::Format format;
    format.channels = static_cast<std::uint16_t>(channels);
    // Without a mask the plain format is written, with no extension, because there is no field in
    // it to hold one.
    if (mask >= 0) {
        format.tag = riff::Format::extensible;
        format.extension =
            riff::extensibleExtension(16, static_cast<std::uint32_t>(mask),
                                      QByteArray::fromHex("0100000000001000800000aa00389b71"));
    }
    const QString path = files_.filePath(QString("%1.wav").arg(QTest::currentDataTag()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Ten frames of 16-bit samples. Their value does not matter here, as only the layout is looked
    // at.
    file.write(riff::waveForm(riff::formatChunk(format) +
                              riff::chunk("data", QByteArray(channels * 2 * 10, '\x11'))));
    // Closing writes out what QFile still buffers; WaveFile opens the path on its own and would
    // otherwise find a file cut short.
    file.close();

    QCOMPARE(speakersOf(path), speakers);
}

// AIFF and Ogg files keep their channels in their own orders, which name no
// speakers in the file; past what those orders cover, the wave format's.
void TestWaveFile::mapsOtherContainersChannelsToSpeakers_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QStringList>("speakers");

    const int aiff = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    const int vorbis = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    QTest::newRow("AIFF 3") << aiff << 3
                            << QStringList{"front-left", "front-right", "front-center"};
    QTest::newRow("AIFF 4") << aiff << 4
                            << QStringList{"front-left", "front-center", "front-right",
                                           "rear-center"};
    // Five channels differ from five in a wave file without a mask: both rear speakers are there
    // and the lfe is not.
    QTest::newRow("AIFF 5") << aiff << 5
                            << QStringList{"front-left", "front-right", "front-center", "rear-left",
                                           "rear-right"};
    QTest::newRow("AIFF 6") << aiff << 6
                            << QStringList{"front-left",  "front-left-of-center",  "front-center",
                                           "front-right", "front-right-of-center", "rear-center"};
    // Seven channels follow the wave format's order, with the lfe fourth and the front left of
    // centre last.
    QTest::newRow("AIFF 7") << aiff << 7 << QStringList{"front-left",          "front-right",
                                                        "front-center",        "lfe",
                                                        "rear-left",           "rear-right",
                                                        "front-left-of-center"};
    QTest::newRow("Vorbis 3") << vorbis << 3
                              << QStringList{"front-left", "front-center", "front-right"};
    // The centre comes second and the lfe last, where the wave format has them third and fourth.
    // Passed on unchanged, the right channel would sound from the centre.
    QTest::newRow("Vorbis 6") << vorbis << 6
                              << QStringList{"front-left", "front-center", "front-right",
                                             "rear-left",  "rear-right",   "lfe"};
    QTest::newRow("Vorbis 8") << vorbis << 8
                              << QStringList{"front-left", "front-center", "front-right",
                                             "side-left",  "side-right",   "rear-left",
                                             "rear-right", "lfe"};
}

void TestWaveFile::mapsOtherContainersChannelsToSpeakers() {
    QFETCH(int, format);
    QFETCH(int, channels);
    QFETCH(QStringList, speakers);

    // AIFF and Ogg files get the same extension, so the name gives no hint of the container.
    const QString path = files_.filePath(QString("%1.snd").arg(QTest::currentDataTag()));
    const WavFixture fixture = WavFixture::write(path, {format, 44100, channels, 4410});
    QVERIFY2(fixture.ok(), qPrintable(fixture.error));

    QCOMPARE(speakersOf(path), speakers);
}

// Read through, from frames further on and back (MPRIS seek), and again from the
// start (Rewind): each time exactly the frames the file holds there.
void TestWaveFile::readsAndSeeksEveryContainer_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QByteArray>("title");

    // Most rows need only a name and a format; the rate and the title are given where a row
    // depends on them.
    const auto row = [](const char* name, int format, int rate = 44100, QByteArray title = {}) {
        QTest::newRow(name) << format << rate << title;
    };
    row("W64 s24", SF_FORMAT_W64 | SF_FORMAT_PCM_24);
    row("AIFF s16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    row("AIFF-C IMA ADPCM", SF_FORMAT_AIFF | SF_FORMAT_IMA_ADPCM);
    row("CAF ALAC 20", SF_FORMAT_CAF | SF_FORMAT_ALAC_20);
    row("AU float", SF_FORMAT_AU | SF_FORMAT_FLOAT);
    row("FLAC s16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    row("FLAC s24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    row("Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    // Opus does not take 44100 Hz, so this row sets a rate that it supports.
    row("Ogg Opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000);
    row("MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
    row("MP3 with tags", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 22050, "A tagged tone");
}

void TestWaveFile::readsAndSeeksEveryContainer() {
    QFETCH(int, format);
    QFETCH(int, rate);
    QFETCH(QByteArray, title);

    constexpr int channels = 2;
    const QString path = files_.filePath(QString("%1.snd").arg(QTest::currentDataTag()));
    const WavFixture fixture = WavFixture::write(path, {format, rate, channels, 150000, {}, title});
    QVERIFY2(fixture.ok(), qPrintable(fixture.error));

    WaveFile sound = WaveFile::open(QFile::encodeName(path).toStdString());
    QCOMPARE(sound.bytesPerFrame(), std::size_t(fixture.frameBytes));
    // The length is compared with the fixture's count and not with the 150000 asked for.
    QCOMPARE(sound.frames(), fixture.frames);
    // Reads to the end in one call and compares with the rest of the fixture's bytes. It does not
    // seek: the frame only picks what to expect, so the caller has to have put the position there.
    const auto readFrom = [&](qint64 frame) {
        QByteArray read(fixture.played.size(), Qt::Uninitialized);
        const std::size_t got =
            sound.readFrames(read.data(), static_cast<std::size_t>(fixture.frames + 100));
        read.resize(static_cast<qsizetype>(got) * fixture.frameBytes);
        const QByteArray expected = fixture.played.mid(frame * fixture.frameBytes);
        // The check outside sees only true or false. The counts tell a wrong length from wrong
        // samples: if they are equal, the contents differ.
        if (read != expected)
            qWarning("from %lld: %lld frames, not %lld", frame, qint64(got),
                     qint64(expected.size() / fixture.frameBytes));
        return read == expected;
    };
    // No seek comes before this, so it also shows that a newly opened file starts at frame 0.
    QVERIFY(readFrom(0));
    // For 150000 frames these are 50007, 149000, 149999 and 1: a place inside the file, two near
    // its end, the second leaving a single frame, and one just after the start. Each read runs to
    // the end, so the next seek sets out from there.
    for (const qint64 frame : {qint64{fixture.frames / 3 + 7}, qint64{fixture.frames - 1000},
                               qint64{fixture.frames - 1}, qint64{1}}) {
        sound.seekToFrame(frame);
        QVERIFY2(readFrom(frame), qPrintable(QString("from frame %1").arg(frame)));
    }
    sound.seekToStart();
    QVERIFY(readFrom(0));
    QVERIFY(sound.readError().empty());
}

// This main makes an application object without a GUI, so the tests run where there is no display.
QTEST_GUILESS_MAIN(TestWaveFile)
#include "tst_wavefile.moc"
