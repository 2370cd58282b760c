#include "PulseSink.h"

#include "EMCIDeviceError.h"
#include "PulseFormat.h"
#include "SampleRamp.h"
#include "SoundSource.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/subscribe.h>
#include <pulse/timeval.h>
#include <pulse/volume.h>
#include <utility>
#include <vector>

namespace {

constexpr pa_usec_t connectTimeout = 5 * PA_USEC_PER_SEC;
constexpr const char* clientName = "Brimtone";
// How often the server is asked what it has played while the sound plays on
// a sink that does not mix far ahead, so that a sound opened again after the
// server went repeats little of it and the ring lets go of what has sounded.
// Every question wakes both this process and the server. A sink that mixes
// far ahead is asked when it asks for sound (see onWrite()).
constexpr pa_usec_t clockInterval = 250 * PA_USEC_PER_MSEC;
// A server that has told nothing for this long while the sound plays is
// asked once where it is, and taken to have stopped answering when that
// answer has not come within the wait. The silence is longer than the most
// sound the server holds (a sink that mixes far ahead asks when it has
// played seconds of it), so that whatever was buffered has had its time to
// sound; a slow server answers well within it.
constexpr pa_usec_t longestSilence = 5 * PA_USEC_PER_SEC;
constexpr pa_usec_t lastAnswerWait = 2 * PA_USEC_PER_SEC;

[[noreturn]] void serverFailure(const char* what, int error) {
    throw EMCIDeviceError(std::string(what) + ": " + pa_strerror(error));
}

struct Deadline {
    pa_threaded_mainloop* loop;
    bool passed = false;
};

void onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* deadline = static_cast<Deadline*>(userdata);
    deadline->passed = true;
    pa_threaded_mainloop_signal(deadline->loop, 0);
}

// Sets `timer` to call `fired` `after` from now, once; made at its first use.
void setTimer(pa_mainloop_api* api, pulse::TimeEvent& timer, pa_usec_t after,
              pa_time_event_cb_t fired, void* self) {
    struct timeval when {};
    pa_timeval_add(pa_gettimeofday(&when), after);
    if (timer)
        api->time_restart(timer.get(), &when);
    else
        timer =
            pulse::TimeEvent(api->time_new(api, &when, fired, self), pulse::TimeEventDeleter{api});
}

} // namespace

PulseSink::PulseSink(SoundSinkListener& listener)
    : listener_(listener)
    , connection_(PulseConnection::shared())
    , loop_(connection_->loop())
    , context_(connection_->context()) {
    const pulse::Lock lock(loop_);
    connection_->attach(*this);
}

PulseSink::~PulseSink() {
    shutdown();
}

void PulseSink::lock() {
    pa_threaded_mainloop_lock(loop_);
}

void PulseSink::unlock() {
    pa_threaded_mainloop_unlock(loop_);
}

// The ring begins with what the first write takes, which is all the reader
// does while the server answers; it grows for the buffer once the stream is
// made (see waitUntilStreamReady()).
std::size_t PulseSink::firstBlockFrames(const SampleFormat& format) const {
    return StreamTransport(format.rate, format.frameBytes()).buffer(false).requestBytes /
           format.frameBytes();
}

bool PulseSink::open(SoundSource& source, const std::atomic<bool>* startWanted) {
    pulse::Lock lock(loop_);
    source_ = &source;
    streamFormat_ = source.format();
    startWanted_ = startWanted;
    firstStreamDue_ = true;
    if (pa_context_get_state(context_) == PA_CONTEXT_READY) {
        askForTheDefaultSink();
        makeFirstStream();
    }
    waitUntilServerAnswers();
    waitUntilStreamReady();
    ready_ = true;
    // The server may have restored a volume of its own for the player, and
    // the desktop's sound settings may change it at any time.
    connection_->followStreams();
    track(pa_context_get_sink_input_info(context_, pa_stream_get_index(stream_.get()),
                                         onSinkInputInfo, this));
    return wantsSound_;
}

void PulseSink::sourceProgressed(bool ended) {
    if (!ended && !waitsForFrames_)
        return;
    pulse::Lock lock(loop_);
    if (source_)
        onFramesRead();
}

// A sound that plays fades out before the stream goes, as on a pause: a cut
// would click. It waits for the ramp down to sound, which the sink may take
// a block or two later, and no longer.
void PulseSink::fadeOut() {
    if (!ready_)
        return;
    pulse::Lock lock(loop_);
    if (!sounds())
        return;
    const std::optional<StreamTransport::Timing> timing = serverTiming();
    pause();
    waitFor(
        [this] {
            return corked_ || failed_ || (motion_ != Motion::Halting && motion_ != Motion::Halted);
        },
        transport().fadeOutLimit(timing ? timing->sinkBlockUsec : 0));
}

// The connection goes on for the other sinks and the next one: nothing of
// this sink is left in it to call back.
void PulseSink::shutdown() {
    const pulse::Lock lock(loop_);
    connection_->detach(*this);
    for (const pulse::Operation& operation : asked_) {
        if (pa_operation_get_state(operation.get()) == PA_OPERATION_RUNNING)
            pa_operation_cancel(operation.get());
    }
    asked_.clear();
    clockTimer_.reset();
    corkTimer_.reset();
    endTimer_.reset();
    fillTimer_.reset();
    silenceTimer_.reset();
    stream_.reset();
}

