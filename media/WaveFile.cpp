#include "WaveFile.h"

#include "DeviceReasons.h"
#include "EMCIDeviceError.h"
#include "RiffLayout.h"
#include "SoundContainer.h"
#include "SoundContainers.h"
#include "WaveSource.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <iterator>
#include <limits>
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

namespace {

// The containers that the wave walk checks before libsndfile reads them.
constexpr std::array waveContainers{SF_FORMAT_WAV, SF_FORMAT_WAVEX, SF_FORMAT_RF64};

bool isWaveContainer(int format) {
    return std::ranges::find(waveContainers, format & SF_FORMAT_TYPEMASK) != waveContainers.end();
}

bool isAccepted(int format) {
    return std::ranges::find(SoundFormats::containers, format & SF_FORMAT_TYPEMASK) !=
           std::end(SoundFormats::containers);
}

// The containers whose uncompressed samples lie in one run in the file,
// where the device reads them itself; libsndfile reads the others.
constexpr std::array rawContainers{SF_FORMAT_AIFF, SF_FORMAT_W64, SF_FORMAT_CAF, SF_FORMAT_AU};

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

// How libsndfile's decoding of an encoding reaches the server outside a wave
// file: lossless ones at their own sample size (a smaller one in the high
// bits of the next that the server has), lossy ones as float.
enum class DecodedAs { Short, Int24, Int, Float };

struct DecodedEncoding {
    int subtype;
    DecodedAs as;
};

constexpr DecodedEncoding decodedEncodings[] = {
    {SF_FORMAT_PCM_S8, DecodedAs::Short},         {SF_FORMAT_PCM_U8, DecodedAs::Short},
    {SF_FORMAT_PCM_16, DecodedAs::Short},         {SF_FORMAT_PCM_24, DecodedAs::Int24},
    {SF_FORMAT_PCM_32, DecodedAs::Int},           {SF_FORMAT_FLOAT, DecodedAs::Float},
    {SF_FORMAT_DOUBLE, DecodedAs::Float},         {SF_FORMAT_ULAW, DecodedAs::Short},
    {SF_FORMAT_ALAW, DecodedAs::Short},           {SF_FORMAT_IMA_ADPCM, DecodedAs::Short},
    {SF_FORMAT_MS_ADPCM, DecodedAs::Short},       {SF_FORMAT_GSM610, DecodedAs::Short},
    {SF_FORMAT_VOX_ADPCM, DecodedAs::Short},      {SF_FORMAT_NMS_ADPCM_16, DecodedAs::Short},
    {SF_FORMAT_NMS_ADPCM_24, DecodedAs::Short},   {SF_FORMAT_NMS_ADPCM_32, DecodedAs::Short},
    {SF_FORMAT_G721_32, DecodedAs::Short},        {SF_FORMAT_G723_24, DecodedAs::Short},
    {SF_FORMAT_G723_40, DecodedAs::Short},        {SF_FORMAT_DWVW_12, DecodedAs::Short},
    {SF_FORMAT_DWVW_16, DecodedAs::Short},        {SF_FORMAT_DWVW_24, DecodedAs::Int24},
    {SF_FORMAT_DPCM_8, DecodedAs::Short},         {SF_FORMAT_DPCM_16, DecodedAs::Short},
    {SF_FORMAT_ALAC_16, DecodedAs::Short},        {SF_FORMAT_ALAC_20, DecodedAs::Int24},
    {SF_FORMAT_ALAC_24, DecodedAs::Int24},        {SF_FORMAT_ALAC_32, DecodedAs::Int},
    {SF_FORMAT_VORBIS, DecodedAs::Float},         {SF_FORMAT_OPUS, DecodedAs::Float},
    {SF_FORMAT_MPEG_LAYER_I, DecodedAs::Float},   {SF_FORMAT_MPEG_LAYER_II, DecodedAs::Float},
    {SF_FORMAT_MPEG_LAYER_III, DecodedAs::Float},
};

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
// file without a mask fills the first of them; the channels past them are
// auxiliary ones.
constexpr std::array waveSpeakerOrder{
    Speaker::FrontLeft,         Speaker::FrontRight,
    Speaker::FrontCenter,       Speaker::Lfe,
    Speaker::RearLeft,          Speaker::RearRight,
    Speaker::FrontLeftOfCenter, Speaker::FrontRightOfCenter,
    Speaker::RearCenter,        Speaker::SideLeft,
    Speaker::SideRight,         Speaker::TopCenter,
    Speaker::TopFrontLeft,      Speaker::TopFrontCenter,
    Speaker::TopFrontRight,     Speaker::TopRearLeft,
    Speaker::TopRearCenter,     Speaker::TopRearRight,
};

constexpr std::uint32_t definedSpeakers = (1u << waveSpeakerOrder.size()) - 1;
// Front left and right, rear left and right: what four channels are when no
// mask names them, as quad recordings are made.
constexpr std::uint32_t quadSpeakers = 0x33;

// The speakers the channel mask names, in its bit order; then, for channels
// it does not name (a mask naming too few speakers, or reserved bits only),
// the first speakers of the wave format's order that it left free; past
// those, auxiliary channels. A single channel is mono whatever its mask.
ChannelLayout channelLayoutOf(std::optional<std::uint32_t> mask, int channels) {
    ChannelLayout layout;
    layout.channels = static_cast<std::uint8_t>(channels);
    if (channels == 1) {
        layout.speakers[0] = Speaker::Mono;
        return layout;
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
        layout.speakers[i] = speaker < waveSpeakerOrder.size() ? waveSpeakerOrder[speaker]
                                                               : ChannelLayout::aux(aux++);
    }
    return layout;
}

ChannelLayout layoutOf(std::initializer_list<Speaker> speakers) {
    ChannelLayout layout;
    layout.channels = static_cast<std::uint8_t>(speakers.size());
    std::copy(speakers.begin(), speakers.end(), layout.speakers.begin());
    return layout;
}

// The speakers of Ogg Vorbis and Opus files of three to eight channels, in
// Vorbis order.
const std::array vorbisOrders{
    layoutOf({Speaker::FrontLeft, Speaker::FrontCenter, Speaker::FrontRight}),
    layoutOf({Speaker::FrontLeft, Speaker::FrontRight, Speaker::RearLeft, Speaker::RearRight}),
    layoutOf({Speaker::FrontLeft, Speaker::FrontCenter, Speaker::FrontRight, Speaker::RearLeft,
              Speaker::RearRight}),
    layoutOf({Speaker::FrontLeft, Speaker::FrontCenter, Speaker::FrontRight, Speaker::RearLeft,
              Speaker::RearRight, Speaker::Lfe}),
    layoutOf({Speaker::FrontLeft, Speaker::FrontCenter, Speaker::FrontRight, Speaker::SideLeft,
              Speaker::SideRight, Speaker::RearCenter, Speaker::Lfe}),
    layoutOf({Speaker::FrontLeft, Speaker::FrontCenter, Speaker::FrontRight, Speaker::SideLeft,
              Speaker::SideRight, Speaker::RearLeft, Speaker::RearRight, Speaker::Lfe}),
};

// The speakers of AIFF files of three to six channels, in the order AIFF
// gives them.
const std::array aiffOrders{
    layoutOf({Speaker::FrontLeft, Speaker::FrontRight, Speaker::FrontCenter}),
    layoutOf({Speaker::FrontLeft, Speaker::FrontCenter, Speaker::FrontRight, Speaker::RearCenter}),
    layoutOf({Speaker::FrontLeft, Speaker::FrontRight, Speaker::FrontCenter, Speaker::RearLeft,
              Speaker::RearRight}),
    layoutOf({Speaker::FrontLeft, Speaker::FrontLeftOfCenter, Speaker::FrontCenter,
              Speaker::FrontRight, Speaker::FrontRightOfCenter, Speaker::RearCenter}),
};

// Channels are in the file's format's usual order: Vorbis's for Ogg, AIFF's
// for AIFF, the wave format's for the others (FLAC and Wave64 follow it).
ChannelLayout containerChannelLayout(int format, int channels) {
    const int major = format & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_OGG && channels >= 3 && channels <= 8)
        return vorbisOrders[static_cast<std::size_t>(channels - 3)];
    if (major == SF_FORMAT_AIFF && channels >= 3 && channels <= 6)
        return aiffOrders[static_cast<std::size_t>(channels - 3)];
    return channelLayoutOf(std::nullopt, channels);
}

