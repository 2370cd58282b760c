#include "AlsaFormat.h"

namespace AlsaFormat {

snd_pcm_format_t toAlsa(SampleFormat::Encoding encoding) {
    using Encoding = SampleFormat::Encoding;
    switch (encoding) {
    case Encoding::U8:
        return SND_PCM_FORMAT_U8;
    case Encoding::S16LE:
        return SND_PCM_FORMAT_S16_LE;
    case Encoding::S16BE:
        return SND_PCM_FORMAT_S16_BE;
    case Encoding::S24LE:
        return SND_PCM_FORMAT_S24_3LE;
    case Encoding::S24BE:
        return SND_PCM_FORMAT_S24_3BE;
    case Encoding::S24In32LE:
        return SND_PCM_FORMAT_S24_LE;
    case Encoding::S24In32BE:
        return SND_PCM_FORMAT_S24_BE;
    case Encoding::S32LE:
        return SND_PCM_FORMAT_S32_LE;
    case Encoding::S32BE:
        return SND_PCM_FORMAT_S32_BE;
    case Encoding::Float32LE:
        return SND_PCM_FORMAT_FLOAT_LE;
    case Encoding::Float32BE:
        return SND_PCM_FORMAT_FLOAT_BE;
    case Encoding::ALaw:
        return SND_PCM_FORMAT_A_LAW;
    case Encoding::MuLaw:
        return SND_PCM_FORMAT_MU_LAW;
    }
    return SND_PCM_FORMAT_UNKNOWN;
}

} // namespace AlsaFormat