void PulseSink::track(pa_operation* operation) {
    if (!operation)
        return;
    std::erase_if(asked_, [](const pulse::Operation& asked) {
        return pa_operation_get_state(asked.get()) != PA_OPERATION_RUNNING;
    });
    asked_.emplace_back(operation);
}

// Waits on the sound server's answer for a bounded time, so that a server
// that accepts the connection but never answers cannot hang the program.
template <typename Done> void PulseSink::waitUntil(Done done, const char* what) {
    if (waitFor(done, connectTimeout))
        return;
    connection_->abandon();
    serverFailure(what, PA_ERR_TIMEOUT);
}

// Waits under the mainloop's lock until `done`, for `most` at the longest;
// returns whether it is done.
template <typename Done> bool PulseSink::waitFor(Done done, pa_usec_t most) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    Deadline deadline{loop_};
    struct timeval when {};
    pa_timeval_add(pa_gettimeofday(&when), most);
    // Freed however the wait ends, so it never fires into a finished wait.
    const pulse::TimeEvent timer(api->time_new(api, &when, onDeadline, &deadline),
                                 pulse::TimeEventDeleter{api});
    while (!done() && !deadline.passed)
        pa_threaded_mainloop_wait(loop_);
    return done();
}

// Until the first stream has been asked for, which the loop's thread does as
// the server's answers allow; that thread wakes this one only once the
// stream is ready, or the connect or the stream failed.
void PulseSink::waitUntilServerAnswers() {
    waitUntil(
        [this] {
            if (streamRefusal_)
                throw *streamRefusal_;
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
                serverFailure("The sound server cannot be reached", pa_context_errno(context_));
            return stream_ != nullptr;
        },
        "The sound server cannot be reached");
}

// The sink and the stream are asked for on the loop's thread as soon as the
// server's answers allow, not by the thread that connects, which would have to
// be woken for each answer first. The stream goes to the default sink unless
// the server sends it elsewhere, which onMoved() finds. The server answers in
// turn, so the sink has answered by the time the stream is ready.
void PulseSink::askForTheDefaultSink() {
    if (std::exchange(sinkAsked_, true))
        return;
    track(pa_context_get_sink_info_by_name(context_, "@DEFAULT_SINK@", onSinkInfo, this));
}

// Made once the server is ready and the reader is there, whichever comes
// last, without waiting for the sink's answer, which would cost the first
// sound a round trip to the server. The stream starts with the buffer of a
// sink that rewinds, as a sound card's does under the server's timer and as
// every sink of PipeWire's does: a buffer grown once the stream runs kept
// such a sink from taking the first sound until it next woke, a second or two
// later. Another sink's buffer is set as the stream becomes ready (see
// onStreamState()). The thread that connects sleeps until the stream is ready
// or refused; a refusal is thrown there.
void PulseSink::makeFirstStream() {
    firstStreamDue_ = false;
    const bool startNow = startWanted_ && startWanted_->load();
    if (startNow) {
        wantsSound_ = true;
        heardFromServer();
    }
    try {
        connectStream(startNow);
    } catch (const EMCIDeviceError& refusal) {
        streamRefusal_ = refusal;
        pa_threaded_mainloop_signal(loop_, 0);
    }
}

void PulseSink::connectStream(bool running) {
    pulse::Proplist props(pa_proplist_new());
    pa_proplist_sets(props.get(), PA_PROP_MEDIA_ROLE, "music");
    const pa_sample_spec spec = toPulseSpec(streamFormat_);
    const pa_channel_map map = toPulseMap(source_->file().channelLayout());
    stream_.reset(pa_stream_new_with_proplist(context_, clientName, &spec, &map, props.get()));
    if (!stream_)
        serverFailure("The sound server refused the sound", pa_context_errno(context_));
    pa_stream_set_state_callback(stream_.get(), onStreamState, this);
    pa_stream_set_write_callback(stream_.get(), onWrite, this);
    pa_stream_set_latency_update_callback(stream_.get(), onTimingUpdate, this);
    pa_stream_set_moved_callback(stream_.get(), onMoved, this);
    pa_stream_set_started_callback(stream_.get(), onStarted, this);

    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.tlength = suitBufferToSink();
    const StreamTransport::Buffer near = transport().buffer(false);
    buffer.minreq = static_cast<std::uint32_t>(near.requestBytes);
    // A stream that runs from the start sounds once a request's worth has come;
    // a corked one starts on its uncork with what a short buffer holds, however
    // long the buffer.
    buffer.prebuf = running ? buffer.minreq : static_cast<std::uint32_t>(near.targetBytes);
    buffer.fragsize = static_cast<std::uint32_t>(-1);
    // The clock runs on between the server's timing updates, so the position
    // is read without asking the server.
    const auto flags =
        static_cast<pa_stream_flags_t>((running ? 0 : PA_STREAM_START_CORKED) |
                                       PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING);
    startsOnFirstWrite_ = running;
    if (running) {
        motion_ = Motion::Running;
        corked_ = false;
        started_ = true;
        noteSoundFrom(segmentStart_ + offset_, pa_rtclock_now());
    }
    // The sink the environment names is the one of this open, as it would be
    // for a connection made for it: the process's connection may be older.
    const char* named = std::getenv("PULSE_SINK");
    const char* device = named && *named ? named : nullptr;
    if (pa_stream_connect_playback(stream_.get(), device, &buffer, flags, nullptr, nullptr) < 0)
        serverFailure("The sound server refused the sound", pa_context_errno(context_));
}

