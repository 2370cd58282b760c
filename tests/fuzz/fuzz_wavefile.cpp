// libFuzzer target for the wave device's open-and-read path, for every
// container it takes (wave files, AIFF, FLAC, MP3, Ogg and the others): each input is
// written to a file, opened with WaveFile::open as the player opens what it is
// given, and whatever is accepted is streamed the way the device streams it.
//
// Besides the sanitizers it checks what the device relies on: every refusal is
// an EMCIDeviceError with a text of its own (none of libsndfile's), an accepted file has a sample
// format and channel map the sound server takes, a read never hands out more
// than asked nor more than the file holds, a rewind plays the same samples
// again, and no file descriptor is left open.
//
// A broken promise aborts, so a saved reproducer fails loudly when replayed.
// While fuzzing with BRIMTONE_FUZZ_FINDINGS=DIR set it is saved to DIR instead
// and the run goes on, so that one known fault does not keep the fuzzer out of
// everything behind it; memory errors, leaks and hangs stop the run as ever.

#include "EMCIDeviceError.h"
#include "PulseFormat.h"
#include "WaveFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <pulse/channelmap.h>
#include <pulse/sample.h>
#include <sndfile.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The densest lossless encoding the device takes, GSM 6.10, packs 320 frames
// into 65 bytes; with one block of slack at the end nothing legitimate streams
// more. The lossy ones, decoded to float, pack more: a Vorbis packet of a byte
// may stand for 4096 frames, an Opus one for 5760.
constexpr std::size_t maxFramesPerByte = 8;
constexpr std::size_t maxFloatFramesPerByte = 5760;
constexpr std::size_t blockSlackFrames = 1 << 17;
// Bounds one input's work even if the bound above breaks.
constexpr std::size_t maxFramesPerInput = 1 << 20;

// The device asks for whatever the server has room for; these cover a single
// frame, odd counts that split codec blocks, and the usual buffer sizes.
constexpr std::array chunkFrames{std::size_t{1},    std::size_t{3},    std::size_t{64},
                                 std::size_t{441},  std::size_t{505},  std::size_t{1024},
                                 std::size_t{4096}, std::size_t{16384}};

[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "fuzz_wavefile: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

// A promise of WaveFile's that an input broke; `kind` names it in file names.
struct Breach {
    const char* kind;
    std::string text;
};

[[noreturn]] void breach(const char* kind, const std::string& text) {
    throw Breach{kind, text};
}

// Where BRIMTONE_FUZZ_FINDINGS points, keeps the first input of each kind of
// breach this process meets, named KIND-HASH.
class Findings {
public:
    Findings() {
        const char* folder = std::getenv("BRIMTONE_FUZZ_FINDINGS");
        if (folder && *folder)
            folder_ = folder;
    }

    void report(const Breach& found, const std::uint8_t* data, std::size_t size) {
        std::fprintf(stderr, "\n*** WaveFile broke its contract: %s\n", found.text.c_str());
        if (folder_.empty())
            std::abort();
        if (++seen_[found.kind] > keptPerKind)
            return;
        char name[32];
        std::snprintf(name, sizeof name, "-%016" PRIx64, hash(data, size));
        const std::string path = folder_ + "/" + found.kind + name;
        if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
            std::fwrite(data, 1, size, out);
            std::fclose(out);
            std::fprintf(stderr, "*** saved to %s\n", path.c_str());
        }
    }

private:
    static constexpr int keptPerKind = 1;

    static std::uint64_t hash(const std::uint8_t* data, std::size_t size) {
        std::uint64_t value = 14695981039346656037u;
        for (std::size_t i = 0; i < size; ++i)
            value = (value ^ data[i]) * 1099511628211u;
        return value;
    }

    std::string folder_;
    std::map<std::string, int> seen_;
};

// One file per process, rewritten for every input, in a private folder that is
// removed at exit.
class InputFile {
public:
    InputFile() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_wavefile.XXXXXX";
        if (!::mkdtemp(pattern.data()))
            fatal("cannot make the input folder");
        folder_ = pattern;
        path_ = folder_ + "/input.wav";
    }
    ~InputFile() {
        ::unlink(path_.c_str());
        ::rmdir(folder_.c_str());
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::string& write(const std::uint8_t* data, std::size_t size) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            fatal("cannot write the input file");
        for (std::size_t done = 0; done < size;) {
            const ssize_t wrote = ::write(fd, data + done, size - done);
            if (wrote <= 0)
                fatal("cannot write the input file");
            done += static_cast<std::size_t>(wrote);
        }
        ::close(fd);
        return path_;
    }

