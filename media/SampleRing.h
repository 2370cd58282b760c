#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// A bounded store of consecutive frames of one sound, named by their frame
// numbers in the file. Frames are appended at the end and released from the
// start; the store never holds more than its capacity. Not thread-safe: its
// owner guards it.
class SampleRing {
public:
    SampleRing(std::size_t frameBytes, std::size_t capacityFrames);

    std::size_t frameBytes() const { return frameBytes_; }
    std::size_t capacity() const { return capacity_; }
    // The frames held are [begin(), end()).
    std::int64_t begin() const { return begin_; }
    std::int64_t end() const { return end_; }
    std::size_t space() const { return capacity_ - static_cast<std::size_t>(end_ - begin_); }

    // Empties the store; the next frame appended is `frame`.
    void reset(std::int64_t frame);
    // Appends up to space() frames; returns how many were taken.
    std::size_t append(const void* frames, std::size_t count);
    // Where up to `most` frames after end() may be written in one run, and
    // how many fit there; commit() appends what was written. The run lies
    // outside what copy() reads, so one thread may fill it while another
    // copies, as long as the store neither grows nor ends meanwhile.
    std::byte* freeRun(std::size_t most, std::size_t& frames);
    void commit(std::size_t frames);
    // Copies `count` frames from `first` on, which must all be held.
    void copy(std::int64_t first, void* dst, std::size_t count) const;
    // Forgets the frames before `frame` (at most up to end()).
    void release(std::int64_t frame);
    // Writes every page of the store's memory now, so that frames moved or
    // read into it later do not wait for the system to supply the pages.
    void claimPages();
    // Takes `room`'s memory in place of its own, keeping the frames held, when
    // `room` is the larger; otherwise keeps its own. The room's memory can so
    // be claimed without the owner's lock, and only the frames move under it.
    void growInto(SampleRing room);

private:
    std::size_t offsetOf(std::int64_t frame) const;

    std::size_t frameBytes_;
    std::size_t capacity_;
    // Left unwritten until frames come: the pages cost nothing before.
    std::unique_ptr<std::byte[]> data_;
    std::int64_t begin_ = 0;
    std::int64_t end_ = 0;
};