void PulseSink::waitUntilStreamReady() {
    waitUntil(
        [this] {
            if (streamRefusal_)
                throw *streamRefusal_;
            const pa_stream_state_t state = pa_stream_get_state(stream_.get());
            if (!PA_STREAM_IS_GOOD(state))
                serverFailure("The sound server refused the sound", pa_context_errno(context_));
            return state == PA_STREAM_READY;
        },
        "The sound server refused the sound");
    // Grown only now, once the first sound is written: growing the ring
    // while the server made the stream held that sound up by half a
    // millisecond, and what starts it is in the ring already.
    fitRing();
    onMoved(stream_.get(), this);
    if (motion_ == Motion::Running)
        askForClock(0);
}

// Where the play goes on from now; the stream follows (see followCommands()).
// What the server holds of the old place fades out where it is playing, and
// is dropped: nothing of it sounds afterwards.
void PulseSink::moveTo(std::int64_t frame) {
    pulse::Lock lock(loop_);
    if (failed_)
        return;
    pendingMove_ = frame;
    ended_ = false;
    endTimer_.reset();
    setClock(frame);
    followCommands();
}

// A halted stream goes on from the frame moved to, with the resume's ramp up:
// the ramp down of the old place is written already. At the start of the
// sound the file's own first frame starts it, as on a fresh play.
void PulseSink::moveResumeTo(std::int64_t frame) {
    pendingMove_.reset();
    source_->seek(frame);
    rampStart_ = written_ = segmentStart_ = confirmed_ = frame;
    endOfData_ = false;
    rampsUp_ = frame > 0;
}

// A stream that sounds nothing drops what it holds and is given the sound
// from the frame moved to. The server's answer to the flush tells the stream's
// frame where that goes; until then nothing is written.
void PulseSink::flushTo(std::int64_t frame) {
    pendingMove_.reset();
    corkTimer_.reset();
    endTimer_.reset();
    fillTimer_.reset();
    source_->seek(frame);
    segmentStart_ = written_ = confirmed_ = rampStart_ = frame;
    resumed_ = playsOut_ = endOfData_ = draining_ = started_ = false;
    rampUpFrom_ = writeTo_ = -1;
    motion_ = Motion::Flushing;
    pulse::Operation(pa_stream_flush(stream_.get(), nullptr, nullptr));
    askServer(onFlushAnswer);
}

void PulseSink::onFlushAnswer(pa_stream* stream, int success, void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    if (stream != sink->stream_.get() || sink->motion_ != Motion::Flushing)
        return;
    const pa_timing_info* timing = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (!timing || timing->write_index_corrupt) {
        sink->reportSilentServer();
        return;
    }
    const auto frameBytes = static_cast<std::int64_t>(sink->streamFrameBytes());
    sink->offset_ = timing->write_index / frameBytes - sink->segmentStart_;
    sink->motion_ = Motion::Corked;
    sink->fillBuffer();
    sink->followCommands();
}

void PulseSink::start() {
    pulse::Lock lock(loop_);
    if (failed_ || wantsSound_)
        return;
    wantsSound_ = true;
    heardFromServer();
    followCommands();
}

// The position stands still at once; the sound follows.
void PulseSink::pause() {
    pulse::Lock lock(loop_);
    if (failed_ || !wantsSound_)
        return;
    readClock(false);
    wantsSound_ = false;
    followCommands();
}

// Moves the stream toward what the last command asked for. A step that
// waits for the server's answer calls this again once it is done, so
// commands that came meanwhile are followed in turn.
void PulseSink::followCommands() {
    switch (motion_) {
    case Motion::Corked:
        if (pendingMove_) {
            flushTo(*pendingMove_);
            return;
        }
        if (!wantsSound_)
            return;
        motion_ = Motion::Running;
        // A stream corked after it ran goes on from a frame past what the
        // server took; before the end of what it was given, at the latest.
        noteSoundFrom((started_ ? written_ : segmentStart_) + offset_, pa_rtclock_now());
        started_ = true;
        cork(false);
        askForClock(0);
        if (endOfData_)
            startDrain();
        return;
    case Motion::Running:
        if (!pendingMove_ && (wantsSound_ || playsOut_))
            return;
        if (playsOut_ || !SampleRamp::applies(streamFormat_)) {
            // Their samples do not scale, or the sound ends before a ramp
            // could: halting is corking.
            motion_ = Motion::Corked;
            cork(true);
            followCommands();
            return;
        }
        motion_ = Motion::Halting;
        askServer(onHaltAnswer);
        return;
    case Motion::Halted:
        if (pendingMove_) {
            // Halted for good, the stream starts afresh from there once its
            // ramp down has sounded; a play goes on from there at once.
            if (!wantsSound_) {
                if (corked_)
                    flushTo(*pendingMove_);
                return;
            }
            moveResumeTo(*pendingMove_);
        }
        if (!wantsSound_)
            return;
        if (!holdsEnoughToResume()) {
            waitsForFrames_ = true;
            return;
        }
        motion_ = Motion::Resuming;
        corkTimer_.reset();
        if (corked_)
            cork(false);
        askServer(onResumeAnswer);
        return;
    case Motion::Halting:
    case Motion::Resuming:
    case Motion::Flushing:
        return;
    }
}

