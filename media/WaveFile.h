#pragma once

#include "ChannelLayout.h"
#include "SampleFormat.h"
#include "UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sndfile.h>
#include <string>
#include <vector>

class DisplayName;
class WaveSource;
struct SoundContainer;

// A sound file opened for streaming: a wave file, or any other container
// libsndfile reads. The samples are handed out in the file's own format
// wherever the sound server has that format, so they reach it unchanged;
// only compressed encodings and 64-bit float are decoded, the lossless ones
// to their own sample size and the lossy ones to float, as libsndfile decodes
// them. One object is used by one thread at a time; objects share nothing.
class WaveFile {
public:
    // `path` is the file's name as the system's bytes. Throws EMCIDeviceError
    // with a text that names the cause.
    static WaveFile open(const std::string& path);

    WaveFile(WaveFile&&) noexcept;
    WaveFile& operator=(WaveFile&&) noexcept;
    ~WaveFile();

    const SampleFormat& sampleFormat() const { return format_; }
    const ChannelLayout& channelLayout() const { return layout_; }
    // A descriptor of its own on the open file, for reading it elsewhere at
    // explicit offsets (it shares the file position); invalid when the system
    // has no descriptor left.
    UniqueFd duplicateDescriptor() const;
    std::size_t bytesPerFrame() const { return format_.frameBytes(); }
    // The frames of the sound; of a block encoding, without the padding of
    // its last block that the fact chunk tells of.
    std::int64_t frames() const { return frames_; }

    // Fills dst with up to `frames` frames; returns how many were read. Fewer
    // than asked means the end of the sound (or of what the file really
    // holds), or a read error, which readError() then tells.
    std::size_t readFrames(void* dst, std::size_t frames);
    // The device's reason for the last read that failed; empty when none did.
    const std::string& readError() const { return readError_; }
    void seekToStart();
    // To the given frame, exactly; past the end means at the end.
    void seekToFrame(std::int64_t frame);
    // Lets go of the file, which may block as a read may; the facts above
    // stay, and nothing more is read.
    void close();

private:
    // Raw samples are read from the file as they are; the others through
    // libsndfile: 16-bit, 24-bit (packed from its 32-bit), 32-bit or float.
    enum class Reader { Raw, Short, Int24, Int, Float };
    struct SndfileCloser {
        void operator()(SNDFILE* file) const { sf_close(file); }
    };

    WaveFile() = default;
    static WaveFile openWave(const std::string& path, const DisplayName& name,
                             std::unique_ptr<WaveSource> source);
    // Any container but a wave file, which libsndfile alone reads.
    static WaveFile openContainer(const std::string& path, const DisplayName& name,
                                  std::unique_ptr<WaveSource> source,
                                  const SoundContainer& container);
    std::int64_t readInt24(void* dst, std::int64_t frames);
    void noteReadError();

    std::string name_;
    // Declared before file_, which reads through it until it is closed.
    std::unique_ptr<WaveSource> source_;
    std::unique_ptr<SNDFILE, SndfileCloser> file_;
    SampleFormat format_;
    ChannelLayout layout_;
    Reader reader_ = Reader::Raw;
    std::int64_t frames_ = 0;
    // Raw samples are read straight from the data chunk.
    std::int64_t dataOffset_ = 0;
    std::int64_t position_ = 0;
    // How far before a frame a seek lands, for a decoder that needs a run-in.
    std::int64_t seekRunIn_ = 0;
    // Its decoder is opened afresh to give the first samples again.
    bool reopensToRewind_ = false;
    std::string readError_;
    // The 32-bit samples that 24-bit ones are packed from.
    std::vector<int> wide_;
};
