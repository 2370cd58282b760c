#pragma once

#include "DeviceEvent.h"
#include "SampleFormat.h"
#include "SoundSink.h"
#include "UniqueFd.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class SoundSource;

// One open wave file playing through a sound sink. All commands come from
// one owning thread. The file is read on a reader thread of its own into a
// bounded ring (see SoundSource.h); the sink's thread only copies from that
// ring, and reports the end of a play (or a failure) through the handler.
// Neither the commands nor the questions about the state wait on the disk.
class WaveAudioDevice : private SoundSinkListener {
public:
    enum class State { Stopped, Playing, Paused };
    // What made the device fail: the output went away or took the stream, or
    // the file could not be read. failureReason() says why.
    using Failure = SoundFailure;
    using Event = DeviceEvent;
    // Called on the sink's thread.
    using EventHandler = std::function<void(std::uint64_t generation, Event event)>;

    // Throws EMCIDeviceError when the file is no playable wave file or the
    // output cannot be reached. When startWanted is set by the time the
    // output is ready, the sound starts as the stream is made, without
    // waiting for the whole buffer and a start.
    WaveAudioDevice(const std::string& path, EventHandler onEvent,
                    const std::atomic<bool>* startWanted = nullptr);
    ~WaveAudioDevice();
    WaveAudioDevice(const WaveAudioDevice&) = delete;
    WaveAudioDevice& operator=(const WaveAudioDevice&) = delete;

    // Plays from the current position; at the end it starts over when
    // autoRewind is set. Returns false when the device refuses.
    bool play(bool autoRewind);
    void pause();
    void resume();
    void stop();
    // Back to the start, stopped.
    void rewind();
    // To the given frame (clamped to the sound), keeping the state: a playing
    // sound goes on from there. Nothing buffered before it sounds afterwards.
    void seek(std::int64_t frame);
    // The linear volume of the stream; 1.0 leaves every sample unchanged.
    void setVolume(double volume);

    // Answered from a copy of the state, without waiting on the sink.
    double volume() const;
    // The frame now sounding, by the stream's own clock; after a failure, the
    // last one the sink said it had played.
    std::int64_t position() const;
    State state() const;
    bool atEnd() const;
    // True once the play of that stream has reached its end.
    bool hasEnded(std::uint64_t generation) const;
    bool failed() const;
    // Why the device failed, in a sentence for the user; empty while it works.
    std::string failureReason() const;
    Failure failure() const;
    std::uint64_t generation() const;
    const SampleFormat& sampleFormat() const;
    std::int64_t frames() const;
    UniqueFd duplicateFile() const;

private:
    // What the owner may ask at any time, kept apart from the sink's lock.
    struct Status {
        State state = State::Stopped;
        bool atEnd = false;
        bool failed = false;
        std::uint64_t generation = 0;
        std::string failureReason;
        Failure failure = Failure::None;
        double volume = 1.0;
    };

    void sinkStarted() override;
    void sinkEnded() override;
    void sinkFailed(SoundFailure failure, const std::string& reason) override;
    void sinkVolumeChanged(double volume) override;

    // Under the sink's lock.
    void moveTo(std::int64_t frame);
    void setState(State state);
    void close();

    EventHandler onEvent_;
    // The sink goes after the source has stopped its reports, and before the
    // source, which the sink's thread copies from.
    std::unique_ptr<SoundSink> sink_;
    std::unique_ptr<SoundSource> source_;

    mutable std::mutex statusMutex_;
    Status status_;
};