// What a resume writes at once must outlast the silence it replaces, or the
// sink would take silence where sound was to go. A read that stalls keeps the
// stream halted until its frames are there.
bool PulseSink::holdsEnoughToResume() const {
    const WaveReader::Extent extent = source_->extent();
    return extent.begin <= rampStart_ &&
           transport().holdsEnoughToResume(extent.end - rampStart_, extent.ends());
}

// Called by the reader whenever frames or the end arrived.
void PulseSink::onFramesRead() {
    if (motion_ == Motion::Halted)
        followCommands();
    else
        fillBuffer();
}

void PulseSink::askServer(pa_stream_success_cb_t answered) {
    pa_operation* asked = pa_stream_update_timing_info(stream_.get(), answered, this);
    if (!asked) {
        answered(stream_.get(), 0, this);
        return;
    }
    track(asked);
}

StreamTransport PulseSink::transport() const {
    return {streamFormat_.rate, streamFrameBytes()};
}

// The server's last answer about the stream; none when it tells nothing.
std::optional<StreamTransport::Timing> PulseSink::serverTiming() const {
    const pa_timing_info* timing = stream_ ? pa_stream_get_timing_info(stream_.get()) : nullptr;
    if (!timing || timing->read_index_corrupt || timing->read_index < 0)
        return std::nullopt;
    const auto frameBytes = static_cast<std::int64_t>(streamFrameBytes());
    return StreamTransport::Timing{timing->read_index / frameBytes, timing->sink_usec,
                                   timing->configured_sink_usec,
                                   pa_timeval_age(&timing->timestamp)};
}

// From the server's last answer, the first frame of the stream that a
// rewrite sent now still finds untaken; none when the answer tells nothing.
std::optional<std::int64_t> PulseSink::untakenFrame() const {
    const std::optional<StreamTransport::Timing> timing = serverTiming();
    if (!timing)
        return std::nullopt;
    return transport().untakenFrame(*timing, sinkRewinds_);
}

bool PulseSink::mixesFarAhead() const {
    const std::optional<StreamTransport::Timing> timing = serverTiming();
    return timing && transport().mixesFarAhead(sinkRewinds_, *timing);
}

// The frame of the stream now sounding, by the server's last answer.
std::optional<std::int64_t> PulseSink::playedStreamFrame() const {
    const std::optional<StreamTransport::Timing> timing = serverTiming();
    if (!timing)
        return std::nullopt;
    return transport().playedFrame(*timing);
}

std::size_t PulseSink::streamFrameBytes() const {
    return streamFormat_.frameBytes();
}

std::int64_t PulseSink::frames() const {
    return source_->frames();
}

void PulseSink::writeAt(std::int64_t streamFrame, const void* data, std::size_t frames) {
    const std::size_t frameBytes = streamFrameBytes();
    pa_stream_write(stream_.get(), data, frames * frameBytes, nullptr,
                    streamFrame * static_cast<std::int64_t>(frameBytes), PA_SEEK_ABSOLUTE);
}

// Writes silence over `frames` frames of the stream from `streamFrame` on,
// straight into the server's blocks. Only formats that ramp come here, and
// 8-bit ones as 16-bit: silence is 0.
void PulseSink::writeSilence(std::int64_t streamFrame, std::int64_t frames) {
    const std::size_t frameBytes = streamFrameBytes();
    auto bytes = static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)) * frameBytes;
    std::int64_t at = streamFrame * static_cast<std::int64_t>(frameBytes);
    while (bytes > 0) {
        void* data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream_.get(), &data, &size) < 0 || !data)
            return;
        size = std::min(size / frameBytes * frameBytes, bytes);
        if (size == 0) {
            pa_stream_cancel_write(stream_.get());
            return;
        }
        std::memset(data, 0, size);
        pa_stream_write(stream_.get(), data, size, nullptr, at, PA_SEEK_ABSOLUTE);
        at += static_cast<std::int64_t>(size);
        bytes -= size;
    }
}

// Rewrites what the server holds from the first frame the sink has not
// taken: a ramp down, then silence over the rest of what it was given.
void PulseSink::placeRampDown() {
    const std::size_t frameBytes = streamFrameBytes();
    const std::optional<std::int64_t> untaken = untakenFrame();
    if (!untaken) {
        // No answer to place a ramp by: halting is corking.
        motion_ = Motion::Corked;
        cork(true);
        return;
    }
    const StreamTransport::Stretch stretch{
        segmentStart_ + offset_, written_ + offset_, offset_, resumed_, frames(), endOfData_};
    const StreamTransport::RampDown plan = transport().placeRampDown(*untaken, stretch);
    if (plan.kind == StreamTransport::RampDown::Kind::PlaysOut) {
        motion_ = Motion::Running;
        playsOut_ = true;
        if (endOfData_)
            startDrain();
        return;
    }
    std::int64_t soundEnd = plan.writeFrom;
    if (plan.kind == StreamTransport::RampDown::Kind::Ramp) {
        const auto count = static_cast<std::size_t>(plan.rampEnd - plan.writeFrom);
        const auto before = static_cast<std::size_t>(plan.rampFrom - plan.writeFrom);
        std::vector<std::byte> sound(count * frameBytes);
        if (source_->copy(plan.writeFrom - offset_, sound.data(), count) < count) {
            // The reader fell behind what the server was given: halting is
            // corking.
            motion_ = Motion::Corked;
            cork(true);
            return;
        }
        SampleRamp::apply(sound.data() + before * frameBytes, count - before, streamFormat_,
                          SampleRamp::Direction::Down, 0, count - before);
        if (count > 0)
            writeAt(plan.writeFrom, sound.data(), count);
        soundEnd = plan.rampEnd;
        rampStart_ = plan.rampFileFrame;
        rampEnd_ = plan.rampEnd;
    }
    writeSilence(soundEnd, plan.silenceEnd - soundEnd);
    silenceEnd_ = plan.silenceEnd;
    // The resume goes on from the ramp's first frame.
    written_ = segmentStart_ = rampStart_;
    endOfData_ = false;
    rampUpFrom_ = writeTo_ = -1;
    motion_ = Motion::Halted;
    // A move that came meanwhile has told its own frame already.
    if (!pendingMove_)
        setClock(rampStart_);
    scheduleCorkCheck(transport().usecOf(rampEnd_ - playedStreamFrame().value_or(-1)));
}

