#include "PulseFormat.h"

namespace {

pa_sample_format_t pulseEncoding(SampleFormat::Encoding encoding) {
    using Encoding = SampleFormat::Encoding;
    switch (encoding) {
    case Encoding::U8:
        return PA_SAMPLE_U8;
    case Encoding::S16LE:
        return PA_SAMPLE_S16LE;
    case Encoding::S16BE:
        return PA_SAMPLE_S16BE;
    case Encoding::S24LE:
        return PA_SAMPLE_S24LE;
    case Encoding::S24BE:
        return PA_SAMPLE_S24BE;
    case Encoding::S24In32LE:
        return PA_SAMPLE_S24_32LE;
    case Encoding::S24In32BE:
        return PA_SAMPLE_S24_32BE;
    case Encoding::S32LE:
        return PA_SAMPLE_S32LE;
    case Encoding::S32BE:
        return PA_SAMPLE_S32BE;
    case Encoding::Float32LE:
        return PA_SAMPLE_FLOAT32LE;
    case Encoding::Float32BE:
        return PA_SAMPLE_FLOAT32BE;
    case Encoding::ALaw:
        return PA_SAMPLE_ALAW;
    case Encoding::MuLaw:
        return PA_SAMPLE_ULAW;
    }
    return PA_SAMPLE_INVALID;
}

} // namespace

pa_sample_spec toPulseSpec(const SampleFormat& format) {
    return {pulseEncoding(format.encoding), format.rate, format.channels};
}
