#pragma once

#include "EMCIDeviceError.h"
#include "PulseConnection.h"
#include "PulseHandles.h"
#include "SoundClock.h"
#include "SoundSink.h"
#include "StreamTransport.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <pulse/introspect.h>
#include <pulse/volume.h>
#include <string>
#include <vector>

// A sink on a PulseAudio server (or PipeWire's PulseAudio server). The
// server's thread only copies from the source's ring, and reports the end of
// a play (or a failure) to the listener.
//
// A pause does not cut the sound: it rewrites what the server holds from a
// frame the sink has not taken yet with a 5 ms ramp down, then silence, and
// corks the stream once the server says the ramp has sounded. The resume
// writes a 5 ms ramp up from the ramp down's first frame, past what the sink
// has taken, and the sound from there. Where these go is worked out from the
// server's own answer about its read index, never from the client's clock.
class PulseSink final : public SoundSink, private PulseConnection::Client {
public:
    // Joins the process's connection to the server, or begins to make one;
    // throws EMCIDeviceError when the server cannot be reached at once.
    explicit PulseSink(SoundSinkListener& listener);
    ~PulseSink() override;
    PulseSink(const PulseSink&) = delete;
    PulseSink& operator=(const PulseSink&) = delete;

    void lock() override;
    void unlock() override;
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
    // What the stream is doing with the sound; under the mainloop's lock.
    // Halting, Resuming and Flushing wait for the server's answer about its
    // read or write index.
    enum class Motion { Corked, Running, Halting, Halted, Resuming, Flushing };

    void contextChanged(pa_context_state_t state) override;
    void streamChanged(pa_subscription_event_type_t type, std::uint32_t index) override;
    // Keeps a request whose answer comes to this sink, to be cancelled when
    // the sink goes first: the loop runs on, and a stream's requests are
    // cancelled only once the server has answered its disconnect.
    void track(pa_operation* operation);
    void waitUntilServerAnswers();
    void askForTheDefaultSink();
    void makeFirstStream();
    void connectStream(bool running);
    void waitUntilStreamReady();
    void moveResumeTo(std::int64_t frame);
    void flushTo(std::int64_t frame);
    bool holdsEnoughToResume() const;
    void onFramesRead();
    void followCommands();
    void askServer(pa_stream_success_cb_t answered);
    StreamTransport transport() const;
    std::optional<StreamTransport::Timing> serverTiming() const;
    std::size_t streamFrameBytes() const;
    std::int64_t frames() const;
    std::optional<std::int64_t> untakenFrame() const;
    // A sink that mixes far ahead is one the server lets sleep between long
    // blocks, as it does a sound card: it takes back what it mixed when the
    // stream is rewritten. The stream's own timing updates keep the position
    // there.
    bool mixesFarAhead() const;
    void noteRequest();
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
    void setClock(std::int64_t frame);
    pa_cvolume streamVolume() const;
    template <typename Done> void waitUntil(Done done, const char* what);
    template <typename Done> bool waitFor(Done done, pa_usec_t most);
    void fillBuffer(std::size_t atLeast = 0);
    void startDrain();
    void watchForTheEnd();
    void cork(bool on);
    // The sound is wanted, and the sink has not failed.
    bool sounds() const { return wantsSound_ && !failed_; }
    std::int64_t confirmedFrame() const;
    std::int64_t releasableFrame() const;
    void askForClock(pa_usec_t after);
    void reportFailure(SoundFailure failure, const std::string& reason);
    void reportServerLoss();
    void reportSilentServer();
    void heardFromServer();
    void shutdown();

    static void onStreamState(pa_stream* stream, void* self);
    static void onStarted(pa_stream* stream, void* self);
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

    SoundSinkListener& listener_;
    std::shared_ptr<PulseConnection> connection_;
    pa_threaded_mainloop* loop_;
    pa_context* context_;
    // Under the mainloop's lock.
    std::vector<pulse::Operation> asked_;
    bool sinkAsked_ = false; // the default sink was asked for
    pulse::Stream stream_;
    // Set by open(), before the stream is made.
    SoundSource* source_ = nullptr;
    // The samples as the stream takes them.
    SampleFormat streamFormat_;

    // Under the mainloop's lock. Frames are the source's; the stream's own
    // frame is the source's plus offset_, which each resume moves on by the
    // silence the pause left.
    std::int64_t offset_ = 0;
    std::int64_t segmentStart_ = 0; // the first frame of this stretch of play
    std::int64_t written_ = 0;      // the next frame to hand to the stream
    Motion motion_ = Motion::Corked;
    bool wantsSound_ = false; // what the last command asked for
    bool corked_ = true;
    bool failed_ = false;
    bool ended_ = false;  // the play has reached its end, until a move
    double volume_ = 1.0; // as this sink last set or heard it
    // The last pause's ramp down: from source frame rampStart_, ending before
    // stream frame rampEnd_.
    std::int64_t rampStart_ = 0;
    std::int64_t rampEnd_ = 0;
    bool resumed_ = false; // this stretch began with a ramp up
    bool rampsUp_ = true;  // the next resume ramps up; not at the sound's start
    // The source's frame a move goes to, until the stream is halted or
    // flushed for it.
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
    // Volumes this sink asked the server for that it has not taken yet.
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

    // What position() answers from, kept apart from the mainloop's lock.
    // The position as the stream's clock last told it, for position(), under
    // a lock of its own.
    SoundClock clock_;
};