// Goes on from the ramp down's first frame with a ramp up, placed past what
// the sink has taken and past the ramp down.
void PulseSink::placeRampUp(bool answered) {
    const std::int64_t at =
        transport().placeRampUp(answered ? untakenFrame() : std::nullopt, rampEnd_, silenceEnd_);
    offset_ = at - rampStart_;
    written_ = segmentStart_ = rampStart_;
    rampUpFrom_ = std::exchange(rampsUp_, true) ? rampStart_ : -1;
    writeTo_ = at;
    noteSoundFrom(at, pa_rtclock_now());
    resumed_ = true;
    motion_ = Motion::Running;
    askForClock(clockInterval);
    // All the reader holds at once: what the pause wrote counts as given, so
    // the stream would not ask for it.
    const WaveReader::Extent extent = source_->extent();
    fillBuffer(static_cast<std::size_t>(std::max<std::int64_t>(extent.end - written_, 0)) *
               streamFrameBytes());
}

void PulseSink::noteSoundFrom(std::int64_t streamFrame, pa_usec_t at) {
    soundFrom_ = at;
    soundFromFrame_ = streamFrame;
}

// A timer on the server's clock that calls `fired` at `at`, at once when that
// has passed.
pulse::TimeEvent PulseSink::timerAt(pa_usec_t at, pa_time_event_cb_t fired) {
    return pulse::TimeEvent(pa_context_rttime_new(context_, at, fired, this),
                            pulse::TimeEventDeleter{pa_threaded_mainloop_get_api(loop_)});
}

void PulseSink::onEndTime(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    sink->askServer(onEndAnswer);
}

// The loop runs its timers once it has sent what was written.
void PulseSink::onFillTime(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    static_cast<PulseSink*>(self)->fillBuffer();
}

void PulseSink::scheduleCorkCheck(pa_usec_t after) {
    corkTimer_ = timerAt(pa_rtclock_now() + after + StreamTransport::corkSlack, onCorkTime);
}

pa_cvolume PulseSink::streamVolume() const {
    pa_cvolume volume{};
    pa_cvolume_set(&volume, streamFormat_.channels, pa_sw_volume_from_linear(volume_));
    return volume;
}

void PulseSink::setVolume(double volume) {
    pulse::Lock lock(loop_);
    volume_ = std::max(volume, 0.0);
    if (failed_ || !stream_)
        return;
    const pa_cvolume channels = streamVolume();
    pa_operation* setting = pa_context_set_sink_input_volume(
        context_, pa_stream_get_index(stream_.get()), &channels, onVolumeSet, this);
    if (setting)
        ++volumesBeingSet_;
    track(setting);
}

// Keeps what the stream's clock says now, for position(); under the
// mainloop's lock. A stream not yet started has a clock that may tick a
// little regardless.
void PulseSink::readClock(bool runs) {
    pa_usec_t played = 0;
    if (!started_ || pendingMove_ || pa_stream_get_time(stream_.get(), &played) < 0)
        return;
    const std::int64_t frame = transport().framesOf(played) - offset_;
    clock_.sounds(std::clamp(frame, segmentStart_, written_), runs, written_);
}

// The position stands at `frame` until the clock is read again.
void PulseSink::setClock(std::int64_t frame) {
    clock_.standAt(frame);
}

std::int64_t PulseSink::position() const {
    return clock_.frame(streamFormat_.rate);
}

// Under the mainloop's lock: the server answered, or a play began. The
// watch runs out only while the sound plays (see onSilenceTime()).
void PulseSink::heardFromServer() {
    serverAsked_ = false;
    setTimer(pa_threaded_mainloop_get_api(loop_), silenceTimer_, longestSilence, onSilenceTime,
             this);
}

void PulseSink::onSilenceTime(pa_mainloop_api* api, pa_time_event*, const struct timeval*,
                              void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    if (!sink->stream_ || !sink->sounds())
        return;
    if (std::exchange(sink->serverAsked_, true)) {
        sink->reportSilentServer();
        return;
    }
    pulse::Operation(pa_stream_update_timing_info(sink->stream_.get(), nullptr, nullptr));
    setTimer(api, sink->silenceTimer_, lastAnswerWait, onSilenceTime, sink);
}

// A fade out before the sink goes waits for the cork.
void PulseSink::cork(bool on) {
    corked_ = on;
    pulse::Operation(pa_stream_cork(stream_.get(), on ? 1 : 0, nullptr, nullptr));
    pa_threaded_mainloop_signal(loop_, 0);
}

