/*
 * Expands 8-bit samples to 16-bit ones with one function per encoding. widens() decides which
 * encodings this concerns: streamFormat() asks it before changing a format, while widen() does not
 * ask and expands whatever is neither A-law nor mu-law as unsigned PCM, so its caller must check
 * first.
 */
#include "SampleWidening.h"

namespace SampleWidening {

namespace {

// G.711's expansion of a code to its linear value on the 16-bit scale.
std::int16_t expandALaw(std::uint8_t code) {
    // Undoes the inversion of every other bit: 0x2a becomes 0x7f, segment 7 with step 15, which
    // gives -((240 + 264) << 6) = -32256.
    code ^= 0x55;
    int magnitude = (code & 0x0f) << 4;
    const int segment = (code & 0x70) >> 4;
    if (segment == 0)
        magnitude += 8;
    else
        magnitude = (magnitude + 0x108) << (segment - 1);
    return static_cast<std::int16_t>((code & 0x80) ? magnitude : -magnitude);
}

std::int16_t expandMuLaw(std::uint8_t code) {
    constexpr int bias = 0x84;
    code = static_cast<std::uint8_t>(~code);
    // The bias goes in before the shift and comes off after it: code 0x00 inverts to 0xff, (120 +
    // 132) << 7 is 32256, and the result is -32124.
    const int magnitude = (((code & 0x0f) << 3) + bias) << ((code & 0x70) >> 4);
    return static_cast<std::int16_t>((code & 0x80) ? bias - magnitude : magnitude - bias);
}

std::int16_t expandUnsigned(std::uint8_t sample) {
    return static_cast<std::int16_t>((sample - 128) * 256);
}

} // namespace

using Encoding = SampleFormat::Encoding;

bool widens(Encoding encoding) {
    return encoding == Encoding::U8 || encoding == Encoding::ALaw || encoding == Encoding::MuLaw;
}

SampleFormat streamFormat(const SampleFormat& fileFormat) {
    SampleFormat format = fileFormat;
    if (widens(format.encoding))
        format.encoding = SampleFormat::s16(false);
    return format;
}

void widen(Encoding encoding, const void* src, std::int16_t* dst, std::size_t samples) {
    const auto* in = static_cast<const std::uint8_t*>(src);
    std::int16_t (*expand)(std::uint8_t) = encoding == Encoding::ALaw    ? expandALaw
                                           : encoding == Encoding::MuLaw ? expandMuLaw
                                                                         : expandUnsigned;
    for (std::size_t i = 0; i < samples; ++i)
        dst[i] = expand(in[i]);
}

} // namespace SampleWidening
