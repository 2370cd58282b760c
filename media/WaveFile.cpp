#include "WaveFile.h"

#include "DeviceReasons.h"
#include "EMCIDeviceError.h"
#include "RiffLayout.h"
#include "SoundContainers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

[[noreturn]] void refuse(DeviceReason reason, const DisplayName& name,
                         const std::string& detail = {}) {
    throw EMCIDeviceError(deviceReason(reason, name, detail));
}

// Opens without following the name twice, so what is checked is what is read;
// O_NONBLOCK keeps a FIFO from blocking here, and fstat then refuses it.
UniqueFd openRegularFile(const std::string& path, const DisplayName& name, std::int64_t& size) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            refuse(DeviceReason::DoesNotExist, name);
        refuse(DeviceReason::CannotOpen, name, std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        refuse(DeviceReason::NotRegularFile, name);
    if (st.st_size == 0)
        refuse(DeviceReason::Empty, name);
    size = st.st_size;
    return fd;
}

} // namespace

// The open file as libsndfile reads it, through I/O callbacks of ours. While
// libsndfile reads the header they keep to a budget of calls and bytes, past
// which every call fails, so that a parser loop over a damaged header ends in
// a refusal within milliseconds instead of spinning. The samples are read
// without a budget. Small reads are served from a block read ahead.
class WaveSource {
public:
    WaveSource(UniqueFd fd, std::int64_t size)
        : fd_(std::move(fd))
        , size_(size) {}

    // Opens libsndfile on the file from its start, under the header budget.
    SNDFILE* openSndfile(SF_INFO& info) {
        position_ = 0;
        used_ = {};
        exhausted_ = false;
        limited_ = true;
        SNDFILE* file = sf_open_virtual(&callbacks, SFM_READ, &info, this);
        limited_ = false;
        return file;
    }

    // True when the last header read went over its budget.
    bool exhausted() const { return exhausted_; }
    std::int64_t position() const { return position_; }
    std::int64_t size() const { return size_; }
    // The errno of the last read that failed, 0 when none did.
    int error() const { return error_; }