// Hands the stream what the reader has ready, as much as the stream takes.
// Runs under the mainloop's lock, on the server's thread when the stream asks
// and on the reader's thread when new frames came after the stream went short.
void PulseSink::fillBuffer(std::size_t atLeast) {
    if (!stream_ || pa_stream_get_state(stream_.get()) != PA_STREAM_READY || endOfData_ ||
        (motion_ != Motion::Corked && motion_ != Motion::Running))
        return;
    const std::size_t frameBytes = streamFrameBytes();
    const std::size_t ramp = transport().rampFrames();
    std::size_t bytes = std::max(pa_stream_writable_size(stream_.get()), atLeast);
    if (startsOnFirstWrite_) {
        // The server holds none of what is written here until this turn of
        // the loop is over, and the first request is the whole buffer: only
        // what starts the sound goes first.
        startsOnFirstWrite_ = false;
        const pa_buffer_attr* buffer = pa_stream_get_buffer_attr(stream_.get());
        if (buffer && buffer->prebuf > 0 && buffer->prebuf < bytes) {
            bytes = buffer->prebuf;
            fillTimer_ = timerAt(pa_rtclock_now(), onFillTime);
        }
    }
    // Told before the ring is looked at, so that frames arriving meanwhile
    // are reported.
    waitsForFrames_ = true;
    while (bytes >= frameBytes) {
        void* data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream_.get(), &data, &size) < 0 || !data)
            return;
        const std::size_t got = source_->copy(written_, data, size / frameBytes);
        if (got == 0) {
            pa_stream_cancel_write(stream_.get());
            break;
        }
        if (rampUpFrom_ >= 0) {
            const auto step = static_cast<std::size_t>(written_ - rampUpFrom_);
            SampleRamp::apply(data, got, streamFormat_, SampleRamp::Direction::Up, step, ramp);
            if (step + got >= ramp)
                rampUpFrom_ = -1;
        }
        if (writeTo_ >= 0) {
            writeAt(writeTo_, data, got);
            writeTo_ = -1;
        } else {
            pa_stream_write(stream_.get(), data, got * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
        }
        written_ += static_cast<std::int64_t>(got);
        bytes -= std::min(bytes, got * frameBytes);
    }
    waitsForFrames_ = bytes >= frameBytes;
    // What the server holds and has not played may be rewritten by a pause.
    source_->release(releasableFrame());
    clock_.givenUpTo(written_);
    const WaveReader::Extent extent = source_->extent();
    if (written_ < extent.end || !extent.ends())
        return;
    endOfData_ = true;
    if (sounds() || playsOut_)
        startDrain();
}

// The play has ended only when the server has played the last sample, not
// when the last sample was handed over.
void PulseSink::startDrain() {
    if (draining_)
        return;
    draining_ = true;
    track(pa_stream_drain(stream_.get(), onDrained, this));
    watchForTheEnd();
}

// A sink that mixes ahead and takes back what it mixed may say the stream
// drained only when it next wakes, seconds after the last frame sounded: the
// end is looked for when the clock says the last frame sounds. The sink may
// become known only after the drain began.
void PulseSink::watchForTheEnd() {
    if (draining_ && sinkRewinds_)
        endTimer_ = timerAt(soundEndsAt(), onEndTime);
}

// When the last frame given sounds, by where the stream last said it was.
pa_usec_t PulseSink::soundEndsAt() const {
    return transport().soundEndsAt(soundFrom_, soundFromFrame_, written_ + offset_);
}

// What the server's last timing update says has sounded, without running the
// clock on from there as position() does: a server that lags or hangs must not
// make a sound opened again skip frames it never played. Under the mainloop's
// lock.
std::int64_t PulseSink::confirmedFrame() const {
    if (motion_ == Motion::Halted || motion_ == Motion::Resuming)
        return rampStart_;
    const std::optional<StreamTransport::Timing> timing = started_ ? serverTiming() : std::nullopt;
    if (!timing)
        return confirmed_;
    // What the sink holds has yet to sound, unless the stream is corked: the
    // server takes that back then.
    return transport().heardFileFrame(*timing, motion_ == Motion::Corked, offset_, segmentStart_,
                                      written_, confirmed_);
}

// The ring keeps what a pause may rewrite: what the sink has not taken, and
// on a sink that takes back what it mixed, what has not sounded. A sink that
// holds seconds it cannot give back would otherwise keep the ring full of
// what it took, and the reader from reading on. Under the mainloop's lock.
std::int64_t PulseSink::releasableFrame() const {
    if (sinkRewinds_ || motion_ == Motion::Halted || motion_ == Motion::Resuming)
        return std::min(confirmed_, written_);
    const std::optional<StreamTransport::Timing> timing = started_ ? serverTiming() : std::nullopt;
    if (!timing)
        return std::min(confirmed_, written_);
    return std::min(
        transport().heardFileFrame(*timing, true, offset_, segmentStart_, written_, confirmed_),
        written_);
}

// Under the mainloop's lock. A sound that starts asks at once: until the
// first answer its position stands still where it began. A resume has its
// answer already (see onResumeAnswer()).
void PulseSink::askForClock(pa_usec_t after) {
    clockAsked_ = true;
    setTimer(pa_threaded_mainloop_get_api(loop_), clockTimer_, after, onClockTimer, this);
}

// Where the sound was is taken first, while a stream of a lost server still
// tells its clock.
void PulseSink::reportFailure(SoundFailure failure, const std::string& reason) {
    if (failed_)
        return;
    const std::int64_t heard = confirmedFrame();
    failed_ = true;
    clock_.standAt(heard);
    pa_threaded_mainloop_signal(loop_, 0);
    listener_.sinkFailed(failure, reason);
}