private:
    std::string folder_;
    std::string path_;
};

// open() hands out the lowest free descriptor, so this moves if one leaked.
int lowestFreeDescriptor() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return fd;
}

// libsndfile's own error texts, which mean nothing to a user.
const std::vector<std::string>& libsndfileTexts() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> found;
        const std::string undefined = sf_error_number(-1);
        for (int error = 1; error < 1000; ++error) {
            std::string text = sf_error_number(error);
            while (!text.empty() && text.back() == '.')
                text.pop_back();
            if (text != undefined && text.size() > 8)
                found.push_back(text);
        }
        return found;
    }();
    return texts;
}

void checkRefusal(const EMCIDeviceError& error) {
    const std::string text = error.what();
    if (text.empty())
        breach("refusal-without-reason", "refused without a reason");
    if (text.back() == '.' || text.back() == ' ')
        breach("refusal-text-ending", "the reason ends in a period or blank: " + text);
    for (const std::string& riddle : libsndfileTexts())
        if (text.find(riddle) != std::string::npos)
            breach("refusal-in-libsndfile-words", "the reason is libsndfile's: " + text);
}

void checkFormat(const WaveFile& wave) {
    const pa_sample_spec spec = toPulseSpec(wave.sampleFormat());
    const pa_channel_map map = toPulseMap(wave.channelLayout());
    if (!pa_sample_spec_valid(&spec))
        breach("bad-sample-format", "accepted a sample format the server refuses");
    if (!pa_channel_map_valid(&map) || !pa_channel_map_compatible(&map, &spec))
        breach("bad-channel-map", "accepted a channel map that does not fit the sample format");
}

// Streams like the device: chunk after chunk until a short read ends the sound;
// then rewinds and checks the first chunk comes again.
void stream(WaveFile& wave, std::size_t inputSize, std::size_t chunk) {
    const std::size_t frameBytes = wave.bytesPerFrame();
    std::vector<std::uint8_t> buffer(chunk * frameBytes);
    std::vector<std::uint8_t> first;
    std::size_t total = 0;
    for (bool more = true; more && total < maxFramesPerInput;) {
        const std::size_t got = wave.readFrames(buffer.data(), chunk);
        if (got > chunk)
            breach("read-more-than-asked", "read more frames than asked: " + std::to_string(got) +
                                               " of " + std::to_string(chunk));
        if (total == 0)
            first.assign(buffer.begin(),
                         buffer.begin() + static_cast<std::ptrdiff_t>(got * frameBytes));
        total += got;
        more = got == chunk;
    }
    if (wave.frames() >= 0 && total > static_cast<std::uint64_t>(wave.frames()))
        breach("more-than-announced",
               "streamed more frames than the file announced: " + std::to_string(total) + " > " +
                   std::to_string(wave.frames()));
    const bool decodedToFloat = wave.sampleFormat().encoding == SampleFormat::float32(false);
    if (total >
        inputSize * (decodedToFloat ? maxFloatFramesPerByte : maxFramesPerByte) + blockSlackFrames)
        breach("more-than-the-file-holds",
               "streamed more frames than the file can hold: " + std::to_string(total) +
                   " frames from " + std::to_string(inputSize) + " bytes");

    wave.seekToStart();
    const std::size_t again = wave.readFrames(buffer.data(), chunk);
    if (again * frameBytes != first.size() ||
        !std::equal(first.begin(), first.end(), buffer.begin()))
        breach("rewind-differs",
               "the sound after a rewind differs from the first play: " + std::to_string(again) +
                   " frames, first time " + std::to_string(first.size() / frameBytes));
}

// Opens and streams one input as the device would, checking its promises.
void exercise(const std::string& path, std::size_t size, std::size_t chunk) {
    const int freeBefore = lowestFreeDescriptor();
    try {
        WaveFile wave = WaveFile::open(path);
        checkFormat(wave);
        stream(wave, size, chunk);
    } catch (const EMCIDeviceError& error) {
        checkRefusal(error);
    }
    if (lowestFreeDescriptor() != freeBefore)
        breach("descriptor-left-open", "a file descriptor was left open");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static InputFile input;
    static Findings findings;
    const std::string& path = input.write(data, size);
    // The first bytes are mostly the same magic; the last ones vary.
    const std::size_t chunk = chunkFrames[size > 0 ? data[size - 1] % chunkFrames.size() : 0];
    try {
        exercise(path, size, chunk);
    } catch (const Breach& found) {
        findings.report(found, data, size);
    }
    return 0;
}
