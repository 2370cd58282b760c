#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <pulse/channelmap.h>
#include <pulse/sample.h>
#include <sndfile.h>
#include <string>

// A wave file opened for streaming. The samples are handed out in the file's
// own format wherever the sound server has that format, so they reach it
// unchanged; only compressed encodings and 64-bit float are decoded.
class WaveFile {
public:
    // Throws EMCIDeviceError with a text that names the cause.
    static WaveFile open(const std::string& path);

    const pa_sample_spec& sampleSpec() const { return spec_; }
    const pa_channel_map& channelMap() const { return map_; }
    std::size_t bytesPerFrame() const { return pa_frame_size(&spec_); }
    std::int64_t frames() const { return frames_; }

    // Fills dst with up to `frames` frames; returns how many were read. Fewer
    // than asked means the end of the sound (or of what the file really holds).
    std::size_t readFrames(void* dst, std::size_t frames);
    void seekToStart();

private:
    enum class Reader { Raw, Short, Float };
    struct SndfileCloser {
        void operator()(SNDFILE* file) const { sf_close(file); }
    };

    WaveFile(SNDFILE* file, const SF_INFO& info, const std::string& path);

    std::unique_ptr<SNDFILE, SndfileCloser> file_;
    pa_sample_spec spec_{};
    pa_channel_map map_{};
    Reader reader_ = Reader::Raw;
    std::int64_t frames_ = 0;
};
