#pragma once

#include "DeviceEvent.h"
#include "EMCIDeviceError.h"
#include "PulseHandles.h"
#include "StreamTransport.h"
#include "WaveFile.h"
#include "WaveReader.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <pulse/introspect.h>
#include <pulse/volume.h>
#include <string>
#include <vector>

// One open wave file playing through the sound server. All commands come from
// one owning thread. The file is read on a reader thread of its own into a
// bounded ring; the sound server's thread only copies from that ring, and
// reports the end of a play (or a failure) through the handler. Neither the
// commands nor the questions about the state wait on the disk.
//
// A pause does not cut the sound: it rewrites what the server holds from a
// frame the sink has not taken yet with a 5 ms ramp down, then silence, and
// corks the stream once the server says the ramp has sounded. The resume
// writes a 5 ms ramp up from the ramp down's first frame, past what the sink
// has taken, and the sound from there. Where these go is worked out from the
// server's own answer about its read index, never from the client's clock.
class WaveAudioDevice {
public:
    enum class State { Stopped, Playing, Paused };
    // What made the device fail: the sound server went away or took the
    // stream, or the file could not be read.
    enum class Failure { None, SoundServer, File };
    // failureReason() says why a play failed.
    using Event = DeviceEvent;
    // Called on the sound server's thread.
    using EventHandler = std::function<void(std::uint64_t generation, Event event)>;

    // Throws EMCIDeviceError when the file is no playable wave file or the
    // sound server cannot be reached. When startWanted is set by the time the
    // server has answered, the sound starts as the stream is made, without
    // waiting for the whole buffer and an uncork.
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
    // The linear volume of the stream on the server; 1.0 leaves every sample
    // unchanged.
    void setVolume(double volume);

    // Answered from a copy of the state, without waiting on the server.
    double volume() const;
    // The frame now sounding, by the stream's own clock; after a failure, the
    // last one the server said it had played.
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
    const SampleFormat& sampleFormat() const { return reader_->file().sampleFormat(); }
    std::int64_t frames() const { return reader_->file().frames(); }
    UniqueFd duplicateFile() const { return reader_->file().duplicateDescriptor(); }

private:
    // What the owner may ask at any time, kept apart from the mainloop's lock.
    struct Status {
        State state = State::Stopped;
        bool atEnd = false;
        bool failed = false;
        std::uint64_t generation = 0;
        std::string failureReason;
        Failure failure = Failure::None;
        double volume = 1.0;
        // The position as the stream's clock last told it, and when; it moves
        // on from there while the clock runs, up to what the stream was given.
        std::int64_t clockFrame = 0;
        pa_usec_t clockAt = 0;
        bool clockRuns = false;
        std::int64_t clockLimit = 0;
    };

    // What the stream is doing with the sound; under the mainloop's lock.
    // Halting, Resuming and Flushing wait for the server's answer about its
    // read or write index.
    enum class Motion { Corked, Running, Halting, Halted, Resuming, Flushing };