void PulseSink::reportSilentServer() {
    reportFailure(SoundFailure::Output,
                  std::string("The sound server did not answer: ") + pa_strerror(PA_ERR_TIMEOUT));
}

void PulseSink::reportServerLoss() {
    reportFailure(SoundFailure::Output, std::string("The sound server was lost: ") +
                                            pa_strerror(pa_context_errno(context_)));
}

// The thread that connects is woken once the connect has failed or the first
// stream is ready: woken at each step, it would take the lock from this thread
// while the server answers.
void PulseSink::contextChanged(pa_context_state_t state) {
    if (ready_ && !PA_CONTEXT_IS_GOOD(state))
        reportServerLoss();
    if (state == PA_CONTEXT_READY) {
        askForTheDefaultSink();
        if (firstStreamDue_)
            makeFirstStream();
    } else if (!PA_CONTEXT_IS_GOOD(state))
        pa_threaded_mainloop_signal(loop_, 0);
}

void PulseSink::onStreamState(pa_stream* stream, void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (sink->ready_ && !PA_STREAM_IS_GOOD(state))
        sink->reportServerLoss();
    // Before its first write; the ring is fitted by the thread that waits for
    // the stream, as growing it here would hold up the first sound.
    if (state == PA_STREAM_READY && stream == sink->stream_.get())
        sink->suitStreamToSink();
    if (state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state))
        pa_threaded_mainloop_signal(sink->loop_, 0);
}

void PulseSink::onStarted(pa_stream* stream, void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    if (stream == sink->stream_.get())
        sink->listener_.sinkStarted();
}

void PulseSink::onWrite(pa_stream*, std::size_t, void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    sink->heardFromServer();
    // A sink that mixes far ahead asks seldom, and only when it has played
    // what it took before: the request tells where the sound is, at the
    // sound's own pace. Asking the server as well would wake it and this
    // thread once more each time.
    if (sink->mixesFarAhead())
        sink->noteRequest();
    sink->fillBuffer();
}

// The server asks for what it has read since it held its target; the sink's
// latency has yet to sound of it. Under the mainloop's lock.
void PulseSink::noteRequest() {
    const pa_timing_info* info = pa_stream_get_timing_info(stream_.get());
    const pa_buffer_attr* buffer = pa_stream_get_buffer_attr(stream_.get());
    std::optional<StreamTransport::Timing> timing = serverTiming();
    if (motion_ != Motion::Running || !info || info->write_index_corrupt || !buffer || !timing)
        return;
    const auto frameBytes = static_cast<std::int64_t>(streamFrameBytes());
    timing->readFrame = StreamTransport::readFrameAtRequest(
        info->write_index / frameBytes,
        static_cast<std::int64_t>(pa_stream_writable_size(stream_.get())) / frameBytes,
        static_cast<std::int64_t>(buffer->tlength) / frameBytes);
    timing->sinkUsec = std::max(timing->sinkUsec, timing->sinkBlockUsec);
    confirmed_ =
        transport().heardFileFrame(*timing, false, offset_, segmentStart_, written_, confirmed_);
}

// A read error ends the play as a failure once the frames before it have
// sounded.
void PulseSink::onDrained(pa_stream* stream, int success, void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    if (stream != sink->stream_.get() || !success)
        return;
    sink->draining_ = false;
    // A pause may have left the stream nothing but silence to run dry on:
    // the end is the end only where the server has taken the last frame.
    sink->askServer(onEndAnswer);
}

void PulseSink::onEndAnswer(pa_stream* stream, int success, void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    if (stream != sink->stream_.get() || !sink->endOfData_ || sink->ended_ ||
        (sink->motion_ != Motion::Running && sink->motion_ != Motion::Corked))
        return;
    const std::optional<StreamTransport::Timing> timing =
        success ? sink->serverTiming() : std::nullopt;
    const bool playing = sink->sounds() || sink->playsOut_;
    const pa_usec_t ends = sink->soundEndsAt();
    switch (sink->transport().hasEnded(timing ? std::optional(timing->readFrame) : std::nullopt,
                                       sink->written_ + sink->offset_, pa_rtclock_now(), ends)) {
    case StreamTransport::End::NotYet:
        if (playing)
            sink->startDrain();
        return;
    case StreamTransport::End::Later:
        if (playing)
            sink->endTimer_ = sink->timerAt(ends, onEndTime);
        return;
    case StreamTransport::End::Ended:
        break;
    }
    const std::string error = sink->source_->extent().error;
    if (!error.empty()) {
        sink->reportFailure(SoundFailure::File, error);
        return;
    }
    // The sink may sleep once the sound has ended: a stream left to run dry
    // would keep it awake. A play from here flushes the stream and starts it
    // again.
    sink->motion_ = Motion::Corked;
    sink->wantsSound_ = sink->playsOut_ = false;
    sink->cork(true);
    sink->ended_ = true;
    sink->setClock(sink->written_);
    sink->listener_.sinkEnded();
}

