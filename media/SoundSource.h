#pragma once

#include "SampleFormat.h"
#include "WaveReader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The sound a sink plays: the file read ahead on a thread of its own into a
// bounded ring, its frames handed out as the sink takes them, 8-bit samples
// widened to 16-bit ones (see SampleWidening.h). Only the sink's thread
// copies from it.
class SoundSource {
public:
    using Extent = WaveReader::Extent;
    using Progress = WaveReader::Progress;

    // The format the sink is given frames of, for a file of `fileFormat`.
    static SampleFormat sinkFormatOf(const SampleFormat& fileFormat);

    // The ring starts with room for `firstFrames`; `progress` is called on
    // the reader's thread as frames or the end arrive.
    SoundSource(WaveFile file, std::size_t firstFrames, Progress progress);
    // Ends the reading; no progress is reported once it returns.
    void stop();

    const WaveFile& file() const { return reader_.file(); }
    // The samples as the sink takes them.
    const SampleFormat& format() const { return format_; }
    std::int64_t frames() const { return reader_.file().frames(); }

    Extent extent() const { return reader_.extent(); }
    // Copies up to `count` frames from `first` on in the sink's format, as
    // far as the ring holds them; returns how many.
    std::size_t copy(std::int64_t first, void* dst, std::size_t count);
    // The frames before `frame` are no longer needed.
    void release(std::int64_t frame) { reader_.release(frame); }
    // Lets the ring hold at least `frames`.
    void reserve(std::size_t frames) { reader_.reserve(frames); }
    // Drops what was read and reads again from `frame` on.
    void seek(std::int64_t frame) { reader_.seek(frame); }

private:
    SampleFormat format_;
    // The file's 8-bit samples on their way to being widened.
    std::vector<std::uint8_t> narrow_;
    WaveReader reader_;
};
