#pragma once

#include "WaveFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// Reads a wave file ahead of its play on a thread of its own into a bounded
// ring, so that whoever steers or plays the sound never waits on the disk.
// Every call but the destructor returns at once, whatever a read is doing.
class WaveReader {
public:
    // Called on the reader's thread whenever frames, the end or an error
    // arrived; `ended` tells the end or the error. Never after the reader is
    // destroyed.
    using Progress = std::function<void(bool ended)>;

    // What the ring holds now: frames [begin, end); `complete` tells that
    // the sound ends at `end`, `error` that reading it failed there.
    struct Extent {
        std::int64_t begin = 0;
        std::int64_t end = 0;
        bool complete = false;
        std::string error;
        // Nothing comes after `end`: the sound ends there, or reading it
        // failed there.
        bool ends() const { return complete || !error.empty(); }
    };

    WaveReader(WaveFile file, std::size_t capacityFrames, Progress progress);
    // Ends the reading and the reports; returns once no report is under way
    // and none will come, and the file is closed. It does not wait for a read
    // or a close that blocks: the thread is left to close the file and end on
    // its own once that returns, and touches nothing of its owner then. The
    // destructor stops the reader as well.
    void stop();
    ~WaveReader();
    WaveReader(const WaveReader&) = delete;
    WaveReader& operator=(const WaveReader&) = delete;

    // The file's fixed facts; safe from any thread.
    const WaveFile& file() const;

    Extent extent() const;
    // Copies up to `count` frames from `first` on, as far as the ring holds
    // them; returns how many.
    std::size_t copy(std::int64_t first, void* dst, std::size_t count) const;
    // The frames before `frame` are no longer needed.
    void release(std::int64_t frame);
    // Lets the ring hold at least `capacityFrames`, for a server that holds
    // more of the sound than it did.
    void reserve(std::size_t capacityFrames);
    // Drops what was read and reads again from `frame` on.
    void seek(std::int64_t frame);

private:
    struct Shared;
    static void run(std::shared_ptr<Shared> shared);
    static void growRing(Shared& s, std::unique_lock<std::mutex>& lock);

    std::shared_ptr<Shared> shared_;
};
