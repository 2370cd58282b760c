#pragma once

#include "PulseHandles.h"
#include "WaveFile.h"

#include <cstdint>
#include <functional>
#include <string>

// One open wave file playing through the sound server. All calls come from
// one owning thread; the sound server's own thread streams the samples and
// reports the end of a play (or the loss of the server) through the handler.
class WaveAudioDevice {
public:
    enum class State { Stopped, Playing, Paused };
    // Called on the sound server's thread. `generation` names the stream that
    // ended; `failed` tells that the server or the stream was lost.
    using EventHandler = std::function<void(std::uint64_t generation, bool failed)>;

    // Throws EMCIDeviceError when the file is no playable wave file or the
    // sound server cannot be reached.
    WaveAudioDevice(const std::string& path, EventHandler onEvent);
    ~WaveAudioDevice();
    WaveAudioDevice(const WaveAudioDevice&) = delete;
    WaveAudioDevice& operator=(const WaveAudioDevice&) = delete;

    // Plays from the current position; at the end it starts over when
    // autoRewind is set. Returns false when the device refuses.
    bool play(bool autoRewind);
    void pause();
    void resume();
    void stop();
    // Back to the start, stopped; returns once the device is there.
    void rewind();

    State state() const;
    bool atEnd() const;
    // True once the play of that stream has reached its end.
    bool hasEnded(std::uint64_t generation) const;
    bool failed() const;
    std::uint64_t generation() const;
    const pa_sample_spec& sampleSpec() const { return file_.sampleSpec(); }
    std::int64_t frames() const { return file_.frames(); }

private:
    void connectContext();
    void createStream();
    void restartFromBeginning();
    template <typename Done> void waitUntil(Done done, const char* what);
    void fillBuffer(std::size_t bytes);
    void startDrain();
    void cork(bool on);
    void reportFailure();
    void shutdown();

    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onWrite(pa_stream* stream, std::size_t bytes, void* self);
    static void onDrained(pa_stream* stream, int success, void* self);

    WaveFile file_;
    EventHandler onEvent_;
    pulse::Mainloop loop_;
    pulse::Context context_;
    pulse::Stream stream_;
    State state_ = State::Stopped;
    bool endOfFile_ = false;
    bool draining_ = false;
    bool atEnd_ = false;
    bool failed_ = false;
    bool ready_ = false;
    std::uint64_t generation_ = 0;
};
