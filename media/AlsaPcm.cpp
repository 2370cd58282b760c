#include "AlsaPcm.h"

#include "AlsaFormat.h"
#include "EMCIDeviceError.h"

#include <cerrno>
#include <mutex>
#include <string>

namespace {

[[noreturn]] void refusal(const char* what, int error) {
    throw EMCIDeviceError(std::string(what) + ": " + snd_strerror(error));
}

void check(int result, const char* what) {
    if (result < 0)
        refusal(what, result);
}

// libasound writes its own messages to the terminal; the program tells the
// user its reasons itself.
void quietLibrary(const char*, int, const char*, int, const char*, ...) {}

} // namespace

AlsaPcm::AlsaPcm() {
    static std::once_flag quieted;
    std::call_once(quieted, [] { snd_lib_error_set_handler(quietLibrary); });
    snd_pcm_t* pcm = nullptr;
    const int opened = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (opened == -EBUSY)
        refusal("ALSA's default sound device is held by another program", opened);
    check(opened, "ALSA's default sound device cannot be opened");
    pcm_.reset(pcm);
}

void AlsaPcm::configure(const SampleFormat& format) {
    const char* refused = "ALSA's default sound device refused the sound";
    snd_pcm_hw_params_t* raw = nullptr;
    check(snd_pcm_hw_params_malloc(&raw), refused);
    const alsa::HwParams hw(raw);
    snd_pcm_t* pcm = pcm_.get();
    check(snd_pcm_hw_params_any(pcm, raw), refused);
    check(snd_pcm_hw_params_set_access(pcm, raw, SND_PCM_ACCESS_RW_INTERLEAVED), refused);
    const snd_pcm_format_t encoding = AlsaFormat::toAlsa(format.encoding);
    if (snd_pcm_hw_params_test_format(pcm, raw, encoding) < 0)
        throw EMCIDeviceError(std::string(refused) + ": it takes no " +
                              snd_pcm_format_description(encoding) + " samples");
    check(snd_pcm_hw_params_set_format(pcm, raw, encoding), refused);
    check(snd_pcm_hw_params_set_channels(pcm, raw, format.channels), refused);
    check(snd_pcm_hw_params_set_rate(pcm, raw, format.rate, 0), refused);
    unsigned buffer = bufferUsec;
    unsigned period = periodUsec;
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
    check(snd_pcm_sw_params_set_start_threshold(pcm, rawSw, boundary), refused);
    check(snd_pcm_sw_params_set_avail_min(pcm, rawSw, periodFrames), refused);
    check(snd_pcm_sw_params(pcm, rawSw), refused);
}
