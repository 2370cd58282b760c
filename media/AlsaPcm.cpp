/*
 * Opens ALSA's default device, fits it to one sound and works out how channels must be reordered
 * for it. The constructor opens, configure() then installs the hardware settings, the software
 * settings and the channel order, in that sequence. A failing library call in these steps becomes
 * an EMCIDeviceError, except in the channel order, where failure just leaves the channels as they
 * are.
 */
#include "AlsaPcm.h"

#include "AlsaFormat.h"
#include "EMCIDeviceError.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace {

[[noreturn]] void refusal(const char* what, int error) {
    throw EMCIDeviceError(std::string(what) + ": " + snd_strerror(error));
}

// ALSA reports failure as a negative errno value; zero and above pass.
void check(int result, const char* what) {
    if (result < 0)
        refusal(what, result);
}

// libasound writes its own messages to the terminal; the program tells the
// user its reasons itself.
void quietLibrary(const char*, int, const char*, int, const char*, ...) {}

} // namespace

AlsaPcm::AlsaPcm() {
    // The handler is the library's own, shared by all devices, so it is set once, before the first
    // open can print anything.
    static std::once_flag quieted;
    std::call_once(quieted, [] { snd_lib_error_set_handler(quietLibrary); });
    snd_pcm_t* pcm = nullptr;
    const int opened = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (opened == -EBUSY)
        refusal("ALSA's default sound device is held by another program", opened);
    check(opened, "ALSA's default sound device cannot be opened");
    pcm_.reset(pcm);
}

void AlsaPcm::configure(const SampleFormat& format, const ChannelLayout& layout) {
    const char* refused = "ALSA's default sound device refused the sound";
    snd_pcm_hw_params_t* raw = nullptr;
    check(snd_pcm_hw_params_malloc(&raw), refused);
    // Owned from here on, so a throw from a later check still frees it.
    const alsa::HwParams hw(raw);
    snd_pcm_t* pcm = pcm_.get();
    // Starts from everything the device can do; each call below narrows that, so a later one can
    // fail because of an earlier choice.
    check(snd_pcm_hw_params_any(pcm, raw), refused);
    check(snd_pcm_hw_params_set_access(pcm, raw, SND_PCM_ACCESS_RW_INTERLEAVED), refused);
    const snd_pcm_format_t encoding = AlsaFormat::toAlsa(format.encoding);
    if (snd_pcm_hw_params_test_format(pcm, raw, encoding) < 0)
        throw EMCIDeviceError(std::string(refused) + ": it takes no " +
                              snd_pcm_format_description(encoding) + " samples");
    check(snd_pcm_hw_params_set_format(pcm, raw, encoding), refused);
    check(snd_pcm_hw_params_set_channels(pcm, raw, format.channels), refused);
    // The last 0 asks for exactly this rate; a merely near one would change the pitch.
    check(snd_pcm_hw_params_set_rate(pcm, raw, format.rate, 0), refused);
    unsigned buffer = bufferUsec;
    unsigned period = periodUsec;
    // Both calls write back the time really chosen, which may differ from the one asked. The sizes
    // are therefore read in frames after the install: at 48000 Hz, exact times give 9600 and 2400.
    check(snd_pcm_hw_params_set_buffer_time_near(pcm, raw, &buffer, nullptr), refused);
    check(snd_pcm_hw_params_set_period_time_near(pcm, raw, &period, nullptr), refused);
    check(snd_pcm_hw_params(pcm, raw), refused);
    snd_pcm_uframes_t bufferFrames = 0;
    snd_pcm_uframes_t periodFrames = 0;
    check(snd_pcm_hw_params_get_buffer_size(raw, &bufferFrames), refused);
    check(snd_pcm_hw_params_get_period_size(raw, &periodFrames, nullptr), refused);
    format_ = format;
    bufferFrames_ = static_cast<std::int64_t>(bufferFrames);
    periodFrames_ = static_cast<std::int64_t>(periodFrames);

    // The writer starts the device itself, once it holds the first sound.
    snd_pcm_sw_params_t* rawSw = nullptr;
    check(snd_pcm_sw_params_malloc(&rawSw), refused);
    const alsa::SwParams sw(rawSw);
    check(snd_pcm_sw_params_current(pcm, rawSw), refused);
    snd_pcm_uframes_t boundary = 0;
    check(snd_pcm_sw_params_get_boundary(rawSw, &boundary), refused);
    // The boundary lies far beyond what the buffer can hold, so writing never starts the device by
    // itself.
    check(snd_pcm_sw_params_set_start_threshold(pcm, rawSw, boundary), refused);
    check(snd_pcm_sw_params_set_avail_min(pcm, rawSw, periodFrames), refused);
    check(snd_pcm_sw_params(pcm, rawSw), refused);
    arrangeChannels(layout);
}

// Each channel goes to its speaker: the device is told our order where it
// takes one, and ours are put in its own where it has one with every speaker
// of ours. Elsewhere, as on a device that tells no order, they go as they
// are.
void AlsaPcm::arrangeChannels(const ChannelLayout& layout) {
    // Empty means no reordering, so each early return below leaves the channels as they are.
    channelOrder_.clear();
    const std::size_t channels = layout.channels;
    // Laid out as snd_pcm_chmap_t: the channel count, then one position for each channel, all
    // unsigned.
    std::vector<unsigned> map(1 + channels);
    map[0] = static_cast<unsigned>(channels);
    for (std::size_t i = 0; i < channels; ++i)
        map[1 + i] = AlsaFormat::toAlsa(layout.speakers[i]);
    if (snd_pcm_set_chmap(pcm_.get(), reinterpret_cast<snd_pcm_chmap_t*>(map.data())) == 0)
        return;
    const std::unique_ptr<snd_pcm_chmap_t, decltype(&std::free)> own(snd_pcm_get_chmap(pcm_.get()),
                                                                     &std::free);
    if (!own || own->channels != channels)
        return;
    std::vector<std::size_t> order(channels);
    for (std::size_t d = 0; d < channels; ++d) {
        // The bits above the position are flags, which would spoil the comparison.
        const unsigned speaker = own->pos[d] & SND_CHMAP_POSITION_MASK;
        const auto ours = std::find(map.begin() + 1, map.end(), speaker);
        // A speaker that two of our channels share is ambiguous, so no order is made.
        if (speaker == SND_CHMAP_UNKNOWN || ours == map.end() ||
            std::find(ours + 1, map.end(), speaker) != map.end())
            return;
        // Ours FL FR FC LFE RL RR on a device with FL FR RL RR FC LFE gives 0 1 4 5 2 3.
        order[d] = static_cast<std::size_t>(ours - map.begin() - 1);
    }
    // An order that changes nothing is not stored, which spares AlsaSink the copying of each
    // frame.
    for (std::size_t d = 0; d < channels; ++d)
        if (order[d] != d) {
            channelOrder_ = std::move(order);
            return;
        }
}
