#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// How a sound's samples are laid out: their encoding, the frames a second and
// the channels of a frame. The source of the sound (the file, the reader, the
// ring, the ramps) speaks this; only the sink turns it into its server's own
// description.
struct SampleFormat {
    enum class Encoding {
        U8,
        S16LE,
        S16BE,
        S24LE,
        S24BE,
        S24In32LE, // 24-bit values in 32-bit containers
        S24In32BE,
        S32LE,
        S32BE,
        Float32LE,
        Float32BE,
        ALaw,
        MuLaw,
    };

    // The most frames a second a sound may have: what sound servers take.
    static constexpr std::uint32_t maxRate = 384'000;

    Encoding encoding = Encoding::U8;
    std::uint32_t rate = 0;
    std::uint8_t channels = 0;

    static constexpr bool littleEndianHost = std::endian::native == std::endian::little;
    // This machine's own byte order, and the other one.
    static constexpr Encoding s16(bool swapped) {
        return littleEndianHost != swapped ? Encoding::S16LE : Encoding::S16BE;
    }
    static constexpr Encoding s24(bool swapped) {
        return littleEndianHost != swapped ? Encoding::S24LE : Encoding::S24BE;
    }
    static constexpr Encoding s32(bool swapped) {
        return littleEndianHost != swapped ? Encoding::S32LE : Encoding::S32BE;
    }
    static constexpr Encoding float32(bool swapped) {
        return littleEndianHost != swapped ? Encoding::Float32LE : Encoding::Float32BE;
    }

    static std::size_t sampleBytes(Encoding encoding);
    static bool isBigEndian(Encoding encoding);
    std::size_t sampleBytes() const { return sampleBytes(encoding); }
    std::size_t frameBytes() const { return sampleBytes() * channels; }
    bool operator==(const SampleFormat&) const = default;
};
