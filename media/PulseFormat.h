#pragma once

#include "ChannelLayout.h"
#include "SampleFormat.h"

#include <pulse/channelmap.h>
#include <pulse/sample.h>

// The sound server's description of a sample format.
pa_sample_spec toPulseSpec(const SampleFormat& format);
// The sound server's description of which speaker each channel is for.
pa_channel_map toPulseMap(const ChannelLayout& layout);