    // Reads up to `count` bytes at `at`; fewer at the end of the file or on
    // an error. A read that fails may span bytes that can still be read, as
    // when a medium fails further on: those are read in pages, up to the
    // first page that fails.
    std::size_t readAt(std::int64_t at, void* dst, std::size_t count) {
        auto* bytes = static_cast<unsigned char*>(dst);
        std::size_t got = 0;
        std::size_t piece = count;
        while (got < count) {
            const std::size_t wanted = std::min(piece, count - got);
            const ssize_t n =
                ::pread(fd_.get(), bytes + got, wanted, at + static_cast<std::int64_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && piece > pageBytes) {
                piece = pageBytes;
                continue;
            }
            if (n < 0)
                error_ = errno;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    }

    int descriptor() const { return fd_.get(); }

private:
    // Enough for any real header: a few dozen chunks and list entries, each a
    // handful of calls; libsndfile's guess at the format of 24-bit samples in
    // 4 bytes reads a few MiB.
    static constexpr long callsAllowed = 1 << 13;
    static constexpr std::int64_t bytesAllowed = std::int64_t{16} << 20;
    static constexpr std::size_t blockBytes = 1 << 14;
    static constexpr std::size_t pageBytes = 1 << 12;

    struct Used {
        long reads = 0;
        long seeks = 0;
        long tells = 0;
        std::int64_t bytes = 0;
    };

    // Counts one call; false once the header has used up its budget.
    bool spend(long& calls, std::int64_t bytes = 0) {
        if (!limited_)
            return true;
        used_.bytes += bytes;
        if (++calls > callsAllowed || used_.bytes > bytesAllowed)
            exhausted_ = true;
        return !exhausted_;
    }

    sf_count_t read(void* dst, sf_count_t count) {
        if (count <= 0 || !spend(used_.reads, count))
            return 0;
        const auto wanted = static_cast<std::size_t>(count);
        std::size_t got = 0;
        if (wanted >= blockBytes) {
            got = readAt(position_, dst, wanted);
        } else {
            const bool cached =
                position_ >= blockStart_ &&
                position_ + count <= blockStart_ + static_cast<sf_count_t>(block_.size());
            if (!cached) {
                block_.resize(blockBytes);
                block_.resize(readAt(position_, block_.data(), blockBytes));
                blockStart_ = position_;
            }
            const auto offset = static_cast<std::size_t>(position_ - blockStart_);
            got = std::min(wanted, block_.size() - std::min(offset, block_.size()));
            std::memcpy(dst, block_.data() + offset, got);
        }
        position_ += static_cast<sf_count_t>(got);
        return static_cast<sf_count_t>(got);
    }

    sf_count_t seek(sf_count_t offset, int whence) {
        if (!spend(used_.seeks))
            return -1;
        const sf_count_t base = whence == SEEK_CUR ? position_ : whence == SEEK_END ? size_ : 0;
        if (offset > 0 && base > INT64_MAX - offset)
            return -1;
        const sf_count_t target = base + offset;
        if (target < 0)
            return -1;
        position_ = target;
        return position_;
    }

    // Past its budget the header reader is told it is at the end of the file,
    // where its loops stop.
    sf_count_t tell() { return spend(used_.tells) ? position_ : size_; }

    static SF_VIRTUAL_IO callbacks;

    UniqueFd fd_;
    std::int64_t size_;
    std::int64_t position_ = 0;
    bool limited_ = false;
    bool exhausted_ = false;
    Used used_;
    std::vector<unsigned char> block_;
    std::int64_t blockStart_ = 0;
    int error_ = 0;
};

SF_VIRTUAL_IO WaveSource::callbacks{
    [](void* self) -> sf_count_t { return static_cast<WaveSource*>(self)->size_; },
    [](sf_count_t offset, int whence, void* self) {
        return static_cast<WaveSource*>(self)->seek(offset, whence);
    },
    [](void* dst, sf_count_t count, void* self) {
        return static_cast<WaveSource*>(self)->read(dst, count);
    },
    nullptr,
    [](void* self) { return static_cast<WaveSource*>(self)->tell(); },
};

namespace {

bool isWaveContainer(int format) {
    return std::ranges::find(SoundFormats::containers, format & SF_FORMAT_TYPEMASK) !=
           std::end(SoundFormats::containers);
}

using SampleEncoding = SampleFormat::Encoding;

struct Encoding {
    int subtype;
    SampleEncoding native;
    SampleEncoding swapped;
};

// Encodings that the sound server takes exactly as the file stores them.
constexpr std::array rawEncodings{
    Encoding{SF_FORMAT_PCM_U8, SampleEncoding::U8, SampleEncoding::U8},
    Encoding{SF_FORMAT_PCM_16, SampleFormat::s16(false), SampleFormat::s16(true)},
    Encoding{SF_FORMAT_PCM_24, SampleFormat::s24(false), SampleFormat::s24(true)},
    Encoding{SF_FORMAT_PCM_32, SampleFormat::s32(false), SampleFormat::s32(true)},
    Encoding{SF_FORMAT_FLOAT, SampleFormat::float32(false), SampleFormat::float32(true)},
    Encoding{SF_FORMAT_ALAW, SampleEncoding::ALaw, SampleEncoding::ALaw},
    Encoding{SF_FORMAT_ULAW, SampleEncoding::MuLaw, SampleEncoding::MuLaw},
};

constexpr std::array shortDecodedEncodings{SF_FORMAT_IMA_ADPCM, SF_FORMAT_MS_ADPCM,
                                           SF_FORMAT_GSM610};

// The format tags of the encodings above, and the extensible format's.
constexpr std::uint16_t pcmTag = 0x0001;
constexpr std::uint16_t floatTag = 0x0003;
constexpr std::uint16_t extensibleTag = 0xfffe;
constexpr std::array playableTags{pcmTag,
                                  std::uint16_t{0x0002},
                                  floatTag,
                                  std::uint16_t{6},
                                  std::uint16_t{7},
                                  std::uint16_t{0x0011},
                                  std::uint16_t{0x0031},
                                  extensibleTag};

// Integer samples in containers of this many bytes, as the file stores them.
SampleEncoding containerFormat(std::size_t bytes, bool swapped) {
    switch (bytes) {
    case 2:
        return SampleFormat::s16(swapped);
    case 3:
        return SampleFormat::s24(swapped);
    default:
        return SampleFormat::s32(swapped);
    }
}

// The speakers of the wave format in the order of its channel mask bits. A
// file without a mask fills the first of them; libpulse knows this order only
// for some channel counts and numbers the rest as auxiliary channels.
constexpr std::array waveSpeakerOrder{
    PA_CHANNEL_POSITION_FRONT_LEFT,
    PA_CHANNEL_POSITION_FRONT_RIGHT,
    PA_CHANNEL_POSITION_FRONT_CENTER,
    PA_CHANNEL_POSITION_LFE,
    PA_CHANNEL_POSITION_REAR_LEFT,
    PA_CHANNEL_POSITION_REAR_RIGHT,
    PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER,
    PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER,
    PA_CHANNEL_POSITION_REAR_CENTER,
    PA_CHANNEL_POSITION_SIDE_LEFT,
    PA_CHANNEL_POSITION_SIDE_RIGHT,
    PA_CHANNEL_POSITION_TOP_CENTER,
    PA_CHANNEL_POSITION_TOP_FRONT_LEFT,
    PA_CHANNEL_POSITION_TOP_FRONT_CENTER,
    PA_CHANNEL_POSITION_TOP_FRONT_RIGHT,
    PA_CHANNEL_POSITION_TOP_REAR_LEFT,
    PA_CHANNEL_POSITION_TOP_REAR_CENTER,
    PA_CHANNEL_POSITION_TOP_REAR_RIGHT,
};

constexpr std::uint32_t definedSpeakers = (1u << waveSpeakerOrder.size()) - 1;
// Front left and right, rear left and right: what four channels are when no
// mask names them, as quad recordings are made.
constexpr std::uint32_t quadSpeakers = 0x33;

// The speakers the channel mask names, in its bit order; then, for channels
// it does not name (a mask naming too few speakers, or reserved bits only),
// the first speakers of the wave format's order that it left free; past
// those, auxiliary channels. A single channel is mono whatever its mask.
pa_channel_map channelMapOf(std::optional<std::uint32_t> mask, int channels) {
    pa_channel_map map{};
    map.channels = static_cast<std::uint8_t>(channels);
    if (channels == 1) {
        map.map[0] = PA_CHANNEL_POSITION_MONO;
        return map;
    }
    std::uint32_t named = mask.value_or(0) & definedSpeakers;
    if (named == 0 && channels == 4)
        named = quadSpeakers;
    std::uint32_t free = definedSpeakers & ~named;
    int aux = 0;
    for (int i = 0, bit = 0; i < channels; ++i) {
        while (bit < static_cast<int>(waveSpeakerOrder.size()) && !(named & (1u << bit)))
            ++bit;
        std::size_t speaker = waveSpeakerOrder.size();
        if (bit < static_cast<int>(waveSpeakerOrder.size())) {
            speaker = static_cast<std::size_t>(bit++);
        } else if (free != 0) {
            speaker = static_cast<std::size_t>(std::countr_zero(free));
            free &= free - 1;
        }
        map.map[i] = speaker < waveSpeakerOrder.size()
                         ? waveSpeakerOrder[speaker]
                         : static_cast<pa_channel_position_t>(PA_CHANNEL_POSITION_AUX0 + aux++);
    }
    return map;
}

// What the format chunk says that the device cannot play, before libsndfile
// guesses at it.
void checkFormat(const RiffLayout::Format& format, const DisplayName& name) {
    if (format.channels == 0)
        refuse(DeviceReason::NoChannels, name);
    if (format.channels > PA_CHANNELS_MAX)
        refuse(DeviceReason::TooManyChannels, name, std::to_string(format.channels));
    if (format.rate == 0 || format.rate > PA_RATE_MAX)
        refuse(DeviceReason::BadRate, name, std::to_string(format.rate));
    if (std::find(playableTags.begin(), playableTags.end(), format.tag) == playableTags.end()) {
        char tag[32];
        std::snprintf(tag, sizeof tag, "format 0x%04x", format.tag);
        refuse(DeviceReason::UnknownEncoding, name, tag);
    }
    const std::uint16_t encoding = format.tag == extensibleTag ? format.subFormatTag : format.tag;
    const std::uint16_t bits = format.bitsPerSample;
    if ((encoding == pcmTag || encoding == floatTag) && bits == 0)
        refuse(DeviceReason::NoSampleSize, name);
    if (encoding == pcmTag && bits > 32)
        refuse(DeviceReason::SampleSize, name, std::to_string(bits));
    if (encoding == floatTag && bits != 32 && bits != 64)
        refuse(DeviceReason::FloatSampleSize, name, std::to_string(bits));
}

// The encodings in blocks, and what their format chunk must say.
struct BlockEncoding {
    std::uint16_t tag;
    const char* name;
    int maxChannels;
    std::uint16_t bitsPerSample; // 0: any
    // The samples of a block of that many bytes, or 0 where it has no fixed size.
    std::uint16_t (*samplesPerBlock)(std::uint16_t blockAlign, int channels);
};

constexpr std::array blockEncodings{
    BlockEncoding{0x0011, "IMA ADPCM", 2, 4,
                  [](std::uint16_t align, int channels) {
                      return static_cast<std::uint16_t>(
                          align > 4 * channels ? (align - 4 * channels) * 2 / channels + 1 : 0);
                  }},
    BlockEncoding{0x0002, "MS ADPCM", 2, 4,
                  [](std::uint16_t align, int channels) {
                      return static_cast<std::uint16_t>(
                          align > 7 * channels ? (align - 7 * channels) * 2 / channels + 2 : 0);
                  }},
    BlockEncoding{
        0x0031, "GSM 6.10", 1, 0,
        [](std::uint16_t align, int) { return static_cast<std::uint16_t>(align == 65 ? 320 : 0); }},
};

// Why libsndfile refused a header, where the format chunk or the walk shows
// it; a header that makes no sense otherwise.
[[noreturn]] void refuseUnreadable(const RiffLayout& layout, const DisplayName& name) {
    const RiffLayout::Format& format = *layout.format;
    if (format.tag == extensibleTag)
        refuse(format.size < 40 ? DeviceReason::ShortFormat : DeviceReason::UnknownSubFormat, name);
    if (layout.dataChunks > 1)
        refuse(DeviceReason::SecondData, name);
    const auto block = std::ranges::find(blockEncodings, format.tag, &BlockEncoding::tag);
    if (block == blockEncodings.end())
        refuse(DeviceReason::HeaderUnreadable, name);
    if (format.size < 20)
        refuse(DeviceReason::ShortFormat, name);
    if (format.channels > block->maxChannels)
        refuse(DeviceReason::EncodingChannels, name,
               std::to_string(format.channels) + " channels of " + block->name);
    if (block->bitsPerSample != 0 && format.bitsPerSample != block->bitsPerSample)
        refuse(DeviceReason::BlockSampleSize, name, std::to_string(format.bitsPerSample));
    const std::uint16_t fits = block->samplesPerBlock(format.blockAlign, format.channels);
    if (format.samplesPerBlock != fits || fits == 0)
        refuse(DeviceReason::BlockLayout, name,
               "blocks of " + std::to_string(format.blockAlign) + " bytes with " +
                   std::to_string(format.samplesPerBlock) + " samples, where " + block->name +
                   (fits == 0 ? " has no such blocks" : " has " + std::to_string(fits)));
    refuse(DeviceReason::HeaderUnreadable, name);
}

// The bytes of each sample's container where the block align says they are
// wider than the samples' own bytes, as in 24-bit samples kept in 4 bytes;
// 0 where the samples fill their containers.
std::size_t widerContainer(const RiffLayout::Format& format) {
    const std::uint16_t encoding = format.tag == extensibleTag ? format.subFormatTag : format.tag;
    if (encoding != pcmTag || format.bitsPerSample <= 8 || format.channels == 0 ||
        format.blockAlign % format.channels != 0)
        return 0;
    const std::size_t container = format.blockAlign / format.channels;
    return container > (format.bitsPerSample + 7u) / 8u ? container : 0;
}

// Block encodings pad their last block; where the file has a fact chunk, its
// count says where the sound ends inside that block. A count that would drop
// whole blocks (libsndfile writes the count of stereo IMA ADPCM per channel)
// or add frames tells no such end.
std::int64_t framesBeforePadding(const RiffLayout& layout, std::int64_t decoded) {
    if (layout.rf64 || !layout.factFrames || *layout.factFrames == 0)
        return decoded;
    const std::int64_t counted = *layout.factFrames;
    const std::int64_t block = layout.format->samplesPerBlock;
    return counted < decoded && counted > decoded - block ? counted : decoded;
}

} // namespace

WaveFile::WaveFile(WaveFile&&) noexcept = default;
WaveFile& WaveFile::operator=(WaveFile&&) noexcept = default;
WaveFile::~WaveFile() = default;

WaveFile WaveFile::open(const std::string& path) {
    const DisplayName name(path);
    std::int64_t size = 0;
    UniqueFd fd = openRegularFile(path, name, size);
    const RiffLayout layout = checkRiffLayout(fd.get(), size, name);
    const RiffLayout::Format& format = *layout.format;
    checkFormat(format, name);
    const std::size_t container = widerContainer(format);
    if (container > 4)
        refuse(DeviceReason::ContainerTooWide, name, std::to_string(container));

    WaveFile wave;
    wave.name_ = path;
    wave.source_ = std::make_unique<WaveSource>(std::move(fd), size);
    SF_INFO info{};
    wave.file_.reset(wave.source_->openSndfile(info));
    const bool exhausted = wave.source_->exhausted();
    if (!wave.file_) {
        if (exhausted)
            refuse(DeviceReason::HeaderDoesNotEnd, name);
        refuseUnreadable(layout, name);
    }
    if (!isWaveContainer(info.format))
        refuse(DeviceReason::NotWave, name);
    if (info.channels != format.channels)
        refuse(DeviceReason::LayoutUnclear, name);
    wave.format_.rate = static_cast<std::uint32_t>(info.samplerate);
    wave.format_.channels = static_cast<std::uint8_t>(info.channels);
    wave.frames_ = info.frames;

    const int subtype = info.format & SF_FORMAT_SUBMASK;
    const bool swapped =
        sf_command(wave.file_.get(), SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
    std::optional<SampleEncoding> encoding;
    for (const Encoding& raw : rawEncodings)
        if (raw.subtype == subtype)
            encoding = swapped ? raw.swapped : raw.native;
    if (container != 0)
        encoding = containerFormat(container, swapped);
    if (encoding) {
        wave.reader_ = Reader::Raw;
    } else if (subtype == SF_FORMAT_DOUBLE) {
        wave.reader_ = Reader::Float;
        encoding = SampleFormat::float32(false);
    } else {
        for (const int decoded : shortDecodedEncodings)
            if (decoded == subtype)
                encoding = SampleFormat::s16(false);
        if (!encoding)
            refuse(DeviceReason::UnknownEncoding, name, "an encoding the device does not decode");
        wave.reader_ = Reader::Short;
        wave.frames_ = framesBeforePadding(layout, wave.frames_);
    }
    // Decoded samples come from libsndfile alone, so its header must be whole.
    if (exhausted && wave.reader_ != Reader::Raw)
        refuse(DeviceReason::HeaderDoesNotEnd, name);
    wave.format_.encoding = *encoding;
    if (info.samplerate <= 0 || static_cast<std::uint32_t>(info.samplerate) > PA_RATE_MAX)
        refuse(DeviceReason::BadRate, name, std::to_string(info.samplerate));
    wave.map_ = channelMapOf(format.channelMask, info.channels);

    if (wave.reader_ == Reader::Raw) {
        // Raw samples are read where libsndfile found them, which must be
        // where the layout walk did.
        if (sf_seek(wave.file_.get(), 0, SEEK_SET) != 0 ||
            wave.source_->position() != layout.dataOffset)
            refuse(DeviceReason::LayoutUnclear, name);
        wave.dataOffset_ = layout.dataOffset;
        const auto frameBytes = static_cast<std::int64_t>(wave.bytesPerFrame());
        const std::int64_t available = size - layout.dataOffset;
        // A recorder that could not write the sizes at the end leaves
        // 0xFFFFFFFF in them: past 4 GiB the sound runs to the end of the file.
        const bool unsized =
            !layout.rf64 && (layout.dataSize == 0xffffffffu || layout.riffSize == 0xffffffffu);
        if (unsized && available > std::int64_t{0xffffffff})
            wave.frames_ = available / frameBytes;
        else if (container != 0)
            wave.frames_ = std::min<std::int64_t>(layout.dataSize, available) / frameBytes;
    }
    return wave;
}

void WaveFile::noteReadError() {
    if (source_->error() != 0)
        readError_ = deviceReason(DeviceReason::ReadFailed, DisplayName(name_),
                                  std::strerror(source_->error()));
}

void WaveFile::close() {
    file_.reset();
    source_.reset();
}

UniqueFd WaveFile::duplicateDescriptor() const {
    return UniqueFd(::fcntl(source_->descriptor(), F_DUPFD_CLOEXEC, 0));
}

std::size_t WaveFile::readFrames(void* dst, std::size_t frames) {
    if (!file_)
        return 0;
    const std::int64_t count =
        std::min<std::int64_t>(static_cast<std::int64_t>(frames), frames_ - position_);
    if (count <= 0)
        return 0;
    std::int64_t got = 0;
    switch (reader_) {
    case Reader::Raw: {
        const auto frameBytes = static_cast<std::int64_t>(bytesPerFrame());
        const std::size_t bytes = source_->readAt(dataOffset_ + position_ * frameBytes, dst,
                                                  static_cast<std::size_t>(count * frameBytes));
        got = static_cast<std::int64_t>(bytes) / frameBytes;
        break;
    }
    case Reader::Short:
        got = sf_readf_short(file_.get(), static_cast<short*>(dst), count);
        break;
    case Reader::Float:
        got = sf_readf_float(file_.get(), static_cast<float*>(dst), count);
        break;
    }
    got = std::max<std::int64_t>(got, 0);
    position_ += got;
    if (got < count)
        noteReadError();
    return static_cast<std::size_t>(got);
}

void WaveFile::seekToStart() {
    if (!file_)
        return;
    position_ = 0;
    if (reader_ == Reader::Raw)
        return;
    if (sf_seek(file_.get(), 0, SEEK_SET) == 0)
        return;
    // GSM 6.10 cannot seek: open the file afresh, from its start.
    file_.reset();
    SF_INFO info{};
    file_.reset(source_->openSndfile(info));
    if (file_ && source_->exhausted())
        file_.reset();
}

// Encodings that cannot seek (GSM 6.10) are read from their start up to the frame.
void WaveFile::seekToFrame(std::int64_t frame) {
    frame = std::clamp<std::int64_t>(frame, 0, frames_);
    if (reader_ == Reader::Raw) {
        position_ = frame;
        return;
    }
    if (file_ && frame > 0 && sf_seek(file_.get(), frame, SEEK_SET) == frame) {
        position_ = frame;
        return;
    }
    seekToStart();
    std::vector<std::byte> skipped(4096 * bytesPerFrame());
    while (frame > 0) {
        const std::size_t wanted = std::min<std::size_t>(4096, static_cast<std::size_t>(frame));
        const std::size_t got = readFrames(skipped.data(), wanted);
        if (got == 0)
            return;
        frame -= static_cast<std::int64_t>(got);
    }
}
