/*
 * Maps sample encodings and speakers onto ALSA's constants with two lookups that keep no state.
 * AlsaPcm::configure sets the device's sample format with the first; AlsaPcm::arrangeChannels
 * builds its channel map with the second.
 */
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
    // Packed: three bytes a sample, so a stereo frame takes six.
    case Encoding::S24LE:
        return SND_PCM_FORMAT_S24_3LE;
    case Encoding::S24BE:
        return SND_PCM_FORMAT_S24_3BE;
    // The 24 bits sit in the low bytes of a four-byte word, so a stereo frame takes eight; swapped
    // with the packed form, samples would be misaligned.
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
    // Reached only by a value outside the cases; without a default, a compiler can warn of an
    // encoding left out.
    return SND_PCM_FORMAT_UNKNOWN;
}

unsigned toAlsa(Speaker speaker) {
    switch (speaker) {
    case Speaker::Mono:
        return SND_CHMAP_MONO;
    case Speaker::FrontLeft:
        return SND_CHMAP_FL;
    case Speaker::FrontRight:
        return SND_CHMAP_FR;
    case Speaker::FrontCenter:
        return SND_CHMAP_FC;
    case Speaker::Lfe:
        return SND_CHMAP_LFE;
    case Speaker::RearLeft:
        return SND_CHMAP_RL;
    case Speaker::RearRight:
        return SND_CHMAP_RR;
    case Speaker::FrontLeftOfCenter:
        return SND_CHMAP_FLC;
    case Speaker::FrontRightOfCenter:
        return SND_CHMAP_FRC;
    case Speaker::RearCenter:
        return SND_CHMAP_RC;
    case Speaker::SideLeft:
        return SND_CHMAP_SL;
    case Speaker::SideRight:
        return SND_CHMAP_SR;
    case Speaker::TopCenter:
        return SND_CHMAP_TC;
    case Speaker::TopFrontLeft:
        return SND_CHMAP_TFL;
    case Speaker::TopFrontCenter:
        return SND_CHMAP_TFC;
    case Speaker::TopFrontRight:
        return SND_CHMAP_TFR;
    case Speaker::TopRearLeft:
        return SND_CHMAP_TRL;
    case Speaker::TopRearCenter:
        return SND_CHMAP_TRC;
    case Speaker::TopRearRight:
        return SND_CHMAP_TRR;
    // AlsaPcm::arrangeChannels gives up reordering when the device marks a channel this way.
    default:
        return SND_CHMAP_UNKNOWN;
    }
}

} // namespace AlsaFormat
