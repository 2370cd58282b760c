#pragma once

#include "AlsaHandles.h"
#include "ChannelLayout.h"
#include "SampleFormat.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// ALSA's default playback device, opened without waiting on it and set up
// for one sound. Every call on it returns at once: what the device cannot
// take now it says it cannot.
class AlsaPcm {
public:
    // The device holds this much sound, and is given more each time a
    // quarter of it has played: a pause that cannot take back what the
    // device holds sounds within this, and the writer wakes four times in it.
    static constexpr unsigned bufferUsec = 200'000;
    static constexpr unsigned periodUsec = bufferUsec / 4;

    // Throws EMCIDeviceError with the device's reason when it cannot be
    // opened: another program holds it, or there is none.
    AlsaPcm();

    // Sets the device up for samples of this format, as they are, for these
    // speakers. Throws EMCIDeviceError when it does not take the samples,
    // their rate or channels.
    void configure(const SampleFormat& format, const ChannelLayout& layout);

    snd_pcm_t* get() const { return pcm_.get(); }
    const SampleFormat& format() const { return format_; }
    std::int64_t bufferFrames() const { return bufferFrames_; }
    // The device wakes its writer when this much of its buffer is free.
    std::int64_t periodFrames() const { return periodFrames_; }
    // For each of the device's channels, the one of ours it plays; empty when
    // ours go as they are.
    const std::vector<std::size_t>& channelOrder() const { return channelOrder_; }

private:
    void arrangeChannels(const ChannelLayout& layout);

    alsa::Pcm pcm_;
    SampleFormat format_;
    std::int64_t bufferFrames_ = 0;
    std::int64_t periodFrames_ = 0;
    std::vector<std::size_t> channelOrder_;
};
