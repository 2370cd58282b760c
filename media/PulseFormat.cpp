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

pa_channel_position_t pulsePosition(Speaker speaker) {
    switch (speaker) {
    case Speaker::Mono:
        return PA_CHANNEL_POSITION_MONO;
    case Speaker::FrontLeft:
        return PA_CHANNEL_POSITION_FRONT_LEFT;
    case Speaker::FrontRight:
        return PA_CHANNEL_POSITION_FRONT_RIGHT;
    case Speaker::FrontCenter:
        return PA_CHANNEL_POSITION_FRONT_CENTER;
    case Speaker::Lfe:
        return PA_CHANNEL_POSITION_LFE;
    case Speaker::RearLeft:
        return PA_CHANNEL_POSITION_REAR_LEFT;
    case Speaker::RearRight:
        return PA_CHANNEL_POSITION_REAR_RIGHT;
    case Speaker::FrontLeftOfCenter:
        return PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER;
    case Speaker::FrontRightOfCenter:
        return PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER;
    case Speaker::RearCenter:
        return PA_CHANNEL_POSITION_REAR_CENTER;
    case Speaker::SideLeft:
        return PA_CHANNEL_POSITION_SIDE_LEFT;
    case Speaker::SideRight:
        return PA_CHANNEL_POSITION_SIDE_RIGHT;
    case Speaker::TopCenter:
        return PA_CHANNEL_POSITION_TOP_CENTER;
    case Speaker::TopFrontLeft:
        return PA_CHANNEL_POSITION_TOP_FRONT_LEFT;
    case Speaker::TopFrontCenter:
        return PA_CHANNEL_POSITION_TOP_FRONT_CENTER;
    case Speaker::TopFrontRight:
        return PA_CHANNEL_POSITION_TOP_FRONT_RIGHT;
    case Speaker::TopRearLeft:
        return PA_CHANNEL_POSITION_TOP_REAR_LEFT;
    case Speaker::TopRearCenter:
        return PA_CHANNEL_POSITION_TOP_REAR_CENTER;
    case Speaker::TopRearRight:
        return PA_CHANNEL_POSITION_TOP_REAR_RIGHT;
    case Speaker::Aux0:
        break;
    }
    return static_cast<pa_channel_position_t>(
        PA_CHANNEL_POSITION_AUX0 + (static_cast<int>(speaker) - static_cast<int>(Speaker::Aux0)));
}

} // namespace

static_assert(SampleFormat::maxRate <= PA_RATE_MAX);
static_assert(ChannelLayout::maxChannels <= PA_CHANNELS_MAX);

pa_sample_spec toPulseSpec(const SampleFormat& format) {
    return {pulseEncoding(format.encoding), format.rate, format.channels};
}

pa_channel_map toPulseMap(const ChannelLayout& layout) {
    pa_channel_map map{};
    map.channels = layout.channels;
    for (std::size_t i = 0; i < layout.channels; ++i)
        map.map[i] = pulsePosition(layout.speakers[i]);
    return map;
}
