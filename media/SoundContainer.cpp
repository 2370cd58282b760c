/*
 * Names a file's container by comparing the magic bytes at fixed offsets of its head, the first
 * match winning. For AIFF it also walks the chunks for the sample size, and for Ogg it searches
 * the start of the head for the codec's name. The head may be of any length: a test that needs
 * more bytes than there are simply fails, and what matches nothing is Unknown.
 */
#include "SoundContainer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

bool startsWith(const unsigned char* head, std::size_t size, std::size_t at,
                std::string_view magic) {
    // The length is checked first, so that memcmp never reads past a short head.
    return at + magic.size() <= size && std::memcmp(head + at, magic.data(), magic.size()) == 0;
}

bool holds(const unsigned char* head, std::size_t size, std::string_view text) {
    const std::string_view bytes(reinterpret_cast<const char*>(head), size);
    return bytes.find(text) != std::string_view::npos;
}

std::uint32_t bigEndian32(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// The sample size of the COMM chunk, among the chunks that the head holds.
std::optional<int> aiffSampleBits(const unsigned char* head, std::size_t size) {
    // The first chunk follows the 12 bytes of "FORM", the size and the form type; the walk ends
    // when no whole 8-byte chunk header is left.
    for (std::size_t at = 12; at + 8 <= size;) {
        const std::uint32_t chunkSize = bigEndian32(head + at + 4);
        // After the chunk's 8-byte header come 2 bytes of channel count and 4 of frame count, so
        // the sample size lies at offset 14. A head cut off before offset 16 gives none.
        if (startsWith(head, size, at, "COMM"))
            return at + 16 <= size ? std::optional<int>(head[at + 14] << 8 | head[at + 15])
                                   : std::nullopt;
        // The next chunk would lie beyond the head; leaving here also keeps the sum below from
        // wrapping.
        if (chunkSize > size)
            break;
        // Chunks are padded to an even length: one of 5 bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + chunkSize + (chunkSize & 1);
    }
    return std::nullopt;
}

// The Wave64 header's GUID after its "riff".
constexpr unsigned char wave64Riff[] = {0x72, 0x69, 0x66, 0x66, 0x2e, 0x91, 0xcf, 0x11,
                                        0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00};

} // namespace

SoundContainer identifyContainer(const unsigned char* head, std::size_t size) {
    using Kind = SoundContainer::Kind;
    SoundContainer container;
    const auto is = [&](Kind kind, const char* name) {
        container.kind = kind;
        container.name = name;
        return container;
    };
    const bool riff = startsWith(head, size, 0, "RIFF") || startsWith(head, size, 0, "RIFX") ||
                      startsWith(head, size, 0, "RF64");
    if (riff && startsWith(head, size, 8, "WAVE"))
        return is(Kind::Wave, "a wave file");
    if (riff && startsWith(head, size, 8, "RMID"))
        return is(Kind::Midi, "a MIDI file");
    if (startsWith(head, size, 0, "MThd"))
        return is(Kind::Midi, "a MIDI file");
    if (startsWith(head, size, 0, "FORM") &&
        (startsWith(head, size, 8, "AIFF") || startsWith(head, size, 8, "AIFC"))) {
        // Called for what it sets in container; the copy it returns is dropped, as the sample size
        // is still to be added.
        is(Kind::Aiff, startsWith(head, size, 8, "AIFF") ? "an AIFF file" : "an AIFF-C file");
        container.aiffSampleBits = aiffSampleBits(head, size);
        return container;
    }
    if (size >= sizeof wave64Riff && std::equal(std::begin(wave64Riff), std::end(wave64Riff), head))
        return is(Kind::Wave64, "a Wave64 file");
    if (startsWith(head, size, 0, "caff"))
        return is(Kind::Caf, "a Core Audio file");
    if (startsWith(head, size, 0, ".snd") || startsWith(head, size, 0, "dns."))
        return is(Kind::Au, "an AU file");
    if (startsWith(head, size, 0, "fLaC"))
        return is(Kind::Flac, "a FLAC file");
    if (startsWith(head, size, 0, "OggS")) {
        if (holds(head, std::min<std::size_t>(size, 512), "OpusHead"))
            return is(Kind::Ogg, "an Ogg Opus file");
        if (holds(head, std::min<std::size_t>(size, 512), "\x01vorbis"))
            return is(Kind::Ogg, "an Ogg Vorbis file");
        return is(Kind::Ogg, "an Ogg file");
    }
    // Without an ID3 tag, an MPEG frame shows only by its 11 set sync bits, a weak sign that is
    // therefore tried after all the magic words.
    if (startsWith(head, size, 0, "ID3") ||
        (size >= 2 && head[0] == 0xff && (head[1] & 0xe0) == 0xe0))
        return is(Kind::Mp3, "an MP3 file");
    return is(Kind::Unknown, "a sound file");
}
