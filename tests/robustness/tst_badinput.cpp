// Whatever a user hands the player, OpenAndPlay either plays the sound that
// is really there or says "Sound card busy!." with the device's reason, and
// the player goes on to play the next file.
#include "DeviceReasons.h"
#include "ExpectedTexts.h"
#include "HangGuard.h"
#include "RiffWriter.h"
#include "ScratchFolder.h"
#include "StripSuite.h"
#include "StripTestKit.h"
#include "SystemFileName.h"
#include "WavFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int rate = 44100;
constexpr int channels = 2;
constexpr int endTimeoutMs = 15000;
constexpr auto openLimit = std::chrono::seconds(60);

// A symbolic link at `path` to `target`, which need not exist; a case whose
// link cannot be made would test something else, so the test ends.
void makeLink(const char* target, const QString& path) {
    if (::symlink(target, QFile::encodeName(path).constData()) != 0)
        qFatal("cannot make the link %s: %s", qPrintable(path), std::strerror(errno));
}

// What a case makes of its folder and what the player must do with it.
struct BadInput {
    static BadInput playing(const QString& path, const QByteArray& played,
                            const QString& sinkFormat = "s16le") {
        BadInput input;
        input.path = path;
        input.played = played;
        input.sinkFormat = sinkFormat;
        return input;
    }
    static BadInput refused(const QString& path, DeviceReason reason, const QString& detail = {}) {
        BadInput input;
        input.path = path;
        input.refusal = reason;
        input.detail = detail;
        return input;
    }

    QString path;
    // The device takes the file: the bytes the sink receives, in its format.
    QByteArray played;
    QString sinkFormat = "s16le";
    // The device refuses the file: its reason, with the detail the reason names.
    std::optional<DeviceReason> refusal;
    QString detail;
    // Why this machine cannot make the case.
    QString skip;
};
using MakeInput = std::function<BadInput(const QString& folder)>;

// Sound that the sink keeps whole: no byte is 0 (the silence of s16) or 0x80
// (the silence of u8), so no frame of it is taken for silence.
QByteArray audibleBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 37 + 11) % 127 + 1);
    return bytes;
}

// A tenth of a second in the default format.
const QByteArray sound = audibleBytes(rate / 10 * channels * 2);