// How many samples the last page of an Ogg stream spans, as the granule
// positions of the last two pages tell (an Opus stream's count at 48 kHz,
// which is no fewer); 0 where the end of the file shows no two pages.
std::int64_t lastOggPageSpan(WaveSource& source) {
    // A page holds at most 65307 bytes.
    constexpr std::int64_t tailBytes = 2 * 65536;
    const std::int64_t start = std::max<std::int64_t>(source.size() - tailBytes, 0);
    std::vector<unsigned char> tail(static_cast<std::size_t>(source.size() - start));
    tail.resize(source.readAt(start, tail.data(), tail.size()));
    std::int64_t last = -1;
    std::int64_t previous = -1;
    for (std::size_t at = 0; at + 14 <= tail.size(); ++at) {
        if (std::memcmp(tail.data() + at, "OggS", 4) != 0)
            continue;
        std::uint64_t granule = 0;
        for (int i = 7; i >= 0; --i)
            granule = granule << 8 | tail[at + 6 + static_cast<std::size_t>(i)];
        // Pages on which no packet ends carry no position.
        if (granule == ~std::uint64_t{0} || granule > std::uint64_t{1} << 40)
            continue;
        previous = last;
        last = static_cast<std::int64_t>(granule);
    }
    return previous >= 0 && last > previous ? last - previous : 0;
}

