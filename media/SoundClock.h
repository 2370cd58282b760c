#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

// Where a play stands, as its output last told it, for asking from any thread
// without waiting on the sink: the frame that sounded, and when; while the
// sound runs it moves on from there, up to what the output was given.
class SoundClock {
public:
    // `frame` sounds now; while `runs`, the sound moves on from it, but never
    // past `limit`.
    void sounds(std::int64_t frame, bool runs, std::int64_t limit);
    // The sound stands at `frame`.
    void standAt(std::int64_t frame);
    // The sound stands where it was last told to be.
    void stop();
    // The output has been given the frames before `limit`.
    void givenUpTo(std::int64_t limit);
    // The frame sounding now, at `rate` frames a second.
    std::int64_t frame(std::uint32_t rate) const;

private:
    using Clock = std::chrono::steady_clock;

    mutable std::mutex mutex_;
    std::int64_t frame_ = 0;
    Clock::time_point at_;
    bool runs_ = false;
    std::int64_t limit_ = 0;
};