// The name may hold bytes that are not UTF-8, which QFile cannot open by name.
QString writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file;
    const int fd =
        ::open(fileNameToSystem(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) ||
        file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A wave file with a list chunk of almost 2 GiB before its samples, whose
// entries after the first few thousand are a hole in a sparse file. (libsndfile
// cannot step over a list of 2 GiB or more.)
QString writeSparseList(const QString& path, const QByteArray& format, const QByteArray& samples) {
    constexpr quint32 listSize = 0x7fffff00u;
    QByteArray entries = "INFO";
    for (int i = 0; i < 2000; ++i)
        entries += riff::chunk("zzzz", {});
    const QByteArray head = "RIFF" + riff::littleEndian32(0xffffffffu) + "WAVE" + format + "LIST" +
                            riff::littleEndian32(listSize) + entries;
    const QByteArray data = riff::chunk("data", samples);
    const qint64 dataAt = head.size() - entries.size() + qint64{listSize};
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(head) != head.size() || !file.seek(dataAt) ||
        file.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

MakeInput refused(const QString& name, const QByteArray& bytes, DeviceReason reason,
                  const QString& detail = {}) {
    return [=](const QString& folder) {
        return BadInput::refused(writeBytes(folder + "/" + name, bytes), reason, detail);
    };
}

MakeInput plays(const QString& name, const QByteArray& bytes, const QByteArray& played,
                const QString& sinkFormat = "s16le") {
    return [=](const QString& folder) {
        return BadInput::playing(writeBytes(folder + "/" + name, bytes), played, sinkFormat);
    };
}

QByteArray pcmWave(const QByteArray& data) {
    return riff::waveForm(riff::formatChunk({}) + riff::chunk("data", data));
}

// The default format with one thing changed.
QByteArray waveWithFormat(const std::function<void(riff::Format&)>& change) {
    riff::Format format;
    change(format);
    return riff::waveForm(riff::formatChunk(format) + riff::chunk("data", sound));
}

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// The samples libsndfile decodes of the file, as 16-bit or float ones.
QByteArray decoded(const QString& path, bool asFloat) {
    SF_INFO info{};
    const std::unique_ptr<SNDFILE, SndfileCloser> file(
        sf_open(QFile::encodeName(path).constData(), SFM_READ, &info));
    if (!file)
        return {};
    const auto samples = static_cast<qsizetype>(info.frames * info.channels);
    QByteArray bytes(samples * (asFloat ? 4 : 2), Qt::Uninitialized);
    const sf_count_t got =
        asFloat ? sf_readf_float(file.get(), reinterpret_cast<float*>(bytes.data()), info.frames)
                : sf_readf_short(file.get(), reinterpret_cast<short*>(bytes.data()), info.frames);
    bytes.resize(got * info.channels * (asFloat ? 4 : 2));
    return bytes;
}

// Made by sox, another writer than the one the device reads with; the sink
// of 16-bit samples gets them as libsndfile decodes them.
MakeInput soxTone(const QString& name) {
    return [=](const QString& folder) {
        BadInput input = BadInput::playing(folder + "/" + name, {});
        QProcess sox;
        sox.start("sox", {"-n", "-r", QString::number(rate), "-c", QString::number(channels), "-b",
                          "16", input.path, "synth", "0.2", "sine", "440"});
        if (!sox.waitForFinished(30000) || sox.exitStatus() != QProcess::NormalExit ||
            sox.exitCode() != 0)
            input.skip = "sox cannot write " + name + ": " + sox.errorString();
        input.played = decoded(input.path, false);
        return input;
    };
}

// Encoded by libsndfile's own MP3 writer (LAME), which Debian builds in; sox
// writes no MP3 without a package of its own.
MakeInput mp3Tone() {
    return [](const QString& folder) {
        BadInput input = BadInput::playing(folder + "/tone.mp3", {}, "float32le");
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
        std::unique_ptr<SNDFILE, SndfileCloser> file(
            sf_format_check(&info)
                ? sf_open(QFile::encodeName(input.path).constData(), SFM_WRITE, &info)
                : nullptr);
        if (!file) {
            input.skip = "this libsndfile writes no MP3";
            return input;
        }
        const sf_count_t frames = rate / 5;
        std::vector<short> samples(static_cast<std::size_t>(frames * channels));
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<short>((i % 200) * 100 - 10000);
        if (sf_writef_short(file.get(), samples.data(), frames) != frames)
            input.skip = "libsndfile cannot encode MP3 here";
        file.reset();
        input.played = decoded(input.path, true);
        return input;
    };
}

MakeInput notAFile(DeviceReason reason, std::function<QString(const QString&)> make,
                   const QString& detail = {}) {
    return [=](const QString& folder) { return BadInput::refused(make(folder), reason, detail); };
}

// An unknown sub-format GUID; the known ones end in 00 00 10 00 80 00 00 aa 00 38 9b 71.
const QByteArray unknownGuid = QByteArray::fromHex("0123456789abcdeffedcba9876543210");

QByteArray bigEndian(std::uint32_t value, int bytes) {
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>(value >> (8 * i));
    return out;
}

QByteArray aiffChunk(const char* id, const QByteArray& body) {
    return id + bigEndian(static_cast<std::uint32_t>(body.size()), 4) + body +
           (body.size() % 2 ? QByteArray(1, '\0') : QByteArray());
}

// An AIFF file of the default channels and rate, `bits` to a sample, with
// `before` ahead of its sound chunk.
QByteArray aiffForm(int bits, const QByteArray& samples, const QByteArray& before = {}) {
    const int frameBytes = channels * ((bits + 7) / 8);
    // 44100 as an 80-bit extended float.
    const QByteArray rate44100 = QByteArray::fromHex("400eac44000000000000");
    const QByteArray common =
        bigEndian(channels, 2) +
        bigEndian(static_cast<std::uint32_t>(samples.size() / frameBytes), 4) +
        bigEndian(static_cast<std::uint32_t>(bits), 2) + rate44100;
    const QByteArray body = "AIFF" + aiffChunk("COMM", common) + before +
                            aiffChunk("SSND", QByteArray(8, '\0') + samples);
    return "FORM" + bigEndian(static_cast<std::uint32_t>(body.size()), 4) + body;
}

// The default sound as an AIFF file stores it: big-endian.
QByteArray swappedPairs(const QByteArray& samples) {
    QByteArray out = samples;
    for (qsizetype at = 0; at + 1 < out.size(); at += 2)
        std::swap(out[at], out[at + 1]);
    return out;
}

} // namespace

Q_DECLARE_METATYPE(MakeInput)

class TestBadInput : public StripSuite {
    Q_OBJECT

public:
    using StripSuite::StripSuite;

private slots:
    void initTestCase();
    void cleanup();
    void playsWhatIsThereOrRefuses_data();
    void playsWhatIsThereOrRefuses();

private:
    // Runs OpenAndPlay as a handler does; the text of any other exception
    // that came out of it, empty when none did.
    QString openAndPlay(const QString& path);
    // Plays the good file of that format to its end; empty when every byte came through.
    QString playsGoodFile(SinkCapture& capture, const QString& format);

    ScratchFolder files_;
    QString startFolder_;
    int cases_ = 0;
    std::map<QString, WavFixture> goodFiles_;
};

void TestBadInput::initTestCase() {
    QVERIFY2(server_.isRunning(), qPrintable(server_.error()));
    QVERIFY(files_.isValid());
    startFolder_ = QDir::currentPath();
    const std::pair<const char*, int> formats[] = {
        {"s16le", SF_FORMAT_PCM_16}, {"u8", SF_FORMAT_PCM_U8}, {"float32le", SF_FORMAT_FLOAT}};
    for (const auto& [name, encoding] : formats) {
        const WavFixture good = WavFixture::write(files_.filePath(QString("good-%1.wav").arg(name)),
                                                  {SF_FORMAT_WAV | encoding, rate, channels, 4410});
        QVERIFY2(good.ok(), qPrintable(good.error));
        goodFiles_.emplace(name, good);
    }
}

void TestBadInput::cleanup() {
    StripSuite::cleanup();
    QDir::setCurrent(startFolder_);
}

QString TestBadInput::openAndPlay(const QString& path) {
    const HangGuard guard("OpenAndPlay(\"" + path.toUtf8() + "\")", openLimit);
    try {
        OpenAndPlay(path);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

QString TestBadInput::playsGoodFile(SinkCapture& capture, const QString& format) {
    const QString path = files_.filePath(QString("good-%1.wav").arg(format));
    const WavFixture& good = goodFiles_.at(format);
    capture.clear();
    const QString escaped = openAndPlay(path);
    if (!escaped.isEmpty())
        return "OpenAndPlay threw " + escaped;
    if (lookOf(*form()) != "playing")
        return "the good file gives the look " + lookOf(*form());
    // The open itself may notify (the notify setting left on by the last
    // play), so the end is the ready look, not any notification.
    if (!QTest::qWaitFor([&] { return lookOf(*form()) == "ready"; }, endTimeoutMs))
        return "the good file did not end";
    if (!capture.flush())
        return "the capture did not flush";
    if (capture.soundBytes() != capture.withoutSilence(good.played))
        return QString("the good file came through as %1 bytes, not %2")
            .arg(capture.soundBytes().size())
            .arg(capture.withoutSilence(good.played).size());
    return {};
}

void TestBadInput::playsWhatIsThereOrRefuses_data() {
    using riff::chunk;
    using riff::Format;
    using riff::formatChunk;
    using riff::waveForm;
    QTest::addColumn<MakeInput>("make");

    const QByteArray format = formatChunk({});
    const QByteArray wave = pcmWave(sound);
    using enum DeviceReason;
    const auto row = [](const char* name, const MakeInput& make) { QTest::newRow(name) << make; };

    row("empty file", refused("empty.wav", {}, Empty));
    row("RIFF header cut short", refused("cut.wav", wave.left(6), NotSound));
    row("cut inside the fmt chunk", refused("cut.wav", wave.left(20), EndsInHeader));
    row("RIFF size larger than the file",
        plays("large.wav", waveForm(format + chunk("data", sound), 1000000), sound));
    // The form claims to end before its data chunk.
    row("RIFF size smaller than the file",
        plays("small.wav",
              waveForm(format + chunk("data", sound), static_cast<quint32>(4 + format.size())),
              sound));
    // Half-downloaded: the data chunk claims twice what the file holds, and
    // the file ends inside a frame.
    row("data chunk past the end of the file",
        plays("half.wav",
              waveForm(format + chunk("data", sound, static_cast<quint32>(2 * sound.size()))) +
                  "odd",
              sound));
    row("4 GB data size in a small file",
        plays("huge.wav", waveForm(format + chunk("data", sound, 0xffffffffu)), sound));
    row("4 GB RIFF size in a small file",
        plays("hugeform.wav", waveForm(format + chunk("data", sound), 0xffffffffu), sound));
    row("no fmt chunk", refused("nofmt.wav", waveForm(chunk("data", sound)), NoFormat));
    row("no data chunk",
        refused("nodata.wav", waveForm(format + chunk("LIST", "INFO" + chunk("INAM", "Tone"))),
                NoData));
    row("fmt after data",
        refused("late.wav", waveForm(chunk("data", sound) + format), FormatAfterData));
    row("fmt chunk too short",
        refused("shortfmt.wav", waveForm(chunk("fmt ", format.mid(8, 14)) + chunk("data", sound)),
                ShortFormat));
    row("zero channels",
        refused("ch0.wav", waveWithFormat([](auto& f) { f.channels = 0; }), NoChannels));
    row("65535 channels",
        refused("ch65535.wav", waveWithFormat([](auto& f) { f.channels = 65535; }), TooManyChannels,
                "65535"));
    row("sample rate 0",
        refused("rate0.wav", waveWithFormat([](auto& f) { f.rate = 0; }), BadRate, "0"));
    row("sample rate 4 GHz",
        refused("rate4g.wav", waveWithFormat([](auto& f) { f.rate = 0xee6b2800; }), BadRate,
                "4000000000"));
    row("0 bits per sample",
        refused("bits0.wav", waveWithFormat([](auto& f) { f.bitsPerSample = 0; }), NoSampleSize));
    row("36 bits per sample",
        refused("bits36.wav", waveWithFormat([](auto& f) { f.bitsPerSample = 36; }), SampleSize,
                "36"));
    for (const int bits : {8, 16}) {
        const QByteArray bytes = waveWithFormat([bits](auto& f) {
            f.tag = 3;
            f.bitsPerSample = static_cast<std::uint16_t>(bits);
        });
        row(qPrintable(QString("float of %1 bits").arg(bits)),
            refused("float.wav", bytes, FloatSampleSize, QString::number(bits)));
    }
    // What libsndfile refuses of a header, named where the header shows it.
    row("a RIFF header among the chunks",
        refused("nested.wav",
                waveForm(format + chunk("RIFF", "WAVE" + format + chunk("data", sound)) +
                         chunk("data", sound)),
                NestedHeader));
    row("two data chunks",
        refused("twodata.wav", waveForm(format + chunk("data", sound) + chunk("data", sound)),
                SecondData));
    row("extensible without its extension",
        refused("shortext.wav", waveWithFormat([](auto& f) { f.tag = Format::extensible; }),
                ShortFormat));
    // IMA ADPCM of one channel in blocks of 256 bytes, changed as told.
    const auto imaAdpcm = [](const std::function<void(riff::Format&)>& change) {
        return waveWithFormat([=](auto& f) {
            f.tag = 0x11;
            f.channels = 1;
            f.bitsPerSample = 4;
            f.blockAlign = 256;
            f.extension = riff::littleEndian16(505);
            change(f);
        });
    };
    row("IMA ADPCM without its samples per block",
        refused("ima.wav", imaAdpcm([](auto& f) { f.extension.reset(); }), ShortFormat));
    row("IMA ADPCM in 3 channels", refused("ima.wav", imaAdpcm([](auto& f) {
                                               f.channels = 3;
                                               f.blockAlign = 768;
                                           }),
                                           EncodingChannels, "3 channels of IMA ADPCM"));
    row("IMA ADPCM of 8-bit samples",
        refused("ima.wav", imaAdpcm([](auto& f) { f.bitsPerSample = 8; }), BlockSampleSize, "8"));
    row("IMA ADPCM with too few samples per block",
        refused("ima.wav", imaAdpcm([](auto& f) { f.extension = riff::littleEndian16(300); }),
                BlockLayout, "blocks of 256 bytes with 300 samples, where IMA ADPCM has 505"));
    row("GSM 6.10 in blocks of 64 bytes",
        refused("gsm.wav", waveWithFormat([](auto& f) {
                    f.tag = 0x31;
                    f.channels = 1;
                    f.bitsPerSample = 0;
                    f.blockAlign = 64;
                    f.extension = riff::littleEndian16(320);
                }),
                BlockLayout,
                "blocks of 64 bytes with 320 samples, where GSM 6.10 has no such blocks"));
    row("MPEG Layer III in a wave file",
        refused("mp3.wav", waveWithFormat([](auto& f) { f.tag = 0x55; }), UnknownEncoding,
                "format 0x0055"));
    // Rounded up to whole bytes: the data plays as 8-bit samples.
    row("7 bits per sample",
        plays("bits7.wav", waveWithFormat([](auto& f) { f.bitsPerSample = 7; }), sound, "u8"));
    // Worked out from the channels and the sample size instead.
    row("block align 0",
        plays("align0.wav", waveWithFormat([](auto& f) { f.blockAlign = 0; }), sound));
    row("samples in 5-byte containers",
        refused("wide.wav", waveWithFormat([](auto& f) { f.blockAlign = 10; }), ContainerTooWide,
                "5"));
    row("extensible with an unknown sub-format",
        refused("extensible.wav", waveWithFormat([](auto& f) {
                    f.tag = Format::extensible;
                    f.extension = riff::extensibleExtension(16, 3, unknownGuid);
                }),
                UnknownSubFormat));
    // libsndfile steps over the pad byte that is not there, into the data.
    row("odd-sized chunk without its pad byte",
        refused("unpadded.wav",
                waveForm(format +
                         chunk("LIST", "INFO" + chunk("INAM", "Ton", {}, riff::Pad::No), {},
                               riff::Pad::No) +
                         chunk("data", sound)),
                ListOverrun));
    // An entry of a list whose size wraps around sends libsndfile's list
    // parser back to where it was, for ever.
    row("list entry size wraps around",
        refused("wraps.wav",
                waveForm(format + chunk("LIST", "INFO" + chunk("ZZZZ", {}, 0xfffffff8u)) +
                         chunk("data", sound)),
                ListOverrun));
    // libsndfile leaves a list at an entry named "data" and reads what follows
    // it as top-level chunks: here a second list, whose entry wraps around.
    row("data entry in a list, then a list whose entry wraps", [](const QString& folder) {
        QFile found(
            QFINDTESTDATA("../fuzz/crashes/hang-libsndfile-list-data-entry-then-nested-list.wav"));
        const QByteArray bytes = found.open(QIODevice::ReadOnly) ? found.readAll() : QByteArray();
        return BadInput::refused(writeBytes(folder + "/nested.wav", bytes), ListOverrun);
    });
    // Nothing loops here, but libsndfile would read its header for longer
    // than the device lets it.
    row("6000 empty chunks before the samples", [=](const QString& folder) {
        QByteArray junk;
        for (int i = 0; i < 6000; ++i)
            junk += chunk("JUNK", {});
        return BadInput::refused(
            writeBytes(folder + "/junk.wav", waveForm(format + junk + chunk("data", sound))),
            HeaderDoesNotEnd);
    });
    // A sparse file: the list's entries are all zero bytes, which libsndfile
    // takes for the end of the list.
    row("2 GiB list of empty entries", [=](const QString& folder) {
        return BadInput::playing(writeSparseList(folder + "/sparselist.wav", format, sound), sound);
    });
    row("MP3", mp3Tone());
    row("text named .wav", refused("text.wav", "Just some text, no sound at all.\n", NotSound));
    row("AIFF", soxTone("tone.aiff"));
    row("FLAC", soxTone("tone.flac"));
    row("AIFF written here", plays("here.aiff", aiffForm(16, swappedPairs(sound)), sound));
    // What other containers hold that is no sound, or that libsndfile cannot read.
    row("text named .flac", refused("text.flac", "Just some text, no sound at all.\n", NotSound));
    row("MIDI file",
        refused("song.mid", "MThd" + bigEndian(6, 4) + QByteArray::fromHex("000100010060"),
                HoldsNoSound, "a MIDI file"));
    row("MIDI in a RIFF form", refused("song.rmi", "RIFF" + riff::littleEndian32(4) + "RMID",
                                       HoldsNoSound, "a MIDI file"));
    row("AIFF of 40-bit samples", refused("wide.aiff", aiffForm(40, sound), ContainerCannotPlay,
                                          "an AIFF file with 40-bit samples"));
    row("AIFF cut inside its header",
        refused("cut.aiff", aiffForm(16, sound).left(30), ContainerDamaged, "an AIFF file"));
    row("FLAC cut inside its header",
        refused("cut.flac", QByteArray("fLaC\0\0\0\x22") + QByteArray(10, '\x01'), ContainerDamaged,
                "a FLAC file"));
    row("Ogg page of no known codec",
        refused("odd.ogg", "OggS" + QByteArray(60, '\0'), ContainerDamaged, "an Ogg file"));
    // Nothing loops here, but libsndfile would read the header for longer
    // than the device lets it.
    row("AIFF with 9000 empty chunks before its sound", [=](const QString& folder) {
        QByteArray junk;
        for (int i = 0; i < 9000; ++i)
            junk += aiffChunk("APPL", {});
        return BadInput::refused(writeBytes(folder + "/junk.aiff", aiffForm(16, sound, junk)),
                                 ContainerHeaderTooLong, "an AIFF file");
    });
    row("directory", notAFile(NotRegularFile, [](const QString& folder) {
            QDir(folder).mkdir("folder.wav");
            return folder + "/folder.wav";
        }));
    row("FIFO", notAFile(NotRegularFile, [](const QString& folder) {
            const QString path = folder + "/fifo.wav";
            ::mkfifo(QFile::encodeName(path).constData(), 0600);
            return path;
        }));
    row("/dev/zero", notAFile(NotRegularFile, [](const QString&) { return "/dev/zero"; }));
    row("dangling symbolic link", notAFile(DoesNotExist, [](const QString& folder) {
            const QString path = folder + "/dangling.wav";
            makeLink("gone.wav", path);
            return path;
        }));
    row("symbolic link loop", notAFile(
                                  CannotOpen,
                                  [](const QString& folder) {
                                      const QString path = folder + "/loop.wav";
                                      makeLink("loop2.wav", path);
                                      makeLink("loop.wav", folder + "/loop2.wav");
                                      return path;
                                  },
                                  "Too many levels of symbolic links"));
    row("name with blanks", plays("a name  with   blanks .wav", wave, sound));
    row("name with quotes", plays("\"double\" and 'single' quotes.wav", wave, sound));
    // Given as it stands, relative to the current folder, the way a command
    // line would hand it over.
    row("name with a leading dash", [=](const QString& folder) {
        writeBytes(folder + "/-leading dash.wav", wave);
        return BadInput::playing("-leading dash.wav", sound);
    });
    row("name with non-ASCII letters",
        plays(QString::fromUtf8("Äänite — Öljyä ja ñandú, 音.wav"), wave, sound));
    // Written by a system whose names were Latin-1: not UTF-8.
    const QByteArray latin1 = "caf\xe9 \xe0 la cr\xe8me.wav";
    row("name in Latin-1", plays(fileNameFromSystem(latin1), wave, sound));
    row("name in Latin-1 as Qt's own file dialog reads it", [=](const QString& folder) {
        writeBytes(folder + "/" + fileNameFromSystem(latin1), wave);
        return BadInput::playing(folder + "/" + QFile::decodeName(latin1), sound);
    });
    row("name in Latin-1 that does not exist", notAFile(DoesNotExist, [=](const QString& folder) {
            return folder + "/" + fileNameFromSystem("gone " + latin1);
        }));
}

void TestBadInput::playsWhatIsThereOrRefuses() {
    QFETCH(MakeInput, make);
    const QString folder = files_.filePath(QString("case%1").arg(++cases_));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir::setCurrent(folder));
    const BadInput input = make(folder);
    if (!input.skip.isEmpty())
        QSKIP(qPrintable(input.skip));

    SinkCapture capture(server_, input.sinkFormat, rate, channels);
    QVERIFY2(capture.isReady(), qPrintable(capture.error()));
    // The start-up prompt given up: no file open, Play and Stop disabled.
    QVERIFY(fixture_.start({}));
    QCOMPARE(lookOf(*form()), "idle");
    const qsizetype before = prompter_.log().size();

    QCOMPARE(openAndPlay(input.path), QString());
    if (!input.refusal) {
        QCOMPARE(prompter_.log().mid(before), QStringList());
        QVERIFY(FileOpened);
        QCOMPARE(lookOf(*form()), "playing");
        QTRY_COMPARE_WITH_TIMEOUT(lookOf(*form()), "ready", endTimeoutMs);
        QCOMPARE(fixture_.successfulEnds(), 1);
        QCOMPARE(modeName(form()->MediaPlayer1->Mode()), "stopped");
        QVERIFY(FileOpened);
        QVERIFY(capture.flush());
        const QByteArray expected = capture.withoutSilence(input.played);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(capture.soundBytes().size(), expected.size());
        QVERIFY(capture.soundBytes() == expected);
    } else {
        QCOMPARE(prompter_.log().mid(before), QStringList{busyLine});
        const DisplayName name(fileNameToSystem(input.path).toStdString());
        QCOMPARE(
            prompter_.messages().back().detail,
            QString::fromStdString(deviceReason(*input.refusal, name, input.detail.toStdString())));
        QCOMPARE(lookOf(*form()), "ready");
        QVERIFY(!FileOpened);
        QVERIFY(!form()->MediaPlayer1->isOpen());
        QVERIFY(capture.flush());
        QCOMPARE(capture.soundBytes().size(), 0);
    }

    // The player goes on: the next file plays, every byte of it.
    const QString next = playsGoodFile(capture, input.sinkFormat);
    QVERIFY2(next.isEmpty(), qPrintable(next));
    QCOMPARE(prompter_.log().mid(before).size(), input.refusal ? 1 : 0);
    QVERIFY(FileOpened);
}

BRIMTONE_STRIP_TEST_MAIN(TestBadInput)

#include "tst_badinput.moc"