void PulseSink::onTimingUpdate(pa_stream* stream, void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    if (stream != sink->stream_.get())
        return;
    sink->heardFromServer();
    sink->confirmed_ = sink->confirmedFrame();
    const pa_timing_info* info = pa_stream_get_timing_info(stream);
    const std::optional<StreamTransport::Timing> timing = sink->serverTiming();
    // While frames are still queued the stream sounds on from what the
    // server says it has played; once it runs dry the server says no more.
    if (timing && info->playing && sink->motion_ == Motion::Running &&
        timing->readFrame < sink->written_ + sink->offset_) {
        sink->noteSoundFrom(sink->transport().playedFrame(*timing),
                            pa_rtclock_now() - timing->ageUsec);
    }
    // Where the position is seldom asked, the ring must not wait for the
    // next write to let go of what has sounded.
    sink->source_->release(sink->releasableFrame());
    if (!sink->sounds())
        return;
    sink->readClock(true);
    // The sink may have come to mix less far ahead, for a stream that wants
    // a shorter latency, or the stream moved to another sink.
    if (!sink->clockAsked_ && !sink->mixesFarAhead())
        sink->askForClock(clockInterval);
}

void PulseSink::onClockTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    sink->clockAsked_ = false;
    if (!sink->stream_ || !sink->sounds() || sink->mixesFarAhead())
        return;
    pulse::Operation(pa_stream_update_timing_info(sink->stream_.get(), nullptr, nullptr));
    sink->askForClock(clockInterval);
}

// The volume as the server has it now. What it said before it took a
// volume the player set is no news: the change that follows tells that one.
void PulseSink::onSinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    if (eol != 0 || !info || sink->volumesBeingSet_ > 0)
        return;
    const pa_volume_t heard = pa_cvolume_avg(&info->volume);
    if (pa_sw_volume_from_linear(sink->volume_) == heard)
        return;
    sink->volume_ = pa_sw_volume_to_linear(heard);
    sink->listener_.sinkVolumeChanged(sink->volume_);
}

void PulseSink::streamChanged(pa_subscription_event_type_t type, std::uint32_t index) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT ||
        (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE || !stream_ ||
        index != pa_stream_get_index(stream_.get()))
        return;
    track(pa_context_get_sink_input_info(context_, index, onSinkInputInfo, this));
}

void PulseSink::onVolumeSet(pa_context*, int, void* self) {
    --static_cast<PulseSink*>(self)->volumesBeingSet_;
}

void PulseSink::onHaltAnswer(pa_stream* stream, int success, void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    if (stream != sink->stream_.get() || sink->motion_ != Motion::Halting)
        return;
    if (success) {
        sink->placeRampDown();
    } else {
        sink->motion_ = Motion::Corked;
        sink->cork(true);
    }
    sink->followCommands();
}

void PulseSink::onResumeAnswer(pa_stream* stream, int success, void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    if (stream != sink->stream_.get() || sink->motion_ != Motion::Resuming)
        return;
    sink->placeRampUp(success != 0);
    sink->followCommands();
}

void PulseSink::onCorkTime(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    if (sink->motion_ == Motion::Halted && !sink->corked_)
        sink->askServer(onCorkAnswer);
}

// Corks the halted stream once the server says its ramp down has sounded.
void PulseSink::onCorkAnswer(pa_stream* stream, int success, void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    if (stream != sink->stream_.get() || sink->motion_ != Motion::Halted || sink->corked_)
        return;
    const std::optional<pa_usec_t> wait = sink->transport().corkAfter(
        success ? sink->playedStreamFrame() : std::nullopt, sink->rampEnd_);
    if (!wait) {
        sink->cork(true);
        sink->followCommands();
        return;
    }
    sink->scheduleCorkCheck(*wait);
}

void PulseSink::onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    if (eol != 0 || !info)
        return;
    sink->sinkRewinds_ = (info->flags & PA_SINK_DYNAMIC_LATENCY) != 0;
    sink->sinkKnown_ = true;
    sink->fitBuffer();
    sink->watchForTheEnd();
}

// The buffer's kind follows the sink's, that of a sink that rewinds until the
// sink is known; returns the buffer's target.
std::uint32_t PulseSink::suitBufferToSink() {
    farBuffer_ = sinkKnown_ ? sinkRewinds_ : true;
    return static_cast<std::uint32_t>(transport().buffer(farBuffer_).targetBytes);
}

// The ring holds what the stream's buffer may take.
void PulseSink::fitRing() {
    source_->reserve(transport().buffer(farBuffer_).ringFrames);
}

// Asks for the buffer that suits the sink, once it is known or has changed;
// returns whether it asked.
bool PulseSink::suitStreamToSink() {
    if (!sinkKnown_ || farBuffer_ == sinkRewinds_ || !stream_ ||
        pa_stream_get_state(stream_.get()) != PA_STREAM_READY)
        return false;
    const pa_buffer_attr* current = pa_stream_get_buffer_attr(stream_.get());
    if (!current)
        return false;
    pa_buffer_attr buffer = *current;
    buffer.tlength = suitBufferToSink();
    pulse::Operation(pa_stream_set_buffer_attr(stream_.get(), &buffer, nullptr, nullptr));
    return true;
}

// The buffer and the ring that holds what it takes.
void PulseSink::fitBuffer() {
    if (suitStreamToSink())
        fitRing();
}

// Whether the sink takes back what it mixed decides where a pause may
// rewrite; a stream moved to another sink asks again.
void PulseSink::onMoved(pa_stream* stream, void* self) {
    auto* sink = static_cast<PulseSink*>(self);
    sink->track(pa_context_get_sink_info_by_index(
        sink->context_, pa_stream_get_device_index(stream), onSinkInfo, self));
}