// What the format chunk says that the device cannot play, before libsndfile
// guesses at it.
void checkFormat(const RiffLayout::Format& format, const DisplayName& name) {
    if (format.channels == 0)
        refuse(DeviceReason::NoChannels, name);
    if (format.channels > ChannelLayout::maxChannels)
        refuse(DeviceReason::TooManyChannels, name, std::to_string(format.channels));
    if (format.rate == 0 || format.rate > SampleFormat::maxRate)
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
    auto source = std::make_unique<WaveSource>(openRegularFile(path, name, size), size);
    std::array<unsigned char, containerHeadBytes> head{};
    const SoundContainer container =
        identifyContainer(head.data(), source->readAt(0, head.data(), head.size()));
    if (!container.isWave())
        return openContainer(path, name, std::move(source), container);
    return openWave(path, name, std::move(source));
}

WaveFile WaveFile::openWave(const std::string& path, const DisplayName& name,
                            std::unique_ptr<WaveSource> source) {
    const std::int64_t size = source->size();
    const RiffLayout layout = checkRiffLayout(source->descriptor(), size, name);
    const RiffLayout::Format& format = *layout.format;
    checkFormat(format, name);
    const std::size_t container = widerContainer(format);
    if (container > 4)
        refuse(DeviceReason::ContainerTooWide, name, std::to_string(container));

    WaveFile wave;
    wave.name_ = path;
    wave.source_ = std::move(source);
    SF_INFO info{};
    wave.file_.reset(wave.source_->openSndfile(info));
    const bool exhausted = wave.source_->exhausted();
    if (!wave.file_) {
        if (exhausted)
            refuse(DeviceReason::HeaderDoesNotEnd, name);
        refuseUnreadable(layout, name);
    }
    if (!isWaveContainer(info.format) || !isAccepted(info.format))
        refuse(DeviceReason::NotSound, name);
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
    if (info.samplerate <= 0 || static_cast<std::uint32_t>(info.samplerate) > SampleFormat::maxRate)
        refuse(DeviceReason::BadRate, name, std::to_string(info.samplerate));
    wave.layout_ = channelLayoutOf(format.channelMask, info.channels);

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

WaveFile WaveFile::openContainer(const std::string& path, const DisplayName& name,
                                 std::unique_ptr<WaveSource> source,
                                 const SoundContainer& container) {
    const std::int64_t size = source->size();
    if (!container.holdsSound())
        refuse(DeviceReason::HoldsNoSound, name, container.name);
    const auto cannotPlay = [&](const std::string& what) {
        refuse(DeviceReason::ContainerCannotPlay, name, container.name + " " + what);
    };
    WaveFile sound;
    sound.name_ = path;
    sound.source_ = std::move(source);
    SF_INFO info{};
    sound.file_.reset(sound.source_->openSndfile(info));
    if (!container.isKnown() && !sound.file_)
        refuse(DeviceReason::NotSound, name);
    if (sound.source_->exhausted())
        refuse(DeviceReason::ContainerHeaderTooLong, name, container.name);
    if (!sound.file_) {
        const std::optional<int> bits = container.aiffSampleBits;
        if (bits && (*bits < 1 || *bits > 32))
            cannotPlay("with " + std::to_string(*bits) + "-bit samples");
        refuse(DeviceReason::ContainerDamaged, name, container.name);
    }
    // The wave family is the wave walk's alone.
    if (isWaveContainer(info.format) || !isAccepted(info.format))
        refuse(DeviceReason::NotSound, name);
    if (info.channels < 1 || info.channels > static_cast<int>(ChannelLayout::maxChannels))
        cannotPlay("of " + std::to_string(info.channels) + " channels");
    if (info.samplerate <= 0 || static_cast<unsigned>(info.samplerate) > SampleFormat::maxRate)
        cannotPlay("at " + std::to_string(info.samplerate) + " Hz");
    sound.format_.rate = static_cast<std::uint32_t>(info.samplerate);
    sound.format_.channels = static_cast<std::uint8_t>(info.channels);
    sound.layout_ = containerChannelLayout(info.format, info.channels);
    sound.frames_ = std::max<sf_count_t>(info.frames, 0);
    // libsndfile's MP3 decoder, set down at a frame, gives other samples than
    // it gives there when it plays through: without the frames before it (the
    // bit reservoir, the overlap), and behind tags at another place. A seek
    // decodes from the start instead.
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
        sound.seekRunIn_ = std::numeric_limits<std::int64_t>::max();
    // Its Ogg reader, set down inside the last page, misplaces the samples by
    // what the end trims off: a seek there lands before that page.
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG)
        sound.seekRunIn_ = 8192 + lastOggPageSpan(*sound.source_);

    const int subtype = info.format & SF_FORMAT_SUBMASK;
    std::optional<SampleEncoding> encoding;
    if (std::ranges::find(rawContainers, info.format & SF_FORMAT_TYPEMASK) != rawContainers.end()) {
        const bool swapped =
            sf_command(sound.file_.get(), SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
        for (const Encoding& raw : rawEncodings)
            if (raw.subtype == subtype)
                encoding = swapped ? raw.swapped : raw.native;
    }
    if (encoding && sf_seek(sound.file_.get(), 0, SEEK_SET) == 0) {
        sound.format_.encoding = *encoding;
        // Raw samples are read where libsndfile found them, as far as the
        // file holds whole frames.
        sound.reader_ = Reader::Raw;
        sound.dataOffset_ = sound.source_->position();
        const auto frameBytes = static_cast<std::int64_t>(sound.bytesPerFrame());
        sound.frames_ = std::min(sound.frames_,
                                 std::max<std::int64_t>(size - sound.dataOffset_, 0) / frameBytes);
        return sound;
    }
    sound.reopensToRewind_ = true;
    const auto decoded = std::ranges::find(decodedEncodings, subtype, &DecodedEncoding::subtype);
    if (decoded == std::end(decodedEncodings))
        cannotPlay("in an encoding the device does not decode");
    switch (decoded->as) {
    case DecodedAs::Short:
        sound.reader_ = Reader::Short;
        sound.format_.encoding = SampleFormat::s16(false);
        break;
    case DecodedAs::Int24:
        sound.reader_ = Reader::Int24;
        sound.format_.encoding = SampleFormat::s24(false);
        break;
    case DecodedAs::Int:
        sound.reader_ = Reader::Int;
        sound.format_.encoding = SampleFormat::s32(false);
        break;
    case DecodedAs::Float:
        sound.reader_ = Reader::Float;
        sound.format_.encoding = SampleFormat::float32(false);
        break;
    }
    return sound;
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
    case Reader::Int24:
        got = readInt24(dst, count);
        break;
    case Reader::Int:
        got = sf_readf_int(file_.get(), static_cast<int*>(dst), count);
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

// libsndfile gives 24-bit samples in the high bits of 32; the server takes
// them in three bytes, in the machine's order.
std::int64_t WaveFile::readInt24(void* dst, std::int64_t frames) {
    const auto samples = static_cast<std::size_t>(frames) * format_.channels;
    wide_.resize(samples);
    const sf_count_t got = sf_readf_int(file_.get(), wide_.data(), frames);
    auto* out = static_cast<unsigned char*>(dst);
    for (std::size_t i = 0;
         i < static_cast<std::size_t>(std::max<sf_count_t>(got, 0)) * format_.channels; ++i) {
        const auto value = static_cast<std::uint32_t>(wide_[i]) >> 8;
        const unsigned char bytes[3] = {static_cast<unsigned char>(value),
                                        static_cast<unsigned char>(value >> 8),
                                        static_cast<unsigned char>(value >> 16)};
        if constexpr (std::endian::native == std::endian::little) {
            out[0] = bytes[0], out[1] = bytes[1], out[2] = bytes[2];
        } else {
            out[0] = bytes[2], out[1] = bytes[1], out[2] = bytes[0];
        }
        out += 3;
    }
    return got;
}

void WaveFile::seekToStart() {
    if (!file_)
        return;
    position_ = 0;
    if (reader_ == Reader::Raw)
        return;
    // Other containers' decoders start afresh: set down at the start of an
    // MP3 file behind its tags, or of a damaged ALAC stream, they do not give
    // the first samples again.
    if (!reopensToRewind_ && sf_seek(file_.get(), 0, SEEK_SET) == 0)
        return;
    // GSM 6.10 cannot seek: open the file afresh, from its start.
    file_.reset();
    SF_INFO info{};
    file_.reset(source_->openSndfile(info));
    if (file_ && source_->exhausted())
        file_.reset();
}

// Encodings that cannot seek (GSM 6.10) are read from their start up to the
// frame.
void WaveFile::seekToFrame(std::int64_t frame) {
    frame = std::clamp<std::int64_t>(frame, 0, frames_);
    if (reader_ == Reader::Raw) {
        position_ = frame;
        return;
    }
    // A decoder that needs a run-in lands before the frame and decodes up to it.
    const std::int64_t landing = std::max<std::int64_t>(frame - seekRunIn_, 0);
    if (file_ && landing > 0 && sf_seek(file_.get(), landing, SEEK_SET) == landing) {
        position_ = landing;
        frame -= landing;
    } else {
        seekToStart();
    }
    std::vector<std::byte> skipped(4096 * bytesPerFrame());
    while (frame > 0) {
        const std::size_t wanted = std::min<std::size_t>(4096, static_cast<std::size_t>(frame));
        const std::size_t got = readFrames(skipped.data(), wanted);
        if (got == 0)
            return;
        frame -= static_cast<std::int64_t>(got);
    }
}
