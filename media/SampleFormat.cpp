/*
 * Tells for an encoding how many bytes one sample fills and whether its high byte comes first;
 * frame sizes and the ramps' byte access build on both.
 */
#include "SampleFormat.h"

std::size_t SampleFormat::sampleBytes(Encoding encoding) {
    switch (encoding) {
    case Encoding::U8:
    case Encoding::ALaw:
    case Encoding::MuLaw:
        return 1;
    case Encoding::S16LE:
    case Encoding::S16BE:
        return 2;
    case Encoding::S24LE:
    case Encoding::S24BE:
        return 3;
    // The container counts, not the value: a stereo frame takes 8 bytes.
    case Encoding::S24In32LE:
    case Encoding::S24In32BE:
    case Encoding::S32LE:
    case Encoding::S32BE:
    case Encoding::Float32LE:
    case Encoding::Float32BE:
        return 4;
    }
    return 1;
}

bool SampleFormat::isBigEndian(Encoding encoding) {
    switch (encoding) {
    case Encoding::S16BE:
    case Encoding::S24BE:
    case Encoding::S24In32BE:
    case Encoding::S32BE:
    case Encoding::Float32BE:
        return true;
    default:
        return false;
    }
}
