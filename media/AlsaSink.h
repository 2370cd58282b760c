#pragma once

#include "AlsaPcm.h"
#include "SoundClock.h"
#include "SoundSink.h"
#include "StreamTransport.h"
#include "UniqueFd.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A sink on ALSA's default device, for where no sound server answers. A
// thread of its own sleeps on the device's descriptors and writes the
// source's frames as the device makes room; no call on the device waits, so
// no verb waits on it either.
//
// A pause takes back what the device holds and has not played, as far as
// the device lets it (less a margin for what a card may be fetching), writes
// a 5 ms ramp down there and drains the device: the ramp sounds right after
// what could not be taken back, and the device stops once it has. The resume
// starts the device afresh with a 5 ms ramp up from the ramp down's first
// frame. A move while the sound plays does the same, going on at the new
// frame.
//
// The volume scales the samples as they are written: ALSA's default device
// has no volume for one program's sound (its mixer is the whole card's). 1.0
// leaves them as they are; a change is heard once what the device holds has
// played.
class AlsaSink final : public SoundSink {
public:
    // Opens the device; throws EMCIDeviceError with its reason when it cannot.
    explicit AlsaSink(SoundSinkListener& listener);
    ~AlsaSink() override;
    AlsaSink(const AlsaSink&) = delete;
    AlsaSink& operator=(const AlsaSink&) = delete;

    void lock() override { mutex_.lock(); }
    void unlock() override { mutex_.unlock(); }
    std::size_t firstBlockFrames(const SampleFormat& format) const override;
    bool open(SoundSource& source, const std::atomic<bool>* startWanted) override;
    void sourceProgressed(bool ended) override;
    void start() override;
    void pause() override;
    void moveTo(std::int64_t frame) override;
    void fadeOut() override;
    void setVolume(double volume) override;
    std::int64_t position() const override;

private:
    // What the device does with the current stretch of sound: nothing, it is
    // given the stretch and plays it, or it plays out the end of what it was
    // given and then stops.
    enum class Motion { Idle, Running, Draining };

    void run();
    void wake();
    void serve();
    void beginStretch();
    void fill();
    std::size_t nextBlock(std::int64_t count);
    void arrangeChannels(std::size_t frames);
    void drainOnceWritten();
    void drained();
    void halt(std::optional<std::int64_t> target);
    bool recover(long error);
    void fail(const std::string& what, long error);
    void readPosition();
    void standAt(std::int64_t frame);
    std::int64_t stretchEnd() const;
    bool endsTheSound() const;
    StreamTransport transport() const;

    SoundSinkListener& listener_;
    AlsaPcm pcm_;
    SoundSource* source_ = nullptr;
    std::recursive_mutex mutex_;
    std::condition_variable_any drainedOrFailed_;
    UniqueFd wakeup_;
    std::thread thread_;

    // Under mutex_. The stream's frames count from the device's last
    // prepare; stream frame s is the source's frame stretchStart_ + s.
    bool quit_ = false;
    Motion motion_ = Motion::Idle;
    bool wantsSound_ = false;
    std::int64_t stretchStart_ = 0;
    std::int64_t written_ = 0;
    bool rampsUp_ = false; // the stretch begins with a ramp up
    // The stretch ends with a ramp down over these stream frames.
    std::optional<std::int64_t> rampDownFrom_;
    std::int64_t rampDownEnd_ = 0;
    // Where the next stretch starts, in the source's frames, and how.
    std::int64_t next_ = 0;
    bool nextRampsUp_ = false;
    bool failed_ = false;
    double volume_ = 1.0;
    std::vector<unsigned char> block_;
    std::vector<unsigned char> frame_; // one frame, while its channels are arranged
    // The device had room that the source could not fill.
    std::atomic<bool> waitsForFrames_{false};

    // What position() answers from, under a lock of its own.
    SoundClock position_;
};