    // Begins to reach the server; returns the error that stopped it at once,
    // or 0.
    int startConnecting();
    void waitUntilServerAnswers();
    void askForTheDefaultSink();
    void makeFirstStream();
    void connectStream(bool running);
    void waitUntilStreamReady();
    void moveTo(std::int64_t frame);
    void moveResumeTo(std::int64_t frame);
    void flushTo(std::int64_t frame);
    bool holdsEnoughToResume() const;
    void onFramesRead();
    void startPlaying();
    void halt(State state);
    void followCommands();
    void askServer(pa_stream_success_cb_t answered);
    StreamTransport transport() const;
    std::optional<StreamTransport::Timing> serverTiming() const;
    std::size_t streamFrameBytes() const;
    std::size_t copyForStream(std::int64_t first, void* dst, std::size_t count);
    std::optional<std::int64_t> untakenFrame() const;
    // A sink that mixes far ahead is one the server lets sleep between long
    // blocks, as it does a sound card: it takes back what it mixed when the
    // stream is rewritten. The stream's own timing updates keep the position
    // there.
    bool mixesFarAhead() const;
    std::uint32_t suitBufferToSink();
    void fitRing();
    bool suitStreamToSink();
    void fitBuffer();
    std::optional<std::int64_t> playedStreamFrame() const;
    void placeRampDown();
    void placeRampUp(bool answered);
    void writeAt(std::int64_t streamFrame, const void* data, std::size_t frames);
    void writeSilence(std::int64_t streamFrame, std::int64_t frames);
    void scheduleCorkCheck(pa_usec_t after);
    pulse::TimeEvent timerAt(pa_usec_t at, pa_time_event_cb_t fired);
    // The stream sounds `streamFrame` at `at` and runs on from there.
    void noteSoundFrom(std::int64_t streamFrame, pa_usec_t at);
    pa_usec_t soundEndsAt() const;
    void readClock(bool runs);
    pa_cvolume streamVolume() const;
    template <typename Done> void waitUntil(Done done, const char* what);
    template <typename Done> bool waitFor(Done done, pa_usec_t most);
    void fadeOut();
    void fillBuffer(std::size_t atLeast = 0);
    void startDrain();
    void watchForTheEnd();
    void cork(bool on);
    void setState(State state);
    std::int64_t confirmedFrame() const;
    std::int64_t releasableFrame() const;
    void askForClock(pa_usec_t after);
    void reportFailure(Failure failure, const std::string& reason);
    void reportServerLoss();
    void reportSilentServer();
    void heardFromServer();
    void shutdown();

    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onWrite(pa_stream* stream, std::size_t bytes, void* self);
    static void onDrained(pa_stream* stream, int success, void* self);
    static void onTimingUpdate(pa_stream* stream, void* self);
    static void onHaltAnswer(pa_stream* stream, int success, void* self);
    static void onResumeAnswer(pa_stream* stream, int success, void* self);
    static void onFlushAnswer(pa_stream* stream, int success, void* self);
    static void onCorkAnswer(pa_stream* stream, int success, void* self);
    static void onEndAnswer(pa_stream* stream, int success, void* self);
    static void onCorkTime(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when,
                           void* self);
    static void onEndTime(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when,
                          void* self);
    static void onFillTime(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when,
                           void* self);
    static void onSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* self);
    static void onMoved(pa_stream* stream, void* self);
    static void onSilenceTime(pa_mainloop_api* api, pa_time_event* event,
                              const struct timeval* when, void* self);
    static void onClockTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when,
                             void* self);
    static void onSinkInputInfo(pa_context* context, const pa_sink_input_info* info, int eol,
                                void* self);
    static void onVolumeSet(pa_context* context, int success, void* self);
    static void onSubscription(pa_context* context, pa_subscription_event_type_t type,
                               std::uint32_t index, void* self);

    EventHandler onEvent_;
    // The samples as the stream takes them: the file's, but 8-bit ones
    // widened (see SampleWidening.h).
    SampleFormat streamFormat_;
    // The file's 8-bit samples on their way to being widened; under the
    // mainloop's lock.
    std::vector<std::uint8_t> narrow_;
    pulse::Mainloop loop_;
    pulse::Context context_;
    pulse::Stream stream_;
    std::unique_ptr<WaveReader> reader_;

    // Under the mainloop's lock. Frames are the file's; the stream's own
    // frame is the file's plus offset_, which each resume moves on by the
    // silence the pause left.
    std::int64_t offset_ = 0;
    std::int64_t segmentStart_ = 0; // the first frame of this stretch of play
    std::int64_t written_ = 0;      // the next frame to hand to the stream
    Motion motion_ = Motion::Corked;
    bool wantsSound_ = false; // what the last command asked for
    bool corked_ = true;
    // The last pause's ramp down: from file frame rampStart_, ending before
    // stream frame rampEnd_.
    std::int64_t rampStart_ = 0;
    std::int64_t rampEnd_ = 0;
    bool resumed_ = false; // this stretch began with a ramp up
    bool rampsUp_ = true;  // the next resume ramps up; not at the sound's start
    // The file's frame a seek or a rewind moves to, until the stream is
    // halted or flushed for it.
    std::optional<std::int64_t> pendingMove_;
    std::int64_t rampUpFrom_ = -1; // the ramp up still to write began here
    std::int64_t writeTo_ = -1;    // the stream frame of the next write, after a resume
    std::int64_t silenceEnd_ = 0;  // the stream frame where the pause's silence ends
    bool playsOut_ = false;        // paused too late for a ramp: the sound plays to its end
    bool sinkRewinds_ = false;     // the sink takes back what it mixed and has not played
    bool farBuffer_ = false;       // the stream has the buffer of such a sink
    bool sinkKnown_ = false;       // a sink has told whether it rewinds
    // The first stream is made once the server is ready, from whether the
    // caller wanted the sound to start by then.
    const std::atomic<bool>* startWanted_ = nullptr;
    bool firstStreamDue_ = false;
    std::optional<EMCIDeviceError> streamRefusal_;
    pulse::TimeEvent corkTimer_{nullptr, pulse::TimeEventDeleter{nullptr}};
    // Asks again whether the end has sounded, once it can have.
    pulse::TimeEvent endTimer_{nullptr, pulse::TimeEventDeleter{nullptr}};
    // When the stream last began to sound, from which of its frames.
    pa_usec_t soundFrom_ = 0;
    std::int64_t soundFromFrame_ = 0;
    bool started_ = false;   // the current stream has been uncorked
    bool endOfData_ = false; // the stream has every frame there is
    bool draining_ = false;
    bool ready_ = false;
    // Volumes this device asked the server for that it has not taken yet.
    int volumesBeingSet_ = 0;
    // The stream runs from its first write: that write holds what starts the
    // sound, and the rest follows on the loop's next turn (see fillBuffer()).
    bool startsOnFirstWrite_ = false;
    pulse::TimeEvent fillTimer_{nullptr, pulse::TimeEventDeleter{nullptr}};
    // The stream asked for more than the reader had; the reader's reports
    // of new frames matter only then, and of the end always.
    std::atomic<bool> waitsForFrames_{false};
    // The last frame the server said it had played, for when the stream can
    // no longer tell; and the timer that asks it often while the sound plays.
    std::int64_t confirmed_ = 0;
    pulse::TimeEvent clockTimer_{nullptr, pulse::TimeEventDeleter{nullptr}};
    bool clockAsked_ = false; // the timer is set to ask
    // Runs out when the server has said nothing for long while the sound
    // plays; asked once then, it has that long again to answer.
    pulse::TimeEvent silenceTimer_{nullptr, pulse::TimeEventDeleter{nullptr}};
    bool serverAsked_ = false;

    mutable std::mutex statusMutex_;
    Status status_;
};
