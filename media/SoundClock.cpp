/*
 * Reckons the frame sounding now from the last report and the steady time passed since, under one
 * mutex that guards all the fields.
 */
#include "SoundClock.h"

#include <algorithm>

void SoundClock::sounds(std::int64_t frame, bool runs, std::int64_t limit) {
    const std::lock_guard lock(mutex_);
    frame_ = frame;
    at_ = Clock::now();
    runs_ = runs;
    limit_ = limit;
}

void SoundClock::standAt(std::int64_t frame) {
    sounds(frame, false, frame);
}

void SoundClock::stop() {
    const std::lock_guard lock(mutex_);
    runs_ = false;
}

void SoundClock::givenUpTo(std::int64_t limit) {
    const std::lock_guard lock(mutex_);
    limit_ = limit;
}

std::int64_t SoundClock::frame(std::uint32_t rate) const {
    const std::lock_guard lock(mutex_);
    if (!runs_)
        return frame_;
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - at_);
    // Half a second at 44100 frames a second adds 22050; limit_ then holds the result back once
    // the given frames have run out.
    const std::int64_t ahead = since.count() * rate / 1'000'000;
    return std::min(frame_ + ahead, limit_);
}
